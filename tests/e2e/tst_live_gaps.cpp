// Live Readings against the simulated instrument, across the times when nothing is read:
// Pause and Resume, the port closed or lost and opened again, polls held while Write All
// runs. The reading after each such time starts a new run (the chart draws no line across
// the gap), and the exported CSV holds exactly the readings taken, none invented.

#include "e2e_steps.h"
#include "file_chooser.h"
#include "form_extras.h"
#include "live_readings_window.h"
#include "readings_csv.h"
#include "sim_process.h"
#include "unit_actions.h"
#include "window_operator.h"
#include "write_all_dialog.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Readings pinned on the simulator, so every row of the export is known.
const QStringList kPinnedReadings = {"set a01 12.345", "set a02 042.50", "set a03 -07.25"};

// The four ways a gap in polling is made, one row of readingsResumeAfterAGapAsANewRun each.
enum class Pause { PauseAndResume, CloseAndOpen, PortLost, WriteAll };

} // namespace

// Registered as a metatype so QTest::addColumn and QFETCH can carry a Pause through the data rows.
Q_DECLARE_METATYPE(Pause)

class TestLiveGaps : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void readingsResumeAfterAGapAsANewRun_data();
    void readingsResumeAfterAGapAsANewRun();
    void exportAddsCsvToABareName();

private:
    qv::LiveReadingsWindow& live() { return *m_operator->window().extras().liveReadings(); }
    std::size_t readingCount() { return live().history().readings().size(); }
    // Returns false if the history has not reached count readings within 10 s, so callers wrap it
    // in QVERIFY.
    bool waitForReadings(std::size_t count)
    {
        return QTest::qWaitFor([&] { return readingCount() >= count; }, 10000);
    }

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<WindowOperator> m_operator;
};

// The readings are pinned before the window opens, so every poll from the first one answers with
// the same three values.
void TestLiveGaps::init()
{
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->isRunning());
    QVERIFY(applyAll(*m_sim, kPinnedReadings));
    m_operator = std::make_unique<WindowOperator>();
    QVERIFY(m_operator->open(m_sim->address()));
    QApplication::setActiveWindow(&m_operator->window());
    QVERIFY(QTest::qWaitForWindowActive(&m_operator->window()));
}

// The operator goes before the simulator is stopped. The file chooser is reset to empty so that a
// test's lambda, which holds a reference to a local path, does not outlive that test.
void TestLiveGaps::cleanup()
{
    m_operator.reset();
    if (m_sim)
        QVERIFY(m_sim->stop());
    m_sim.reset();
    qv::setFileChooser({});
}

void TestLiveGaps::readingsResumeAfterAGapAsANewRun_data()
{
    QTest::addColumn<Pause>("pause");
    QTest::newRow("Pause, then Resume") << Pause::PauseAndResume;
    QTest::newRow("the port closed, then opened again") << Pause::CloseAndOpen;
    QTest::newRow("the port lost, then opened again") << Pause::PortLost;
    QTest::newRow("polls held while Write All runs") << Pause::WriteAll;
}

