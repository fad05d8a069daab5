#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

class QSslCertificate;

namespace qv {

// What the operator is shown of a device server's certificate before trusting it.
struct ServerCertificate
{
    QString server;      // "HOST:PORT" ("[::1]:4001" for IPv6), the key it is kept under
    QString fingerprint; // "SHA256:" and the certificate's SHA-256 digest in hex, colon-separated
    QString subject;     // "CN=ser2net-a, O=Plant"
    QString issuer;
    QDateTime validFrom, validUntil; // UTC

    // The lines a prompt or a refusal shows: fingerprint, subject, issuer, validity.
    QString summary() const;
};

ServerCertificate describeCertificate(const QString& server, const QSslCertificate& certificate);

// "HOST:PORT" as servers are kept: the host in lower case, an IPv6 host in brackets.
QString serverKey(const QString& host, quint16 port);

// A fingerprint as the operator may give it: "SHA256:" followed by 64 hex digits (colons
// allowed, any case, as `openssl x509 -fingerprint -sha256` prints it) or by the 43
// base64 characters ssh uses. Normalized to "SHA256:AB:CD:..."; none when it is neither.
std::optional<QString> normalizeFingerprint(const QString& text);

// The servers this user trusts, one a line in a text file ("HOST:PORT SHA256:... SUBJECT"),
// shared by both programs: $XDG_CONFIG_HOME/qv418k/known-servers (~/.config/... by
// default; %LOCALAPPDATA%\qv418k\known-servers on Windows). Read on every look-up, replaced
// whole through the safe-file functions; lines it cannot read are kept as they are.
class KnownServers
{
public:
    static QString defaultPath();

    explicit KnownServers(QString path = defaultPath()) : m_path(std::move(path)) {}

    QString path() const { return m_path; }

    // The fingerprint kept for `server`, none when it is not known. An unreadable file is
    // an error (`problem` set), not an empty list: a server must not seem new because its
    // record cannot be read.
    std::optional<QString> fingerprintOf(const QString& server, QString* problem) const;
    // Keeps (or replaces) the server's fingerprint; the reason when the file could not be
    // replaced, empty on success.
    QString remember(const ServerCertificate& certificate) const;

private:
    QString m_path;
};

// Fingerprints trusted for this run of the program besides the file (the command line's
// --trust); a server that shows one of them is trusted and kept in the file.
void trustFingerprintsForThisRun(const QStringList& fingerprints);
bool isTrustedForThisRun(const QString& fingerprint);

} // namespace qv
