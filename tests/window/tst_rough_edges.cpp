// What a new user met first: settings files named and checked as the operator reads the
// form, Live Readings saying what happened to the port, an export with nothing in it.

#include "compare_window.h"
#include "file_chooser.h"
#include "form_extras.h"
#include "form_register.h"
#include "live_readings_window.h"
#include "settings_files.h"
#include "unit_actions.h"
#include "window_harness.h"
#include "write_all_dialog.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Labels of the fields a fresh window leaves empty, in the order the save report lists them; the
// report's first line is a heading, and each following line starts with one of these labels before
// its first colon.
const QStringList kEmptyAtStart = {
    "4mA",     "20mA",    "AD1 URV",           "AD1 LRV", "AD1 Starting Point",
    "AD2 URV", "AD2 LRV", "AD2 Starting Point"};

} // namespace

// Each slot gets a fresh WindowHarness and temporary folder from init, and cleanup drops them, so
// reports, file choosers and the dialog folder from one test never reach the next.
class RoughEdgesTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void saveChecksFirstAndNamesEveryFieldByItsLabel();
    void saveAddsJsonAndSuggestsAddressAndDate_data();
    void saveAddsJsonAndSuggestsAddressAndDate();
    void dialogStartsInTheDocumentsFolderThenTheLastOneUsed();
    void loadNamesEveryBadKeyAtOnce();
    void profileNamedAtStartFillsTheFieldsAndSendsNothing();
    void exportWithoutReadingsSaysSo();
    void liveReadingsStartedAfterALossSayWhy();
    void writeAllAfterALossShowsOnlyWhatWasSent_data();
    void writeAllAfterALossShowsOnlyWhatWasSent();
    void compareWithFileHeadsItsColumnFileEvenWhenTheFileIsRefused();
    void liveReadingsStatusWrapsInsteadOfRunningOffTheEdge();
    void writeAllResultIsNeverWrappedMidWord();

private:
    // Only valid between init and cleanup, while m_harness holds a harness.
    Tmainform1& window() { return m_harness->window(); }
    // Starts from the window's own snapshot so that any field not set here keeps its value;
    // station "042" is the address the suggested file name and the load test look for.
    void fillValidFields()
    {
        qv::FieldSnapshot fields = window().fields();
        fields.station = "042";
        fields.davl = "04.00";
        fields.davh = "20.00";
        fields.ad1h = "100.0";
        fields.ad1l = "000.0";
        fields.ad1ld = "004.0";
        fields.ad2h = "050.0";
        fields.ad2l = "000.0";
        fields.ad2ld = "000.0";
        window().setFields(fields);
    }
    // Returns an empty path when the file cannot be opened, so a caller then works with an empty
    // name rather than failing here.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_folder->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(content);
        return path;
    }

    std::unique_ptr<WindowHarness> m_harness;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void RoughEdgesTest::init()
{
    // Reset before the harness is built, so the dialog-folder test sees the starting folder and
    // not the one an earlier test used last.
    qv::resetFileDialogFolder();
    m_harness = std::make_unique<WindowHarness>();
    m_folder = std::make_unique<QTemporaryDir>();
}

void RoughEdgesTest::cleanup()
{
    // The chooser is cleared before the folder is destroyed, because some choosers capture
    // m_folder by reference and would otherwise outlive it.
    qv::setFileChooser({});
    m_harness.reset();
    m_folder.reset();
}

