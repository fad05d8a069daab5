/*
 * Turns register entries into their canonical JSON content and back, hashes that content into the
 * chain, and formats times and the local account and host. entryContent and entryFromContent both
 * walk settingsTable through settingsJson and settingsFromJson, so writing and reading use the
 * same keys. The changes list is derived from the settings snapshots when an entry is written;
 * reading takes only the snapshots back, and changes() derives the list again. chainHash tries
 * OpenSSL when built with QV_REGISTER_OPENSSL and falls back to Qt's SHA-256 if that fails. Both
 * hash the same bytes, so either gives the same hex digest.
 */
#include "register_entry.h"

#include "setting_compare.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTimeZone>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

#ifdef QV_REGISTER_OPENSSL
#include <openssl/evp.h>

#include <memory>
#endif

namespace qv {

namespace {

QJsonValue settingsJson(const std::optional<ProfileSettings>& settings)
{
    // No snapshot is stored as JSON null. Each table row maps its key to the member it points to,
    // so a row added to the table changes the content, and the hash, of every new entry.
    if (!settings) {
        return QJsonValue::Null;
    }
    QJsonObject object;
    for (const Setting& field : settingsTable()) {
        object.insert(QLatin1String(field.key), (*settings).*field.member);
    }
    return object;
}

// Null gives none; an object must hold all 14 settings as strings.
bool settingsFromJson(const QJsonValue& value, std::optional<ProfileSettings>& settings)
{
    // A missing key counts as null. On failure the function returns before the last assignment, so
    // the caller's settings keep their earlier value.
    if (value.isNull() || value.isUndefined()) {
        settings.reset();
        return true;
    }
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject object = value.toObject();
    ProfileSettings read;
    for (const Setting& field : settingsTable()) {
        const QJsonValue item = object.value(QLatin1String(field.key));
        if (!item.isString()) {
            return false;
        }
        read.*field.member = item.toString();
    }
    settings = read;
    return true;
}

} // namespace

QList<SettingChange> RegisterEntry::changes() const
{
    // A read-back (as-left) wins over what was sent; with neither, there is nothing to list.
    const std::optional<ProfileSettings>& after = asLeft ? asLeft : intended;
    QList<SettingChange> list;
    if (!after) {
        return list;
    }
    for (const Setting& field : settingsTable()) {
        const QString newValue = (*after).*field.member;
        // With no as-found, each setting is listed, even one that may not have changed.
        if (!asFound) {
            list.append({QLatin1String(field.key), QStringLiteral("unknown"), newValue});
            continue;
        }
        const QString oldValue = (*asFound).*field.member;
        if (!sameSettingValue(field, oldValue, newValue)) {
            list.append({QLatin1String(field.key), oldValue, newValue});
        }
    }
    return list;
}

bool isPassingResult(const QString& result)
{
    return result == QLatin1String("verified") || result == QLatin1String("unchanged");
}

QByteArray entryContent(const RegisterEntry& entry)
{
    QJsonArray frames;
    for (const FrameRecord& frame : entry.frames) {
        frames.append(QJsonObject{{"keys", frame.keys},
                                  {"frame", frame.frame},
                                  {"state", frame.state},
                                  {"answer", frame.answer}});
    }
    QJsonArray changes;
    // The stored changes are redundant with the snapshots; entryFromContent never reads them back.
    for (const SettingChange& change : entry.changes()) {
        changes.append(
            QJsonObject{{"key", change.key}, {"old", change.oldValue}, {"new", change.newValue}});
    }
    // QJsonObject keeps its keys sorted, so the same entry always gives the same bytes.
    QJsonObject object{
        {"sequence", entry.sequence},
        {"time", storedTime(entry.time)},
        {"operator", entry.operatorName},
        {"host", entry.host},
        {"program", entry.program},
        {"version", entry.version},
        {"port", entry.port},
        {"identification", entry.identification},
        {"tag", entry.tag},
        {"action", entry.action},
        {"reason", entry.reason},
        {"as_found", settingsJson(entry.asFound)},
        {"intended", settingsJson(entry.intended)},
        {"as_left", settingsJson(entry.asLeft)},
        {"changes", changes},
        {"frames", frames},
        {"result", entry.result},
        {"result_detail", entry.resultDetail},
        {"readings", entry.readings},
        {"previous_hash", entry.previousHash},
    };
    // Only when a plan was used, so the entries written before plans were named keep
    // their content (and hash) as they were.
    if (!entry.plan.isEmpty() || !entry.planHash.isEmpty()) {
        object.insert(QLatin1String("plan"),
                      QJsonObject{{"path", entry.plan}, {"sha256", entry.planHash}});
    }
    // Compact output holds no whitespace, so the bytes depend only on the keys and values.
    // Renaming a key changes the hash of every entry written after.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool entryFromContent(const QByteArray& content, RegisterEntry& entry)
{
    // Only text that parses and whose top level is an object gets further.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return false;
    }
    const QJsonObject object = document.object();
    const auto text = [&object](const char* key) {
        return object.value(QLatin1String(key)).toString();
    };
    // A field that is missing or of the wrong type reads as empty or zero; only an invalid time or
    // malformed settings make the read fail.
    entry.sequence = object.value(QLatin1String("sequence")).toInteger();
    entry.time = QDateTime::fromString(text("time"), Qt::ISODateWithMs);
    entry.operatorName = text("operator");
    entry.host = text("host");
    entry.program = text("program");
    entry.version = text("version");
    entry.port = text("port");
    entry.identification = text("identification");
    entry.tag = text("tag");
    // An absent plan reads as an empty object, so both plan fields are empty, as for an entry
    // written without one.
    const QJsonObject plan = object.value(QLatin1String("plan")).toObject();
    entry.plan = plan.value(QLatin1String("path")).toString();
    entry.planHash = plan.value(QLatin1String("sha256")).toString();
    entry.action = text("action");
    entry.reason = text("reason");
    entry.result = text("result");
    entry.resultDetail = text("result_detail");
    entry.readings = object.value(QLatin1String("readings")).toObject();
    entry.previousHash = text("previous_hash");
    // Cleared so that an entry used for an earlier read does not keep its frames.
    entry.frames.clear();
    for (const QJsonValue& value : object.value(QLatin1String("frames")).toArray()) {
        const QJsonObject frame = value.toObject();
        entry.frames.append({frame.value(QLatin1String("keys")).toString(),
                             frame.value(QLatin1String("frame")).toString(),
                             frame.value(QLatin1String("state")).toString(),
                             frame.value(QLatin1String("answer")).toString()});
    }
    // Evaluated left to right: once a check fails, the settings after it are not read, and their
    // optionals keep whatever they held.
    return entry.time.isValid() &&
           settingsFromJson(object.value(QLatin1String("as_found")), entry.asFound) &&
           settingsFromJson(object.value(QLatin1String("intended")), entry.intended) &&
           settingsFromJson(object.value(QLatin1String("as_left")), entry.asLeft);
}

namespace {

QString qtChainHash(const QByteArray& previous, const QByteArray& content)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The line feed fixes where the previous hash ends: "ab" followed by content "c" hashes
    // "ab\nc", while "a" followed by "bc" hashes "a\nbc".
    hash.addData(previous);
    hash.addData(QByteArrayView("\n"));
    hash.addData(content);
    // toHex gives 64 lowercase hex characters for the 32-byte digest.
    return QString::fromLatin1(hash.result().toHex());
}

#ifdef QV_REGISTER_OPENSSL
// OpenSSL's SHA-256 uses the processor's SHA instructions where it has them, several
// times faster than Qt's own: verify hashes every entry of registers of a million.
// One digest context per thread, made once, since verify hashes on several threads.
std::optional<QString> opensslChainHash(const QByteArray& previous, const QByteArray& content)
{
    // The algorithm is fetched once per process. Each thread makes its own context once and
    // re-initialises it on every call, so no context is shared between threads.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
        EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Any failure, including a digest that is not 32 bytes, returns nothing, and chainHash then
    // hashes with Qt instead.
    if (sha256 == nullptr || !context || EVP_DigestInit_ex(context.get(), sha256, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), previous.constData(), size_t(previous.size())) != 1 ||
        EVP_DigestUpdate(context.get(), "\n", 1) != 1 ||
        EVP_DigestUpdate(context.get(), content.constData(), size_t(content.size())) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &size) != 1 || size != 32) {
        return std::nullopt;
    }
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest), int(size)).toHex());
}
#endif

} // namespace

