// The write engine on a scripted exchange: which frames go out, in which order, and what
// the result says became of each setting.

#include "link_exchange.h"
#include "row_name.h"
#include "serial_link.h"
#include "simulator_settings.h"
#include "write_engine.h"

#include "scripted_exchange.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace {

using namespace qv;
using qv::test::kFactoryAnswer;
using qv::test::kOk;
using qv::test::ScriptedExchange;

// The profile the tests write: the simulator's factory settings, so that the scripted
// kFactoryAnswer read-back matches it in full, with the 4 mA output typed as "4" to show that a
// value which differs as text but not as a number is not counted as a difference.
ProfileSettings written()
{
    ProfileSettings s = simulatorFactorySettings();
    s.output4mA = "4"; // read back as "04.00": the same number
    return s;
}

// Runs one write over the scripted exchange, by default with the steps for every setting of
// written(), the same profile the engine then compares the read-back against.
WriteResult run(ScriptedExchange& exchange, bool verify = true,
                const QList<WriteStep>& steps = writeSteps(toFieldSnapshot(written())))
{
    WriteEngine engine(exchange, steps, written(), verify);
    std::optional<WriteResult> result;
    QObject::connect(&engine, &WriteEngine::finished,
                     [&](const WriteResult& finished) { result = finished; });
    // The result is checked as soon as start() returns, so these tests rely on the scripted
    // exchange answering each frame before start() comes back; if finished never fired, a default
    // WriteResult is returned and the expectation below reports the failure.
    engine.start();
    EXPECT_TRUE(result.has_value());
    return result.value_or(WriteResult{});
}

TEST(WriteEngine, EveryFrameAnsweredThenReadBackEqual)
{
    ScriptedExchange exchange;
    // Seven write frames, each answered OK, then the read frame answered with the factory
    // settings: eight answers for eight frames.
    exchange.script.assign(7, kOk);
    exchange.script.push_back(kFactoryAnswer);
    const WriteResult result = run(exchange);
    EXPECT_EQ(result.outcome, WriteResult::Outcome::Verified);
    ASSERT_EQ(exchange.frames.size(), 8);
    EXPECT_EQ(exchange.frames[0], "TARVEN#ST:001#");
    // The third frame carries the output settings, and the 4 mA value goes out as typed, "4", not
    // as the "04.00" the unit reads back.
    EXPECT_EQ(exchange.frames[2], "TARVEN#DAV:0,4,20.00#");
    EXPECT_EQ(exchange.frames[7], qv::test::kReadFrame);
    // Fourteen settings travel in the seven write frames, so each frame confirms every setting it
    // carries.
    EXPECT_EQ(result.keys(StepState::Confirmed).size(), 14);
    EXPECT_EQ(describeSets(result), "confirmed: all 14 settings; refused: none; sent without an "
                                    "answer, may have been applied: none; not sent: none");
    EXPECT_EQ(describeAnswers(result), "each write answered OK");
}

// A frame handed to the port whose answer never came may have been applied: it is not
// counted with the frames that were never sent.
TEST(WriteEngine, LostAfterAFrameLeftNamesItAsMayHaveBeenApplied)
{
    ScriptedExchange exchange;
    // The second frame is the one carrying baud_rate and parity; its failure has sent set true, so
    // both land as SentUnanswered and nothing more is sent: 14 less 1 confirmed less 2 unanswered
    // leaves 11 not sent.
    exchange.script = {kOk, ExchangeFailure{ExchangeFailure::Kind::Lost, true, "lost"}};
    const WriteResult result = run(exchange);
    EXPECT_EQ(result.outcome, WriteResult::Outcome::WriteFailed);
    EXPECT_EQ(exchange.frames.size(), 2);
    EXPECT_EQ(result.keys(StepState::Confirmed), QStringList{"address"});
    EXPECT_EQ(result.keys(StepState::SentUnanswered), QStringList({"baud_rate", "parity"}));
    EXPECT_EQ(result.keys(StepState::NotSent).size(), 11);
    EXPECT_EQ(result.failure->message, "lost");
    // Only the frame that got an answer appears in describeAnswers.
    EXPECT_EQ(describeAnswers(result), "address: answered OK");
}

TEST(WriteEngine, FrameThatCouldNotBeSentCountsAsNotSent)
{
    ScriptedExchange exchange;
    // The very first frame fails with sent false, so no setting counts as possibly applied and
    // there is no answer to describe.
    exchange.script = {ExchangeFailure{ExchangeFailure::Kind::NotOpen, false, "not open"}};
    const WriteResult result = run(exchange);
    EXPECT_EQ(result.outcome, WriteResult::Outcome::WriteFailed);
    EXPECT_EQ(result.keys(StepState::NotSent).size(), 14);
    EXPECT_EQ(describeSets(result), "confirmed: none; refused: none; sent without an answer, may "
                                    "have been applied: none; not sent: all 14 settings");
    EXPECT_EQ(describeAnswers(result), "");
}

