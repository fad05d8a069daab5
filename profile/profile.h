#pragma once

#include "settings_table.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <stdexcept>

namespace qv {

// A profile: one instrument's configuration kept in a file, as the 14 values the
// window's configuration fields hold (settings_table.h), plus where and when it was read. The file
// is a JSON object; docs/profile-format.md describes it.

inline constexpr char kProfileFormat[] = "qv418k-profile";
inline constexpr int kProfileVersion = 1;
inline constexpr char kInstrumentModel[] = "QV418K-TR";

struct Profile
{
    QString model = QString::fromLatin1(kInstrumentModel);
    QDateTime readAt;       // invalid when unknown
    QString readFrom;       // the port it was read from; empty when unknown
    QString identification; // the Communication Test answer; empty when unknown
    ProfileSettings settings;

    bool operator==(const Profile&) const = default;
};

// Why a profile cannot be loaded, saved or sent. what() is one line naming the file, the
// key and the value: `unit7.json: settings.baud_rate = "9601": not one of "1200", ...`.
class ProfileError : public std::runtime_error
{
public:
    // `key` is a dotted path ("settings.parity"), empty for the file as a whole; `value`
    // is shown as JSON (quoted and escaped), empty when there is none.
    ProfileError(const QString& file, const QString& key, const QString& value,
                 const QString& reason);

    QString file() const { return m_file; }
    QString key() const { return m_key; }
    QString value() const { return m_value; }
    QString reason() const { return m_reason; }

private:
    QString m_file, m_key, m_value, m_reason;
};

// Several problems in one profile's settings, found in one reading: what() and the
// accessors are those of the first, problems() holds every one in window order.
class ProfileProblems : public ProfileError
{
public:
    explicit ProfileProblems(QList<ProfileError> problems);

    const QList<ProfileError>& problems() const { return m_problems; }

private:
    QList<ProfileError> m_problems;
};

// Reads and checks a profile file; throws ProfileError for anything it cannot take:
// unreadable or oversized file, not JSON, another format or model, a newer version, a
// missing, unknown or mistyped key, or a setting the window would refuse (see
// settingsProblems). Problems in the settings are all found before it throws: more than
// one comes as ProfileProblems. A profile that loads builds all seven write frames.
Profile loadProfile(const QString& path);
// The same from bytes; `file` names them in errors.
Profile parseProfile(const QByteArray& bytes, const QString& file);

// The profile as the file holds it: keys in a fixed order, settings in window order.
// Does not check the settings.
QByteArray serializeProfile(const Profile& profile);
// Checks the settings, then writes the file atomically (a temporary file renamed over
// the target), so a failure leaves any earlier file as it was. Throws ProfileError.
void saveProfile(const Profile& profile, const QString& path);

// Every setting the window's own rules would refuse (valueProblem), in window order,
// each named by its path ("settings.ad1_urv"). Empty when all can be sent.
QList<ProfileError> settingsProblems(const ProfileSettings& settings, const QString& file);
// Throws the first of settingsProblems, if any.
void checkSettings(const ProfileSettings& settings, const QString& file);

} // namespace qv
