/*
 * Runs the network thread and turns what the game peer receives into changes of the player records
 * and messages to the clients. receiveLoop takes serverLock for one cycle at a time; runCycle does
 * the timed work first, then passes each packet to handlePacket, which separates the peer's own
 * connection events from game messages and checks the slot before any handler uses it. gameMessage
 * then picks the handler by identifier. The send helpers, kickPlayer and sendPlayerInfo also serve
 * the other modules and expect the lock to be held.
 */
#include "server/network.h"

#include <chrono>
#include <thread>

#include "core/strings.h"
#include "server/console.h"
#include "server/log.h"
#include "server/master.h"
#include "server/match.h"
#include "server/text.h"

namespace server {

namespace {
constexpr uint32_t PING_REPORT_MS = 2000;
constexpr uint32_t CONNECTION_TIMEOUT_MS = 5000;
// A flood must not keep the timers from running: the rest waits for the next cycle.
constexpr int MAX_PACKETS_PER_CYCLE = 4096;
// Longest wait for a packet between cycles: the timers' resolution when nothing arrives.
constexpr unsigned CYCLE_WAIT_MS = 10;

// Each thread has its own copy, false until markNetworkThread sets it. registerWithMaster relies
// on it to avoid waiting for an answer that only this thread can receive.
thread_local bool networkThread = false;

// The slot is not checked here: callers must already have it within 0 to MAX_PLAYERS - 1.
PlayerInfo& record(int slot) { return state.players[static_cast<std::size_t>(slot)]; }

// Replaces whatever index the client wrote with the slot its connection really has, so one client
// cannot speak for another. The index field must exist, which handlePacket has checked.
Bytes copyWithIndex(const net::Packet& packet, int slot)
{
    Bytes bytes(packet.data, packet.data + packet.length);
    protocol::writePlayerIndex(bytes.data(), bytes.size(), slot);
    return bytes;
}

void newConnection(int slot, const net::PlayerID& address)
{
    // From here on handlePacket takes the connection as live and drops a second event of this kind
    // from it.
    state.connected[static_cast<std::size_t>(slot)] = true;
    logLine("A connection is incoming.");
    state.gamePeer->setTimeoutTime(CONNECTION_TIMEOUT_MS, address);
    // Slots are reused, so the right to the remote console must not pass from an earlier player to
    // this one.
    state.rconAuthorized[static_cast<std::size_t>(slot)] = false;
    // A player joining a running game needs the map before the start. Both messages are reliable
    // and ordered, so they arrive in this order.
    if (state.matchState == PLAYING || state.matchState == WAITING)
        sendTo(address, gameInfoFor(slot));
    if (state.matchState == PLAYING)
        sendTo(address, startGameMessage());
}

// Clears everything tied to the connection: record, pursued player, console right and challenges.
// The name is logged before makeFree gives the record up. A player who left by notification
// without a record in use goes unannounced.
void connectionEnded(int slot, const net::PlayerID& address, bool lost)
{
    state.connected[static_cast<std::size_t>(slot)] = false;
    PlayerInfo& rec = record(slot);
    if (lost) {
        logLine(rec.name + " lost the connection.");
        makeFree(rec);
        sendToOthers(address, disconnectionMessage(slot, "lost connection."));
    } else {
        if (inUse(rec)) {
            logLine(rec.name + " disconnected.");
            sendToOthers(address, disconnectionMessage(slot, "disconnected."));
        }
        makeFree(rec);
    }
    if (state.gameMode == RABBIT && state.rabbitAddress == address)
        state.rabbitAddress = net::UNASSIGNED_PLAYER_ID;
    state.rconAuthorized[static_cast<std::size_t>(slot)] = false;
    // A challenge belongs to the connection it was sent on: a player who comes back on the
    // same address starts afresh instead of being kicked for the old connection's.
    auto& pending = state.pendingVerifications;
    for (auto it = pending.begin(); it != pending.end();)
        it = it->address == address ? pending.erase(it) : it + 1;
    // In listen mode the server ends with its host: clearing running stops receiveLoop after this
    // cycle.
    if (address == state.listenHost)
        running = false;
}

void playerInformation(const net::Packet& packet, int slot)
{
    protocol::InfoPacket sent;
    if (!readOk(sent.read(packet.data, packet.length), protocol::ID_INFO, packet))
        return;
    // The version is checked before the record is touched, so a client of another version leaves
    // no trace in it.
    if (!protocol::isProtocolVersion(sent.version)) {
        kickPlayer(packet.playerId, protocol::versionMismatchReason(), false, false, 0);
        return;
    }
    PlayerInfo& rec = record(slot);
    // The index must be set before sendPlayerInfo, which compares it with the slot to leave out
    // the player's own record.
    rec.index = slot;
    const std::string wanted = fieldText(sent.info.name);
    UniqueName unique = makeUniqueName(state.players, wanted);
    if (unique.found)
        rec.name = unique.candidate;
    // Joining starts the score and the damage afresh. The team is not taken from the message.
    rec.frags = 0;
    rec.deaths = 0;
    rec.broken = 0;
    rec.car = sent.info.car;
    for (int w = 0; w < protocol::WEAPON_SLOTS; ++w)
        rec.weapons[w] = sent.info.weapons[w];
    // The client is told its name only when it differs from the one it asked for, for example
    // because that was taken.
    if (unique.candidate != wanted)
        sendTo(packet.playerId, nameChangeMessage(slot, unique.candidate));
    sendPlayerInfo(packet.playerId);
}

// When no free name is found the request is dropped and the old name stays. The answer goes to
// all, the sender included, because the name granted may not be the one asked for.
void nameChange(const net::Packet& packet, int slot)
{
    protocol::NameChangePacket asked;
    if (!readOk(asked.read(packet.data, packet.length), protocol::ID_NAME_CHANGE, packet))
        return;
    UniqueName unique = makeUniqueName(state.players, asked.name);
    if (!unique.found)
        return;
    PlayerInfo& rec = record(slot);
    logLine(rec.name + " changed name to " + unique.candidate);
    rec.name = unique.candidate;
    sendToAll(nameChangeMessage(slot, unique.candidate));
}

void chat(const net::Packet& packet, int slot, Lock& lock)
{
    protocol::ChatPacket message;
    if (!readOk(message.read(packet.data, packet.length), protocol::ID_MESSAGE, packet))
        return;
    // Console commands are taken out first, so they are neither logged as chat nor relayed to the
    // other players.
    if (message.remoteConsole) {
        handleRemoteConsole(slot, packet.playerId, message.text, lock);
        return;
    }
    const PlayerInfo& rec = record(slot);
    // Outside team deathmatch the team flag has no effect and the line goes to everyone else as
    // ordinary chat. In it, each player in use with the sender's team gets a copy addressed to
    // them alone.
    if (message.teamOnly && state.gameMode == TEAM_DEATHMATCH) {
        logLine(rec.name + " says(team): " + message.text);
        const Bytes bytes = copyWithIndex(packet, slot);
        for (int s = 0; s < state.maxPlayers; ++s) {
            const PlayerInfo& other = record(s);
            if (!inUse(other) || other.team != rec.team)
                continue;
            net::PlayerID target = state.gamePeer->addressOf(s);
            if (target != net::UNASSIGNED_PLAYER_ID)
                sendTo(target, bytes);
        }
        return;
    }
    logLine(rec.name + " says: " + message.text);
    relay(packet);
}

void brokenPart(const net::Packet& packet, int slot)
{
    protocol::BreakPacket broke;
    if (!readOk(broke.read(packet.data, packet.length), protocol::ID_BREAK, packet))
        return;
    // The part number modulo 32 as an unsigned bit number, so a negative part marks nothing.
    const uint32_t bit = static_cast<uint32_t>(broke.part) & 31u;
    // Only parts 0 to 7 have a bit in the mask: part 3 sets the value 8, and so does 35, since 35
    // modulo 32 is 3. Part 12 sets nothing but is still relayed.
    if (bit < 8)
        record(slot).broken = static_cast<uint8_t>(record(slot).broken | (1u << bit));
    relay(packet);
}

void gameMessage(const net::Packet& packet, uint8_t id, int slot, Lock& lock)
{
    // Only what a client may send is handled or passed on: a server-only or unknown
    // identifier would reach the other clients as if the server had sent it.
    if (!protocol::clientMaySend(id)) {
        logLine("Dropped " + messageName(id) + " from " + describe(slot, packet.playerId) + ".");
        return;
    }
    switch (id) {
    case protocol::ID_DEATH:
        handleDeath(packet, lock);
        return;
    case protocol::ID_INFO:
        playerInformation(packet, slot);
        return;
    case protocol::ID_MESSAGE:
        chat(packet, slot, lock);
        return;
    case protocol::ID_BREAK:
        brokenPart(packet, slot);
        return;
    case protocol::ID_SPAWN:
        handleSpawn(packet);
        return;
    case protocol::ID_SPAWN_QUERY:
        handleSpawnQuery(packet);
        return;
    case protocol::ID_NAME_CHANGE:
        nameChange(packet, slot);
        return;
    default:  // ID_POSITION, ID_SHOT, ID_DAMAGE
        relay(packet);
        return;
    }
}
}  // namespace

// Each handler calls this right after reading and stops on false, so no field of a badly read
// message is used. The id is the one the handler expected and serves the log line only.
bool readOk(protocol::ReadResult result, uint8_t id, const net::Packet& packet)
{
    switch (result) {
    case protocol::ReadResult::OK:
        return true;
    case protocol::ReadResult::WRONG_LENGTH:
        logLine("Packet size error, " + messageName(id));
        return false;
    case protocol::ReadResult::WRONG_ID:
        logLine("Dropped " + messageName(id) + " from " + describe(packet.playerIndex, packet.playerId) +
                ": not framed as the protocol says.");
        return false;
    case protocol::ReadResult::BAD_VALUE:
        logLine("Dropped " + messageName(id) + " from " + describe(packet.playerIndex, packet.playerId) +
                ": a value out of range.");
        return false;
    }
    return false;
}

// Takes a slot outside the table too, so it can be used in log lines before the slot is checked;
// such a slot, or one without a name, shows as "slot" and its number.
std::string describe(int slot, const net::PlayerID& address)
{
    const std::string name = slot >= 0 && slot < MAX_PLAYERS ? record(slot).name : std::string();
    return (name.empty() ? "slot " + toString(slot) : name) + " (" + address.toStringWithPort() + ")";
}

void sendTo(net::PlayerID target, const Bytes& bytes)
{
    state.gamePeer->send(bytes, net::HIGH_PRIORITY, net::RELIABLE_ORDERED, target, false);
}

// With broadcast set, the target is the one connection left out; the unassigned id leaves out
// nobody. sendToOthers uses the same rule with the sender as target.
void sendToAll(const Bytes& bytes)
{
    state.gamePeer->send(bytes, net::HIGH_PRIORITY, net::RELIABLE_ORDERED, net::UNASSIGNED_PLAYER_ID, true);
}

void sendToOthers(net::PlayerID sender, const Bytes& bytes)
{
    state.gamePeer->send(bytes, net::HIGH_PRIORITY, net::RELIABLE_ORDERED, sender, true);
}

void relay(const net::Packet& packet) { sendToOthers(packet.playerId, copyWithIndex(packet, packet.playerIndex)); }

Bytes gameInfoFor(int slot)
{
    GameInfo info;
    info.receiver = slot;
    info.externalAddress = state.externalAddress;
    info.serverName = state.serverName;
    info.map = state.currentMap;
    info.maxMapTime = state.maxMapTime;
    info.gameMode = state.gameMode;
    info.teamScores = state.teamScores;
    // The time is sent as milliseconds already passed, which a client can use without knowing the
    // server's clock.
    info.msSinceMapStart = elapsed(now(), state.mapStartTime);
    return gameInfoMessage(info);
}

// The order of the checks matters: first that there is a byte to read, then whether it is an event
// or a game message, then the index field, and the slot last. Only then may the slot index the
// player tables.
void handlePacket(const net::Packet& packet, Lock& lock)
{
    if (packet.length == 0 || !packet.data) {
        logLine("Dropped a packet of 0 bytes from " + packet.playerId.toStringWithPort() + ": too short.");
        return;
    }
    const int slot = packet.playerIndex;
    const bool hasSlot = slot < MAX_PLAYERS && slot < state.maxPlayers;
    const bool stamped = packet.data[0] == net::ID_TIMESTAMP;
    const uint8_t id = protocol::packetId(packet.data, packet.length);
    if (id < net::ID_USER_PACKET_ENUM) {
        // Events come from the peer layer itself, never behind a timestamp. The peer lets a
        // connection go before it reports its end, and reports a connection once: bytes
        // like an event from a connection that is still there were sent by its client.
        if (stamped)
            return;
        // A real new connection is not yet marked connected, and after a real end the peer no
        // longer has the address in the slot, so neither is live here. Testing hasSlot first keeps
        // the array index in range.
        const bool live = hasSlot && state.gamePeer->addressOf(slot) == packet.playerId &&
                          state.connected[static_cast<std::size_t>(slot)];
        switch (id) {
        case net::ID_NEW_INCOMING_CONNECTION:
        case net::ID_DISCONNECTION_NOTIFICATION:
        case net::ID_CONNECTION_LOST:
            if (live) {
                logLine("Dropped a forged connection event from " + describe(slot, packet.playerId) + ".");
                return;
            }
            break;
        case net::ID_CONNECTION_ATTEMPT_FAILED:
            if (!live)
                logLine("Failed to connect to master server.");
            return;
        case net::ID_NO_FREE_INCOMING_CONNECTIONS:
            if (!live)
                logLine("The server is full.");
            return;
        case net::ID_MODIFIED_PACKET:
            if (!live)
                logLine("POSSIBLE CHEAT DETECTED: Packet from player " +
                        (hasSlot ? record(slot).name : std::string()) + " (" + packet.playerId.toStringWithPort() +
                        ") has been tampered with!");
            return;
        default:
            return;
        }
    } else {
        // The index field must be there before anything reads or writes it.
        int32_t index;
        // Only the presence of the field counts. The value read is not used, since the slot comes
        // from the connection.
        if (!protocol::readPlayerIndex(packet.data, packet.length, index)) {
            logLine("Dropped a packet of " + toString(packet.length) + " bytes from " +
                    packet.playerId.toStringWithPort() + ": too short.");
            return;
        }
    }
    if (!hasSlot) {
        logLine("Dropped " + messageName(id) + " from " + packet.playerId.toStringWithPort() + ": no player slot " +
                toString(slot) + ".");
        return;
    }
    // Of the peer's events only these three get this far; the others returned above.
    switch (id) {
    case net::ID_NEW_INCOMING_CONNECTION:
        newConnection(slot, packet.playerId);
        return;
    case net::ID_DISCONNECTION_NOTIFICATION:
        connectionEnded(slot, packet.playerId, false);
        return;
    case net::ID_CONNECTION_LOST:
        connectionEnded(slot, packet.playerId, true);
        return;
    default:
        gameMessage(packet, id, slot, lock);
        return;
    }
}

// Timers run before packets, so a flood cannot delay them within a cycle. Expired challenges are
// dealt with before updateMaster looks for connections without one.
void runCycle(Lock& lock)
{
    expireVerifications();
    updateMaster(lock);
    runPhaseTimers();
    if (state.gameMode == RABBIT)
        runPursuitTimers(lock);
    if (elapsed(now(), state.pingReportTime) >= PING_REPORT_MS) {
        state.pingReportTime = now();
        reportPings();
    }
    checkTimeLimit(lock);
    for (int n = 0; n < MAX_PACKETS_PER_CYCLE; ++n) {
        net::Packet* packet = state.gamePeer->receive();
        if (!packet)
            break;
        handlePacket(*packet, lock);
        // The packet goes back to the peer here, so a handler that needs its bytes for longer must
        // copy them.
        state.gamePeer->release(packet);
    }
    drainMasterPeer(lock);
}

bool onNetworkThread() { return networkThread; }

void markNetworkThread(bool network) { networkThread = network; }

// Marks the thread before the first cycle, because registerWithMaster may already run in it.
int receiveLoop()
{
    markNetworkThread(true);
    while (running) {
        {
            // The lock covers one cycle and is released before the wait, which gives the console
            // thread its turn. Sends queued between beginCycle and endCycle leave together.
            Lock lock(serverLock);
            state.gamePeer->beginCycle();
            runCycle(lock);
            state.gamePeer->endCycle();
        }
        // Woken by the next packet, so it is handled (and relayed) as it arrives.
        state.gamePeer->waitForPackets(CYCLE_WAIT_MS);
    }
    return 0;
}

// Tells the player, then the others if asked, and only then closes the connection. The record
// itself is freed later, when the end event reaches connectionEnded.
void kickPlayer(net::PlayerID address, std::string_view reason, bool notifyOthers, bool ban, int64_t minutes)
{
    const int slot = state.gamePeer->indexOf(address);
    if (slot < 0 || slot >= MAX_PLAYERS) {
        logLine("Couldn't find player.");
        return;
    }
    PlayerInfo& rec = record(slot);
    if (ban) {
        // A negative time refuses the whole call: the player is neither banned nor kicked.
        if (minutes < 0) {
            logLine("A ban needs a time of 0 minutes (no end) or more.");
            return;
        }
        // 0 bans without end; a time beyond the peer's 32-bit milliseconds is cut to it.
        constexpr int64_t LONGEST = 0xFFFFFFFFll;
        // Comparing before multiplying avoids overflow for huge values. 10 minutes give 600000 ms;
        // 71582 is the last value that fits, and from 71583 on the ban lasts 4294967295 ms. The
        // log line shows the minutes asked for.
        const int64_t ms = minutes > LONGEST / 60000 ? LONGEST : minutes * 60000;
        state.gamePeer->addToBanList(address.toString(), static_cast<uint32_t>(ms));
        logLine("Banning " + rec.name + " for " + toString(minutes) + " minutes, reason: \"" + std::string(reason) +
                "\".");
    } else {
        logLine("Kicking " + rec.name + ", reason: \"" + std::string(reason) + "\".");
    }
    // The slot stops counting for its team at once, without waiting for the end event.
    if (state.gameMode == TEAM_DEATHMATCH)
        rec.team = NO_TEAM;
    sendTo(address, disconnectionMessage(slot, reason));
    if (notifyOthers)
        sendToOthers(address, disconnectionMessage(slot, "was kicked."));
    state.gamePeer->closeConnection(address);
}

// Introduces both ways: each other player in use gets this player's record, and this player gets
// each of theirs. An address without a slot is ignored.
void sendPlayerInfo(net::PlayerID address)
{
    const int n = state.gamePeer->indexOf(address);
    if (n < 0 || n >= MAX_PLAYERS)
        return;
    const Bytes mine = playerInfoMessage(n, record(n));
    for (int s = 0; s < state.maxPlayers; ++s) {
        const PlayerInfo& other = record(s);
        if (!inUse(other) || other.index == n)
            continue;
        logLine("Sending info: " + record(n).name + " and " + other.name + " (index " + toString(s) + ").");
        const net::PlayerID target = state.gamePeer->addressOf(s);
        if (target != net::UNASSIGNED_PLAYER_ID)
            sendTo(target, mine);
        sendTo(address, playerInfoMessage(s, other));
    }
    // Sent after the records, so the client already knows the player in the slot that the notice
    // names.
    if (state.gameMode == RABBIT) {
        const int rabbit = rabbitSlot();
        if (rabbit >= 0)
            sendTo(address, rabbitNotice(rabbit));
    }
}

// Stores each ping and sends it to everyone but its owner. Unreliable and sequenced suits a value
// renewed every 2 seconds: a lost report is not repeated and a late one is discarded.
void reportPings()
{
    for (int s = 0; s < state.maxPlayers; ++s) {
        const net::PlayerID address = state.gamePeer->addressOf(s);
        if (address == net::UNASSIGNED_PLAYER_ID)
            continue;
        const int ping = state.gamePeer->lastPing(address);
        record(s).ping = ping;
        state.gamePeer->send(pingReportMessage(s, ping), net::MEDIUM_PRIORITY, net::UNRELIABLE_SEQUENCED, address,
                             true);
    }
}

// Goes by the team field alone, so the reset in kickPlayer shows here immediately.
int countTeamPlayers(int team)
{
    int count = 0;
    for (int s = 0; s < state.maxPlayers; ++s)
        if (record(s).team == team)
            ++count;
    return count;
}

}  // namespace server
