// The MODBUS master's pure parts: the CRC, what the bytes after a request are, the
// address lists and the order of a scan.
#include "line_marks.h"
#include "modbus_scan.h"
#include "rtu_master.h"
#include "rtu_reply.h"

#include <gtest/gtest.h>

namespace {

using namespace qv::modbus;
using Kind = ReplyReading::Kind;

// Each value is narrowed to one byte by the cast, so only values from 0 to 255 keep their meaning;
// 0x1FF, for example, would go in as 0xFF.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes result;
    for (int v : values) {
        result.push_back(static_cast<std::uint8_t>(v));
    }
    return result;
}

// The default request is unit 1, function 3, start register 0 and count 1, each 16-bit field high
// byte first, followed by the CRC with its low byte first.
TEST(ModbusCrc, MatchesTheStandardsExample)
{
    // Read holding register 0 of unit 1: the CRC goes out as 84 0A.
    EXPECT_EQ(ReadRequest{}.frame(), bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
}

// One row of the reply table: the bytes the port delivered, whether reading stopped at its byte
// limit, and the kind and address readReply must report for them.
struct ReplyCase
{
    const char* name;
    Bytes received;
    bool overflowed;
    Kind kind;
    int address;
};

// Lets gtest name a failing row by its name instead of dumping the raw struct.
void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadReplyTest : public testing::TestWithParam<ReplyCase>
{
};

// Every row is read against the default request for unit 1, so rows that come from that unit
// expect address 1, and the others expect the address byte they carry: 9 for "other address", and
// 0x55 (85) for the flood.
TEST_P(ReadReplyTest, TellsWhatCameBack)
{
    const ReplyCase& c = GetParam();
    ReadRequest request; // unit 1, one holding register from 0
    const ReplyReading reading = readReply(c.received, request, c.overflowed);
    EXPECT_EQ(reading.kind, c.kind);
    EXPECT_EQ(reading.address, c.address);
}

// The echo row is the request frame itself, byte for byte. The truncated row stops after the byte
// count and the first value byte. The flood row fills kMostBytesRead bytes with 0x55 and sets
// overflowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadReplyTest,
    testing::Values(
        ReplyCase{"nothing", {}, false, Kind::Nothing, 0},
        ReplyCase{"data", bytes({0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84}), false, Kind::Data, 1},
        ReplyCase{"exception", bytes({0x01, 0x83, 0x02, 0xC0, 0xF1}), false, Kind::Exception, 1},
        ReplyCase{"bad CRC", bytes({0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0xDE}), false, Kind::BadCrc,
                  1},
        ReplyCase{"other address", bytes({0x09, 0x03, 0x02, 0x00, 0x01, 0x98, 0x45}), false,
                  Kind::OtherAddress, 9},
        ReplyCase{"truncated", bytes({0x01, 0x03, 0x02, 0x00}), false, Kind::Truncated, 1},
        ReplyCase{"one byte", bytes({0x01}), false, Kind::Truncated, 1},
        ReplyCase{"echo", bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}), false,
                  Kind::Echo, 1},
        ReplyCase{"unknown function", bytes({0x01, 0x2B, 0x00}), false, Kind::NotAFrame, 1},
        // Another master's request to unit 1 is no reply: its CRC does not fit the length
        // a reply of function 3 would have.
        ReplyCase{"a request to the same unit",
                  bytes({0x01, 0x03, 0x00, 0x05, 0x00, 0x01, 0x94, 0x0B}), false, Kind::BadCrc, 1},
        ReplyCase{"two registers where one was asked",
                  bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32}), false,
                  Kind::Unexpected, 1},
        ReplyCase{"flood", Bytes(kMostBytesRead, 0x55), true, Kind::Flood, 0x55}),
    [](const testing::TestParamInfo<ReplyCase>& info) {
        // gtest names allow only letters, digits and underscores, so "bad CRC" becomes "bad_CRC".
        // The cast to unsigned char keeps isalnum defined for bytes above 127.
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(ReadReply, DataCarriesTheRegister)
{
    const ReplyReading reading =
        readReply(bytes({0x01, 0x03, 0x02, 0x00, 0x01, 0x79, 0x84}), ReadRequest{}, false);
    // The two value bytes 00 01 of the data reply come back as the single register value 1.
    EXPECT_EQ(reading.values, std::vector<int>{1});
}

struct AddressCase
{
    const char* text;
    std::vector<int> addresses;
    bool error;
};

TEST(ParseAddresses, ReadsListsAndRefusesWhatNoUnitHas)
{
    // A reversed range, an empty text, text that is not a number, an open range, and any address
    // outside 1 to 247 (0, or 248 at the end of 240-248) must all give an error. Duplicates are
    // dropped and first-seen order is kept, so "7,7,6-7" gives 7 then 6.
    const std::vector<AddressCase> cases{
        {"5", {5}, false},     {"1-3,7", {1, 2, 3, 7}, false}, {"3-1", {}, true}, {"0-5", {}, true},
        {"240-248", {}, true}, {"7,7,6-7", {7, 6}, false},     {"x", {}, true},   {"", {}, true},
        {"1-", {}, true},
    };
    for (const AddressCase& c : cases) {
        const AddressList list = parseAddresses(c.text);
        EXPECT_EQ(!list.error.empty(), c.error) << c.text;
        if (!c.error) {
            EXPECT_EQ(list.addresses, c.addresses) << c.text;
        }
    }
    EXPECT_EQ(parseAddresses("1-247").addresses.size(), 247u);
}

TEST(ScanOrder, GivenSettingFirstThenFasterRatesFirst)
{
    // The given setting comes first. The rates follow from fastest to slowest, each in the order
    // None, Even, Odd, whatever order the lists are in. The setting already tried is skipped, so
    // 2400 contributes only two entries: 3 + 2 + 3 + the given one = 9.
    const auto order = scanOrder(LineSetting{2400, Parity::Even}, {1200, 2400, 19200},
                                 {Parity::Odd, Parity::None, Parity::Even});
    const std::vector<LineSetting> expected{
        {2400, Parity::Even}, {19200, Parity::None}, {19200, Parity::Even},
        {19200, Parity::Odd}, {2400, Parity::None},  {2400, Parity::Odd},
        {1200, Parity::None}, {1200, Parity::Even},  {1200, Parity::Odd},
    };
    EXPECT_EQ(order, expected);
    EXPECT_EQ(scanOrder(std::nullopt, instrumentBaudRates(), instrumentParities()).size(), 15u);
}

TEST(ProbeTiming, WaitsTheWireTimeAndTheAnswerTimeNoMore)
{
    // 9600 8N1: a character is 1041 us; 8 of the request, 3.5 silent, 1 of the reply.
    const ProbeTiming at9600({9600, Parity::None}, Micros(20000));
    // At 8N1 a character is 10 bits, 10/9600 s, truncated to 1041 us. The 3.5 characters are 1041
    // * 7 / 2 in integer arithmetic, which is 3643 us.
    EXPECT_EQ(at9600.window, Micros(1041 * 8 + 1041 * 7 / 2 + 20000 + 1041));
    // 1200 8E1: 11 bits a character.
    const ProbeTiming at1200({1200, Parity::Even}, Micros(20000));
    // At 8E1 a character is 11 bits, 11/1200 s, truncated to 9166 us.
    EXPECT_EQ(at1200.window, Micros(9166 * 8 + 9166 * 7 / 2 + 20000 + 9166));
    EXPECT_GT(at1200.limit, at1200.window + Micros(9166 * 257));
}

TEST(CheckUnit, RefusesSettingsTheInstrumentDoesNotHaveBeforeSendingAnything)
{
    // Each pair has either an address outside 1 to 247 or a rate the instrument does not offer,
    // including 9601, which is just one off a real rate. Each must end as BadSettings, not as a
    // probe outcome.
    for (const auto& [address, baud] :
         std::vector<std::pair<int, int>>{{0, 9600}, {248, 9600}, {1, 38400}, {1, 9601}}) {
        const CheckResult result = checkUnit({"/dev/null", address, {baud, Parity::None}});
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.outcome, CheckResult::Outcome::BadSettings) << address << " " << baud;
    }
}

} // namespace

