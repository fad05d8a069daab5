// The words a record keeps for a write: entries already in a register were hashed with
// these texts, so a result line's shorter words or its cut, lower-case byte escapes must
// not leak into new entries.
#include "change_recorder.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

StepOutcome step(StepState state, const char* frame, const QByteArray& answer = {})
{
    StepOutcome outcome;
    outcome.step.command = Command::WriteAd1Range;
    outcome.step.frame.bytes = frame;
    outcome.step.keys = {QStringLiteral("ad1_urv"), QStringLiteral("ad1_lrv")};
    outcome.state = state;
    outcome.answer = answer;
    return outcome;
}

WriteResult result(WriteResult::Outcome outcome, QList<StepOutcome> steps)
{
    WriteResult written;
    written.outcome = outcome;
    written.steps = std::move(steps);
    return written;
}

using Outcome = WriteResult::Outcome;

// Refusals are counted in settings (each frame here carries two).
TEST(RecordWords, ResultKeepsTheRecordsWords)
{
    const StepOutcome ok = step(StepState::Confirmed, "#01W", "OK\r");
    const StepOutcome err = step(StepState::Refused, "#01W", "ERR\r");
    const StepOutcome lost = step(StepState::SentUnanswered, "#01W");
    const StepOutcome unsent = step(StepState::NotSent, "#01W");
    const struct
    {
        WriteResult result;
        const char* words;
    } cases[] = {
        {result(Outcome::Verified, {ok}), "verified"},
        {result(Outcome::Verified, {ok, err, err}), "verified (4 settings refused)"},
        {result(Outcome::NotVerified, {ok}), "sent, not verified"},
        {result(Outcome::Differs, {err}), "differs (2 settings refused)"},
        {result(Outcome::ReadBackFailed, {ok}), "written, read-back failed"},
        {result(Outcome::ReadBackFailed, {err}), "written, read-back failed (2 settings refused)"},
        {result(Outcome::WriteFailed, {unsent}), "failed (nothing sent)"},
        {result(Outcome::WriteFailed, {lost, unsent}), "failed (may have been applied)"},
        {result(Outcome::WriteFailed, {err, unsent}), "failed (may have been applied)"},
        {result(Outcome::Cancelled, {ok, unsent}), "interrupted"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resultWord(c.result).toStdString(), c.words);
}

// Every byte is kept, uncut, and reads back unambiguously: a backslash in the frame is
// escaped so that "\x0D" in a record always means one carriage return.
TEST(RecordWords, FramesKeepEveryByteReadably)
{
    const QByteArray longAnswer(100, 'A');
    const WriteResult written =
        result(Outcome::WriteFailed,
               {step(StepState::Refused, "#01\\x\x01", "ERR\r\n"),
                step(StepState::Confirmed, "#02W\xff", longAnswer),
                step(StepState::SentUnanswered, "#03W"), step(StepState::NotSent, "#04W")});
    const QList<FrameRecord> frames = frameRecords(written);
    ASSERT_EQ(frames.size(), 4);
    const FrameRecord expected[] = {
        {"ad1_urv ad1_lrv", "#01\\x5Cx\\x01", "refused", "ERR\\x0D\\x0A"},
        {"ad1_urv ad1_lrv", "#02W\\xFF", "confirmed", QString::fromLatin1(longAnswer)},
        {"ad1_urv ad1_lrv", "#03W", "sent without an answer", ""},
        {"ad1_urv ad1_lrv", "#04W", "not sent", ""},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].frame, expected[i].frame) << i;
        EXPECT_EQ(frames[i].state, expected[i].state) << i;
        EXPECT_EQ(frames[i].answer, expected[i].answer) << i;
        EXPECT_EQ(frames[i].keys, expected[i].keys) << i;
    }
}

} // namespace