// A save with empty fields must be refused before any file is asked for: the chooser is never
// called, exactly one report appears, and no file is written.
void RoughEdgesTest::saveChecksFirstAndNamesEveryFieldByItsLabel()
{
    int asked = 0;
    // Counts calls; the path it would return only matters if the check failed to stop the save.
    qv::setFileChooser([&](qv::FileChoice, const QString&, const QString&) {
        ++asked;
        return m_folder->filePath("never.json");
    });
    window().findChild<QAction*>("actionSaveSettings")->trigger();
    QCOMPARE(asked, 0);
    QCOMPARE(m_harness->reports.size(), 1);
    // The report is split into lines; lines.mid(1) skips the heading, and section(':', 0, 0) keeps
    // each line's label.
    const QStringList lines = m_harness->reports[0].text.split('\n');
    QStringList labels;
    for (const QString& line : lines.mid(1))
        labels << line.section(':', 0, 0);
    QCOMPARE(labels, kEmptyAtStart);
    // Besides its label, the first listed field names its JSON key and the empty value it holds.
    QVERIFY2(lines[1].contains("(settings.output_4ma = \"\")"), qPrintable(lines[1]));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{});
}

// A .json suffix is added only when the given name has none; a name with any suffix is written
// exactly as given.
void RoughEdgesTest::saveAddsJsonAndSuggestsAddressAndDate_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("written");
    QTest::newRow("no suffix: .json added") << "unitA"
                                            << "unitA.json";
    QTest::newRow("a .json name stays") << "unitB.json"
                                        << "unitB.json";
    QTest::newRow("another suffix stays") << "unitC.profile"
                                          << "unitC.profile";
}

void RoughEdgesTest::saveAddsJsonAndSuggestsAddressAndDate()
{
    QFETCH(QString, given);
    QFETCH(QString, written);
    fillValidFields();
    const QString path = m_folder->filePath(given);
    // The chooser copies the path, so it returns the same name for every dialog the save opens.
    qv::setFileChooser([path](qv::FileChoice, const QString&, const QString&) { return path; });
    window().findChild<QAction*>("actionSaveSettings")->trigger();
    QCOMPARE(m_harness->reportTexts(), QStringList{});
    // The folder holds exactly one file, under the expected name, and the save raised no report.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{written});
    // The start offered to the chooser is built from the prefix, the station and today's date in
    // ISO form, so station 042 gives qv418k-042-<ISO date>.json.
    QCOMPARE(QFileInfo(qv::lastFileDialogStart()).fileName(),
             "qv418k-042-" + QDate::currentDate().toString(Qt::ISODate) + ".json");
}

// The first dialog starts in the Documents folder when it exists and in the home folder otherwise;
// after a save, the next dialog starts in the folder of the file just written.
void RoughEdgesTest::dialogStartsInTheDocumentsFolderThenTheLastOneUsed()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString expected = QDir(documents).exists() ? documents : QDir::homePath();
    QCOMPARE(qv::fileDialogFolder(), expected);
    // The second clause lets the test pass on a machine whose expected folder happens to be the
    // working directory.
    QVERIFY(qv::fileDialogFolder() != QDir::currentPath() || expected == QDir::currentPath());

    fillValidFields();
    const QString path = m_folder->filePath("unit.json");
    qv::setFileChooser([path](qv::FileChoice, const QString&, const QString&) { return path; });
    window().findChild<QAction*>("actionSaveSettings")->trigger();
    // The save's suggested path lies in the expected starting folder, because no file has been
    // chosen yet in this test.
    QCOMPARE(QFileInfo(qv::lastFileDialogStart()).absolutePath(),
             QFileInfo(expected).absoluteFilePath());
    // The load dialog now starts in the temporary folder the save wrote to, not in Documents.
    window().findChild<QAction*>("actionLoadSettings")->trigger();
    QCOMPARE(QFileInfo(qv::lastFileDialogStart()).absoluteFilePath(),
             QFileInfo(m_folder->path()).absoluteFilePath());
    QCOMPARE(m_harness->reportTexts(), QStringList{});
}

