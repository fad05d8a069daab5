/*
 * Brings one unit to its meant settings and reports once through finished(). start() checks the
 * shared interrupt, opens the session and, only when a register is kept, asks the unit's
 * identification before startEngine builds the engine. The engine gets a before-first-frame hook
 * that writes the register's started entry, and an after-verified hook for the bus check.
 * onEngineFinished may add one reading, and finish closes the port, settles the status and writes
 * the result entry. statusOf, outcomeStatus and worseOf turn results into exit statuses, and
 * worseOf ranks them.
 */
#include "commission_job.h"

#include "interrupt_notifier.h"
#include "reading_request.h"
#include "unit_session.h"
#include "write_register.h"

#include <array>

namespace qv::cli {

CommissionJob::CommissionJob(const QString& tag, const QString& port,
                             std::chrono::milliseconds timeout, const ProfileSettings& meant,
                             CommissionEngine::Options options, const InterruptNotifier& interrupt,
                             QObject* parent)
    : QObject(parent), m_tag(tag), m_session(new UnitSession(port, timeout, this)), m_meant(meant),
      m_options(options), m_interrupt(interrupt)
{
    // Only the open reports here: the engine reports the failures of its exchanges.
    m_session->setFailureHandler([this](ExitStatus status, const QString& message) {
        m_result.outcome = CommissionResult::Outcome::Failed;
        m_result.failure = message;
        finish(status);
    });
    // Before startEngine there is no engine to cancel; start checks the notifier itself.
    connect(&m_interrupt, &InterruptNotifier::interrupted, this, [this] {
        if (m_engine != nullptr) {
            m_engine->cancel();
        }
    });
}

void CommissionJob::setRegister(WriteRegister& changes, const QString& action)
{
    // With the register off the job keeps no pointer, which skips identification and every
    // register entry.
    m_changes = changes.isOff() ? nullptr : &changes;
    m_action = action;
}

QString CommissionJob::port() const
{
    return m_session->port();
}

void CommissionJob::start()
{
    // An earlier interrupt marks the job Cancelled without opening the port; statusOf then gives
    // Interrupted.
    if (m_interrupt.isInterrupted()) {
        m_result.outcome = CommissionResult::Outcome::Cancelled;
        m_result.failure = QStringLiteral("interrupted before it started");
        finish();
        return;
    }
    m_session->open([this] {
        if (m_changes == nullptr) {
            startEngine();
            return;
        }
        // The register's entries name the unit as write's do: its Communication Test
        // answer, asked before anything else.
        m_session->identify([this](const QString& identification) {
            m_identification = identification;
            startEngine();
        });
    });
}

void CommissionJob::startEngine()
{
    m_engine = new CommissionEngine(m_session->exchanger(), m_meant, m_options, this);
    if (m_changes != nullptr) {
        // An empty answer from this hook lets the engine send; any other text is its reason not
        // to, prefixed so the unit's line says the register failed.
        m_engine->setBeforeFirstFrame(
            [this](const CommissionResult& sofar, const ProfileSettings& meant) {
                UnitChange change;
                change.port = port();
                change.identification = m_identification;
                // Apply jobs are built with an empty tag, so their entry takes the register's own
                // tag.
                change.tag = m_tag.isEmpty() ? m_changes->tag() : m_tag;
                change.action = m_action;
                change.asFound = sofar.asFound;
                change.intended = meant;
                const QString why = m_changes->begin(this, change);
                return why.isEmpty() ? why
                                     : QStringLiteral("its register entry cannot be kept: ") + why;
            });
    }
    if (m_busCheck) {
        m_engine->setAfterVerified(m_busCheck);
    }
    // Connected before start, so a finished signal emitted during start still reaches the job.
    connect(m_engine, &CommissionEngine::finished, this, &CommissionJob::onEngineFinished);
    m_engine->start();
}

void CommissionJob::onEngineFinished(const CommissionResult& result)
{
    m_result = result;
    if (m_result.exchangeFailure) {
        // The failure text of an exchange goes through the session's withoutPort before it is
        // reported.
        m_result.failure = m_session->withoutPort(m_result.failure);
    }
    // A reading is taken only when recording with readings, after a write whose read-back matched.
    if (m_changes != nullptr && m_changes->wantsReadings() && m_result.written &&
        m_result.outcome == CommissionResult::Outcome::Changed) {
        takeReading();
        return;
    }
    finish();
}

// --readings, once the unit was written and read back equal: one reading through the
// same exchange, for the result entry. One that fails leaves the result as it is.
void CommissionJob::takeReading()
{
    requestReading(m_session->exchanger(),
                   [this](const std::optional<Reading>& reading, const QString& why) {
                       noteReading(port(), reading, m_session->withoutPort(why), m_readings);
                       finish();
                   });
}

void CommissionJob::finish(std::optional<ExitStatus> status)
{
    // The port is closed first on every path, before the status and the register are settled.
    m_session->close();
    m_status = status.value_or(statusOf(m_result));
    // Only a write yields a result entry; the register's finish may raise the status and fills
    // m_registerNote.
    if (m_changes != nullptr && m_result.written) {
        m_changes->setReadings(this, m_readings);
        m_status = worseOf(
            m_status, m_changes->finish(this, port(), *m_result.written, m_status, m_registerNote));
    }
    emit finished();
}

ExitStatus statusOf(const CommissionResult& result)
{
    // Example: Changed (5) with a failed check gives worseOf(Changed, NoAnswer), which is NoAnswer
    // (4), since NoAnswer ranks higher.
    if (result.busCheck && !result.busCheck->passed) {
        // The unit holds what was meant but does not answer on its bus as it should.
        return worseOf(outcomeStatus(result), ExitStatus::NoAnswer);
    }
    return outcomeStatus(result);
}

ExitStatus outcomeStatus(const CommissionResult& result)
{
    using Outcome = CommissionResult::Outcome;
    // A held-back result wins over any outcome.
    if (result.heldBack) {
        return ExitStatus::RegisterError;
    }
    switch (result.outcome) {
    case Outcome::Unchanged:
        return ExitStatus::Done;
    case Outcome::Changed:
        return ExitStatus::Changed;
    case Outcome::WouldChange:
    case Outcome::Differs:
        return ExitStatus::Differs;
    case Outcome::MayHaveBeenApplied:
        return ExitStatus::MayHaveBeenApplied;
    case Outcome::Unverified:
        return ExitStatus::NoAnswer;
    case Outcome::Failed:
        // An exchange failure other than no answer is a port error. Otherwise a unit that was read
        // as found, or whose exchange went unanswered, gives NoAnswer. A failure with neither
        // gives PortError.
        return result.exchangeFailure &&
                       result.exchangeFailure->kind != ExchangeFailure::Kind::NoAnswer
                   ? ExitStatus::PortError
                   : (result.asFound || result.exchangeFailure ? ExitStatus::NoAnswer
                                                               : ExitStatus::PortError);
    case Outcome::Cancelled:
        return ExitStatus::Interrupted;
    }
    return ExitStatus::PortError;
}

ExitStatus worseOf(ExitStatus a, ExitStatus b)
{
    static constexpr std::array kOrder = {
        ExitStatus::Done,          ExitStatus::Changed,    ExitStatus::Differs,
        ExitStatus::NoAnswer,      ExitStatus::PortError,  ExitStatus::MayHaveBeenApplied,
        ExitStatus::RegisterError, ExitStatus::UsageError, ExitStatus::Interrupted,
    };
    // The rank is the position in kOrder; a status absent from it would rank after the last.
    const auto rank = [](ExitStatus status) {
        return std::find(kOrder.begin(), kOrder.end(), status) - kOrder.begin();
    };
    // Ties keep a. Example: worseOf(Differs, PortError) compares rank 2 with rank 4 and gives
    // PortError.
    return rank(a) >= rank(b) ? a : b;
}

} // namespace qv::cli
