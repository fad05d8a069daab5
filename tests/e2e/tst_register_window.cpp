// The window's changes in the register, against the simulated instrument: Write All and
// the form's Set buttons recorded through the register below both programs, nothing sent
// when the register cannot take a change, the register's settings kept between runs,
// History and certificates. Each test has a register of its own in a temporary folder;
// the simulator's own configuration is the judge of what reached the unit.

#include "certificate.h"
#include "certificate_output.h"
#include "change_recorder.h"
#include "compare_window.h"
#include "e2e_steps.h"
#include "entry_readings.h"
#include "form_extras.h"
#include "form_register.h"
#include "history_window.h"
#include "live_poller.h"
#include "live_readings_window.h"
#include "register_settings_dialog.h"
#include "register_store.h"
#include "sim_process.h"
#include "unit_actions.h"
#include "window_operator.h"
#include "write_all_dialog.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPagedPaintDevice>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef QV_HAVE_PRINTSUPPORT
#include <QPrinter>
#endif

#include <memory>

namespace {

constexpr int kWriteMs = 20000;

// The Communication Test frame, which names the unit.
QByteArray linkTestFrame()
{
    return QByteArray::fromStdString(qv::buildCommand(qv::Command::LinkTest, {}).bytes);
}

// Every entry of the register at `location`, oldest first.
QList<qv::RegisterEntry> entriesOf(const QString& location)
{
    QList<qv::RegisterEntry> entries;
    const auto store = qv::Register::open(location);
    store->history({}, [&](const qv::RegisterEntry& entry) {
        entries.prepend(*store->entry(entry.sequence));
        return true;
    });
    return entries;
}

QString changesText(const qv::RegisterEntry& entry)
{
    QStringList parts;
    for (const qv::SettingChange& change : entry.changes())
        parts << change.key + ' ' + change.oldValue + "->" + change.newValue;
    return parts.join("; ");
}

// The text pdftotext finds in a PDF, blanks run together; empty without pdftotext.
QString pdfText(const QByteArray& pdf, const QString& folder)
{
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    if (pdftotext.isEmpty())
        return {};
    QFile file(folder + "/certificate.pdf");
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return {};
    file.close();
    QProcess run;
    run.start(pdftotext, {file.fileName(), "-"});
    run.waitForFinished(20000);
    return QString::fromUtf8(run.readAllStandardOutput()).simplified();
}

const QStringList kPinnedReadings = {"set a01 12.345", "set a02 042.50", "set a03 -07.25"};

// How long the event loop went without running a 10 ms timer, over `ms`: what a click
// would have waited.
qint64 longestStall(int ms)
{
    QElapsedTimer clock, since;
    clock.start();
    since.start();
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { longest = std::max(longest, since.restart()); });
    tick.start();
    while (clock.elapsed() < ms)
        QTest::qWait(5);
    return std::max(longest, since.elapsed());
}

} // namespace

class TestRegisterWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writeAllRecordsAsFoundAndAsLeft();
    void writeDifferingRecordsOnlyWhatItSent();
    void writeAllAsksTheIdentificationFirst();
    void unitGivingNoIdentificationIsNotWrittenTo_data();
    void unitGivingNoIdentificationIsNotWrittenTo();
    void cancelWhileAskingTheIdentification();
    void nothingIsSentWhenTheRegisterCannotTakeTheChange_data();
    void nothingIsSentWhenTheRegisterCannotTakeTheChange();
    void setButtonsRecordTheirFrameAndAnswer_data();
    void setButtonsRecordTheirFrameAndAnswer();
    void setButtonsWithoutARegisterAreReportedOnceBesideTheForm();
    void settingsAreKeptBetweenRuns();
    void reasonRequiredByTheRegister();
    void historyOfTheUnitOnTheOpenPort();
    void historyOfATagHoldingQuotesAndSql();
    void historyPagesThroughMoreEntriesThanAPage();
    void slowRegisterDoesNotFreezeTheWindow();
    void certificateFromHistory();
    void entriesCarryTheLatestReadingsAndTheirTime_data();
    void entriesCarryTheLatestReadingsAndTheirTime();
    void setWaitingForItsAnswerWhenTheWindowGoesIsRecorded();

private:
    Tmainform1& window() { return m_operator->window(); }
    qv::FormRegister& records() { return window().extras().records(); }
    void useRegister(const QString& location, const QString& reason = {});
    // Starts Write All through its shortcut, as the operator does; its dialog.
    qv::WriteAllDialog* startWriteAll();
    // Starts Write All through its shortcut; true once its result entry is kept or refused.
    bool writeAll(QString* why = nullptr);
    // Reads the unit's parameters and identification with the form's own buttons.
    void readUnit();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_register;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<WindowOperator> m_operator;
};

void TestRegisterWindow::initTestCase()
{
    // QSettings of this run only, never the account's.
    static QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
}

void TestRegisterWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_register = m_dir->filePath("register.sqlite");
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->isRunning());
    m_operator = std::make_unique<WindowOperator>();
    useRegister(m_register);
    QVERIFY(m_operator->open(m_sim->address()));
    QApplication::setActiveWindow(&window());
    QVERIFY(QTest::qWaitForWindowActive(&window()));
}

void TestRegisterWindow::cleanup()
{
    m_operator.reset();
    if (m_sim)
        QVERIFY(m_sim->stop());
    m_sim.reset();
    qv::setCertificatePrintDialog({});
    qv::setCertificateViewer({});
    if (m_dir)
        QFile::setPermissions(m_register, QFile::ReadOwner | QFile::WriteOwner);
    m_dir.reset();
}

void TestRegisterWindow::useRegister(const QString& location, const QString& reason)
{
    records().setSettings(QStringLiteral("Jo Tester"), location, reason);
}

qv::WriteAllDialog* TestRegisterWindow::startWriteAll()
{
    QApplication::setActiveWindow(&window());
    QTest::keySequence(&window(), QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    return window().extras().unitActions().writeDialog();
}

bool TestRegisterWindow::writeAll(QString* why)
{
    qv::WriteAllDialog* dialog = startWriteAll();
    if (dialog == nullptr)
        return false;
    QSignalSpy recorded(dialog, &qv::WriteAllDialog::recorded);
    if (!recorded.wait(kWriteMs))
        return false;
    if (why != nullptr)
        *why = recorded.first().at(1).toString();
    return true;
}

void TestRegisterWindow::readUnit()
{
    m_operator->click("Button14");
    QTRY_VERIFY(!records().knownUnit(window().link().portName()).identification.isEmpty());
    m_operator->click("Button32");
    QTRY_VERIFY(records().knownUnit(window().link().portName()).settings.has_value());
}

// The last read is the as-found, the read-back the as-left, each setting old -> new; the
// started entry stands before the result entry, and the chain verifies.
void TestRegisterWindow::writeAllRecordsAsFoundAndAsLeft()
{
    readUnit();
    const QString identification = records().knownUnit(window().link().portName()).identification;
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    QString why;
    QVERIFY(writeAll(&why));
    QCOMPARE(why, QString());
    qv::WriteAllDialog* dialog = window().extras().unitActions().writeDialog();
    QVERIFY2(dialog->statusText().startsWith("Written and verified"),
             qPrintable(dialog->statusText()));
    QVERIFY2(dialog->statusText().endsWith("Recorded in the register as entry 2."),
             qPrintable(dialog->statusText()));

    const QList<qv::RegisterEntry> entries = entriesOf(m_register);
    QCOMPARE(entries.size(), 2);
    const qv::RegisterEntry& started = entries[0];
    const qv::RegisterEntry& result = entries[1];
    QCOMPARE(started.result, QStringLiteral("started"));
    QCOMPARE(result.action, QStringLiteral("write all"));
    QCOMPARE(result.result, QStringLiteral("verified"));
    QCOMPARE(result.operatorName, QStringLiteral("Jo Tester"));
    QCOMPARE(result.program, QStringLiteral("qv418k-config"));
    QCOMPARE(result.port, m_sim->address());
    QCOMPARE(result.identification, identification);
    QVERIFY(result.resultDetail.contains("started as entry 1"));
    QVERIFY(result.asFound.has_value());
    QCOMPARE(result.asFound->address, QStringLiteral("001"));
    QVERIFY(result.asLeft.has_value());
    QCOMPARE(result.asLeft->address, QStringLiteral("017"));
    // Numbers as numbers: "4" written, "04.00" found, nothing changed there.
    const QString changes = changesText(result);
    QVERIFY2(changes.contains("address 001->017") && changes.contains("ad1_urv 100.0->120.5") &&
                 !changes.contains("output_4ma"),
             qPrintable(changes));
    QCOMPARE(result.frames.size(), 7);
    for (const qv::FrameRecord& frame : result.frames) {
        QCOMPARE(frame.state, QStringLiteral("confirmed"));
        QVERIFY2(frame.answer.startsWith("OK"), qPrintable(frame.answer));
    }
    QVERIFY(qv::Register::open(m_register)->verify().clean());
    // The as-left is now the unit's last read: the next change starts from it.
    QCOMPARE(records().knownUnit(window().link().portName()).settings->address,
             QStringLiteral("017"));
}

// From Compare: the unit just read is the as-found, only the differing settings are sent.
void TestRegisterWindow::writeDifferingRecordsOnlyWhatItSent()
{
    qv::ProfileSettings settings = typedSettings();
    window().setFields(qv::toFieldSnapshot(settings));
    window().extras().unitActions().compareWithUnit();
    qv::CompareWindow* compare = window().extras().unitActions().compareWindow();
    QTRY_VERIFY(compare->writeButton()->isEnabled());
    // Only AD2 start differs from the unit after this.
    qv::ProfileSettings unit = *records().knownUnit(window().link().portName()).settings;
    unit.ad2Start = "011.5";
    window().setFields(qv::toFieldSnapshot(unit));
    compare->compareWithUnit();
    QTRY_VERIFY(compare->writeButton()->isEnabled());
    QTest::mouseClick(compare->writeButton(), Qt::LeftButton);
    qv::WriteAllDialog* dialog = window().extras().unitActions().writeDialog();
    QVERIFY(dialog != nullptr);
    QSignalSpy recorded(dialog, &qv::WriteAllDialog::recorded);
    QVERIFY(recorded.wait(kWriteMs));
    const qv::RegisterEntry result = entriesOf(m_register).last();
    QCOMPARE(result.action, QStringLiteral("write differing"));
    QCOMPARE(result.frames.size(), 1);
    QVERIFY2(result.frames[0].keys.contains("ad2_start"), qPrintable(result.frames[0].keys));
    QCOMPARE(changesText(result), QStringLiteral("ad2_start 000.0->011.5"));
    QCOMPARE(result.intended->address, QStringLiteral("001")); // not sent: as found
}

// No Communication Test yet in this run: Write All asks it before the started entry, and
// both entries name the unit by its answer.
void TestRegisterWindow::writeAllAsksTheIdentificationFirst()
{
    QVERIFY(records().knownUnit(window().link().portName()).identification.isEmpty());
    QSignalSpy frames(&window().link(), &qv::SerialLink::frameSent);
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    QString why;
    QVERIFY(writeAll(&why));
    QCOMPARE(why, QString());
    qv::WriteAllDialog* dialog = window().extras().unitActions().writeDialog();
    QVERIFY2(dialog->statusText().startsWith("Written and verified"),
             qPrintable(dialog->statusText()));
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.first().at(0).toByteArray(), linkTestFrame());

    const QList<qv::RegisterEntry> entries = entriesOf(m_register);
    QCOMPARE(entries.size(), 2);
    for (const qv::RegisterEntry& entry : entries)
        QCOMPARE(entry.identification, QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(entries[0].result, QStringLiteral("started"));
    QCOMPARE(entries[1].result, QStringLiteral("verified"));
    // Known for the rest of the run: the next change does not ask again.
    QCOMPARE(records().knownUnit(window().link().portName()).identification,
             QStringLiteral("QV418K-TR SIM V1.0"));
    frames.clear();
    QSignalSpy recorded(dialog, &qv::WriteAllDialog::recorded);
    window().extras().unitActions().writeAll();
    QVERIFY(recorded.wait(kWriteMs));
    QVERIFY(!frames.isEmpty());
    QVERIFY(!frames.first().at(0).toByteArray().contains("VAR"));
    QCOMPARE(entriesOf(m_register).last().identification, QStringLiteral("QV418K-TR SIM V1.0"));
}

// A unit whose Communication Test brings no identification is not written to (as the
// command line refuses it): the one frame that asked is all that went, and the register
// holds no entry.
void TestRegisterWindow::unitGivingNoIdentificationIsNotWrittenTo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("no answer") << "silence";
    QTest::newRow("not an identification") << "nul";
    QTest::newRow("line lost") << "drop next";
}

