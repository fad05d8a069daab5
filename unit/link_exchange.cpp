#include "link_exchange.h"

#include "latest_reply.h"
#include "link_constants.h"
#include "parameter_answer.h"
#include "reply_parser.h"
#include "serial_link.h"
#include "shown_bytes.h"

#include <QTimer>

#include <utility>

namespace qv {

LinkExchange::Sender sendOnLink(SerialLink& link, std::optional<RequestCode> pending)
{
    return [&link, pending](const CommandFrame& frame) {
        link.beginCommand(pending.value_or(frame.requestCode.value_or(RequestCode::rcIdle)));
        return link.send(QByteArray::fromStdString(frame.bytes));
    };
}

LinkExchange::LinkExchange(SerialLink& link, std::chrono::milliseconds timeout, Sender sender,
                           QObject* parent)
    : QObject(parent), m_link(link), m_timeout(timeout), m_sender(std::move(sender)),
      m_deadline(new QTimer(this))
{
    if (!m_sender)
        m_sender = sendOnLink(m_link);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &LinkExchange::onDeadline);
    connect(&m_link, &SerialLink::connectionLost, this, &LinkExchange::onLost);
    // The operator's own Close ends the exchange at once, and says whose doing it was.
    connect(&m_link, &SerialLink::closed, this, [this] {
        m_lost = QStringLiteral("the port was closed by the operator");
        fail(ExchangeFailure::Kind::Closed, true, m_lost);
    });
    // A link opened again (the window's) is no longer the one that was lost.
    connect(&m_link, &SerialLink::opened, this, [this] { m_lost.clear(); });
    connect(&m_link, &SerialLink::bytesReceived, this, &LinkExchange::onBytes);
    connect(&m_link, &SerialLink::chunkReceived, this, &LinkExchange::onChunk);
    connect(&m_link, &SerialLink::settleTimerExpired, this, &LinkExchange::onSettled);
}

LinkExchange::~LinkExchange() = default;

void LinkExchange::exchange(const CommandFrame& frame, AnswerHandler onAnswer,
                            FailureHandler onFailure)
{
    exchangeVia(m_sender, frame, std::move(onAnswer), std::move(onFailure));
}

void LinkExchange::exchangeVia(const Sender& via, const CommandFrame& frame, AnswerHandler onAnswer,
                               FailureHandler onFailure)
{
    m_onAnswer = std::move(onAnswer);
    m_onFailure = std::move(onFailure);
    m_frame = QByteArray::fromStdString(frame.bytes);
    m_received.clear();
    // Nothing is awaited while the frame is handed over: whatever an earlier answer left
    // (settled by the link as the new command begins) is never taken for this one.
    m_awaiting = Awaiting::Nothing;
    if (!(via ? via : m_sender)(frame)) {
        m_awaiting = Awaiting::LineQuiet; // so that fail() reports
        fail(ExchangeFailure::Kind::NotOpen, false,
             m_lost.isEmpty() ? QStringLiteral("the port is not open") : m_lost);
        return;
    }
    switch (frame.requestCode.value_or(RequestCode::rcIdle)) {
    case RequestCode::rcParameterRead:
        m_awaiting = Awaiting::WholeParameters;
        break;
    case RequestCode::rcStatusRead:
        m_awaiting = Awaiting::WholeStatus;
        break;
    case RequestCode::rcLinkTest:
        m_awaiting = Awaiting::Settled;
        break;
    case RequestCode::rcIdle:
        m_awaiting = m_writesSettle ? Awaiting::Settled : Awaiting::LineQuiet;
        break;
    }
    m_deadline->start(m_timeout);
}

void LinkExchange::abandon()
{
    m_awaiting = Awaiting::Nothing;
    m_deadline->stop();
    m_onAnswer = nullptr;
    m_onFailure = nullptr;
}

void LinkExchange::interrupt()
{
    fail(ExchangeFailure::Kind::NoAnswer, true,
         QStringLiteral("another command was sent before the answer to %1 came")
             .arg(QString::fromLatin1(m_frame)));
}

