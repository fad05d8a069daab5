// Write All Settings and Compare against the simulated instrument: the real window, its
// link and the write engine, worked through the form's context-menu actions and their
// windows. The simulator's own configuration is the judge of what reached the unit.

#include "compare_window.h"
#include "e2e_steps.h"
#include "error_report.h"
#include "file_chooser.h"
#include "form_extras.h"
#include "live_readings_window.h"
#include "profile.h"
#include "sim_process.h"
#include "unit_actions.h"
#include "window_operator.h"
#include "write_all_dialog.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kWriteAllMs = 20000;

// typedSettings() as the simulator's `show` prints them.
const QMap<QString, QString> kTypedOnUnit = {
    {"address", "017"},    {"baud", "4"},       {"parity", "2"},     {"variable", "1"},
    {"ma4", "04.00"},      {"ma20", "19.75"},   {"ad1urv", "120.5"}, {"ad1lrv", "-01.5"},
    {"ad1start", "002.0"}, {"ad2urv", "080.0"}, {"ad2lrv", "010.0"}, {"ad2start", "011.5"},
    {"pz1", "150"},        {"pz2", "007"},
};

struct Row
{
    QString setting, window, unit, answer, result;
};

} // namespace

class TestWriteAll : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void allConfirmedAndVerified();
    void refusedSettingShowsAsDiffering();
    void droppedMidWay();
    void cancelBetweenFrames();
    void lossEndsWriteAllBeforeTheLossIsReported();
    void operatorsCloseEndsCompareSayingSo();
    void fieldThatCannotBeSentStopsEverything();
    void livePollingWaits();
    void compareWithUnitThenWriteTheDifferences();
    void compareWithUnitThenCopyIntoTheFields();
    void compareWithFile();

private:
    qv::UnitActions& actions() { return m_operator->window().extras().unitActions(); }
    // Starts Write All through its shortcut and waits for its result.
    bool writeAll(QSignalSpy** spy = nullptr);
    Row row(const QString& setting) const;
    QMap<QString, QString> unitParameters();

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<WindowOperator> m_operator;
};

void TestWriteAll::init()
{
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->isRunning());
    m_operator = std::make_unique<WindowOperator>();
    QVERIFY(m_operator->open(m_sim->address()));
    // The shortcuts act in the active window, as for the operator.
    QApplication::setActiveWindow(&m_operator->window());
    QVERIFY(QTest::qWaitForWindowActive(&m_operator->window()));
    // The operator's first step: the unit is named, so the frames counted below are Write
    // All's own (an unnamed unit is asked its identification first; the register's tests
    // cover that).
    QVERIFY(communicationTestNamesUnit(*m_operator));
}

void TestWriteAll::cleanup()
{
    m_operator.reset();
    if (m_sim)
        QVERIFY(m_sim->stop());
    m_sim.reset();
    qv::setFileChooser({});
}

bool TestWriteAll::writeAll(QSignalSpy**)
{
    QTest::keySequence(&m_operator->window(), QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    qv::WriteAllDialog* dialog = actions().writeDialog();
    if (dialog == nullptr)
        return false;
    QSignalSpy finished(dialog, &qv::WriteAllDialog::finished);
    return finished.wait(kWriteAllMs);
}

Row TestWriteAll::row(const QString& setting) const
{
    QTableWidget* table = m_operator->window().extras().unitActions().writeDialog()->table();
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->text() == setting) {
            const auto text = [&](int column) {
                return table->item(r, column) ? table->item(r, column)->text() : QString();
            };
            return {text(0), text(1), text(2), text(3), text(4)};
        }
    }
    return {};
}

QMap<QString, QString> TestWriteAll::unitParameters()
{
    QMap<QString, QString> config = m_sim->config();
    QMap<QString, QString> parameters;
    for (auto it = kTypedOnUnit.begin(); it != kTypedOnUnit.end(); ++it)
        parameters.insert(it.key(), config.value(it.key()));
    return parameters;
}