// The answers are not interpreted: a refusal is shown as it came, and the read-back
// says what the unit holds.
TEST(WriteEngine, RefusalShowsAsTheAnswerAndTheReadBackDiffers)
{
    ScriptedExchange exchange;
    // Only the first frame is refused; the read-back still runs, and the factory answer reports
    // the old address "001".
    exchange.script = {"ERR\r\n", kOk, kOk, kOk, kOk, kOk, kOk, kFactoryAnswer};
    QList<WriteStep> steps = writeSteps(toFieldSnapshot(written()));
    // Replaces just the address step with one built from a snapshot whose station is "17", leaving
    // the other six steps as written() makes them.
    steps[0] = writeSteps([] {
        FieldSnapshot fields = toFieldSnapshot(written());
        fields.station = "17";
        return fields;
    }())[0];
    // The engine compares the read-back against this profile, so it must carry the same address as
    // the altered step for the difference to show "17" against "001".
    ProfileSettings expected = written();
    expected.address = "17";
    WriteEngine engine(exchange, steps, expected, true);
    std::optional<WriteResult> result;
    QObject::connect(&engine, &WriteEngine::finished, [&](const WriteResult& r) { result = r; });
    engine.start();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, WriteResult::Outcome::Differs);
    ASSERT_EQ(result->differences.size(), 1);
    // A difference holds the key, the value expected and the value read back.
    EXPECT_EQ(result->differences[0], (SettingDifference{"settings.address", "17", "001"}));
    EXPECT_TRUE(describeAnswers(*result).startsWith(
        "address: answered ERR, baud_rate parity: answered OK"));
    // An answer other than OK is a refusal, never a confirmation.
    EXPECT_EQ(result->keys(StepState::Refused), QStringList{"address"});
    // Fourteen settings less the one refused gives 13.
    EXPECT_EQ(result->keys(StepState::Confirmed).size(), 13);
    EXPECT_TRUE(describeSets(*result).startsWith("confirmed: baud_rate, parity, "));
    EXPECT_TRUE(describeSets(*result).contains("; refused: address; sent without"));
}

// One row of the answer table: the raw answer and the state answeredState must give it; name
// labels the row, and RowName{} is passed as gtest's name generator.
struct AnswerRow
{
    const char* name;
    QByteArray answer;
    StepState state;
};

class WriteAnswer : public testing::TestWithParam<AnswerRow>
{
};

TEST_P(WriteAnswer, IsConfirmedOnlyWhenItIsOk)
{
    EXPECT_EQ(answeredState(GetParam().answer), GetParam().state);
}

// Together the rows require an answer to end in upper-case OK, with or without a closing CR LF, to
// confirm: "filOK\r\n" passes since its last line ends in OK, while "OK\r\nERR\r\n" and "OK?\r\n"
// are refused because something follows the OK.
INSTANTIATE_TEST_SUITE_P(
    Rows, WriteAnswer,
    testing::Values(AnswerRow{"OkWithLineEnd", "OK\r\n", StepState::Confirmed},
                    AnswerRow{"OkBare", "OK", StepState::Confirmed},
                    AnswerRow{"OkAfterNoiseOnTheLine", "filler, ignore me\r\nfilOK\r\n",
                              StepState::Confirmed},
                    AnswerRow{"ErrAfterOk", "OK\r\nERR\r\n", StepState::Refused},
                    AnswerRow{"OkFollowedByMore", "OK?\r\n", StepState::Refused},
                    AnswerRow{"Err", "ERR\r\n", StepState::Refused},
                    AnswerRow{"LowerCase", "ok\r\n", StepState::Refused},
                    AnswerRow{"Empty", "", StepState::Refused}),
    RowName{});

TEST(WriteEngine, WithoutVerifyNothingIsReadBack)
{
    ScriptedExchange exchange;
    // Only the seven write answers are scripted: with verify false no read frame is sent.
    exchange.script.assign(7, kOk);
    const WriteResult result = run(exchange, false);
    EXPECT_EQ(result.outcome, WriteResult::Outcome::NotVerified);
    EXPECT_EQ(exchange.frames.size(), 7);
    EXPECT_FALSE(result.readBack);
}