// What a terminal that marks errors (INPCK, PARMRK) hands over, taken apart: data bytes,
// and the characters received with framing or parity errors counted. Reads may split a
// mark or a doubled FF anywhere.
struct MarksCase
{
    const char* name;
    // Each inner list is handed to take() as a separate read, so a mark or a doubled FF can be
    // split across reads.
    std::vector<Bytes> reads;
    Bytes data;
    int errors;
};

// As the rows require, FF FF is one data byte FF. FF 00 x is x received with an error and counts
// once. FF 00 00 is a break, delivered as 00. Plain bytes between marks pass through as they are,
// so the wrong-speed row yields four data bytes and three errors.
TEST(LineMarks, SplitsDataFromMarkedCharacters)
{
    const std::vector<MarksCase> cases{
        {"plain bytes", {{0x01, 0x03, 0x02}}, {0x01, 0x03, 0x02}, 0},
        {"a doubled FF", {{0x01, 0xFF, 0xFF, 0x02}}, {0x01, 0xFF, 0x02}, 0},
        {"a doubled FF split between reads", {{0x01, 0xFF}, {0xFF, 0x02}}, {0x01, 0xFF, 0x02}, 0},
        {"a framing error", {{0x01, 0xFF, 0x00, 0x9A, 0x02}}, {0x01, 0x9A, 0x02}, 1},
        {"a mark split in three reads", {{0xFF}, {0x00}, {0x9A}}, {0x9A}, 1},
        {"a break", {{0xFF, 0x00, 0x00}}, {0x00}, 1},
        {"a marked FF", {{0xFF, 0x00, 0xFF, 0xFF, 0xFF}}, {0xFF, 0xFF}, 1},
        {"bytes at the wrong speed",
         {{0xFF, 0x00, 0x80, 0xFF, 0x00, 0xF8, 0x00, 0xFF, 0x00, 0xE0}},
         {0x80, 0xF8, 0x00, 0xE0},
         3},
        {"a lone FF at the end", {{0x05, 0xFF}}, {0x05, 0xFF}, 0},
        {"a mark cut off at the end", {{0x05, 0xFF, 0x00}}, {0x05}, 1},
    };
    for (const MarksCase& c : cases) {
        // A new LineMarks for each row, because it carries a partly seen mark over from one read
        // to the next.
        LineMarks marks;
        Bytes data;
        for (const Bytes& read : c.reads) {
            marks.take(read, data);
        }
        // finish() settles what is left after the last read: a lone FF is kept as data, while an
        // unfinished FF 00 delivers nothing and counts as one error.
        marks.finish(data);
        EXPECT_EQ(data, c.data) << c.name;
        EXPECT_EQ(marks.errors(), c.errors) << c.name;
    }
}