void TestWriteAll::allConfirmedAndVerified()
{
    Tmainform1& window = m_operator->window();
    window.setFields(qv::toFieldSnapshot(typedSettings()));
    const qv::FieldSnapshot typed = window.fields();
    QVERIFY(writeAll());
    qv::WriteAllDialog* dialog = actions().writeDialog();
    QVERIFY2(dialog->statusText().startsWith("Written and verified"),
             qPrintable(dialog->statusText()));
    QVERIFY(
        dialog->statusText().contains("confirmed: all 14 settings; refused: none; sent without an "
                                      "answer, may have been applied: none; not sent: none"));
    QCOMPARE(dialog->table()->rowCount(), 14);
    for (int r = 0; r < 14; ++r) {
        QCOMPARE(dialog->table()->item(r, qv::WriteAllDialog::ResultColumn)->text(),
                 QStringLiteral("confirmed, verified"));
        QCOMPARE(dialog->table()->item(r, qv::WriteAllDialog::AnswerColumn)->text(),
                 QStringLiteral("OK"));
    }
    // Numbers compared as numbers: the window's "4" beside the unit's "04.00".
    const Row ma4 = row("4mA");
    QCOMPARE(ma4.window, QStringLiteral("4"));
    QCOMPARE(ma4.unit, QStringLiteral("04.00"));
    QCOMPARE(unitParameters(), kTypedOnUnit);
    // The read-back fills no field; the send view shows the last frame, as the buttons do.
    QCOMPARE(window.fields().davl, typed.davl);
    QCOMPARE(m_operator->shown("discomm"), QStringLiteral("PPPPPP#CHEACK1#"));
    QTRY_VERIFY(m_operator->shown("Memo8").contains("STQ:017"));
    QCOMPARE(dialog->progress()->value(), dialog->progress()->maximum());
    QVERIFY(m_operator->reports().isEmpty());
}

// The unit answers the address frame with ERR and keeps its address; the rest go in.
void TestWriteAll::refusedSettingShowsAsDiffering()
{
    QVERIFY(m_sim->apply("refuse"));
    m_operator->window().setFields(qv::toFieldSnapshot(typedSettings()));
    QVERIFY(writeAll());
    qv::WriteAllDialog* dialog = actions().writeDialog();
    QVERIFY2(dialog->statusText().startsWith("Written, but the unit differs in 1 setting"),
             qPrintable(dialog->statusText()));
    const Row address = row("MODBUS Address");
    QCOMPARE(address.window, QStringLiteral("17"));
    QCOMPARE(address.unit, QStringLiteral("001"));
    QCOMPARE(address.answer, QStringLiteral("ERR"));
    // An answer other than OK is a refusal, in the row and in the sets above the table.
    QCOMPARE(address.result, QStringLiteral("refused (answered ERR), differs"));
    QCOMPARE(row("AD1 URV").result, QStringLiteral("confirmed, verified"));
    // The status names the settings as the table's rows do.
    QVERIFY2(dialog->statusText().contains("; refused: MODBUS Address; sent without an answer"),
             qPrintable(dialog->statusText()));
    QVERIFY2(!dialog->statusText().contains("all 14 settings"), qPrintable(dialog->statusText()));
    QCOMPARE(m_sim->config().value("address"), QStringLiteral("001"));
    QCOMPARE(m_sim->config().value("ad1urv"), QStringLiteral("120.5"));
}

// The unit applies the address frame and the line drops before its answer: the address
// may have been applied (here it was), nothing else was sent.
void TestWriteAll::droppedMidWay()
{
    QVERIFY(m_sim->apply("drop next"));
    m_operator->window().setFields(qv::toFieldSnapshot(typedSettings()));
    QVERIFY(writeAll());
    qv::WriteAllDialog* dialog = actions().writeDialog();
    QVERIFY2(dialog->statusText().startsWith("Stopped: "), qPrintable(dialog->statusText()));
    QVERIFY2(
        dialog->statusText().contains("confirmed: none; refused: none; sent without an answer, "
                                      "may have been applied: MODBUS Address; not sent: Baud "
                                      "Rate, Parity,"),
        qPrintable(dialog->statusText()));
    // Each sentence ends with one full stop ("... what it holds.", not "holds..").
    QVERIFY2(!dialog->statusText().contains(".."), qPrintable(dialog->statusText()));
    QCOMPARE(row("MODBUS Address").result,
             QStringLiteral("sent without an answer (may have been applied)"));
    QCOMPARE(row("Baud Rate").result, QStringLiteral("not sent"));
    QCOMPARE(row("AD2 Fine-Tuning").result, QStringLiteral("not sent"));
    QCOMPARE(m_sim->config().value("address"), QStringLiteral("017"));
    QCOMPARE(m_sim->config().value("ad1urv"), QStringLiteral("100.0"));
    // The form reports the loss as it always does.
    QCOMPARE(m_operator->takeReports().size(), 1);
    QVERIFY(!m_operator->window().PortOpen());
}

