/*
 * Keeps the user's trusted device-server fingerprints in a text file, plus a list trusted only for
 * this run of the program. describeCertificate and normalizeFingerprint both produce "SHA256:"
 * followed by upper-case, colon-separated hex, so looking a server up is a plain string
 * comparison. fingerprintOf reads the file again on each call and returns the first line whose key
 * matches. remember rewrites the whole file: it drops the server's earlier lines, keeps every
 * other line as it was, and appends the new one. The run-wide list lives in a function-local
 * static, and every access to it takes a mutex.
 */
#include "known_servers.h"

#include "safe_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QStandardPaths>

#include <mutex>

namespace qv {

namespace {

// A user's list of servers is a few hundred lines at most; a larger file is not ours.
constexpr qint64 kMaxKnownServersBytes = 1024 * 1024;
const QString kPrefix = QStringLiteral("SHA256:");
const QByteArray kHeader = "# Device servers trusted by qv418k-config and qv418k-cli: "
                           "HOST:PORT SHA256-FINGERPRINT SUBJECT\n";

QString hexWithColons(const QByteArray& digest)
{
    // toHex(':') gives lower-case pairs joined by colons; upper-casing turns bytes 0xab, 0x01 into
    // "AB:01", the one form that is stored and compared.
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString namesOf(const QSslCertificate& certificate, bool issuer)
{
    // The attributes in the order people read them, most specific first.
    static const QList<QByteArray> order = {"CN", "OU", "O", "L", "ST", "C"};
    QStringList parts;
    for (const QByteArray& attribute : order) {
        const QStringList values =
            issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        for (const QString& value : values)
            parts << QStringLiteral("%1=%2").arg(QString::fromLatin1(attribute), value);
    }
    // A certificate that carries none of these attributes is shown as "(none)" rather than as an
    // empty field.
    return parts.isEmpty() ? QStringLiteral("(none)") : parts.join(QStringLiteral(", "));
}

std::mutex& runTrustMutex()
{
    // Shared by trustFingerprintsForThisRun and isTrustedForThisRun; each of them holds this lock
    // for as long as it touches runTrust().
    static std::mutex mutex;
    return mutex;
}

QStringList& runTrust()
{
    static QStringList fingerprints;
    return fingerprints;
}

// One line of the file: "HOST:PORT SHA256:... SUBJECT"; the first two fields.
std::optional<std::pair<QString, QString>> parseLine(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
        return std::nullopt;
    // Skipping empty parts lets several blanks separate fields; everything from the third field on
    // is the subject, which is never read back.
    const QStringList fields = trimmed.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2)
        return std::nullopt;
    // Normalizing lets a hand-edited entry in lower case or base64 still match; a line whose
    // fingerprint is malformed counts as no entry.
    const std::optional<QString> fingerprint = normalizeFingerprint(fields.at(1));
    if (!fingerprint)
        return std::nullopt;
    return std::make_pair(fields.at(0), *fingerprint);
}

} // namespace

QString ServerCertificate::summary() const
{
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm 'UTC'");
    return QStringLiteral("Fingerprint: %1\nSubject: %2\nIssuer: %3\nValid from %4 until %5")
        .arg(fingerprint, subject, issuer, validFrom.toUTC().toString(format),
             validUntil.toUTC().toString(format));
}

ServerCertificate describeCertificate(const QString& server, const QSslCertificate& certificate)
{
    ServerCertificate described;
    described.server = server;
    // A 32-byte SHA-256 digest becomes 64 hex digits joined by 31 colons.
    described.fingerprint = kPrefix + hexWithColons(certificate.digest(QCryptographicHash::Sha256));
    described.subject = namesOf(certificate, false);
    described.issuer = namesOf(certificate, true);
    described.validFrom = certificate.effectiveDate().toUTC();
    described.validUntil = certificate.expiryDate().toUTC();
    return described;
}

QString serverKey(const QString& host, quint16 port)
{
    // Only a literal address parses, so a host name is just lower-cased. For example,
    // "Dev.Example" with port 23 gives "dev.example:23", and "::1" with port 4001 gives
    // "[::1]:4001".
    const QHostAddress address(host);
    const bool ipv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const QString name = ipv6 ? QStringLiteral("[%1]").arg(address.toString()) : host.toLower();
    return QStringLiteral("%1:%2").arg(name).arg(port);
}

std::optional<QString> normalizeFingerprint(const QString& text)
{
    // The prefix may be written in any case, such as "sha256:"; the result always uses kPrefix.
    if (!text.startsWith(kPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QString value = text.mid(kPrefix.size());
    // Allows 32 hex pairs with optional colons between them, so 64 bare digits match too; fromHex
    // skips the colons, and the size check confirms 32 bytes.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2}:?){31}[0-9A-Fa-f]{2}$"));
    if (hex.match(value).hasMatch()) {
        const QByteArray digest = QByteArray::fromHex(value.toLatin1());
        if (digest.size() == 32)
            return kPrefix + hexWithColons(digest);
    }
    // 43 base64 characters carry 258 bits, which is enough for the 256-bit digest; the single
    // optional "=" accepts padded input as well as the unpadded ssh form.
    static const QRegularExpression base64(QStringLiteral("^[A-Za-z0-9+/]{43}=?$"));
    if (base64.match(value).hasMatch()) {
        const auto decoded = QByteArray::fromBase64Encoding(
            value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == 32)
            return kPrefix + hexWithColons(decoded.decoded);
    }
    return std::nullopt;
}

QString KnownServers::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(QStringLiteral("qv418k/known-servers"));
}

std::optional<QString> KnownServers::fingerprintOf(const QString& server, QString* problem) const
{
    // A missing file simply means no server is known yet and is not a problem. An existing file
    // that cannot be read writes to *problem, so a caller must pass a valid pointer.
    if (!QFileInfo::exists(m_path))
        return std::nullopt;
    QByteArray content;
    try {
        content = readRegularFile(m_path, kMaxKnownServersBytes);
    } catch (const FileError& error) {
        *problem = QStringLiteral("the list of trusted servers cannot be read: %1")
                       .arg(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
    // The first matching line wins; remember keeps only one line per server.
    for (const QString& line : QString::fromUtf8(content).split(QLatin1Char('\n'))) {
        if (const auto entry = parseLine(line); entry && entry->first == server)
            return entry->second;
    }
    return std::nullopt;
}

QString KnownServers::remember(const ServerCertificate& certificate) const
{
    QByteArray content;
    try {
        if (QFileInfo::exists(m_path))
            content = readRegularFile(m_path, kMaxKnownServersBytes);
        QByteArray kept;
        // Comment lines and lines that do not parse are kept byte for byte; only empty lines and
        // this server's earlier entries are dropped.
        for (const QByteArray& line : content.split('\n')) {
            const auto entry = parseLine(QString::fromUtf8(line));
            if (line.isEmpty() || (entry && entry->first == certificate.server))
                continue;
            kept += line + '\n';
        }
        // The header is written only when nothing survives, that is, for a new or empty file.
        if (kept.isEmpty())
            kept = kHeader;
        // The subject is for people reading the file; blanks and line breaks in it stay out
        // of the fields that are read back.
        QString subject = certificate.subject;
        // Control characters become "?", so a line break in a subject cannot start a line that
        // would be read as another server's entry.
        subject.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1F\\x7F]")),
                        QStringLiteral("?"));
        kept += QStringLiteral("%1 %2 %3\n")
                    .arg(certificate.server, certificate.fingerprint, subject)
                    .toUtf8();
        // The folder is created first; a failure here shows up as replaceFile's FileError.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        replaceFile(m_path, kept);
    } catch (const FileError& error) {
        // The text is "<path>: <reason>"; an empty result means the file was replaced.
        return QString::fromUtf8(error.what());
    }
    return {};
}

void trustFingerprintsForThisRun(const QStringList& fingerprints)
{
    const std::lock_guard lock(runTrustMutex());
    // Each call replaces the earlier list instead of adding to it; a fingerprint that does not
    // normalize is dropped without any error.
    runTrust().clear();
    for (const QString& given : fingerprints) {
        if (const auto normalized = normalizeFingerprint(given))
            runTrust() << *normalized;
    }
}

bool isTrustedForThisRun(const QString& fingerprint)
{
    const std::lock_guard lock(runTrustMutex());
    // The comparison is exact, so the caller passes the normalized form, as describeCertificate
    // makes it.
    return runTrust().contains(fingerprint);
}

} // namespace qv
