#include "line_owner.h"

#include "link_constants.h"
#include "serial_link.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace qv {

LineOwner::LineOwner(SerialLink& link, std::chrono::milliseconds timeout,
                     LinkExchange::Sender sender, QObject* parent)
    : QObject(parent), m_link(link),
      // First on the link: it hears of a loss or a Close before anyone who reports it.
      m_exchange(new LinkExchange(link, timeout, std::move(sender), this)),
      m_recheck(new QTimer(this))
{
    m_recheck->setSingleShot(true);
    connect(m_recheck, &QTimer::timeout, this, &LineOwner::startNext);
    // No answer comes to a frame sent before the port ended, on the port opened next.
    connect(&m_link, &SerialLink::connectionLost, this, [this](const QString& message) {
        m_foreignSettled = true;
        emit lineLost(message);
    });
    connect(&m_link, &SerialLink::closed, this, [this] {
        m_foreignSettled = true;
        emit lineClosed();
    });
    connect(&m_link, &SerialLink::frameSent, this, &LineOwner::onFrameSent);
    connect(&m_link, &SerialLink::bytesReceived, this, &LineOwner::onBytes);
    connect(&m_link, &SerialLink::settleTimerExpired, this, [this] {
        // Only an answer that came settles: the timer also expires once after start.
        if (m_lastFrameForeign && m_foreignAnswered)
            m_foreignSettled = true;
        scheduleNext();
    });
}

LineOwner::~LineOwner() = default;

bool LineOwner::isBusy() const
{
    return m_onLine || m_holder != nullptr || !m_queue.isEmpty();
}

// Busy while an answer is settling or its bytes are still coming in (the chunk they
// make not cut yet), and from a foreign frame until its answer has settled or
// kForeignAnswerWait has passed without a byte.
bool LineOwner::answerPending() const
{
    if (!m_link.isOpen())
        return false;
    const bool settling = m_link.isSettleTimerArmed() ||
                          (m_sinceBytes.isValid() && !m_sinceBytes.hasExpired(kChunkGap.count()));
    if (!m_lastFrameForeign)
        return m_answersSettle && settling;
    if (settling)
        return true;
    return !m_foreignSettled && m_sinceForeign.isValid() &&
           !m_sinceForeign.hasExpired(kForeignAnswerWait.count());
}

void LineOwner::submit(Pending pending)
{
    m_queue.append(std::move(pending));
    scheduleNext();
}

// The exchange on the line, if it is this client's, stays on the line without its
// handlers: its answer (or its time-out) still ends it before the next one goes.
void LineOwner::withdraw(LineClient* client)
{
    m_queue.removeIf([client](const Pending& p) { return p.client == client && !p.granted; });
    if (m_onLine && m_running == client)
        m_running = nullptr;
    scheduleNext();
}

void LineOwner::release(LineClient* client)
{
    withdraw(client);
    m_queue.removeIf([client](const Pending& p) { return p.client == client; });
    if (m_holder == client)
        m_holder = nullptr;
}

void LineOwner::scheduleNext()
{
    if (std::exchange(m_nextScheduled, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_nextScheduled = false;
            startNext();
        },
        Qt::QueuedConnection);
}

// The first exchange allowed to go (the holder's only, while the line is held) goes when
// no answer is pending; a claim at the head of the queue is granted then.
void LineOwner::startNext()
{
    if (m_onLine)
        return;
    const auto next = std::find_if(m_queue.begin(), m_queue.end(), [this](const Pending& p) {
        return m_holder == nullptr || p.client == m_holder;
    });
    if (next == m_queue.end()) {
        if (m_holder == nullptr && m_queue.isEmpty())
            emit idle();
        return;
    }
    if (answerPending()) {
        // Looked at again when the answer settles, or when its wait runs out.
        using std::chrono::milliseconds;
        milliseconds wait = kChunkGap;
        if (m_lastFrameForeign && !m_link.isSettleTimerArmed() &&
            (!m_sinceBytes.isValid() || m_sinceBytes.hasExpired(kChunkGap.count())))
            wait = kForeignAnswerWait - milliseconds(m_sinceForeign.elapsed());
        m_recheck->start(std::max(wait, milliseconds(1)));
        return;
    }
    m_recheck->stop();
    Pending pending = std::move(*next);
    m_queue.erase(next);
    if (pending.granted) {
        m_holder = pending.client;
        pending.granted();
        scheduleNext();
        return;
    }
    run(std::move(pending));
}

void LineOwner::run(Pending pending)
{
    m_onLine = true;
    m_running = pending.client;
    m_sending = true;
    m_sendingFrame = pending.frame;
    // The handlers run only while their client still wants the answer (not withdrawn).
    m_exchange->exchangeVia(
        pending.client->m_sender, pending.frame,
        [this, handler = std::move(pending.onAnswer)](const QByteArray& answer) {
            const bool wanted = m_running != nullptr;
            finished();
            if (wanted && handler)
                handler(answer);
        },
        [this, handler = std::move(pending.onFailure)](const ExchangeFailure& failure) {
            const bool wanted = m_running != nullptr;
            finished();
            if (wanted && handler)
                handler(failure);
        });
    m_sending = false;
}

void LineOwner::finished()
{
    m_onLine = false;
    m_running = nullptr;
    scheduleNext();
}

void LineOwner::onFrameSent()
{
    m_lastFrameForeign = !m_sending;
    if (!m_lastFrameForeign) {
        emit frameSent(m_sendingFrame);
        return;
    }
    m_foreignSettled = false;
    m_foreignAnswered = false;
    m_sinceForeign.start();
    // A button's frame went out while an answer of ours was awaited: what comes now
    // answers the button.
    if (m_onLine)
        m_exchange->interrupt();
}

// A foreign answer on its way keeps the wait for it going.
void LineOwner::onBytes()
{
    m_sinceBytes.start();
    if (m_lastFrameForeign && !m_foreignSettled) {
        m_foreignAnswered = true;
        m_sinceForeign.start();
    }
}

LineClient::~LineClient()
{
    if (m_owner)
        m_owner->release(this);
}

void LineClient::exchange(const CommandFrame& frame, AnswerHandler onAnswer,
                          FailureHandler onFailure)
{
    if (!m_owner) {
        if (onFailure)
            onFailure({ExchangeFailure::Kind::NotOpen, false, QStringLiteral("the port is gone")});
        return;
    }
    m_owner->submit({this, frame, std::move(onAnswer), std::move(onFailure), {}});
}

void LineClient::abandon()
{
    if (m_owner)
        m_owner->withdraw(this);
}

bool LineClient::claim(std::function<void()> granted)
{
    if (m_claimed || !m_owner)
        return false;
    m_claimed = true;
    m_owner->submit({this, {}, {}, {}, [this, granted = std::move(granted)] {
                         if (granted)
                             granted();
                     }});
    return true;
}

void LineClient::release()
{
    m_claimed = false;
    if (m_owner)
        m_owner->release(this);
}

} // namespace qv
