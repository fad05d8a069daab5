/*
 * Runs a one-client TCP server on a loopback port that floods its client from a background thread.
 * The constructor binds, reads back the port and then starts run(), which holds every piece of
 * connection state locally and shares only three atomics with the test: the stop request, the
 * hang-up flag and the byte count. Once accepted, the client gets the greeting, then copies of the
 * repeated bytes, until the limit passes, stop() is called or the connection fails. A peer that
 * never gets a client just ends its thread.
 */
#include "hostile_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Each value is cast to char, so byte values such as 0xFF come out as that single raw byte.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int value : values)
        out.push_back(static_cast<char>(value));
    return out;
}

} // namespace

HostilePeer::HostilePeer(Plan plan) : m_plan(std::move(plan))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port zero lets the kernel choose a free port, and getsockname then reads that
    // choice back into address.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 1) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("hostile peer: cannot listen on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    // The thread starts only after the listener and port are ready, so run() never sees a
    // half-built peer.
    m_thread = std::thread([this] { run(); });
}

HostilePeer::~HostilePeer()
{
    stop();
}

// The flag is set before joining so run() leaves its 20 ms poll, and the listener closes only
// after the join. A second call, as from the destructor, finds nothing to join and a listener of
// -1.
void HostilePeer::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

std::string HostilePeer::rfc2217Ready()
{
    const int iac = 0xFF, will = 0xFB, doOption = 0xFD, sb = 0xFA, se = 0xF0, comPort = 44;
    return bytes({iac, will, 0, iac, doOption, 0, iac, will, 3, iac, doOption, 3, iac, doOption,
                  comPort}) +
           bytes({iac, sb, comPort, 101, 0, 0, 0x25, 0x80, iac, se}) +
           bytes({iac, sb, comPort, 102, 8, iac, se}) + bytes({iac, sb, comPort, 103, 1, iac, se}) +
           bytes({iac, sb, comPort, 104, 1, iac, se});
}

// Everything waits at most 20 ms at a time, so stop() and the limit act promptly.
void HostilePeer::run()
{
    const Clock::time_point end = Clock::now() + m_plan.limit;
    int client = -1;
    while (client < 0 && !m_stop && Clock::now() < end) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 20) == 1)
            client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0)
        return;
    std::string pending = m_plan.greeting;
    Clock::time_point nextRepeat = Clock::now();
    char drain[65536];
    while (!m_stop && Clock::now() < end) {
        // A new batch is queued only once the greeting and any earlier batch have gone out in
        // full.
        if (pending.empty() && !m_plan.repeated.empty() && Clock::now() >= nextRepeat) {
            // Whole batches as fast as it goes, or one copy per interval.
            if (m_plan.interval.count() == 0) {
                // Copies are added until at least 64 KiB is queued: a 10-byte pattern gives 6554
                // copies, 65540 bytes.
                while (pending.size() < 65536)
                    pending += m_plan.repeated;
            } else {
                pending = m_plan.repeated;
                // The interval counts from when the copy is queued, not from when it is fully
                // sent.
                nextRepeat = Clock::now() + m_plan.interval;
            }
        }
        // Unread input is not polled for (it would keep the poll busy); the client's
        // hang-up still shows as POLLRDHUP.
        const short wanted =
            short((m_plan.readsInput ? POLLIN : POLLRDHUP) | (pending.empty() ? 0 : POLLOUT));
        pollfd events{client, wanted, 0};
        if (::poll(&events, 1, 20) <= 0)
            continue;
        if (events.revents & (POLLERR | POLLHUP | POLLRDHUP)) {
            m_clientGone = true;
            break;
        }
        if ((events.revents & POLLIN) && m_plan.readsInput) {
            // What is read is dropped; a failed recv is ignored and tried again on the next poll.
            const ssize_t got = ::recv(client, drain, sizeof drain, MSG_DONTWAIT);
            if (got == 0) {
                m_clientGone = true;
                break;
            }
        }
        if ((events.revents & POLLOUT) && !pending.empty()) {
            const ssize_t wrote =
                ::send(client, pending.data(), pending.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            // EAGAIN or EWOULDBLOCK only means the send buffer is full, so the bytes stay pending
            // for the next POLLOUT.
            if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                m_clientGone = true;
                break;
            }
            if (wrote > 0) {
                pending.erase(0, std::size_t(wrote));
                // This counts bytes the kernel accepted, not bytes the client has read.
                m_sent += std::uint64_t(wrote);
            }
        }
    }
    ::close(client);
}
