// What a TLS device server address's files turn into: a CA file, or a client certificate and
// key, read again at every open. Certificates parsed from the same contents are reused, so
// a file changed between two opens must be seen as changed, and a key that has become
// readable by others must be refused however recently it was accepted.

#include "tls_client.h"

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace {

// Two self-signed CA certificates of the same size (a file replaced by the other keeps its
// size), and the first one's key.
const char* const kCaA = "-----BEGIN CERTIFICATE-----\n"
                         "MIIBfjCCASWgAwIBAgIUER9lnO5x+g9aPatANIN3XQBo914wCgYIKoZIzj0EAwIw\n"
                         "FDESMBAGA1UEAwwJVGVzdCBDQSBhMCAXDTI2MTIxMzA5MDkwNFoYDzIxMjYxMTE5\n"
                         "MDkwOTA0WjAUMRIwEAYDVQQDDAlUZXN0IENBIGEwWTATBgcqhkjOPQIBBggqhkjO\n"
                         "PQMBBwNCAASe0l1IDkUJrwvLk4QUhlyBePlWxMWmmxC5F9yXJ7GJ5TkV2COMESsG\n"
                         "csy4oyXhMlfCodiwa1x3neQuAFoAAq7fo1MwUTAdBgNVHQ4EFgQUI6/Cm2XE2IGr\n"
                         "bx/+NAlCZ2dFpvQwHwYDVR0jBBgwFoAUI6/Cm2XE2IGrbx/+NAlCZ2dFpvQwDwYD\n"
                         "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiBoWcGhJ4W/ngyEd686ys6Z\n"
                         "ddYgwuLFZVJ+Ru9hC5lGAwIgHuBdYD8oMBWYeTGFtos2PEALTgLO0Bjvv0ym92Br\n"
                         "zJU=\n"
                         "-----END CERTIFICATE-----\n";
const char* const kCaB = "-----BEGIN CERTIFICATE-----\n"
                         "MIIBfjCCASWgAwIBAgIUTZkJtbfDPupQj0PT9YsOmqrO99YwCgYIKoZIzj0EAwIw\n"
                         "FDESMBAGA1UEAwwJVGVzdCBDQSBiMCAXDTI2MTIxMzA5MDkwNFoYDzIxMjYxMTE5\n"
                         "MDkwOTA0WjAUMRIwEAYDVQQDDAlUZXN0IENBIGIwWTATBgcqhkjOPQIBBggqhkjO\n"
                         "PQMBBwNCAATzpQSm8dW2x1ELTVYYWj/aCAQKXdr4iW6lnon36HOiMpUIjFofYNwB\n"
                         "P+dGFDcAV2V7CO9KixL4xuDuI59xw08fo1MwUTAdBgNVHQ4EFgQUGt7KpQ82mMze\n"
                         "A66HOqPgCxmNicwwHwYDVR0jBBgwFoAUGt7KpQ82mMzeA66HOqPgCxmNicwwDwYD\n"
                         "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNHADBEAiB/IRGYGx0pC+efFjPYQFLU\n"
                         "faR4ZrUVuZRIAMmsex84kQIgNd4SAodKAHHuKdzzWGN7jCXioxvt/D5cD0v4tobb\n"
                         "O1Y=\n"
                         "-----END CERTIFICATE-----\n";
const char* const kKeyA = "-----BEGIN PRIVATE KEY-----\n"
                          "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgMZHFw+iu2R1AYHcw\n"
                          "vwTXBYjrOygQMuoKAJseMBPJwcWhRANCAASe0l1IDkUJrwvLk4QUhlyBePlWxMWm\n"
                          "mxC5F9yXJ7GJ5TkV2COMESsGcsy4oyXhMlfCodiwa1x3neQuAFoAAq7f\n"
                          "-----END PRIVATE KEY-----\n";

bool writeFile(const QString& path, const QByteArray& contents,
               QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size() && file.setPermissions(permissions);
}

QString commonNameOfCa(const qv::TlsClientSetup& setup)
{
    const QList<QSslCertificate> authorities = setup.configuration.caCertificates();
    return authorities.size() == 1
               ? authorities.front().subjectInfo(QSslCertificate::CommonName).join(',')
               : QStringLiteral("%1 CA certificates").arg(authorities.size());
}

struct ChangedCaCase
{
    const char* name;
    const char* replacement; // the CA file's new contents
    const char* expectedCa;  // the CA then in use; nullptr: refused
    const char* problem;     // part of the refusal
};

void PrintTo(const ChangedCaCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChangedCaFile : public ::testing::TestWithParam<ChangedCaCase>
{
};

TEST_P(ChangedCaFile, IsReadAgainAtTheNextOpen)
{
    const ChangedCaCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qv::TlsSettings tls;
    tls.enabled = true;
    tls.caFile = folder.filePath("ca.crt");

    ASSERT_TRUE(writeFile(tls.caFile, kCaA));
    const qv::TlsClientSetup first = qv::tlsClientSetup(tls);
    ASSERT_TRUE(first.problem.isEmpty()) << first.problem.toStdString();
    EXPECT_EQ(commonNameOfCa(first), "Test CA a");

    ASSERT_TRUE(writeFile(tls.caFile, c.replacement));
    const qv::TlsClientSetup second = qv::tlsClientSetup(tls);
    if (c.expectedCa != nullptr) {
        ASSERT_TRUE(second.problem.isEmpty()) << second.problem.toStdString();
        EXPECT_EQ(commonNameOfCa(second), c.expectedCa);
    } else {
        EXPECT_TRUE(second.problem.contains(c.problem)) << second.problem.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    TlsClient, ChangedCaFile,
    ::testing::Values(ChangedCaCase{"another CA, same size", kCaB, "Test CA b", nullptr},
                      ChangedCaCase{"no certificate left", "not a certificate\n", nullptr,
                                    "holds no certificate"}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

#ifndef Q_OS_WIN
TEST(TlsClient, KeyMadeReadableByOthersIsRefusedAfterBeingAccepted)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    qv::TlsSettings tls;
    tls.enabled = true;
    tls.certFile = folder.filePath("client.crt");
    tls.keyFile = folder.filePath("client.key");
    ASSERT_TRUE(writeFile(tls.certFile, kCaA));
    ASSERT_TRUE(writeFile(tls.keyFile, kKeyA));
    const qv::TlsClientSetup accepted = qv::tlsClientSetup(tls);
    ASSERT_TRUE(accepted.problem.isEmpty()) << accepted.problem.toStdString();
    EXPECT_EQ(accepted.configuration.localCertificateChain().size(), 1);

    ASSERT_TRUE(QFile::setPermissions(tls.keyFile, QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ReadGroup | QFile::ReadOther));
    const qv::TlsClientSetup refused = qv::tlsClientSetup(tls);
    EXPECT_TRUE(refused.problem.contains("may be read by other users"))
        << refused.problem.toStdString();
}
#endif

} // namespace
