// The per-user list of trusted device servers: fingerprints as people type them, the file
// kept line by line, and files that cannot be read never taken for an empty list.

#include "known_servers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kHex = QStringLiteral(
    "SHA256:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:"
    "D2:E1:F0");

constexpr const char* kExpected =
    "SHA256:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:"
    "D2:E1:F0";

struct FingerprintCase
{
    const char* typed;
    const char* normalized; // nullptr: refused
};

class FingerprintTest : public ::testing::TestWithParam<FingerprintCase>
{
};

TEST_P(FingerprintTest, NormalizesOrRefuses)
{
    const auto result = qv::normalizeFingerprint(QString::fromUtf8(GetParam().typed));
    if (GetParam().normalized == nullptr) {
        EXPECT_FALSE(result.has_value()) << result->toStdString();
    } else {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->toStdString(), GetParam().normalized);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typed, FingerprintTest,
    ::testing::Values(
        // as `openssl x509 -fingerprint -sha256` prints it, and in lower case without colons
        FingerprintCase{"SHA256:0F:1E:2D:3C:4B:5A:69:78:87:96:A5:B4:C3:D2:E1:F0:0F:1E:2D:3C:4B:5A:"
                        "69:78:87:96:A5:B4:C3:D2:E1:F0",
                        kExpected},
        FingerprintCase{"sha256:0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0",
                        kExpected},
        // as ssh prints it: base64 of the same 32 bytes
        FingerprintCase{"SHA256:Dx4tPEtaaXiHlqW0w9Lh8A8eLTxLWml4h5altMPS4fA", kExpected},
        FingerprintCase{"SHA256:0f1e", nullptr}, // too short
        FingerprintCase{"0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0",
                        nullptr},
        FingerprintCase{"SHA1:0F:1E", nullptr},
        FingerprintCase{"SHA256:zz1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0",
                        nullptr}));

class KnownServersTest : public ::testing::Test
{
protected:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath("qv418k/known-servers"); }
    qv::ServerCertificate server(const QString& key, const QString& fingerprint) const
    {
        qv::ServerCertificate shown;
        shown.server = key;
        shown.fingerprint = fingerprint;
        shown.subject = "CN=ser2net-a\nforged-host SHA256:00"; // a hostile subject
        return shown;
    }
};

TEST_F(KnownServersTest, KeepsOtherLinesAndReplacesTheServersOwn)
{
    const QString other = *qv::normalizeFingerprint("SHA256:" + QString(64, 'a'));
    const qv::KnownServers known(path());
    QString problem;
    EXPECT_FALSE(known.fingerprintOf("h:1", &problem).has_value());
    EXPECT_TRUE(problem.isEmpty());

    ASSERT_EQ(known.remember(server("h:1", other)).toStdString(), "");
    ASSERT_EQ(known.remember(server("[::1]:2", other)).toStdString(), "");
    // A line added by hand that this program cannot read stays as it is.
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("a line from someone else\n");
    }
    ASSERT_EQ(known.remember(server("h:1", kHex)).toStdString(), "");

    EXPECT_EQ(known.fingerprintOf("h:1", &problem), kHex);
    EXPECT_EQ(known.fingerprintOf("[::1]:2", &problem), other);
    // The subject's line break did not make a line of its own.
    EXPECT_FALSE(known.fingerprintOf("forged-host", &problem).has_value());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains("a line from someone else\n"));
    EXPECT_EQ(text.count("h:1 "), 1) << text.toStdString();
}

TEST_F(KnownServersTest, UnreadableFileIsAProblemNotAnUnknownServer)
{
    QDir().mkpath(path()); // a folder where the file should be
    const qv::KnownServers known(path());
    QString problem;
    EXPECT_FALSE(known.fingerprintOf("h:1", &problem).has_value());
    EXPECT_TRUE(problem.contains("cannot be read")) << problem.toStdString();
    EXPECT_FALSE(known.remember(server("h:1", kHex)).isEmpty());
}

TEST_F(KnownServersTest, OversizedFileIsRefused)
{
    QDir().mkpath(QFileInfo(path()).absolutePath());
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2 * 1024 * 1024, '#'));
    file.close();
    QString problem;
    EXPECT_FALSE(qv::KnownServers(path()).fingerprintOf("h:1", &problem).has_value());
    EXPECT_FALSE(problem.isEmpty());
}

TEST_F(KnownServersTest, FileThatCannotBeWrittenIsReported)
{
    // Its folder is a regular file: nothing can be made there.
    QFile blocker(m_dir.filePath("qv418k"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString failure = qv::KnownServers(path()).remember(server("h:1", kHex));
    // Messages name paths with the platform's own separators.
    EXPECT_TRUE(failure.contains(QDir::toNativeSeparators(path()))) << failure.toStdString();
}

TEST(ServerKey, HostInLowerCaseIpv6InBrackets)
{
    EXPECT_EQ(qv::serverKey("TS-3.Plant", 4001).toStdString(), "ts-3.plant:4001");
    EXPECT_EQ(qv::serverKey("::1", 5000).toStdString(), "[::1]:5000");
    EXPECT_EQ(qv::serverKey("127.0.0.1", 1).toStdString(), "127.0.0.1:1");
}

} // namespace
