// The serial link to device servers behind TLS: Debian's ser2net with an ssl accepter
// (and clientauth) in front of the simulated instrument, certificates made by openssl
// for the test; and hostile TLS peers on 127.0.0.1 that stall, send garbage, send a
// 1 MiB certificate chain or hang up after the handshake.

#include "command_builder.h"
#include "known_servers.h"
#include "ser2net_process.h"
#include "serial_link.h"
#include "sim_process.h"
#include "tls_certificates.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

using Mode = Ser2netProcess::Mode;

Q_DECLARE_METATYPE(Ser2netProcess::Mode)

namespace {

// Line settings given to every ser2net accepter started here, including the one restarted on the
// same port with the impostor certificate.
const QString kLine = QStringLiteral("9600n81");
// Longest wait, in ms, for a first report or a trust prompt. Tests with a shorter open timeout
// still wait up to this long, then check elapsedMs against their own deadline.
constexpr int kWaitMs = 15000;

// What one open came to: each report the link gave, in order.
struct Outcome
{
    // Set only by the opened signal and never cleared, so a later failure or loss leaves it true;
    // tests that need one clean outcome compare reports instead.
    bool opened = false;
    // Holds the last failure text: a connectionLost after openFailed overwrites the open's
    // message.
    QString failure;     // the window's words
    QString detail;      // the command line's words
    QStringList reports; // "opened", "failed", "lost" as they came
    // Time from open() to the first report, taken before the settle wait, so settleMs never counts
    // against a deadline.
    qint64 elapsedMs = 0;
};

// Hooks all three outcomes before calling open, waits for the first report, then waits settleMs
// more so that an unwanted second report also lands in reports. If no report comes within kWaitMs,
// reports stays empty and elapsedMs is about kWaitMs.
Outcome openAndWait(qv::SerialLink& link, const QString& address, int settleMs = 300)
{
    Outcome outcome;
    // The link is the context object; the lambdas capture the local outcome by reference.
    QMetaObject::Connection a = QObject::connect(&link, &qv::SerialLink::opened, &link, [&] {
        outcome.opened = true;
        outcome.reports << "opened";
    });
    QMetaObject::Connection b = QObject::connect(&link, &qv::SerialLink::openFailed, &link,
                                                 [&](const qv::OpenFailure& failure) {
                                                     outcome.failure = failure.message;
                                                     outcome.detail = failure.detail;
                                                     outcome.reports << "failed";
                                                 });
    QMetaObject::Connection c =
        QObject::connect(&link, &qv::SerialLink::connectionLost, &link, [&](const QString& m) {
            outcome.failure = m;
            outcome.reports << "lost";
        });
    QElapsedTimer clock;
    clock.start();
    link.open(address);
    (void)QTest::qWaitFor([&] { return !outcome.reports.isEmpty(); }, kWaitMs);
    outcome.elapsedMs = clock.elapsed();
    QTest::qWait(settleMs); // a second report would come now
    // The disconnects are required: the link outlives this call, and any later signal would
    // otherwise write into the returned function's dead outcome.
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    return outcome;
}

// Sends "Communication Test" and waits for the settled answer.
QByteArray communicationTest(qv::SerialLink& link)
{
    // LinkTest takes no arguments; requestCode is dereferenced, so this frame must carry one, and
    // beginCommand is told it before any byte is sent.
    const qv::CommandFrame frame = qv::buildCommand(qv::Command::LinkTest, {});
    link.beginCommand(*frame.requestCode);
    // The spy exists before send, so a settle expiry from this exchange cannot be missed.
    QSignalSpy settled(&link, &qv::SerialLink::settleTimerExpired);
    if (!link.send(QByteArray::fromStdString(frame.bytes)))
        return {};
    (void)QTest::qWaitFor([&] { return !link.latestReply().isEmpty() && settled.count() > 0; },
                          5000);
    // Returned even if the wait timed out; an empty array means no reply or a failed send, and
    // callers' QCOMPARE against the banner then fails.
    return link.latestReply();
}

// Percent-encodes a path for a query value but keeps '/', so "/tmp/a b/ca.crt" becomes
// "/tmp/a%20b/ca.crt".
QString percent(const QString& path)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// One line for QVERIFY2 messages, e.g. "reports failed,lost after 210 ms: Cannot connect to … |
// detail".
QString describe(const Outcome& outcome)
{
    return QStringLiteral("reports %1 after %2 ms: %3 | %4")
        .arg(outcome.reports.join(','))
        .arg(outcome.elapsedMs)
        .arg(outcome.failure, outcome.detail);
}

} // namespace

