/*
 * Turns what crosses a serial link, and what happens to its port, into one-line text records, and
 * keeps the latest of them. TrafficRecorder listens to the link's signals and stamps each send,
 * receive or event with the milliseconds since its own creation and the link's port name. It then
 * hands the formatted line to the sink, appends the entry to the log, and emits recorded, in that
 * order. TrafficLog is a bounded queue whose toText writes the header followed by one escaped line
 * per entry.
 */
#include "traffic_log.h"

#include "serial_link.h"

namespace qv {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// Events, and any value outside the enum, get '*'.
char directionMark(TrafficEntry::Kind kind)
{
    switch (kind) {
    case TrafficEntry::Kind::Sent:
        return '>';
    case TrafficEntry::Kind::Received:
        return '<';
    case TrafficEntry::Kind::Event:
        break;
    }
    return '*';
}

// The reason of an open failure, whichever form the link reports it in: the system's
// detail where the link gives one, else its message.
template <typename Failure> QString failureText(const Failure& failure)
{
    // Chosen at compile time. A failure with a detail member gives its detail, or its message when
    // the detail is empty; any other type is used as the text itself.
    if constexpr (requires { failure.detail; })
        return failure.detail.isEmpty() ? failure.message : failure.detail;
    else
        return failure;
}

} // namespace

QByteArray escapeTrafficBytes(const QByteArray& bytes)
{
    QByteArray out;
    // Printable bytes are the common case, so the output is reserved at the input size; each
    // escape only makes it longer.
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out.append("\\\\");
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out.append(c);
        } else {
            out.append("\\x");
            // High nibble first, then low: byte 0x0A becomes "\x0A" and 0xFF becomes "\xFF".
            out.append(kHexDigits[byte >> 4]);
            out.append(kHexDigits[byte & 0x0F]);
        }
    }
    return out;
}

QByteArray trafficLogHeader(const QDateTime& started)
{
    return "# qv418k traffic log, started " +
           started.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n';
}

QByteArray formatTrafficLine(const TrafficEntry& entry)
{
    QByteArray line = QByteArray::number(entry.msSinceStart);
    line.append('\t');
    // The port name is escaped too, so a tab or newline in a typed name cannot split the line's
    // fields.
    line.append(escapeTrafficBytes(entry.port.toUtf8()));
    line.append('\t');
    line.append(directionMark(entry.kind));
    line.append('\t');
    line.append(escapeTrafficBytes(entry.data));
    line.append('\n');
    return line;
}

// A capacity below 1 is raised to 1, so the newest entry is always kept.
TrafficLog::TrafficLog(qsizetype capacity) : m_capacity(qMax<qsizetype>(1, capacity)) {}

void TrafficLog::append(TrafficEntry entry)
{
    m_entries.push_back(std::move(entry));
    // With capacity 3 and 3 entries held, appending a fourth pushes the oldest out, and dropped
    // goes from 0 to 1.
    while (qsizetype(m_entries.size()) > m_capacity) {
        m_entries.pop_front();
        ++m_dropped;
    }
}

void TrafficLog::clear()
{
    m_entries.clear();
    m_dropped = 0;
}

QByteArray TrafficLog::toText(const QDateTime& started) const
{
    QByteArray text = trafficLogHeader(started);
    for (const TrafficEntry& entry : m_entries)
        text.append(formatTrafficLine(entry));
    return text;
}

TrafficRecorder::TrafficRecorder(SerialLink& link, QObject* parent)
    : QObject(parent), m_link(link), m_started(QDateTime::currentDateTimeUtc())
{
    m_clock.start();
    connect(&link, &SerialLink::frameSent, this,
            [this](const QByteArray& frame) { record(TrafficEntry::Kind::Sent, frame); });
    connect(&link, &SerialLink::chunkReceived, this,
            [this](const QByteArray& chunk) { record(TrafficEntry::Kind::Received, chunk); });
    connect(&link, &SerialLink::opened, this, [this] { recordEvent(QStringLiteral("opened")); });
    connect(&link, &SerialLink::closed, this, [this] { recordEvent(QStringLiteral("closed")); });
    connect(&link, &SerialLink::connectionLost, this,
            [this](const QString& message) { recordEvent(QStringLiteral("lost: ") + message); });
    // The failure is taken as auto, so failureText can word whichever form openFailed carries.
    connect(&link, &SerialLink::openFailed, this, [this](const auto& failure) {
        recordEvent(QStringLiteral("open failed: ") + failureText(failure));
    });
}

void TrafficRecorder::recordEvent(const QString& text)
{
    record(TrafficEntry::Kind::Event, text.toUtf8());
}

void TrafficRecorder::record(TrafficEntry::Kind kind, const QByteArray& data)
{
    TrafficEntry entry{m_clock.elapsed(), m_link.portName(), kind, data};
    // With neither a sink nor a log set, the entry is still emitted through recorded.
    if (m_sink)
        m_sink(formatTrafficLine(entry));
    if (m_log != nullptr)
        m_log->append(entry);
    emit recorded(entry);
}

} // namespace qv
