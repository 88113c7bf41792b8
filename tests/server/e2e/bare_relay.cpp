/*
 * Runs a single-threaded ENet server that passes position messages between clients. Events reach
 * one handler, which takes each peer from connect, through HELLO and ACCEPT, to the accepted
 * state, and only then answers clock requests and relays. A peer's index in the host's peer array
 * serves as its slot, and the accepted flags share that index. The loop ends when the signal
 * handler sets the stop flag.
 */
#include "tests/server/e2e/bare_relay.h"

#include <enet/enet.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace e2e {

namespace {

// The peer layer's handshake constants (platform/net/WIRE.md, sections 1-2).
constexpr uint32_t CONNECT_MAGIC = 0x43564E31;
constexpr uint32_t HELLO_MAGIC = 0x43564E48;
constexpr uint32_t ACCEPT_MAGIC = 0x43564E41;
constexpr uint32_t END_NOTIFY = 0x43560001;
constexpr uint8_t CH_RELIABLE = 0;
constexpr uint8_t CH_CONTROL = 2;

std::atomic<bool> stopRelay{false};
void onStop(int) { stopRelay = true; }

uint32_t clockMs()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Low byte first, so ACCEPT_MAGIC goes out as 41 4E 56 43; get32 reads the same order.
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The top byte is widened to unsigned before the shift, since 128 or more shifted by 24 would
// reach an int's sign bit. Callers check the length first.
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

void sendReliable(ENetPeer* peer, const std::vector<uint8_t>& b)
{
    enet_peer_send(peer, CH_RELIABLE, enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE));
}

}  // namespace

int runBareRelay(uint16_t port, unsigned maxPlayers)
{
    signal(SIGTERM, onStop);
    if (enet_initialize() != 0)
        return 1;
    ENetAddress address;
    address.host = ENET_HOST_ANY;
    address.port = port;
    // The four extra peers let a client beyond maxPlayers connect and be turned away with
    // END_NOTIFY. With maxPlayers 2, slots 2 to 5 never get accepted.
    ENetHost* host = enet_host_create(&address, maxPlayers + 4, 4, 0, 0);
    if (!host)
        return 1;
    std::vector<bool> accepted(host->peerCount, false);
    auto slotOf = [&](ENetPeer* p) { return static_cast<size_t>(p - host->peers); };

    auto handle = [&](ENetEvent& ev) {
        ENetPeer* p = ev.peer;
        switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT:
            // ENet reuses peer entries, so a newcomer must not inherit the last occupant's flag.
            accepted[slotOf(p)] = false;
            if (ev.data != CONNECT_MAGIC)
                enet_peer_disconnect_now(p, 0);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            accepted[slotOf(p)] = false;
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            const uint8_t* d = ev.packet->data;
            const size_t n = ev.packet->dataLength;
            const size_t slot = slotOf(p);
            if (!accepted[slot]) {
                // HELLO: magic, version, time, address, password.
                if (ev.channelID == CH_RELIABLE && n >= 16 && get32(d) == HELLO_MAGIC && slot < maxPlayers) {
                    // Fifteen bytes: magic, a 1, the peer's address and port as ENet sees them,
                    // and this clock.
                    std::vector<uint8_t> a;
                    put32(a, ACCEPT_MAGIC);
                    a.push_back(1);
                    put32(a, p->address.host);
                    a.push_back(static_cast<uint8_t>(p->address.port));
                    a.push_back(static_cast<uint8_t>(p->address.port >> 8));
                    put32(a, clockMs());
                    sendReliable(p, a);
                    // The slot, where the server's game information carries it.
                    std::vector<uint8_t> info{94};
                    put32(info, static_cast<uint32_t>(slot));
                    info.resize(97, 0);
                    sendReliable(p, info);
                    accepted[slot] = true;
                } else if (ev.channelID == CH_RELIABLE) {
                    enet_peer_disconnect(p, END_NOTIFY);
                }
            } else if (ev.channelID == CH_CONTROL) {
                // The clock exchange: answer requests so the clients' clocks settle.
                if (n == 5 && d[0] == 1) {
                    std::vector<uint8_t> a{2};
                    // The request's four bytes go back unchanged ahead of the relay's own time.
                    a.insert(a.end(), d + 1, d + 5);
                    put32(a, clockMs());
                    ENetPacket* pk = enet_packet_create(a.data(), a.size(), ENET_PACKET_FLAG_UNSEQUENCED);
                    enet_peer_send(p, CH_CONTROL, pk);
                }
            } else if (n == 71 && d[0] == 26 && d[5] == 86) {
                // Bytes 6 to 9 take the sender's slot, low byte first: slot 3 becomes 3, 0, 0, 0.
                std::vector<uint8_t> b(d, d + n);
                for (int i = 0; i < 4; ++i)
                    b[6 + i] = static_cast<uint8_t>(slot >> (8 * i));
                ENetPacket* out = enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE);
                for (size_t i = 0; i < accepted.size(); ++i)
                    if (accepted[i] && i != slot)
                        enet_peer_send(&host->peers[i], CH_RELIABLE, out);
                // ENet frees a queued packet after its last receiver; with nobody else accepted
                // the count stays 0 and it must be freed here.
                if (out->referenceCount == 0)
                    enet_packet_destroy(out);
            }
            enet_packet_destroy(ev.packet);
            break;
        }
        default:
            break;
        }
    };

    while (!stopRelay) {
        ENetEvent ev;
        int r = enet_host_service(host, &ev, 5);
        // Drains the events ENet has already queued, without waiting again.
        while (r > 0) {
            handle(ev);
            r = enet_host_check_events(host, &ev);
        }
        enet_host_flush(host);
    }
    enet_host_destroy(host);
    enet_deinitialize();
    return 0;
}

}  // namespace e2e