// The first answer is slow (2500 bytes of filler); Cancel while it is on the line stops
// the write once it has been answered.
// The loss is reported in a modal box, whose own event loop runs while the operator reads
// it: Write All has already ended by then, with the link's reason, not 3 s later as a unit
// that did not answer.
void TestWriteAll::lossEndsWriteAllBeforeTheLossIsReported()
{
    QVERIFY(m_sim->apply("drop next"));
    m_operator->window().setFields(qv::toFieldSnapshot(typedSettings()));
    QTest::keySequence(&m_operator->window(), QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    qv::WriteAllDialog* dialog = actions().writeDialog();
    QVERIFY(dialog != nullptr);
    QSignalSpy finished(dialog, &qv::WriteAllDialog::finished);
    bool endedBeforeTheReport = false;
    QString report;
    qv::setErrorReportSink([&](const QString&, const QString& text) {
        endedBeforeTheReport = !finished.isEmpty();
        report = text;
        // As a modal box would: events go on while it is shown.
        (void)QTest::qWaitFor([&] { return !finished.isEmpty(); }, 4000);
    });
    QElapsedTimer clock;
    clock.start();
    const bool ended = !finished.isEmpty() || finished.wait(kWriteAllMs);
    qv::setErrorReportSink([](const QString&, const QString&) {}); // the locals above go away
    QVERIFY(ended);
    QVERIFY2(report.contains("lost"), qPrintable(report));
    QVERIFY(endedBeforeTheReport);
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    const QString status = dialog->statusText();
    QVERIFY2(status.startsWith("Stopped: Connection to ") && status.contains(" lost: "),
             qPrintable(status));
    QVERIFY2(!status.contains("no complete answer"), qPrintable(status));
    QCOMPARE(row("MODBUS Address").result,
             QStringLiteral("sent without an answer (may have been applied)"));
    QCOMPARE(row("Baud Rate").result, QStringLiteral("not sent"));
}

// Closing the port while Compare waits for the unit ends the read at once, saying that
// the operator closed it.
void TestWriteAll::operatorsCloseEndsCompareSayingSo()
{
    QVERIFY(m_sim->apply("silence"));
    actions().compareWithUnit();
    qv::CompareWindow* compare = actions().compareWindow();
    QVERIFY(compare != nullptr);
    QTRY_VERIFY(compare->statusText().startsWith("Reading the unit"));
    QTest::qWait(300); // the read is on the line
    QElapsedTimer clock;
    clock.start();
    m_operator->click("Button10");
    QTRY_VERIFY_WITH_TIMEOUT(compare->statusText().startsWith("The unit could not be read"), 1000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(compare->statusText(),
             QStringLiteral("The unit could not be read: the port was closed by the operator"));
    QVERIFY(!m_operator->window().PortOpen());
}

void TestWriteAll::cancelBetweenFrames()
{
    QVERIFY(m_sim->apply("long"));
    m_operator->window().setFields(qv::toFieldSnapshot(typedSettings()));
    QTest::keySequence(&m_operator->window(), QKeySequence(QStringLiteral("Ctrl+Shift+W")));
    qv::WriteAllDialog* dialog = actions().writeDialog();
    QVERIFY(dialog != nullptr);
    QSignalSpy finished(dialog, &qv::WriteAllDialog::finished);
    QVERIFY(QTest::qWaitFor(
        [&] { return dialog->statusText().startsWith("Step 1 of 8: MODBUS Address"); }, 5000));
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    QVERIFY(finished.wait(kWriteAllMs));
    QVERIFY2(dialog->statusText().startsWith("Cancelled."), qPrintable(dialog->statusText()));
    // The answer is taken once its first chunk has settled, as the operator sees it: here
    // the filler before the OK, which is no confirmation (the row shows what came).
    QVERIFY2(row("MODBUS Address").result.startsWith("refused (answered filler without any "),
             qPrintable(row("MODBUS Address").result));
    QVERIFY(row("MODBUS Address").result.endsWith(", not verified"));
    QCOMPARE(row("Baud Rate").result, QStringLiteral("not sent"));
    QCOMPARE(m_sim->config().value("address"), QStringLiteral("017"));
    QCOMPARE(m_sim->config().value("baud"), QStringLiteral("3"));
}

// An empty range value and an empty address: named by their labels, nothing sent.
void TestWriteAll::fieldThatCannotBeSentStopsEverything()
{
    qv::ProfileSettings settings = typedSettings();
    settings.ad1Urv.clear();
    m_operator->window().setFields(qv::toFieldSnapshot(settings));
    m_operator->retype("Station", "");
    QSignalSpy frames(&m_operator->window().link(), &qv::SerialLink::frameSent);
    m_operator->window().extras().unitActions().writeAll();
    qv::WriteAllDialog* dialog = actions().writeDialog();
    const QString status = dialog->statusText();
    QVERIFY2(status.startsWith("Nothing was sent. These fields cannot be sent:"),
             qPrintable(status));
    QVERIFY2(status.contains("\nAD1 URV: \"\" "), qPrintable(status));
    QVERIFY2(status.contains("\nMODBUS Address: \"\" "), qPrintable(status));
    QTest::qWait(300);
    QCOMPARE(frames.count(), 0);
    QCOMPARE(dialog->table()->rowCount(), 0);
}

// Live Readings running: no poll goes out while the settings are written and read back.
void TestWriteAll::livePollingWaits()
{
    Tmainform1& window = m_operator->window();
    window.extras().showLiveReadings();
    QTest::qWait(1500); // a poll or two
    window.setFields(qv::toFieldSnapshot(typedSettings()));
    QList<QByteArray> sent;
    bool writing = false;
    connect(&window.link(), &qv::SerialLink::frameSent, this, [&](const QByteArray& frame) {
        if (writing)
            sent << frame;
    });
    writing = true;
    actions().writeAll(); // the Live Readings window is the active one now
    qv::WriteAllDialog* dialog = actions().writeDialog();
    QSignalSpy finished(dialog, &qv::WriteAllDialog::finished);
    QVERIFY(finished.wait(kWriteAllMs));
    writing = false;
    QVERIFY2(dialog->statusText().startsWith("Written and verified"),
             qPrintable(dialog->statusText()));
    QCOMPARE(sent.size(), 8);
    QVERIFY(!sent.contains(QByteArray("PPPPPP#STATUS#")));
    // Polling goes on afterwards.
    QSignalSpy polls(&window.link(), &qv::SerialLink::frameSent);
    QVERIFY(polls.wait(3000));
}

// The window holds a few values other than the unit's, one of them only in spelling.
void TestWriteAll::compareWithUnitThenWriteTheDifferences()
{
    QVERIFY(readParametersMatchesInstrument(*m_operator, *m_sim));
    m_operator->retype("DAVL", "4");     // the unit's 04.00
    m_operator->retype("AD1H", "120.5"); // the unit's 100.0
    m_operator->retype("Edit2", "7");    // the unit's 000
    QTest::keyClick(&m_operator->window(), Qt::Key_D, Qt::ControlModifier);
    qv::CompareWindow* compare = actions().compareWindow();
    QVERIFY(compare != nullptr);
    QVERIFY(QTest::qWaitFor([&] { return compare->statusText().contains("differ"); }, 5000));
    QCOMPARE(compare->statusText().left(50),
             QStringLiteral("2 setting(s) differ between the window and the uni"));
    QTableWidget* table = compare->table();
    QCOMPARE(table->rowCount(), 14);
    const auto cells = [&](int r) {
        QStringList texts;
        for (int c = 0; c < 4; ++c)
            texts << table->item(r, c)->text();
        return texts;
    };
    QCOMPARE(cells(4), QStringList({"4mA", "4", "04.00", ""}));
    QCOMPARE(cells(6), QStringList({"AD1 URV", "120.5", "100.0", "differs"}));
    QCOMPARE(cells(13), QStringList({"AD2 Fine-Tuning", "7", "000", "differs"}));
    QCOMPARE(cells(1), QStringList({"Baud Rate", "9600", "9600", ""}));
    QCOMPARE(compare->differingCommands(),
             QList<qv::Command>({qv::Command::WriteAd1Range, qv::Command::WriteFineTuning2}));

    QSignalSpy frames(&m_operator->window().link(), &qv::SerialLink::frameSent);
    QTest::mouseClick(compare->writeButton(), Qt::LeftButton);
    qv::WriteAllDialog* dialog = actions().writeDialog();
    QVERIFY(dialog != nullptr);
    QSignalSpy finished(dialog, &qv::WriteAllDialog::finished);
    QVERIFY(finished.wait(kWriteAllMs));
    QVERIFY2(dialog->statusText().startsWith("Written and verified"),
             qPrintable(dialog->statusText()));
    QCOMPARE(frames.count(), 3); // two writes and the read-back
    QCOMPARE(frames[0][0].toByteArray(), QByteArray("TARVEN#AD01:120.5,000.0,004.0#"));
    QCOMPARE(dialog->table()->rowCount(), 4);
    QCOMPARE(m_sim->config().value("ad1urv"), QStringLiteral("120.5"));
    QCOMPARE(m_sim->config().value("pz2"), QStringLiteral("007"));
    QCOMPARE(m_sim->config().value("ma4"), QStringLiteral("04.00"));
}

void TestWriteAll::compareWithUnitThenCopyIntoTheFields()
{
    QVERIFY(m_sim->apply("set ad2urv 080.0"));
    m_operator->window().setFields(qv::toFieldSnapshot(typedSettings()));
    actions().compareWithUnit();
    qv::CompareWindow* compare = actions().compareWindow();
    QVERIFY(QTest::qWaitFor([&] { return compare->copyButton()->isEnabled(); }, 5000));
    // Reading for Compare fills no field by itself.
    QCOMPARE(m_operator->shown("Station"), QStringLiteral("17"));
    QSignalSpy frames(&m_operator->window().link(), &qv::SerialLink::frameSent);
    QTest::mouseClick(compare->copyButton(), Qt::LeftButton);
    QCOMPARE(m_operator->shown("Station"), QStringLiteral("001"));
    QCOMPARE(m_operator->shown("AD2H"), QStringLiteral("080.0"));
    QCOMPARE(m_operator->shown("MR485BT"), QStringLiteral("9600"));
    QVERIFY(compare->statusText().contains("nothing was sent"));
    QCOMPARE(frames.count(), 0);
    for (int r = 0; r < 14; ++r)
        QCOMPARE(compare->table()->item(r, qv::CompareWindow::DiffersColumn)->text(), QString());
}

void TestWriteAll::compareWithFile()
{
    QTemporaryDir dir;
    qv::Profile profile;
    profile.settings = typedSettings();
    profile.settings.address = "017";
    profile.settings.ad2Start = "012.0";
    const QString path = dir.filePath("unit.json");
    qv::saveProfile(profile, path);
    qv::setFileChooser([&](qv::FileChoice, const QString&, const QString&) { return path; });
    m_operator->window().setFields(qv::toFieldSnapshot(typedSettings()));
    QSignalSpy frames(&m_operator->window().link(), &qv::SerialLink::frameSent);
    QTest::keySequence(&m_operator->window(), QKeySequence(QStringLiteral("Ctrl+Shift+D")));
    qv::CompareWindow* compare = actions().compareWindow();
    QVERIFY(compare != nullptr);
    QCOMPARE(compare->statusText(),
             QStringLiteral("1 setting(s) differ between the window and the file."));
    QCOMPARE(compare->table()->horizontalHeaderItem(2)->text(), QStringLiteral("File"));
    QCOMPARE(compare->table()->item(11, 1)->text(), QStringLiteral("011.5"));
    QCOMPARE(compare->table()->item(11, 2)->text(), QStringLiteral("012.0"));
    QCOMPARE(compare->table()->item(11, 3)->text(), QStringLiteral("differs"));
    QCOMPARE(compare->table()->item(0, 3)->text(), QString()); // "17" and "017"
    QVERIFY(!compare->writeButton()->isVisible());
    QCOMPARE(frames.count(), 0);
}

QTEST_MAIN(TestWriteAll)
#include "tst_write_all.moc"
