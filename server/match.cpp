/*
 * Applies the match rules to the shared server state. The timer functions move a match from ENDED
 * through WAITING to PLAYING, choose and reward the pursued player, and end a map on its time
 * limit, while the packet handlers score deaths, judge spawns and hand out spawn points. Both are
 * driven by runCycle in the network code, so they share state without further locking. The
 * functions that can end a match take the caller's Lock and pass it to changeMap.
 */
#include "server/match.h"

#include <algorithm>
#include <cstdlib>

#include "server/log.h"
#include "server/maps.h"
#include "server/messages.h"
#include "server/network.h"
#include "server/text.h"

namespace server {

namespace {
// Does no range check, so the slot must already be known to lie in 0 to MAX_PLAYERS - 1.
PlayerInfo& record(int slot) { return state.players[static_cast<std::size_t>(slot)]; }

using protocol::isScoringTeam;

// A team that does not score is ignored, which keeps its number from being used as an index into
// the two scores.
void addTeamScore(int team, int delta)
{
    if (isScoringTeam(team))
        state.teamScores[static_cast<std::size_t>(team)] += delta;
}

// The comparison is exact and case-sensitive, and an empty name passes only if the list itself
// holds an empty entry.
bool isAllowed(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

void choosePursuedPlayer()
{
    // With fewer than two connections there is nobody to do the chasing, so no one is chosen.
    std::vector<net::PlayerID> list = state.gamePeer->connections();
    if (list.size() <= 1)
        return;
    // Only players alive can be chosen; picking among them at once spares the cycles
    // (and the log lines) of picking dead ones again and again.
    std::vector<std::pair<net::PlayerID, int>> alive;
    for (const net::PlayerID& address : list) {
        int slot = state.gamePeer->indexOf(address);
        if (slot >= 0 && slot < MAX_PLAYERS && state.deadFlags[static_cast<std::size_t>(slot)] == 0)
            alive.emplace_back(address, slot);
    }
    if (alive.empty())
        return;
    // The empty check above also keeps this modulo from dividing by zero.
    const auto& pick = alive[state.random() % alive.size()];
    // The address is stored rather than the slot; rabbitSlot looks the slot up again at each use,
    // so a vanished connection is noticed.
    state.rabbitAddress = pick.first;
    state.rabbitTime = now();
    logLine("New rabbit: " + pick.first.toStringWithPort());
    sendToAll(rabbitNotice(pick.second));
}
}  // namespace

int rabbitSlot()
{
    if (state.rabbitAddress == net::UNASSIGNED_PLAYER_ID)
        return -1;
    // The range check makes any result other than -1 usable as an index into players and
    // deadFlags.
    int slot = state.gamePeer->indexOf(state.rabbitAddress);
    return slot >= 0 && slot < MAX_PLAYERS ? slot : -1;
}

// Both waits count from mapStartTime, not from the previous phase. A match that ended at 0 ms
// enters WAITING at 5000 and PLAYING at 20000, so waiting itself lasts about 15 seconds. One call
// makes at most one change of phase.
void runPhaseTimers()
{
    const uint32_t since = elapsed(now(), state.mapStartTime);
    if (state.matchState == ENDED && since >= ENDED_MS) {
        for (int s = 0; s < MAX_PLAYERS; ++s) {
            if (state.gamePeer->addressOf(s) == net::UNASSIGNED_PLAYER_ID)
                continue;
            record(s).frags = 0;
            record(s).deaths = 0;
        }
        if (state.gameMode == TEAM_DEATHMATCH)
            state.teamScores = {0, 0};
        state.matchState = WAITING;
        // Sent after the reset because gameInfoFor copies the team scores as they stand. Each slot
        // needs its own message, since the receiver's index is part of it.
        for (int s = 0; s < state.maxPlayers; ++s) {
            net::PlayerID address = state.gamePeer->addressOf(s);
            if (address != net::UNASSIGNED_PLAYER_ID)
                sendTo(address, gameInfoFor(s));
        }
    } else if (state.matchState == WAITING && since >= WAITING_MS) {
        // Play starts without a pursued player; runPursuitTimers picks the first one 25000 ms
        // after the map start, about 5 seconds into PLAYING.
        state.rabbitAddress = net::UNASSIGNED_PLAYER_ID;
        state.matchState = PLAYING;
        sendToAll(startGameMessage());
    }
}

void runPursuitTimers(Lock& lock)
{
    // Done before the phase check, so the address of a gone connection is forgotten in every
    // phase.
    int rabbit = rabbitSlot();
    if (rabbit < 0)
        state.rabbitAddress = net::UNASSIGNED_PLAYER_ID;
    if (state.matchState != PLAYING)
        return;
    const uint32_t t = now();
    if (rabbit < 0) {
        // Tried again on each cycle until a choice succeeds, because choosePursuedPlayer may find
        // too few connections or nobody alive.
        if (elapsed(t, state.mapStartTime) >= FIRST_RABBIT_MS)
            choosePursuedPlayer();
    } else if (elapsed(t, state.rabbitTime) >= RABBIT_SCORE_MS) {
        PlayerInfo& rec = record(rabbit);
        ++rec.frags;
        // Restarting the clock opens the next interval: one point for each 20000 ms as the pursued
        // player.
        state.rabbitTime = t;
        sendToAll(rabbitNotice(rabbit));
        if (rec.frags >= state.maxScore)
            changeMap(rec.name + " won the match!", "", lock);
    } else if (state.deadFlags[static_cast<std::size_t>(rabbit)]) {
        // With the address cleared, the next cycle chooses again among the living.
        state.rabbitAddress = net::UNASSIGNED_PLAYER_ID;
    }
}

void checkTimeLimit(Lock& lock)
{
    // The product is widened to 64 bits because 72000 minutes would be 4320000000 ms, more than 32
    // bits hold.
    const uint64_t limit = static_cast<uint64_t>(state.maxMapTime) * 60000u;
    if (elapsed(now(), state.mapStartTime) < limit)
        return;
    if (changeMap("Time limit reached", "", lock).empty())
        state.mapStartTime = now();  // nothing to change to: wait for the next limit
}

// The victim is the sender of the packet; only the killer is taken from its body. Scores change
// first, then the death is relayed and counted, and last comes the check for a win.
void handleDeath(const net::Packet& packet, Lock& lock)
{
    protocol::DeathPacket death;
    if (!readOk(death.read(packet.data, packet.length), protocol::ID_DEATH, packet))
        return;
    const int v = packet.playerIndex;
    const int32_t k = death.killer;
    // The killer's number comes from a client and is about to index the player table, so its range
    // is tested before the peer is asked about it.
    if (k < 0 || k >= MAX_PLAYERS || state.gamePeer->addressOf(k) == net::UNASSIGNED_PLAYER_ID) {
        logLine("Dropped ID_DEATH from " + record(v).name + " (" + packet.playerId.toStringWithPort() +
                "): killer " + toString(k) + " is not a connected player.");
        return;
    }
    PlayerInfo& victim = record(v);
    PlayerInfo& killer = record(k);
    if (k == v) {
        logLine(victim.name + " killed himself.");
        if (state.gameMode == RABBIT) {
            // The flag keeps the player out of choosePursuedPlayer until handleSpawn accepts a
            // spawn and clears it.
            state.deadFlags[static_cast<std::size_t>(v)] = 1;
            state.rabbitAddress = net::UNASSIGNED_PLAYER_ID;
        } else if (state.gameMode == TEAM_DEATHMATCH) {
            addTeamScore(victim.team, -1);
            --victim.frags;
        } else {
            --victim.frags;
        }
    } else {
        logLine(victim.name + " was killed by " + killer.name);
        // Whoever kills the pursued player takes the role over with a fresh scoring interval. The
        // notice goes out in place of the relay, and no frags are counted.
        if (state.gameMode == RABBIT && packet.playerId == state.rabbitAddress) {
            state.deadFlags[static_cast<std::size_t>(v)] = 1;
            state.rabbitAddress = state.gamePeer->addressOf(k);
            state.rabbitTime = now();
            sendToAll(rabbitNotice(k));
            return;
        }
        // Killing a teammate costs both the killer and the team a point: a team at 5 drops to 4.
        if (state.gameMode == TEAM_DEATHMATCH && killer.team == victim.team) {
            logLine("Same team kill!");
            addTeamScore(killer.team, -1);
            --killer.frags;
        } else if (state.gameMode == TEAM_DEATHMATCH) {
            ++killer.frags;
            // A killer without a scoring team still gains the frag, but there is no team score to
            // raise or print.
            if (isScoringTeam(killer.team)) {
                addTeamScore(killer.team, 1);
                logLine("TDM kill! Score team " + toString(killer.team) + ": " +
                        toString(state.teamScores[static_cast<std::size_t>(killer.team)]));
            }
        } else {
            ++killer.frags;
        }
    }
    // Relayed before changeMap can run, so the death is sent ahead of anything the map change
    // sends.
    relay(packet);
    ++victim.deaths;
    if (state.matchState != PLAYING)
        return;
    if (state.gameMode == DEATHMATCH && killer.frags >= state.maxScore) {
        changeMap(killer.name + " won the match", "", lock);
        // Restarts the clock that the phase timers and the time limit measure from, whatever
        // changeMap returned.
        state.mapStartTime = now();
    } else if (state.gameMode == TEAM_DEATHMATCH && isScoringTeam(killer.team) &&
               state.teamScores[static_cast<std::size_t>(killer.team)] >= state.maxScore) {
        changeMap(killer.team == TEAM_COPS ? "Cops won the match" : "Scavengers won the match", "", lock);
        state.mapStartTime = now();
    }
}

// A spawn is either accepted as sent, stored and relayed, or answered with a correction that only
// the sender sees.
void handleSpawn(const net::Packet& packet)
{
    protocol::SpawnPacket spawn;
    if (!readOk(spawn.read(packet.data, packet.length), protocol::ID_SPAWN, packet))
        return;
    const int slot = packet.playerIndex;
    logLine(packet.playerId.toStringWithPort() + " respawned.");
    const uint8_t teamByte = spawn.family;
    const std::string& car = spawn.car;
    std::array<std::string, 3> weapons;
    for (std::size_t w = 0; w < weapons.size(); ++w)
        weapons[w] = spawn.weapons[w];

    PlayerInfo& rec = record(slot);
    bool corrected = false;
    int req = teamByte;
    if (req > NO_TEAM) {
        logLine("Corrected team " + toString(req) + " of " + rec.name + ": no such team.");
        req = NO_TEAM;
        corrected = true;
    }
    int team = req;
    if (elapsed(now(), state.mapStartTime) > BALANCE_GRACE_MS && state.gameMode == TEAM_DEATHMATCH &&
        state.autoBalance) {
        const int cur = rec.team;
        const int a = countTeamPlayers(TEAM_COPS);
        const int b = countTeamPlayers(TEAM_SCAVENGERS);
        // The difference in team sizes as it would be after the move: the player is taken out of
        // the current team and added to the requested one. With 3 cops and 2 scavengers, a
        // scavenger asking for cops gives (3 + 1) - (2 - 1) = 3, so the request is turned round.
        const int d = (a - (cur == 0) + (req == 0)) - (b - (cur == 1) + (req == 1));
        if (std::abs(d) > 1) {
            team = req == TEAM_COPS ? TEAM_SCAVENGERS : TEAM_COPS;
            // Stored although this spawn is refused, so countTeamPlayers already counts the player
            // on the assigned side.
            rec.team = static_cast<int8_t>(team);
            corrected = true;
        }
    }
    std::string carChoice = car;
    if (!isAllowed(state.allowedCarList, car)) {
        // The list must hold at least one car, because front() needs an element.
        carChoice = state.allowedCarList.front();
        corrected = true;
    }
    std::array<std::string, 3> weaponChoice = weapons;
    for (std::string& w : weaponChoice) {
        if (!isAllowed(state.allowedWeaponList, w)) {
            w.clear();
            corrected = true;
        }
    }
    // Pursuit mode has everyone on TEAM_COPS. Testing this after the car and weapons lets one
    // reply carry every correction.
    if (state.gameMode == RABBIT && req != TEAM_COPS) {
        sendTo(packet.playerId, spawnCorrection(TEAM_COPS, carChoice, weaponChoice));
        return;
    }
    if (corrected) {
        sendTo(packet.playerId, spawnCorrection(static_cast<int8_t>(team), carChoice, weaponChoice));
        return;
    }
    if (state.gameMode == RABBIT)
        state.deadFlags[static_cast<std::size_t>(slot)] = 0;
    rec.broken = 0;
    // Here req equals team, since every path that changed the team also set corrected and returned
    // above.
    rec.team = static_cast<int8_t>(req);
    rec.car = car;
    for (std::size_t w = 0; w < weapons.size(); ++w)
        rec.weapons[w] = weapons[w];
    relay(packet);
}

void handleSpawnQuery(const net::Packet& packet)
{
    protocol::SpawnQueryPacket query;
    if (!readOk(query.read(packet.data, packet.length), protocol::ID_SPAWN_QUERY, packet))
        return;
    const int32_t n = query.point;
    int32_t answer = -1;
    if (n >= 0 && n < SPAWN_POINTS) {
        std::vector<uint32_t>& times = state.spawnPointTimes;
        // The table grows on demand, and the range check above bounds it at SPAWN_POINTS entries.
        if (times.size() < static_cast<std::size_t>(n) + 1)
            times.resize(static_cast<std::size_t>(n) + 1, 0);
        const uint32_t t = now();
        // A point is granted again only after more than 5000 ms: at exactly 5000 the answer is
        // still -1. A refused query leaves the time untouched, so asking repeatedly does not
        // prolong the wait.
        if (elapsed(t, times[static_cast<std::size_t>(n)]) > SPAWN_POINT_REUSE_MS) {
            times[static_cast<std::size_t>(n)] = t;
            answer = n;
        }
    }
    sendTo(packet.playerId, spawnQueryAnswer(answer));
}

}  // namespace server