TEST(WriteEngine, UnusableReadBackSaysWhy)
{
    ScriptedExchange exchange;
    exchange.script.assign(7, kOk);
    // A read answer carrying only the ST tag; the writes before it stay confirmed, and only the
    // read-back is reported unusable.
    exchange.script.push_back(QByteArray("STQ:001\r\n"));
    const WriteResult result = run(exchange);
    EXPECT_EQ(result.outcome, WriteResult::Outcome::ReadBackFailed);
    EXPECT_EQ(result.readBackProblem, "the parameter answer lacks some of its tags");
    EXPECT_EQ(result.keys(StepState::Confirmed).size(), 14);
}

// Cancelled while a frame is on the line: its answer is still recorded, nothing more
// goes out.
TEST(WriteEngine, CancelStopsBeforeTheNextFrame)
{
    ScriptedExchange exchange;
    exchange.script.assign(7, kOk);
    WriteEngine engine(exchange, writeSteps(toFieldSnapshot(written())), written(), true);
    std::optional<WriteResult> result;
    // stepStarted fires as each frame goes out; index 2 is the third frame, so cancelling there
    // still lets that frame's answer count.
    QObject::connect(&engine, &WriteEngine::stepStarted, [&](int index) {
        if (index == 2) {
            engine.cancel();
        }
    });
    QObject::connect(&engine, &WriteEngine::finished, [&](const WriteResult& r) { result = r; });
    engine.start();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, WriteResult::Outcome::Cancelled);
    // Three frames out, carrying 1, 2 and 3 settings: 6 confirmed, 14 less 6 leaves 8 not sent,
    // and none unanswered because the cancelled frame's answer came.
    EXPECT_EQ(exchange.frames.size(), 3);
    EXPECT_EQ(result->keys(StepState::Confirmed).size(), 6);
    EXPECT_EQ(result->keys(StepState::SentUnanswered).size(), 0);
    EXPECT_EQ(result->keys(StepState::NotSent).size(), 8);
}

// Only the chosen commands go out, and only their settings are compared.
TEST(WriteEngine, ChosenFramesOnlyAndTheirSettingsCompared)
{
    ProfileSettings fields = written();
    fields.ad2Urv = "060.0"; // the unit keeps 050.0
    fields.parity = "Odd";   // not written, so not compared
    // The chosen commands are given in reverse order, yet the steps come out address first, in the
    // same order as the full write.
    const QList<WriteStep> steps =
        writeSteps(toFieldSnapshot(fields), {Command::WriteAd2Range, Command::WriteAddress});
    ASSERT_EQ(steps.size(), 2);
    EXPECT_EQ(steps[0].command, Command::WriteAddress);
    ScriptedExchange exchange;
    // Two write answers and one read-back: the read frame still follows the chosen frames.
    exchange.script = {kOk, kOk, kFactoryAnswer};
    WriteEngine engine(exchange, steps, fields, true);
    std::optional<WriteResult> result;
    QObject::connect(&engine, &WriteEngine::finished, [&](const WriteResult& r) { result = r; });
    engine.start();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, WriteResult::Outcome::Differs);
    ASSERT_EQ(result->differences.size(), 1);
    EXPECT_EQ(result->differences[0].key, "settings.ad2_urv");
    // Confirmed holds the address and the three AD2 range settings, 4 of 14; settings of commands
    // not chosen appear in no list, not even as not sent.
    EXPECT_EQ(describeSets(*result),
              "confirmed: address, ad2_urv, ad2_lrv, ad2_start; refused: "
              "none; sent without an answer, may have been applied: none; not sent: "
              "none");
}

} // namespace

namespace {

// Over a real link whose port was never opened: nothing leaves the program, so nothing
// may have been applied.
TEST(LinkExchange, ClosedPortSendsNothing)
{
    // Only this test works with a real link, so only it makes an application object, with no
    // arguments.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    qv::SerialLink link;
    // The link's port is never opened, so the first frame fails NotOpen before anything leaves;
    // the result is already there when start() returns, well before the 500 ms answer timeout.
    qv::LinkExchange exchange(link, std::chrono::milliseconds(500));
    qv::WriteEngine engine(exchange, qv::writeSteps(qv::toFieldSnapshot(written())), written(),
                           true);
    std::optional<qv::WriteResult> result;
    QObject::connect(&engine, &qv::WriteEngine::finished,
                     [&](const qv::WriteResult& finished) { result = finished; });
    engine.start();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, qv::WriteResult::Outcome::WriteFailed);
    EXPECT_EQ(result->failure->kind, qv::ExchangeFailure::Kind::NotOpen);
    EXPECT_FALSE(result->failure->sent);
    EXPECT_EQ(result->failure->message, "the port is not open");
    EXPECT_EQ(result->keys(qv::StepState::NotSent).size(), 14);
    EXPECT_EQ(result->keys(qv::StepState::SentUnanswered).size(), 0);
}

} // namespace
