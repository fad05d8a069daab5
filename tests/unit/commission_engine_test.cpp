// The commission engine on a scripted exchange: which frames go (only those whose
// settings differ, bus identity last, none after a refusal), and what the result says.

#include "commission_engine.h"
#include "scripted_exchange.h"
#include "simulator_settings.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <variant>

namespace {

using namespace qv;
using qv::test::kFactoryAnswer;
using qv::test::kOk;
using qv::test::kReadFrame;
using qv::test::ScriptedExchange;

// Runs one commission to its end. finished must have been emitted by the time start returns, and
// every scripted reply must be used up.
CommissionResult run(ScriptedExchange& exchange, const ProfileSettings& meant,
                     CommissionEngine::Options options = {})
{
    CommissionEngine engine(exchange, meant, options);
    std::optional<CommissionResult> result;
    QObject::connect(&engine, &CommissionEngine::finished,
                     [&](const CommissionResult& finished) { result = finished; });
    engine.start();
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(exchange.script.empty()) << exchange.script.size() << " replies left";
    // A missing result gives a default one, so the caller's checks still run and fail.
    return result.value_or(CommissionResult{});
}

// The factory unit with AD1's URV at 250 and the address 5: two frames to write.
ProfileSettings meant()
{
    ProfileSettings s = simulatorFactorySettings();
    s.ad1Urv = "250";
    s.address = "5";
    return s;
}

QByteArray meantAnswer()
{
    // What the unit reports once written: STQ:005 and AD1's URV 250.0 in place of the factory
    // values.
    return QByteArray(kFactoryAnswer).replace("STQ:001", "STQ:005").replace("100.0,", "250.0,");
}

using Outcome = CommissionResult::Outcome;

TEST(CommissionEngine, UnitAlreadyAsMeantGetsNoWrite)
{
    ScriptedExchange exchange;
    // The as-found read already matches, so only the read frame goes and no frame results are
    // kept.
    exchange.script = {meantAnswer()};
    const CommissionResult result = run(exchange, meant());
    EXPECT_EQ(result.outcome, Outcome::Unchanged);
    EXPECT_EQ(exchange.frames, QList<QByteArray>{kReadFrame});
    EXPECT_TRUE(result.frames.isEmpty());
}

TEST(CommissionEngine, OnlyDifferingFramesGoAndTheAddressGoesLast)
{
    ScriptedExchange exchange;
    exchange.script = {kFactoryAnswer, kOk, kOk, meantAnswer()};
    const CommissionResult result = run(exchange, meant());
    EXPECT_EQ(result.outcome, Outcome::Changed);
    // AD1's three values travel in one frame, so writing the URV also resends LRV and start as
    // found. The address frame follows, then the read-back.
    EXPECT_EQ(exchange.frames, QList<QByteArray>({kReadFrame, "TARVEN#AD01:250,000.0,004.0#",
                                                  "TARVEN#ST:005#", kReadFrame}));
    // before holds the two settings that differed. after is empty because the read-back matched.
    EXPECT_EQ(result.before.size(), 2);
    EXPECT_TRUE(result.after.isEmpty());
    EXPECT_EQ(result.keys(FrameFate::Confirmed),
              QStringList({"ad1_urv", "ad1_lrv", "ad1_start", "address"}));
}

TEST(CommissionEngine, AllFramesOnRequestAndNoneOnADryRun)
{
    ScriptedExchange all;
    // allFrames writes all seven frames even though the unit already matches: the read, seven
    // writes, then the read-back.
    all.script = {meantAnswer(), kOk, kOk, kOk, kOk, kOk, kOk, kOk, meantAnswer()};
    const CommissionResult written = run(all, meant(), {.allFrames = true});
    EXPECT_EQ(written.outcome, Outcome::Changed);
    EXPECT_EQ(all.frames.size(), 9);
    // frames[7] is the last write, just before the read-back at frames[8].
    EXPECT_EQ(all.frames[7], "TARVEN#MR485B:3,0#"); // the line settings last of all

    ScriptedExchange dry;
    dry.script = {kFactoryAnswer};
    // dryRun reads and reports the same two differences without writing anything.
    const CommissionResult looked = run(dry, meant(), {.dryRun = true});
    EXPECT_EQ(looked.outcome, Outcome::WouldChange);
    EXPECT_EQ(dry.frames, QList<QByteArray>{kReadFrame});
    EXPECT_EQ(looked.before.size(), 2);
}

// A refused frame stops the frames after it (the address stays as found) and the unit
// is still read back, so the result says what it holds.
TEST(CommissionEngine, RefusalStopsTheRestAndTheUnitIsReadBack)
{
    ScriptedExchange exchange;
    // ERR refuses the AD01 frame, the address frame is then not sent, and the third reply answers
    // the read-back.
    exchange.script = {kFactoryAnswer, "ERR\r\n", kFactoryAnswer};
    const CommissionResult result = run(exchange, meant());
    EXPECT_EQ(result.outcome, Outcome::Differs);
    EXPECT_EQ(exchange.frames.size(), 3);
    EXPECT_EQ(exchange.frames[2], kReadFrame);
    EXPECT_EQ(result.keys(FrameFate::Refused), QStringList({"ad1_urv", "ad1_lrv", "ad1_start"}));
    EXPECT_EQ(result.keys(FrameFate::NotSent), QStringList{"address"});
    EXPECT_EQ(result.after.size(), 2);
    EXPECT_EQ(describeFates(result),
              "confirmed: none; refused: ad1_urv, ad1_lrv, ad1_start; sent without an answer, "
              "may have been applied: none; not sent: address");
}

TEST(CommissionEngine, FailuresSayWhatMayHaveReachedTheUnit)
{
    const ExchangeFailure silent{ExchangeFailure::Kind::NoAnswer, true, "no answer"};
    const ExchangeFailure closed{ExchangeFailure::Kind::NotOpen, false, "not open"};
    struct Case
    {
        const char* name;
        std::deque<ScriptedExchange::Reply> script;
        Outcome outcome;
        QStringList mayHaveBeenApplied;
    };
    // Only the unanswered write leaves frames that may have been applied. Every case, including a
    // missing read-back, must carry a failure text.
    const QList<Case> cases = {
        {"no as-found", {silent}, Outcome::Failed, {}},
        {"unusable as-found", {QByteArray("STQ:001\r\n")}, Outcome::Failed, {}},
        {"write unanswered",
         {kFactoryAnswer, silent},
         Outcome::MayHaveBeenApplied,
         {"ad1_urv", "ad1_lrv", "ad1_start"}},
        {"port closed before the write", {kFactoryAnswer, closed}, Outcome::Failed, {}},
        {"no read-back", {kFactoryAnswer, kOk, kOk, silent}, Outcome::Unverified, {}},
    };
    for (const Case& c : cases) {
        ScriptedExchange exchange;
        exchange.script = c.script;
        const CommissionResult result = run(exchange, meant());
        EXPECT_EQ(result.outcome, c.outcome) << c.name;
        EXPECT_EQ(result.keys(FrameFate::MayHaveBeenApplied), c.mayHaveBeenApplied) << c.name;
        EXPECT_FALSE(result.failure.isEmpty()) << c.name;
    }
}

// The hook before the first frame (a register's started entry) may hold everything back;
// what it lets go ends in a write result holding the engine's read-back, which is what a
// register records as the result.
TEST(CommissionEngine, HookBeforeTheFirstFrameAndTheWriteResultRecorded)
{
    const ExchangeFailure silent{ExchangeFailure::Kind::NoAnswer, true, "no answer"};
    struct Case
    {
        const char* name;
        QString veto;
        std::deque<ScriptedExchange::Reply> script;
        std::optional<WriteResult::Outcome> written; // none: no write result
        qsizetype framesSent;
    };
    // framesSent counts the as-found read, the writes that went out, and the read-back if one was
    // made. A veto gives 1, a refusal 3 and an unanswered write 2.
    const QList<Case> cases = {
        {"held back", "the register is full", {kFactoryAnswer}, std::nullopt, 1},
        {"verified",
         {},
         {kFactoryAnswer, kOk, kOk, meantAnswer()},
         WriteResult::Outcome::Verified,
         4},
        {"refused",
         {},
         {kFactoryAnswer, "ERR\r\n", kFactoryAnswer},
         WriteResult::Outcome::Differs,
         3},
        {"read back different",
         {},
         {kFactoryAnswer, kOk, kOk, kFactoryAnswer},
         WriteResult::Outcome::Differs,
         4},
        {"no read-back",
         {},
         {kFactoryAnswer, kOk, kOk, silent},
         WriteResult::Outcome::ReadBackFailed,
         4},
        {"write unanswered", {}, {kFactoryAnswer, silent}, WriteResult::Outcome::WriteFailed, 2},
    };
    for (const Case& c : cases) {
        ScriptedExchange exchange;
        exchange.script = c.script;
        CommissionEngine engine(exchange, meant(), {});
        int calls = 0;
        // The hook runs once, after the as-found read and before any write. It sees the as-found
        // values and the settings about to be written.
        engine.setBeforeFirstFrame([&](const CommissionResult& sofar, const ProfileSettings& to) {
            ++calls;
            EXPECT_EQ(exchange.frames.size(), 1) << c.name << ": only the as-found read before";
            EXPECT_TRUE(sofar.asFound.has_value()) << c.name;
            EXPECT_EQ(to.ad1Urv, QStringLiteral("250")) << c.name;
            // An empty string lets the frames go. Any text holds them back and must appear in the
            // failure.
            return c.veto;
        });
        std::optional<CommissionResult> result;
        QObject::connect(&engine, &CommissionEngine::finished,
                         [&](const CommissionResult& finished) { result = finished; });
        engine.start();
        ASSERT_TRUE(result.has_value()) << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(exchange.frames.size(), c.framesSent) << c.name;
        EXPECT_EQ(result->heldBack, !c.veto.isEmpty()) << c.name;
        ASSERT_EQ(result->written.has_value(), c.written.has_value()) << c.name;
        if (!c.written) {
            EXPECT_EQ(result->outcome, Outcome::Failed) << c.name;
            EXPECT_TRUE(result->failure.contains(c.veto)) << c.name;
            continue;
        }
        EXPECT_EQ(result->written->outcome, *c.written) << c.name;
        // The write result carries a read-back exactly when the commission result has an as-left.
        EXPECT_EQ(result->written->readBack.has_value(), result->asLeft.has_value()) << c.name;
    }
}

} // namespace
