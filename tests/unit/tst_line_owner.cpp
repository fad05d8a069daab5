// The owner of the line on a pseudo-terminal standing in for the unit: exchanges one at a
// time in the order submitted, a held line, a frame sent outside the owner, and a loss or
// the operator's Close ending everything at once.

#include "line_owner.h"
#include "pty_pair.h"
#include "serial_link.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <vector>

using namespace qv;

namespace {

const CommandFrame kAddress{"TARVEN#ST:001#", std::nullopt, true};
const CommandFrame kParity{"TARVEN#MR485B:3,0#", std::nullopt, true};
const CommandFrame kFineTuning{"TARVEN#PA1:000#", std::nullopt, true};

// What became of one exchange.
struct Outcome
{
    QString name;
    bool answered = false;
    QByteArray answer;
    ExchangeFailure failure{ExchangeFailure::Kind::NoAnswer, false, {}};
};

} // namespace

class TestLineOwner : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void exchangesGoOneAtATimeInTheOrderSubmitted();
    void aHeldLineKeepsTheOthersWaiting();
    void aFrameSentOutsideWaitsForItsAnswerToSettle();
    void endsEverythingAtOnce_data();
    void endsEverythingAtOnce();
    void aFrameSentOutsideTakesTheLineFromTheExchangeOnIt();
    void aWithdrawnExchangeHoldsTheLineUntilItsAnswer_data();
    void aWithdrawnExchangeHoldsTheLineUntilItsAnswer();
    void anAnswerSettlesBeforeTheNextFrameWhenAsked();

private:
    void submit(LineClient& client, const CommandFrame& frame, const QString& name);
    // The frames the unit has received so far, concatenated.
    QByteArray unitReceived(int waitMs = 0);

    std::unique_ptr<PtyPair> m_pty;
    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<LineOwner> m_owner;
    std::vector<Outcome> m_outcomes;
    QByteArray m_unitReceived;
};

void TestLineOwner::init()
{
    m_pty = std::make_unique<PtyPair>();
    QVERIFY(m_pty->isValid());
    m_link = std::make_unique<SerialLink>();
    // Made first, as every program makes it.
    m_owner = std::make_unique<LineOwner>(*m_link, std::chrono::milliseconds(3000));
    QSignalSpy opened(m_link.get(), &SerialLink::opened);
    m_link->open(m_pty->slavePath());
    QTRY_COMPARE(opened.size(), 1);
    m_outcomes.clear();
    m_unitReceived.clear();
}

void TestLineOwner::cleanup()
{
    m_owner.reset();
    m_link.reset();
    m_pty.reset();
}

void TestLineOwner::submit(LineClient& client, const CommandFrame& frame, const QString& name)
{
    const std::size_t index = m_outcomes.size();
    m_outcomes.push_back({name});
    client.exchange(
        frame,
        [this, index](const QByteArray& answer) {
            m_outcomes[index].answered = true;
            m_outcomes[index].answer = answer;
        },
        [this, index](const ExchangeFailure& failure) { m_outcomes[index].failure = failure; });
}

QByteArray TestLineOwner::unitReceived(int waitMs)
{
    QTest::qWait(waitMs);
    m_unitReceived += m_pty->takeReceived();
    return m_unitReceived;
}

void TestLineOwner::exchangesGoOneAtATimeInTheOrderSubmitted()
{
    LineClient first(*m_owner), second(*m_owner);
    submit(first, kAddress, "first");
    submit(second, kParity, "second");
    submit(first, kFineTuning, "third");
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#"));
    QCOMPARE(unitReceived(300), QByteArray("TARVEN#ST:001#")); // nothing more before the answer
    QVERIFY(m_pty->write("OK\r\n"));
    QTRY_VERIFY(m_outcomes[0].answered);
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#TARVEN#MR485B:3,0#"));
    QVERIFY(m_pty->write("ERR\r\n"));
    QTRY_VERIFY(m_outcomes[1].answered);
    QCOMPARE(m_outcomes[1].answer, QByteArray("ERR\r\n"));
    QTRY_VERIFY(unitReceived().endsWith("TARVEN#PA1:000#"));
    QVERIFY(m_pty->write("OK\r\n"));
    QTRY_VERIFY(m_outcomes[2].answered);
    QTRY_VERIFY(!m_owner->isBusy());
}

