/*
 * Defines the shared server state, its lock and its flags; resetState must precede the settings,
 * and prepareSlots must follow them because it reads maxPlayers.
 */
#include "server/state.h"

namespace server {

ServerState state;
std::mutex serverLock;
std::atomic<bool> running{true};
std::atomic<bool> masterConnected{false};

void resetState()
{
    state = ServerState{};
    running = true;
    masterConnected = false;
}

void prepareSlots()
{
    for (int i = 0; i < state.maxPlayers && i < MAX_PLAYERS; ++i)
        makeFree(state.players[static_cast<std::size_t>(i)]);
    state.deadFlags.fill(1);
}

}  // namespace server
