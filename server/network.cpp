#include "server/network.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "core/bytes.h"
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

PlayerInfo& record(int slot) { return state.players[static_cast<std::size_t>(slot)]; }

std::string who(int slot, const net::PlayerID& address)
{
    const std::string& name = record(slot).name;
    return (name.empty() ? "slot " + toString(slot) : name) + " (" + address.toStringWithPort() + ")";
}

Bytes copyWithIndex(const net::Packet& packet, int slot)
{
    Bytes bytes(packet.data, packet.data + packet.length);
    MessageFrame f = frameOf(packet.data, packet.length);
    ByteWriter w;
    w.i32(slot);
    std::memcpy(bytes.data() + f.indexOffset, w.data.data(), 4);
    return bytes;
}

bool sizeIs(const net::Packet& packet, std::size_t size, uint8_t id)
{
    if (packet.length == size)
        return true;
    logLine("Packet size error, " + messageName(id));
    return false;
}

void freeRecord(int slot) { record(slot).makeFree(); }

void newConnection(int slot, const net::PlayerID& address)
{
    logLine("A connection is incoming.");
    state.gamePeer->setTimeoutTime(CONNECTION_TIMEOUT_MS, address);
    state.rconAuthorized[static_cast<std::size_t>(slot)] = false;
    if (state.matchState == PLAYING || state.matchState == WAITING)
        sendTo(address, gameInfoFor(slot));
    if (state.matchState == PLAYING)
        sendTo(address, startGameMessage());
}

void connectionEnded(int slot, const net::PlayerID& address, bool lost)
{
    PlayerInfo& rec = record(slot);
    if (lost) {
        logLine(rec.name + " lost the connection.");
        freeRecord(slot);
        sendToOthers(address, disconnectionMessage(slot, "lost connection."));
    } else {
        if (rec.inUse()) {
            logLine(rec.name + " disconnected.");
            sendToOthers(address, disconnectionMessage(slot, "disconnected."));
        }
        freeRecord(slot);
    }
    if (state.gameMode == RABBIT && state.rabbitAddress == address)
        state.rabbitAddress = net::UNASSIGNED_PLAYER_ID;
    state.rconAuthorized[static_cast<std::size_t>(slot)] = false;
    if (address == state.listenHost)
        running = false;
}

void playerInformation(const net::Packet& packet, int slot)
{
    if (!sizeIs(packet, INFO_SIZE, ID_INFO))
        return;
    ByteReader r(packet.data, packet.length);
    r.seek(5);
    PlayerInfo sent = PlayerInfo::read(r);
    uint32_t versionBits = r.u32();
    uint32_t ours;
    std::memcpy(&ours, &PROTOCOL_VERSION, 4);
    if (versionBits != ours) {
        kickPlayer(packet.playerId, "Version mismatch. Server is running v." + floatToString(PROTOCOL_VERSION, 4),
                   false, false, 0);
        return;
    }
    PlayerInfo& rec = record(slot);
    rec.index = slot;
    UniqueName unique = makeUniqueName(state.players, sent.name);
    if (unique.found)
        rec.name = unique.candidate;
    rec.frags = 0;
    rec.deaths = 0;
    rec.broken = 0;
    rec.car = sent.car;
    rec.weapons = sent.weapons;
    if (unique.candidate != sent.name)
        sendTo(packet.playerId, nameChangeMessage(slot, unique.candidate));
    sendPlayerInfo(packet.playerId);
}

void nameChange(const net::Packet& packet, int slot)
{
    if (!sizeIs(packet, NAME_CHANGE_SIZE, ID_NAME_CHANGE))
        return;
    ByteReader r(packet.data, packet.length);
    r.seek(5);
    UniqueName unique = makeUniqueName(state.players, r.text(NAME_WIDTH));
    if (!unique.found)
        return;
    PlayerInfo& rec = record(slot);
    logLine(rec.name + " changed name to " + unique.candidate);
    rec.name = unique.candidate;
    sendToAll(nameChangeMessage(slot, unique.candidate));
}