void RoughEdgesTest::loadNamesEveryBadKeyAtOnce()
{
    // Three values are bad: an address with a space, a baud rate of 9601, and an AD1 LRV written
    // with a comma.
    const QByteArray settings =
        R"({"address":"4 2","baud_rate":"9601","parity":"None","output_variable":"0 AD1",)"
        R"("output_4ma":"04.00","output_20ma":"20.00","ad1_urv":"100.0","ad1_lrv":"1,0",)"
        R"("ad1_start":"004.0","ad2_urv":"050.0","ad2_lrv":"000.0","ad2_start":"000.0",)"
        R"("ad1_fine_tuning":"000","ad2_fine_tuning":"000"})";
    // Wraps the settings in the profile envelope of format, version and model.
    const QString path = writeFile(
        "bad.json", R"({"format":"qv418k-profile","version":1,"model":"QV418K-TR","settings":)" +
                        settings + "}");
    const qv::FieldSnapshot before = window().fields();
    qv::loadSettingsFrom(window(), path);
    QCOMPARE(m_harness->reports.size(), 1);
    const QString report = m_harness->reports[0].text;
    for (const char* named : {"MODBUS Address", "settings.address", "Baud Rate",
                              "settings.baud_rate = \"9601\"", "AD1 LRV", "settings.ad1_lrv"})
        QVERIFY2(report.contains(named), qPrintable(report));
    // Three newlines make four lines: the heading plus one line for each bad key, all in a single
    // report rather than one report per key.
    QCOMPARE(report.count('\n'), 3);
    // The refused file leaves the station field as it was.
    QCOMPARE(window().fields().station, before.station);
}

void RoughEdgesTest::profileNamedAtStartFillsTheFieldsAndSendsNothing()
{
    // The harness's window is opened on a pseudo-terminal so that anything it sends can be read
    // back.
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    fillValidFields();
    const QString path = m_folder->filePath("unit.json");
    qv::setFileChooser([path](qv::FileChoice, const QString&, const QString&) { return path; });
    window().findChild<QAction*>("actionSaveSettings")->trigger();
    // A second harness loads the saved profile, standing for a window given a profile when it
    // starts.
    WindowHarness second;
    qv::loadSettingsFrom(second.window(), path);
    QCOMPARE(second.reportTexts(), QStringList{});
    QCOMPARE(second.window().fields().station, std::string("042"));
    QCOMPARE(second.window().fields().ad1ld, std::string("004.0"));
    // Waits 200 ms so that any frame sent because of the load would have reached the pty before it
    // is checked empty.
    QTest::qWait(200);
    QCOMPARE(pty.takeReceived(), QByteArray());
}

// Export with no readings must say so: the chooser is never asked, one report contains "no
// readings", and no file is created.
void RoughEdgesTest::exportWithoutReadingsSaysSo()
{
    int asked = 0;
    qv::setFileChooser([&](qv::FileChoice, const QString&, const QString&) {
        ++asked;
        return m_folder->filePath("readings.csv");
    });
    window().extras().showLiveReadings();
    qv::LiveReadingsWindow* live = window().extras().liveReadings();
    QTest::mouseClick(live->findChild<QPushButton*>("exportButton"), Qt::LeftButton);
    QCOMPARE(asked, 0);
    QCOMPARE(m_harness->reports.size(), 1);
    QVERIFY2(m_harness->reports[0].text.contains("no readings"),
             qPrintable(m_harness->reports[0].text));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{});
    live->close();
}

// Readings are paused, then the port is lost; pressing Resume must not start polling again, and
// the status must quote the form's report of the loss.
void RoughEdgesTest::liveReadingsStartedAfterALossSayWhy()
{
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    window().extras().showLiveReadings();
    qv::LiveReadingsWindow* live = window().extras().liveReadings();
    auto* pause = live->findChild<QPushButton*>("pauseButton");
    auto* status = live->findChild<QLabel*>("statusLabel");
    QTest::mouseClick(pause, Qt::LeftButton);
    QCOMPARE(status->text(), QString("Paused."));
    pty.closeMaster();
    QTRY_COMPARE(m_harness->reports.size(), 1); // the form's own report of the loss
    QTest::mouseClick(pause, Qt::LeftButton);   // Resume
    // The report text without its last character has to appear inside the status, after the fixed
    // "Stopped: the port was lost (" opening.
    QVERIFY2(status->text().startsWith("Stopped: the port was lost (") &&
                 status->text().contains(m_harness->reports[0].text.chopped(1)),
             qPrintable(status->text() + " / " + m_harness->reports[0].text));
    // The button still offers Resume, showing that polling did not restart.
    QCOMPARE(pause->text(), QString("Resume"));
    live->close();
}