void TestLiveGaps::readingsResumeAfterAGapAsANewRun()
{
    QFETCH(Pause, pause);
    // Read Parameters comes first in this row, so the form holds the instrument's own settings
    // before Write All sends them.
    if (pause == Pause::WriteAll)
        QVERIFY(readParametersMatchesInstrument(*m_operator, *m_sim));
    m_operator->window().extras().showLiveReadings();
    // The shortest interval, 0.5 s, so the three readings before the gap take about 1.5 s.
    live().findChild<QDoubleSpinBox*>(QStringLiteral("intervalBox"))->setValue(0.5);
    QVERIFY(waitForReadings(3));

    auto* pauseButton = live().findChild<QPushButton*>(QStringLiteral("pauseButton"));
    // Every case ends with polling running again, which is checked after the switch.
    switch (pause) {
    case Pause::PauseAndResume:
        QTest::mouseClick(pauseButton, Qt::LeftButton);
        // Two seconds paused covers about four intervals in which no reading may be taken.
        QTest::qWait(2000);
        QTest::mouseClick(pauseButton, Qt::LeftButton);
        break;
    case Pause::CloseAndOpen:
        // Closing the port stops polling. After the port is opened again, nothing is polled until
        // Resume is clicked.
        m_operator->click("Button10");
        QTRY_VERIFY(!live().isPolling());
        QTest::qWait(1500);
        QVERIFY(m_operator->open(m_sim->address()));
        QTest::mouseClick(pauseButton, Qt::LeftButton); // "Resume"
        break;
    case Pause::PortLost:
        // The pinned readings are applied again after the drop, so the readings after the gap
        // still match the values each export row is checked against.
        QVERIFY(m_sim->control("drop").startsWith("ok"));
        QTRY_VERIFY(!live().isPolling());
        // The expected loss report is taken here and is not left behind.
        m_operator->takeReports(); // "Connection ... lost"
        QVERIFY(applyAll(*m_sim, kPinnedReadings));
        QVERIFY(m_operator->open(m_sim->address()));
        QTest::mouseClick(pauseButton, Qt::LeftButton);
        break;
    case Pause::WriteAll: {
        m_operator->window().extras().unitActions().writeAll();
        qv::WriteAllDialog* dialog = m_operator->window().extras().unitActions().writeDialog();
        QVERIFY(dialog != nullptr);
        // Polls are held while Write All runs; up to 20 s is allowed. Polling goes on again by
        // itself, with no Resume click.
        QVERIFY(QTest::qWaitFor([dialog] { return !dialog->isRunning(); }, 20000));
        QVERIFY2(dialog->statusText().startsWith("Written and verified"),
                 qPrintable(dialog->statusText()));
        dialog->close();
        break;
    }
    }
    QVERIFY(live().isPolling());
    const std::size_t before = readingCount();
    // Three readings after the gap give the new run something to start.
    QVERIFY(waitForReadings(before + 3));

    // Exactly one new run begins, at the first reading after the gap.
    const qv::ReadingHistory& history = live().history();
    std::vector<std::size_t> runStarts;
    for (std::size_t i = 0; i < history.readings().size(); ++i) {
        if (history.followsGap(i))
            runStarts.push_back(i);
    }
    QCOMPARE(runStarts.size(), std::size_t(1));
    // The run starts no earlier than index 3, because three readings came before the gap. It
    // starts no later than before, because a reading may already have come in by then. For
    // example, with before = 6, the start is 3 to 6.
    QVERIFY2(runStarts.front() >= 3 && runStarts.front() <= before,
             qPrintable(QStringLiteral("run starts at %1 of %2 readings, %3 before the gap")
                            .arg(runStarts.front())
                            .arg(history.readings().size())
                            .arg(before)));

    // The export holds the readings taken and nothing else: every row the pinned values.
    QTest::mouseClick(pauseButton, Qt::LeftButton); // nothing more comes in meanwhile
    QTemporaryDir folder;
    const QString path = folder.filePath("readings.csv");
    qv::setFileChooser([&](qv::FileChoice, const QString&, const QString&) { return path; });
    QTest::mouseClick(live().findChild<QPushButton*>(QStringLiteral("exportButton")),
                      Qt::LeftButton);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The final newline leaves an empty last piece. For example, 8 readings split into 10 pieces:
    // the header, 8 rows and "".
    QCOMPARE(lines.size(), qsizetype(history.readings().size()) + 2); // header, rows, ""
    // split drops the newline, so it is added back before comparing the header.
    QCOMPARE(lines.first() + '\n', QByteArray::fromStdString(qv::readingsCsvHeader()));
    for (qsizetype i = 1; i + 1 < lines.size(); ++i)
        QVERIFY2(lines[i].endsWith(",12.345,042.50,-07.25"), lines[i].constData());
}

// A name chosen without an extension is saved with ".csv" added, and no file is left under the
// bare name.
void TestLiveGaps::exportAddsCsvToABareName()
{
    m_operator->window().extras().showLiveReadings();
    QVERIFY(waitForReadings(1));
    QTemporaryDir folder;
    qv::setFileChooser([&](qv::FileChoice, const QString&, const QString&) {
        return folder.filePath("readings");
    });
    QTest::mouseClick(live().findChild<QPushButton*>(QStringLiteral("exportButton")),
                      Qt::LeftButton);
    QVERIFY(QFile::exists(folder.filePath("readings.csv")));
    QVERIFY(!QFile::exists(folder.filePath("readings")));
}

QTEST_MAIN(TestLiveGaps)
#include "tst_live_gaps.moc"