void TestRegisterWindow::unitGivingNoIdentificationIsNotWrittenTo()
{
    QFETCH(QString, fault);
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    const QString before = parameterLine(m_sim->config());
    QVERIFY(m_sim->apply(fault));
    QSignalSpy frames(&window().link(), &qv::SerialLink::frameSent);
    qv::WriteAllDialog* dialog = startWriteAll();
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->statusText().startsWith("Nothing was sent"), 10000);
    QVERIFY2(dialog->statusText().contains("gave no identification"),
             qPrintable(dialog->statusText()));
    QVERIFY(!dialog->isRunning());
    QTest::qWait(300);
    QCOMPARE(frames.count(), 1);
    QCOMPARE(frames.first().at(0).toByteArray(), linkTestFrame());
    QCOMPARE(parameterLine(m_sim->config()), before);
    QCOMPARE(entriesOf(m_register).size(), 0);
    QVERIFY(records().knownUnit(window().link().portName()).identification.isEmpty());
}

// Cancel while the unit is asked its identification: nothing else goes out, no entry is
// made, and the next Write All (the unit answering again) asks once more and writes.
void TestRegisterWindow::cancelWhileAskingTheIdentification()
{
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    QVERIFY(m_sim->apply("silence"));
    QSignalSpy frames(&window().link(), &qv::SerialLink::frameSent);
    qv::WriteAllDialog* dialog = startWriteAll();
    QVERIFY(dialog != nullptr);
    QTRY_COMPARE(frames.count(), 1);
    QSignalSpy finished(dialog, &qv::WriteAllDialog::finished);
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 1000); // nothing to wait for on the line
    QVERIFY2(dialog->statusText().startsWith("Cancelled."), qPrintable(dialog->statusText()));
    QVERIFY(!dialog->isRunning());
    QTest::qWait(3500); // past the unanswered question's own wait
    QCOMPARE(frames.count(), 1);
    QCOMPARE(entriesOf(m_register).size(), 0);
    QCOMPARE(m_sim->config().value("address"), QStringLiteral("001"));

    frames.clear();
    QSignalSpy recorded(dialog, &qv::WriteAllDialog::recorded);
    window().extras().unitActions().writeAll(); // the dialog is the active window now
    QVERIFY(recorded.wait(kWriteMs));
    QCOMPARE(recorded.first().at(1).toString(), QString());
    QVERIFY2(dialog->statusText().startsWith("Written and verified"),
             qPrintable(dialog->statusText()));
    QCOMPARE(frames.first().at(0).toByteArray(), linkTestFrame());
    QCOMPARE(entriesOf(m_register).last().identification, QStringLiteral("QV418K-TR SIM V1.0"));
}