QString chainHash(const QString& previousHash, const QByteArray& content)
{
    // For the first entry the previous hash is empty, so only the line feed and the content are
    // hashed.
    const QByteArray previous = previousHash.toLatin1();
#ifdef QV_REGISTER_OPENSSL
    if (std::optional<QString> hash = opensslChainHash(previous, content)) {
        return *hash;
    }
#endif
    return qtChainHash(previous, content);
}

QString storedTime(const QDateTime& time)
{
    // The time is converted to UTC first, so the same instant gives the same text whatever zone it
    // carries. checkRow relies on this when it compares the text with the row's column.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString shownTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    // The offset is in seconds. For example, -19800 gives 330 minutes, shown as "-05:30" (330/60 =
    // 5 hours, 330%60 = 30 minutes), with the sign added separately.
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString accountName()
{
    // The first of these variables that is not empty wins, in this order.
    for (const char* variable : {"USER", "USERNAME", "LOGNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty()) {
            return name;
        }
    }
#ifdef Q_OS_UNIX
    // On Unix the effective user's account name comes next; with no passwd entry the result is
    // "unknown".
    if (const passwd* account = ::getpwuid(::geteuid()); account != nullptr) {
        return QString::fromLocal8Bit(account->pw_name);
    }
#endif
    return QStringLiteral("unknown");
}

QString hostName()
{
    return QSysInfo::machineHostName();
}

} // namespace qv
