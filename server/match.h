#pragma once
// Match rules: phases, deaths and scores, spawns, spawn points, the pursued player and
// the time limit. Called from the network thread with serverLock held.

#include "platform/net/peer.h"
#include "server/state.h"

namespace server {

inline constexpr uint32_t ENDED_MS = 5000;
inline constexpr uint32_t WAITING_MS = 20000;
inline constexpr uint32_t FIRST_RABBIT_MS = 25000;
inline constexpr uint32_t RABBIT_SCORE_MS = 20000;
inline constexpr uint32_t BALANCE_GRACE_MS = 2020;
inline constexpr uint32_t SPAWN_POINT_REUSE_MS = 5000;

// Cycle step 3.
void runPhaseTimers();
// Cycle step 4 (pursuit mode only).
void runPursuitTimers(Lock& lock);
// Cycle step 6.
void checkTimeLimit(Lock& lock);

void handleDeath(const net::Packet& packet, Lock& lock);
void handleSpawn(const net::Packet& packet);
void handleSpawnQuery(const net::Packet& packet);

// The pursued player's slot, or -1 when there is none (also when its connection is gone).
int rabbitSlot();

}  // namespace server
