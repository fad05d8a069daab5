#include "settings_files.h"

#include "error_report.h"
#include "file_chooser.h"
#include "mainform1.h"
#include "profile.h"

#include <QCoreApplication>
#include <QDate>
#include <QRegularExpression>
#include <QStringList>

#include <exception>

namespace qv {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SettingsFiles", text);
}

QString profileFilter()
{
    return tr("Instrument profiles (*.json);;All files (*)");
}

// "AD1 URV: must not be empty (settings.ad1_urv = "")": the field as the operator reads
// it, why, and the profile's key for whoever edits the file.
QString describe(const ProfileError& problem)
{
    if (problem.key().isEmpty())
        return problem.reason();
    const QString key = problem.value().isEmpty()
                            ? problem.key()
                            : problem.key() + QStringLiteral(" = ") + problem.value();
    const QString label = settingLabel(problem.key());
    if (label == problem.key())
        return QStringLiteral("%1: %2").arg(key, problem.reason());
    return QStringLiteral("%1: %2 (%3)").arg(label, problem.reason(), key);
}

// Every problem on a line of its own, so one report names all the fields at fault.
QString problemList(const QString& heading, const QList<ProfileError>& problems)
{
    QStringList lines{heading};
    for (const ProfileError& problem : problems)
        lines.append(describe(problem));
    return lines.join('\n');
}

// "qv418k-042-2026-12-12.json": the unit's address and today's date.
QString suggestedName(const ProfileSettings& settings)
{
    QString address = settings.address.trimmed();
    address.remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z]")));
    return QStringLiteral("qv418k-%1%2.json")
        .arg(address.isEmpty() ? QString() : address + QLatin1Char('-'),
             QDate::currentDate().toString(Qt::ISODate));
}

} // namespace

void saveSettingsAs(Tmainform1& form)
{
    Profile profile;
    profile.settings = fromFieldSnapshot(form.fields());
    // Checked before a name is asked for: a refusal after choosing one wastes the choice.
    const QList<ProfileError> problems = settingsProblems(profile.settings, QString());
    if (!problems.isEmpty()) {
        reportError(&form, problemList(tr("These settings cannot be saved; nothing was written:"),
                                       problems));
        return;
    }
    const QString path =
        chooseFile(&form, FileChoice::Save, tr("Save Settings As"), profileFilter(),
                   suggestedName(profile.settings), QStringLiteral("json"));
    if (path.isEmpty())
        return;
    try {
        saveProfile(profile, path);
    } catch (const std::exception& failure) {
        reportError(&form, QString::fromUtf8(failure.what()));
    }
}

void loadSettings(Tmainform1& form)
{
    const QString path = chooseFile(&form, FileChoice::Open, tr("Load Settings"), profileFilter());
    if (path.isEmpty())
        return;
    loadSettingsFrom(form, path);
}

void loadSettingsFrom(Tmainform1& form, const QString& path)
{
    Profile profile;
    try {
        profile = loadProfile(path);
    } catch (const ProfileProblems& problems) {
        reportError(&form, problemList(tr("%1 was not loaded; no field changed:").arg(path),
                                       problems.problems()));
        return;
    } catch (const std::exception& failure) {
        reportError(&form, QString::fromUtf8(failure.what()));
        return;
    }
    form.setFields(toFieldSnapshot(profile.settings));
}

} // namespace qv
