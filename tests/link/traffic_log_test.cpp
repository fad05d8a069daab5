#include "traffic_log.h"

#include <gtest/gtest.h>

#include <QDateTime>

using qv::TrafficEntry;
using qv::TrafficLog;
using Kind = TrafficEntry::Kind;

namespace {

struct EscapeCase
{
    const char* name;
    QByteArray bytes;
    QByteArray escaped;
};

class EscapeTrafficBytes : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapeTrafficBytes, ShowsPrintableBytesAndHexForTheRest)
{
    EXPECT_EQ(qv::escapeTrafficBytes(GetParam().bytes), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeTrafficBytes,
    testing::Values(EscapeCase{"Empty", QByteArray(), QByteArray()},
                    EscapeCase{"FrameStandsAsItIs", "PPPPPP#CHEACK1#", "PPPPPP#CHEACK1#"},
                    EscapeCase{"SpaceAndTildeAreTheEdgesOfPrintable", " ~", " ~"},
                    EscapeCase{"BackslashIsDoubled", "a\\b", "a\\\\b"},
                    EscapeCase{"TextThatLooksLikeAnEscapeStaysApart", "\\x41", "\\\\x41"},
                    EscapeCase{"TabNewlineAndCarriageReturnAreHex", "\t\n\r", "\\x09\\x0A\\x0D"},
                    EscapeCase{"NulIsHexNotTheEnd", QByteArray("A\0B", 3), "A\\x00B"},
                    EscapeCase{"DeleteAndHighBytesAreUpperCaseHex", "\x7F\x80\xAB\xFF",
                               "\\x7F\\x80\\xAB\\xFF"},
                    EscapeCase{"Utf8IsBytesLikeAnyOther", "\xC3\xA9", "\\xC3\\xA9"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

struct LineCase
{
    const char* name;
    TrafficEntry entry;
    QByteArray line;
};

class FormatTrafficLine : public testing::TestWithParam<LineCase>
{
};

TEST_P(FormatTrafficLine, IsFourTabSeparatedFieldsOnOneLine)
{
    const QByteArray line = qv::formatTrafficLine(GetParam().entry);
    EXPECT_EQ(line, GetParam().line);
    EXPECT_EQ(line.count('\t'), 3);
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_TRUE(line.endsWith('\n'));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatTrafficLine,
    testing::Values(
        LineCase{"Sent",
                 {0, "/dev/ttyUSB0", Kind::Sent, "PPPPPP#CHEACK1#"},
                 "0\t/dev/ttyUSB0\t>\tPPPPPP#CHEACK1#\n"},
        LineCase{
            "Received", {1234, "COM3", Kind::Received, "OK\r\n"}, "1234\tCOM3\t<\tOK\\x0D\\x0A\n"},
        LineCase{"Event",
                 {99, "socket://127.0.0.1:4001", Kind::Event, "opened"},
                 "99\tsocket://127.0.0.1:4001\t*\topened\n"},
        LineCase{"EventTextInUtf8IsEscapedBytes",
                 {5, "COM1", Kind::Event, QString::fromUtf8("lost: ger\u00e4t").toUtf8()},
                 "5\tCOM1\t*\tlost: ger\\xC3\\xA4t\n"},
        LineCase{"TabInPortOrDataCannotSplitTheLine",
                 {7, "a\tb", Kind::Received, "\t"},
                 "7\ta\\x09b\t<\t\\x09\n"},
        LineCase{"NoPortYet",
                 {0, QString(), Kind::Event, "open failed: no port"},
                 "0\t\t*\topen failed: no port\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(TrafficLogHeader, NamesTheStartInUtcWithMillisecondsAndZ)
{
    const QDateTime utc(QDate(2026, 12, 12), QTime(16, 42, 5, 7), Qt::UTC);
    EXPECT_EQ(qv::trafficLogHeader(utc),
              QByteArray("# qv418k traffic log, started 2026-12-12T16:42:05.007Z\n"));
    // A local time is written as the same instant in UTC.
    const QDateTime plusTwo(QDate(2026, 12, 12), QTime(18, 42, 5, 7), Qt::OffsetFromUTC, 7200);
    EXPECT_EQ(qv::trafficLogHeader(plusTwo), qv::trafficLogHeader(utc));
}

TrafficEntry numbered(int n)
{
    return {n, "COM1", Kind::Sent, QByteArray::number(n)};
}

TEST(TrafficLog, KeepsTheNewestEntriesUpToItsCapacityAndCountsTheRest)
{
    TrafficLog log(3);
    for (int n = 0; n < 5; ++n)
        log.append(numbered(n));
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log.at(0).data, "2");
    EXPECT_EQ(log.at(2).data, "4");
    EXPECT_EQ(log.dropped(), 2);

    log.clear();
    EXPECT_EQ(log.size(), 0);
    EXPECT_EQ(log.dropped(), 0);
}

TEST(TrafficLog, DefaultCapacityIsTenThousand)
{
    TrafficLog log;
    for (int n = 0; n < 10001; ++n)
        log.append(numbered(n));
    EXPECT_EQ(log.size(), 10000);
    EXPECT_EQ(log.at(0).data, "1");
    EXPECT_EQ(log.dropped(), 1);
}

TEST(TrafficLog, TextIsTheHeaderThenOneLinePerKeptEntryOldestFirst)
{
    const QDateTime started(QDate(2026, 1, 2), QTime(3, 4, 5, 600), Qt::UTC);
    TrafficLog log(2);
    log.append({0, "COM1", Kind::Event, "opened"});
    log.append({10, "COM1", Kind::Sent, "PPPPPP#CHEACK1#"});
    log.append({250, "COM1", Kind::Received, "OK"});
    EXPECT_EQ(log.toText(started), QByteArray("# qv418k traffic log, started "
                                              "2026-01-02T03:04:05.600Z\n"
                                              "10\tCOM1\t>\tPPPPPP#CHEACK1#\n"
                                              "250\tCOM1\t<\tOK\n"));
}

} // namespace
