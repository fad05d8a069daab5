#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <memory>

namespace qv {
class FileReplacement;
class SerialLink;
} // namespace qv

namespace qv::cli {

// --trace FILE: every frame sent, chunk received and port event of one command, on every
// port it uses, in the traffic log's text format (one header, then one line per entry,
// the port on each line). The file is replaced whole when the command ends, never left
// half written over an earlier one.
class TraceFile
{
public:
    // Throws FileError when the file cannot be replaced.
    explicit TraceFile(const QString& path);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    // Records what crosses this link from now on.
    void attach(SerialLink& link);
    // Writes the file; the reason when it could not be written, empty when it was.
    QString finish();

private:
    void append(const QByteArray& line);

    std::unique_ptr<FileReplacement> m_file;
    QDateTime m_started;
    QElapsedTimer m_clock; // one clock for every port
    bool m_finished = false;
    QString m_failure; // the first write error
};

} // namespace qv::cli
