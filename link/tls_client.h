#pragma once

#include "port_name.h"

#include <QAbstractSocket>
#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

namespace qv {

// The client side of a TLS device server connection, as Qt Network does it (OpenSSL on
// Linux, Schannel on Windows): the configuration made from an address's options, and the
// failures told in the words of an engineer, each with what to do.

struct TlsClientSetup
{
    QSslConfiguration configuration;
    QString problem; // why the options cannot be used; empty when they can
};

// Reads the CA, client certificate and key files named by `tls` (regular files of a
// bounded size only). With a CA file the server must present a certificate it signed,
// for the expected name; without one any certificate is taken at the handshake and the
// caller checks its fingerprint. A private key that others may read is refused, as ssh
// refuses one.
TlsClientSetup tlsClientSetup(const TlsSettings& tls);

// What ended a handshake, for a report "Cannot connect to ADDRESS: <this>".
struct TlsFailureContext
{
    PortTarget target;
    QList<QSslError> errors; // what the certificate check found
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    QString socketErrorText;    // the TLS library's own words
    bool handshakeDone = false; // the server dropped the connection after the handshake
};
QString explainTlsFailure(const TlsFailureContext& context);

// The handshake did not finish within `waitedMs`.
QString explainTlsStall(const PortTarget& target, qint64 waitedMs);

// "5 s" or "1500 ms".
QString durationText(qint64 ms);

} // namespace qv
