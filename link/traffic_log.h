#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace qv {

class SerialLink;

// One thing that crossed the port, or happened to it.
struct TrafficEntry
{
    enum class Kind { Sent, Received, Event };

    qint64 msSinceStart = 0;
    QString port; // as the operator typed it
    Kind kind = Kind::Event;
    QByteArray data; // the bytes sent or received; for an event, its text in UTF-8
};

// The last this many entries are kept by default.
inline constexpr qsizetype kTrafficLogCapacity = 10000;

// Bytes 0x20..0x7E other than the backslash as they are, a backslash as "\\", every other
// byte as "\xHH" with upper-case hex: one line per entry whatever the bytes are.
QByteArray escapeTrafficBytes(const QByteArray& bytes);
// "# qv418k traffic log, started 2026-12-12T16:42:05.123Z" and a newline.
QByteArray trafficLogHeader(const QDateTime& started);
// "<ms>\t<port>\t<dir>\t<data>" and a newline; dir is ">" sent, "<" received, "*" event.
QByteArray formatTrafficLine(const TrafficEntry& entry);

// The last `capacity` entries, oldest first; older ones are dropped and counted.
class TrafficLog
{
public:
    explicit TrafficLog(qsizetype capacity = kTrafficLogCapacity);

    void append(TrafficEntry entry);
    void clear();

    qsizetype size() const { return qsizetype(m_entries.size()); }
    const TrafficEntry& at(qsizetype i) const { return m_entries[size_t(i)]; }
    qsizetype capacity() const { return m_capacity; }
    // Entries pushed out by newer ones since the log started (or was cleared).
    qint64 dropped() const { return m_dropped; }

    // The header and every entry kept, in the format above.
    QByteArray toText(const QDateTime& started) const;

private:
    qsizetype m_capacity;
    std::deque<TrafficEntry> m_entries;
    qint64 m_dropped = 0;
};

// Listens to a serial link and records what it sends and receives and what happens to
// its port: into a log, to a sink taking each formatted line as it comes, or both.
// Times count from the recorder's creation.
class TrafficRecorder : public QObject
{
    Q_OBJECT
public:
    explicit TrafficRecorder(SerialLink& link, QObject* parent = nullptr);

    // Entries are appended to `log` (not owned; null for none).
    void setLog(TrafficLog* log) { m_log = log; }
    // Each entry's formatted line is handed to `sink` as it is recorded.
    void setSink(std::function<void(const QByteArray& line)> sink) { m_sink = std::move(sink); }

    // When the recording started, in UTC, for the header.
    QDateTime started() const { return m_started; }
    QByteArray header() const { return trafficLogHeader(m_started); }

    // Records an event the link does not report itself.
    void recordEvent(const QString& text);

signals:
    // An entry was recorded (after the log and the sink have it).
    void recorded(const qv::TrafficEntry& entry);

private:
    void record(TrafficEntry::Kind kind, const QByteArray& data);

    SerialLink& m_link;
    QDateTime m_started;
    QElapsedTimer m_clock;
    TrafficLog* m_log = nullptr;
    std::function<void(const QByteArray&)> m_sink;
};

} // namespace qv