// A peer on 127.0.0.1 that misbehaves in one way; the link must end in one report within
// its deadline.
class HostileTlsPeer : public QObject
{
public:
    // Stall and Garbage are served by the plain TCP listener, because neither ever speaks TLS;
    // HugeChain and CloseAfterHandshake use the TLS server.
    enum class Kind { Stall, Garbage, HugeChain, CloseAfterHandshake };

    // Loads the server certificate and key, builds the chain, and starts both listeners on
    // loopback with ephemeral ports; port() chooses which one the client is sent to.
    HostileTlsPeer(Kind kind, const TlsCertificates& certificates) : m_kind(kind)
    {
        QFile certificate(certificates.path("server.crt"));
        QFile key(certificates.path("server.key"));
        certificate.open(QIODevice::ReadOnly);
        key.open(QIODevice::ReadOnly);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        const QSslCertificate leaf(certificate.readAll());
        QList<QSslCertificate> chain{leaf};
        // Only HugeChain gets the extra copies; every other kind presents just the leaf.
        if (kind == Kind::HugeChain) {
            QFile ca(certificates.path("ca.crt"));
            ca.open(QIODevice::ReadOnly);
            const QSslCertificate authority(ca.readAll());
            // About 1 MiB of certificates after the server's own.
            const int copies =
                int((1024 * 1024) / std::max<qsizetype>(1, authority.toDer().size()));
            for (int i = 0; i < copies; ++i)
                chain << authority;
        }
        configuration.setLocalCertificateChain(chain);
        // The key is parsed as an elliptic-curve key in the default PEM encoding.
        configuration.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        // The peer never asks the client for a certificate, so client-auth paths play no part in
        // these cases.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(configuration);
        m_plain.listen(QHostAddress::LocalHost);
        connect(&m_plain, &QTcpServer::newConnection, this, &HostileTlsPeer::onPlain);
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &HostileTlsPeer::onTls);
    }

    quint16 port() const
    {
        return m_kind == Kind::Stall || m_kind == Kind::Garbage ? m_plain.serverPort()
                                                                : m_server.serverPort();
    }

private:
    // Takes every pending connection. Garbage writes 64 KiB of bytes computed from their index,
    // which is not a TLS record. Stall writes nothing, so the client's handshake can only end by
    // its own open deadline. Sockets stay owned by the server object.
    void onPlain()
    {
        while (QTcpSocket* socket = m_plain.nextPendingConnection()) {
            if (m_kind == Kind::Garbage) {
                QByteArray noise(64 * 1024, '\0');
                for (qsizetype i = 0; i < noise.size(); ++i)
                    noise[i] = char((i * 131 + 7) & 0xFF);
                socket->write(noise);
            }
            // Stall: reads the client's hello and says nothing.
        }
    }
    // QSslServer hands out QSslSocket objects, so the cast holds. Only CloseAfterHandshake acts;
    // HugeChain just keeps the socket after its chain has been offered.
    void onTls()
    {
        while (QTcpSocket* next = m_server.nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(next);
            if (m_kind == Kind::CloseAfterHandshake)
                QTimer::singleShot(50, socket, [socket] { socket->disconnectFromHost(); });
        }
    }

    Kind m_kind;
    QTcpServer m_plain;
    QSslServer m_server;
};

