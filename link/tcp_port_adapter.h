#pragma once

#include "known_servers.h"
#include "port_adapter.h"

#include <QList>
#include <QSslError>

#include <QAbstractSocket>
#include <QElapsedTimer>

#include <chrono>
#include <optional>

class QTcpSocket;
class QSslSocket;
class QTimer;

namespace qv {

// A raw TCP connection to a serial device server ("socket://HOST:PORT"): the bytes on
// the socket are the bytes on the instrument's line. A server that greets with Telnet
// negotiation is not taken for the instrument: the connection is closed with a message
// that names the rfc2217:// address instead. When the server hangs up just after
// sending a short text, as device servers do to give their reason, the report quotes it.
//
// The connection handling is shared with the Telnet (RFC 2217) adapter, which replaces
// the hooks below.
//
// Behind TLS ("socket+tls://", "rfc2217+tls://") the session starts only once the server
// is known: its certificate verified against the address's CA file, or its fingerprint
// found among the servers this user trusts. An unknown server is refused, or put to the
// operator (serverTrustRequested) when someone answers; a server whose certificate
// changed is refused as a possible impersonation. Connect, handshake and check share the
// connect time-out (or the open time-out).
class TcpPortAdapter : public PortAdapter
{
    Q_OBJECT
public:
    explicit TcpPortAdapter(QObject* parent = nullptr);

    // Connects in the background; opened() or openFailed() follows later, openFailed()
    // also when the connect has not finished within the connect time-out.
    void open(const PortTarget& target) override;
    void close() override;
    bool isOpen() const override;
    bool write(const QByteArray& bytes) override;
    QByteArray readAll() override;
    // From now on the whole open (connect and any line set-up) has `timeout`, instead of
    // the connect time-out and the set-up time-out each.
    void setOpenTimeout(std::chrono::milliseconds timeout) { m_openTimeout = timeout; }
    // Whether an unknown TLS server is put to someone through serverTrustRequested()
    // (the window) instead of being refused at once (the command line).
    void setAsksForTrust(bool asks) { m_asksForTrust = asks; }
    // The answer to serverTrustRequested(): trusted servers are kept and the open goes on;
    // otherwise it fails. Ignored when no question is open.
    void answerServerTrust(bool trusted);

signals:
    // An unknown TLS server showed this certificate; the open waits (its deadline
    // suspended) for answerServerTrust().
    void serverTrustRequested(const qv::ServerCertificate& certificate);

protected:
    // The TCP connection is up; a raw socket is open at once.
    virtual void startSession();
    // The received bytes as the instrument sent them.
    virtual QByteArray decode(const QByteArray& received);
    // The instrument's bytes as they go on the socket.
    virtual QByteArray encode(const QByteArray& data) { return data; }
    // The connection is gone (closed, lost or failed).
    virtual void endSession() {}

    // For the session: the line is ready, or it cannot be set up.
    void reportOpened();
    // `cause` for the window; `detailCause` (when given) worded for the traffic log and
    // the command line.
    void failOpen(const QString& cause, const QString& detailCause = {});
    // What is left of the open time-out set by setOpenTimeout(); none when none was set.
    std::optional<std::chrono::milliseconds> remainingOpenTime() const;
    // The open time-out set by setOpenTimeout(); none when none was set.
    std::optional<std::chrono::milliseconds> openTimeout() const { return m_openTimeout; }
    // Closes an open connection and reports `message` as the reason, once.
    void dropConnection(const QString& message);
    void sendRaw(const QByteArray& bytes);
    // The typed address with another scheme ("rfc2217://" for "socket://HOST:PORT").
    QString typedWithScheme(const QString& scheme) const;
    const QString& typedName() const { return m_typedName; }

private:
    enum class State { Closed, Connecting, Handshaking, AwaitingTrust, SettingUp, Connected };

    // A plain or a TLS socket, as the next connection needs; made when first needed.
    void useSocket(bool tls);
    QSslSocket* tlsSocket() const;
    void beginSession();
    void onEncrypted();
    void onSslErrors(const QList<QSslError>& errors);
    // The server's certificate against the trusted servers; the session begins, the
    // operator is asked, or the open fails.
    void checkPinnedServer();
    void tlsFailOpen(bool handshakeDone);
    void onConnected();
    void onReadyRead();
    void onErrorOccurred(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onConnectTimedOut();
    void receive();
    void keepFarewell(const QByteArray& data);
    QString hangUpCause(const QString& socketCause) const;
    void loseConnection(const QString& cause);
    // Closes the connection with one report when the server leaves too much unread;
    // false then.
    bool unsentWithinLimit();

    QTcpSocket* m_socket = nullptr;
    QTimer* m_connectTimer;
    // After a TLS 1.3 handshake a raw session waits this long for the server to refuse
    // the client's certificate (or the lack of one) before reporting the port open.
    QTimer* m_confirmTimer;
    PortTarget m_target;
    QList<QSslError> m_tlsErrors;
    std::optional<ServerCertificate> m_questioned; // the certificate put to the operator
    bool m_asksForTrust = false;
    std::optional<std::chrono::milliseconds> m_openTimeout;
    QElapsedTimer m_openClock;
    QString m_typedName;
    State m_state = State::Closed;
    QByteArray m_data; // received for the link, not yet taken
    // Holds a first 0xFF until the next byte tells whether it starts Telnet negotiation.
    QByteArray m_head;
    bool m_checkingHead = false;
    // Text received before this program sent anything, and when it last came.
    QByteArray m_farewell;
    QElapsedTimer m_lastReceipt;
    bool m_sentData = false;
    bool m_receivedAny = false; // anything at all since the session began
    QElapsedTimer m_firstSend;  // since the first bytes of the session were sent
};

} // namespace qv