// Write All waits for the answer to a live poll, and the unit hangs up meanwhile: no frame
// goes out, and the Send Buffer keeps the poll that went out, not a frame the table calls
// "not sent". A unit this run has not named is to be asked its identification first: that
// question never went out either, and the dialog says nothing was sent and why.
void RoughEdgesTest::writeAllAfterALossShowsOnlyWhatWasSent_data()
{
    // The named row expects the status to list all 14 settings as not sent; the unnamed row
    // expects "lost" and, below, a status opening with "Nothing was sent".
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("said");
    QTest::newRow("unit named") << true << "not sent: all 14 settings.";
    QTest::newRow("unit not named") << false << "lost";
}

void RoughEdgesTest::writeAllAfterALossShowsOnlyWhatWasSent()
{
    QFETCH(bool, named);
    QFETCH(QString, said);
    fillValidFields();
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    // Recording an identification for this port lets Write All skip asking the unit its name.
    if (named)
        window().extras().records().unitIdentified(window().link().portName(), "QV418K-TR V1.0");
    window().extras().showLiveReadings();
    // Waits up to 5000 ms for Live Readings' first status poll, so that Write All starts while
    // that poll's answer is still pending.
    const QByteArray poll = "PPPPPP#STATUS#";
    QCOMPARE(pty.receive(poll.size(), 5000), poll);
    window().extras().unitActions().writeAll();
    qv::WriteAllDialog* dialog = window().extras().unitActions().writeDialog();
    QVERIFY(dialog != nullptr);
    QVERIFY(dialog->isRunning());
    // Closing the master side hangs up the unit; the dialog then has up to 20 s to stop running.
    pty.closeMaster();
    QVERIFY(QTest::qWaitFor([dialog] { return !dialog->isRunning(); }, 20000));

    QVERIFY2(dialog->statusText().contains(said), qPrintable(dialog->statusText()));
    if (!named)
        QVERIFY2(dialog->statusText().startsWith("Nothing was sent"),
                 qPrintable(dialog->statusText()));
    // Whatever the row, the first setting's result cell must read "not sent".
    QCOMPARE(dialog->table()->item(0, qv::WriteAllDialog::ResultColumn)->text(),
             QStringLiteral("not sent"));
    QCOMPARE(m_harness->control<QLineEdit>("discomm")->text(), QString::fromLatin1(poll));
    dialog->close();
}

// Before, the column still said "Unit" (from an earlier comparison) above a file that did
// not load.
void RoughEdgesTest::compareWithFileHeadsItsColumnFileEvenWhenTheFileIsRefused()
{
    // compareWithUnit on a closed port still opens the comparison window, leaving its third column
    // headed "Unit".
    qv::UnitActions& actions = window().extras().unitActions();
    actions.compareWithUnit(); // the port is closed: it says so
    qv::CompareWindow* compare = actions.compareWindow();
    QVERIFY(compare != nullptr);
    QCOMPARE(compare->table()->horizontalHeaderItem(2)->text(), QStringLiteral("Unit"));
    // The file is not valid JSON, so the comparison refuses it.
    const QString path = writeFile("odd.json", "{ not json");
    // The chooser captures path by reference; this is valid because path outlives compareWithFile.
    qv::setFileChooser([&](qv::FileChoice, const QString&, const QString&) { return path; });
    actions.compareWithFile();
    QVERIFY2(compare->statusText().startsWith("The file cannot be compared"),
             qPrintable(compare->statusText()));
    // The header switches to "File" even though the file was refused, and the button offers to
    // compare again.
    QCOMPARE(compare->table()->horizontalHeaderItem(2)->text(), QStringLiteral("File"));
    QCOMPARE(compare->againButton()->text(), QStringLiteral("Compare Again"));
    compare->close();
}

