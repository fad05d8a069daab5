#pragma once

#include <QString>

namespace qv {

enum class HostSystem { Unix, Windows };

#ifdef Q_OS_WIN
inline constexpr HostSystem kThisHostSystem = HostSystem::Windows;
#else
inline constexpr HostSystem kThisHostSystem = HostSystem::Unix;
#endif

// How a device server behind TLS is reached ("socket+tls://", "rfc2217+tls://"), from the
// address's query ("?ca=FILE&cert=FILE&key=FILE&name=NAME").
struct TlsSettings
{
    bool enabled = false;
    // The server's certificate must be signed by a CA in this file; empty: the server is
    // known by its certificate's fingerprint instead (kept per user once trusted).
    QString caFile;
    // A client certificate and its private key, for servers that require one.
    QString certFile;
    QString keyFile;
    // The name the server's certificate must carry when checked against `caFile`; the
    // host as typed when empty.
    QString serverName;
};

// What a port name typed or chosen by the operator refers to.
struct PortTarget
{
    enum class Kind {
        SerialDevice, // `device` is handed to QSerialPort as it stands
        TcpSocket,    // raw TCP to `host`:`port` (a serial device server)
        Rfc2217,      // Telnet with the COM-PORT-OPTION to `host`:`port`
        Invalid,      // `error` says why, as the operator's message
    };

    Kind kind = Kind::Invalid;
    QString typed; // the name as the operator gave it, used in messages
    QString device;
    QString host;
    quint16 port = 0;
    // "HOST:PORT" as typed, without scheme and query, for hints that name another scheme.
    QString address;
    TlsSettings tls;
    QString error;
};

// "COMn" (n >= 1, any case; "COMn:" too) is the n-th serial port: /dev/ttyS(n-1) on Unix, itself on
// Windows. "socket://HOST:PORT" is a raw TCP connection, "rfc2217://HOST:PORT" a Telnet
// device server that sets the line itself. Anything else is a device name opened as typed
// (Qt puts "/dev/" before a name without a leading "/").
// "socket+tls://HOST:PORT" and "rfc2217+tls://HOST:PORT" are the same behind TLS; options
// follow as a query, percent-encoded where needed: ca=FILE, cert=FILE, key=FILE,
// name=SERVER-NAME (cert and key together).
PortTarget resolvePortName(const QString& typed, HostSystem system = kThisHostSystem);

// The address of `target` with another scheme ("socket://", "rfc2217+tls://"); the TLS
// options go along only to a TLS scheme.
QString addressWithScheme(const PortTarget& target, const QString& scheme);

// The text with every control character (below 0x20, and 0x7F..0x9F) written as \xHH,
// so a name or a message holding one stays on one line of a report.
QString escapeControlCharacters(const QString& text);

} // namespace qv
