/*
 * Turns a command button and the window's field contents into the exact bytes sent to the
 * instrument. The four queries are fixed keyword frames that carry a request code. Writes join a
 * tag with fields that each pass through one converter (zeroPadded, listIndex or rawText) before
 * writeFrame assembles them, so a failing field throws before any bytes exist. isQueryFrame has no
 * list of its own: it rebuilds the query frames through buildCommand and compares against them.
 */
#include "command_builder.h"

#include "int_conversion.h"

#include <initializer_list>
#include <string_view>

namespace qv {

namespace {

// Frame vocabulary. Queries are "PPPPPP#<keyword>#"; writes are
// "TARVEN#<tag>:<field>,<field>...#".
constexpr std::string_view kQueryPrefix = "PPPPPP";
constexpr std::string_view kWritePrefix = "TARVEN";
constexpr char kDelimiter = '#';
constexpr char kTagEnd = ':';
constexpr char kFieldSeparator = ',';

constexpr std::string_view kLinkTestKeyword = "VAR";
constexpr std::string_view kParameterReadKeyword = "CHEACK1";
constexpr std::string_view kRealTimeDataKeyword = "STATUS";
constexpr std::string_view kOutputValueKeyword = "AA";

constexpr std::string_view kAddressTag = "ST";
constexpr std::string_view kRs485Tag = "MR485B";
constexpr std::string_view kOutputTag = "DAV";
constexpr std::string_view kAd1RangeTag = "AD01";
constexpr std::string_view kAd2RangeTag = "AD02";
constexpr std::string_view kFineTuning1Tag = "PZ1";
constexpr std::string_view kFineTuning2Tag = "PZ2";

// The instrument reads frames as printable ASCII split at "#" and ",".
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;

// Example: keyword "VAR" gives "PPPPPP#VAR#", paired with its request code.
CommandFrame queryFrame(std::string_view keyword, RequestCode requestCode)
{
    std::string bytes;
    bytes.append(kQueryPrefix).append(1, kDelimiter).append(keyword).append(1, kDelimiter);
    return {std::move(bytes), requestCode};
}

// The fields arrive already converted, in frame order.
CommandFrame writeFrame(std::string_view tag, std::initializer_list<std::string> fields)
{
    std::string bytes;
    bytes.append(kWritePrefix).append(1, kDelimiter).append(tag).append(1, kTagEnd);
    // The separator goes before every field but the first, so tag "MR485B" with fields {"3","0"}
    // gives "TARVEN#MR485B:3,0#"; write frames carry no request code.
    bool first = true;
    for (const std::string& field : fields) {
        if (!first) {
            bytes.append(1, kFieldSeparator);
        }
        bytes.append(field);
        first = false;
    }
    bytes.append(1, kDelimiter);
    return {std::move(bytes), std::nullopt};
}

// The integer conversion decides whether address and fine-tuning text may be sent, and its
// zero-padded form, not the typed text, is what goes into the frame.
std::string zeroPadded(const std::string& text)
{
    return formatZeroPadded(toInteger(text));
}

// A combo box with no selected item arrives as -1 and goes into the frame as the text "-1".
std::string listIndex(int index)
{
    return std::to_string(index);
}

// A raw field is sent verbatim, so a delimiter, a separator or a byte the instrument
// cannot read would corrupt the frame; such a field is refused instead.
std::string rawText(const std::string& text)
{
    // Each byte is checked, so "1.5,2" is refused for its comma, while empty text passes because
    // the loop never runs.
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool printable = byte >= kFirstPrintable && byte <= kLastPrintable;
        if (!printable || c == kDelimiter || c == kFieldSeparator) {
            throw OperatorError("'" + text + "' cannot be sent to the instrument");
        }
    }
    return text;
}

} // namespace

CommandFrame buildCommand(Command command, const FieldSnapshot& f)
{
    // Braced initialiser lists are evaluated left to right, so the first failing field
    // in frame order is the one reported.
    switch (command) {
    case Command::LinkTest:
        return queryFrame(kLinkTestKeyword, RequestCode::rcLinkTest);
    case Command::ParameterRead:
        return queryFrame(kParameterReadKeyword, RequestCode::rcParameterRead);
    case Command::RealTimeData:
        return queryFrame(kRealTimeDataKeyword, RequestCode::rcStatusRead);
    case Command::OutputValue:
        return queryFrame(kOutputValueKeyword, RequestCode::rcStatusRead);
    case Command::WriteAddress:
        return writeFrame(kAddressTag, {zeroPadded(f.station)});
    // The same frame as any other write, but flagged so the send view is not updated with it.
    case Command::WriteRs485: {
        CommandFrame frame =
            writeFrame(kRs485Tag, {listIndex(f.baudIndex), listIndex(f.parityIndex)});
        frame.showInSendView = false;
        return frame;
    }
    case Command::WriteOutput:
        return writeFrame(kOutputTag,
                          {listIndex(f.outputVariableIndex), rawText(f.davl), rawText(f.davh)});
    case Command::WriteAd1Range:
        return writeFrame(kAd1RangeTag, {rawText(f.ad1h), rawText(f.ad1l), rawText(f.ad1ld)});
    case Command::WriteAd2Range:
        return writeFrame(kAd2RangeTag, {rawText(f.ad2h), rawText(f.ad2l), rawText(f.ad2ld)});
    case Command::WriteFineTuning1:
        return writeFrame(kFineTuning1Tag, {zeroPadded(f.edit1)});
    case Command::WriteFineTuning2:
        return writeFrame(kFineTuning2Tag, {zeroPadded(f.edit2)});
    }
    // Reached only for a value outside the named commands, since every case above returns; it is a
    // logic error rather than an OperatorError because no operator input leads here.
    throw std::logic_error("unknown command");
}

bool isQueryFrame(std::string_view frame)
{
    for (const Command query :
         {Command::LinkTest, Command::ParameterRead, Command::RealTimeData, Command::OutputValue}) {
        // Query frames use no fields, so an empty snapshot builds them without throwing; the match
        // is exact, so any extra or differing byte makes a frame count as a possible write.
        if (frame == buildCommand(query, {}).bytes)
            return true;
    }
    return false;
}

} // namespace qv