void chat(const net::Packet& packet, int slot, Lock& lock)
{
    if (!sizeIs(packet, MESSAGE_SIZE, ID_MESSAGE))
        return;
    ByteReader r(packet.data, packet.length);
    r.seek(5);
    bool team = r.u8() != 0;
    bool remote = r.u8() != 0;
    std::string text = r.text(CHAT_TEXT_WIDTH);
    PlayerInfo& rec = record(slot);
    if (remote) {
        handleRemoteConsole(slot, packet.playerId, text, lock);
        return;
    }
    if (team && state.gameMode == TEAM_DEATHMATCH) {
        logLine(rec.name + " says(team): " + text);
        Bytes bytes = copyWithIndex(packet, slot);
        for (int s = 0; s < state.maxPlayers; ++s) {
            const PlayerInfo& other = record(s);
            if (!other.inUse() || other.team != rec.team)
                continue;
            net::PlayerID target = state.gamePeer->addressOf(s);
            if (target != net::UNASSIGNED_PLAYER_ID)
                sendTo(target, bytes);
        }
        return;
    }
    logLine(rec.name + " says: " + text);
    relay(packet);
}

void brokenPart(const net::Packet& packet, int slot)
{
    if (!sizeIs(packet, BREAK_SIZE, ID_BREAK))
        return;
    ByteReader r(packet.data, packet.length);
    r.seek(5);
    // The part number modulo 32, as an unsigned bit number: a negative part marks nothing.
    uint32_t bit = r.u32() & 31u;
    if (bit < 8)
        record(slot).broken = static_cast<uint8_t>(record(slot).broken | (1u << bit));
    relay(packet);
}

void gameMessage(const net::Packet& packet, uint8_t id, int slot, Lock& lock)
{
    switch (id) {
    case ID_POSITION:
    case ID_SHOT:
    case ID_DAMAGE:
        relay(packet);
        return;
    case ID_DEATH:
        handleDeath(packet, lock);
        return;
    case ID_INFO:
        playerInformation(packet, slot);
        return;
    case ID_MESSAGE:
        chat(packet, slot, lock);
        return;
    case ID_BREAK:
        brokenPart(packet, slot);
        return;
    case ID_SPAWN:
        handleSpawn(packet);
        return;
    case ID_SPAWN_QUERY:
        handleSpawnQuery(packet);
        return;
    case ID_NAME_CHANGE:
        nameChange(packet, slot);
        return;
    default:
        // Server-only and unknown identifiers are never passed on.
        logLine("Dropped " + messageName(id) + " from " + who(slot, packet.playerId) + ".");
        return;
    }
}
}  // namespace

MessageFrame frameOf(const uint8_t* data, std::size_t length)
{
    if (length == 0)
        return {false, 255, 0};
    if (data[0] == net::ID_TIMESTAMP) {
        uint8_t id = length > 5 ? data[5] : 255;
        return {length >= 10, id, 6};
    }
    uint8_t id = data[0];
    return {id < net::ID_USER_PACKET_ENUM || length >= 5, id, 1};
}

void sendTo(net::PlayerID target, const Bytes& bytes)
{
    state.gamePeer->send(bytes, net::HIGH_PRIORITY, net::RELIABLE_ORDERED, target, false);
}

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
    info.msSinceMapStart = elapsed(now(), state.mapStartTime);
    return gameInfoMessage(info);
}