void TestRegisterWindow::nothingIsSentWhenTheRegisterCannotTakeTheChange_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    QTest::newRow("not a database") << "not sqlite"
                                    << "is not an SQLite database";
    QTest::newRow("newer schema") << "newer"
                                  << "was made by a newer program";
    QTest::newRow("reason required, none given") << "reason"
                                                 << "requires a reason";
    QTest::newRow("deleted while the window runs") << "deleted"
                                                   << "was deleted or replaced";
    QTest::newRow("made read-only while the window runs") << "read-only"
                                                          << "read-only";
}

void TestRegisterWindow::nothingIsSentWhenTheRegisterCannotTakeTheChange()
{
    QFETCH(QString, fault);
    QFETCH(QString, said);
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    if (fault == "not sqlite") {
        QFile file(m_register);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("tag;port\nLT-104;COM1\n");
    } else if (fault == "newer" || fault == "reason") {
        {
            const auto store = qv::Register::open(m_register);
            store->setRequiresReason(fault == "reason");
        }
        if (fault == "newer") {
            // Through Qt Sql, as a later program would leave it.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
            db.setDatabaseName(m_register);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec("UPDATE meta SET value = '99' WHERE key = "
                                       "'schema_version'"));
            db.close();
        }
    } else {
        // A first change opens the register; then it goes away or becomes read-only.
        m_operator->click("Button1");
        QSignalSpy kept(&records(), &qv::FormRegister::setRecorded);
        QVERIFY(kept.wait(5000));
        QCOMPARE(kept.first().at(1).toString(), QString());
        if (fault == "deleted")
            QVERIFY(QFile::remove(m_register));
        else
            QVERIFY(QFile::setPermissions(m_register, QFile::ReadOwner | QFile::ReadGroup));
    }
    const QString before = parameterLine(m_sim->config());
    QSignalSpy frames(&window().link(), &qv::SerialLink::frameSent);
    qv::WriteAllDialog* dialog = startWriteAll();
    QVERIFY(dialog != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->statusText().startsWith("Nothing was sent"), 10000);
    QVERIFY2(dialog->statusText().contains(said), qPrintable(dialog->statusText()));
    QVERIFY(!dialog->isRunning());
    QTest::qWait(300);
    // The Communication Test that names the unit may go first; no other frame does.
    for (const QList<QVariant>& frame : frames)
        QCOMPARE(frame.at(0).toByteArray(), linkTestFrame());
    QCOMPARE(parameterLine(m_sim->config()), before);
}

void TestRegisterWindow::setButtonsRecordTheirFrameAndAnswer_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("ad1UrvKnownAfter"); // "none": the unit's state is unknown
    QTest::newRow("answered OK") << ""
                                 << "confirmed"
                                 << "sent, not verified"
                                 << "150.5";
    QTest::newRow("refused") << "refuse"
                             << "refused"
                             << "sent, not verified (3 settings refused)"
                             << "100.0";
    QTest::newRow("no answer") << "silence"
                               << "sent without an answer"
                               << "failed (may have been applied)"
                               << "none";
}

