// The Traffic window: what crossed the port since start, as lines, saved in the log
// format, and a window that keeps answering while the port floods it.

#include "file_chooser.h"
#include "form_extras.h"
#include "traffic_view.h"
#include "window_harness.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Drops the first two tab-separated fields of each non-empty line, the time and the port, so
// "t\tport\t>\tPPPPPP#VAR#" gives ">\tPPPPPP#VAR#".
QStringList dataOf(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts))
        lines.append(line.section('\t', 2));
    return lines;
}

} // namespace

// Each slot gets a fresh WindowHarness and temporary folder from init, and cleanup drops them, so
// the traffic log never carries over between tests.
class TrafficTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void nothingIsShownUntilAsked();
    void listsFramesAnswersAndPortEventsSinceStart();
    void showsNewTrafficWhileOpen();
    void openFailureShowsTheSystemsReason();
    void longChunkIsCutInTheViewButSavedWhole();
    void receivedChunksKeepOnlyTheirOwnBytes_data();
    void receivedChunksKeepOnlyTheirOwnBytes();
    void saveLogWritesTheLogFormat();
    void saveLogReplacesAnEarlierFileAndReportsAFolderThatIsMissing();
    void staysResponsiveUnderAFlood();

private:
    Tmainform1& window() { return m_harness->window(); }
    qv::TrafficView& traffic() { return window().extras().traffic(); }
    // Makes the main window active so that the Ctrl+T shortcut reaches it; the assertion only runs
    // in debug builds.
    qv::TrafficWindow& openTraffic()
    {
        QApplication::setActiveWindow(&window());
        QTest::keyClick(&window(), Qt::Key_T, Qt::ControlModifier);
        Q_ASSERT(traffic().window());
        return *traffic().window();
    }

    std::unique_ptr<WindowHarness> m_harness;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TrafficTest::init()
{
    m_harness = std::make_unique<WindowHarness>();
    m_folder = std::make_unique<QTemporaryDir>();
}

void TrafficTest::cleanup()
{
    // Cleared before the folder goes, so no chooser from this test is left returning one of its
    // paths.
    qv::setFileChooser({});
    m_harness.reset();
    m_folder.reset();
}

// Before Ctrl+T there is no window, nothing is logged, and the action's shortcut is Ctrl+T.
void TrafficTest::nothingIsShownUntilAsked()
{
    QVERIFY(traffic().window() == nullptr);
    QCOMPARE(traffic().log().size(), 0);
    QCOMPARE(traffic().action()->shortcut().toString(), QString("Ctrl+T"));
}

// Recorded before the window exists; the window shows it all when it opens.
void TrafficTest::listsFramesAnswersAndPortEventsSinceStart()
{
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    // Button14 sends the VAR frame; the reply bytes include CR, LF and 0x01, so the log holds
    // three entries: opened, the frame and the answer.
    m_harness->click("Button14");
    QCOMPARE(pty.receive(11), QByteArray("PPPPPP#VAR#"));
    QVERIFY(pty.write(QByteArray("OK\r\n\x01", 5)));
    QTRY_COMPARE(traffic().log().size(), 3);
    m_harness->click("Button10"); // Close

    qv::TrafficWindow& shown = openTraffic();
    QVERIFY(shown.isVisible());
    const QString text = shown.shownText();
    // Unprintable received bytes are shown as \xHH, so CR becomes \x0D.
    QCOMPARE(dataOf(text),
             (QStringList{"*\topened", ">\tPPPPPP#VAR#", "<\tOK\\x0D\\x0A\\x01", "*\tclosed"}));
    // The second field of every line is the port, here the pty's slave path.
    for (const QString& line : text.split('\n'))
        QCOMPARE(line.section('\t', 1, 1), pty.slavePath());
    // Four entries after the close: opened, frame, answer, closed.
    QVERIFY(shown.findChild<QLabel*>("trafficCount")->text().contains("4"));
}

void TrafficTest::showsNewTrafficWhileOpen()
{
    PtyPair pty;
    // Opened before any traffic, the window is empty and then takes each new entry as it arrives.
    qv::TrafficWindow& shown = openTraffic();
    QCOMPARE(shown.shownText(), QString());
    QVERIFY(m_harness->openOn(pty));
    m_harness->click("Button14");
    QTRY_VERIFY(shown.shownText().endsWith(">\tPPPPPP#VAR#"));
    pty.closeMaster();
    // Hanging up adds a closing "lost: " entry.
    QTRY_VERIFY(dataOf(shown.shownText()).constLast().startsWith("*\tlost: "));
    QCOMPARE(m_harness->reports.size(), 1); // the form's own report of the loss, as before
}

