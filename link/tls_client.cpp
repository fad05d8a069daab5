/*
 * Builds the Qt TLS client configuration from an address's TLS options, and turns a failed or
 * stalled handshake into a sentence that says what to do. tlsClientSetup reads the CA, certificate
 * and key files and reports the first unusable option in problem instead of a configuration.
 * Certificate files go through a small process-wide cache, shared behind a mutex.
 * explainTlsFailure first asks explainCertificateErrors for the most telling certificate finding.
 * Failing that, it matches the TLS library's error text against known phrases, then falls back on
 * the socket error alone.
 */
#include "tls_client.h"

#include "safe_file.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QSslKey>

#include <mutex>
#include <utility>
#include <vector>

namespace qv {

namespace {

// Certificates and keys are a few kilobytes; a CA bundle a few hundred.
constexpr qint64 kMaxCertificateFileBytes = 1024 * 1024;
// Certificate files parsed lately, by their contents: at most this many, and this many bytes.
constexpr std::size_t kMaxParsedFiles = 8;
constexpr qsizetype kMaxParsedBytes = 4 * 1024 * 1024;

// The certificates in `bytes` (PEM, or DER when `der`). Parsing costs far more than reading
// (the TLS library decodes every public key and extension), and units opened together name
// the same CA file: what was parsed from the same bytes lately is reused. Keyed by the
// contents, never by the name, so a file changed on disk is parsed again. Private keys are
// not kept here.
QList<QSslCertificate> parseCertificates(const QByteArray& bytes, bool der)
{
    static std::mutex mutex;
    // Never destroyed: at exit the certificates would be freed through the TLS plugin,
    // which may already be gone then.
    static auto& parsed = *new std::vector<std::pair<QByteArray, QList<QSslCertificate>>>;
    // The form is part of the key: the same bytes parsed as PEM and as DER give different lists,
    // so a "D" or "P" prefix keeps the two apart. The byte budget below counts this key, prefix
    // included.
    const QByteArray key = (der ? QByteArrayLiteral("D") : QByteArrayLiteral("P")) + bytes;
    {
        // The lock covers only the lookup and the update below, never the parsing itself, so a
        // slow parse holds up no other lookup.
        const std::lock_guard lock(mutex);
        for (const auto& [contents, certificates] : parsed) {
            if (contents == key)
                return certificates;
        }
    }
    // An empty result is cached too, so bytes that hold no certificate in this form are not parsed
    // again while they stay in the cache.
    QList<QSslCertificate> certificates =
        QSslCertificate::fromData(bytes, der ? QSsl::Der : QSsl::Pem);
    const std::lock_guard lock(mutex);
    // Room is made before the new entry goes in. The oldest entries leave first until fewer than
    // kMaxParsedFiles remain and the total, counting the new key, is within kMaxParsedBytes. With
    // 8 entries held, one is removed, leaving 7 plus the new one.
    qsizetype total = key.size();
    for (const auto& entry : parsed)
        total += entry.first.size();
    while (!parsed.empty() && (parsed.size() >= kMaxParsedFiles || total > kMaxParsedBytes)) {
        total -= parsed.front().first.size();
        parsed.erase(parsed.begin());
    }
    // A key larger than the whole budget is not kept. The loop above has then emptied the cache,
    // since the total could not fall within the limit while any entry stayed.
    if (key.size() <= kMaxParsedBytes)
        parsed.emplace_back(key, certificates);
    return certificates;
}

QString plainScheme(const PortTarget& target)
{
    return target.kind == PortTarget::Kind::Rfc2217 ? QStringLiteral("rfc2217://")
                                                    : QStringLiteral("socket://");
}

QString plainHint(const PortTarget& target)
{
    return QStringLiteral("if it is a plain device server, type %1")
        .arg(addressWithScheme(target, plainScheme(target)));
}

// Shown in UTC whatever zone the date carries, so the certificate's dates read the same on every
// computer.
QString dateText(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"));
}

// The names a certificate is valid for, as a host-name mismatch needs them. DNS entries of the
// subject alternative names come first, then IP entries, and the common name only when there are
// neither.
QString namesOf(const QSslCertificate& certificate)
{
    QStringList names = certificate.subjectAlternativeNames().values(QSsl::DnsEntry);
    names += certificate.subjectAlternativeNames().values(QSsl::IpAddressEntry);
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("no name") : names.join(QStringLiteral(", "));
}

QString subjectOf(const QSslCertificate& certificate)
{
    const QStringList names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("(no name)") : names.join(QStringLiteral(", "));
}

QString issuerOf(const QSslCertificate& certificate)
{
    const QStringList names = certificate.issuerInfo(QSslCertificate::CommonName);
    return names.isEmpty() ? QStringLiteral("(no name)") : names.join(QStringLiteral(", "));
}

// The certificate check's findings, most telling first: an expired certificate is named
// as such even when its issuer is unknown too.
QString explainCertificateErrors(const TlsFailureContext& context)
{
    const TlsSettings& tls = context.target.tls;
    // The order of this list, not the order in which the check reported its errors, picks the
    // message. Kinds not listed here fall through to the generic messages after the loop.
    const QList<QSslError::SslError> order = {
        QSslError::CertificateExpired, QSslError::CertificateNotYetValid,
        QSslError::HostNameMismatch,   QSslError::CertificateRevoked,
        QSslError::NoPeerCertificate,
    };
    // The first error of the given kind, or null. The pointer is into context.errors and is valid
    // as long as the context is.
    auto find = [&](QSslError::SslError kind) -> const QSslError* {
        for (const QSslError& error : context.errors) {
            if (error.error() == kind)
                return &error;
        }
        return nullptr;
    };
    for (QSslError::SslError kind : order) {
        const QSslError* error = find(kind);
        if (error == nullptr)
            continue;
        const QSslCertificate certificate = error->certificate();
        switch (kind) {
        case QSslError::CertificateExpired:
            return QStringLiteral("the server's certificate (%1) expired on %2: have it renewed on "
                                  "the server, or check this computer's clock")
                .arg(subjectOf(certificate), dateText(certificate.expiryDate()));
        case QSslError::CertificateNotYetValid:
            return QStringLiteral("the server's certificate (%1) is valid only from %2: check "
                                  "this computer's clock and the server's")
                .arg(subjectOf(certificate), dateText(certificate.effectiveDate()));
        case QSslError::HostNameMismatch:
            return QStringLiteral("the server's certificate is for %1, not for \"%2\": type the "
                                  "name the certificate is for, or add name=NAME to the address "
                                  "if it is the right server")
                .arg(namesOf(certificate),
                     tls.serverName.isEmpty() ? context.target.host : tls.serverName);
        case QSslError::CertificateRevoked:
            return QStringLiteral("the server's certificate (%1) has been revoked")
                .arg(subjectOf(certificate));
        case QSslError::NoPeerCertificate:
            return QStringLiteral("the server presented no certificate");
        default:
            break;
        }
    }
    // None of the listed kinds was found, so the first error stands for all of them. With a
    // certificate attached, the message names its subject, its issuer and the ca= file, with the
    // check's own wording in parentheses.
    if (!context.errors.isEmpty()) {
        const QSslCertificate certificate = context.errors.first().certificate();
        if (!certificate.isNull()) {
            return QStringLiteral("the server's certificate (%1, issued by %2) is not signed by "
                                  "a CA in %3 (%4): name the CA that signed it in ca=FILE, or "
                                  "leave ca= out to trust this server by its fingerprint")
                .arg(subjectOf(certificate), issuerOf(certificate), tls.caFile,
                     context.errors.first().errorString());
        }
        return QStringLiteral("the server's certificate is not accepted: %1")
            .arg(context.errors.first().errorString());
    }
    // An empty string tells explainTlsFailure that no certificate finding applies, so it goes on
    // to the library's text.
    return {};
}

// True when the text contains any of the phrases, ignoring case; an empty text matches none.
bool mentions(const QString& text, std::initializer_list<const char*> phrases)
{
    for (const char* phrase : phrases) {
        if (text.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// Any multiple of 1000 is shown in seconds, so 0 gives "0 s". 1500 leaves a remainder of 500 and
// stays in milliseconds.
QString durationText(qint64 ms)
{
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

TlsClientSetup tlsClientSetup(const TlsSettings& tls)
{
    // Each option that cannot be used sets problem and returns at once. The configuration is
    // stored only at the end, so a caller that gets a problem never gets a half-built
    // configuration with it.
    TlsClientSetup setup;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // TLS 1.0 and 1.1 are refused, whatever the system default allows.
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    try {
        if (!tls.caFile.isEmpty()) {
            // A file that cannot be read leaves through the FileError catch below, with that
            // error's own text as the problem.
            const QByteArray pem = readRegularFile(tls.caFile, kMaxCertificateFileBytes);
            QList<QSslCertificate> authorities = parseCertificates(pem, false);
            // PEM is tried first; when it finds no certificate, the same bytes are tried as DER. A
            // CA file may therefore be in either form, and each attempt is cached under its own
            // key.
            if (authorities.isEmpty())
                authorities = parseCertificates(pem, true);
            if (authorities.isEmpty()) {
                setup.problem = QStringLiteral("%1 (ca=) holds no certificate in PEM or DER form")
                                    .arg(tls.caFile);
                return setup;
            }
            // Only the named CA: a device server's certificate from a private CA must not
            // be accepted because some public CA signed another one for the same name.
            configuration.setCaCertificates(authorities);
            configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        } else {
            // Taken at the handshake; its fingerprint is checked before anything is sent.
            configuration.setCaCertificates({});
            configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
        }
        // A client certificate is set up only when cert= is given. key= is read only in that case,
        // so a key named without a certificate has no effect.
        if (!tls.certFile.isEmpty()) {
            const QByteArray pem = readRegularFile(tls.certFile, kMaxCertificateFileBytes);
            // Unlike the CA file, the client certificate is accepted in PEM form only. Every
            // certificate in the file goes into the chain that is sent, the first being the
            // client's own.
            const QList<QSslCertificate> chain = parseCertificates(pem, false);
            if (chain.isEmpty()) {
                setup.problem =
                    QStringLiteral("%1 (cert=) holds no certificate in PEM form").arg(tls.certFile);
                return setup;
            }
#ifndef Q_OS_WIN
            // A key file that does not exist passes this check; the read below then decides what
            // happens.
            const QFileInfo keyInfo(tls.keyFile);
            if (keyInfo.exists() &&
                (keyInfo.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))) {
                setup.problem = QStringLiteral("the private key %1 (key=) may be read by other "
                                               "users of this computer, so it is not used: "
                                               "chmod 600 %1")
                                    .arg(tls.keyFile);
                return setup;
            }
#endif
            const QByteArray keyPem = readRegularFile(tls.keyFile, kMaxCertificateFileBytes);
            QSslKey key;
            // The options do not name the key's algorithm, so EC, RSA and DSA are tried in that
            // order until one parses. No passphrase is given, so an encrypted key parses as none
            // of them.
            for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa, QSsl::Dsa}) {
                key = QSslKey(keyPem, algorithm, QSsl::Pem);
                if (!key.isNull())
                    break;
            }
            if (key.isNull()) {
                setup.problem = QStringLiteral("%1 (key=) holds no unencrypted private key in "
                                               "PEM form")
                                    .arg(tls.keyFile);
                return setup;
            }
            configuration.setLocalCertificateChain(chain);
            configuration.setPrivateKey(key);
        }
    } catch (const FileError& error) {
        setup.problem = QString::fromUtf8(error.what());
        return setup;
    }
    setup.configuration = configuration;
    return setup;
}

// Causes are tried from the most certain to the least: the certificate check's findings, then
// known phrases in the TLS library's text, then whether the handshake had finished, then the
// socket error alone.
QString explainTlsFailure(const TlsFailureContext& context)
{
    const PortTarget& target = context.target;
    const TlsSettings& tls = target.tls;
    if (const QString certificate = explainCertificateErrors(context); !certificate.isEmpty())
        return certificate;

    const QString& text = context.socketErrorText;
    // The library's own words are appended in parentheses to most of the messages below, so its
    // exact wording is not lost.
    const QString library = text.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(text);
    // These phrases mean the bytes that came back were not TLS records. The hint offers the same
    // address with the plain scheme.
    if (mentions(text, {"wrong version number", "packet length too long", "unknown protocol",
                        "record layer failure", "http request", "unexpected message"})) {
        return QStringLiteral("the server does not answer in TLS%1; %2")
            .arg(library, plainHint(target));
    }
    if (mentions(text, {"excessive message size", "cert length mismatch", "too long",
                        "message too long"})) {
        return QStringLiteral("the server sent a certificate chain larger than a TLS client "
                              "accepts%1: the server is misconfigured or not the device server "
                              "it claims to be")
            .arg(library);
    }
    // A refusing alert during the handshake, or a drop after the handshake had completed, is read
    // as the server rejecting this client. Without cert= the message asks for one; with cert= it
    // names that file.
    const bool clientRefused = mentions(text, {"certificate required", "bad certificate",
                                               "unknown ca", "certificate unknown", "access denied",
                                               "handshake failure", "certificate expired"});
    if (clientRefused || context.handshakeDone) {
        if (tls.certFile.isEmpty()) {
            return QStringLiteral("the server ended the connection %1%2: most likely it "
                                  "requires a client certificate; add &cert=FILE&key=FILE to "
                                  "the address")
                .arg(context.handshakeDone ? QStringLiteral("right after the TLS handshake")
                                           : QStringLiteral("during the TLS handshake"),
                     library);
        }
        return QStringLiteral("the server ended the connection %1%2: most likely it does not "
                              "accept the client certificate %3; ask the server's administrator "
                              "to allow it")
            .arg(context.handshakeDone ? QStringLiteral("right after the TLS handshake")
                                       : QStringLiteral("during the TLS handshake"),
                 library, tls.certFile);
    }
    // A close with no telling phrase may come from a plain server or from a refusal, so the
    // message gives both causes.
    if (context.socketError == QAbstractSocket::RemoteHostClosedError) {
        return QStringLiteral("the server closed the connection during the TLS handshake: it "
                              "may not speak TLS (%1) or may not accept this client")
            .arg(plainHint(target));
    }
    return QStringLiteral("the TLS handshake failed%1").arg(library);
}

// waitedMs is worded by durationText: 10000 reads "10 s", 2500 reads "2500 ms".
QString explainTlsStall(const PortTarget& target, qint64 waitedMs)
{
    return QStringLiteral("the TLS handshake did not finish within %1: the server accepted the "
                          "connection but does not answer in TLS; %2")
        .arg(durationText(waitedMs), plainHint(target));
}

} // namespace qv
