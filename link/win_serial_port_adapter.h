#pragma once

#include "port_adapter.h"

#include <QMutex>

#include <atomic>
#include <memory>
#include <thread>

namespace qv {

// A serial port on Windows ("COM5", opened as "\\.\COM5" so that COM10 and beyond work),
// through the Win32 API: 9600 baud, 8 data bits, no parity, 1 stop bit, no flow control,
// DTR and RTS on. One I/O thread does every read and write on the port: it reads with
// short timeouts and hands each batch of bytes to the thread the adapter lives in, and it
// sends what write() queued, so the user-interface thread never waits on the port.
class WinSerialPortAdapter : public PortAdapter
{
    Q_OBJECT
public:
    explicit WinSerialPortAdapter(QObject* parent = nullptr);
    ~WinSerialPortAdapter() override;

    // Opens at once: opened() or openFailed() is emitted before this returns.
    void open(const PortTarget& target) override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray& bytes) override;
    QByteArray readAll() override;

    // The longest a read waits for a first byte, in milliseconds: how soon a queued write
    // is sent and a close is noticed.
    static constexpr unsigned kReadWaitMs = 10;

private:
    struct Shared; // what the I/O thread and this object both touch
    void ioLoop(std::shared_ptr<Shared> shared, quint64 generation);
    void onBytesQueued(quint64 generation);
    void onIoFailed(quint64 generation, const QString& cause);
    QString tried(const QString& path, const QString& cause) const;
    void reportOpenFailure(const QString& message, const QString& detail);
    void stopIo();

    std::shared_ptr<Shared> m_shared;
    std::thread m_io;
    QString m_typedName;
    // Counts opens, so that a batch or a failure posted by an earlier connection's thread
    // is recognised and dropped.
    quint64 m_generation = 0;
    bool m_connected = false;
};

// The system's text for a Win32 error code (FormatMessage), without the trailing line
// break: "The system cannot find the file specified."; "error N" when it has none.
QString windowsErrorText(unsigned long code);

// The path CreateFile opens for a port name: "\\.\COMn" for a COM name, anything already
// in the device namespace ("\\.\...") as it stands.
QString windowsDevicePath(const QString& portName);

} // namespace qv