// A unit answering at another baud rate: what the port reads is marked as errors, and the
// check says so in words, with what to try, instead of "noise" or "no answer".
TEST(LineMarks, BytesAtTheWrongSpeedAreNamedAsSuch)
{
    const std::vector<Bytes> garbled{
        {0xFF, 0x00, 0x80, 0xFF, 0x00, 0xF8},                   // only marked characters
        {0x78, 0xFF, 0x00, 0x80, 0x06, 0xFF, 0x00, 0xE0, 0x1C}, // mixed with clean ones
    };
    for (const Bytes& raw : garbled) {
        LineMarks marks;
        Probe probe;
        // The same take-then-finish path a real probe uses, so lineErrors holds the count of
        // marked characters.
        marks.take(raw, probe.received);
        marks.finish(probe.received);
        probe.lineErrors = marks.errors();
        ReadRequest request;
        request.address = 7;
        probe.reading = readReply(probe.received, request, false);
        // Both inputs carry marked characters, so the setting tried must be blamed as WrongSpeed,
        // even for the mixed input where some clean bytes got through.
        const CheckResult result = describeProbe(probe, 7, {19200, Parity::Even});
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.outcome, CheckResult::Outcome::WrongSpeed);
        EXPECT_NE(result.words.find("the port counted " + std::to_string(marks.errors()) +
                                    " characters with framing or parity errors"),
                  std::string::npos)
            << result.words;
        EXPECT_NE(result.advice.find("another baud rate or parity"), std::string::npos)
            << result.advice;
    }
}