void TestRegisterWindow::setButtonsRecordTheirFrameAndAnswer()
{
    QFETCH(QString, fault);
    QFETCH(QString, state);
    QFETCH(QString, result);
    QFETCH(QString, ad1UrvKnownAfter);
    readUnit();
    if (!fault.isEmpty())
        QVERIFY(m_sim->apply(fault));
    m_operator->retype("AD1H", "150.5");
    QSignalSpy kept(&records(), &qv::FormRegister::setRecorded);
    m_operator->click("AD1SET");
    // The frame goes out as it always has: the send view shows it at once.
    QCOMPARE(m_operator->shown("discomm"), QStringLiteral("TARVEN#AD01:150.5,000.0,004.0#"));
    QVERIFY(kept.wait(5000));
    QCOMPARE(kept.first().at(1).toString(), QString());
    // The started entry went to the register as the frame left; the result names it.
    const QList<qv::RegisterEntry> entries = entriesOf(m_register);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].result, QStringLiteral("started"));
    QCOMPARE(entries[0].action, QStringLiteral("set AD1 range"));
    QCOMPARE(entries[0].intended->ad1Urv, QStringLiteral("150.5"));
    QVERIFY2(entries[1].resultDetail.endsWith("started as entry 1"),
             qPrintable(entries[1].resultDetail));
    const qv::RegisterEntry entry = entries[1];
    QCOMPARE(entry.action, QStringLiteral("set AD1 range"));
    QCOMPARE(entry.frames.size(), 1);
    QCOMPARE(entry.frames[0].frame, QStringLiteral("TARVEN#AD01:150.5,000.0,004.0#"));
    QCOMPARE(entry.frames[0].keys, QStringLiteral("ad1_urv ad1_lrv ad1_start"));
    QCOMPARE(entry.frames[0].state, state);
    QCOMPARE(entry.result, result);
    QCOMPARE(entry.asFound->ad1Urv, QStringLiteral("100.0"));
    QCOMPARE(changesText(entry), QStringLiteral("ad1_urv 100.0->150.5"));
    const auto known = records().knownUnit(window().link().portName()).settings;
    QCOMPARE(known ? known->ad1Urv : QStringLiteral("none"), ad1UrvKnownAfter);
    QVERIFY(m_operator->reports().isEmpty());
}

