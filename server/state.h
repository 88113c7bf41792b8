#pragma once
// Everything the server holds. The console thread and the network thread share it under
// serverLock; running and masterConnected are read without the lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "protocol/master_address.h"
#include "protocol/player_info.h"
#include "platform/net/player_id.h"
#include "server/clock.h"
#include "server/link.h"
#include "server/player_info.h"

namespace server {

using protocol::GameMode;
using protocol::DEATHMATCH;
using protocol::TEAM_DEATHMATCH;
using protocol::RABBIT;
using protocol::MatchState;
using protocol::PLAYING;
using protocol::WAITING;
using protocol::ENDED;
using protocol::TEAM_COPS;
using protocol::TEAM_SCAVENGERS;
using protocol::NO_TEAM;

inline constexpr int SPAWN_POINTS = 65;

// One challenge sent to a player and not yet confirmed by the master server.
struct PendingVerification {
    net::PlayerID address;  // the player's, as the game peer sees it
    std::string challenge;  // 8 printable characters
    uint32_t sentAt = 0;
};

struct ServerState {
    // Settings (startup.cpp).
    int port = 23500;
    std::string password;
    std::string rconPassword;
    int maxScore = 10;
    int maxMapTime = 10;  // minutes, never negative
    GameMode gameMode = TEAM_DEATHMATCH;
    int maxPlayers = 12;  // 1 to 32
    std::string serverName = "My Server";
    bool verifyPlayers = true;
    bool autoBalance = false;
    bool dedicated = true;
    net::PlayerID listenHost = net::UNASSIGNED_PLAYER_ID;
    std::vector<std::string> allowedWeaponList{std::string()};  // first entry always empty
    std::vector<std::string> allowedCarList{std::string()};
    std::string contentDir;  // "ServerContent/<port>"
    std::string masterHost = protocol::DEFAULT_MASTER_HOST;
    uint16_t masterPort = protocol::DEFAULT_MASTER_PORT;

    // Remote-console rights belong to connections: a slot's right ends when it leaves.
    // The listen host holds its right from start-up.
    std::array<bool, MAX_PLAYERS> rconAuthorized{};
    bool listenHostAuthorized = false;

    // Slots whose connection the peer has reported and not yet ended.
    std::array<bool, MAX_PLAYERS> connected{};

    net::PlayerID externalAddress = net::UNASSIGNED_PLAYER_ID;
    Players players{};

    // Map rotation: the front is the next map.
    std::deque<std::string> mapRotation;
    std::string currentMap = " ";

    // Match.
    std::array<int32_t, 2> teamScores{};
    MatchState matchState = PLAYING;
    uint32_t mapStartTime = 0;
    net::PlayerID rabbitAddress = net::UNASSIGNED_PLAYER_ID;
    uint32_t rabbitTime = 0;
    std::array<uint8_t, MAX_PLAYERS> deadFlags{};
    std::vector<uint32_t> spawnPointTimes;

    uint32_t masterUpdateTime = 0;
    uint32_t pingReportTime = 0;

    // Master server: our row in its table, and the challenges waiting for its word.
    int32_t masterRowId = -1;
    bool masterAttemptPending = false;  // a connection attempt has not been answered yet
    bool rowAddPending = false;         // a new row was asked for and its id has not come
    bool rowWriteDue = false;           // a write that has to wait for the connection or that id
    std::deque<PendingVerification> pendingVerifications;

    GameLink* gamePeer = nullptr;      // not owned
    MasterLink* masterPeer = nullptr;  // not owned; null until start-up makes it
    Clock* clock = nullptr;        // not owned
    std::mt19937 random{std::random_device{}()};
};

extern ServerState state;
extern std::mutex serverLock;
extern std::atomic<bool> running;
extern std::atomic<bool> masterConnected;

using Lock = std::unique_lock<std::mutex>;

// Back to the start values (tests and start-up); the peer and clock are set again by the caller.
void resetState();
// Slots 0 to maxPlayers-1 free, every dead flag set.
void prepareSlots();
inline uint32_t now() { return state.clock->ticks(); }

}  // namespace server