// Lets the Kind column travel through QTest data rows and QFETCH.
Q_DECLARE_METATYPE(HostileTlsPeer::Kind)

class TestTlsLink : public QObject
{
    Q_OBJECT
private slots:
    // Skips the whole suite when ser2net, openssl or a Qt TLS backend is missing; otherwise makes
    // the certificates once for every test.
    void initTestCase();
    // Gives each test no pinned servers, no run-only trust, a fresh simulator and a fresh link.
    void init();
    // Resets the link first, then the server and the simulator that it connects through.
    void cleanup();

    void verifiedAgainstCaAnswers_data();
    void verifiedAgainstCaAnswers();
    void unknownServerRefusedUntilTrustedThenKept();
    void changedCertificateIsImpersonation();
    void operatorIsAskedAndAnswerHolds();
    void failuresSayWhatToDo_data();
    void failuresSayWhatToDo();
    void plainClientToTlsServerIsNamed();
    void hostilePeers_data();
    void hostilePeers();
    void renegotiationKeepsTheLineOrEndsItOnce_data();
    void renegotiationKeepsTheLineOrEndsItOnce();

private:
    // certificate is a file stem: "server" means server.crt and server.key.
    bool startServer(Mode mode, const QString& certificate, bool clientAuth = false);
    QString authDir();

    // Made once in initTestCase and shared by every test; each path() names a file in its folder.
    TlsCertificates m_certificates;
    // Becomes XDG_CONFIG_HOME, so the known-servers file lands here.
    QTemporaryDir m_home;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<Ser2netProcess> m_server;
    std::unique_ptr<qv::SerialLink> m_link;
};

void TestTlsLink::initTestCase()
{
    if (Ser2netProcess::binary().isEmpty() || TlsCertificates::binary().isEmpty())
        QSKIP("ser2net and openssl (Debian packages ser2net, openssl) are needed");
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");
    QVERIFY(m_certificates.make());
    QVERIFY(m_home.isValid());
    // The trusted servers go to this test's own folder, never the user's.
    qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
}

void TestTlsLink::init()
{
    // Each test starts with no pinned server; the file lives under the XDG_CONFIG_HOME set in
    // initTestCase.
    QFile::remove(qv::KnownServers::defaultPath());
    // An empty list leaves only the known-servers file as a source of trust.
    qv::trustFingerprintsForThisRun({});
    m_sim = std::make_unique<SimProcess>();
    // Each test drives the simulator through a device path; the message shows what was given
    // instead.
    QVERIFY2(m_sim->address().startsWith("/dev/"), qPrintable(m_sim->address()));
    m_link = std::make_unique<qv::SerialLink>();
}

void TestTlsLink::cleanup()
{
    m_link.reset();
    m_server.reset();
    m_sim.reset();
}

// ser2net's clientauth looks for the client's CA in AUTHDIR/<client CN>/allowed_certs.
QString TestTlsLink::authDir()
{
    // The folder is named for the client certificate's CN, as ser2net looks it up.
    const QString allowed = m_certificates.path("auth/engineer/allowed_certs");
    QDir().mkpath(allowed);
    QFile::copy(m_certificates.path("ca.crt"), allowed + "/ca.crt");
    QProcess rehash;
    // openssl rehash adds the hash-named links OpenSSL uses to find CA files in a directory; its
    // result is not checked.
    rehash.start(TlsCertificates::binary(), {"rehash", allowed});
    rehash.waitForFinished(10000);
    return m_certificates.path("auth");
}

bool TestTlsLink::startServer(Mode mode, const QString& certificate, bool clientAuth)
{
    m_server = std::make_unique<Ser2netProcess>();
    Ser2netProcess::Tls tls{m_certificates.path(certificate + ".crt"),
                            m_certificates.path(certificate + ".key"),
                            clientAuth ? authDir() : QString()};
    // A fresh free port each time, with the simulator's device behind it; an empty authdir means
    // no client certificate is asked for.
    return m_server->startTls(mode, Ser2netProcess::freePort(), m_sim->address(), kLine, tls);
}

