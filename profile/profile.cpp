/*
 * Builds profile error messages and runs the settings checks. ProfileError composes its one-line
 * what() from file, key, value and reason and keeps each part for callers. settingsProblems runs
 * valueProblem over every table row in window order. checkSettings turns the first finding into an
 * exception.
 */
#include "profile.h"

#include "json_text.h"
#include "profile_keys.h"

namespace qv {

ProfileError::ProfileError(const QString& file, const QString& key, const QString& value,
                           const QString& reason)
    : std::runtime_error([&] {
          // For example, file "u.json", key "settings.parity", value "\"X\"" and reason "r" give:
          // u.json: settings.parity = "X": r. With no value the message is "u.json:
          // settings.parity: r", and with neither key nor value it is "u.json: r".
          QString line = file + QStringLiteral(": ");
          if (!key.isEmpty()) {
              line += key + (value.isEmpty() ? QStringLiteral(": ") : QStringLiteral(" = "));
          }
          if (!value.isEmpty()) {
              line += value + QStringLiteral(": ");
          }
          return (line + reason).toStdString();
      }()),
      m_file(file), m_key(key), m_value(value), m_reason(reason)
{
}

// The base is a copy of the first problem, so what() and the accessors are the first one's. The
// list must hold at least one problem.
ProfileProblems::ProfileProblems(QList<ProfileError> problems)
    : ProfileError(problems.first()), m_problems(std::move(problems))
{
}

QList<ProfileError> settingsProblems(const ProfileSettings& settings, const QString& file)
{
    QList<ProfileError> problems;
    for (const Setting& setting : settingsTable()) {
        const QString& value = settings.*setting.member;
        const QString problem = valueProblem(setting, value);
        if (!problem.isEmpty()) {
            // The value is quoted as JSON, so an empty value still shows as "" after " = ".
            problems.append(ProfileError(file, profile_keys::kSettings + u'.' + setting.keyText(),
                                         jsonQuoted(value), problem));
        }
    }
    return problems;
}

void checkSettings(const ProfileSettings& settings, const QString& file)
{
    const QList<ProfileError> problems = settingsProblems(settings, file);
    if (!problems.isEmpty()) {
        // Throws a plain ProfileError, not ProfileProblems, even when several problems were found.
        throw problems.first();
    }
}

} // namespace qv
