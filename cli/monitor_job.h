#pragma once

#include "exit_status.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace qv::cli {

class InterruptNotifier;
class UnitSession;
struct Invocation;

// qv418k-cli monitor on one unit: polls its readings and prints one CSV row per answer.
// Each poll starts `interval` after the one before, or when its answer comes if that is
// later. It ends after `count` rows, on Ctrl+C (the status stays Done) or when the unit
// fails (the others go on). Reports once through finished(), as the other verbs' jobs do.
class MonitorJob : public QObject
{
    Q_OBJECT
public:
    // `withPort`: the rows name the port (several units are polled). `header` is printed
    // before the first row of any job, once.
    MonitorJob(const Invocation& invocation, const QString& port, bool withPort,
               const InterruptNotifier& interrupt, bool& headerPrinted, QObject* parent = nullptr);

    void start();

    UnitSession& session() { return *m_session; }
    ExitStatus status() const { return m_status; }

signals:
    void finished();

private:
    void poll();
    void stop(ExitStatus status);
    void printRow(const QByteArray& answer);

    UnitSession* m_session;
    QTimer m_pollTimer;
    std::chrono::milliseconds m_interval;
    std::optional<int> m_count;
    bool m_withPort;
    bool& m_headerPrinted;
    int m_rows = 0;
    bool m_done = false;
    ExitStatus m_status = ExitStatus::Done;
};

} // namespace qv::cli