void TestLineOwner::aHeldLineKeepsTheOthersWaiting()
{
    LineClient writer(*m_owner), other(*m_owner);
    bool granted = false;
    QVERIFY(writer.claim([&] { granted = true; }));
    QVERIFY(!writer.claim([] {})); // one claim at a time
    QTRY_VERIFY(granted);
    submit(other, kParity, "other");
    submit(writer, kAddress, "writer 1");
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#"));
    QVERIFY(m_pty->write("OK\r\n"));
    QTRY_VERIFY(m_outcomes[1].answered);
    // The holder's next frame goes before the one that waited longer.
    submit(writer, kFineTuning, "writer 2");
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#TARVEN#PA1:000#"));
    QVERIFY(m_pty->write("OK\r\n"));
    QTRY_VERIFY(m_outcomes[2].answered);
    QCOMPARE(unitReceived(300), QByteArray("TARVEN#ST:001#TARVEN#PA1:000#"));
    QVERIFY(m_owner->isBusy());
    writer.release();
    QTRY_VERIFY(unitReceived().endsWith("TARVEN#MR485B:3,0#"));
}

// A button's frame (sent on the link, not through the owner) is answered: the queued
// exchange goes only once that answer has settled (the settle timer, 200 ms after it).
void TestLineOwner::aFrameSentOutsideWaitsForItsAnswerToSettle()
{
    QVERIFY(m_link->send("PPPPPP#CHEACK0#"));
    QTRY_COMPARE(unitReceived(), QByteArray("PPPPPP#CHEACK0#"));
    LineClient client(*m_owner);
    submit(client, kAddress, "queued");
    QCOMPARE(unitReceived(500), QByteArray("PPPPPP#CHEACK0#")); // its answer is awaited
    QElapsedTimer sinceAnswer;
    QVERIFY(m_pty->write("QV418K-TR V1.0\r\n"));
    sinceAnswer.start();
    QTRY_VERIFY(unitReceived().endsWith("TARVEN#ST:001#"));
    // The chunk ends after its gap, then settles.
    QVERIFY2(sinceAnswer.elapsed() >= 250, qPrintable(QString::number(sinceAnswer.elapsed())));
}

void TestLineOwner::endsEverythingAtOnce_data()
{
    QTest::addColumn<bool>("byTheOperator");
    QTest::newRow("the unit hangs up") << false;
    QTest::newRow("the operator closes the port") << true;
}

// The exchange on the line may have been applied; the queued ones were not sent. Both
// say why at once, in the link's words.
void TestLineOwner::endsEverythingAtOnce()
{
    QFETCH(bool, byTheOperator);
    LineClient writer(*m_owner), other(*m_owner);
    submit(writer, kAddress, "on the line");
    submit(other, kParity, "queued");
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#"));
    QElapsedTimer clock;
    clock.start();
    if (byTheOperator)
        m_link->close();
    else
        m_pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!m_outcomes[1].failure.message.isEmpty(), 1000);
    QVERIFY(clock.elapsed() < 1000);
    const Outcome& onTheLine = m_outcomes[0];
    const Outcome& queued = m_outcomes[1];
    QVERIFY(!onTheLine.answered && !queued.answered);
    QCOMPARE(onTheLine.failure.sent, true);
    QCOMPARE(queued.failure.sent, false);
    QCOMPARE(queued.failure.message, onTheLine.failure.message);
    if (byTheOperator) {
        QCOMPARE(onTheLine.failure.kind, ExchangeFailure::Kind::Closed);
        QCOMPARE(onTheLine.failure.message, QStringLiteral("the port was closed by the operator"));
    } else {
        QCOMPARE(onTheLine.failure.kind, ExchangeFailure::Kind::Lost);
        QVERIFY2(onTheLine.failure.message.contains(" lost"),
                 qPrintable(onTheLine.failure.message));
    }
    QVERIFY(!onTheLine.failure.message.contains("no complete answer"));
}

