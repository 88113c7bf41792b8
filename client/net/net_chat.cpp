/*
 * Turns one typed line into a ChatOutcome without touching any shared state; sendChat in
 * net_client.cpp then sends and shows it. Prefixes are tested from the longest down to the bare
 * slash, so their order decides the case.
 */
#include "client/net/net_chat.h"

#include "core/strings.h"

namespace NetClient {

ChatOutcome chatOutcome(const std::string& text, bool teamGame, int ownTeam)
{
    ChatOutcome out;
    if (text.empty())
        return out;
    const int ownColour = protocol::isScoringTeam(ownTeam) ? ownTeam : -1;
    out.packet.teamOnly = false;
    out.packet.remoteConsole = false;
    if (startsWith("/rcon ", text)) {
        out.remoteConsole = true;
        out.packet.remoteConsole = true;
        out.packet.text = protocol::cutText(text.substr(6), protocol::CHAT_WIDTH);
        out.send = true;
    } else if (startsWith("/t ", text) && teamGame) {
        out.packet.teamOnly = true;
        out.packet.text = protocol::cutText(text.substr(3), protocol::CHAT_WIDTH);
        out.send = true;
        out.show = true;
        out.colour = ownColour;
        out.row = "You say <team>: " + out.packet.text;
    } else if (startsWith("/", text)) {
        // Nothing is sent: "/t hi" outside a team game and "/rcon" without a blank after it both
        // end here.
        out.show = true;
        out.row = "Unrecognised command.";
    } else {
        out.packet.text = protocol::cutText(text, protocol::CHAT_WIDTH);
        out.send = true;
        out.show = true;
        out.colour = teamGame ? ownColour : -1;
        out.row = "You say: " + out.packet.text;
    }
    return out;
}

}  // namespace NetClient
