/*
 * Runs the client's side of a game session. A receive thread repeats receiveCycle, which drains
 * the game peer, offers each packet to the registered handler and to handlePacket, refreshes
 * countdown and ping, and then serves the master exchange and the listen servers. init makes both
 * peers and starts that thread last; startGamePeer opens the game peer, connect and disconnect
 * join and leave a server, and stopReceiveThread has to come before destroyPeers. Flags shared
 * between threads are atomics, the player records are guarded by the GUI mutex, and locks are
 * taken in the order GUI, connection, handler.
 */
#include "client/net/net_client.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "client/net/content_download.h"
#include "engine/engine.h"
#include "client/net/net_chat.h"
#include "client/net/net_gui.h"
#include "client/net/net_internal.h"
#include "client/net/net_log.h"
#include "client/net/packet_handler.h"
#include "core/strings.h"

extern char** environ;

namespace NetClient {

net::Peer* gamePeer = nullptr;
net::Peer* masterPeer = nullptr;

std::atomic<bool> running{true};
// Lets the receive thread read from gamePeer; while it is false, receiveCycle leaves the game peer
// alone.
std::atomic<bool> peerStarted{false};
// Raised by connect when the attempt is under way, not when the server accepts it; isConnected
// combines it with the peer's own state.
std::atomic<bool> online{false};
std::atomic<bool> downloading{false};
std::atomic<bool> gameEnded{false};
// Seconds after phaseStartTime at which the next game begins; -1 means that no countdown runs.
std::atomic<float> nextGameTime{-1.0f};
std::atomic<int> gameMode{protocol::DEATHMATCH};
std::atomic<int> rabbitIndex{-1};
// 0 means not chosen yet: startGamePeer then stores the port the peer was given.
std::atomic<int> clientPort{0};
// init stores the port the master peer was given, so that login can open the peer on the same one
// again.
uint16_t masterLocalPort = 0;
net::PlayerID serverAddress;
net::PlayerID serverMasterAddress;

protocol::PlayerInfo players[MAX_PLAYERS];
protocol::PlayerInfo localPlayer;
// Indexed by team number, and only after isScoringTeam has accepted it.
int32_t teamScores[2] = {0, 0};
int32_t maxMapTime = 0;
uint32_t mapElapsedMs = 0;
float phaseStartTime = 0;
float lastPingTime = -1.0f;
FragRow fragRows[MAX_FRAG_ROWS];
int fragRowCount = 0;

std::atomic<bool> masterLoggedIn{false};
// Raised by the master answers, cleared before each request and consumed by waitForAnswer.
std::atomic<bool> masterReplied{false};
std::string userName;
std::string passwordDigest;
std::vector<CarEntry> carEntries;

namespace {

// Every slot is free until the server fills it, and this player has no index yet.
struct FreeSlots {
    // Runs during static initialization. players and localPlayer are defined above in the same
    // file, so they are already constructed when it writes to them.
    FreeSlots()
    {
        for (protocol::PlayerInfo& p : players)
            p.index = protocol::PlayerInfo::FREE;
        localPlayer.index = protocol::PlayerInfo::FREE;
        localPlayer.team = protocol::NO_TEAM;  // until the player spawns
    }
} freeSlots;

// The plug-ins live for the whole run; the peers are made and destroyed around them.
net::DirectoryDeltaTransfer deltaTransferObject;
net::FileListTransfer fileTransferObject;
net::LightweightDatabaseClient databaseObject;

std::thread receiveThread;

// connect, disconnect, setInfo and startGamePeer exclude each other (taken after the GUI mutex).
std::recursive_mutex connectionMutex;

// The handler and whether it takes packets now; the receive thread uses it only under this lock.
std::mutex handlerMutex;
GamePacketHandler* handlerPointer = nullptr;
// Kept apart from the pointer, so disconnect can stop the flow of packets while the handler stays
// registered for the next connection.
bool handlerTakesPackets = false;

// Listen servers started and not yet reaped, the last one last.
std::mutex childMutex;
std::vector<int> listenPids;

// The countdown text last shown (receive thread only).
std::string countdownShown;

// A receive cycle takes at most this many game packets, so the rest of it still runs.
constexpr int PACKETS_PER_CYCLE = 4096;
// Longest wait for a packet between cycles: the countdown's and the ping report's resolution.
constexpr unsigned CYCLE_WAIT_MS = 10;
// Raised by both peers, so a packet is handled as it arrives. Never destroyed: a peer
// that outlives the module at exit may still raise it.
net::ArrivalSignal& arrivals = *new net::ArrivalSignal;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void log(const char* scope, const std::string& text) { NetLog::line(scope, text); }

int teamColour(int team) { return protocol::isScoringTeam(team) ? team : -1; }

// -1 stands for the local player, who has no slot of his own in the frag list's order; an index
// out of range falls back to him too, so the array is never read outside its bounds.
const protocol::PlayerInfo& record(int index)
{
    return index == -1 || !protocol::isPlayerIndex(index) ? localPlayer : players[index];
}

// The game peer's packet goes to the handler, if one takes packets now.
void handToHandler(const net::Packet& packet)
{
    std::lock_guard<std::mutex> lock(handlerMutex);
    if (!handlerPointer) {
        log("NetClient::receiveLoop",
            "No handler registered for ID " + std::to_string(packet.length ? packet.data[0] : 0) + "!");
        return;
    }
    // Between disconnect and the next startGamePeer a packet is dropped here without a log line.
    if (handlerTakesPackets)
        handlerPointer->enqueuePacket(packet);
}

void receiveCycle()
{
    if (peerStarted) {
        for (int n = 0; n < PACKETS_PER_CYCLE; ++n) {
            net::Packet* p = gamePeer->Receive();
            if (!p)
                break;
            // The game information waits in the queue for the download it starts, so the
            // flag must be up before the queue can hand it to the main thread.
            if (protocol::packetId(p->data, p->length) == protocol::ID_GAME_INFO &&
                p->length == protocol::GameInfoPacket::LENGTH)
                downloading = true;
            // Both calls get the packet by reference and it is deallocated straight after them, so
            // neither may keep a pointer into it.
            handToHandler(*p);
            handlePacket(*p);
            gamePeer->DeallocatePacket(p);
        }
        Content::leaveIfDownloadFailed();
        // phaseStartTime and lastPingTime are written on this thread only.
        const float next = nextGameTime.load();
        // With nextGameTime 15, a phase that started at 100 and a game time of 103.2, 11.8 seconds
        // are left. Past the due time the text stays at zero until nextGameTime is reset.
        if (next != -1.0f) {
            const float left = std::max(0.0f, next - (detail::gameTime() - phaseStartTime));
            const std::string text = "Next game will begin in " + floatToString(left, 1) + " seconds.";
            // Rebuilt every cycle, shown when it reads differently (ten times a second).
            if (text != countdownShown) {
                NetGui::Lock lock;
                NetGui::gui().setCenterMessage(" ", text);
                countdownShown = text;
            }
        } else {
            countdownShown.clear();
        }
        const float now = detail::gameTime();
        // Refreshes the own ping and the frag list once more than two seconds of game time have
        // passed since the last report.
        if (isConnected() && lastPingTime + 2.0f < now) {
            NetGui::Lock lock;
            localPlayer.ping = gamePeer->GetLastPing(serverAddress);
            updateFragList();
            lastPingTime = now;
        }
    }
    detail::receiveMasterPackets();
    detail::reapListenServer();
    // An arriving packet or stopReceiveThread ends the wait early; otherwise the next cycle starts
    // after 10 ms, so countdown and reaping go on without traffic.
    arrivals.Wait(CYCLE_WAIT_MS);
}

// The link names the running program's file wherever it was started from; if it can't be read, the
// current directory is used.
std::string programDirectory()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : self.parent_path().string();
}

}  // namespace

