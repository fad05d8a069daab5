#pragma once

#include "line_owner.h"
#include "reading.h"

#include <QObject>
#include <QString>

#include <chrono>

class QTimer;

namespace qv {

class SerialLink;

// Asks for Real-Time Data at an interval and reports each reading it gets back.
//
// Each poll is an exchange submitted to the owner of the line: it waits its turn behind
// whatever is queued or holds the line (Write All, Compare) and behind an answer to the
// operator's own command, and the owner decides when the status answer is complete. The
// poll's frame goes out with its own pending request, as the form's button sends it, so
// the form's labels show the reading too. At most one poll waits or is on the line at a
// time: one that falls due meanwhile is not sent.
class LivePoller : public QObject
{
    Q_OBJECT
public:
    explicit LivePoller(LineOwner& owner, QObject* parent = nullptr);

    // Polls now and then at every interval; stopped() at once when the port is closed.
    void start();
    // Stops polling; a poll still queued is not sent, one on the line is not reported.
    void stop();
    // The port went away: stops, saying so. The poller hears it from its exchange and
    // from the owner of the line; whichever comes first stops it, the other finds it
    // stopped.
    void portLost(const QString& message);
    bool isRunning() const;
    // A poll is queued or on the line.
    bool isPolling() const { return m_pollOut; }
    void setInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds interval() const;

signals:
    void readingTaken(const qv::Reading& reading);
    // A poll got no usable answer in time, or held no complete reading.
    void pollMissed(const QString& why);
    // Polling ended by itself (port closed or lost), with the reason for the operator.
    void stopped(const QString& why);

private:
    void poll();
    void onAnswer(const QByteArray& answer);
    void onFailure(const ExchangeFailure& failure);
    void portClosed();
    void onPortGone(const QString& why);

    SerialLink& m_link;
    LineClient m_client;
    QTimer* m_tick;
    // Why the port went away, until it is opened or closed again; empty otherwise.
    QString m_lastLoss;
    bool m_pollOut = false;
};

} // namespace qv