void TrafficTest::openFailureShowsTheSystemsReason()
{
    // A port name inside the temporary folder that does not exist, so opening it fails.
    const QString missing = m_folder->filePath("ttyMissing");
    window().setPortName(missing);
    m_harness->click("Button10");
    QCOMPARE(m_harness->reports.size(), 1); // the form's own report, as before
    qv::TrafficWindow& shown = openTraffic();
    const QStringList data = dataOf(shown.shownText());
    QCOMPARE(data.size(), 1);
    // The logged line names the path and differs from the form's report, so it carries the
    // system's own reason rather than a copy of that report.
    QVERIFY2(data[0].startsWith("*\topen failed: ") && data[0].contains(missing) &&
                 data[0] != "*\topen failed: " + m_harness->reports[0].text,
             qPrintable(data[0]));
}

void TrafficTest::longChunkIsCutInTheViewButSavedWhole()
{
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    // 1500 bytes arrive as one received chunk after the opened entry.
    const QByteArray chunk(1500, 'A');
    QVERIFY(pty.write(chunk));
    QTRY_COMPARE(traffic().log().size(), 2);
    qv::TrafficWindow& shown = openTraffic();
    const QString last = shown.shownText().section('\n', -1);
    // The view cuts the line to under 700 characters and ends it with the full byte count.
    QVERIFY2(last.endsWith(" ... (1500 bytes)"), qPrintable(last.right(40)));
    QVERIFY(last.size() < 700);

    const QString path = m_folder->filePath("whole.log");
    qv::setFileChooser([path](qv::FileChoice, const QString&, const QString&) { return path; });
    shown.saveLog();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The saved log keeps all 1500 bytes between "\t<\t" and the newline.
    QVERIFY(file.readAll().contains("\t<\t" + chunk + "\n"));
}

void TrafficTest::receivedChunksKeepOnlyTheirOwnBytes_data()
{
    QTest::addColumn<bool>("socket");
    QTest::newRow("a pseudo-terminal") << false;
    QTest::newRow("socket://") << true;
}

// A port's read buffer is many times the size of an answer; a chunk that kept it would
// make the log's memory grow with every answer instead of with the bytes it holds.
void TrafficTest::receivedChunksKeepOnlyTheirOwnBytes()
{
    QFETCH(bool, socket);
    PtyPair pty;
    QTcpServer server;
    QTcpSocket* peer = nullptr;
    if (socket) {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        auto* port = m_harness->control<QComboBox>("SPREALCOM");
        port->lineEdit()->selectAll();
        QTest::keyClicks(port->lineEdit(),
                         QStringLiteral("socket://127.0.0.1:%1").arg(server.serverPort()));
        m_harness->click("Button10");
        QVERIFY(server.waitForNewConnection(5000));
        peer = server.nextPendingConnection();
        QTRY_VERIFY(window().PortOpen());
    } else {
        QVERIFY(m_harness->openOn(pty));
    }
    const QByteArray answer = "AD01:0012.5#AD02:0007.0#UTODV:12.000#";
    constexpr int kAnswers = 5;
    for (int i = 0; i < kAnswers; ++i) {
        if (peer != nullptr) {
            peer->write(answer);
            QVERIFY(peer->waitForBytesWritten(2000));
        } else {
            QVERIFY(pty.write(answer));
        }
        // 150 ms between writes keeps each answer in its own entry.
        QTest::qWait(150); // beyond the chunk gap: one chunk each
    }
    QTRY_COMPARE(traffic().log().size(), 1 + kAnswers); // "opened" and the answers
    for (qsizetype i = 1; i < traffic().log().size(); ++i) {
        const QByteArray& kept = traffic().log().at(i).data;
        QCOMPARE(kept, answer);
        // A capacity no larger than the size shows the entry holds a copy of just the answer's
        // bytes.
        QVERIFY2(kept.capacity() <= kept.size(),
                 qPrintable(QStringLiteral("entry %1 holds %2 bytes in room for %3")
                                .arg(i)
                                .arg(kept.size())
                                .arg(kept.capacity())));
    }
}

