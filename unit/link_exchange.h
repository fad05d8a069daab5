#pragma once

#include "exchange.h"
#include "shown_bytes.h" // its failures quote the bytes received

#include <QObject>

#include <chrono>

class QTimer;

namespace qv {

class SerialLink;

// Exchanges over a serial link that is already open (or being lost), with a time-out per
// answer.
//
// When an answer counts as taken:
// - parameter and status queries: as soon as the bytes received hold the whole answer
//   (every tag with full-width values); otherwise at the link's settle expiry, when
//   what has come is usable (a parameter answer: every tag, every digit converts);
// - the Communication Test: at the settle expiry, as in the window;
// - writes: when the line goes quiet after the answer (its chunk has ended), or at the
//   settle expiry (setWritesSettle).
class LinkExchange : public QObject, public Exchange
{
    Q_OBJECT
public:
    // Hands a frame to the link: marks what its answer will be for and sends it. Returns
    // false when nothing was sent (the port is closed).
    using Sender = std::function<bool(const CommandFrame& frame)>;

    // `sender` defaults to the link's beginCommand and send.
    LinkExchange(SerialLink& link, std::chrono::milliseconds timeout, Sender sender = {},
                 QObject* parent = nullptr);
    ~LinkExchange() override;

    void exchange(const CommandFrame& frame, AnswerHandler onAnswer,
                  FailureHandler onFailure) override;
    // The same, handing the frame over with `via` instead of this exchange's own sender.
    void exchangeVia(const Sender& via, const CommandFrame& frame, AnswerHandler onAnswer,
                     FailureHandler onFailure);
    void abandon() override;
    // Another command went out on the line before the answer came: whatever comes now is
    // that command's answer, not this one's. The exchange fails as sent (it may have been
    // applied).
    void interrupt();

    // A write's answer is taken once it has settled (the link's settle expiry), as the
    // window's operator would see it, instead of when its chunk ends.
    void setWritesSettle(bool settle) { m_writesSettle = settle; }

    // An exchange is under way.
    bool isBusy() const { return m_awaiting != Awaiting::Nothing; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    enum class Awaiting { Nothing, WholeParameters, WholeStatus, Settled, LineQuiet };

    void onBytes(const QByteArray& bytes);
    void onChunk(const QByteArray& chunk);
    void onSettled();
    void onDeadline();
    void onLost(const QString& message);
    void take();
    void fail(ExchangeFailure::Kind kind, bool sent, const QString& message);

    SerialLink& m_link;
    std::chrono::milliseconds m_timeout;
    Sender m_sender;
    QTimer* m_deadline;
    Awaiting m_awaiting = Awaiting::Nothing;
    bool m_writesSettle = false;
    QByteArray m_frame;    // the frame whose answer is awaited, for messages
    QByteArray m_received; // every byte since it was sent
    QString m_lost;        // why the connection was lost, once it was
    AnswerHandler m_onAnswer;
    FailureHandler m_onFailure;
};

// A sender that hands frames to `link`: begins the command with `pending` as the pending
// request (each frame's own when none is given), then sends it. False when nothing was
// sent.
LinkExchange::Sender sendOnLink(SerialLink& link,
                                std::optional<RequestCode> pending = std::nullopt);

} // namespace qv
