#include "tcp_port_adapter.h"

#include "link_constants.h"
#include "server_farewell.h"
#include "telnet_codec.h"
#include "tls_client.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace qv {

namespace {

const QString kRfc2217Scheme = QStringLiteral("rfc2217://");
const QString kRemoteClosed = QStringLiteral("The remote host closed the connection");
const QString kGoneWhileAsking =
    QStringLiteral("the server closed the connection while its certificate waited to be "
                   "trusted; open the port again");

// The first bytes of a TLS record: handshake or alert, protocol version 3.x. A device
// server behind TLS answers plain text with an alert, or with its own greeting.
bool startsTlsRecord(const QByteArray& bytes)
{
    return bytes.size() >= 2 && (bytes.at(0) == 0x15 || bytes.at(0) == 0x16) && bytes.at(1) == 0x03;
}

} // namespace

TcpPortAdapter::TcpPortAdapter(QObject* parent)
    : PortAdapter(parent), m_connectTimer(new QTimer(this)), m_confirmTimer(new QTimer(this))
{
    m_connectTimer->setSingleShot(true);
    m_connectTimer->setInterval(kSocketConnectTimeout);
    connect(m_connectTimer, &QTimer::timeout, this, &TcpPortAdapter::onConnectTimedOut);
    m_confirmTimer->setSingleShot(true);
    connect(m_confirmTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::SettingUp)
            reportOpened();
    });
    useSocket(false);
}

void TcpPortAdapter::open(const PortTarget& target)
{
    close();
    m_target = target;
    m_typedName = target.typed;
    m_tlsErrors.clear();
    m_questioned.reset();
    m_state = State::Connecting;
    m_openClock.start();
    if (!target.tls.enabled) {
        useSocket(false);
        m_connectTimer->start(m_openTimeout.value_or(kSocketConnectTimeout));
        m_socket->connectToHost(target.host, target.port);
        return;
    }
    const TlsClientSetup setup = tlsClientSetup(target.tls);
    if (!setup.problem.isEmpty()) {
        failOpen(setup.problem);
        return;
    }
    if (!QSslSocket::supportsSsl()) {
        failOpen(QStringLiteral("this computer's Qt has no TLS library (%1)")
                     .arg(QSslSocket::activeBackend().isEmpty()
                              ? QStringLiteral("no TLS plugin found")
                              : QSslSocket::activeBackend()));
        return;
    }
    useSocket(true);
    QSslSocket* ssl = tlsSocket();
    ssl->setSslConfiguration(setup.configuration);
    m_connectTimer->start(m_openTimeout.value_or(kSocketConnectTimeout));
    ssl->connectToHostEncrypted(target.host, target.port,
                                target.tls.serverName.isEmpty() ? target.host
                                                                : target.tls.serverName);
}

// Aborting rather than closing: output not yet sent is discarded, as on a serial port.
void TcpPortAdapter::close()
{
    const bool hadConnection = m_state != State::Closed;
    m_state = State::Closed;
    m_connectTimer->stop();
    m_confirmTimer->stop();
    m_questioned.reset();
    m_socket->abort();
    m_data.clear();
    m_head.clear();
    m_farewell.clear();
    if (hadConnection)
        endSession();
}

bool TcpPortAdapter::isOpen() const
{
    return m_state == State::Connected;
}

bool TcpPortAdapter::write(const QByteArray& bytes)
{
    if (m_state != State::Connected)
        return false;
    m_sentData = true;
    if (!m_firstSend.isValid())
        m_firstSend.start();
    const QByteArray wire = encode(bytes);
    const bool queued = m_socket->write(wire) == wire.size();
    return unsentWithinLimit() && queued;
}

QByteArray TcpPortAdapter::readAll()
{
    return std::exchange(m_data, {});
}

// Behind TLS 1.3 a server checks the client's certificate only after the client has
// finished its handshake, and hangs up when it refuses it: a short wait makes that a
// failed open rather than an open port that is lost at once.
void TcpPortAdapter::startSession()
{
    m_checkingHead = true;
    QSslSocket* ssl = tlsSocket();
    if (ssl != nullptr && ssl->sessionProtocol() == QSsl::TlsV1_3) {
        m_confirmTimer->start(
            std::min(kTlsConfirmWait, remainingOpenTime().value_or(kTlsConfirmWait)));
        return;
    }
    reportOpened();
}