// The frames go out whatever the register does; one notice says so, beside the form,
// and blocks nothing; further presses do not bring it back.
void TestRegisterWindow::setButtonsWithoutARegisterAreReportedOnceBesideTheForm()
{
    QFile file(m_dir->filePath("not-a-register"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("just text, not SQLite at all");
    file.close();
    useRegister(file.fileName());
    QSignalSpy kept(&records(), &qv::FormRegister::setRecorded);
    m_operator->retype("Edit1", "123");
    m_operator->click("Button1");
    QVERIFY(kept.wait(5000));
    QVERIFY(kept.last().at(1).toString().contains("is not an SQLite database"));
    QTRY_COMPARE(m_sim->config().value("pz1"), QStringLiteral("123"));
    QDialog* notice = records().notice();
    QVERIFY(notice != nullptr);
    QVERIFY(notice->isVisible());
    QVERIFY(!notice->isModal());
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(records().noticeText().startsWith("1 change(s) made with the form's Set buttons"));
    notice->hide();

    m_operator->retype("Edit2", "045");
    m_operator->click("Button2");
    QVERIFY(kept.wait(5000));
    QTRY_COMPARE(m_sim->config().value("pz2"), QStringLiteral("045"));
    QVERIFY(!notice->isVisible());
    QVERIFY(records().noticeText().startsWith("2 change(s)"));
    QVERIFY(m_operator->reports().isEmpty());
}

void TestRegisterWindow::settingsAreKeptBetweenRuns()
{
    QTest::keySequence(&window(), QKeySequence(QStringLiteral("Ctrl+R")));
    qv::RegisterSettingsDialog* dialog = window().extras().registerSettings();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->locationField()->text(), m_register);
    const QString other = m_dir->filePath("team.sqlite");
    dialog->operatorField()->setText("  Ana Operator ");
    dialog->locationField()->setText(other);
    dialog->reasonField()->setText("yearly calibration");
    dialog->accept();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(records().location(), other);

    // Another run of the window: the name and the place stay, the reason does not.
    WindowOperator next;
    QCOMPARE(next.window().extras().records().operatorName(), QStringLiteral("Ana Operator"));
    QCOMPARE(next.window().extras().records().location(), other);
    QCOMPARE(next.window().extras().records().reason(), QString());
}

void TestRegisterWindow::reasonRequiredByTheRegister()
{
    qv::Register::open(m_register)->setRequiresReason(true);
    window().extras().showRegisterSettings();
    qv::RegisterSettingsDialog* dialog = window().extras().registerSettings();
    QTRY_VERIFY(dialog->statusText().contains("every change needs a reason"));
    dialog->accept();
    QVERIFY(dialog->isVisible()); // refused without a reason
    QVERIFY(dialog->statusText().contains("requires a reason"));
    dialog->reasonField()->setText("replaced sensor \"B\"; old one drifted");
    dialog->accept();
    QVERIFY(!dialog->isVisible());
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    QString why;
    QVERIFY(writeAll(&why));
    QCOMPARE(why, QString());
    QCOMPARE(entriesOf(m_register).last().reason,
             QStringLiteral("replaced sensor \"B\"; old one drifted"));
}

void TestRegisterWindow::historyOfTheUnitOnTheOpenPort()
{
    readUnit();
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    QVERIFY(writeAll());
    m_operator->retype("AD2H", "070.0");
    QSignalSpy kept(&records(), &qv::FormRegister::setRecorded);
    m_operator->click("AD2SET");
    QVERIFY(kept.wait(5000));
    // Another unit's entry in the same register is not in this unit's history.
    {
        qv::ChangeRecorder other(m_register, {"someone", {}, "qv418k-cli", "0"});
        qv::RegisterEntry entry;
        entry.identification = "another unit";
        entry.action = "write";
        entry.result = "verified";
        QCOMPARE(other.record(entry), QString());
    }

    window().extras().unitActions().writeDialog()->close();
    QApplication::setActiveWindow(&window());
    QTest::keySequence(&window(), QKeySequence(QStringLiteral("Ctrl+Shift+R")));
    qv::HistoryWindow* history = window().extras().history();
    QVERIFY(history != nullptr);
    QSignalSpy listed(history, &qv::HistoryWindow::listed);
    QVERIFY(listed.wait(5000));
    QTableWidget* list = history->list();
    // The Set's result and started entries, then Write All's.
    QCOMPARE(list->rowCount(), 4);
    const auto cell = [&](int row, int column) { return list->item(row, column)->text(); };
    QCOMPARE(cell(0, qv::HistoryWindow::EntryColumn), QStringLiteral("4"));
    QCOMPARE(cell(0, qv::HistoryWindow::ActionColumn), QStringLiteral("set AD2 range"));
    QCOMPARE(cell(1, qv::HistoryWindow::ActionColumn), QStringLiteral("set AD2 range"));
    QCOMPARE(cell(1, qv::HistoryWindow::ResultColumn), QStringLiteral("started"));
    QCOMPARE(cell(2, qv::HistoryWindow::ResultColumn), QStringLiteral("verified"));
    QCOMPARE(cell(3, qv::HistoryWindow::ResultColumn), QStringLiteral("started"));

    QSignalSpy opened(history, &qv::HistoryWindow::entryOpened);
    history->openRow(2);
    QVERIFY(opened.wait(5000));
    QTableWidget* settings = history->settings();
    QCOMPARE(settings->rowCount(), 14);
    QStringList changed;
    for (int row = 0; row < settings->rowCount(); ++row) {
        if (settings->item(row, qv::HistoryWindow::ChangedColumn)->text() == "changed")
            changed << settings->item(row, qv::HistoryWindow::SettingColumn)->text() + ' ' +
                           settings->item(row, qv::HistoryWindow::FoundColumn)->text() + "->" +
                           settings->item(row, qv::HistoryWindow::LeftColumn)->text();
    }
    QVERIFY2(changed.contains("MODBUS Address 001->017") && !changed.join(' ').contains("4mA"),
             qPrintable(changed.join("; ")));
    QVERIFY(history->certificateButton()->isEnabled());
}

// A tag is a value, never SQL: one holding quotes and SQL finds its own entry, and the
// register is whole afterwards.
void TestRegisterWindow::historyOfATagHoldingQuotesAndSql()
{
    const QString tag = QStringLiteral("LT-104'; DROP TABLE entries; --\"");
    {
        qv::ChangeRecorder recorder(m_register, {"someone", {}, "qv418k-cli", "0"});
        for (const QString& t : {tag, QStringLiteral("LT-104")}) {
            qv::RegisterEntry entry;
            entry.tag = t;
            entry.action = "write";
            entry.result = "verified";
            QCOMPARE(recorder.record(entry), QString());
        }
    }
    window().extras().showHistory();
    qv::HistoryWindow* history = window().extras().history();
    QSignalSpy listed(history, &qv::HistoryWindow::listed);
    QVERIFY(listed.wait(5000)); // the unit on the open port: none of these
    history->tagField()->setText(tag);
    QTest::keyClick(history->tagField(), Qt::Key_Return);
    QVERIFY(listed.wait(5000));
    QCOMPARE(history->list()->rowCount(), 1);
    QCOMPARE(history->list()->item(0, qv::HistoryWindow::TagColumn)->text(), tag);
    QVERIFY(qv::Register::open(m_register)->verify().clean());
}

// A page at a time, newest first; More goes on below the last one shown, each entry once.
void TestRegisterWindow::historyPagesThroughMoreEntriesThanAPage()
{
    const int count = qv::HistoryWindow::kPage + 5;
    {
        qv::ChangeRecorder recorder(m_register, {"someone", {}, "qv418k-cli", "0"});
        for (int i = 0; i < count; ++i) {
            for (const char* tag : {"LT-7", "FT-9"}) {
                qv::RegisterEntry entry;
                entry.tag = tag;
                entry.action = "write";
                entry.result = "verified";
                QCOMPARE(recorder.record(entry), QString());
            }
        }
    }
    window().extras().showHistory();
    qv::HistoryWindow* history = window().extras().history();
    QSignalSpy listed(history, &qv::HistoryWindow::listed);
    QVERIFY(listed.wait(5000));
    history->showTag("LT-7");
    QVERIFY(listed.wait(5000));
    QCOMPARE(history->list()->rowCount(), qv::HistoryWindow::kPage);
    QVERIFY(history->moreButton()->isEnabled());
    QTest::mouseClick(history->moreButton(), Qt::LeftButton);
    QVERIFY(listed.wait(5000));
    QCOMPARE(history->list()->rowCount(), count);
    QVERIFY(!history->moreButton()->isEnabled());
    // LT-7's entries are the odd ones, 2 * count - 1 down to 1.
    for (int row = 0; row < count; ++row) {
        QCOMPARE(history->list()->item(row, qv::HistoryWindow::EntryColumn)->text(),
                 QString::number(2 * (count - row) - 1));
    }
}

// A register server that takes the connection and never answers: the window still
// answers within 200 ms while History waits for it, and then says why.
void TestRegisterWindow::slowRegisterDoesNotFreezeTheWindow()
{
    if (!QSqlDatabase::isDriverAvailable("QPSQL"))
        QSKIP("Qt's PostgreSQL driver is not installed");
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, this,
            [&] { held << silent.nextPendingConnection(); });
    useRegister(
        QStringLiteral("postgresql://nobody@127.0.0.1:%1/register").arg(silent.serverPort()));
    window().extras().showHistory();
    qv::HistoryWindow* history = window().extras().history();
    QSignalSpy listed(history, &qv::HistoryWindow::listed);
    history->tagField()->setText("LT-104");
    history->showTag("LT-104");
    QVERIFY2(history->statusText().startsWith("Searching"), qPrintable(history->statusText()));
    const qint64 stall = longestStall(1500);
    QVERIFY2(stall < 200, qPrintable(QString::number(stall)));
    QVERIFY(listed.isEmpty() || !history->statusText().startsWith("Searching"));
    QVERIFY(listed.wait(10000));
    QVERIFY2(history->statusText().startsWith("The register cannot be read"),
             qPrintable(history->statusText()));
    qDeleteAll(held);
}

