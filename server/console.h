#pragma once
// The console: standard input read a line at a time, each line handed to the one
// command interpreter, which the remote console shares.

#include <string>

#include "platform/net/player_id.h"
#include "server/state.h"

namespace server {

// Runs one command line and returns its reply ("" for nothing to show). serverLock held.
std::string executeCommand(const std::string& line, bool fromConsole, Lock& lock);
// A chat message with the remote-console flag, from the player in slot. serverLock held.
void handleRemoteConsole(int slot, const net::PlayerID& sender, const std::string& text, Lock& lock);

// The dedicated server's console loop: ">" prompt, one line, its reply; until running is
// cleared or standard input ends.
void runConsole();

// One key from standard input without echo (one line's first character when standard
// input is not a terminal); -1 at its end or when the server stops.
int readKey();

}  // namespace server