// A raw connection passes everything on, except a Telnet server's greeting: its
// negotiation would only be garbage in the receive view, and its NUL bytes would cut
// the answers that follow.
QByteArray TcpPortAdapter::decode(const QByteArray& received)
{
    if (!m_checkingHead)
        return received;
    m_head += received;
    if (m_head.size() < 2 && m_head.startsWith(char(telnet::kIac)))
        return {};
    m_checkingHead = false;
    if (!m_target.tls.enabled && startsTlsRecord(m_head)) {
        dropConnection(
            QStringLiteral("The server at %1 speaks TLS: type %2 instead")
                .arg(m_typedName, addressWithScheme(m_target, QStringLiteral("socket+tls://"))));
        return {};
    }
    if (telnet::startsNegotiation(m_head.toStdString())) {
        dropConnection(QStringLiteral("The server at %1 speaks Telnet: type %2 instead")
                           .arg(m_typedName, typedWithScheme(kRfc2217Scheme)));
        return {};
    }
    return std::exchange(m_head, {});
}

void TcpPortAdapter::reportOpened()
{
    m_state = State::Connected;
    emit opened();
}

void TcpPortAdapter::failOpen(const QString& cause, const QString& detailCause)
{
    close();
    const QString message = QStringLiteral("Cannot connect to %1: %2").arg(m_typedName, cause);
    const QString detail = QStringLiteral("%1: cannot connect: %2")
                               .arg(m_typedName, detailCause.isEmpty() ? cause : detailCause);
    emit openFailed(OpenFailure{message, detail});
}

std::optional<std::chrono::milliseconds> TcpPortAdapter::remainingOpenTime() const
{
    if (!m_openTimeout)
        return std::nullopt;
    const auto spent = std::chrono::milliseconds(m_openClock.elapsed());
    return std::max(std::chrono::milliseconds(1), *m_openTimeout - spent);
}

void TcpPortAdapter::dropConnection(const QString& message)
{
    close();
    emit connectionLost(message);
}

void TcpPortAdapter::sendRaw(const QByteArray& bytes)
{
    if (m_state == State::Closed)
        return;
    if (!m_firstSend.isValid())
        m_firstSend.start();
    m_socket->write(bytes);
    unsentWithinLimit();
}

// What the kernel cannot take waits in the socket's buffer, which has no limit of its
// own: a server that never reads (or floods negotiation whose answers pile up) would
// make it grow for as long as the port stays open.
bool TcpPortAdapter::unsentWithinLimit()
{
    if (m_socket->bytesToWrite() <= kMaxUnsentBytes)
        return true;
    m_socket->flush(); // hands the kernel what it takes now, without waiting
    if (m_socket->bytesToWrite() <= kMaxUnsentBytes)
        return true;
    const QString cause =
        QStringLiteral("the server does not read what is sent to it (over %1 bytes waiting)")
            .arg(kMaxUnsentBytes);
    if (m_state == State::Connected)
        dropConnection(QStringLiteral("Connection to %1 closed: %2").arg(m_typedName, cause));
    else
        failOpen(cause);
    return false;
}

QString TcpPortAdapter::typedWithScheme(const QString& scheme) const
{
    if (m_target.typed == m_typedName && !m_target.address.isEmpty())
        return addressWithScheme(m_target, m_target.tls.enabled && !scheme.contains(u'+')
                                               ? scheme.chopped(3) + QStringLiteral("+tls://")
                                               : scheme);
    const qsizetype end = m_typedName.indexOf(QStringLiteral("://"));
    return end < 0 ? m_typedName : scheme + m_typedName.mid(end + 3);
}

void TcpPortAdapter::onConnected()
{
    if (m_state != State::Connecting)
        return;
    // Commands are a few bytes each: send them now rather than wait for more.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_target.tls.enabled) {
        m_state = State::Handshaking; // the connect time-out runs on
        return;
    }
    m_connectTimer->stop();
    beginSession();
}