// The certificate goes to the print dialog's printer (here a PDF file) or, the Windows
// way, is written as a PDF and handed to the viewer; both hold the entry's hash.
void TestRegisterWindow::certificateFromHistory()
{
    readUnit();
    window().setFields(qv::toFieldSnapshot(typedSettings()));
    QVERIFY(writeAll());
    window().extras().showHistory();
    qv::HistoryWindow* history = window().extras().history();
    QSignalSpy listed(history, &qv::HistoryWindow::listed);
    QVERIFY(listed.wait(5000));
    QSignalSpy opened(history, &qv::HistoryWindow::entryOpened);
    history->openRow(0);
    QVERIFY(opened.wait(5000));
    const qv::RegisterEntry entry = *history->openedEntry();
    QCOMPARE(entry.sequence, 2);

    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    const auto textOf = [&](const QString& pdf) {
        QProcess run;
        run.start(pdftotext, {pdf, "-"});
        run.waitForFinished(20000);
        return QString::fromUtf8(run.readAllStandardOutput()).simplified();
    };
    QStringList pdfs;
#ifdef QV_HAVE_PRINTSUPPORT
    const QString printed = m_dir->filePath("printed.pdf");
    qv::setCertificatePrintDialog([&](QPagedPaintDevice& device) {
        auto& printer = static_cast<QPrinter&>(device);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printed);
        return true;
    });
    QTest::mouseClick(history->certificateButton(), Qt::LeftButton);
    QVERIFY2(history->statusText().startsWith("The certificate of entry 2 went to the printer"),
             qPrintable(history->statusText()));
    pdfs << printed;
#endif
    QString viewed;
    qv::setCertificateViewer([&](const QString& path) {
        viewed = path;
        return true;
    });
    const QString written = m_dir->filePath("written.pdf");
    QVERIFY(qv::writeAndOpenCertificate(entry, records().location(), written).contains("opened"));
    QCOMPARE(viewed, written);
    pdfs << written;
    for (const QString& pdf : pdfs) {
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(5) == "%PDF-");
        if (pdftotext.isEmpty())
            continue;
        const QString text = textOf(pdf);
        QVERIFY2(text.contains(entry.hash) && text.contains("Register entry 2"),
                 qPrintable(text.left(400)));
    }
}

void TestRegisterWindow::entriesCarryTheLatestReadingsAndTheirTime_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("carried");
    QTest::newRow("the form's Real-Time Data") << "form" << true;
    QTest::newRow("a Live Readings poll") << "live" << true;
    QTest::newRow("another unit identified on the port since") << "other unit" << false;
}