// A reason longer than the window is wide (a device server's own words) is shown whole, on
// as many lines as it takes, and the window keeps its width.
void RoughEdgesTest::liveReadingsStatusWrapsInsteadOfRunningOffTheEdge()
{
    window().extras().showLiveReadings();
    qv::LiveReadingsWindow* live = window().extras().liveReadings();
    // Narrows the window to 360 pixels, below the width the reason needs in one line.
    live->resize(360, live->height());
    auto* status = live->findChild<QLabel*>("statusLabel");
    const QString reason =
        QStringLiteral("Stopped: the port was lost (Connection to socket://127.0.0.1:40000 lost: "
                       "the device server closed the connection after an idle time-out).");
    status->setText(reason);
    QTest::qWait(50); // the layout settles
    QCOMPARE(live->width(), 360);
    // Proves the reason really is wider than the window, so the checks below test wrapping and not
    // a short text.
    QVERIFY(QFontMetrics(status->font()).horizontalAdvance(reason) > live->width());
    // The label's right edge must stay inside the window's contents.
    QVERIFY2(
        status->geometry().right() <= live->contentsRect().right(),
        qPrintable(
            QString("%1 > %2").arg(status->geometry().right()).arg(live->contentsRect().right())));
    // The label must be at least as tall as its text needs at its width, so every wrapped line is
    // visible.
    QVERIFY2(
        status->height() >= status->heightForWidth(status->width()),
        qPrintable(
            QString("%1 < %2").arg(status->height()).arg(status->heightForWidth(status->width()))));
    live->close();
}

// The unit has not answered the first frame yet: its rows say so on one line, in a column
// as wide as the words, however narrow the dialog.
void RoughEdgesTest::writeAllResultIsNeverWrappedMidWord()
{
    fillValidFields();
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    // Named, so that the first frame is Write All's own and not the question of its name.
    window().extras().records().unitIdentified(window().link().portName(), "QV418K-TR V1.0");
    qv::UnitActions& actions = window().extras().unitActions();
    actions.writeAll();
    qv::WriteAllDialog* dialog = actions.writeDialog();
    QVERIFY(dialog != nullptr);
    // A 300-pixel dialog is narrower than the table's columns want, which is the case where a cell
    // would otherwise wrap.
    dialog->resize(300, dialog->height());
    QTableWidget* table = dialog->table();
    const QString awaiting = QStringLiteral("sent, awaiting the answer");
    // Waits up to 5000 ms for the first row to show the awaiting answer.
    QTRY_COMPARE_WITH_TIMEOUT(table->item(0, qv::WriteAllDialog::ResultColumn)->text(), awaiting,
                              5000);
    // With word wrap off, each cell stays on one line.
    QVERIFY(!table->wordWrap());
    // The result column must be at least as wide as the awaiting text in the table's font.
    const int needed = QFontMetrics(table->font()).horizontalAdvance(awaiting);
    QVERIFY2(table->columnWidth(qv::WriteAllDialog::ResultColumn) >= needed,
             qPrintable(QString("%1 < %2")
                            .arg(table->columnWidth(qv::WriteAllDialog::ResultColumn))
                            .arg(needed)));
    // Hanging up lets the dialog finish before it is closed.
    pty.closeMaster();
    QVERIFY(QTest::qWaitFor([dialog] { return !dialog->isRunning(); }, 20000));
    dialog->close();
}

QTEST_MAIN(RoughEdgesTest)
#include "tst_rough_edges.moc"
