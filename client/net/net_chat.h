#pragma once
// What a line typed into the chat input does: a remote-console command, team chat, an
// unknown command or plain chat.

#include <string>

#include "protocol/messages.h"

namespace NetClient {

struct ChatOutcome {
    bool send = false;           // the packet goes to the server (when connected)
    protocol::ChatPacket packet;
    bool remoteConsole = false;  // a command to the server's remote console
    bool show = false;           // a chat row is shown
    int colour = -1;
    std::string row;
};

// teamGame: team deathmatch; ownTeam: the player's team (its colour in team games).
ChatOutcome chatOutcome(const std::string& text, bool teamGame, int ownTeam);

}  // namespace NetClient
