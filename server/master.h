#pragma once
// The server's side of the master server: its row in the server table and the
// verification of players. The network thread and the map change call in here.
// Registration and verification come with the master link; until then these calls
// do nothing and the server runs its matches without a master server.

#include "server/state.h"

namespace server {

// Writes the server's row at the master server (connecting first when needed).
void registerWithMaster(Lock& lock);
// Cycle step 1: the first expired verification kicks its player.
void expireVerifications();
// Cycle step 2: the 30-second row update and the verification round.
void updateMaster(Lock& lock);
// Cycle step 8: the master peer's packets.
void drainMasterPeer(Lock& lock);

}  // namespace server