void TestTlsLink::verifiedAgainstCaAnswers_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("clientAuth");
    // Four rows: each mode, with and without a client certificate.
    QTest::newRow("socket+tls") << Mode::Raw << false;
    QTest::newRow("rfc2217+tls") << Mode::Rfc2217 << false;
    QTest::newRow("socket+tls, client certificate") << Mode::Raw << true;
    QTest::newRow("rfc2217+tls, client certificate") << Mode::Rfc2217 << true;
}

void TestTlsLink::verifiedAgainstCaAnswers()
{
    QFETCH(Mode, mode);
    QFETCH(bool, clientAuth);
    QVERIFY(startServer(mode, "server", clientAuth));
    QString address = m_server->address() + "?ca=" + percent(m_certificates.path("ca.crt"));
    if (clientAuth)
        address += "&cert=" + m_certificates.path("client.crt") +
                   "&key=" + m_certificates.path("client.key");
    const Outcome outcome = openAndWait(*m_link, address);
    QVERIFY2(outcome.reports == QStringList{"opened"}, qPrintable(describe(outcome)));
    QCOMPARE(communicationTest(*m_link), QByteArray("QV418K-TR SIM V1.0\r\n"));
    // Verified against the CA: nothing is kept as a pinned server.
    QVERIFY(!QFile::exists(qv::KnownServers::defaultPath()));
}

void TestTlsLink::unknownServerRefusedUntilTrustedThenKept()
{
    QVERIFY(startServer(Mode::Rfc2217, "server"));
    // There is no ca= in these addresses, so the server is trusted only by its pinned fingerprint.
    const QString fingerprint = m_certificates.fingerprint("server.crt");

    // First open: unknown, refused, and the command-line detail names the --trust argument to use.
    const Outcome refused = openAndWait(*m_link, m_server->address());
    QVERIFY2(refused.reports == QStringList{"failed"}, qPrintable(describe(refused)));
    QVERIFY2(refused.detail.contains("--trust " + fingerprint), qPrintable(refused.detail));
    QVERIFY2(refused.failure.contains("Subject: CN=localhost"), qPrintable(refused.failure));
    QVERIFY(!QFile::exists(qv::KnownServers::defaultPath()));

    // Trust for this run only; the open that follows must store it.
    qv::trustFingerprintsForThisRun({fingerprint});
    const Outcome trusted = openAndWait(*m_link, m_server->address());
    QVERIFY2(trusted.reports == QStringList{"opened"}, qPrintable(describe(trusted)));
    QCOMPARE(communicationTest(*m_link), QByteArray("QV418K-TR SIM V1.0\r\n"));

    // Kept: the next run needs no --trust.
    m_link->close();
    // With run trust cleared again, the third open can succeed only through the stored
    // fingerprint.
    qv::trustFingerprintsForThisRun({});
    const Outcome known = openAndWait(*m_link, m_server->address());
    QVERIFY2(known.reports == QStringList{"opened"}, qPrintable(describe(known)));
}

