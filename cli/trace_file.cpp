#include "trace_file.h"

#include "safe_file.h"
#include "serial_link.h"
#include "traffic_log.h"

#include <QDateTime>

namespace qv::cli {

TraceFile::TraceFile(const QString& path)
    : m_file(std::make_unique<FileReplacement>(path)), m_started(QDateTime::currentDateTimeUtc())
{
    m_clock.start();
    append(trafficLogHeader(m_started));
}

TraceFile::~TraceFile() = default;

// The traffic log's entries and format, with two differences that suit a command: one
// clock for every port of the command, and received bytes recorded as they arrive. The
// tool takes an answer as soon as it is whole and closes the port, before the link has
// cut the bytes into a chunk, so chunks would miss the last answer.
void TraceFile::attach(SerialLink& link)
{
    SerialLink* source = &link;
    const auto record = [this, source](TrafficEntry::Kind kind, const QByteArray& data) {
        append(formatTrafficLine(TrafficEntry{m_clock.elapsed(), source->portName(), kind, data}));
    };
    const auto event = [record](const QString& text) {
        record(TrafficEntry::Kind::Event, text.toUtf8());
    };
    QObject::connect(&link, &SerialLink::frameSent, &link,
                     [record](const QByteArray& frame) { record(TrafficEntry::Kind::Sent, frame); });
    QObject::connect(&link, &SerialLink::bytesReceived, &link, [record](const QByteArray& bytes) {
        record(TrafficEntry::Kind::Received, bytes);
    });
    QObject::connect(&link, &SerialLink::opened, &link, [event] { event(QStringLiteral("opened")); });
    QObject::connect(&link, &SerialLink::closed, &link, [event] { event(QStringLiteral("closed")); });
    QObject::connect(&link, &SerialLink::connectionLost, &link, [event](const QString& message) {
        event(QStringLiteral("lost: ") + message);
    });
    QObject::connect(&link, &SerialLink::openFailed, &link, [event](const OpenFailure& failure) {
        event(QStringLiteral("open failed: ") + failure.detail);
    });
}

void TraceFile::append(const QByteArray& line)
{
    if (m_finished || !m_failure.isEmpty()) {
        return;
    }
    try {
        m_file->write(line);
    } catch (const FileError& error) {
        m_failure = QString::fromStdString(error.what());
    }
}

QString TraceFile::finish()
{
    if (m_finished) {
        return m_failure;
    }
    m_finished = true;
    if (m_failure.isEmpty()) {
        try {
            m_file->commit();
        } catch (const FileError& error) {
            m_failure = QString::fromStdString(error.what());
        }
    }
    return m_failure;
}

} // namespace qv::cli
