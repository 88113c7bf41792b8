/*
 * Gives tests a way to wait for network messages with a time limit, and a way to spoil the path
 * between two peers. An Inbox empties its peer's queue into kept and searches there, so a test
 * need not ask in the order of arrival. It has no lock and refers to its peer, which must outlive
 * it. A Relay runs its own thread: the client talks to its front socket, the server sees its back
 * socket, and what is received on either goes through forward().
 */
#pragma once
// Helpers for the loopback tests: a packet collector with bounded waits, and a UDP relay
// that loses, reorders or swallows datagrams between two peers.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "platform/net/peer.h"

namespace nettest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Msg {
    std::vector<uint8_t> bytes;
    uint16_t index = 0;
    net::PlayerID from;
    uint8_t id() const { return bytes.empty() ? 255 : bytes[0]; }
};

// Drains a peer and keeps what it received, so a test can wait for one identifier
// while others stay available.
class Inbox {
public:
    explicit Inbox(net::Peer& p) : peer(p) {}

    void drain()
    {
        while (net::Packet* p = peer.Receive()) {
            Msg m;
            // The bytes are copied out because the packet goes back to the peer a few lines down.
            m.bytes.assign(p->data, p->data + p->length);
            m.index = p->playerIndex;
            m.from = p->playerId;
            kept.push_back(std::move(m));
            peer.DeallocatePacket(p);
        }
    }
    // The first message with that identifier within the time, removed from the inbox.
    std::optional<Msg> expect(uint8_t id, std::chrono::milliseconds within = 3000ms)
    {
        auto end = Clock::now() + within;
        for (;;) {
            drain();
            for (auto it = kept.begin(); it != kept.end(); ++it)
                if (it->id() == id) {
                    // Copied before the erase, which destroys the element.
                    Msg m = *it;
                    kept.erase(it);
                    return m;
                }
            // Checked after the search, so even a limit of 0 looks through the queue once.
            if (Clock::now() >= end)
                return std::nullopt;
            std::this_thread::sleep_for(1ms);
        }
    }
    // Waits the whole time and tells whether a message with that identifier came.
    bool sees(uint8_t id, std::chrono::milliseconds during)
    {
        // Returns early when a match is found; only a false answer takes the whole time. The match
        // stays in kept, so one left from earlier counts too and must be taken out with expect()
        // before testing for absence.
        auto end = Clock::now() + during;
        while (Clock::now() < end) {
            drain();
            for (auto& m : kept)
                if (m.id() == id)
                    return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    std::deque<Msg> kept;

private:
    net::Peer& peer;
};

inline bool sendBytes(net::Peer& p, const std::vector<uint8_t>& b, net::PlayerID to,
                      net::PacketReliability rel = net::RELIABLE_ORDERED, bool broadcast = false)
{
    return p.Send(b.data(), b.size(), net::HIGH_PRIORITY, rel, 0, to, broadcast);
}

inline net::PlayerID loopback(uint16_t port)
{
    net::PlayerID id;
    net::PlayerID::fromString("127.0.0.1", port, id);
    return id;
}

// Forwards datagrams between one client and a server on 127.0.0.1, losing each with
// probability loss, holding one back behind the next with probability reorder, and
// swallowing everything while blackhole is set.
class Relay {
public:
    Relay(uint16_t listenPort, uint16_t serverPort, double loss, double reorder, unsigned seed)
        : loss(loss), reorder(reorder), rng(seed)
    {
        // The client's side is bound to a known port; the server's side gets one from the system
        // at its first send.
        front = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        back = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(listenPort);
        okFlag = bind(front, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        server = a;
        server.sin_port = htons(serverPort);
        // Started whether or not bind() worked, so the destructor can join it in either case; a
        // test must look at ok() first.
        worker = std::thread([this] { run(); });
    }
    ~Relay()
    {
        stop = true;
        worker.join();
        close(front);
        close(back);
    }
    bool ok() const { return okFlag; }
    std::atomic<bool> blackhole{false};
    std::atomic<unsigned> forwarded{0}, dropped{0}, swapped{0};

private:
    struct Held {
        std::vector<uint8_t> data;
        int sock;
        sockaddr_in to;
    };
    // Takes one datagram through loss, then holding, then sending. With A held, the next datagram
    // B goes out first and A right after it, so the far side sees B, A. If B is lost, A stays
    // held. An A released this way is counted in swapped, not in forwarded.
    void forward(int sock, const sockaddr_in& to, const uint8_t* d, size_t n, std::optional<Held>& held)
    {
        std::uniform_real_distribution<double> u(0, 1);
        if (blackhole || u(rng) < loss) {
            ++dropped;
            return;
        }
        if (!held && u(rng) < reorder) {
            held = Held{std::vector<uint8_t>(d, d + n), sock, to};
            return;
        }
        sendto(sock, d, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ++forwarded;
        if (held) {
            sendto(held->sock, held->data.data(), held->data.size(), 0, reinterpret_cast<const sockaddr*>(&held->to),
                   sizeof held->to);
            held.reset();
            ++swapped;
        }
    }
    void run()
    {
        std::optional<Held> heldUp, heldDown;
        uint8_t buf[65536];
        auto lastHeld = Clock::now();
        while (!stop) {
            pollfd fds[2] = {{front, POLLIN, 0}, {back, POLLIN, 0}};
            // The 2 ms limit lets the loop look at stop and at held datagrams when no traffic
            // comes.
            poll(fds, 2, 2);
            if (fds[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(front, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) {
                    // The last sender counts as the client and gets the replies; until one is
                    // known, replies are discarded.
                    client = from;
                    haveClient = true;
                    forward(back, server, buf, size_t(n), heldUp);
                }
            }
            if (fds[1].revents & POLLIN) {
                ssize_t n = recv(back, buf, sizeof buf, 0);
                if (n > 0 && haveClient)
                    forward(front, client, buf, size_t(n), heldDown);
            }
            // A held datagram never waits long: a reordering, not a loss.
            if (Clock::now() - lastHeld > 20ms) {
                // Marks the last sweep, not the moment of holding: with a sweep about every 20 ms,
                // a datagram held 15 ms after one leaves some 5 ms later.
                lastHeld = Clock::now();
                for (auto* h : {&heldUp, &heldDown})
                    if (*h) {
                        sendto((*h)->sock, (*h)->data.data(), (*h)->data.size(), 0,
                               reinterpret_cast<const sockaddr*>(&(*h)->to), sizeof (*h)->to);
                        h->reset();
                    }
            }
        }
    }

    int front = -1, back = -1;
    bool okFlag = false;
    sockaddr_in server{}, client{};
    bool haveClient = false;
    double loss, reorder;
    std::mt19937 rng;
    std::atomic<bool> stop{false};
    std::thread worker;
};

}  // namespace nettest
