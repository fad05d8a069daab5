#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's ser2net run as a child process on 127.0.0.1, with a YAML configuration
// written into a temporary folder: one connection from a TCP port to a device.
class Ser2netProcess
{
public:
    enum class Mode { Raw, Rfc2217 };

    // The installed ser2net, or empty when it is not installed.
    static QString binary();
    // A TCP port on 127.0.0.1 that nothing listens on right now.
    static quint16 freePort();

    // TLS on the accepter (ser2net's ssl(...)): the server's certificate and key, and when
    // `authDir` is given, clientauth: a client is let in only with a certificate whose
    // chain ends in AUTHDIR/<its common name>/allowed_certs (a hashed CA folder).
    struct Tls
    {
        QString certificate;
        QString key;
        QString authDir;
        // tcp(nodelay) under the ssl layer: its small records are sent at once.
        bool noDelay = false;
    };

    Ser2netProcess() = default;
    ~Ser2netProcess();
    Ser2netProcess(const Ser2netProcess&) = delete;
    Ser2netProcess& operator=(const Ser2netProcess&) = delete;

    // Starts ser2net serving `device` on `port` with the connector's line (e.g.
    // "9600n81") and waits until it listens; false with a warning when it does not.
    bool start(Mode mode, quint16 port, const QString& device, const QString& line);
    // The same behind TLS; address() then names socket+tls:// or rfc2217+tls://.
    bool startTls(Mode mode, quint16 port, const QString& device, const QString& line,
                  const Tls& tls);
    // SIGTERM and wait; then SIGKILL if it did not end.
    void stop();
    // SIGKILL, as a crash or a power cut of the device server.
    void kill();

    // "socket://127.0.0.1:PORT" or "rfc2217://127.0.0.1:PORT" (with "+tls" behind TLS).
    QString address() const;
    qint64 processId() const { return m_process.processId(); }

private:
    bool isListening() const;
    bool run(const QString& accepter, quint16 port, const QString& device, const QString& line,
             const QString& options);

    QTemporaryDir m_folder;
    QProcess m_process;
    Mode m_mode = Mode::Raw;
    quint16 m_port = 0;
    bool m_tls = false;
};
