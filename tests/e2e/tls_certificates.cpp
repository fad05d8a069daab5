/*
 * Builds a throwaway PKI in a temporary folder by running the openssl program. make first writes
 * the small database and configuration that `openssl ca` needs, then creates two self-signed CAs.
 * After that it signs five leaf certificates through signedCertificate, which runs makeKey, a CSR
 * request and `openssl ca` in turn. Every openssl call goes through run, which works inside the
 * folder, so relative file names like "ca.key" resolve there. fingerprint reads a finished
 * certificate back.
 */
#include "tls_certificates.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString stamp(qint64 daysFromNow)
{
    // For example, stamp(-1) is this moment one day ago in UTC, written as fourteen digits and a
    // Z, the form passed to -startdate and -enddate.
    return QDateTime::currentDateTimeUtc()
        .addDays(daysFromNow)
        .toString(QStringLiteral("yyyyMMddHHmmss'Z'"));
}

bool writeText(const QString& path, const QString& text)
{
    QFile file(path);
    // Success means the whole UTF-8 encoding was written. Empty text writes zero bytes and still
    // succeeds.
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) == text.toUtf8().size();
}

} // namespace

QString TlsCertificates::binary()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

bool TlsCertificates::run(const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_folder.path());
    process.start(binary(), arguments);
    // A timeout, a crash or a non-zero exit all count as failure and log openssl's stderr.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool TlsCertificates::makeKey(const QString& name)
{
    if (!run({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
              name + ".key"}))
        return false;
    // The key is restricted to its owner right after it is generated. A failure to set the
    // permissions fails the key.
    return QFile::setPermissions(path(name + ".key"), QFile::ReadOwner | QFile::WriteOwner);
}

// Signed by `ca` through `openssl ca`, which, unlike `openssl x509`, takes any start and
// end date (an expired certificate must be made as one).
bool TlsCertificates::signedCertificate(const QString& name, const QString& subject,
                                        const QString& ca, const QString& extensions,
                                        const QString& startDate, const QString& endDate)
{
    // Each step needs the previous step's file: the key for the request, and the request and
    // extension file for the signature.
    if (!makeKey(name))
        return false;
    if (!run({"req", "-new", "-key", name + ".key", "-subj", subject, "-out", name + ".csr"}))
        return false;
    if (!writeText(path(name + ".ext"), extensions))
        return false;
    // -batch signs without asking for confirmation. -notext keeps the .crt to the PEM block alone.
    return run({"ca", "-batch", "-config", "ca.cnf", "-cert", ca + ".crt", "-keyfile", ca + ".key",
                "-in", name + ".csr", "-out", name + ".crt", "-extfile", name + ".ext",
                "-startdate", startDate, "-enddate", endDate, "-notext"});
}

bool TlsCertificates::make()
{
    if (!m_folder.isValid())
        return false;
    const QString dir = m_folder.path();
    QDir(dir).mkpath(QStringLiteral("issued"));
    writeText(path("index.txt"), {});
    // The serial file gives openssl ca the next serial number, and openssl ca rewrites it after
    // each signature.
    writeText(path("serial"), QStringLiteral("1000\n"));
    // unique_subject = no lets the server, expired and impostor certificates share /CN=localhost.
    // Without it the database would refuse the second certificate with the same subject. The
    // anything policy requires only a common name.
    writeText(path("ca.cnf"), QStringLiteral("[ca]\ndefault_ca = test\n"
                                             "[test]\ndatabase = %1/index.txt\n"
                                             "new_certs_dir = %1/issued\nserial = %1/serial\n"
                                             "default_md = sha256\npolicy = anything\n"
                                             "unique_subject = no\n"
                                             "[anything]\ncommonName = supplied\n")
                                  .arg(dir));
    // Both CAs are self-signed and valid for 30 days. otherca signs only the impostor, so a client
    // trusting ca.crt rejects it.
    for (const QString& ca : {QStringLiteral("ca"), QStringLiteral("otherca")}) {
        if (!makeKey(ca))
            return false;
        const QString subject = ca == "ca" ? "/CN=Plant Test CA" : "/CN=Someone Else's CA";
        if (!run({"req", "-x509", "-new", "-key", ca + ".key", "-subj", subject, "-days", "30",
                  "-out", ca + ".crt"}))
            return false;
    }
    const QString server = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                          "extendedKeyUsage=serverAuth\n");
    const QString client = QStringLiteral("extendedKeyUsage=clientAuth\n");
    // The chain stops at the first failed certificate. The expired one runs from 30 days ago to 2
    // days ago, so it is already past its end date.
    return signedCertificate("server", "/CN=localhost", "ca", server, stamp(-1), stamp(30)) &&
           signedCertificate("client", "/CN=engineer", "ca", client, stamp(-1), stamp(30)) &&
           signedCertificate("expired", "/CN=localhost", "ca", server, stamp(-30), stamp(-2)) &&
           signedCertificate("othername", "/CN=ts-9.plant.example", "ca",
                             "subjectAltName=DNS:ts-9.plant.example\n", stamp(-1), stamp(30)) &&
           signedCertificate("impostor", "/CN=localhost", "otherca", server, stamp(-1), stamp(30));
}

QString TlsCertificates::fingerprint(const QString& name) const
{
    QProcess process;
    process.setWorkingDirectory(m_folder.path());
    process.start(binary(), {"x509", "-noout", "-fingerprint", "-sha256", "-in", name});
    process.waitForFinished(10000);
    // "sha256 Fingerprint=AB:CD:..." (older versions: "SHA256 Fingerprint=")
    const QString out = QString::fromLatin1(process.readAllStandardOutput()).trimmed();
    // The text after the first '=' is kept, whatever case the label has. If openssl prints
    // nothing, the result is just "SHA256:".
    return QStringLiteral("SHA256:") + out.section(QLatin1Char('='), 1);
}
