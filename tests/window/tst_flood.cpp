// The window against a device server flooding the line with printable bytes (a hostile
// peer on a thread of its own): the receive view keeps up with what it must show but is
// not redrawn for every chunk, and the buttons keep working.

#include "hostile_peer.h"
#include "window_harness.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

class FloodTest : public QObject
{
    Q_OBJECT
private slots:
    void receiveViewIsRedrawnAtMostTenTimesASecondAndShowsTheLatestReply();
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

QTEST_MAIN(FloodTest)
#include "tst_flood.moc"
