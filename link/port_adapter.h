#pragma once

#include "port_name.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qv {

// Why a port did not open, told twice: once as the window reports it, once with the
// system's own reason for the traffic log and the command-line tool.
struct OpenFailure
{
    // What the window reports: its own fixed texts for a local port ("Error opening
    // serial port", "File handle is not a comm handle ", ...); for socket:// and
    // rfc2217:// the device server's report.
    QString message;
    // The system's reason and the name actually tried, e.g.
    // "/dev/ttyUSB0: permission denied (add yourself to the dialout group)".
    QString detail;
};

// One kind of connection (a serial device, a raw TCP socket) seen the same way by the
// serial link: open, close, write, read what arrived, and hear about failures.
class PortAdapter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts opening; the outcome is reported through opened() or openFailed(). An
    // adapter that was open or opening is closed first.
    virtual void open(const PortTarget& target) = 0;
    // Closes without a signal and discards pending input and output; harmless when
    // closed, and cancels an open in progress.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Queues the bytes; false when nothing could be queued.
    virtual bool write(const QByteArray& bytes) = 0;
    // Everything received and not yet taken.
    virtual QByteArray readAll() = 0;

signals:
    void opened();
    void openFailed(const qv::OpenFailure& failure);
    void dataArrived();
    // The connection broke while open; the adapter is already closed when this is emitted.
    void connectionLost(const QString& message);
};

} // namespace qv

Q_DECLARE_METATYPE(qv::OpenFailure)