void TcpPortAdapter::beginSession()
{
    m_state = State::SettingUp;
    m_sentData = false;
    m_receivedAny = false;
    m_firstSend.invalidate();
    m_lastReceipt.start();
    startSession();
}

void TcpPortAdapter::onReadyRead()
{
    if (m_state == State::SettingUp || m_state == State::Connected)
        receive();
}

// What arrives while the session is still being set up is dropped, as a serial port
// purges its input on open; it still counts as the server's farewell.
void TcpPortAdapter::receive()
{
    const bool wasOpen = m_state == State::Connected;
    const QByteArray received = m_socket->readAll();
    m_receivedAny = m_receivedAny || !received.isEmpty();
    const QByteArray data = decode(received);
    if (m_state == State::Closed || data.isEmpty())
        return;
    keepFarewell(data);
    if (wasOpen && m_state == State::Connected) {
        m_data += data;
        emit dataArrived();
    }
}

void TcpPortAdapter::keepFarewell(const QByteArray& data)
{
    m_lastReceipt.start();
    if (!m_sentData && m_farewell.size() <= qsizetype(kMaxFarewellBytes))
        m_farewell += data;
}

void TcpPortAdapter::onErrorOccurred(QAbstractSocket::SocketError)
{
    if (m_state == State::Connecting) {
        failOpen(m_socket->errorString());
    } else if (m_state == State::AwaitingTrust) {
        failOpen(kGoneWhileAsking);
    } else if (m_state == State::Handshaking) {
        tlsFailOpen(false);
    } else if (m_state == State::SettingUp && m_target.tls.enabled && !m_receivedAny) {
        if (m_socket->bytesAvailable() > 0)
            receive();
        if (m_state == State::SettingUp)
            tlsFailOpen(true);
    } else if (m_state == State::SettingUp || m_state == State::Connected) {
        loseConnection(m_socket->errorString());
    }
}

void TcpPortAdapter::onDisconnected()
{
    if (m_state == State::AwaitingTrust)
        failOpen(kGoneWhileAsking);
    else if (m_state == State::Handshaking)
        tlsFailOpen(false);
    else if (m_state == State::SettingUp && m_target.tls.enabled && !m_receivedAny)
        tlsFailOpen(true);
    else if (m_state == State::SettingUp || m_state == State::Connected)
        loseConnection(kRemoteClosed);
}

void TcpPortAdapter::onConnectTimedOut()
{
    if (m_state == State::Connecting)
        failOpen(QStringLiteral("Connection timed out"));
    else if (m_state == State::Handshaking)
        failOpen(explainTlsStall(m_target, m_openTimeout.value_or(kSocketConnectTimeout).count()));
}

// A device server that refuses a client says why in a line of text and hangs up at
// once; that text, not the socket's error, is what the operator needs.
QString TcpPortAdapter::hangUpCause(const QString& socketCause) const
{
    // A TLS server hangs up without a word on the first bytes that are not TLS.
    if (!m_target.tls.enabled && !m_receivedAny && socketCause == kRemoteClosed &&
        m_firstSend.isValid() && m_firstSend.elapsed() <= kFarewellWindow.count())
        return QStringLiteral("%1 without sending anything; if the server expects TLS, type %2")
            .arg(socketCause, typedWithScheme(m_target.kind == PortTarget::Kind::Rfc2217
                                                  ? QStringLiteral("rfc2217+tls://")
                                                  : QStringLiteral("socket+tls://")));
    if (m_sentData || m_lastReceipt.elapsed() > kFarewellWindow.count())
        return socketCause;
    const auto text = farewellText(m_farewell.toStdString());
    return text ? QStringLiteral("the server said \"%1\"").arg(QString::fromStdString(*text))
                : socketCause;
}

void TcpPortAdapter::loseConnection(const QString& cause)
{
    // Bytes that came in before the loss are still handed on.
    if (m_socket->bytesAvailable() > 0)
        receive();
    if (m_state == State::Closed)
        return;
    const QString reason = hangUpCause(cause);
    if (m_state == State::SettingUp) {
        failOpen(reason);
        return;
    }
    dropConnection(QStringLiteral("Connection to %1 lost: %2").arg(m_typedName, reason));
}

} // namespace qv