void handlePacket(const net::Packet& packet, Lock& lock)
{
    MessageFrame f = frameOf(packet.data, packet.length);
    const int slot = packet.playerIndex;
    const bool hasSlot = slot >= 0 && slot < MAX_PLAYERS && slot < state.maxPlayers;
    if (!f.valid) {
        logLine("Dropped a packet of " + toString(packet.length) + " bytes from " +
                packet.playerId.toStringWithPort() + ": too short.");
        return;
    }
    // Connection events come from the peer layer itself, never behind a timestamp.
    if (packet.data[0] == net::ID_TIMESTAMP && f.id < net::ID_USER_PACKET_ENUM)
        return;
    switch (f.id) {
    case net::ID_CONNECTION_ATTEMPT_FAILED:
        logLine("Failed to connect to master server.");
        return;
    case net::ID_NO_FREE_INCOMING_CONNECTIONS:
        logLine("The server is full.");
        return;
    case net::ID_MODIFIED_PACKET:
        if (hasSlot)
            logLine("POSSIBLE CHEAT DETECTED: Packet from player " + record(slot).name + " (" +
                    packet.playerId.toStringWithPort() + ") has been tampered with!");
        return;
    default:
        break;
    }
    if (f.id < net::ID_USER_PACKET_ENUM && f.id != net::ID_NEW_INCOMING_CONNECTION &&
        f.id != net::ID_DISCONNECTION_NOTIFICATION && f.id != net::ID_CONNECTION_LOST)
        return;
    if (!hasSlot) {
        logLine("Dropped " + messageName(f.id) + " from " + packet.playerId.toStringWithPort() +
                ": no player slot " + toString(slot) + ".");
        return;
    }
    switch (f.id) {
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
        gameMessage(packet, f.id, slot, lock);
        return;
    }
}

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
        state.gamePeer->release(packet);
    }
    drainMasterPeer(lock);
}

int receiveLoop()
{
    while (running) {
        {
            Lock lock(serverLock);
            runCycle(lock);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

void kickPlayer(net::PlayerID address, std::string_view reason, bool notifyOthers, bool ban, int64_t minutes)
{
    int slot = state.gamePeer->indexOf(address);
    if (slot < 0 || slot >= MAX_PLAYERS) {
        logLine("Couldn't find player.");
        return;
    }
    PlayerInfo& rec = record(slot);
    if (ban) {
        if (minutes < 0) {
            logLine("A ban needs a time of 0 minutes (no end) or more.");
            return;
        }
        // 0 keeps the address banned without end; beyond the 32-bit range, as long as it reaches.
        int64_t ms = minutes * 60000;
        if (minutes > 0xFFFFFFFFll / 60000)
            ms = 0xFFFFFFFFll;
        state.gamePeer->addToBanList(address.toString(), static_cast<uint32_t>(ms));
        logLine("Banning " + rec.name + " for " + toString(minutes) + " minutes, reason: \"" + std::string(reason) +
                "\".");
    } else {
        logLine("Kicking " + rec.name + ", reason: \"" + std::string(reason) + "\".");
    }
    if (state.gameMode == TEAM_DEATHMATCH)
        rec.team = TEAM_NONE;
    sendTo(address, disconnectionMessage(slot, reason));
    if (notifyOthers)
        sendToOthers(address, disconnectionMessage(slot, "was kicked."));
    state.gamePeer->closeConnection(address);
}

void sendPlayerInfo(net::PlayerID address)
{
    int n = state.gamePeer->indexOf(address);
    if (n < 0 || n >= MAX_PLAYERS)
        return;
    Bytes mine = playerInfoMessage(n, record(n));
    for (int s = 0; s < state.maxPlayers; ++s) {
        const PlayerInfo& other = record(s);
        if (!other.inUse() || other.index == n)
            continue;
        logLine("Sending info: " + record(n).name + " and " + other.name + " (index " + toString(s) + ").");
        net::PlayerID target = state.gamePeer->addressOf(s);
        if (target != net::UNASSIGNED_PLAYER_ID)
            sendTo(target, mine);
        sendTo(address, playerInfoMessage(s, other));
    }
    if (state.gameMode == RABBIT) {
        int rabbit = rabbitSlot();
        if (rabbit >= 0)
            sendTo(address, rabbitNotice(rabbit));
    }
}

void reportPings()
{
    for (int s = 0; s < state.maxPlayers; ++s) {
        net::PlayerID address = state.gamePeer->addressOf(s);
        if (address == net::UNASSIGNED_PLAYER_ID)
            continue;
        int ping = state.gamePeer->lastPing(address);
        record(s).ping = ping;
        state.gamePeer->send(pingReportMessage(s, ping), net::MEDIUM_PRIORITY, net::UNRELIABLE_SEQUENCED, address,
                             true);
    }
}

int countTeamPlayers(int team)
{
    int count = 0;
    for (int s = 0; s < state.maxPlayers; ++s)
        if (record(s).team == team)
            ++count;
    return count;
}

}  // namespace server
