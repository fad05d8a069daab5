/*
 * Reads a profile from bytes or from a file and checks it. document() requires valid JSON, a
 * top-level object and no repeated key. profile() refuses unknown top-level keys, checks format,
 * version and model, and reads the optional fields. settings() reads the 14 setting texts. Every
 * step before the settings throws at the first problem through fail(). settings() instead gathers
 * every problem, sorts them into table order, and throws either one ProfileError or a
 * ProfileProblems. loadProfile adds a size-limited read and reports file failures as
 * ProfileErrors.
 */
#include "profile.h"

#include "json_duplicate_keys.h"
#include "json_text.h"
#include "profile_keys.h"
#include "safe_file.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace qv {

using namespace profile_keys;

namespace {

// A profile is a few hundred bytes; anything far larger is not one (and a device or
// a pipe named by mistake is not read for ever).
constexpr qint64 kMaxProfileBytes = 64 * 1024;

// Stands for "no value" in an error about a key that is missing or the whole file.
const QJsonValue kNoValue(QJsonValue::Undefined);

// Gives the same path that settingsProblems puts in its errors, so the two can be matched against
// each other below.
QString settingPath(const Setting& setting)
{
    return kSettings + u'.' + setting.keyText();
}

class Reader
{
public:
    explicit Reader(const QString& file) : m_file(file) {}

    // Every step throws through here. An undefined value leaves the message without " = value".
    [[noreturn]] void fail(const QString& key, const QJsonValue& value, const QString& reason) const
    {
        throw ProfileError(m_file, key, value.isUndefined() ? QString() : jsonText(value), reason);
    }

    QJsonObject document(const QByteArray& bytes) const
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        // The offset is the byte position where parsing stopped.
        if (error.error != QJsonParseError::NoError) {
            fail({}, kNoValue,
                 QStringLiteral("not JSON (%1 at byte %2)")
                     .arg(error.errorString())
                     .arg(error.offset));
        }
        if (!document.isObject()) {
            fail({}, kNoValue, QStringLiteral("not a profile (the file is not a JSON object)"));
        }
        // The duplicate check runs only after parsing succeeds, because the scanner assumes valid
        // JSON.
        if (const std::optional<QString> key = findDuplicateKey(bytes)) {
            fail(*key, kNoValue, QStringLiteral("given twice (each key may appear only once)"));
        }
        return document.object();
    }

