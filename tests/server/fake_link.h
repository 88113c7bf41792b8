/*
 * Test-side calls fill an inbox and a slot table, and the server's overrides read from both. The
 * slot table changes at once while the packet that reports the change waits in the inbox, so the
 * server can look up a slot before or after it hears the news. A packet belongs to the inbox until
 * receive() hands it out, and from then on release() must delete it. Sends are logged rather than
 * delivered, and receivedBy() works out the recipients afterwards from the addresses the slots
 * hold at that moment. Time in the clock moves only when a test assigns t.
 */
#pragma once
// A game peer for in-process tests: the test connects players into slots, injects their
// packets, and reads back every send and what each player would have received.

#include <arpa/inet.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "server/clock.h"
#include "server/link.h"

struct Sent {
    std::vector<uint8_t> bytes;
    net::PacketPriority priority;
    net::PacketReliability reliability;
    // The player left out when broadcast is true, the sole recipient when it is false.
    net::PlayerID target;
    bool broadcast;
};

class FakeLink : public server::GameLink {
public:
    std::map<int, net::PlayerID> slots;
    std::deque<net::Packet*> inbox;
    std::vector<Sent> sent;
    std::vector<net::PlayerID> closed;
    std::vector<std::pair<std::string, uint32_t>> bans;
    std::vector<std::string> uploads;
    std::map<int, int> pings;

    ~FakeLink() override
    {
        for (net::Packet* p : inbox)
            delete p;
    }

    static net::PlayerID addressFor(int slot)
    {
        net::PlayerID id;
        net::PlayerID::fromString("10.0.0." + std::to_string(slot + 1), static_cast<uint16_t>(5000 + slot), id);
        return id;
    }

    // Accepts a connection into slot; the server hears of it on its next receive.
    net::PlayerID connect(int slot)
    {
        slots[slot] = addressFor(slot);
        inject(slot, {net::ID_NEW_INCOMING_CONNECTION});
        return slots[slot];
    }
    // The connection ends: like the peer, the fake lets the slot go at once and reports
    // the end afterwards.
    void end(int slot, bool lost)
    {
        // Queued before the erase so that the packet carries the address the slot held. By the
        // time the server handles it, indexOf() already answers -1 for that address.
        inject(slot, {static_cast<uint8_t>(lost ? net::ID_CONNECTION_LOST : net::ID_DISCONNECTION_NOTIFICATION)});
        slots.erase(slot);
    }
    void inject(int slot, const std::vector<uint8_t>& bytes)
    {
        net::Packet* p = net::Packet::make(bytes.data(), bytes.size());
        p->playerIndex = static_cast<uint16_t>(slot);
        p->playerId = slots.count(slot) ? slots[slot] : addressFor(slot);
        inbox.push_back(p);
    }

    // Every message that the player in slot would have received, in order.
    std::vector<std::vector<uint8_t>> receivedBy(int slot) const
    {
        std::vector<std::vector<uint8_t>> out;
        auto it = slots.find(slot);
        if (it == slots.end())
            return out;
        for (const Sent& s : sent) {
            bool to = s.broadcast ? s.target != it->second : s.target == it->second;
            if (to)
                out.push_back(s.bytes);
        }
        return out;
    }
    std::vector<std::vector<uint8_t>> receivedBy(int slot, uint8_t id) const
    {
        std::vector<std::vector<uint8_t>> out;
        // A message starting with 26 is also matched by the byte after its first five, so {26, x,
        // x, x, x, 90} is found under 90. It is returned whole, prefix included.
        for (auto& b : receivedBy(slot))
            if (!b.empty() && (b[0] == id || (b[0] == 26 && b.size() > 5 && b[5] == id)))
                out.push_back(b);
        return out;
    }
    void clearSent() { sent.clear(); }

    bool start(unsigned, uint16_t, const std::string&) override { return true; }
    void stop() override {}
    net::Packet* receive() override
    {
        if (inbox.empty())
            return nullptr;
        net::Packet* p = inbox.front();
        inbox.pop_front();
        return p;
    }
    void release(net::Packet* packet) override { delete packet; }
    void send(const std::vector<uint8_t>& bytes, net::PacketPriority priority, net::PacketReliability reliability,
              net::PlayerID target, bool broadcast) override
    {
        sent.push_back({bytes, priority, reliability, target, broadcast});
    }
    // Only recorded: the slot stays connected until the test calls end().
    void closeConnection(net::PlayerID target) override { closed.push_back(target); }
    int indexOf(net::PlayerID id) const override
    {
        for (auto& [slot, address] : slots)
            if (address == id)
                return slot;
        return -1;
    }
    net::PlayerID addressOf(int index) const override
    {
        auto it = slots.find(index);
        return it == slots.end() ? net::UNASSIGNED_PLAYER_ID : it->second;
    }
    std::vector<net::PlayerID> connections() const override
    {
        std::vector<net::PlayerID> out;
        for (auto& [slot, address] : slots)
            out.push_back(address);
        return out;
    }
    int lastPing(net::PlayerID id) const override
    {
        // Keyed by slot, with 3 for a slot that has no entry.
        auto it = pings.find(indexOf(id));
        return it == pings.end() ? 3 : it->second;
    }
    void setTimeoutTime(uint32_t, net::PlayerID) override {}
    void addToBanList(const std::string& ip, uint32_t ms) override { bans.emplace_back(ip, ms); }
    void setContentDirectory(const std::string&) override {}
    void addUploadsFromSubdirectory(const std::string& sub) override { uploads.push_back(sub); }
};

class FakeClock : public server::Clock {
public:
    uint32_t t = 100000;
    uint32_t ticks() override { return t; }
};
