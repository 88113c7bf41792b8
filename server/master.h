#pragma once
// The server's side of the master server: its row in the server table, its address as
// the master server sees it, and the verification of players. The network thread, the
// map change and the console call in here, always with serverLock held.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/net/peer.h"
#include "server/state.h"

namespace server {

inline constexpr const char* MASTER_TABLE = "Cindervale";
inline constexpr uint32_t MASTER_UPDATE_MS = 30000;
inline constexpr uint32_t MASTER_CONNECT_WAIT_MS = 5000;
inline constexpr uint32_t VERIFICATION_TIMEOUT_MS = 15000;
inline constexpr const char* VERIFICATION_FAILED = "Verification failed, log in to master server.";

// "host:port" of the master server, for log lines.
std::string masterAddressText();

// Connects to the master server when needed and writes the server's row. Off the network
// thread it waits up to 5 s for the connection, releasing the lock between its polls; on
// the network thread, which is the one that would see the answer, it does not wait and the
// row is written by a later call.
void registerWithMaster(Lock& lock);
// Challenges one player (nothing while verifyPlayers is off).
void sendVerifyChallenge(const net::PlayerID& address);
// The first record from first on whose challenge equals the text over at most 9 bytes and
// whose player is address; end when none.
std::deque<PendingVerification>::iterator findPendingVerification(std::deque<PendingVerification>::iterator first,
                                                                  std::deque<PendingVerification>::iterator end,
                                                                  std::string_view challenge,
                                                                  const net::PlayerID& address);
// 8 characters from 32 to 126, from the kernel's random source.
std::string makeChallenge();

// Cycle step 1: the first expired verification kicks its player.
void expireVerifications();
// Cycle step 2: the 30-second row update and the verification round.
void updateMaster(Lock& lock);
// Cycle step 8: the master peer's packets.
void drainMasterPeer(Lock& lock);
void handleMasterPacket(const net::Packet& packet, Lock& lock);

}  // namespace server
