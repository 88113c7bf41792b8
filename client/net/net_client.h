#pragma once
// NetClient: the client's networking. It exists once, so it is free functions and state.
// It owns the game peer (the one connection to a game server) and the master peer (the
// one connection to the master server), and the receive thread that polls both.
//
// Threads and locks, in the order they may be taken:
//   the GUI mutex (recursive; every GUI call of this module is made under it, and the
//   receive thread handles each game-connection message under it, so the player table,
//   the scores and the frag rows are only touched with it held);
//   the connection lock (connect, disconnect, setInfo and startGamePeer exclude each
//   other; both threads may disconnect);
//   the handler lock (the receive thread hands packets and archive names to the packet
//   handler only under it, and disconnect takes it, so once disconnect has returned the
//   receive thread no longer touches the handler);
//   the packet handler's queue locks.
// The flags below that both threads read are atomic.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "protocol/player_info.h"
#include "platform/net/peer.h"

class GamePacketHandler;

namespace NetClient {

// The player slots of a game and the rows of the frag list (all players and this one).
constexpr int MAX_PLAYERS = protocol::MAX_PLAYERS;
constexpr int MAX_FRAG_ROWS = MAX_PLAYERS + 1;

struct FragRow {
    std::string name;
    int32_t frags = 0;
    int32_t deaths = 0;
    int32_t ping = 0;
    int team = -1;  // 0 or 1 in team deathmatch, else -1
};

// A downloaded car of the Cop family: its name without "Cop" and its mass.
struct CarEntry {
    std::string name;
    float mass = 100;
};

// ---- state ------------------------------------------------------------------------

extern net::Peer* gamePeer;    // created by init, destroyed by destroyPeers
extern net::Peer* masterPeer;

extern std::atomic<bool> running;      // the receive thread runs while set
extern std::atomic<bool> peerStarted;  // the game peer is initialised with its plug-ins
extern std::atomic<bool> online;       // a connection was started and not yet ended
extern std::atomic<bool> downloading;  // the content of the current server is on its way
extern std::atomic<bool> gameEnded;    // between ID_END_GAME and ID_START_GAME
extern std::atomic<float> nextGameTime;  // seconds after phaseStartTime; -1 while a game runs
extern std::atomic<int> gameMode;        // protocol::GameMode
extern std::atomic<int> rabbitIndex;     // the pursued player, -1 for none

extern std::atomic<int> clientPort;  // local port of the game peer (0 before the first start: any)
extern uint16_t masterLocalPort;
extern net::PlayerID serverAddress;        // guarded by the GUI mutex
extern net::PlayerID serverMasterAddress;  // guarded by the GUI mutex

// Guarded by the GUI mutex.
extern protocol::PlayerInfo players[MAX_PLAYERS];  // the other players; a free slot has index -1
extern protocol::PlayerInfo localPlayer;           // this player; index -1 until the server tells it
extern int32_t teamScores[2];
extern int32_t maxMapTime;     // minutes
extern uint32_t mapElapsedMs;  // ms since the map started, when the game information came
extern float phaseStartTime;   // Engine::simTime of the last ID_START_GAME or ID_END_GAME
extern float lastPingTime;
extern FragRow fragRows[MAX_FRAG_ROWS];
extern int fragRowCount;

// Master-server state.
extern std::atomic<bool> masterLoggedIn;
extern std::atomic<bool> masterReplied;
extern std::string userName;        // as typed at the last login
extern std::string passwordDigest;  // 40 lower-case hexadecimal digits

// The downloaded cars of the Cop family (receive thread only).
extern std::vector<CarEntry> carEntries;

// ---- operations (main thread unless said) ----------------------------------------

// Creates both peers and starts the receive thread. Always true.
bool init();
// (Re)starts the game peer on clientPort.
bool startGamePeer();
// Starts a connection to a game server; the answer arrives on the receive thread.
bool connect(const std::string& host, int port, const std::string& password);
// Ends the game connection (either thread).
void disconnect();
// Sends the text of the chat input line (chat, team chat or a remote-console command).
void sendChat();
// "SERVER" for -1, the callsign for the own index, else that player's name.
std::string playerName(int index);
// Sets the callsign (empty: the options panel's name field) and, unless port is -1,
// the local port of the game peer.
void setInfo(const std::string& name, int port);
// Starts the server program for a listen game with this client as its host; command is
// "Server.exe gamestarted" (the program is the `server` beside this one).
void hostGame(const std::string& command);
// The local car died; killer is the player whose damage killed it, -1 for none.
void onLocalDeath(int killer);
// The time left in the current game, "m:ss", or "--:--".
std::string timeLeftText();
// The time left of a game of maxMapTimeMinutes when the game information said
// mapElapsedMs and secondsSincePhaseStart have passed since, "m:ss" (0:00 once it is over).
std::string timeLeftText(int32_t maxMapTimeMinutes, uint32_t mapElapsedMs, float secondsSincePhaseStart);
// Sorts and publishes the frag list (either thread).
void updateFragList();
// The frag list's order of two players (-1 the local player): more frags, then fewer deaths.
bool fragOrder(int a, int b);

// The game peer exists, is active, and a connection has been started.
bool isConnected();
// Sends a message to the game server when connected (else drops it): high priority,
// reliable and ordered unless told otherwise, channel 0.
bool send(const protocol::Bytes& message, net::PacketPriority priority = net::HIGH_PRIORITY,
          net::PacketReliability reliability = net::RELIABLE_ORDERED);
// The game peer's clock (the clock of timestamps); the process clock without a peer.
uint32_t peerTime();

// The own car's messages, sent while connected: a hardpoint's trigger change or cease
// fire (ID_SHOT, timestamped), a part broken off (ID_BREAK: 0 the turret), damage the
// car has just taken (ID_DAMAGE).
void sendShot(bool firing, int32_t shotCount, uint32_t randomCursor, int hardpoint, const Vec3& origin,
              const Vec3& velocity);
void sendBreak(int part);
void sendDamage(float amount);

// The packet handler that receives every game packet; null: none. Takes the handler lock.
void setHandler(GamePacketHandler* handler);
GamePacketHandler* currentHandler();

// ---- master server (master_client.cpp) -------------------------------------------

void login(const std::string& user, const std::string& password);
void logout();
void refreshServerList();
void pingServers();
// The servers of the last table reply, in row order.
std::vector<net::PlayerID> serverList();

// ---- receive thread --------------------------------------------------------------

// The thread's entry; returns 0 when running is cleared.
int receiveLoop(void* unused);
// One game-connection packet (game_messages.cpp).
void handlePacket(const net::Packet& packet);

// ---- teardown --------------------------------------------------------------------

// Clears running and waits for the receive thread.
void stopReceiveThread();
void destroyPeers();

// ---- listen server ---------------------------------------------------------------

// The argument vector that runs a listen server for a command and a port: the `server`
// beside this program for "Server.exe" (or "server"), then the command's other words,
// then "127.0.0.1:" and the port. Empty when the command names another program.
std::vector<std::string> listenServerArguments(const std::string& command, int port, const std::string& programDir);
// The process id of the listen server this client started and has not reaped, or -1.
int listenServerPid();

}  // namespace NetClient
