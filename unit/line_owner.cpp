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
    connect(&m_link, &SerialLink::frameSent, this, &LineOwner::onFrameSent);
    connect(&m_link, &SerialLink::bytesReceived, this, &LineOwner::onBytes);
    connect(&m_link, &SerialLink::settleTimerExpired, this, [this] {
        // Only an answer that came settles: the timer also expires once after start.
        if (m_lastFrameForeign && m_foreignAnswered)
            m_foreignSettled = true;
        startNext();
    });
}

LineOwner::~LineOwner() = default;

bool LineOwner::isBusy() const
{
    return m_running != nullptr || m_holder != nullptr || !m_queue.isEmpty();
}

// Busy while an answer is settling or still coming in, and from a foreign frame until its
// answer has settled or kForeignAnswerWait has passed without a byte.
bool LineOwner::foreignAnswerPending() const
{
    if (!m_link.isOpen() || !m_lastFrameForeign)
        return false;
    if (m_link.isSettleTimerArmed())
        return true;
    if (m_sinceBytes.isValid() && !m_sinceBytes.hasExpired(kChunkGap.count()))
        return true;
    return !m_foreignSettled && m_sinceForeign.isValid() &&
           !m_sinceForeign.hasExpired(kForeignAnswerWait.count());
}

void LineOwner::submit(Pending pending)
{
    m_queue.append(std::move(pending));
    startNext();
}

void LineOwner::withdraw(LineClient* client)
{
    m_queue.removeIf([client](const Pending& p) { return p.client == client && !p.granted; });
    if (m_running == client) {
        m_exchange->abandon();
        m_running = nullptr;
    }
    // Not at once: the client may be going away, and others' handlers must not run
    // inside its destructor.
    QMetaObject::invokeMethod(this, &LineOwner::startNext, Qt::QueuedConnection);
}

void LineOwner::release(LineClient* client)
{
    withdraw(client);
    m_queue.removeIf([client](const Pending& p) { return p.client == client; });
    if (m_holder == client)
        m_holder = nullptr;
}

// The first exchange allowed to go (the holder's only, while the line is held) goes when
// no foreign answer is pending; a claim at the head of the queue is granted then.
void LineOwner::startNext()
{
    if (m_running != nullptr)
        return;
    const auto next = std::find_if(m_queue.begin(), m_queue.end(), [this](const Pending& p) {
        return m_holder == nullptr || p.client == m_holder;
    });
    if (next == m_queue.end()) {
        if (m_holder == nullptr && m_queue.isEmpty())
            emit idle();
        return;
    }
    if (foreignAnswerPending()) {
        // Looked at again when the answer settles, or when its wait runs out.
        using std::chrono::milliseconds;
        milliseconds wait = kChunkGap;
        if (!m_link.isSettleTimerArmed() &&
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
        startNext();
        return;
    }
    run(std::move(pending));
}

void LineOwner::run(Pending pending)
{
    m_running = pending.client;
    m_sending = true;
    m_exchange->exchange(
        pending.frame,
        [this, handler = std::move(pending.onAnswer)](const QByteArray& answer) {
            m_running = nullptr;
            if (handler)
                handler(answer);
            startNext();
        },
        [this, handler = std::move(pending.onFailure)](const ExchangeFailure& failure) {
            m_running = nullptr;
            if (handler)
                handler(failure);
            startNext();
        });
    m_sending = false;
}

void LineOwner::onFrameSent()
{
    m_lastFrameForeign = !m_sending;
    if (m_lastFrameForeign) {
        m_foreignSettled = false;
        m_foreignAnswered = false;
        m_sinceForeign.start();
    }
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
