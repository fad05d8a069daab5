// A frame's fate reads the same wherever it is shown (Write All, the command line's lines,
// its --json and records), for the write engine's steps and the commission engine's frames.
#include "outcome_words.h"
#include "row_name.h"

#include <gtest/gtest.h>

namespace {

// state and fate name the same event for the write engine and the commission engine. answer is the
// unit's reply, empty where none is shown.
struct FateRow
{
    const char* name;
    qv::StepState state;
    qv::FrameFate fate;
    QByteArray answer;
    const char* words;
    const char* key;
};

class FateWords : public testing::TestWithParam<FateRow>
{
};

TEST_P(FateWords, SameForStepsAndFrames)
{
    const FateRow& row = GetParam();
    // fateWords quotes the answer, but fateKey takes no answer, so the key stays the same across
    // all the refused rows.
    EXPECT_EQ(qv::fateWords(row.state, row.answer).toStdString(), row.words);
    EXPECT_EQ(qv::fateWords(row.fate, row.answer).toStdString(), row.words);
    EXPECT_EQ(qv::fateKey(row.state).toStdString(), row.key);
    EXPECT_EQ(qv::fateKey(row.fate).toStdString(), row.key);
}

using qv::FrameFate;
using qv::StepState;

// In these rows the answer's line end is dropped, a blank answer reads (blank), a control byte
// shows as \xHH, and an empty answer leaves the answered part out.
INSTANTIATE_TEST_SUITE_P(
    Fates, FateWords,
    testing::Values(
        FateRow{"Confirmed", StepState::Confirmed, FrameFate::Confirmed, "OK\r\n", "confirmed",
                "confirmed"},
        FateRow{"RefusedSaysTheAnswer", StepState::Refused, FrameFate::Refused, "ERR\r\n",
                "refused (answered ERR)", "refused"},
        FateRow{"RefusedWithABlankAnswer", StepState::Refused, FrameFate::Refused, "\r\n",
                "refused (answered (blank))", "refused"},
        FateRow{"RefusedAnswerEscaped", StepState::Refused, FrameFate::Refused, "E\x01R",
                "refused (answered E\\x01R)", "refused"},
        FateRow{"RefusedWithoutItsAnswer",
                StepState::Refused,
                FrameFate::Refused,
                {},
                "refused",
                "refused"},
        FateRow{"UnansweredMayHaveBeenApplied",
                StepState::SentUnanswered,
                FrameFate::MayHaveBeenApplied,
                {},
                "sent without an answer (may have been applied)",
                "sent_without_answer"},
        FateRow{"NotSent", StepState::NotSent, FrameFate::NotSent, {}, "not sent", "not_sent"}),
    RowName{});

} // namespace
