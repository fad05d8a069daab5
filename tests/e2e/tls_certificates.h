#pragma once

#include <QString>
#include <QTemporaryDir>

// Certificates made for a test with the openssl program, in a folder of their own: a CA,
// a server certificate it signed for "localhost" and 127.0.0.1, a client certificate
// (CN=engineer), an expired server certificate, one for another name, and a second CA
// with a server certificate of its own (to stand in for a replaced or an impersonating
// server). Keys are EC P-256 and unencrypted, readable by the owner only.
class TlsCertificates
{
public:
    // The installed openssl, or empty.
    static QString binary();

    // Makes them all; false with a warning when openssl fails.
    bool make();

    QString path(const QString& name) const { return m_folder.filePath(name); }
    QString folder() const { return m_folder.path(); }

    // File names in folder(): "ca.crt", "server.crt"/"server.key", "client.crt"/"client.key",
    // "expired.crt"/"expired.key", "othername.crt"/"othername.key", "otherca.crt",
    // "impostor.crt"/"impostor.key" (signed by otherca, for localhost).

    // "SHA256:AB:CD:..." of a certificate file, as openssl prints it.
    QString fingerprint(const QString& name) const;

private:
    bool run(const QStringList& arguments);
    bool makeKey(const QString& name);
    bool signedCertificate(const QString& name, const QString& subject, const QString& ca,
                           const QString& extensions, const QString& startDate,
                           const QString& endDate);

    QTemporaryDir m_folder;
};