    // Refuses any key not in `known`; `prefix` is the path of the object.
    void onlyKeys(const QJsonObject& object, const QStringList& known, const QString& prefix) const
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!known.contains(it.key())) {
                // The prefix is empty at the top level. shownKey keeps an odd key readable on one
                // line.
                fail(prefix + shownKey(it.key()), it.value(), QStringLiteral("unknown key"));
            }
        }
    }

    QJsonValue required(const QJsonObject& object, const QString& key, const QString& path) const
    {
        const QJsonValue value = object.value(key);
        // A key that is present but null is not missing here; text() then refuses it as "must be
        // text".
        if (value.isUndefined()) {
            fail(path, kNoValue, QStringLiteral("missing"));
        }
        return value;
    }

    QString text(const QJsonValue& value, const QString& path) const
    {
        if (!value.isString()) {
            fail(path, value, QStringLiteral("must be text"));
        }
        return value.toString();
    }

    // Absent or null when unknown.
    QString optionalText(const QJsonObject& object, const QString& key) const
    {
        const QJsonValue value = object.value(key);
        // Null and absence both mean unknown; any other non-text value is refused.
        return value.isUndefined() || value.isNull() ? QString() : text(value, key);
    }

    void header(const QJsonObject& object) const
    {
        const QJsonValue format = required(object, kFormat, kFormat);
        // This compares JSON values, so a number is refused as firmly as a wrong string.
        if (format != QJsonValue(QString::fromLatin1(kProfileFormat))) {
            fail(kFormat, format,
                 QStringLiteral("not a profile of this program (expected \"%1\")")
                     .arg(QString::fromLatin1(kProfileFormat)));
        }
        const QJsonValue version = required(object, kVersion, kVersion);
        // Compared as a double: a huge number in the file must not be cast to int.
        const double number = version.toDouble(-1);
        // Examples: 1.5 fails the floor test, 0 fails the lower bound, and "1" fails isDouble. A
        // huge 1e300 passes here and is then refused as newer.
        if (!version.isDouble() || !std::isfinite(number) || std::floor(number) != number ||
            number < 1) {
            fail(kVersion, version, QStringLiteral("must be a whole number from 1"));
        }
        if (number > kProfileVersion) {
            fail(kVersion, version,
                 QStringLiteral("written by a newer program (this one reads version %1)")
                     .arg(kProfileVersion));
        }
    }

    Profile profile(const QJsonObject& object) const
    {
        // Unknown keys are checked before the header, so a foreign file with extra keys is
        // reported for its first unknown key rather than for its format.
        onlyKeys(object,
                 {kFormat, kVersion, kModel, kReadAt, kReadFrom, kIdentification, kSettings}, {});
        header(object);
        Profile result;
        const QJsonValue model = required(object, kModel, kModel);
        // The model is compared with the default a new Profile holds.
        if (text(model, kModel) != result.model) {
            fail(kModel, model,
                 QStringLiteral("a profile for another instrument (this is %1)").arg(result.model));
        }
        const QString readAt = optionalText(object, kReadAt);
        if (!readAt.isEmpty()) {
            result.readAt = QDateTime::fromString(readAt, Qt::ISODate);
            if (!result.readAt.isValid()) {
                // readAt is the text as written; it converts to a JSON string, so the message
                // shows it quoted.
                fail(kReadAt, readAt, QStringLiteral("not an ISO 8601 date and time"));
            }
        }
        result.readFrom = optionalText(object, kReadFrom);
        result.identification = optionalText(object, kIdentification);
        result.settings = settings(required(object, kSettings, kSettings));
        return result;
    }

    ProfileSettings settings(const QJsonValue& value) const
    {
        // Up to here problems are thrown one at a time; from here on they are collected.
        if (!value.isObject()) {
            fail(kSettings, value, QStringLiteral("must be a JSON object"));
        }
        const QJsonObject object = value.toObject();
        QStringList known;
        for (const Setting& field : settingsTable()) {
            known << field.keyText();
        }
        // Every problem at once, so that one report names all the keys at fault.
        QList<ProfileError> problems;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!known.contains(it.key())) {
                problems.append(ProfileError(m_file, kSettings + '.' + shownKey(it.key()),
                                             jsonText(it.value()), QStringLiteral("unknown key")));
            }
        }
        ProfileSettings result;
        QStringList unread;
        for (const Setting& field : settingsTable()) {
            const QString path = settingPath(field);
            try {
                // required() and text() both throw, and the catch collects the problem so that the
                // remaining settings are still read.
                result.*field.member = text(required(object, field.keyText(), path), path);
            } catch (const ProfileError& problem) {
                problems.append(problem);
                // The member stays empty. Recording the path keeps settingsProblems from reporting
                // that empty text a second time.
                unread.append(path);
            }
        }
        for (const ProfileError& problem : settingsProblems(result, m_file)) {
            if (!unread.contains(problem.key())) {
                problems.append(problem);
            }
        }
        // Unknown keys first, then the settings in window order.
        const auto order = [](const ProfileError& problem) {
            // A key not in the table maps to -1, so unknown keys sort first. The stable sort keeps
            // them in the object's iteration order and keeps each setting's problem at its row's
            // place.
            const Setting* setting = findSetting(problem.key());
            return setting ? int(setting - settingsTable().data()) : -1;
        };
        std::stable_sort(
            problems.begin(), problems.end(),
            [&](const ProfileError& a, const ProfileError& b) { return order(a) < order(b); });
        // A single problem is thrown as a plain ProfileError; several come as ProfileProblems.
        if (problems.size() == 1) {
            throw problems.first();
        }
        if (!problems.isEmpty()) {
            throw ProfileProblems(problems);
        }
        return result;
    }

private:
    QString m_file;
};

} // namespace

Profile parseProfile(const QByteArray& bytes, const QString& file)
{
    const Reader reader(file);
    return reader.profile(reader.document(bytes));
}

Profile loadProfile(const QString& path)
{
    QByteArray bytes;
    try {
        // A file failure becomes a ProfileError with no key and no value, so its message reads
        // "path: reason".
        bytes = readRegularFile(path, kMaxProfileBytes);
    } catch (const FileError& error) {
        throw ProfileError(path, {}, {}, error.reason());
    }
    return parseProfile(bytes, path);
}

} // namespace qv
