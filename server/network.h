#pragma once
// The network thread: timers, the game peer's packets, the player table, and the sends
// that the other parts of the server share. Everything here runs under serverLock.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/peer.h"
#include "server/messages.h"
#include "server/state.h"

namespace server {

// The thread entry: cycles until running is cleared.
int receiveLoop();
// One cycle's work (timers, then every waiting packet), with serverLock held.
void runCycle(Lock& lock);
void handlePacket(const net::Packet& packet, Lock& lock);

void kickPlayer(net::PlayerID address, std::string_view reason, bool notifyOthers, bool ban, int64_t minutes);
void sendPlayerInfo(net::PlayerID address);
void reportPings();
int countTeamPlayers(int team);
// ID_GAME_INFO for one slot, composed from the current state.
Bytes gameInfoFor(int slot);

// Sends with HIGH_PRIORITY and RELIABLE_ORDERED.
void sendTo(net::PlayerID target, const Bytes& bytes);
void sendToAll(const Bytes& bytes);
void sendToOthers(net::PlayerID sender, const Bytes& bytes);
// Passes a client's message on to all others with the sender's slot written in.
void relay(const net::Packet& packet);

// Where the identifier and the player index of a game message stand.
struct MessageFrame {
    bool valid;       // long enough to hold both
    uint8_t id;
    std::size_t indexOffset;
};
MessageFrame frameOf(const uint8_t* data, std::size_t length);

}  // namespace server