void TestTlsLink::changedCertificateIsImpersonation()
{
    QVERIFY(startServer(Mode::Raw, "server"));
    // The port after the last ':', e.g. "40123", so the impostor listens at the same address.
    const QString port = m_server->address().section(':', -1);
    const QString old = m_certificates.fingerprint("server.crt");
    const QString now = m_certificates.fingerprint("impostor.crt");
    qv::trustFingerprintsForThisRun({old});
    QVERIFY(openAndWait(*m_link, m_server->address()).opened);
    m_link->close();
    qv::trustFingerprintsForThisRun({});

    // The same address, another certificate.
    m_server.reset();
    m_server = std::make_unique<Ser2netProcess>();
    QVERIFY(m_server->startTls(
        Mode::Raw, port.toUShort(), m_sim->address(), kLine,
        {m_certificates.path("impostor.crt"), m_certificates.path("impostor.key"), {}}));
    // A snapshot of the known-servers file, empty if absent, to prove the refusal leaves it byte
    // for byte unchanged.
    const QByteArray before = QFile(qv::KnownServers::defaultPath()).exists()
                                  ? [] {
                                        QFile f(qv::KnownServers::defaultPath());
                                        f.open(QIODevice::ReadOnly);
                                        return f.readAll();
                                    }()
                                  : QByteArray();
    const Outcome refused = openAndWait(*m_link, m_server->address());
    QVERIFY2(refused.reports == QStringList{"failed"}, qPrintable(describe(refused)));
    // The failure names the word impersonation and both the pinned and the presented fingerprint.
    for (const QString& expected : {QStringLiteral("impersonation"), old, now})
        QVERIFY2(refused.failure.contains(expected), qPrintable(refused.failure));
    QFile file(qv::KnownServers::defaultPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before); // the trusted fingerprint is not replaced

    // The operator, told the new fingerprint by the server's administrator, trusts it.
    qv::trustFingerprintsForThisRun({now});
    QVERIFY(openAndWait(*m_link, m_server->address()).opened);
}

void TestTlsLink::operatorIsAskedAndAnswerHolds()
{
    QVERIFY(startServer(Mode::Rfc2217, "server"));
    // With asking on, the link emits serverTrustRequested and waits for answerServerTrust instead
    // of failing.
    m_link->setAsksForTrust(true);
    QList<qv::ServerCertificate> asked;
    connect(m_link.get(), &qv::SerialLink::serverTrustRequested, this,
            [&](const qv::ServerCertificate& shown) { asked << shown; });

    // Declined: the open fails, nothing is kept.
    QSignalSpy failed(m_link.get(), &qv::SerialLink::openFailed);
    m_link->open(m_server->address());
    QVERIFY(QTest::qWaitFor([&] { return !asked.isEmpty(); }, kWaitMs));
    QCOMPARE(asked.first().fingerprint, m_certificates.fingerprint("server.crt"));
    QCOMPARE(asked.first().subject, QStringLiteral("CN=localhost"));
    QTest::qWait(6000); // longer than the open's deadline: the operator's time does not count
    QCOMPARE(failed.count(), 0);
    // openFailed is counted at once after the call, so the refusal is reported during
    // answerServerTrust itself.
    m_link->answerServerTrust(false);
    QCOMPARE(failed.count(), 1);
    QVERIFY(!QFile::exists(qv::KnownServers::defaultPath()));

    // Accepted: it opens, answers, and is not asked about again.
    asked.clear();
    QSignalSpy opened(m_link.get(), &qv::SerialLink::opened);
    m_link->open(m_server->address());
    QVERIFY(QTest::qWaitFor([&] { return !asked.isEmpty(); }, kWaitMs));
    // Accepting both opens the link and pins the fingerprint, which the last open relies on.
    m_link->answerServerTrust(true);
    QVERIFY(QTest::qWaitFor([&] { return opened.count() == 1; }, kWaitMs));
    QCOMPARE(communicationTest(*m_link), QByteArray("QV418K-TR SIM V1.0\r\n"));
    m_link->close();
    asked.clear();
    QVERIFY(openAndWait(*m_link, m_server->address()).opened);
    // No prompt on the third open: the answer was kept.
    QVERIFY(asked.isEmpty());
}