void LinkExchange::onBytes(const QByteArray& bytes)
{
    if (m_awaiting == Awaiting::Nothing) {
        return;
    }
    QByteArrayView fresh(bytes);
    if (m_received.isEmpty()) {
        // No answer starts with a line end: CR/LF bytes before its first character are the
        // end of an earlier answer, taken as soon as its values were whole (by this or
        // another exchange on the link), not part of this frame's answer.
        while (!fresh.isEmpty() && (fresh.front() == '\r' || fresh.front() == '\n')) {
            fresh = fresh.sliced(1);
        }
        if (fresh.isEmpty()) {
            return;
        }
    }
    appendWithinLimit(m_received, fresh.toByteArray());
    const bool whole =
        (m_awaiting == Awaiting::WholeParameters &&
         parameterAnswerComplete(bytesView(m_received)) &&
         !extractParameters(bytesView(m_received)).error) ||
        (m_awaiting == Awaiting::WholeStatus && statusAnswerComplete(bytesView(m_received)));
    if (whole) {
        take();
    }
}

// A chunk ends after the chunk gap, or at the maximum chunk size while bytes keep
// coming; only the first means the line has gone quiet.
void LinkExchange::onChunk(const QByteArray& chunk)
{
    if (m_awaiting == Awaiting::LineQuiet && !m_received.isEmpty() &&
        chunk.size() < kMaxChunkSize) {
        take();
    }
}

// The window's timing: whatever has come is taken once the line has settled, when it
// can be used; a parameter answer that is not yet usable may still be completed by a
// later chunk, which re-arms the settle timer.
void LinkExchange::onSettled()
{
    if (m_received.isEmpty()) {
        return;
    }
    QString problem;
    switch (m_awaiting) {
    case Awaiting::WholeParameters:
        if (settingsFromAnswer(m_received, &problem)) {
            take();
        } else if (parameterAnswerComplete(bytesView(m_received))) {
            // Every tag has come in full: waiting longer cannot mend it.
            fail(ExchangeFailure::Kind::NoAnswer, true,
                 QStringLiteral("unusable answer to %1: %2 (received \"%3\")")
                     .arg(QString::fromLatin1(m_frame), problem, shownBytes(m_received)));
        }
        break;
    case Awaiting::WholeStatus:
        // An answer without every reading is no answer; the deadline reports it.
        if (statusAnswerComplete(bytesView(m_received))) {
            take();
        }
        break;
    case Awaiting::Settled:
        take();
        break;
    default:
        break;
    }
}

void LinkExchange::onDeadline()
{
    QString message = QStringLiteral("no complete answer to %1 within %2 ms")
                          .arg(QString::fromLatin1(m_frame))
                          .arg(m_timeout.count());
    QString problem;
    if (m_received.isEmpty()) {
        message += QStringLiteral(" (nothing received)");
    } else if (m_awaiting == Awaiting::WholeParameters &&
               !settingsFromAnswer(m_received, &problem)) {
        message += QStringLiteral(" (%1; received \"%2\")").arg(problem, shownBytes(m_received));
    } else {
        message += QStringLiteral(" (received \"%1\")").arg(shownBytes(m_received));
    }
    fail(ExchangeFailure::Kind::NoAnswer, true, message);
}

// Lost between two exchanges, it is reported when the next one is tried.
void LinkExchange::onLost(const QString& message)
{
    m_lost = message; // "Connection to PORT lost: cause"
    fail(ExchangeFailure::Kind::Lost, true, message);
}

void LinkExchange::take()
{
    m_awaiting = Awaiting::Nothing;
    m_deadline->stop();
    // The handler and the answer are taken out first: the handler may start the next
    // exchange, which sets new handlers and clears what was received.
    const AnswerHandler handler = std::exchange(m_onAnswer, nullptr);
    m_onFailure = nullptr;
    const QByteArray answer = m_received;
    if (handler) {
        handler(answer);
    }
}

void LinkExchange::fail(ExchangeFailure::Kind kind, bool sent, const QString& message)
{
    if (m_awaiting == Awaiting::Nothing) {
        return; // nothing was pending: the exchange has already reported
    }
    m_awaiting = Awaiting::Nothing;
    m_deadline->stop();
    m_onAnswer = nullptr;
    const FailureHandler handler = std::exchange(m_onFailure, nullptr);
    if (handler) {
        handler({kind, sent, message});
    }
}

} // namespace qv
