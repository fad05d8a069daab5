#include "live_poller.h"

#include "serial_link.h"
#include "shown_bytes.h"

#include <QTimer>

namespace qv {

namespace {

constexpr std::chrono::milliseconds kDefaultInterval{1000};

} // namespace

LivePoller::LivePoller(LineOwner& owner, QObject* parent)
    : QObject(parent), m_link(owner.link()), m_client(owner, sendOnLink(owner.link())),
      m_tick(new QTimer(this))
{
    m_tick->setInterval(kDefaultInterval);
    connect(m_tick, &QTimer::timeout, this, &LivePoller::poll);
    // From the owner: it hears of a loss before the window reports it in a modal box, so
    // polling has stopped, and says why, by then.
    connect(&owner, &LineOwner::lineClosed, this, &LivePoller::portClosed);
    connect(&owner, &LineOwner::lineLost, this, &LivePoller::portLost);
    connect(&m_link, &SerialLink::opened, this, [this] { m_lastLoss.clear(); });
}

void LivePoller::start()
{
    m_tick->start();
    poll();
}

void LivePoller::stop()
{
    m_tick->stop();
    m_client.abandon();
    m_pollOut = false;
}

void LivePoller::portLost(const QString& message)
{
    m_lastLoss = message;
    onPortGone(tr("Stopped: the port was lost (%1).").arg(message));
}

void LivePoller::portClosed()
{
    m_lastLoss.clear();
    onPortGone(tr("Stopped: the port was closed."));
}

bool LivePoller::isRunning() const
{
    return m_tick->isActive();
}

void LivePoller::setInterval(std::chrono::milliseconds interval)
{
    m_tick->setInterval(interval);
}

std::chrono::milliseconds LivePoller::interval() const
{
    return m_tick->intervalAsDuration();
}

// A poll falls due: it is queued with the owner of the line, unless the last one still
// waits or is on the line.
void LivePoller::poll()
{
    if (!isRunning() || m_pollOut)
        return;
    if (!m_link.isOpen()) {
        // Started again after a loss: say what happened to the port, not only its state.
        onPortGone(m_lastLoss.isEmpty()
                       ? tr("Stopped: the port is not open.")
                       : tr("Stopped: the port was lost (%1) and is not open.").arg(m_lastLoss));
        return;
    }
    m_pollOut = true;
    m_client.exchange(
        buildCommand(Command::RealTimeData, {}),
        [this](const QByteArray& answer) { onAnswer(answer); },
        [this](const ExchangeFailure& failure) { onFailure(failure); });
}

void LivePoller::onAnswer(const QByteArray& answer)
{
    m_pollOut = false;
    const auto reading =
        readingFromStatusAnswer(bytesView(answer), std::chrono::system_clock::now());
    if (reading)
        emit readingTaken(*reading);
    else
        emit pollMissed(tr("the answer held no complete reading"));
}

void LivePoller::onFailure(const ExchangeFailure& failure)
{
    m_pollOut = false;
    switch (failure.kind) {
    case ExchangeFailure::Kind::NoAnswer:
        emit pollMissed(failure.message);
        break;
    case ExchangeFailure::Kind::Lost:
        portLost(failure.message);
        break;
    case ExchangeFailure::Kind::Closed:
        portClosed();
        break;
    case ExchangeFailure::Kind::NotOpen:
        if (m_link.isOpen())
            emit pollMissed(failure.message);
        else
            poll(); // says why the port is not open, and stops
        break;
    }
}

void LivePoller::onPortGone(const QString& why)
{
    if (!isRunning())
        return;
    stop();
    emit stopped(why);
}

} // namespace qv
