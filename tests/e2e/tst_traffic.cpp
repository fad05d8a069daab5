// The Traffic window against the simulated instrument: a Set pressed while Live Readings
// polls is answered "OK", and the operator can see that answer there after the receive
// view has moved on to the next reading.

#include "e2e_steps.h"
#include "form_extras.h"
#include "live_poller.h"
#include "live_readings_window.h"
#include "sim_process.h"
#include "traffic_view.h"
#include "window_operator.h"

#include <QDoubleSpinBox>
#include <QTest>

class TrafficEndToEndTest : public QObject
{
    Q_OBJECT
private slots:
    void setAnsweredDuringLiveReadingsIsVisible();
};

void TrafficEndToEndTest::setAnsweredDuringLiveReadingsIsVisible()
{
    SimProcess sim;
    QVERIFY2(sim.address().startsWith("/dev/"), qPrintable(sim.address()));
    WindowOperator op;
    QVERIFY(op.open(sim.address()));
    op.window().extras().showLiveReadings();
    qv::LiveReadingsWindow* live = op.window().extras().liveReadings();
    live->findChild<QDoubleSpinBox*>("intervalBox")->setValue(0.5);
    QTRY_VERIFY_WITH_TIMEOUT(live->history().readings().size() >= 2, 10000);

    op.retype("AD1H", "120.5");
    op.retype("AD1L", "-01.0");
    op.retype("AD1LD", "003.0");
    // Pressed between polls, as an operator mostly does; a poll's answer still on its way
    // would come after the frame too, and be listed with the Set's answer.
    QTRY_VERIFY_WITH_TIMEOUT(
        !live->poller().isPolling() && !op.window().lineOwner().answerPending(), 10000);
    op.click("AD1SET");
    const QString writeLine = ">\tTARVEN#AD01:120.5,-01.0,003.0#";
    // The receive view shows readings again once the next poll is answered.
    const std::size_t readings = live->history().readings().size();
    QTRY_VERIFY_WITH_TIMEOUT(live->history().readings().size() >= readings + 2, 10000);
    QVERIFY(op.shown("Memo8") != "OK");

    op.window().extras().traffic().show();
    const QStringList lines = op.window().extras().traffic().window()->shownText().split('\n');
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].section('\t', 2) == writeLine)
            at = i;
    }
    QVERIFY2(at >= 0, qPrintable(lines.join('\n').right(600)));
    // What came back before the next frame went out.
    QString answer;
    for (qsizetype i = at + 1; i < lines.size() && lines[i].section('\t', 2, 2) != ">"; ++i) {
        if (lines[i].section('\t', 2, 2) == "<")
            answer += lines[i].section('\t', 3);
    }
    // The Set's answer ends what came back before the next frame went out.
    QVERIFY2(answer.endsWith("OK\\x0D\\x0A"), qPrintable(answer));
    QCOMPARE(op.takeReports(), QStringList{});
    live->close();
    QVERIFY(sim.stop());
}

QTEST_MAIN(TrafficEndToEndTest)
#include "tst_traffic.moc"