void TestTlsLink::failuresSayWhatToDo_data()
{
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("serverCertificate");
    QTest::addColumn<bool>("clientAuth");
    // IMPOSTOR and IMPOSTORKEY also stand for files; each name is swapped for a path in
    // failuresSayWhatToDo.
    QTest::addColumn<QString>("query"); // CA, CERT, KEY, LOOSEKEY stand for the files
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("signed by another CA")
        << Mode::Rfc2217 << "impostor" << false << "?ca=CA"
        << QStringList{"(localhost, issued by Someone Else's CA) is not signed by a CA in",
                       "leave ca= out"};
    QTest::newRow("expired, against the CA")
        << Mode::Raw << "expired" << false << "?ca=CA"
        << QStringList{"certificate (localhost) expired on", "renewed"};
    QTest::newRow("expired, pinned") << Mode::Raw << "expired" << false << ""
                                     << QStringList{"is valid from", "not now", "renewed"};
    QTest::newRow("issued for another name")
        << Mode::Rfc2217 << "othername" << false << "?ca=CA"
        << QStringList{"is for ts-9.plant.example, not for \"127.0.0.1\"", "name=NAME"};
    QTest::newRow("server requires a client certificate")
        << Mode::Rfc2217 << "server" << true << "?ca=CA"
        << QStringList{"requires a client certificate", "cert=FILE&key=FILE"};
    QTest::newRow("server requires a client certificate, raw")
        << Mode::Raw << "server" << true << "?ca=CA"
        << QStringList{"requires a client certificate", "cert=FILE&key=FILE"};
    QTest::newRow("server refuses the client certificate")
        << Mode::Raw << "server" << true << "?ca=CA&cert=IMPOSTOR&key=IMPOSTORKEY"
        << QStringList{"it does not accept the client certificate"};
    QTest::newRow("key readable by others")
        << Mode::Raw << "server" << true << "?ca=CA&cert=CERT&key=LOOSEKEY"
        << QStringList{"may be read by other users", "chmod 600"};
    QTest::newRow("CA file missing") << Mode::Raw << "server" << false << "?ca=/nonexistent/ca.crt"
                                     << QStringList{"/nonexistent/ca.crt"};
}

void TestTlsLink::failuresSayWhatToDo()
{
    QFETCH(Mode, mode);
    QFETCH(QString, serverCertificate);
    QFETCH(bool, clientAuth);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);

    // A copy of the client key that group and others may read (0644), for the permission check
    // row.
    const QString looseKey = m_certificates.path("loose.key");
    QFile::remove(looseKey);
    QVERIFY(QFile::copy(m_certificates.path("client.key"), looseKey));
    QFile::setPermissions(looseKey, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                        QFile::ReadOther);
    // Order matters: IMPOSTORKEY goes before IMPOSTOR, else it would become the certificate path
    // followed by "KEY". The swap is case-sensitive, so "/nonexistent/ca.crt" is left alone.
    query.replace("IMPOSTORKEY", m_certificates.path("impostor.key"))
        .replace("IMPOSTOR", m_certificates.path("impostor.crt"))
        .replace("LOOSEKEY", looseKey)
        .replace("CA", m_certificates.path("ca.crt"))
        .replace("CERT", m_certificates.path("client.crt"));

    QVERIFY(startServer(mode, serverCertificate, clientAuth));
    const Outcome outcome = openAndWait(*m_link, m_server->address() + query);
    QVERIFY2(outcome.reports == QStringList{"failed"}, qPrintable(describe(outcome)));
    // The failure must start with the exact address typed, query included.
    const QString prefix =
        QStringLiteral("Cannot connect to %1: ").arg(m_server->address() + query);
    QVERIFY2(outcome.failure.startsWith(prefix), qPrintable(outcome.failure));
    for (const QString& phrase : expected)
        QVERIFY2(outcome.failure.contains(phrase), qPrintable(outcome.failure));
    // Every such failure must come within 6 s of open().
    QVERIFY2(outcome.elapsedMs < 5000 + 1000, qPrintable(describe(outcome)));
}

