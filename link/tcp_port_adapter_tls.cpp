// The TLS side of TcpPortAdapter (socket+tls://, rfc2217+tls://): the socket made for it,
// what the handshake found, and knowing the server (a CA file, or a fingerprint the user
// trusts) before the session begins. The rest of the class is in tcp_port_adapter.cpp.

#include "tcp_port_adapter.h"

#include "link_constants.h"
#include "tls_client.h"

#include <QSslSocket>
#include <QTimer>

namespace qv {

void TcpPortAdapter::useSocket(bool tls)
{
    if (m_socket != nullptr && (tlsSocket() != nullptr) == tls)
        return;
    if (m_socket != nullptr) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    // A TLS socket only when asked for: it loads the TLS library.
    m_socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    // What the program has not taken yet stays in the kernel, which makes a flooding
    // server wait, instead of in a buffer here that would grow with the flood.
    m_socket->setReadBufferSize(kMaxReadAhead);
    connect(m_socket, &QTcpSocket::connected, this, &TcpPortAdapter::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &TcpPortAdapter::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &TcpPortAdapter::onErrorOccurred);
    connect(m_socket, &QTcpSocket::disconnected, this, &TcpPortAdapter::onDisconnected);
    if (auto* ssl = tlsSocket()) {
        connect(ssl, &QSslSocket::encrypted, this, &TcpPortAdapter::onEncrypted);
        connect(ssl, &QSslSocket::sslErrors, this, &TcpPortAdapter::onSslErrors);
    }
}

QSslSocket* TcpPortAdapter::tlsSocket() const
{
    return qobject_cast<QSslSocket*>(m_socket);
}

void TcpPortAdapter::onSslErrors(const QList<QSslError>& errors)
{
    // Not ignored: the handshake fails, and onErrorOccurred words the reason from these.
    m_tlsErrors = errors;
}

void TcpPortAdapter::onEncrypted()
{
    if (m_state != State::Handshaking)
        return;
    if (!m_target.tls.caFile.isEmpty()) {
        m_connectTimer->stop();
        beginSession(); // verified against the CA by the handshake itself
        return;
    }
    checkPinnedServer();
}

void TcpPortAdapter::checkPinnedServer()
{
    const QSslCertificate certificate = tlsSocket()->peerCertificate();
    if (certificate.isNull()) {
        failOpen(QStringLiteral("the server presented no certificate"));
        return;
    }
    const ServerCertificate shown =
        describeCertificate(serverKey(m_target.host, m_target.port), certificate);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (now > shown.validUntil || now < shown.validFrom) {
        failOpen(QStringLiteral("the server's certificate (%1) is valid from %2 until %3, not "
                                "now: have it renewed on the server, or check this computer's "
                                "clock")
                     .arg(shown.subject,
                          shown.validFrom.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")),
                          shown.validUntil.toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))));
        return;
    }
    const KnownServers known;
    QString problem;
    const std::optional<QString> kept = known.fingerprintOf(shown.server, &problem);
    if (!problem.isEmpty()) {
        failOpen(problem);
        return;
    }
    if (kept && *kept == shown.fingerprint) {
        m_connectTimer->stop();
        beginSession();
        return;
    }
    if (isTrustedForThisRun(shown.fingerprint)) {
        if (const QString failure = known.remember(shown); !failure.isEmpty()) {
            failOpen(QStringLiteral("the trusted server cannot be recorded: %1").arg(failure));
            return;
        }
        m_connectTimer->stop();
        beginSession();
        return;
    }
    if (kept) {
        const QString cause =
            QStringLiteral("the server's certificate has changed: this may be an impersonation "
                           "(someone between this computer and the device server). Trusted "
                           "fingerprint %1, now %2 (%3). If the server's certificate was "
                           "replaced on purpose, remove the line for %4 from %5 and connect "
                           "again")
                .arg(*kept, shown.fingerprint, shown.subject, shown.server, known.path());
        failOpen(cause, cause + QStringLiteral(", or use --trust ") + shown.fingerprint);
        return;
    }
    if (m_asksForTrust) {
        m_connectTimer->stop();
        m_state = State::AwaitingTrust;
        m_questioned = shown;
        emit serverTrustRequested(shown);
        return;
    }
    const QString cause =
        QStringLiteral("the server is not known to this computer. %1. If that is the device "
                       "server's certificate (on the server: openssl x509 -noout -fingerprint "
                       "-sha256 -in CERT), trust it")
            .arg(shown.summary().replace(QLatin1Char('\n'), QStringLiteral("; ")));
    failOpen(cause + QStringLiteral(" in the window"),
             cause + QStringLiteral(" with --trust ") + shown.fingerprint);
}

void TcpPortAdapter::answerServerTrust(bool trusted)
{
    if (m_state != State::AwaitingTrust || !m_questioned)
        return;
    const ServerCertificate shown = *std::exchange(m_questioned, std::nullopt);
    if (!trusted) {
        failOpen(
            QStringLiteral("the server's certificate (%1) was not trusted").arg(shown.fingerprint));
        return;
    }
    if (const QString failure = KnownServers().remember(shown); !failure.isEmpty()) {
        failOpen(QStringLiteral("the trusted server cannot be recorded: %1").arg(failure));
        return;
    }
    // The operator's time to decide is not the server's: the deadline starts again.
    m_openClock.start();
    beginSession();
    // What the server sent while the operator decided.
    if (m_state == State::SettingUp && m_socket->bytesAvailable() > 0)
        receive();
}

void TcpPortAdapter::tlsFailOpen(bool handshakeDone)
{
    TlsFailureContext context;
    context.target = m_target;
    context.errors = m_tlsErrors;
    context.socketError = m_socket->error();
    context.socketErrorText = m_socket->errorString();
    context.handshakeDone = handshakeDone;
    failOpen(explainTlsFailure(context));
}

} // namespace qv
