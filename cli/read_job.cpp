/*
 * Reads one unit's settings into a Profile: start() opens the session, fetches the identification
 * when asked, then readSettings() sends one parameter read and parses its answer. A parse result
 * and a session failure alike end in finish(), which closes the session, records the status and
 * failure text, and emits finished().
 */
#include "read_job.h"

#include "answer_values.h"
#include "command_builder.h"
#include "parameter_answer.h"
#include "unit_session.h"

#include <QDateTime>

namespace qv::cli {

ReadJob::ReadJob(const QString& port, std::chrono::milliseconds timeout, bool identify,
                 QObject* parent)
    : QObject(parent), m_session(new UnitSession(port, timeout, this)), m_identify(identify)
{
    m_profile.readFrom = port;
    m_session->setFailureHandler(
        [this](ExitStatus status, const QString& message) { finish(status, message); });
}

QString ReadJob::port() const
{
    return m_session->port();
}

void ReadJob::start()
{
    m_session->open([this] {
        if (!m_identify) {
            readSettings();
            return;
        }
        m_session->identify([this](const QString& identification) {
            m_profile.identification = identification;
            readSettings();
        });
    });
}

void ReadJob::readSettings()
{
    m_session->exchange(buildCommand(Command::ParameterRead, {}), [this](const QByteArray& answer) {
        QString problem;
        const std::optional<ProfileSettings> settings = settingsFromAnswer(answer, &problem);
        // An answer that does not parse ends as NoAnswer, with the parser's reason as the failure
        // text.
        if (!settings) {
            finish(ExitStatus::NoAnswer, problem);
            return;
        }
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Subtracting the milliseconds keeps readAt to whole seconds: 08:00:05.734 becomes
        // 08:00:05.000.
        m_profile.readAt = now.addMSecs(-now.time().msec()); // whole seconds
        m_profile.settings = *settings;
        finish(ExitStatus::Done);
    });
}

void ReadJob::finish(ExitStatus status, const QString& failure)
{
    m_session->close();
    m_status = status;
    m_failure = failure;
    emit finished();
}

} // namespace qv::cli
