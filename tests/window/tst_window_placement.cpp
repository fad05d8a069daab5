// Where the window opens: at the form's (331, 273) where it fits the screen's available
// area, otherwise moved just enough to fit. The screen is Qt's offscreen one, sized by
// the configuration file ctest names (support/screens); QV_TEST_EXPECTED_PLACE says where
// the window's frame must stand on it.
#include "window_harness.h"
#include "window_placement.h"

#include <QScreen>
#include <QTest>

class WindowPlacementTest : public QObject
{
    Q_OBJECT
private slots:
    void placeWithin_data();
    void placeWithin();
    void windowStandsWithinTheScreen();
};

void WindowPlacementTest::placeWithin_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("fits: the form's place") << QRect(0, 0, 1920, 1040) << QPoint(331, 273);
    QTest::newRow("fits exactly") << QRect(0, 0, 959, 814) << QPoint(331, 273);
    QTest::newRow("one pixel short at the bottom") << QRect(0, 0, 959, 813) << QPoint(331, 272);
    QTest::newRow("1366 x 768 laptop, taskbar below") << QRect(0, 0, 1366, 728) << QPoint(331, 187);
    QTest::newRow("taskbar on the left, wider than the form's left edge")
        << QRect(400, 0, 1520, 1080) << QPoint(400, 273);
    QTest::newRow("taskbar at the top of a short screen")
        << QRect(0, 40, 1280, 560) << QPoint(331, 59);
    QTest::newRow("a second screen left of the first")
        << QRect(-1280, 0, 1280, 1024) << QPoint(-628, 273);
    QTest::newRow("smaller than the window: its top left stays on screen")
        << QRect(0, 30, 600, 400) << QPoint(0, 30);
}

void WindowPlacementTest::placeWithin()
{
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    const QPoint place = qv::placeWithin(QRect(QPoint(331, 273), QSize(628, 541)), available);
    QCOMPARE(place, expected);
    const QRect placed(place, QSize(628, 541));
    if (available.width() >= 628 && available.height() >= 541)
        QVERIFY(available.contains(placed));
}

void WindowPlacementTest::windowStandsWithinTheScreen()
{
    const QStringList expected = qEnvironmentVariable("QV_TEST_EXPECTED_PLACE").split(',');
    if (expected.size() != 2)
        QSKIP("QV_TEST_EXPECTED_PLACE names no place (x,y): ctest sets it with the screen");
    WindowHarness harness;
    Tmainform1& window = harness.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.frameGeometry().size(), QSize(628, 541));
    QTRY_COMPARE(window.frameGeometry().topLeft(),
                 QPoint(expected[0].toInt(), expected[1].toInt()));
    const QRect available = window.screen()->availableGeometry();
    if (available.width() >= 628 && available.height() >= 541)
        QVERIFY(available.contains(window.frameGeometry()));
    // Only the place changes: the form inside is as it always is.
    QCOMPARE(harness.control<QWidget>("Memo8")->geometry(), QRect(88, 432, 505, 49));
}

QTEST_MAIN(WindowPlacementTest)
#include "tst_window_placement.moc"
