#pragma once
// The network thread: timers, the game peer's packets, the player table, and the sends
// that the other parts of the server share. Everything here runs under serverLock.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/messages.h"
#include "platform/net/peer.h"
#include "server/messages.h"
#include "server/state.h"

namespace server {

// The thread entry: cycles until running is cleared.
int receiveLoop();
// Whether the calling thread is the network thread (tests mark their own thread, which
// runs the cycles there).
bool onNetworkThread();
void markNetworkThread(bool network);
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

// A handled message as its codec read it: false (with the line the failure calls for)
// when the message cannot be acted on.
bool readOk(protocol::ReadResult result, uint8_t id, const net::Packet& packet);
// The player's name (or slot) and address, for log lines.
std::string describe(int slot, const net::PlayerID& address);

}  // namespace server