// Plain to a TLS server, and TLS to a plain one: each says which scheme to type.
void TestTlsLink::plainClientToTlsServerIsNamed()
{
    // rfc2217:// to a TLS rfc2217 accepter: the server hangs up on the Telnet negotiation.
    QVERIFY(startServer(Mode::Rfc2217, "server"));
    const QString tls = m_server->address();
    QString plain = tls;
    plain.replace("+tls", "");
    Outcome outcome = openAndWait(*m_link, plain);
    QVERIFY2(outcome.reports == QStringList{"failed"}, qPrintable(describe(outcome)));
    QVERIFY2(outcome.failure.contains("if the server expects TLS, type " + tls),
             qPrintable(outcome.failure));

    // rfc2217+tls:// to a plain Telnet accepter: its negotiation is not TLS.
    m_server = std::make_unique<Ser2netProcess>();
    // Assigning a new process ends the TLS ser2net before the plain one starts.
    QVERIFY(m_server->start(Mode::Rfc2217, Ser2netProcess::freePort(), m_sim->address(), kLine));
    QString tlsToPlain = m_server->address();
    tlsToPlain.replace("rfc2217://", "rfc2217+tls://");
    outcome = openAndWait(*m_link, tlsToPlain);
    QVERIFY2(outcome.reports == QStringList{"failed"}, qPrintable(describe(outcome)));
    QVERIFY2(outcome.failure.contains("does not answer in TLS") &&
                 outcome.failure.contains("type " + m_server->address()),
             qPrintable(outcome.failure));

    // socket+tls:// to a plain raw accepter: the instrument does not answer a TLS hello,
    // and the open's deadline holds.
    m_server = std::make_unique<Ser2netProcess>();
    QVERIFY(m_server->start(Mode::Raw, Ser2netProcess::freePort(), m_sim->address(), kLine));
    QString rawTls = m_server->address();
    rawTls.replace("socket://", "socket+tls://");
    // A shorter deadline, so the bound checked below is tight: between 1400 and 3000 ms.
    m_link->setOpenTimeout(std::chrono::milliseconds(1500));
    outcome = openAndWait(*m_link, rawTls);
    QVERIFY2(outcome.reports == QStringList{"failed"}, qPrintable(describe(outcome)));
    QVERIFY2(outcome.failure.contains("did not finish within 1500 ms") &&
                 outcome.failure.contains("type " + m_server->address()),
             qPrintable(outcome.failure));
    QVERIFY2(outcome.elapsedMs >= 1400 && outcome.elapsedMs < 3000, qPrintable(describe(outcome)));
}

void TestTlsLink::hostilePeers_data()
{
    QTest::addColumn<HostileTlsPeer::Kind>("kind");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("expected");
    // The open's deadline. The peer runs on the test's own thread: building a 1 MiB chain
    // there takes seconds on a loaded machine, which the client must not take for a stall.
    QTest::addColumn<int>("deadlineMs");
    using Kind = HostileTlsPeer::Kind;
    // Each row pairs a hostile kind with the words expected in the failure and the open's
    // deadline.
    QTest::newRow("stalls mid-handshake") << Kind::Stall << "rfc2217+tls"
                                          << "did not finish within 2 s" << 2000;
    QTest::newRow("garbage instead of TLS") << Kind::Garbage << "socket+tls"
                                            << "does not answer in TLS" << 2000;
    QTest::newRow("1 MiB certificate chain") << Kind::HugeChain << "socket+tls"
                                             << "certificate chain larger than" << 15000;
    QTest::newRow("closes after the handshake, raw") << Kind::CloseAfterHandshake << "socket+tls"
                                                     << "right after the TLS handshake" << 2000;
    QTest::newRow("closes after the handshake, rfc2217")
        << Kind::CloseAfterHandshake << "rfc2217+tls"
        << "right after the TLS handshake" << 2000;
}