// ---- shared with the module's other files ----

namespace detail {

std::atomic<int> disconnectWaitMs{300};

net::DirectoryDeltaTransfer& deltaTransfer() { return deltaTransferObject; }
net::FileListTransfer& fileTransfer() { return fileTransferObject; }
net::LightweightDatabaseClient& database() { return databaseObject; }

// False means that nothing was queued, either because no handler is registered or because the
// connection is being closed.
bool enqueueDownload(const std::string& name)
{
    std::lock_guard<std::mutex> lock(handlerMutex);
    if (!handlerPointer || !handlerTakesPackets)
        return false;
    handlerPointer->enqueueDownload(name);
    return true;
}

float gameTime()
{
    // Written by the main thread each step; a single value whose stale read is harmless.
    return std::atomic_ref<float>(Engine::simTime).load(std::memory_order_relaxed);
}

void log(const char* scope, const std::string& text) { NetLog::line(scope, text); }

void reapListenServer()
{
    std::lock_guard<std::mutex> lock(childMutex);
    for (auto it = listenPids.begin(); it != listenPids.end();) {
        int status = 0;
        // WNOHANG keeps a running server from holding up the receive thread: waitpid then returns
        // 0 and the entry stays. Only the child's own pid as the result removes it, and erase
        // gives the iterator to go on with.
        if (waitpid(*it, &status, WNOHANG) == *it) {
            log("NetClient::hostGame", "The listen server has ended.");
            it = listenPids.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace detail

// ---- start ----

bool init()
{
    // A second call changes nothing; without this test it would replace the peers and the running
    // thread.
    if (gamePeer)
        return true;
    gamePeer = net::CreatePeer();
    gamePeer->SetOccasionalPing(true);
    gamePeer->SetArrivalSignal(&arrivals);
    peerStarted = false;
    masterLocalPort = 0;

    masterPeer = net::CreatePeer();
    masterPeer->SetArrivalSignal(&arrivals);
    if (masterPeer->Initialize(1, masterLocalPort, 1))
        masterPeer->AttachPlugin(&databaseObject);
    // Read back after opening, because the port asked for was 0 and the real one is known only
    // now.
    masterLocalPort = masterPeer->GetInternalID().port;

    {
        NetGui::Lock lock;
        localPlayer.frags = 0;
        localPlayer.deaths = 0;
        teamScores[0] = teamScores[1] = 0;
        gameEnded = false;
        nextGameTime = -1.0f;
        lastPingTime = -1.0f;
        NetGui::gui().setWindowText("MainMenu/TitleLabel", "Cindervale v" + protocol::versionText());
    }
    // Started last, so the values above are in place before it reads them.
    running = true;
    receiveThread = std::thread(receiveLoop, const_cast<char*>("Receive"));
    return true;
}

// Opens the game peer for a new connection, closing the one before. The GUI lock and the recursive
// connectionMutex are taken again by disconnect and setInfo on the same thread, so both have to be
// re-entrant.
bool startGamePeer()
{
    NetGui::Lock gui;
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    if (!gamePeer)
        return false;
    // disconnect calls setInfo with port -1, which returns before it could call startGamePeer, so
    // the two don't recurse endlessly.
    if (peerStarted)
        disconnect();
    peerStarted = true;
    rabbitIndex = -1;
    for (protocol::PlayerInfo& p : players)
        p.index = protocol::PlayerInfo::FREE;
    // A match that ended on the last server says nothing about the next one.
    nextGameTime = -1.0f;
    gameEnded = false;

    if (!gamePeer->Initialize(1, static_cast<uint16_t>(clientPort.load()), 1))
        return false;
    gamePeer->AttachPlugin(&deltaTransferObject);
    gamePeer->AttachPlugin(&fileTransferObject);
    deltaTransferObject.SetFileListTransferPlugin(&fileTransferObject);
    deltaTransferObject.SetApplicationDirectory(Content::ONLINE_CONTENT);
    gamePeer->SetSplitMessageProgressInterval(1);
    gamePeer->SetOccasionalPing(true);
    // Keeps the port that was assigned, so later starts ask for the same one and hostGame can pass
    // it on.
    if (clientPort == 0)
        clientPort = gamePeer->GetInternalID().port;
    // Opened last, when the peer and its plug-ins are ready; disconnect closes it again.
    std::lock_guard<std::mutex> h(handlerMutex);
    handlerTakesPackets = true;
    return true;
}

// ---- connection ----

bool connect(const std::string& host, int port, const std::string& password)
{
    NetGui::Lock gui;
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    if (isConnected())
        disconnect();
    if (!peerStarted && !startGamePeer())
        log("NetClient::connect", "Bollocks!");
    NetGui::gui().addConsoleMessage("Trying to connect to " + host + ":" + std::to_string(port) + "...");
    // Tested before the casts below, which would wrap: 65537 would turn into port 1.
    const bool portOk = port > 0 && port <= 65535;
    if (gamePeer && portOk &&
        gamePeer->Connect(host.c_str(), static_cast<uint16_t>(port), password.data(),
                          static_cast<int>(password.size()))) {
        // receiveCycle asks for the ping by this address.
        serverAddress = gamePeer->IPToPlayerID(host.c_str(), static_cast<uint16_t>(port));
        online = true;
        return true;
    }
    NetGui::gui().addConsoleMessage("Failed to initialise connection.");
    return false;
}

void disconnect()
{
    {
        NetGui::Lock gui;
        std::lock_guard<std::recursive_mutex> lock(connectionMutex);
        // Comes first, while isConnected still holds, so a callsign changed in the options can
        // still be sent. Port -1 leaves the client port as it is.
        setInfo("", -1);
        peerStarted = false;
        online = false;
        NetGui::gui().setWindowVisible("DownloadPanel", false);
        if (gamePeer) {
            gamePeer->DetachPlugin(&fileTransferObject);
            gamePeer->DetachPlugin(&deltaTransferObject);
        }
        {
            // Stopping the flow and emptying the queue under one lock leaves no gap in which the
            // receive thread could add a packet of the old connection.
            std::lock_guard<std::mutex> h(handlerMutex);
            handlerTakesPackets = false;
            if (handlerPointer)
                handlerPointer->reset();
        }
        // Only now: until the queue is empty, the game information waiting in it for the
        // download must not reach the main thread.
        downloading = false;
        // A set still arriving belongs to this connection only.
        Content::newGeneration();
        if (gamePeer)
            gamePeer->Disconnect(100, 0);
        NetGui::gui().setConnectedPanel(" ", false, " ");
    }
    // The pause comes after this method has released its own locks.
    sleepMs(detail::disconnectWaitMs);
}

bool isConnected() { return gamePeer && gamePeer->IsActive() && online; }

// Addressed to everyone connected rather than to serverAddress; the peer is opened for a single
// connection, so this reaches the server. False when there is no connection or the message is
// empty.
bool send(const protocol::Bytes& message, net::PacketPriority priority, net::PacketReliability reliability)
{
    if (!isConnected() || message.empty())
        return false;
    return gamePeer->Send(message.data(), message.size(), priority, reliability, protocol::ORDERING_CHANNEL,
                          net::UNASSIGNED_PLAYER_ID, true);
}

uint32_t peerTime() { return gamePeer ? gamePeer->GetTime() : net::GetTime(); }

void sendShot(bool firing, int32_t shotCount, uint32_t randomCursor, int hardpoint, const Vec3& origin,
              const Vec3& velocity)
{
    // Checked before the cast to uint8_t, which would turn -1 into 255.
    if (hardpoint < 0 || hardpoint > protocol::MAX_HARDPOINT)
        return;
    protocol::ShotPacket shot;
    shot.time = peerTime();
    shot.firing = firing;
    shot.shotCounter = shotCount;
    // The message field is signed; the cast keeps the 32 bits, so 4294967295 travels as -1.
    shot.randomCursor = static_cast<int32_t>(randomCursor);
    shot.hardpoint = static_cast<uint8_t>(hardpoint);
    shot.origin = origin;
    shot.velocity = velocity;
    send(shot.build());
}

void sendBreak(int part)
{
    protocol::BreakPacket broke;
    broke.part = part;
    send(broke.build());
}

void sendDamage(float amount)
{
    protocol::DamagePacket damage;
    damage.damage = amount;
    // A lost report isn't sent again and one overtaken by a newer report is discarded, unlike
    // shots and breaks, which use the default settings of send.
    send(damage.build(), net::LOW_PRIORITY, net::UNRELIABLE_SEQUENCED);
}

// handToHandler and enqueueDownload hold the same lock during their calls, so once this returns
// neither is still inside the previous handler. The handler isn't owned here.
void setHandler(GamePacketHandler* handler)
{
    std::lock_guard<std::mutex> lock(handlerMutex);
    handlerPointer = handler;
}

GamePacketHandler* currentHandler()
{
    std::lock_guard<std::mutex> lock(handlerMutex);
    return handlerPointer;
}

// ---- receive thread ----

int receiveLoop(void*)
{
    while (running)
        receiveCycle();
    return 0;
}

// The flag is cleared before the signal, so the woken thread sees it and leaves its loop; without
// the signal it would first wait out the cycle. joinable allows a call when no thread runs.
void stopReceiveThread()
{
    running = false;
    arrivals.Notify();
    if (receiveThread.joinable())
        receiveThread.join();
}

// Needs the receive thread stopped, since receiveCycle uses both peers without a lock. The
// plug-ins outlive the peers and are detached before each is destroyed.
void destroyPeers()
{
    if (gamePeer) {
        gamePeer->DetachPlugin(&fileTransferObject);
        gamePeer->DetachPlugin(&deltaTransferObject);
        net::DestroyPeer(gamePeer);
        gamePeer = nullptr;
    }
    if (masterPeer) {
        masterPeer->DetachPlugin(&databaseObject);
        net::DestroyPeer(masterPeer);
        masterPeer = nullptr;
    }
    detail::dropMasterPackets();
    peerStarted = false;
    online = false;
}

// ---- frag list ----

bool fragOrder(int a, int b)
{
    // More frags come first, then fewer deaths: 5 frags with 2 deaths beats 5 with 3, which beats
    // 4 with 0. Equal records give false both ways, as std::sort requires; their order among each
    // other is not fixed.
    const protocol::PlayerInfo& ra = record(a);
    const protocol::PlayerInfo& rb = record(b);
    return ra.frags > rb.frags || (ra.frags == rb.frags && ra.deaths < rb.deaths);
}

void updateFragList()
{
    NetGui::Lock lock;
    int order[MAX_FRAG_ROWS];
    int count = 0;
    for (int i = 0; i < MAX_PLAYERS; ++i)
        if (players[i].index != protocol::PlayerInfo::FREE)
            order[count++] = i;
    // The local player is not in players and joins as -1, which record resolves. order and
    // fragRows therefore need room for MAX_PLAYERS + 1 entries.
    order[count++] = -1;
    std::sort(order, order + count, fragOrder);
    const bool teams = gameMode == protocol::TEAM_DEATHMATCH;
    for (int r = 0; r < count; ++r) {
        const protocol::PlayerInfo& p = record(order[r]);
        FragRow& row = fragRows[r];
        row.name = p.name;
        row.frags = p.frags;
        row.deaths = p.deaths;
        row.ping = p.ping;
        row.team = teams ? teamColour(p.team) : -1;
    }
    fragRowCount = count;
    NetGui::gui().updateFragList(teams ? 2 : 0);
}

// ---- chat and names ----

void sendChat()
{
    NetGui::Lock lock;
    const std::string text = NetGui::gui().getWindowText("MessageInput/InputField");
    const int ownTeam = localPlayer.team;
    const ChatOutcome out = chatOutcome(text, gameMode == protocol::TEAM_DEATHMATCH, ownTeam);
    // Only the fact is logged, not the command's text.
    if (out.remoteConsole)
        log("NetClient::sendChat", "Sending /rcon");
    // send returns false without a connection, and the row below is shown all the same.
    if (out.send)
        NetClient::send(out.packet.build());
    if (out.show)
        NetGui::gui().addChatMessage(out.colour, out.row);
}

std::string playerName(int index)
{
    // The server's index and the own index are tested before the slots, as neither is looked up in
    // players. An index outside the range gives an empty name.
    if (index == protocol::SERVER_INDEX)
        return "SERVER";
    NetGui::Lock lock;
    if (index == localPlayer.index)
        return localPlayer.name;
    if (!protocol::isPlayerIndex(index))
        return {};
    return players[index].name;
}

// An empty name means the one in the options field, and port -1 means no change of port.
void setInfo(const std::string& name, int port)
{
    NetGui::Lock gui;
    std::lock_guard<std::recursive_mutex> lock(connectionMutex);
    const std::string kept = localPlayer.name;
    std::string callsign = name.empty() ? NetGui::gui().getWindowText("OptionsPanel/NameField") : name;
    // An empty field (no GUI yet, or cleared) keeps the callsign the player has.
    if (callsign.empty())
        callsign = kept;
    localPlayer.name = protocol::cutText(callsign, protocol::NAME_WIDTH);
    // Compared after cutting, so a longer entry that is cut to the same name sends nothing.
    if (localPlayer.name != kept && isConnected()) {
        protocol::NameChangePacket change;
        change.name = localPlayer.name;
        send(change.build());
    }
    if (port == -1)
        return;
    if (port < 0 || port > 65535) {
        log("NetClient::setInfo", "Refused client port " + std::to_string(port) + ".");
        return;
    }
    // Without a connection the peer is reopened at once to use the port; during one, the new port
    // waits for the next startGamePeer.
    clientPort = port;
    if (!isConnected() && !startGamePeer())
        log("NetClient::setInfo", "Failed to reinitialize, setInfo().");
}

// ---- death and time ----

void onLocalDeath(int killer)
{
    NetGui::Lock lock;
    const int mode = gameMode;
    const bool teams = mode == protocol::TEAM_DEATHMATCH;
    const int ownIndex = localPlayer.index;
    const int ownTeam = localPlayer.team;
    // The own index, or one that is no player's, is treated as a suicide, so below this line
    // killer is either -1 or a valid slot other than the own.
    if (!protocol::isPlayerIndex(killer) || killer == ownIndex)
        killer = -1;
    detail::addCount(localPlayer.deaths, 1);
    if (killer == -1) {
        if (mode != protocol::RABBIT) {
            detail::addCount(localPlayer.frags, -1);
            if (teams && protocol::isScoringTeam(ownTeam))
                detail::addCount(teamScores[ownTeam], -1);
        }
        NetGui::gui().addFragMessage(teams ? teamColour(ownTeam) : -1, "You killed yourself");
        NetGui::gui().setCenterMessage("You killed yourself.", "");
    } else {
        protocol::PlayerInfo& k = players[killer];
        if (mode != protocol::RABBIT) {
            if (teams) {
                // Killing a team mate costs the killer and his team one frag, killing an opponent
                // earns both one. In rabbit mode only the death is counted here.
                const int d = k.team == ownTeam ? -1 : 1;
                detail::addCount(k.frags, d);
                if (protocol::isScoringTeam(k.team))
                    detail::addCount(teamScores[k.team], d);
            } else {
                detail::addCount(k.frags, 1);
            }
        }
        const std::string name = playerName(killer);
        NetGui::gui().addFragMessage(teams ? teamColour(k.team) : -1, name + " killed you");
        NetGui::gui().setCenterMessage(name + " killed you.", "");
    }
    updateFragList();
    protocol::DeathPacket death;
    // A suicide is reported with the player's own index, as -1 is only a local marker.
    death.killer = killer == -1 ? ownIndex : killer;
    send(death.build());
}

std::string timeLeftText(int32_t maxMapTimeMinutes, uint32_t mapElapsedMs, float secondsSincePhaseStart)
{
    // In whole milliseconds: seconds as floats lose the last one ("1:29" for 90 s left).
    const float since = std::isfinite(secondsSincePhaseStart) ? secondsSincePhaseStart : 0.0f;
    // The clamp keeps the product far inside the range of llround, and a value that isn't finite
    // counts as 0. Example: 10 minutes, 60000 ms elapsed and 12.5 s since the phase start leave
    // 600000 - 60000 - 12500 = 527500 ms, so 527 whole seconds, shown as "8:47".
    const int64_t sinceMs = std::llround(std::clamp(since, -1.0e9f, 1.0e9f) * 1000.0f);
    int64_t leftMs = int64_t(maxMapTimeMinutes) * 60000 - int64_t(mapElapsedMs) - sinceMs;
    if (leftMs < 0)
        leftMs = 0;  // the server ends the game; until then the clock stays at zero
    const int64_t seconds = leftMs / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::string timeLeftText()
{
    NetGui::Lock lock;
    // No time is shown while the next game is being counted down or without a connection.
    if (nextGameTime.load() != -1.0f || !isConnected())
        return "--:--";
    return timeLeftText(maxMapTime, mapElapsedMs, detail::gameTime() - phaseStartTime);
}

// ---- listen server ----

std::vector<std::string> listenServerArguments(const std::string& command, int port, const std::string& programDir)
{
    // Splits at blanks and tabs only and drops the empty words that repeated blanks leave. For
    // "Server.exe -a b" and port 2000 the result is the server's path in programDir, "-a", "b" and
    // the loopback address with port 2000; an empty list means refused.
    std::vector<std::string> words;
    split(command, " \t", words);
    words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
    if (words.empty() || port <= 0 || port > 65535)
        return {};
    std::string program = words[0];
    std::transform(program.begin(), program.end(), program.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Only the server program that came with this one is ever started.
    if (program != "server.exe" && program != "server")
        return {};
    // The typed name only has to match; the path is built from programDir, so a directory in the
    // command can't redirect it.
    std::vector<std::string> args{programDir + "/server"};
    args.insert(args.end(), words.begin() + 1, words.end());
    args.push_back("127.0.0.1:" + std::to_string(port));
    return args;
}

void hostGame(const std::string& command)
{
    // Before a port has been stored the peer's own is used; if that is 0 too,
    // listenServerArguments refuses the command.
    int port = clientPort;
    if (port == 0 && gamePeer)
        port = gamePeer->GetInternalID().port;
    log("NetClient::hostGame", command + " 127.0.0.1:" + std::to_string(port));
    std::vector<std::string> args = listenServerArguments(command, port, programDirectory());
    if (args.empty()) {
        log("NetClient::hostGame", "Refused to run " + command + ".");
        return;
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must stay unchanged until posix_spawn
    // has returned. The list ends with a null pointer, as the call requires.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server gets /dev/null for its standard streams, so it neither reads from nor writes to
    // this program's terminal.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        log("NetClient::hostGame", "Could not start " + args[0] + ".");
        return;
    }
    std::lock_guard<std::mutex> lock(childMutex);
    // From here reapListenServer watches the process; several may be listed if hostGame is called
    // again before the first has ended.
    listenPids.push_back(pid);
}

int listenServerPid()
{
    std::lock_guard<std::mutex> lock(childMutex);
    // The most recently started server that hasn't been reaped, or -1 when there is none.
    return listenPids.empty() ? -1 : listenPids.back();
}

}  // namespace NetClient
