/*
 * Runs `write` on one port: start opens the session, optionally identifies the unit, optionally
 * reads the settings as found, then hands the steps to a WriteEngine over the session's exchanges.
 * The engine's finished signal reaches onEngineFinished, which may take one reading before
 * conclude turns the outcome into an exit status and a verdict. finish closes the session, stores
 * the status, verdict and result line, and emits finished, the job's single end. writeSummary
 * counts over the finished jobs.
 */
#include "write_job.h"

#include "cli_output.h"
#include "console.h"
#include "interrupt_notifier.h"
#include "link_exchange.h"
#include "outcome_words.h"
#include "parameter_answer.h"
#include "reading_request.h"
#include "unit_session.h"
#include "write_register.h"

namespace qv::cli {

namespace {

ExitStatus statusOf(const ExchangeFailure& failure)
{
    return failure.kind == ExchangeFailure::Kind::NoAnswer ? ExitStatus::NoAnswer
                                                           : ExitStatus::PortError;
}

} // namespace

WriteJob::WriteJob(const QString& port, std::chrono::milliseconds timeout,
                   const QList<WriteStep>& steps, const ProfileSettings& expected, bool verify,
                   const InterruptNotifier& interrupt, QObject* parent)
    : QObject(parent), m_session(new UnitSession(port, timeout, this)), m_steps(steps),
      m_expected(expected), m_verify(verify), m_interrupt(interrupt)
{
    // Every step starts as NotSent, so a job that ends before the engine runs still reports each
    // step in its details.
    for (const WriteStep& step : steps) {
        m_result.steps.append({step, StepState::NotSent, {}});
    }
    // Only the open reports here: the engine reports the failures of its exchanges.
    m_session->setFailureHandler([this](ExitStatus status, const QString& message) {
        printError(this->port() + QStringLiteral(": ") + message);
        finish(status, QStringLiteral("failed: ") + message);
    });
    // Before the engine exists this does nothing; startEngine checks isInterrupted itself.
    connect(&m_interrupt, &InterruptNotifier::interrupted, this, [this] {
        if (m_engine != nullptr) {
            m_engine->cancel();
        }
    });
}

QString WriteJob::port() const
{
    return m_session->port();
}

void WriteJob::start()
{
    m_session->open([this] {
        if (!m_identifyFirst) {
            readAsFound();
            return;
        }
        m_session->identify([this](const QString& identification) {
            m_identification = identification;
            readAsFound();
        });
    });
}

void WriteJob::readAsFound()
{
    // The as-found read is taken only when a before-first-frame check is set.
    if (!m_beforeFirstFrame) {
        startEngine();
        return;
    }
    m_session->exchange(buildCommand(Command::ParameterRead, {}), [this](const QByteArray& answer) {
        QString problem;
        // A failed parse leaves m_asFound empty; the write still goes on, with the problem
        // printed.
        m_asFound = settingsFromAnswer(answer, &problem);
        if (!m_asFound) {
            printError(port() + QStringLiteral(": the settings found cannot be read (") + problem +
                       QStringLiteral("); recorded as unknown"));
        }
        startEngine();
    });
}

void WriteJob::startEngine()
{
    {
        // The last point at which nothing has been sent, so an interrupt here ends the job with
        // every step NotSent.
        if (m_interrupt.isInterrupted()) {
            finish(ExitStatus::Interrupted, QStringLiteral("interrupted"));
            return;
        }
        if (m_beforeFirstFrame) {
            // A non-empty reason from the check stops the job with RegisterError before any frame
            // is sent.
            if (const QString why = m_beforeFirstFrame(*this); !why.isEmpty()) {
                printError(port() + QStringLiteral(": nothing sent: ") + why);
                finish(ExitStatus::RegisterError,
                       QStringLiteral("not written: its register entry cannot be kept"));
                return;
            }
        }
        m_reachedFirstFrame = true;
        m_engine = new WriteEngine(m_session->exchanger(), m_steps, m_expected, m_verify, this);
        connect(m_engine, &WriteEngine::stepAnswered, this, [this](int index) {
            // A confirmed answer prints as "written", any other through fateWords; a step with
            // keys "baud parity" on COM3 prints "COM3: written baud parity".
            if (index < m_steps.size()) {
                const QByteArray& answer = m_engine->result().steps[index].answer;
                const StepState state = answeredState(answer);
                printProgress(port() + QStringLiteral(": ") +
                              (state == StepState::Confirmed ? QStringLiteral("written")
                                                             : fateWords(state, answer)) +
                              u' ' + m_steps[index].keys.join(u' '));
            }
        });
        connect(m_engine, &WriteEngine::finished, this, &WriteJob::onEngineFinished);
        m_engine->start();
    }
}

void WriteJob::onEngineFinished(const WriteResult& result)
{
    m_result = result;
    // A reading is taken only when asked for and only after a verified write; otherwise the
    // outcome is concluded at once.
    if (!m_takeReading || result.outcome != WriteResult::Outcome::Verified) {
        conclude(result);
        return;
    }
    requestReading(m_session->exchanger(),
                   [this, result](const std::optional<Reading>& reading, const QString& why) {
                       // The reading's result or reason is only noted; it does not change the
                       // write's outcome.
                       noteReading(port(), reading, m_session->withoutPort(why), m_readings);
                       conclude(result);
                   });
}

void WriteJob::conclude(const WriteResult& result)
{
    using Outcome = WriteResult::Outcome;
    switch (result.outcome) {
    // Refusals leave the status Done here, since the read-back matched.
    case Outcome::Verified:
        // A refused frame whose values the unit already held leaves the unit as wanted.
        if (const QStringList refused = result.keys(StepState::Refused); !refused.isEmpty()) {
            finish(ExitStatus::Done,
                   QStringLiteral("verified, though the unit refused: ") + refused.join(u' '));
            return;
        }
        finish(ExitStatus::Done, QStringLiteral("written and verified"));
        return;
    // Without a read-back a refusal is the only sign the unit did not take a value, so it makes
    // the status Differs.
    case Outcome::NotVerified:
        // Without a read-back an OK says only that the unit heard the frame; a refusal
        // says the unit did not take it.
        if (const QStringList refused = result.keys(StepState::Refused); !refused.isEmpty()) {
            finish(ExitStatus::Differs,
                   QStringLiteral("sent, refused by the unit: ") + refused.join(u' '));
            return;
        }
        finish(ExitStatus::Done, QStringLiteral("sent, not verified"));
        return;
    case Outcome::Differs: {
        QStringList lines;
        for (const SettingDifference& difference : result.differences) {
            lines << differenceLine(difference);
        }
        finish(ExitStatus::Differs, QStringLiteral("differs after writing: ") + lines.join("; "));
        return;
    }
    case Outcome::ReadBackFailed: {
        // With an exchange failure the status follows its kind; a read-back that answered but
        // could not be used gives NoAnswer.
        const QString why = result.failure ? m_session->withoutPort(result.failure->message)
                                           : result.readBackProblem;
        printError(port() + QStringLiteral(": read-back failed: ") + why);
        finish(result.failure ? statusOf(*result.failure) : ExitStatus::NoAnswer,
               QStringLiteral("written, read-back failed: ") + why);
        return;
    }
    case Outcome::WriteFailed: {
        const QString why = m_session->withoutPort(result.failure->message);
        printError(port() + QStringLiteral(": ") + why);
        finish(statusOf(*result.failure), QStringLiteral("failed: ") + why);
        return;
    }
    case Outcome::Cancelled:
        finish(ExitStatus::Interrupted, QStringLiteral("interrupted"));
        return;
    }
}

// The session is closed before finished is emitted. Verdict "written and verified" with details
// "D" becomes "written and verified (D)", and the result line puts the port in front.
void WriteJob::finish(ExitStatus status, const QString& verdict)
{
    m_session->close();
    m_status = status;
    QString details = describeSets(m_result);
    const QString answers = describeAnswers(m_result);
    if (!answers.isEmpty()) {
        details += QStringLiteral("; ") + answers;
    }
    m_verdict = verdict + QStringLiteral(" (") + details + u')';
    m_resultLine = port() + QStringLiteral(": ") + m_verdict;
    emit finished();
}

// Each unit counts at most once per category, however many of its keys fall there. With 3 jobs, 2
// of them Done, and verify set, it begins "2 of 3 units written and verified" and ends with "(see
// each unit's line)".
QString writeSummary(const QList<const WriteJob*>& jobs, bool verify)
{
    // Counts only: with many units a list of ports would make one unreadable line; each
    // unit's own line above says which unit is which.
    qsizetype succeeded = 0;
    qsizetype allConfirmed = 0;
    qsizetype refused = 0, mayHaveApplied = 0, notSent = 0;
    for (const WriteJob* job : jobs) {
        succeeded += job->status() == ExitStatus::Done ? 1 : 0;
        const WriteResult& result = job->result();
        // A unit counts as all confirmed when its confirmed keys are as many as all its keys.
        if (result.keys(StepState::Confirmed).size() == result.allKeys().size()) {
            ++allConfirmed;
        }
        refused += result.keys(StepState::Refused).isEmpty() ? 0 : 1;
        mayHaveApplied += result.keys(StepState::SentUnanswered).isEmpty() ? 0 : 1;
        notSent += result.keys(StepState::NotSent).isEmpty() ? 0 : 1;
    }
    QString summary = QStringLiteral("%1 of %2 units %3; all settings confirmed on %4")
                          .arg(succeeded)
                          .arg(jobs.size())
                          .arg(verify ? QStringLiteral("written and verified")
                                      : QStringLiteral("sent, not verified"))
                          .arg(allConfirmed);
    if (refused > 0) {
        summary += QStringLiteral("; settings refused on %1").arg(refused);
    }
    if (mayHaveApplied > 0) {
        summary += QStringLiteral("; settings sent without an answer (may have been applied) "
                                  "on %1")
                       .arg(mayHaveApplied);
    }
    if (notSent > 0) {
        summary += QStringLiteral("; settings not sent on %1").arg(notSent);
    }
    if (succeeded < jobs.size()) {
        summary += QStringLiteral(" (see each unit's line)");
    }
    return summary;
}

} // namespace qv::cli