void TrafficTest::saveLogWritesTheLogFormat()
{
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    m_harness->click("Button14");
    // A leading backslash and CR LF test escaping: the backslash is doubled in the log and CR LF
    // become \x0D\x0A.
    QVERIFY(pty.write("\\OK\r\n"));
    QTRY_COMPARE(traffic().log().size(), 3);
    qv::TrafficWindow& shown = openTraffic();

    const QString path = m_folder->filePath("traffic.log");
    QStringList asked;
    qv::setFileChooser([&](qv::FileChoice choice, const QString& caption, const QString&) {
        asked << QString("%1 %2").arg(choice == qv::FileChoice::Save ? "save" : "open", caption);
        return path;
    });
    QTest::mouseClick(shown.findChild<QPushButton*>("saveLogButton"), Qt::LeftButton);
    // The chooser is asked once, to save, with the caption "Save Log".
    QCOMPARE(asked, QStringList{"save Save Log"});
    QCOMPARE(m_harness->reportTexts(), QStringList{});

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 5); // header, three entries, and the empty rest after the last newline
    // The header gives the start time in UTC to the millisecond.
    QVERIFY(QRegularExpression(
                R"(^# qv418k traffic log, started \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)")
                .match(QString::fromLatin1(lines[0]))
                .hasMatch());
    const QString port = pty.slavePath();
    // Drops the first field, the time, leaving port, direction and data.
    const auto afterTime = [&](int i) { return QString::fromLatin1(lines[i]).section('\t', 1); };
    QCOMPARE(afterTime(1), port + "\t*\topened");
    QCOMPARE(afterTime(2), port + "\t>\tPPPPPP#VAR#");
    QCOMPARE(afterTime(3), port + "\t<\t\\\\OK\\x0D\\x0A");
    QCOMPARE(lines[4], QByteArray());
    // The window shows the same lines the file holds.
    QCOMPARE(shown.shownText().toLatin1(),
             QList<QByteArray>(lines.begin() + 1, lines.end() - 1).join('\n'));
}

void TrafficTest::saveLogReplacesAnEarlierFileAndReportsAFolderThatIsMissing()
{
    // The window is opened with no traffic, so the new log is the header alone.
    qv::TrafficWindow& shown = openTraffic();
    const QString path = m_folder->filePath("earlier.log");
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier content that is longer than the new log\n");
    earlier.close();
    qv::setFileChooser([path](qv::FileChoice, const QString&, const QString&) { return path; });
    shown.saveLog();
    QCOMPARE(m_harness->reportTexts(), QStringList{});
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    const QByteArray text = earlier.readAll();
    // Only the header line remains, so the earlier, longer content was replaced and not merely
    // overwritten at its start.
    QVERIFY2(text.startsWith("# qv418k traffic log") && text.count('\n') == 1, text.constData());
    earlier.close();

    // The subfolder does not exist; the save must report the path and create neither folder nor
    // file.
    const QString nowhere = m_folder->filePath("missing/traffic.log");
    qv::setFileChooser(
        [nowhere](qv::FileChoice, const QString&, const QString&) { return nowhere; });
    shown.saveLog();
    QCOMPARE(m_harness->reports.size(), 1);
    QVERIFY2(m_harness->reports[0].text.contains(nowhere), qPrintable(m_harness->reports[0].text));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"earlier.log"});
}

// A peer that never stops sending: the window keeps a bounded view, and a timer of the
// event loop still runs on time (the margin allows for a busy machine).
void TrafficTest::staysResponsiveUnderAFlood()
{
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    qv::TrafficWindow& shown = openTraffic();
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    // Every 20 ms tick records the longest gap since the previous tick, measuring how long the
    // event loop was held.
    QTimer ticker;
    ticker.setInterval(20);
    connect(&ticker, &QTimer::timeout, this, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - lastTick);
        lastTick = clock.elapsed();
    });
    ticker.start();
    // Each byte is i*7 truncated to a char, giving a block that is mostly unprintable and so
    // escaped.
    QByteArray block(4096, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i * 7);
    // 8 MiB in 4096-byte blocks is 2048 writes.
    const qsizetype total = 8 * 1024 * 1024;
    for (qsizetype sent = 0; sent < total; sent += block.size())
        QVERIFY(pty.write(block));
    // Two refresh periods let the view take in the last chunks.
    QTest::qWait(2 * qv::TrafficWindow::kRefreshMs);
    ticker.stop();
    QVERIFY2(longestGap < 1000, qPrintable(QString("event loop held for %1 ms").arg(longestGap)));
    // Every byte is in the log, in chunks of at most 2048 bytes, and each is a line.
    const qsizetype entries = traffic().log().size();
    // At most 2048 bytes per chunk means at least 8 MiB / 2048 = 4096 chunks, plus the opened
    // entry: 4097.
    QVERIFY2(entries >= 1 + total / 2048, qPrintable(QString::number(entries)));
    // The view shows one line per log entry.
    QTRY_COMPARE(shown.shownText().count('\n') + 1, int(entries));
}

QTEST_MAIN(TrafficTest)
#include "tst_traffic.moc"