// The latest real-time reading of the unit, with the UTC time it was taken, goes into
// Write All's entries and the certificate says what the unit read and when; a reading
// of the unit before another one was identified on the port is not carried.
void TestRegisterWindow::entriesCarryTheLatestReadingsAndTheirTime()
{
    QFETCH(QString, how);
    QFETCH(bool, carried);
    readUnit();
    for (const QString& pin : kPinnedReadings)
        QVERIFY(m_sim->apply(pin));
    const QString port = window().link().portName();
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    if (how == "live") {
        window().extras().showLiveReadings();
        qv::LiveReadingsWindow* live = window().extras().liveReadings();
        QVERIFY(live != nullptr);
        QSignalSpy taken(&live->poller(), &qv::LivePoller::readingTaken);
        QVERIFY(taken.wait(5000));
        live->close();
        QTRY_VERIFY(!live->isPolling() && !live->poller().isPolling());
    } else {
        m_operator->click("Button124");
    }
    QTRY_VERIFY(!records().knownUnit(port).readings.isEmpty());
    QCOMPARE(m_operator->shown("AD1XS"), QStringLiteral("12.345"));
    if (how == "other unit")
        records().unitIdentified(port, QStringLiteral("QV418K-TR another unit"));
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    window().setFields(qv::toFieldSnapshot(typedSettings()));
    QVERIFY(writeAll());
    const QList<qv::RegisterEntry> entries = entriesOf(m_register);
    QCOMPARE(entries.size(), 2);
    const qv::RegisterEntry& result = entries[1];
    QCOMPARE(result.result, QStringLiteral("verified"));
    if (!carried) {
        QCOMPARE(result.readings, QJsonObject());
        QCOMPARE(entries[0].readings, QJsonObject());
        return;
    }
    QCOMPARE(entries[0].readings, result.readings); // the started entry has them too
    QCOMPARE(result.readings.value("UTODV").toString(), QStringLiteral("12.345"));
    QCOMPARE(result.readings.value("AD01").toString(), QStringLiteral("042.50"));
    QCOMPARE(result.readings.value("AD02").toString(), QStringLiteral("-07.25"));
    const std::optional<QDateTime> takenAt = qv::readingsTakenAt(result.readings);
    QVERIFY(takenAt.has_value());
    QVERIFY2(*takenAt >= before && *takenAt <= after,
             qPrintable(takenAt->toString(Qt::ISODateWithMs)));
    QVERIFY(result.readings.value("taken_at_utc").toString().endsWith('Z'));
    QVERIFY(qv::Register::open(m_register)->verify().clean());

    const QString text = pdfText(qv::certificatePdf(result, m_register), m_dir->path());
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    QVERIFY2(text.contains("Readings taken at " + qv::shownTime(*takenAt)) &&
                 text.contains("UTODV 12.345") && text.contains("AD01 042.50") &&
                 text.contains("AD02 -07.25"),
             qPrintable(text));
}

// A Set's frame left and the window went before its answer: the register holds the
// started entry, and the result entry says the frame was sent without an answer (it may
// have been applied), naming the started one; the latest reading rides along.
void TestRegisterWindow::setWaitingForItsAnswerWhenTheWindowGoesIsRecorded()
{
    readUnit();
    for (const QString& pin : kPinnedReadings)
        QVERIFY(m_sim->apply(pin));
    m_operator->click("Button124");
    QTRY_VERIFY(!records().knownUnit(window().link().portName()).readings.isEmpty());
    QVERIFY(m_sim->apply("silence"));
    m_operator->retype("AD1H", "150.5");
    m_operator->click("AD1SET");
    QCOMPARE(m_operator->shown("discomm"), QStringLiteral("TARVEN#AD01:150.5,000.0,004.0#"));
    m_operator.reset(); // the window goes while the Set waits for its answer

    const QList<qv::RegisterEntry> entries = entriesOf(m_register);
    QCOMPARE(entries.size(), 2);
    const qv::RegisterEntry& started = entries[0];
    QCOMPARE(started.result, QStringLiteral("started"));
    QCOMPARE(started.action, QStringLiteral("set AD1 range"));
    QCOMPARE(started.asFound->ad1Urv, QStringLiteral("100.0"));
    QCOMPARE(started.intended->ad1Urv, QStringLiteral("150.5"));
    QCOMPARE(started.readings.value("UTODV").toString(), QStringLiteral("12.345"));
    const qv::RegisterEntry& result = entries[1];
    QCOMPARE(result.result, QStringLiteral("failed (may have been applied)"));
    QCOMPARE(result.frames.size(), 1);
    QCOMPARE(result.frames[0].state, QStringLiteral("sent without an answer"));
    QVERIFY2(result.resultDetail.endsWith("started as entry 1"), qPrintable(result.resultDetail));
    QCOMPARE(result.readings, started.readings);
    QVERIFY(qv::Register::open(m_register)->verify().clean());
}

QTEST_MAIN(TestRegisterWindow)
#include "tst_register_window.moc"
