// The receive thread's handling of the game connection's packets: connection events and
// their popups, the player table, names, scores, game mode and times, chat, pings and the
// start of the content download. The main thread acts on the same messages afterwards
// (packet_handler.cpp) for what the game world does with them.

#include <algorithm>
#include <cmath>

#include "client/net/content_download.h"
#include "engine/engine.h"
#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "client/net/net_internal.h"
#include "protocol/messages.h"

namespace NetClient {

namespace {

using protocol::ReadResult;

void log(const std::string& text) { detail::log("NetClient::handlePacket", text); }

// -1 stands for no team colour in the GUI calls below, and is also what a player without a scoring
// team gets.
int teamColour(int team) { return protocol::isScoringTeam(team) ? team : -1; }

// A team byte from outside: 0, 1 or 2 (none).
int8_t teamOf(int team) { return team >= 0 && team <= 2 ? static_cast<int8_t>(team) : protocol::NO_TEAM; }

// The lower bound matters: a negative index never counts as the own player, even while
// localPlayer.index is itself negative.
bool isLocal(int index) { return index >= 0 && index == localPlayer.index; }

// A player's record by index: the own one for the own index, else the table's; null
// for an index outside 0-31.
protocol::PlayerInfo* recordOf(int index)
{
    // The own player is kept apart from the table, so score and team changes made through this
    // function reach localPlayer and leave players[index] as it was.
    if (isLocal(index))
        return &localPlayer;
    return protocol::isPlayerIndex(index) ? &players[index] : nullptr;
}

// Logs a message that cannot be acted on; true when it is good.
bool readOk(ReadResult result, uint8_t id)
{
    if (result == ReadResult::OK)
        return true;
    const char* name = protocol::messageName(id);
    if (result == ReadResult::WRONG_LENGTH)
        log(std::string("Packet size error, ") + name);
    else
        log(std::string("Dropped ") + name + ": a value out of range.");
    return false;
}

void droppedIndex(const char* name, int index)
{
    log(std::string("Dropped ") + name + " about player " + std::to_string(index) + ".");
}

// Clears what the previous server offered, cars and weapon lists alike, before this server's
// content can fill them again, then introduces the player with an InfoPacket.
void connectionAccepted()
{
    NetGui::gui().addConsoleMessage("Connected to server.");
    NetGui::gui().showWarning(" ", " ", " ", false);
    NetGui::gui().clearCarTabs();
    NetGui::gui().fillWeaponLists();
    carEntries.clear();
    log("Sending my info...");
    protocol::InfoPacket info;
    info.info = localPlayer;
    // Only the copy in the packet is blanked; localPlayer keeps its team, car and weapons. The
    // server announces the ones to use in a later ID_SPAWN.
    info.info.team = protocol::NO_TEAM;
    info.info.car.clear();
    for (std::string& w : info.info.weapons)
        w.clear();
    info.version = protocol::PROTOCOL_VERSION;
    send(info.build());
    log("Our connection request has been accepted.");
}

// Takes over the server's description and starts the content download. Both checks come before the
// first assignment, so a bad packet changes nothing but the download flag.
void gameInformation(const net::Packet& packet)
{
    protocol::GameInfoPacket p;
    if (!readOk(p.read(packet.data, packet.length), protocol::ID_GAME_INFO)) {
        downloading = false;  // nothing will be downloaded for it
        return;
    }
    if (!protocol::isPlayerIndex(p.index)) {
        droppedIndex("ID_GAME_INFO", p.index);
        downloading = false;
        return;
    }
    localPlayer.index = p.index;
    serverMasterAddress = p.server;
    log("Server's master ID: " + p.server.toStringWithPort());
    // The master server hears of the join only from a player who is logged in there.
    if (masterLoggedIn) {
        protocol::ServerJoinPacket join;
        join.server = p.server;
        detail::sendToMaster(join.build());
    }
    // Input mode goes off for the download; Content switches it on again when the set ends with
    // the connection still up.
    Engine::requestInputMode(false);
    // Must be raised before requestDownload, which lowers it again when no request could be sent.
    // In the other order a refused request would leave the flag up with nothing coming to clear
    // it.
    downloading = true;
    const std::string name = NetGui::displayText(p.serverName);
    log("Server name: " + name);
    Content::requestDownload();
    serverAddress = packet.playerId;
    NetGui::gui().setConnectedPanel(name, true, packet.playerId.toStringWithPort());
    gameMode = p.gameMode;
    maxMapTime = p.maxMapTime;
    mapElapsedMs = p.mapElapsedMs;
    teamScores[0] = p.teamScores[0];
    teamScores[1] = p.teamScores[1];
}

// Fills a player's slot in the table from the server's record, replacing whatever the slot held.
// It writes to players directly, so a record with the own index does not touch localPlayer.
void playerRecord(const net::Packet& packet)
{
    protocol::InfoPacket p;
    if (!readOk(p.read(packet.data, packet.length), protocol::ID_INFO))
        return;
    const int i = p.info.index;
    if (!protocol::isPlayerIndex(i)) {
        droppedIndex("ID_INFO", i);
        return;
    }
    protocol::PlayerInfo& r = players[i];
    r.index = i;
    r.name = NetGui::displayText(p.info.name);
    r.frags = p.info.frags;
    // Totals are taken over as sent, not added, so a client that joins late starts from the
    // server's numbers.
    r.deaths = p.info.deaths;
    r.team = teamOf(p.info.team);
    log("Received info packet for " + r.name);
    updateFragList();
    NetGui::gui().addConsoleMessage(r.name + " joined the game.");
    updateFragList();
}

// Chat from the server's own index is also shown in the middle of the screen. Other senders need a
// record, and their line has a team colour only in team deathmatch.
void chat(const net::Packet& packet)
{
    protocol::ChatPacket p;
    if (!readOk(p.read(packet.data, packet.length), protocol::ID_MESSAGE))
        return;
    log("Message received from player with index " + std::to_string(p.index));
    const std::string text = NetGui::displayText(p.text);
    if (p.index == protocol::SERVER_INDEX) {
        NetGui::gui().addChatMessage(-1, "SERVER: " + text);
        NetGui::gui().setCenterMessage(text, "");
        return;
    }
    const protocol::PlayerInfo* sender = recordOf(p.index);
    if (!sender) {
        droppedIndex("ID_MESSAGE", p.index);
        return;
    }
    const char* separator = p.teamOnly ? " says <team>:  " : " says: ";
    const int colour = gameMode == protocol::TEAM_DEATHMATCH ? teamColour(sender->team) : -1;
    NetGui::gui().addChatMessage(colour, playerName(p.index) + separator + text);
}

// The index decides what the message means. SERVER_INDEX marks the own spawn, which sets team, car
// and weapons of localPlayer; a player's index says how someone else spawned, and only the team is
// kept here.
void spawn(const net::Packet& packet)
{
    protocol::SpawnPacket p;
    if (!readOk(p.read(packet.data, packet.length), protocol::ID_SPAWN))
        return;
    if (p.index == protocol::SERVER_INDEX) {
        // The family field doubles as the team number; a value outside 0 to 2 becomes NO_TEAM.
        localPlayer.team = teamOf(p.family);
        localPlayer.car = p.car;
        for (int w = 0; w < protocol::WEAPON_SLOTS; ++w)
            localPlayer.weapons[w] = p.weapons[w];
        return;
    }
    protocol::PlayerInfo* r = recordOf(p.index);
    if (!r) {
        droppedIndex("ID_SPAWN", p.index);
        return;
    }
    r->team = teamOf(p.family);
}

// Either ends the own connection or frees another player's slot. For the own index it only sets
// disconnectAfter, since the caller still holds the GUI mutex.
void disconnection(const net::Packet& packet, bool& disconnectAfter)
{
    protocol::DisconnectionPacket p;
    if (!readOk(p.read(packet.data, packet.length), protocol::ID_DISCONNECTION))
        return;
    const std::string reason = NetGui::displayText(p.reason);
    if (isLocal(p.index)) {
        // This client was kicked or banned, or its version was refused.
        NetGui::popup(reason);
        NetGui::gui().setConnectedPanel(" ", false, " ");
        NetGui::gui().setDownloadProgress(0, 0, "", 0, false);
        disconnectAfter = true;
        return;
    }
    if (!protocol::isPlayerIndex(p.index)) {
        droppedIndex("ID_DISCONNECTION", p.index);
        return;
    }
    log("Client disconnected!");
    // The name comes from the table, so this line has to run while the slot still holds the
    // leaving player.
    NetGui::gui().addConsoleMessage(players[p.index].name + " " + reason);
    // Marks the slot as free; name and scores stay in it until the next ID_INFO for this index
    // overwrites them.
    players[p.index].index = protocol::PlayerInfo::FREE;
}

void nameChange(const net::Packet& packet)
{
    protocol::NameChangePacket p;
    if (!readOk(p.read(packet.data, packet.length), protocol::ID_NAME_CHANGE))
        return;
    const std::string name = NetGui::displayText(p.name);
    if (isLocal(p.index)) {
        localPlayer.name = name;  // the server made it unique
        log("I had to change name to " + name);
        return;
    }
    if (!protocol::isPlayerIndex(p.index)) {
        droppedIndex("ID_NAME_CHANGE", p.index);
        return;
    }
    // Announced before the assignment below, because the message needs the old name as well as the
    // new one.
    NetGui::gui().addConsoleMessage(players[p.index].name + " changed name to " + name);
    players[p.index].name = name;
}

// A player without a scoring team has no entry in teamScores, so the change is dropped instead of
// indexing past the two totals.
void addScore(int team, int delta)
{
    if (protocol::isScoringTeam(team))
        detail::addCount(teamScores[team], delta);
}

// Keeps frags, deaths and team totals from ID_DEATH messages. Rabbit mode is counted by its own
// rules and returns early; the other modes separate suicide, a kill by the own player and a kill
// by someone else, and each of these adds one death to the victim.
void scores(const net::Packet& packet)
{
    protocol::DeathPacket p;
    if (!readOk(p.read(packet.data, packet.length), protocol::ID_DEATH))
        return;
    const int victim = p.index;
    const int killer = p.killer;
    if (killer == -1) {
        log("Oops, killer was -1!");
        return;
    }
    // Read once, so that one message is scored by a single mode from start to end.
    const int mode = gameMode;
    if (mode == protocol::RABBIT) {
        // In this mode SERVER_INDEX as the victim means nobody died: the rabbit gets one point,
        // and a killer who is not the rabbit gets none. With a real victim only the death counts,
        // and no frag is given.
        if (victim == protocol::SERVER_INDEX) {
            // A point of the pursued player.
            if (killer == rabbitIndex)
                if (protocol::PlayerInfo* r = recordOf(killer))
                    detail::addCount(r->frags, 1);
        } else if (protocol::PlayerInfo* v = recordOf(victim)) {
            detail::addCount(v->deaths, 1);
        } else {
            droppedIndex("ID_DEATH", victim);
            return;
        }
        updateFragList();
        return;
    }
    protocol::PlayerInfo* v = recordOf(victim);
    protocol::PlayerInfo* k = recordOf(killer);
    if (!v || !k) {
        // Names the index that has no record; when both lack one, the victim is reported.
        droppedIndex("ID_DEATH", v ? killer : victim);
        return;
    }
    const bool teams = mode == protocol::TEAM_DEATHMATCH;
    const int colour = teams ? teamColour(k->team) : -1;
    if (killer == victim) {
        // A suicide costs the team a point as well as the player a frag: a team at 5 goes to 4 and
        // a player with 3 frags to 2, with one death added.
        if (teams)
            addScore(k->team, -1);
        NetGui::gui().addFragMessage(colour, playerName(victim) + " killed himself.");
        detail::addCount(v->deaths, 1);
        detail::addCount(v->frags, -1);
    } else if (isLocal(killer)) {
        if (teams) {
            // Killing a team mate counts against both. With the own player in team 0, a victim in
            // team 1 gives +1 to team 0 and to the player's frags; a victim in team 0 gives -1 to
            // each.
            const int d = v->team != localPlayer.team ? 1 : -1;
            addScore(localPlayer.team, d);
            detail::addCount(localPlayer.frags, d);
        } else {
            detail::addCount(localPlayer.frags, 1);
        }
        const std::string row = "You killed " + playerName(victim);
        NetGui::gui().addFragMessage(colour, row);
        NetGui::gui().setCenterMessage(row, "");
        detail::addCount(v->deaths, 1);
    } else {
        if (teams) {
            const int d = k->team != v->team ? 1 : -1;
            addScore(k->team, d);
            detail::addCount(k->frags, d);
        } else {
            detail::addCount(k->frags, 1);
        }
        NetGui::gui().addFragMessage(colour, playerName(killer) + " killed " + playerName(victim));
        detail::addCount(v->deaths, 1);
    }
    updateFragList();
}

// Everything but the final disconnect, under the GUI mutex; true when this connection ends.
bool handleLocked(const net::Packet& packet)
{
    const uint8_t id = protocol::packetId(packet.data, packet.length);
    // Checks the exact length of the game's own messages before any handler runs; the network
    // library's ids fall outside the range. ID_VERIFY is forwarded and ID_START_GAME acted on
    // without being read here, so for them this is the only length check.
    if (id >= protocol::ID_VERIFY && id <= protocol::LAST_MESSAGE_ID && packet.length != protocol::messageLength(id)) {
        log(std::string("Packet size error, ") + protocol::messageName(id));
        return false;
    }
    bool disconnectAfter = false;
    switch (id) {
    case net::ID_CONNECTION_REQUEST_ACCEPTED:
        connectionAccepted();
        break;
    case net::ID_CONNECTION_ATTEMPT_FAILED:
        Engine::requestInputMode(false);
        NetGui::popup("Failed to connect to server.");
        NetGui::gui().addConsoleMessage("Failed to connect to server.");
        log("Failed to connect to server.");
        break;
    case net::ID_NO_FREE_INCOMING_CONNECTIONS:
        Engine::requestInputMode(false);
        NetGui::popup("Server is full.");
        NetGui::gui().addConsoleMessage("The server is full.");
        log("The server is full.");
        break;
    case net::ID_DISCONNECTION_NOTIFICATION:
        disconnectAfter = true;
        break;
    case net::ID_CONNECTION_LOST:
        // Only a loss reported for the game server's address ends the connection; for another
        // address the message is ignored.
        if (packet.playerId == serverAddress) {
            Engine::requestInputMode(false);
            NetGui::popup("Connection to server lost.");
            NetGui::gui().addConsoleMessage("Connection to server lost.");
            log("Server connection lost.");
            disconnectAfter = true;
        }
        break;
    case net::ID_CONNECTION_BANNED:
        NetGui::popup("You are banned from this server.");
        break;
    case net::ID_INVALID_PASSWORD:
        NetGui::popup("Invalid password.");
        break;
    case net::ID_REMOTE_DISCONNECTION_NOTIFICATION:
        log("Another client has disconnected.");
        break;
    case net::ID_REMOTE_CONNECTION_LOST:
        log("Another client has lost the connection.");
        break;
    case net::ID_REMOTE_NEW_INCOMING_CONNECTION:
        log("REMOTE INCOMING CONNECTION!");
        break;
    case net::ID_REMOTE_EXISTING_CONNECTION:
        log("REMOTE EXISTING CONNECTION!");
        break;
    case net::ID_TIMESTAMP:
        break;
    case protocol::ID_VERIFY:
        // Unchanged to the master server, which confirms the challenge to the game server.
        detail::sendToMaster(protocol::Bytes(packet.data, packet.data + packet.length));
        break;
    case protocol::ID_SERVERJOIN: {
        protocol::ServerJoinPacket p;
        // The new address is taken only from a packet that reads well; otherwise the old one
        // stays.
        if (readOk(p.read(packet.data, packet.length), id))
            serverMasterAddress = p.server;
        break;
    }
    case protocol::ID_POSITION:
    case protocol::ID_DAMAGE:
        break;  // the main thread acts
    case protocol::ID_DEATH:
        scores(packet);
        break;
    case protocol::ID_INFO:
        playerRecord(packet);
        break;
    case protocol::ID_MESSAGE:
        chat(packet);
        break;
    case protocol::ID_SPAWN:
        spawn(packet);
        break;
    case protocol::ID_END_GAME: {
        protocol::EndGamePacket p;
        if (!readOk(p.read(packet.data, packet.length), id))
            break;
        // The countdown is a number of seconds and not a clock time, so the moment it starts from
        // is stored with it.
        phaseStartTime = detail::gameTime();
        // -1 means a game runs: a countdown is never negative.
        nextGameTime = std::max(0.0f, p.secondsToNextGame);
        gameEnded = true;
        break;
    }
    case protocol::ID_GAME_INFO:
        gameInformation(packet);
        break;
    case protocol::ID_START_GAME:
        // Both the table and localPlayer are reset, since the own scores are kept outside the
        // table. Free slots are cleared too, which does no harm.
        for (protocol::PlayerInfo& r : players)
            r.frags = r.deaths = 0;
        localPlayer.frags = localPlayer.deaths = 0;
        updateFragList();
        phaseStartTime = detail::gameTime();
        // Marks a running game; the handling of ID_END_GAME stores 0 or more, so the two phases
        // can't be confused.
        nextGameTime = -1.0f;
        NetGui::gui().clearCenterMessage();
        gameEnded = false;
        break;
    case protocol::ID_DISCONNECTION:
        disconnection(packet, disconnectAfter);
        break;
    case protocol::ID_PING_REPORT: {
        protocol::PingReportPacket p;
        if (!readOk(p.read(packet.data, packet.length), id))
            break;
        // Pings go into the table for the own index too, unlike scores, which recordOf sends to
        // localPlayer.
        if (protocol::isPlayerIndex(p.index))
            players[p.index].ping = p.ping;
        else
            droppedIndex("ID_PING_REPORT", p.index);
        break;
    }
    case protocol::ID_NAME_CHANGE:
        nameChange(packet);
        break;
    default:
        log("Message with identifier " + std::to_string(packet.length ? packet.data[0] : 0) + " has arrived.");
        break;
    }
    return disconnectAfter;
}

}  // namespace

// Handles one packet in two steps: everything that touches the GUI under its mutex, then the
// disconnect if the packet ended the connection. Empty packets are dropped first, as they have no
// id byte to read.
void handlePacket(const net::Packet& packet)
{
    if (!packet.data || packet.length == 0)
        return;
    bool disconnectAfter;
    {
        NetGui::Lock lock;
        disconnectAfter = handleLocked(packet);
    }
    // Runs after the block above has released its lock, so the connection is not torn down while
    // this function holds the GUI mutex.
    if (disconnectAfter)
        disconnect();
}

}  // namespace NetClient
