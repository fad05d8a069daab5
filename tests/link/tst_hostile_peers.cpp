// The link against hostile device servers (a peer on a thread of its own that floods and
// never reads): memory stays bounded and a connection that cannot go on is closed with
// one report naming the cause.

#include "hostile_peer.h"
#include "link_event_log.h"
#include "serial_link.h"

#include <QTest>

#include <memory>

using qv::SerialLink;
using Kind = LinkEventLog::Kind;

namespace {

std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

} // namespace

class TestHostilePeers : public QObject
{
    Q_OBJECT
private slots:
    void negotiationFloodWithoutReadingClosesWithOneReport();
    void repeatedOfferIsAnsweredOnceAndTheLinkStaysOpen();

private:
    // Opens rfc2217:// to the peer and waits until it is open.
    void openTo(HostilePeer& peer);

    std::unique_ptr<SerialLink> m_link;
    std::unique_ptr<LinkEventLog> m_log;
};

void TestHostilePeers::openTo(HostilePeer& peer)
{
    m_link = std::make_unique<SerialLink>();
    m_log = std::make_unique<LinkEventLog>(*m_link);
    m_link->open(QStringLiteral("rfc2217://127.0.0.1:%1").arg(peer.port()));
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Opened), 1, 10000);
}

// Binary switched on and off for ever: each switch is a change of state and is answered,
// but the server reads none of the answers. Before the limit the answers piled up in
// memory for as long as the port stayed open (over a gigabyte in a minute).
void TestHostilePeers::negotiationFloodWithoutReadingClosesWithOneReport()
{
    HostilePeer peer({HostilePeer::rfc2217Ready(), bytes({0xFF, 0xFC, 0x00, 0xFF, 0xFB, 0x00}),
                      std::chrono::milliseconds(0), false, std::chrono::milliseconds(60000)});
    openTo(peer);
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(Kind::Lost), 1, 40000);
    QCOMPARE(m_log->nth(Kind::Lost, 0).message,
             QStringLiteral("Connection to rfc2217://127.0.0.1:%1 closed: the server does not "
                            "read what is sent to it (over 65536 bytes waiting)")
                 .arg(peer.port()));
    QVERIFY(!m_link->isOpen());
    QTRY_VERIFY_WITH_TIMEOUT(peer.clientGone(), 10000);
    QTest::qWait(300);
    QCOMPARE(m_log->count(Kind::Lost), 1);
    m_link.reset();
}

// An option this program refuses, offered for ever: refused once, then ignored, so
// nothing piles up and the port stays usable.
void TestHostilePeers::repeatedOfferIsAnsweredOnceAndTheLinkStaysOpen()
{
    HostilePeer peer({HostilePeer::rfc2217Ready(), bytes({0xFF, 0xFB, 0xC8, 0xFF, 0xFD, 0xC8}),
                      std::chrono::milliseconds(0), false, std::chrono::milliseconds(60000)});
    openTo(peer);
    // Far more offers than the limit on unsent bytes would allow answers for.
    QTRY_VERIFY_WITH_TIMEOUT(peer.sent() > 4'000'000, 40000);
    QCOMPARE(m_log->count(Kind::Lost), 0);
    QVERIFY(m_link->isOpen());
    QVERIFY(m_link->send("#CHEACK1#"));
    m_link.reset();
}

QTEST_GUILESS_MAIN(TestHostilePeers)
#include "tst_hostile_peers.moc"
