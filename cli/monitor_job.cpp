/*
 * Polls one unit's real-time readings on a repeating schedule and prints each answer as a CSV row,
 * and runMonitor runs one such job per port side by side. A job opens its session, then each poll
 * re-arms a single-shot timer and sends one request; the answer prints a row and then ends the
 * job, waits for the timer, or polls again at once. All jobs share one header flag owned by
 * runMonitor and one interrupt notifier. stop() is the one way a job ends, and it reports through
 * finished().
 */
#include "monitor_job.h"

#include "cli_options.h"
#include "command_builder.h"
#include "commands.h"
#include "console.h"
#include "interrupt_notifier.h"
#include "readings_csv.h"
#include "shown_bytes.h"
#include "unit_session.h"
#include "verb_support.h"

#include <chrono>
#include <utility>

namespace qv::cli {

// The session is a child of the job, so it is deleted with it; `headerPrinted` is held by
// reference, so the caller's flag must outlive the job.
MonitorJob::MonitorJob(const Invocation& invocation, const QString& port, bool withPort,
                       const InterruptNotifier& interrupt, bool& headerPrinted, QObject* parent)
    : QObject(parent), m_session(new UnitSession(port, invocation.timeout, this)),
      m_interval(invocation.interval), m_count(invocation.count), m_withPort(withPort),
      m_headerPrinted(headerPrinted)
{
    m_pollTimer.setSingleShot(true);
    // The timer starts a poll only while no exchange is outstanding; if it fires during a slow
    // answer it does nothing, and the answer's handler polls instead.
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        if (!m_session->isBusy() && !m_done) {
            poll();
        }
    });
    // A session failure prints the port with its message and ends only this job, with the status
    // the session gives.
    m_session->setFailureHandler([this](ExitStatus status, const QString& message) {
        printUnitError(m_session->port(), message);
        stop(status);
    });
    // Ctrl+C ends every job listening to the notifier with Done, so an interrupted monitor is not
    // reported as a failure.
    connect(&interrupt, &InterruptNotifier::interrupted, this, [this] { stop(ExitStatus::Done); });
}

void MonitorJob::start()
{
    if (m_done) {
        return; // stopped by Ctrl+C before its turn came
    }
    m_session->open([this] { poll(); });
}

void MonitorJob::stop(ExitStatus status)
{
    // Guards against a second stop, such as an interrupt arriving after a failure, so the status
    // is set and finished() is emitted once.
    if (m_done) {
        return;
    }
    m_done = true;
    m_status = status;
    m_pollTimer.stop();
    m_session->close();
    emit finished();
}

void MonitorJob::poll()
{
    // The timer is armed before the request, so the interval is measured from the start of the
    // poll. With 1000 ms, an answer at 300 ms leaves the timer active and the next poll waits
    // until 1000 ms; an answer at 1500 ms finds it expired, so poll() runs at once.
    m_pollTimer.start(m_interval);
    m_session->exchange(buildCommand(Command::RealTimeData, {}), [this](const QByteArray& answer) {
        printRow(answer);
        // Rows are counted only when a count was given; with a count of 3, the third answer stops
        // the job.
        if (m_count && ++m_rows == *m_count) {
            stop(ExitStatus::Done);
        } else if (!m_pollTimer.isActive()) {
            poll();
        }
    });
}

void MonitorJob::printRow(const QByteArray& answer)
{
    // std::exchange sets the shared flag and yields its old value, so only the first row printed
    // by any job brings the header.
    if (!std::exchange(m_headerPrinted, true)) {
        printResult(QString::fromStdString(readingsCsvHeader(m_withPort)).chopped(1));
    }
    // The values as the window's labels take them; one the answer lacks stays empty.
    Reading reading = statusReading(bytesView(answer), std::chrono::system_clock::now());
    // The instrument's bytes are Latin-1 text, as the window shows them; the row is printed
    // as UTF-8, the port's name with it.
    for (std::string* value : {&reading.address, &reading.utodv, &reading.ad01, &reading.ad02}) {
        *value = QString::fromLatin1(value->data(), qsizetype(value->size())).toStdString();
    }
    const std::string row = m_withPort ? readingsCsvRow(reading, m_session->port().toStdString())
                                       : readingsCsvRow(reading);
    // chopped(1) drops the row text's final character before it is printed.
    printResult(QString::fromStdString(row).chopped(1));
}

// One job per port, all at once (a live poll does not wait its turn), until each ended.
int runMonitor(const Invocation& invocation)
{
    // A trace that cannot be opened ends the run as a usage error before any port is opened.
    Trace trace;
    if (!trace.open(invocation.trace)) {
        return exitCode(ExitStatus::UsageError);
    }
    InterruptNotifier interrupt;
    // The port column appears only when more than one port is polled.
    const bool withPort = invocation.ports.size() > 1;
    bool headerPrinted = false;
    // Declared after headerPrinted, so the jobs are destroyed before the flag they reference.
    std::vector<std::unique_ptr<MonitorJob>> jobs;
    for (const QString& port : invocation.ports) {
        jobs.push_back(
            std::make_unique<MonitorJob>(invocation, port, withPort, interrupt, headerPrinted));
        trace.attach(jobs.back()->session());
    }
    // The limit equals the job count, so every job runs at once.
    runQueued(jobs, int(jobs.size()));
    // The exit status is the highest of all the jobs' statuses in ExitStatus's ordering, passed
    // through trace.finish; one failed unit decides it even if the others reached their count.
    ExitStatus worst = ExitStatus::Done;
    for (const auto& job : jobs) {
        worst = std::max(worst, job->status());
    }
    return exitCode(trace.finish(worst));
}

} // namespace qv::cli
