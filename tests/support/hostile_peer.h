#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// A hostile device server for tests: listens on 127.0.0.1, takes one client and sends it
// the same bytes over and over, as fast as the connection takes them or once per
// interval, never reading what the client sends unless asked to. It runs on a thread of
// its own (so the program under test is really flooded, not in turns with its own event
// loop) for at most `limit`, and stops when the test stops it or the client hangs up.
class HostilePeer
{
public:
    struct Plan
    {
        // Sent once right after the connection is taken (a Telnet server's answers).
        std::string greeting;
        // Sent again and again after the greeting.
        std::string repeated;
        // Zero: as fast as the connection takes it; otherwise once per interval.
        std::chrono::milliseconds interval{0};
        // Whether what the client sends is read (and dropped) or left unread.
        bool readsInput = false;
        // The peer stops by itself after this long.
        std::chrono::milliseconds limit{60000};
    };

    explicit HostilePeer(Plan plan);
    ~HostilePeer(); // stops it
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    std::uint16_t port() const { return m_port; }
    // Bytes handed to the connection so far.
    std::uint64_t sent() const { return m_sent.load(); }
    // Whether the client has hung up (the last send failed or it closed).
    bool clientGone() const { return m_clientGone.load(); }
    void stop();

    // The Telnet answers that make this program's RFC 2217 client ready: DO COM-PORT and
    // the four line settings acknowledged as asked (9600 8N1).
    static std::string rfc2217Ready();

private:
    void run();

    Plan m_plan;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_clientGone{false};
    std::atomic<std::uint64_t> m_sent{0};
    std::thread m_thread;
};
