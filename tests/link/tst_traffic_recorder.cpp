#include "pty_pair.h"
#include "serial_link.h"
#include "traffic_log.h"

#include <QSignalSpy>
#include <QTest>

using qv::SerialLink;
using qv::TrafficEntry;
using qv::TrafficLog;
using qv::TrafficRecorder;
using Kind = TrafficEntry::Kind;

namespace {
constexpr int kWaitMs = 5000;
}

// The recorder on a real link over a pseudo-terminal: what is sent, what comes back and
// what happens to the port, in order, in the log and in the sink alike.
class TestTrafficRecorder : public QObject
{
    Q_OBJECT
private slots:
    void recordsFramesChunksAndPortEventsInOrder();
    void openFailureIsRecordedWithItsReason();
    void logStaysBoundedUnderAFlood();
};

void TestTrafficRecorder::recordsFramesChunksAndPortEventsInOrder()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLink link;
    TrafficLog log;
    TrafficRecorder recorder(link);
    recorder.setLog(&log);
    QByteArrayList sunk;
    recorder.setSink([&sunk](const QByteArray& line) { sunk.append(line); });

    link.open(pty.slavePath());
    QVERIFY(link.isOpen());
    QVERIFY(link.send("PPPPPP#CHEACK1#"));
    QCOMPARE(pty.receive(15), QByteArray("PPPPPP#CHEACK1#"));
    QVERIFY(pty.write("OK\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 3, kWaitMs);
    link.close();
    link.open(pty.slavePath());
    pty.closeMaster();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 6, kWaitMs);

    const QString port = pty.slavePath();
    const QList<std::pair<Kind, QByteArray>> expected = {
        {Kind::Event, "opened"}, {Kind::Sent, "PPPPPP#CHEACK1#"}, {Kind::Received, "OK\r\n"},
        {Kind::Event, "closed"}, {Kind::Event, "opened"},
    };
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(log.at(i).kind, expected[i].first);
        QCOMPARE(log.at(i).data, expected[i].second);
        QCOMPARE(log.at(i).port, port);
        QCOMPARE(sunk.at(i), qv::formatTrafficLine(log.at(i)));
        if (i > 0)
            QVERIFY(log.at(i).msSinceStart >= log.at(i - 1).msSinceStart);
    }
    QCOMPARE(log.at(5).kind, Kind::Event);
    QVERIFY2(log.at(5).data.startsWith("lost: "), log.at(5).data.constData());
    QCOMPARE(sunk.size(), 6);
    QVERIFY(recorder.header().startsWith("# qv418k traffic log, started "));
}

void TestTrafficRecorder::openFailureIsRecordedWithItsReason()
{
    SerialLink link;
    TrafficLog log;
    TrafficRecorder recorder(link);
    recorder.setLog(&log);
    const QString missing = QStringLiteral("/dev/qv418k-no-such-device");
    link.open(missing);
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 1, kWaitMs);
    QCOMPARE(log.at(0).kind, Kind::Event);
    QCOMPARE(log.at(0).port, missing);
    // The system's reason, with the name tried; the window's own report stays its fixed text.
    QVERIFY2(log.at(0).data.startsWith("open failed: ") &&
                 log.at(0).data.contains(missing.toUtf8()),
             log.at(0).data.constData());
}

void TestTrafficRecorder::logStaysBoundedUnderAFlood()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SerialLink link;
    TrafficLog log(50);
    TrafficRecorder recorder(link);
    recorder.setLog(&log);
    link.open(pty.slavePath());
    QVERIFY(link.isOpen());
    // Every frame is an entry of its own; far more than the log keeps.
    for (int i = 0; i < 400; ++i)
        QVERIFY(link.send(QByteArray::number(i)));
    QCOMPARE(log.size(), 50);
    QCOMPARE(log.dropped(), 351); // the "opened" event and 350 frames
    QCOMPARE(log.at(49).data, QByteArray("399"));
    link.close();
}

QTEST_GUILESS_MAIN(TestTrafficRecorder)
#include "tst_traffic_recorder.moc"
