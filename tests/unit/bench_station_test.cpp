// The bench on a scripted exchange: a unit that answers is asked its identification
// before anything is written, the hook before the first frame sees it, and a unit that
// gives none is failed with nothing written.

#include "bench_station.h"
#include "scripted_exchange.h"
#include "simulator_settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>

namespace {

using namespace qv;
using qv::test::kFactoryAnswer;
using qv::test::kLinkTestFrame;
using qv::test::kOk;
using qv::test::kReadFrame;
using qv::test::ScriptedExchange;

// identificationReply is what the unit gives to the link-test frame, either an answer or an
// exchange failure. identification is what the station should take from it.
struct Case
{
    const char* name;
    ScriptedExchange::Reply identificationReply;
    std::optional<QString> identification; // none: the unit is not written to
};

class BenchIdentifies : public testing::TestWithParam<Case>
{
};

TEST_P(BenchIdentifies, BeforeTheFirstFrame)
{
    int argc = 0;
    QCoreApplication app(argc, nullptr); // the station's poll timers
    const Case& c = GetParam();
    ProfileSettings meant = simulatorFactorySettings();
    meant.ad1Urv = "250";
    // replace changes every "100.0," it finds, so the read-back answer holds the URV of 250 the
    // station is to write.
    const QByteArray asLeft = QByteArray(kFactoryAnswer).replace("100.0,", "250.0,");

    ScriptedExchange exchange;
    // Replies are used in order: the as-found read, then the identification. Only an identified
    // unit also gets OK for its write and then the read-back.
    exchange.script = {kFactoryAnswer, c.identificationReply};
    if (c.identification)
        exchange.script.insert(exchange.script.end(), {kOk, asLeft});

    BenchStation station(exchange, {});
    // With identify on, the link-test frame goes straight after the as-found read and before any
    // write.
    station.setIdentify(true);
    std::optional<QString> seenByHook;
    station.setBeforeFirstFrame(
        [&](const QString&, const CommissionResult&, const ProfileSettings&) {
            // seenByHook stays empty unless the hook runs. The unidentified rows expect it empty.
            seenByHook = station.identification();
            return QString();
        });
    std::optional<CommissionResult> result;
    QObject::connect(
        &station, &BenchStation::finished,
        [&](const QString&, const CommissionResult& finished, qint64) { result = finished; });
    // commission must finish before returning, since result is checked straight after.
    station.commission(QStringLiteral("LT-1"), meant);

    ASSERT_TRUE(result.has_value());
    ASSERT_GE(exchange.frames.size(), 2);
    EXPECT_EQ(exchange.frames[0], kReadFrame);
    EXPECT_EQ(exchange.frames[1], kLinkTestFrame);
    EXPECT_EQ(seenByHook, c.identification);
    if (c.identification) {
        EXPECT_EQ(result->outcome, CommissionResult::Outcome::Changed);
        EXPECT_EQ(station.identification(), *c.identification);
    } else {
        // A failed identification leaves exactly the read and the link test on the wire.
        EXPECT_EQ(exchange.frames.size(), 2) << "a frame after the identification failed";
        EXPECT_EQ(result->outcome, CommissionResult::Outcome::Failed);
        EXPECT_TRUE(result->failure.contains("gave no identification"))
            << result->failure.toStdString();
        EXPECT_TRUE(result->failure.contains("nothing sent"));
        EXPECT_FALSE(result->written.has_value());
    }
    EXPECT_EQ(station.state(), BenchStation::State::WaitingForDisconnect);
    station.next();
}

INSTANTIATE_TEST_SUITE_P(
    Bench, BenchIdentifies,
    testing::Values(Case{"Identified", QByteArray("QV418K-TR SIM V1.0\r\n"),
                         QStringLiteral("QV418K-TR SIM V1.0")},
                    Case{"NotAnIdentification", QByteArray("QV418K\0TR\r\n", 11), std::nullopt},
                    Case{"NoAnswer",
                         ExchangeFailure{ExchangeFailure::Kind::NoAnswer, true,
                                         QStringLiteral("no answer")},
                         std::nullopt}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
