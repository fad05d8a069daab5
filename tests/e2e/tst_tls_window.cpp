// The window against Debian's ser2net behind TLS: a server seen for the first time is put
// to the operator in a box beside the form, with its certificate's fingerprint; trusted,
// the port opens and is not asked about again; declined, the form reports it once; a
// changed certificate is reported as a possible impersonation.

#include "ser2net_process.h"
#include "sim_process.h"
#include "tls_certificates.h"
#include "window_operator.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Mode = Ser2netProcess::Mode;

// Each test drives the real window through WindowOperator against ser2net serving a simulated
// instrument over TLS. The certificates and the config home last for the whole run, while the
// simulator, server and operator are made fresh for each test.
class TestTlsWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstConnectionAsksThenRemembers();
    void declinedIsReportedOnce();
    void changedCertificateIsReportedAsImpersonation();

private:
    bool startServer(const QString& certificate, quint16 port = 0);
    void pressOpen(const QString& address);
    QMessageBox* awaitPrompt();
    // The trust store sits under the temporary home because initTestCase points XDG_CONFIG_HOME
    // there, and init deletes it so every test starts with no server known.
    QString knownServers() const { return m_home.filePath("qv418k/known-servers"); }

    TlsCertificates m_certificates;
    QTemporaryDir m_home;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<Ser2netProcess> m_server;
    std::unique_ptr<WindowOperator> m_operator;
};

void TestTlsWindow::initTestCase()
{
    // Both tools are looked up at run time, and if either is missing the whole case is skipped
    // rather than failed.
    if (Ser2netProcess::binary().isEmpty() || TlsCertificates::binary().isEmpty())
        QSKIP("ser2net and openssl (Debian packages ser2net, openssl) are needed");
    QVERIFY(m_certificates.make());
    // The variable is set before any window exists, so every WindowOperator reads and writes its
    // config inside m_home, which QTemporaryDir removes when the run ends.
    qputenv("XDG_CONFIG_HOME", m_home.path().toUtf8());
}

void TestTlsWindow::init()
{
    // An absent file makes remove return false, so the first test needs no special case.
    QFile::remove(knownServers());
    m_sim = std::make_unique<SimProcess>();
    // The simulator's device path is what ser2net forwards to; if it gives anything else, the
    // message prints that address.
    QVERIFY2(m_sim->address().startsWith("/dev/"), qPrintable(m_sim->address()));
    m_operator = std::make_unique<WindowOperator>();
}

void TestTlsWindow::cleanup()
{
    // Reports are taken before the operator is destroyed, so a report no test consumed fails the
    // test instead of being lost; tests that expect a report must take it themselves.
    const QStringList unexpected = m_operator ? m_operator->takeReports() : QStringList{};
    // The window goes first, then the server, then the simulator, so each client is gone before
    // the thing it talks to stops.
    m_operator.reset();
    m_server.reset();
    QVERIFY(!m_sim || m_sim->stop());
    m_sim.reset();
    QCOMPARE(unexpected, QStringList{});
}

bool TestTlsWindow::startServer(const QString& certificate, quint16 port)
{
    m_server.reset(); // frees the port for a server on the same one
    m_server = std::make_unique<Ser2netProcess>();
    // Port 0 picks a free port, and a given port lets a restarted server keep the address the
    // store remembers. The base name chooses the files, so "impostor" gives impostor.crt and
    // impostor.key, and the third member stays empty.
    return m_server->startTls(
        Mode::Rfc2217, port == 0 ? Ser2netProcess::freePort() : port, m_sim->address(), "9600n81",
        {m_certificates.path(certificate + ".crt"), m_certificates.path(certificate + ".key"), {}});
}

void TestTlsWindow::pressOpen(const QString& address)
{
    QLineEdit* portName = m_operator->control<QComboBox>("SPREALCOM")->lineEdit();
    // Selecting first makes the typed address replace the previous one rather than append to it.
    portName->selectAll();
    QTest::keyClicks(portName, address);
    m_operator->click("Button10");
}

QMessageBox* TestTlsWindow::awaitPrompt()
{
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            box = m_operator->window().findChild<QMessageBox*>("serverTrustPrompt");
            return box != nullptr && box->isVisible();
        },
        10000);
    return box;
}

void TestTlsWindow::firstConnectionAsksThenRemembers()
{
    QVERIFY(startServer("server"));
    pressOpen(m_server->address());
    QMessageBox* box = awaitPrompt();
    QVERIFY(box != nullptr);
    QVERIFY2(box->informativeText().contains(m_certificates.fingerprint("server.crt")),
             qPrintable(box->informativeText()));
    QVERIFY(box->informativeText().contains("Subject: CN=localhost"));
    // Enter alone does not trust the server.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    // While the prompt is up, the port stays closed.
    QCOMPARE(m_operator->shown("Button10"), QString("Open"));

    QTest::mouseClick(box->findChild<QPushButton*>("trustButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_operator->shown("Button10"), QString("Close"), 10000);
    m_operator->click("Button14"); // Communication Test
    QTRY_VERIFY_WITH_TIMEOUT(m_operator->shown("Memo8").contains("QV418K-TR SIM"), 5000);
    // Trusting the server is what writes the known-servers file.
    QVERIFY(QFile::exists(knownServers()));

    m_operator->click("Button10");
    QTRY_COMPARE(m_operator->shown("Button10"), QString("Open"));
    QVERIFY(m_operator->open(m_server->address()));
    // Reopening the same address raises no prompt, which shows the trust was remembered.
    QVERIFY(m_operator->window().findChild<QMessageBox*>("serverTrustPrompt") == nullptr);
}

void TestTlsWindow::declinedIsReportedOnce()
{
    QVERIFY(startServer("server"));
    pressOpen(m_server->address());
    QMessageBox* box = awaitPrompt();
    QVERIFY(box != nullptr);
    QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_operator->reports().size(), 1, 5000);
    // The extra wait gives a duplicate report time to arrive, so it would be counted below.
    QTest::qWait(300);
    const QStringList reports = m_operator->takeReports();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports.first().contains("was not trusted"), qPrintable(reports.first()));
    QCOMPARE(m_operator->shown("Button10"), QString("Open"));
    // Declining stores nothing.
    QVERIFY(!QFile::exists(knownServers()));
}

void TestTlsWindow::changedCertificateIsReportedAsImpersonation()
{
    QVERIFY(startServer("server"));
    // The port is the text after the last colon, so an address ending ":40123" gives 40123.
    const quint16 port = m_server->address().section(':', -1).toUShort();
    pressOpen(m_server->address());
    QMessageBox* box = awaitPrompt();
    QVERIFY(box != nullptr);
    QTest::mouseClick(box->findChild<QPushButton*>("trustButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(m_operator->shown("Button10"), QString("Close"), 10000);
    m_operator->click("Button10");

    // Using the same port means the stored entry for this address now meets a different
    // certificate.
    QVERIFY(startServer("impostor", port));
    pressOpen(m_server->address());
    QTRY_COMPARE_WITH_TIMEOUT(m_operator->reports().size(), 1, 10000);
    const QStringList reports = m_operator->takeReports();
    QVERIFY2(reports.first().contains("impersonation") &&
                 reports.first().contains(m_certificates.fingerprint("impostor.crt")),
             qPrintable(reports.first()));
    // A changed certificate is refused outright and is not put to the operator.
    QVERIFY(m_operator->window().findChild<QMessageBox*>("serverTrustPrompt") == nullptr);
}

QTEST_MAIN(TestTlsWindow)
#include "tst_tls_window.moc"