// A button pressed while an exchange awaits its answer: the exchange fails at once as
// sent (it may have been applied), the button's answer is not taken for it, and the next
// exchange waits for that answer to settle.
void TestLineOwner::aFrameSentOutsideTakesTheLineFromTheExchangeOnIt()
{
    LineClient client(*m_owner);
    submit(client, kAddress, "interrupted");
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#"));
    QVERIFY(m_link->send("PPPPPP#CHEACK0#"));
    QVERIFY(!m_outcomes[0].answered);
    QCOMPARE(m_outcomes[0].failure.sent, true);
    QVERIFY2(m_outcomes[0].failure.message.contains("another command was sent"),
             qPrintable(m_outcomes[0].failure.message));
    submit(client, kParity, "after the button");
    QVERIFY(m_pty->write("QV418K-TR V1.0\r\n"));
    QTRY_VERIFY(unitReceived().endsWith("TARVEN#MR485B:3,0#"));
    QVERIFY(!m_outcomes[0].answered);
    QVERIFY(!m_outcomes[1].answered);
    QVERIFY(m_pty->write("OK\r\n"));
    QTRY_VERIFY(m_outcomes[1].answered);
    QCOMPARE(m_outcomes[1].answer, QByteArray("OK\r\n"));
}

void TestLineOwner::aWithdrawnExchangeHoldsTheLineUntilItsAnswer_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("abandoned") << "abandon";
    QTest::newRow("released") << "release";
    QTest::newRow("its client destroyed") << "destroy";
}

// Whoever gives up an exchange on the line (Pause, Cancel, a window closed) gives up its
// answer, not the line: the answer still comes, and is nobody's. The next exchange goes
// after it, and its own answer is the one it gets.
void TestLineOwner::aWithdrawnExchangeHoldsTheLineUntilItsAnswer()
{
    QFETCH(QString, how);
    auto leaving = std::make_unique<LineClient>(*m_owner);
    LineClient next(*m_owner);
    submit(*leaving, kAddress, "given up");
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#"));
    if (how == "abandon")
        leaving->abandon();
    else if (how == "release")
        leaving->release();
    else
        leaving.reset();
    submit(next, kParity, "next");
    QCOMPARE(unitReceived(400), QByteArray("TARVEN#ST:001#")); // the first answer is awaited
    QVERIFY(m_owner->isBusy());
    QVERIFY(m_pty->write("ERR\r\n"));
    QTRY_VERIFY(unitReceived().endsWith("TARVEN#MR485B:3,0#"));
    QVERIFY(!m_outcomes[1].answered);
    QVERIFY(m_pty->write("OK\r\n"));
    QTRY_VERIFY(m_outcomes[1].answered);
    QCOMPARE(m_outcomes[1].answer, QByteArray("OK\r\n"));
    QVERIFY(!m_outcomes[0].answered);
    QVERIFY(m_outcomes[0].failure.message.isEmpty());
}

// The window's way: a write's answer is taken when the line goes quiet, and the next
// frame still waits for that answer to settle (the settle timer, 200 ms after it).
void TestLineOwner::anAnswerSettlesBeforeTheNextFrameWhenAsked()
{
    m_owner->setAnswersSettle(true);
    LineClient client(*m_owner);
    submit(client, kAddress, "first");
    submit(client, kParity, "second");
    QTRY_COMPARE(unitReceived(), QByteArray("TARVEN#ST:001#"));
    QElapsedTimer sinceAnswer;
    QVERIFY(m_pty->write("OK\r\n"));
    sinceAnswer.start();
    QTRY_VERIFY(m_outcomes[0].answered);
    QTRY_VERIFY(unitReceived().endsWith("TARVEN#MR485B:3,0#"));
    // Taken when its chunk ended (100 ms), sent on once it settled (200 ms later).
    QVERIFY2(sinceAnswer.elapsed() >= 250, qPrintable(QString::number(sinceAnswer.elapsed())));
}

QTEST_GUILESS_MAIN(TestLineOwner)
#include "tst_line_owner.moc"