void TestTlsLink::hostilePeers()
{
    QFETCH(HostileTlsPeer::Kind, kind);
    QFETCH(QString, scheme);
    QFETCH(QString, expected);
    QFETCH(int, deadlineMs);

    HostileTlsPeer peer(kind, m_certificates);
    m_link->setOpenTimeout(std::chrono::milliseconds(deadlineMs));
    // name=localhost is given because the address is 127.0.0.1.
    const QString address = QStringLiteral("%1://127.0.0.1:%2?ca=%3&name=localhost")
                                .arg(scheme)
                                .arg(peer.port())
                                .arg(m_certificates.path("ca.crt"));
    // A one-second settle, longer than the default, to catch a late second report.
    const Outcome outcome = openAndWait(*m_link, address, 1000);
    QVERIFY2(outcome.reports == QStringList{"failed"}, qPrintable(describe(outcome)));
    QVERIFY2(outcome.failure.contains(expected), qPrintable(describe(outcome)));
    // The failure comes within a second of the row's deadline.
    QVERIFY2(outcome.elapsedMs < deadlineMs + 1000, qPrintable(describe(outcome)));
}

void TestTlsLink::renegotiationKeepsTheLineOrEndsItOnce_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("command"); // s_server's: r renegotiates, k updates the keys
    // Each row pairs an s_server protocol flag with the command it takes on stdin.
    QTest::newRow("TLS 1.2 renegotiation") << "-tls1_2"
                                           << "r";
    QTest::newRow("TLS 1.3 key update") << "-tls1_3"
                                        << "k";
}

// openssl s_server as the device server: once the port is open it renegotiates (TLS 1.2)
// or updates its keys (TLS 1.3), then sends a line. The line arrives, or the link ends
// with one report; either way nothing hangs.
void TestTlsLink::renegotiationKeepsTheLineOrEndsItOnce()
{
    QFETCH(QString, protocol);
    QFETCH(QString, command);
    // One free port for s_server, which exits after its one accepted connection.
    const quint16 port = Ser2netProcess::freePort();
    QProcess server;
    // Merged channels let "ACCEPT" be found with readAll whatever stream openssl prints it on.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(TlsCertificates::binary(),
                 {"s_server", "-accept", QString("127.0.0.1:%1").arg(port), "-naccept", "1",
                  "-cert", m_certificates.path("server.crt"), "-key",
                  m_certificates.path("server.key"), protocol});
    QVERIFY(QTest::qWaitFor([&] { return server.readAll().contains("ACCEPT"); }, 10000));

    QByteArray received;
    QStringList losses;
    connect(m_link.get(), &qv::SerialLink::bytesReceived, this,
            [&](const QByteArray& bytes) { received += bytes; });
    connect(m_link.get(), &qv::SerialLink::connectionLost, this,
            [&](const QString& message) { losses << message; });
    const Outcome outcome = openAndWait(
        *m_link,
        QString("socket+tls://127.0.0.1:%1?ca=%2").arg(port).arg(m_certificates.path("ca.crt")));
    QVERIFY2(outcome.reports == QStringList{"opened"}, qPrintable(describe(outcome)));
    // Written to s_server's stdin, the letter is a command to it; the next write, "after\n", is
    // data that goes to the client.
    server.write(command.toLatin1() + "\n");
    QTest::qWait(300);
    server.write("after\n");
    QVERIFY(QTest::qWaitFor([&] { return received.contains("after") || !losses.isEmpty(); }, 5000));
    QTest::qWait(300);
    // At most one loss report; with none, the only data received is the line sent after the
    // renegotiation or key update.
    QVERIFY2(losses.size() <= 1, qPrintable(losses.join(" | ")));
    if (losses.isEmpty())
        QCOMPARE(received, QByteArray("after\n"));
    // Ends s_server even if the link survived, so the process does not outlive the test.
    server.kill();
    server.waitForFinished(3000);
}

// A QCoreApplication main: these tests need no widgets.
QTEST_GUILESS_MAIN(TestTlsLink)
#include "tst_tls_link.moc"
