/*
 * Records each signal of a qv::SerialLink as an Event, stamped with the time since construction
 * and with the remaining time of the link's child QTimer named Timer6, so tests can query the
 * events afterwards by kind and order. The constructor looks up that timer and connects five
 * signals of the link to record, which appends to the list. count, nth, chunks and chunkBytes only
 * read the list, and clear empties it between phases of a test.
 */
#include "link_event_log.h"

#include <QTimer>

// The timer is found by object name among the link's children, so if SerialLink renames it, every
// test that builds this log stops at once through qFatal.
LinkEventLog::LinkEventLog(qv::SerialLink& link)
    : m_settleTimer(link.findChild<QTimer*>(QStringLiteral("Timer6")))
{
    if (m_settleTimer == nullptr)
        qFatal("the link has no QTimer named Timer6");
    m_clock.start();
    // Each connection uses the link as its context, so the lambdas stop once the link is gone;
    // they capture this, so the log must not be destroyed while the link can still emit.
    QObject::connect(&link, &qv::SerialLink::opened, &link, [this] { record(Kind::Opened); });
    QObject::connect(&link, &qv::SerialLink::openFailed, &link,
                     [this](const qv::OpenFailure& failure) {
                         record(Kind::OpenFailed, {}, {}, failure.message, failure.detail);
                     });
    QObject::connect(&link, &qv::SerialLink::chunkReceived, &link,
                     [this](const QByteArray& chunk, const QByteArray& reply) {
                         record(Kind::Chunk, chunk, reply);
                     });
    QObject::connect(&link, &qv::SerialLink::settleTimerExpired, &link,
                     [this] { record(Kind::Settled); });
    QObject::connect(&link, &qv::SerialLink::connectionLost, &link,
                     [this](const QString& message) { record(Kind::Lost, {}, {}, message); });
}

int LinkEventLog::count(Kind kind) const
{
    return int(std::count_if(m_events.cbegin(), m_events.cend(),
                             [kind](const Event& event) { return event.kind == kind; }));
}

const LinkEventLog::Event& LinkEventLog::nth(Kind kind, int n) const
{
    for (const Event& event : m_events) {
        // n counts down only on events of the requested kind, so n = 1 returns the second such
        // event and skips events of other kinds in between.
        if (event.kind == kind && n-- == 0)
            return event;
    }
    // qFatal does not return, so nothing is needed after the loop.
    qFatal("LinkEventLog::nth: no such event");
}

QList<QByteArray> LinkEventLog::chunks() const
{
    QList<QByteArray> result;
    for (const Event& event : m_events) {
        if (event.kind == Kind::Chunk)
            result.append(event.chunk);
    }
    return result;
}

qsizetype LinkEventLog::chunkBytes() const
{
    qsizetype total = 0;
    // Built on chunks(), so the total covers only Chunk events and is 0 when there are none.
    for (const QByteArray& chunk : chunks())
        total += chunk.size();
    return total;
}

void LinkEventLog::record(Kind kind, const QByteArray& chunk, const QByteArray& reply,
                          const QString& message, const QString& detail)
{
    // remainingTime is read as the signal is handled, which gives -1 when Timer6 is not running at
    // that moment.
    m_events.append(Event{kind, m_clock.elapsed(), chunk, reply, message,
                          m_settleTimer->remainingTime(), detail});
}
