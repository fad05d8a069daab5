// qv418k-cli through Debian's ser2net behind TLS, the simulated instrument as its device:
// an unknown server refused with its fingerprint until --trust names it, then kept for the
// next run; a profile read from a server verified against a CA file with a client
// certificate; a --trust that is no fingerprint refused before anything is opened.

#include "cli_run.h"
#include "profile.h"
#include "ser2net_process.h"
#include "sim_process.h"
#include "tls_certificates.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Mode = Ser2netProcess::Mode;

class TestCliTls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void unknownServerNeedsTrustThenIsKept();
    void readVerifiedWithClientCertificate();
    void trustThatIsNoFingerprintIsUsageError();

private:
    TlsCertificates m_certificates;
    QTemporaryDir m_home;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<Ser2netProcess> m_server;
};

void TestCliTls::initTestCase()
{
    if (Ser2netProcess::binary().isEmpty() || TlsCertificates::binary().isEmpty())
        QSKIP("ser2net and openssl (Debian packages ser2net, openssl) are needed");
    QVERIFY(m_certificates.make());
    QVERIFY(m_home.isValid());
    // The tool run by the tests keeps its trusted servers here, never in the user's folder.
    qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
}

void TestCliTls::init()
{
    QFile::remove(m_home.filePath("qv418k/known-servers"));
    m_sim = std::make_unique<SimProcess>();
    QVERIFY2(m_sim->address().startsWith("/dev/"), qPrintable(m_sim->address()));
    m_server = std::make_unique<Ser2netProcess>();
}

void TestCliTls::cleanup()
{
    m_server.reset();
    QVERIFY(!m_sim || m_sim->stop());
    m_sim.reset();
}

void TestCliTls::unknownServerNeedsTrustThenIsKept()
{
    QVERIFY(m_server->startTls(
        Mode::Rfc2217, Ser2netProcess::freePort(), m_sim->address(), "19200e71",
        {m_certificates.path("server.crt"), m_certificates.path("server.key"), {}}));
    const QString port = m_server->address();
    const QString fingerprint = m_certificates.fingerprint("server.crt");

    const CliRun refused = runCli({"identify", "--port", port});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.err.contains("not known to this computer") &&
                 refused.err.contains("--trust " + fingerprint),
             qPrintable(describe(refused)));
    QVERIFY(!QFile::exists(m_home.filePath("qv418k/known-servers")));

    // As openssl prints it, in lower case and without colons: the same fingerprint.
    QString typed = fingerprint;
    typed = "SHA256:" + typed.mid(7).remove(':').toLower();
    const CliRun trusted = runCli({"identify", "--port", port, "--trust", typed});
    QVERIFY2(trusted.exitCode == 0, qPrintable(describe(trusted)));
    QCOMPARE(lines(trusted.out), QStringList{"QV418K-TR SIM V1.0"});

    const CliRun known = runCli({"identify", "--port", port});
    QVERIFY2(known.exitCode == 0, qPrintable(describe(known)));

    // Another fingerprint given does not make a known server unknown or trusted otherwise.
    const CliRun other =
        runCli({"identify", "--port", port, "--trust", "SHA256:" + QString(64, 'A')});
    QVERIFY2(other.exitCode == 0, qPrintable(describe(other)));
}

void TestCliTls::readVerifiedWithClientCertificate()
{
    const QString allowed = m_certificates.path("auth/engineer/allowed_certs");
    QDir().mkpath(allowed);
    QFile::copy(m_certificates.path("ca.crt"), allowed + "/ca.crt");
    QProcess rehash;
    rehash.start(TlsCertificates::binary(), {"rehash", allowed});
    QVERIFY(rehash.waitForFinished(10000));
    QVERIFY(m_server->startTls(Mode::Raw, Ser2netProcess::freePort(), m_sim->address(), "9600n81",
                               {m_certificates.path("server.crt"),
                                m_certificates.path("server.key"), m_certificates.path("auth")}));
    const QString port = m_server->address() + "?ca=" + m_certificates.path("ca.crt") +
                         "&cert=" + m_certificates.path("client.crt") +
                         "&key=" + m_certificates.path("client.key");
    QTemporaryDir out;
    const QString file = out.filePath("unit.json");
    const CliRun read = runCli({"read", "--port", port, "--output", file});
    QVERIFY2(read.exitCode == 0 && read.err.isEmpty(), qPrintable(describe(read)));
    QCOMPARE(qv::loadProfile(file).readFrom, port);

    // Without the client certificate the server hangs up, and the tool says why.
    const CliRun refused =
        runCli({"read", "--port", m_server->address() + "?ca=" + m_certificates.path("ca.crt")});
    QCOMPARE(refused.exitCode, 3);
    QVERIFY2(refused.err.contains("requires a client certificate"), qPrintable(describe(refused)));
}

void TestCliTls::trustThatIsNoFingerprintIsUsageError()
{
    const CliRun run =
        runCli({"identify", "--port", "rfc2217+tls://127.0.0.1:1", "--trust", "SHA1:00:11"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("--trust takes SHA256:"), qPrintable(describe(run)));
}

QTEST_GUILESS_MAIN(TestCliTls)
#include "tst_cli_tls.moc"
