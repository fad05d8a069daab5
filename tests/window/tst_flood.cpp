// The window against hostile device servers (a peer on a thread of its own): one that
// floods the line with printable bytes, where the receive view keeps up with what it must
// show but is not redrawn for every chunk and the buttons keep working; and one that
// repeats a faulty answer, where error reports are not stacked.

#include "hostile_peer.h"
#include "window_harness.h"

#include <QApplication>
#include <QMessageBox>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class FloodTest : public QObject
{
    Q_OBJECT
private slots:
    void receiveViewIsRedrawnAtMostTenTimesASecondAndShowsTheLatestReply();
    void repeatedFaultyAnswerOpensOneErrorBoxAtATime();
};

// Before, every 2048-byte chunk replaced the view's whole text (up to 64 KiB laid out
// again): thousands of redraws a second, and a click on Close waited for seconds.
void FloodTest::receiveViewIsRedrawnAtMostTenTimesASecondAndShowsTheLatestReply()
{
    HostilePeer peer({{},
                      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n",
                      std::chrono::milliseconds(0),
                      true,
                      std::chrono::milliseconds(60000)});
    WindowHarness harness;
    Tmainform1& window = harness.window();
    window.setPortName(QStringLiteral("socket://127.0.0.1:%1").arg(peer.port()));
    harness.click("Button10");
    QTRY_VERIFY_WITH_TIMEOUT(window.PortOpen(), 10000);

    auto* view = harness.control<QPlainTextEdit>("Memo8");
    int chunks = 0;
    int redraws = 0;
    QObject::connect(&window.link(), &qv::SerialLink::chunkReceived, view, [&chunks] { ++chunks; });
    QObject::connect(view, &QPlainTextEdit::textChanged, view, [&redraws] { ++redraws; });
    constexpr int kFloodMs = 1500;
    QTest::qWait(kFloodMs);
    const int chunksSeen = chunks;
    const int redrawsSeen = redraws;
    // Ten redraws a second by the redraw interval, and one more each time the settle
    // timer (200 ms) dispatches the reply: at most 15 a second, with a little slack.
    QVERIFY2(chunksSeen >= 200, qPrintable(QString::number(chunksSeen)));
    QVERIFY2(
        redrawsSeen <= kFloodMs * 15 / 1000 + 3,
        qPrintable(QStringLiteral("%1 redraws for %2 chunks").arg(redrawsSeen).arg(chunksSeen)));

    harness.click("Button10");
    QVERIFY(!window.PortOpen());
    QCOMPARE(harness.control<QPushButton>("Button10")->text(), QStringLiteral("Open"));
    // The last chunks come into view once the redraw interval ends.
    const QByteArray latest = window.link().latestReply();
    QVERIFY(!latest.isEmpty());
    QPlainTextEdit expected;
    expected.setPlainText(QString::fromLatin1(latest));
    QTRY_COMPARE_WITH_TIMEOUT(view->toPlainText(), expected.toPlainText(), 2000);
    QCOMPARE(harness.reportTexts(), QStringList());
}

// Read Parameters, then a server that repeats an answer with a letter for the baud-rate
// digit every 300 ms: each one settles into the same failed extraction (the read stays
// pending). The real error box is used, no sink. Before, each failure opened a box nested
// in the last (99 in 31 s); now one stays open and the repeats are not stacked on it.
void FloodTest::repeatedFaultyAnswerOpensOneErrorBoxAtATime()
{
    HostilePeer peer({{},
                      "MR485B:x,0\r\n",
                      std::chrono::milliseconds(300),
                      true,
                      std::chrono::milliseconds(60000)});
    Tmainform1 window;
    window.show();
    window.setPortName(QStringLiteral("socket://127.0.0.1:%1").arg(peer.port()));
    QTest::mouseClick(window.findChild<QPushButton*>("Button10"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.PortOpen(), 10000);

    const auto openBoxes = visibleMessageBoxes;
    // Watches for 2.5 s while the answers keep coming, then answers every box; a box
    // nested in another blocks its opener, so this runs on a timer of its own.
    qsizetype most = 0;
    QStringList texts;
    QElapsedTimer clock;
    clock.start();
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        const QList<QMessageBox*> boxes = openBoxes();
        most = std::max(most, boxes.size());
        if (clock.elapsed() < 2500)
            return;
        for (QMessageBox* box : boxes) {
            texts << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start(50);
    QTest::mouseClick(window.findChild<QPushButton*>("Button32"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() > 2500 && openBoxes().isEmpty(), 20000);
    // Closed with the watcher still answering boxes: an answer may still settle.
    QTest::mouseClick(window.findChild<QPushButton*>("Button10"), Qt::LeftButton);
    QVERIFY(!window.PortOpen());
    QTest::qWait(500);
    watcher.stop();
    QCOMPARE(most, 1);
    QVERIFY2(!texts.isEmpty() && texts.first() == "'x' is not a valid integer value.",
             qPrintable(texts.join(" | ")));
}

QTEST_MAIN(FloodTest)
#include "tst_flood.moc"
