/*
 * Writes a profile as indented JSON by hand, not through QJsonDocument, so the keys come out in a
 * fixed order. The header keys come first, the optional ones only when known, then the settings in
 * table order. saveProfile checks the settings before writing, so a refused setting throws before
 * the file is touched, and file failures become ProfileErrors.
 */
#include "profile.h"

#include "json_text.h"
#include "profile_keys.h"
#include "safe_file.h"

namespace qv {

using namespace profile_keys;

namespace {

// jsonValue is already JSON text; only the key is quoted here. `last` drops the comma that JSON
// forbids after an object's final member. The indent is 2 spaces at the top level and 4 inside
// settings.
void appendMember(QByteArray& out, const QString& key, const QString& jsonValue, bool last,
                  int indent)
{
    out.append(QByteArray(indent, ' '));
    out.append(jsonQuoted(key).toUtf8()).append(": ").append(jsonValue.toUtf8());
    out.append(last ? "\n" : ",\n");
}

} // namespace

QByteArray serializeProfile(const Profile& profile)
{
    QByteArray out("{\n");
    // None of the top-level members is last, because settings always follows them.
    appendMember(out, kFormat, jsonQuoted(QString::fromLatin1(kProfileFormat)), false, 2);
    appendMember(out, kVersion, QString::number(kProfileVersion), false, 2);
    appendMember(out, kModel, jsonQuoted(profile.model), false, 2);
    // An unknown value is left out entirely; the reader takes absence as unknown, so reading the
    // file back gives the same profile fields.
    if (profile.readAt.isValid()) {
        appendMember(out, kReadAt, jsonQuoted(profile.readAt.toString(Qt::ISODate)), false, 2);
    }
    if (!profile.readFrom.isEmpty()) {
        appendMember(out, kReadFrom, jsonQuoted(profile.readFrom), false, 2);
    }
    if (!profile.identification.isEmpty()) {
        appendMember(out, kIdentification, jsonQuoted(profile.identification), false, 2);
    }
    out.append("  ").append(jsonQuoted(kSettings).toUtf8()).append(": {\n");
    const auto table = settingsTable();
    for (const Setting& setting : table) {
        // The address comparison with the span's back() leaves only the final setting without a
        // comma.
        appendMember(out, setting.keyText(), jsonQuoted(profile.settings.*setting.member),
                     &setting == &table.back(), 4);
    }
    out.append("  }\n}\n");
    return out;
}

void saveProfile(const Profile& profile, const QString& path)
{
    // The check runs before writing, so a refused setting throws and any existing file stays as it
    // was.
    checkSettings(profile.settings, path);
    try {
        replaceFile(path, serializeProfile(profile));
    } catch (const FileError& error) {
        throw ProfileError(path, {}, {}, error.reason());
    }
}

} // namespace qv
