// Client networking end to end on loopback: the master server stand-in (login, the
// server table and its pings), the real `server` program (connection, game information,
// content download into OnlineContent, a second scripted player's positions and chat,
// leaving and a lost connection, the listen game) and a scripted game server for what a
// real one never sends (hostile file names, a refused version).
//
// Ports: 13100-13199 and the master port. The whole program shares one NetClient, as the
// game does; it runs in a temporary working directory.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "client/net/content_download.h"
#include "client/net/net_client.h"
#include "client/net/net_internal.h"
#include "client/net/packet_handler.h"
#include "protocol/messages.h"
#include "core/bytes.h"
#include "core/config_file.h"
#include "core/config_handler.h"
#include "engine/settings.h"
#include "platform/net/file_transfer.h"
#include "tests/client/net/net_fixture.h"
#include "tests/support/child_process.h"
#include "tools/master/master_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nettest::Lines;
using protocol::Bytes;
using Clock = std::chrono::steady_clock;

// ---- helpers ------------------------------------------------------------------------

void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 8s)
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return condition();
}

// A server's data folder: one map, two cars (one Cop only), two weapons.
void writeServerContent(const fs::path& dir, uint16_t port, const std::string& extra, const char* config)
{
    writeFile(dir / "data/maps/arena.cfg", "levelFile = \"arena.sdf\"\n");
    writeFile(dir / "data/maps/arena.sdf", std::string("scene of the arena\n") + std::string(40000, 's'));
    writeFile(dir / "data/cars/CopScout.cfg", "mass = 1500\n");
    writeFile(dir / "data/cars/ScavengerScout.cfg", "mass = 1400\n");
    writeFile(dir / "data/cars/CopReaper.cfg", "mass = 900\n");
    writeFile(dir / "data/cars/ScavengerReaper.cfg", "mass = 800\n");
    writeFile(dir / "data/weapons/M79.cfg", "mountPoint = 1\ntooltip = \"Grenades\"\n");
    writeFile(dir / "data/weapons/Minigun.cfg", "mountPoint = 2\n");
    writeFile(dir / "maplist.txt", "arena\n");
    writeFile(dir / "data/config" / config,
              "port = " + std::to_string(port) +
                  "\nname = \"Net Test Server\"\nmap = \"maplist.txt\"\nallowedCars = \"Scout, Reaper\"\n"
                  "allowedWeapons = \"M79, Minigun\"\nmaxPlayers = 8\n" +
                  extra + "\n");
}

std::string binDir()
{
    const char* bin = std::getenv("CV_BIN_DIR");
    return bin ? bin : ".";
}

// The server program in its own folder with the test's content, ended with SIGTERM.
class ServerProcess : public ChildProcess {
public:
    ServerProcess(const fs::path& dir, uint16_t port, const std::string& extra = "addToMaster = 0")
        : ChildProcess(prepared(dir, port, extra), {}, dir)
    {
    }
    ~ServerProcess() { stop(); }

private:
    static std::string prepared(const fs::path& dir, uint16_t port, const std::string& extra)
    {
        writeServerContent(dir, port, extra, "server.cfg");
        return binDir() + "/server";
    }
};

// A second player whose messages are built by hand.
class ScriptedPlayer {
public:
    ScriptedPlayer() { peer.Initialize(1, 0, 1); }
    ~ScriptedPlayer() { peer.Disconnect(100); }
    bool join(uint16_t port, const std::string& name)
    {
        if (!peer.Connect("127.0.0.1", port, nullptr, 0))
            return false;
        if (!expect(net::ID_CONNECTION_REQUEST_ACCEPTED))
            return false;
        server = peer.GetPlayerIDFromIndex(0);
        protocol::InfoPacket info;
        info.info.name = name;
        info.info.team = protocol::NO_TEAM;
        info.version = protocol::PROTOCOL_VERSION;
        send(info.build());
        auto game = expect(protocol::ID_GAME_INFO);
        if (!game)
            return false;
        protocol::GameInfoPacket g;
        g.read(game->data(), game->size());
        index = g.index;
        return true;
    }
    void send(const Bytes& b, bool reliable = true)
    {
        peer.Send(b.data(), b.size(), reliable ? net::HIGH_PRIORITY : net::LOW_PRIORITY,
                  reliable ? net::RELIABLE_ORDERED : net::UNRELIABLE_SEQUENCED, 0, net::UNASSIGNED_PLAYER_ID, true);
    }
    // The next message with that identifier, the ones before it dropped.
    std::optional<Bytes> expect(uint8_t id, std::chrono::milliseconds timeout = 8s)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            while (net::Packet* p = peer.Receive()) {
                Bytes b(p->data, p->data + p->length);
                peer.DeallocatePacket(p);
                if (protocol::packetId(b.data(), b.size()) == id)
                    return b;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }
    net::Peer peer;
    net::PlayerID server;
    int index = -1;
};

// A game server of our own making, for what the real one never sends.
class ScriptedServer {
public:
    // Answers a download request with these messages for its set, sent as they are, in
    // place of the files below.
    using RawAnswer = std::function<std::vector<Bytes>(uint16_t set)>;

    explicit ScriptedServer(uint16_t port, RawAnswer raw = {}) : rawAnswer(std::move(raw))
    {
        peer.SetMaximumIncomingConnections(4);
        peer.Initialize(4, port, 1);
        peer.AttachPlugin(&transfer);
        transfer.SetChunkSize(256);
        worker = std::thread([this] { run(); });
    }
    ~ScriptedServer()
    {
        stopFlag = true;
        worker.join();
        peer.DetachPlugin(&transfer);
        peer.Disconnect(100);
    }
    void send(const Bytes& b)
    {
        peer.Send(b.data(), b.size(), net::HIGH_PRIORITY, net::RELIABLE_ORDERED, 0, client.load(), false);
    }
    // The files offered for the next download request.
    net::FileList files;
    std::atomic<net::PlayerID> client{net::UNASSIGNED_PLAYER_ID};
    std::atomic<int> requests{0};
    Lines received;

private:
    void run()
    {
        while (!stopFlag) {
            while (net::Packet* p = peer.Receive()) {
                const uint8_t id = protocol::packetId(p->data, p->length);
                received.add(std::to_string(id));
                if (id == net::ID_NEW_INCOMING_CONNECTION)
                    client = p->playerId;
                if (id == net::ID_DDT_DOWNLOAD_REQUEST && p->length >= 3) {
                    const uint16_t set = static_cast<uint16_t>(p->data[1] | (p->data[2] << 8));
                    if (rawAnswer) {
                        for (const Bytes& m : rawAnswer(set))
                            peer.SendBulk(m.data(), m.size(), p->playerId);
                    } else {
                        transfer.Send(files, &peer, p->playerId, set, net::HIGH_PRIORITY, 0);
                    }
                    ++requests;
                }
                peer.DeallocatePacket(p);
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    RawAnswer rawAnswer;
    net::Peer peer;
    net::FileListTransfer transfer;
    std::thread worker;
    std::atomic<bool> stopFlag{false};
};

// Transfer messages as a sender puts them on the wire.
Bytes setHeader(uint16_t set, uint32_t files, uint32_t total)
{
    ByteWriter w;
    w.u8(net::ID_FILE_LIST_TRANSFER_HEADER);
    w.u16(set);
    w.u32(files);
    w.u32(total);
    w.u32(total);
    return w.data;
}

Bytes filePart(uint16_t set, uint32_t file, uint32_t part, uint32_t parts, const std::string& name, uint32_t length,
               const std::string& chunk)
{
    ByteWriter w;
    w.u8(net::ID_FILE_LIST_TRANSFER_FILE);
    w.u16(set);
    w.u32(file);
    w.u32(part);
    w.u32(parts);
    w.u8(static_cast<uint8_t>(name.size()));
    w.bytes(name.data(), name.size());
    w.u32(length);
    w.u32(static_cast<uint32_t>(chunk.size()));
    w.bytes(chunk.data(), chunk.size());
    return w.data;
}

// The world the packet handler acts on: remote cars with a node and no body, recorded.
class RecordingWorld : public HandlerWorld {
public:
    Lines calls;
    std::atomic<bool> due{false};
    std::set<int> cars;
    bool ownCar = false;

    bool levelChangeDue() const override { return due; }
    void setLevelChangeDue(bool d) override { due = d; }
    void setPendingLevel(const std::string& l) override { calls.add("pendingLevel|" + l); }
    void setRespawnEnabled(bool) override {}
    void setSpawnPoints(int, int) override {}
    void setLoadoutFlags(bool s, bool o) override
    {
        calls.add(std::string("loadoutFlags|") + (s ? "1" : "0") + (o ? "1" : "0"));
    }
    void setLoadout(const std::string&, const std::string[3]) override {}
    void unloadCars() override {}
    void changeLevel(const std::string&) override {}
    void addCar(int i, int, const std::string& car, const std::string[3]) override
    {
        calls.add("addCar|" + std::to_string(i) + "|" + car);
        cars.insert(i);
    }
    void removeCar(int i) override
    {
        if (cars.erase(i))
            calls.add("removeCar|" + std::to_string(i));
    }
    void removeResources(const std::string&) override {}
    phys::Scene* scene() override { return nullptr; }
    void addDebugArrow(const Vec3&, const Vec3& to, const Vec3&) override
    {
        calls.add("arrow|" + std::to_string(static_cast<int>(std::lround(to.x))));
    }
    HandlerCarView car(int slot) override
    {
        HandlerCarView v;
        v.exists = slot == LOCAL_CAR || cars.count(slot);
        v.hasBodyNode = v.exists;
        return v;
    }
    bool localState(LocalCarState& s) override
    {
        s.position = {17, 2, 3};
        s.controls = protocol::CONTROL_THROTTLE;
        return ownCar;
    }
    void setDead(int, bool) override {}
    void setInputEnabled(int, bool) override {}
    void clearControls(int) override {}
    void setBodyState(int, const BodyState&) override {}
    void buildCar(int, const std::string&, const Vec3&) override {}
    void buildTurret(int, const std::string[3]) override {}
    void spawnAt(int, const Pose&) override {}
    void applyDamage(int, float) override {}
    void breakTurret(int) override {}
    void setTrigger(int, int, bool) override {}
    void setWeaponCounters(int, int, int32_t, int32_t) override {}
    void remoteShot(int, int, const Vec3&, const Vec3&, const Vec3&) override {}
    void sendCeaseFire(int) override {}
    void setTurretAim(int, float, float) override {}
    void setSteering(int s, bool l, bool r, bool h) override
    {
        calls.add("steer|" + std::to_string(s) + "|" + (l ? "1" : "0") + (r ? "1" : "0") + (h ? "1" : "0"));
    }
};

// ---- the program's one client --------------------------------------------------------

nettest::RecordingGui* gui = nullptr;
Lines* logLines = nullptr;
master::MasterServer* masterServer = nullptr;
fs::path workDir, startDir;

class ClientEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        startDir = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "cv-netclient-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        workDir = pattern;
        fs::current_path(workDir);
        gui = new nettest::RecordingGui;
        logLines = new Lines;
        NetGui::setSink(gui);
        NetLog::setWatcher([](const std::string& l) { logLines->add(l); });
        master::Options options;
        options.port = CV_MASTER_PORT;
        masterServer = new master::MasterServer(options);
        masterServer->accounts().add("Ann", "annpw");
        ASSERT_TRUE(masterServer->start());
        ASSERT_TRUE(NetClient::init());
        NetClient::setInfo("Tester", 0);
        ASSERT_TRUE(NetClient::peerStarted);
    }
    void TearDown() override
    {
        NetClient::disconnect();
        NetClient::stopReceiveThread();
        NetClient::destroyPeers();
        masterServer->stop();
        NetLog::setWatcher({});
        NetGui::setSink(nullptr);
        fs::current_path(startDir);
        std::error_code ec;
        fs::remove_all(workDir, ec);
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        gui->calls.clear();
        logLines->clear();
    }
    void TearDown() override
    {
        NetClient::setHandler(nullptr);
        handler.reset();
        if (NetClient::isConnected() || NetClient::peerStarted)
            NetClient::disconnect();
        if (NetClient::masterLoggedIn)
            NetClient::logout();
    }
    // A handler as the game registers it, on a recording world.
    void registerHandler()
    {
        handler = std::make_unique<GamePacketHandler>(&world);
        NetClient::setHandler(handler.get());
    }
    // Plays the main thread's drain until the condition holds.
    template <class F>
    bool drainUntil(F condition, std::chrono::milliseconds timeout = 8s)
    {
        return eventually(
            [&] {
                handler->processQueues();
                world.due = false;  // the game would change the level here
                return condition();
            },
            timeout);
    }
    bool connectTo(uint16_t port)
    {
        gui->calls.clear();
        return NetClient::connect("127.0.0.1", port, "") && gui->calls.waitFor("console|Connected to server.", 8s);
    }
    // Connected, the game information in, and its download over.
    bool joined(uint16_t port, const std::string& serverName = "Net Test Server")
    {
        const std::string panel = "connected|" + serverName + "|shown|127.0.0.1:" + std::to_string(port);
        return connectTo(port) && gui->calls.waitFor(panel, 8s) && downloaded();
    }
    bool downloaded() { return eventually([] { return !NetClient::downloading; }); }
    fs::path serverDir(const char* name)
    {
        fs::path d = workDir / "servers" / name;
        fs::create_directories(d);
        return d;
    }

    RecordingWorld world;
    std::unique_ptr<GamePacketHandler> handler;
};

// ---- master server --------------------------------------------------------------------

TEST_F(EndToEnd, LoginRefusedAndGranted)
{
    NetClient::login("Ann", "wrong");
    EXPECT_FALSE(NetClient::masterLoggedIn);
    EXPECT_TRUE(gui->calls.has("master|Not logged in to master server.| |Login"));
    EXPECT_TRUE(gui->calls.hasPrefix("warning|Invalid user name or password."));
    EXPECT_EQ(masterServer->loggedInUser(net::PlayerID{}), "");

    gui->calls.clear();
    NetClient::login("ann", "annpw");  // the name is the account's in any case
    EXPECT_TRUE(NetClient::masterLoggedIn);
    EXPECT_TRUE(gui->calls.has("master|Logged in to master server as|ann|Logout"));
    EXPECT_TRUE(gui->calls.has("clearServerList"));  // the list is refreshed at once
    bool seen = false;
    for (const auto& c : masterServer->connections())
        seen = seen || masterServer->loggedInUser(c) == "ann";
    EXPECT_TRUE(seen);
    // Neither the password nor its digest is logged.
    for (const auto& l : logLines->all()) {
        EXPECT_EQ(l.find("annpw"), std::string::npos) << l;
        EXPECT_EQ(l.find(NetClient::passwordDigest), std::string::npos) << l;
    }

    // A reply of the wrong length changes nothing.
    for (const auto& c : masterServer->connections())
        masterServer->sendRaw(c, Bytes(36, protocol::ID_UNAUTHORIZED));
    EXPECT_TRUE(logLines->waitFor("Master packet size error, ID_UNAUTHORIZED"));
    EXPECT_TRUE(NetClient::masterLoggedIn);

    gui->calls.clear();
    NetClient::logout();
    EXPECT_FALSE(NetClient::masterLoggedIn);
    EXPECT_TRUE(gui->calls.has("master|Not logged in to master server.| |Login"));
    EXPECT_FALSE(gui->calls.has("loginPopup"));
    NetClient::logout();  // the toggle while logged out asks for a login
    EXPECT_TRUE(gui->calls.has("loginPopup"));
    gui->calls.clear();
    NetClient::refreshServerList();
    EXPECT_TRUE(gui->calls.has("loginPopup"));
    EXPECT_FALSE(gui->calls.has("clearServerList"));
}

TEST_F(EndToEnd, LoginFromTheMenuScriptWithTheGuiMutexHeld)
{
    // The menu script runs inside the GUI's update, which holds the GUI mutex: the answers
    // are handled by the waiting call itself, so both waits end when their answers come.
    const std::size_t before = masterServer->events().size();
    NetGui::Lock script;
    NetClient::login("Ann", "annpw");
    EXPECT_TRUE(NetClient::masterLoggedIn);
    EXPECT_TRUE(gui->calls.has("master|Logged in to master server as|Ann|Logout"));
    const auto events = masterServer->events();
    bool queried = false;
    for (std::size_t i = before; i < events.size(); ++i)
        queried = queried || events[i].find("Query from") != std::string::npos;
    EXPECT_TRUE(queried);
    EXPECT_FALSE(NetClient::masterReplied);  // no old answer left for the next wait
}

TEST_F(EndToEnd, ServerListWithAListedServerAndItsPing)
{
    ServerProcess server(serverDir("listed"), 13101, "addToMaster = 1");
    ASSERT_TRUE(eventually([] { return masterServer->table().GetRowCount() > 0; }, 10s));
    NetClient::login("Ann", "annpw");
    ASSERT_TRUE(NetClient::masterLoggedIn);
    ASSERT_TRUE(gui->calls.hasPrefix("serverRow|")) << nettest::join(gui->calls.all(), "\n");
    std::string row;
    for (const auto& c : gui->calls.all())
        if (c.rfind("serverRow|", 0) == 0)
            row = c;
    EXPECT_NE(row.find("Host"), std::string::npos);
    EXPECT_NE(row.find("127.0.0.1:13101"), std::string::npos);
    EXPECT_NE(row.find("Net Test Server"), std::string::npos);
    EXPECT_NE(row.find("    8"), std::string::npos);  // Maxplayers as the list shows numbers
    ASSERT_EQ(NetClient::serverList().size(), 1u);
    EXPECT_TRUE(logLines->has("Sending PING to 127.0.0.1:13101"));
    EXPECT_TRUE(gui->calls.has("resetPings"));
    EXPECT_TRUE(gui->calls.waitFor("ping|127.0.0.1:13101"));
    // Asked again, the pings go out again.
    gui->calls.clear();
    NetClient::pingServers();
    EXPECT_TRUE(gui->calls.waitFor("ping|127.0.0.1:13101"));

    // Joining it: the master server learns which server, and confirms the server's challenge.
    auto sawEvent = [](const std::string& part) {
        return eventually([&] {
            for (const auto& e : masterServer->events())
                if (e.find(part) != std::string::npos)
                    return true;
            return false;
        });
    };
    ASSERT_TRUE(joined(13101));
    EXPECT_TRUE(sawEvent(" joined server 127.0.0.1:"));
    server.type("verify");  // challenges the player in slot 0: this one
    EXPECT_TRUE(sawEvent("confirmed to 127.0.0.1:")) << nettest::join(masterServer->events(), "\n");
}

// ---- a real game server -----------------------------------------------------------------

TEST_F(EndToEnd, ConnectGameInformationAndContentDownload)
{
    fs::path dir = serverDir("content");
    ServerProcess server(dir, 13111);
    ASSERT_TRUE(server.waitFor("Receive thread started."));
    ConfigHandler::clearForTests();
    fs::remove_all(workDir / "OnlineContent");
    registerHandler();
    ASSERT_TRUE(joined(13111));
    EXPECT_TRUE(gui->calls.has("visible|DownloadPanel|0"));

    // What is not configuration is written; configuration never is.
    const fs::path online = workDir / "OnlineContent";
    EXPECT_EQ(readFile(online / "maps/arena.sdf"), readFile(dir / "data/maps/arena.sdf"));
    for (const auto& e : fs::recursive_directory_iterator(online))
        EXPECT_NE(e.path().extension(), ".cfg") << e.path();
    // The server's configuration files reach the registry on the main thread, before the
    // held game information is let through.
    EXPECT_EQ(ConfigHandler::find("weapons/M79"), -1);
    ASSERT_TRUE(drainUntil([&] { return world.calls.has("pendingLevel|maps/arena"); }));
    ConfigFile* m79 = ConfigHandler::aquire("weapons/M79");
    ASSERT_NE(m79, nullptr);
    EXPECT_EQ(m79->getString("tooltip"), "Grenades");
    ASSERT_NE(ConfigHandler::aquire("maps/arena"), nullptr);
    EXPECT_EQ(ConfigHandler::aquire("cars/CopScout")->getFloat("mass"), 1500.0f);
    EXPECT_TRUE(gui->calls.has("weapon|M79|1|Grenades"));
    EXPECT_TRUE(gui->calls.has("weapon|Minigun|2|"));
    // Car tabs of the Cop family, lightest first (added once the set has ended).
    ASSERT_TRUE(gui->calls.waitFor("carTab|Scout"));
    std::vector<std::string> tabs;
    for (const auto& c : gui->calls.all())
        if (c.rfind("carTab|", 0) == 0)
            tabs.push_back(c);
    EXPECT_EQ(tabs, (std::vector<std::string>{"carTab|Reaper", "carTab|Scout"}));
    // Seven configuration files and the scene: eight files in the set.
    EXPECT_TRUE(gui->calls.has("progress|1|8||100|shown"));

    // Again with the scene already there: only the configuration comes.
    struct stat before {};
    ASSERT_EQ(stat((online / "maps/arena.sdf").c_str(), &before), 0);
    NetClient::disconnect();
    gui->calls.clear();
    ASSERT_TRUE(joined(13111));
    EXPECT_TRUE(gui->calls.has("progress|1|7||100|shown"));
    EXPECT_FALSE(gui->calls.hasPrefix("progress|1|8|"));
    struct stat after {};
    ASSERT_EQ(stat((online / "maps/arena.sdf").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A changed scene is sent again.
    writeFile(online / "maps/arena.sdf", "stale");
    NetClient::disconnect();
    gui->calls.clear();
    ASSERT_TRUE(joined(13111));
    EXPECT_TRUE(gui->calls.has("progress|1|8||100|shown"));
    EXPECT_EQ(readFile(online / "maps/arena.sdf"), readFile(dir / "data/maps/arena.sdf"));
    ConfigHandler::clearForTests();
}

TEST_F(EndToEnd, ASecondPlayersPositionsAndChat)
{
    ServerProcess server(serverDir("play"), 13131);
    ASSERT_TRUE(server.waitFor("Receive thread started."));
    registerHandler();
    ASSERT_TRUE(joined(13131));
    ASSERT_TRUE(drainUntil([&] { return world.calls.has("pendingLevel|maps/arena"); }));

    ScriptedPlayer bot;
    ASSERT_TRUE(bot.join(13131, "Bot"));
    ASSERT_TRUE(gui->calls.waitFor("console|Bot joined the game."));
    const std::string slot = std::to_string(bot.index);
    ASSERT_TRUE(drainUntil([&] { return world.calls.hasPrefix("addCar|" + slot + "|"); }));

    // Its state, relayed by the server, moves its car here.
    protocol::PositionPacket pos;
    pos.time = bot.peer.GetTime();
    pos.position = {12, 1, 0};
    pos.controls = protocol::CONTROL_STEER_LEFT | protocol::CONTROL_HANDBRAKE;
    bot.send(pos.build(), false);
    EXPECT_TRUE(drainUntil([&] { return world.calls.has("steer|" + slot + "|101"); }));
    EXPECT_TRUE(world.calls.has("arrow|12"));

    // Chat both ways.
    protocol::ChatPacket chat;
    chat.text = "hello there";
    bot.send(chat.build());
    EXPECT_TRUE(gui->calls.waitFor("chat|-1|Bot says: hello there"));
    gui->setText("MessageInput/InputField", "hi bot");
    NetClient::sendChat();
    EXPECT_TRUE(gui->calls.has("chat|-1|You say: hi bot"));
    auto said = bot.expect(protocol::ID_MESSAGE);
    ASSERT_TRUE(said);
    protocol::ChatPacket heard;
    ASSERT_EQ(heard.read(said->data(), said->size()), protocol::ReadResult::OK);
    EXPECT_EQ(heard.text, "hi bot");
    EXPECT_EQ(heard.index, NetClient::localPlayer.index);

    // The own car's state goes out on the first of every three steps.
    world.ownCar = true;
    GamePacketHandler::positionStep = 0;
    for (int i = 0; i < 3; ++i)
        handler->sendPosition();
    auto moved = bot.expect(protocol::ID_POSITION);
    ASSERT_TRUE(moved);
    protocol::PositionPacket own;
    ASSERT_EQ(own.read(moved->data(), moved->size()), protocol::ReadResult::OK);
    EXPECT_EQ(own.index, NetClient::localPlayer.index);
    EXPECT_EQ(own.position.x, 17.0f);
    EXPECT_EQ(own.controls, protocol::CONTROL_THROTTLE);
    EXPECT_EQ(GamePacketHandler::positionStep, 3);
    world.ownCar = false;

    // What the own car's weapons and damage send.
    NetClient::sendShot(true, 3, 77, 1, {1, 2, 3}, {0, 0, -50});
    auto fired = bot.expect(protocol::ID_SHOT);
    ASSERT_TRUE(fired);
    protocol::ShotPacket shot;
    ASSERT_EQ(shot.read(fired->data(), fired->size()), protocol::ReadResult::OK);
    EXPECT_EQ(shot.index, NetClient::localPlayer.index);
    EXPECT_TRUE(shot.firing);
    EXPECT_EQ(shot.hardpoint, 1);
    EXPECT_EQ(shot.randomCursor, 77);
    EXPECT_EQ(shot.velocity.z, -50.0f);
    NetClient::sendDamage(12.5f);
    auto hurt = bot.expect(protocol::ID_DAMAGE);
    ASSERT_TRUE(hurt);
    protocol::DamagePacket damage;
    ASSERT_EQ(damage.read(hurt->data(), hurt->size()), protocol::ReadResult::OK);
    EXPECT_EQ(damage.damage, 12.5f);
    NetClient::sendBreak(0);
    EXPECT_TRUE(bot.expect(protocol::ID_BREAK));

    // The other player leaves: his record and his car go.
    bot.peer.Disconnect(100);
    EXPECT_TRUE(gui->calls.waitFor("console|Bot disconnected."));
    EXPECT_TRUE(drainUntil([&] { return world.calls.has("removeCar|" + slot); }));
    EXPECT_TRUE(eventually([&] {
        NetGui::Lock lock;  // the receive thread writes the table under it
        return NetClient::players[bot.index].index == -1;
    }));
}

TEST_F(EndToEnd, LeavingAndALostConnection)
{
    ServerProcess server(serverDir("lost"), 13135);
    ASSERT_TRUE(server.waitFor("Receive thread started."));
    ScriptedPlayer bot;
    ASSERT_TRUE(bot.join(13135, "Bot"));
    registerHandler();
    ASSERT_TRUE(joined(13135));
    const int mine = [&] {
        NetGui::Lock lock;
        return NetClient::localPlayer.index;
    }();

    // Leaving tells the others.
    NetClient::disconnect();
    EXPECT_FALSE(NetClient::isConnected());
    EXPECT_TRUE(gui->calls.has("connected| |hidden| "));
    bool told = eventually([&] {
        auto gone = bot.expect(protocol::ID_DISCONNECTION, 100ms);
        if (!gone)
            return false;
        protocol::DisconnectionPacket d;
        return d.read(gone->data(), gone->size()) == protocol::ReadResult::OK && d.index == mine &&
               d.reason == "disconnected.";
    });
    EXPECT_TRUE(told);
    // Once disconnect has returned the receive thread hands nothing to the handler.
    const std::size_t queued = handler->queuedPackets();
    bot.send(protocol::ChatPacket{}.build());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(handler->queuedPackets(), queued);

    // The server goes away without a word (found within a second and a half here).
    ASSERT_TRUE(joined(13135)) << server.output() << nettest::join(logLines->all(), "\n");
    NetClient::gamePeer->SetTimeoutTime(1500, NetClient::gamePeer->GetPlayerIDFromIndex(0));
    gui->calls.clear();
    server.signal(SIGKILL);
    EXPECT_TRUE(gui->calls.waitFor("warning|Connection to server lost.| |Ok|shown", 10s));
    EXPECT_TRUE(gui->calls.waitFor("console|Connection to server lost."));
    EXPECT_TRUE(logLines->waitFor("Server connection lost."));
    EXPECT_TRUE(eventually([] { return !NetClient::isConnected() && !NetClient::peerStarted; }));
    // The game sees the end at its next step: the other cars go, the loadout closes.
    EXPECT_TRUE(drainUntil([&] { return world.calls.has("loadoutFlags|10"); }));
}

// ---- a scripted game server ------------------------------------------------------------

TEST_F(EndToEnd, HostileFileNamesAreRefusedAndTheSetStillEnds)
{
    ScriptedServer fake(13121);
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    fake.files.AddFile("../escaped.sdf", bytes("outside"));
    fake.files.AddFile("/absolute.sdf", bytes("outside"));
    fake.files.AddFile("maps/..", bytes("outside"));
    fake.files.AddFile("maps/ok.sdf", bytes(std::string(1000, 'k')));  // in four parts of 256 bytes
    fake.files.AddFile("weapons/Gun.cfg", bytes("mountPoint = 0\n"));
    ASSERT_TRUE(connectTo(13121));
    ASSERT_TRUE(eventually([&] { return fake.received.has(std::to_string(protocol::ID_INFO)); }));
    protocol::GameInfoPacket info;
    info.index = 0;
    info.serverName = "Scripted";
    info.mapName = "arena";
    fake.send(info.build());
    ASSERT_TRUE(eventually([&] { return fake.requests == 1; }));
    ASSERT_TRUE(downloaded());

    EXPECT_FALSE(fs::exists(workDir / "escaped.sdf"));
    EXPECT_FALSE(fs::exists("/absolute.sdf"));
    EXPECT_EQ(readFile(workDir / "OnlineContent/maps/ok.sdf"), std::string(1000, 'k'));
    EXPECT_TRUE(gui->calls.has("weapon|Gun|0|"));
    // The split file's parts were shown as they came.
    for (const char* p : {"progress|4|5||25|shown", "progress|4|5||50|shown", "progress|4|5||75|shown"})
        EXPECT_TRUE(gui->calls.has(p)) << p;
    Content::applyReceivedConfigs();
    ConfigHandler::clearForTests();
}

TEST_F(EndToEnd, TheMatchClockAndARefusedVersion)
{
    ScriptedServer fake(13123);
    ASSERT_TRUE(connectTo(13123));
    ASSERT_TRUE(eventually([&] { return fake.received.has(std::to_string(protocol::ID_INFO)); }));
    protocol::GameInfoPacket info;
    info.index = 2;
    info.mapName = "arena";
    info.maxMapTime = 2;
    info.mapElapsedMs = 30000;
    fake.send(info.build());  // an empty set answers the content request
    ASSERT_TRUE(eventually([&] { return fake.requests == 1; }));
    ASSERT_TRUE(downloaded());

    // The match ends: the countdown to the next one; a new one: the clock runs.
    protocol::EndGamePacket end;
    end.secondsToNextGame = 20;
    fake.send(end.build());
    EXPECT_TRUE(gui->calls.waitFor("center| |Next game will begin in 20.0 seconds."))
        << nettest::join(gui->calls.all(), "\n") << nettest::join(logLines->all(), "\n");
    EXPECT_EQ(NetClient::timeLeftText(), "--:--");
    fake.send(protocol::StartGamePacket{}.build());
    EXPECT_TRUE(gui->calls.waitFor("clearCenter"));
    EXPECT_TRUE(eventually([] { return NetClient::timeLeftText() == "1:30"; }));  // 2 minutes less 30 s

    protocol::DisconnectionPacket refusal;
    refusal.index = 2;
    refusal.reason = protocol::versionMismatchReason();
    fake.send(refusal.build());
    EXPECT_TRUE(gui->calls.waitFor("warning|Version mismatch. Server is running v.0.4800| |Ok|shown"));
    EXPECT_TRUE(eventually([] { return !NetClient::isConnected(); }));
}

// A download the transfer refuses, or one that stops arriving, ends once: the player is
// told why, the held game information never reaches the game, nothing half-written stays,
// and the client leaves; the next server is joined as usual.
TEST_F(EndToEnd, RefusedAndStalledDownloadsEndOnceAndTheClientLeaves)
{
    struct Case {
        const char* name;
        ScriptedServer::RawAnswer answer;
        std::string reason;
        uint32_t stallMs;
    };
    const std::string eight(8, 'e');
    const Case cases[] = {
        {"file above the size limit",
         [&](uint16_t set) {
             return std::vector<Bytes>{setHeader(set, 1, 8),
                                       filePart(set, 0, 0, 1, "maps/huge.sdf",
                                                net::FileListTransfer::MAX_FILE_SIZE + 1, eight)};
         },
         "a file is too large", net::FileListTransfer::DEFAULT_STALL_TIMEOUT_MS},
        {"part total of zero",
         [&](uint16_t set) {
             return std::vector<Bytes>{setHeader(set, 1, 8), filePart(set, 0, 0, 0, "maps/none.sdf", 8, eight)};
         },
         "a file is announced in 0 parts", net::FileListTransfer::DEFAULT_STALL_TIMEOUT_MS},
        {"parts out of order after a whole file",
         [&](uint16_t set) {
             return std::vector<Bytes>{setHeader(set, 2, 16), filePart(set, 0, 0, 1, "maps/whole.sdf", 8, eight),
                                       filePart(set, 1, 0, 2, "maps/half.sdf", 8, "hhhh"),
                                       filePart(set, 1, 0, 2, "maps/half.sdf", 8, "hhhh")};
         },
         "parts came out of order", net::FileListTransfer::DEFAULT_STALL_TIMEOUT_MS},
        {"stalled half-way",
         [&](uint16_t set) {
             return std::vector<Bytes>{setHeader(set, 2, 16), filePart(set, 0, 0, 2, "maps/slow.sdf", 8, "ssss")};
         },
         "nothing arrived for 0.4 s", 400},
    };
    ConfigHandler::clearForTests();
    fs::remove_all(workDir / "OnlineContent");
    registerHandler();
    auto gameInfo = [](const char* serverName) {
        protocol::GameInfoPacket info;
        info.index = 0;
        info.serverName = serverName;
        info.mapName = "arena";
        info.maxMapTime = 10;
        return info.build();
    };
    uint16_t port = 13161;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetClient::detail::fileTransfer().SetStallTimeout(c.stallMs);
        {
            ScriptedServer bad(port, c.answer);
            ASSERT_TRUE(connectTo(port));
            ASSERT_TRUE(eventually([&] { return bad.received.has(std::to_string(protocol::ID_INFO)); }));
            world.calls.clear();
            logLines->clear();
            bad.send(gameInfo("Broken"));
            const std::string text = "The server's content could not be downloaded: " + c.reason + ".";
            EXPECT_EQ(Content::downloadFailedText(c.reason), text);
            const std::string popup = "warning|The server's content could not be downloaded:|" + c.reason + ".|Ok|shown";
            ASSERT_TRUE(gui->calls.waitFor(popup))
                << nettest::join(gui->calls.all(), "\n");
            // It leaves: the server hears the notice, the state is clear, the panels are down.
            EXPECT_TRUE(eventually([&] {
                return bad.received.has(std::to_string(net::ID_DISCONNECTION_NOTIFICATION));
            }));
            EXPECT_TRUE(eventually([] { return !NetClient::isConnected() && !NetClient::peerStarted; }));
            EXPECT_FALSE(NetClient::downloading);
            EXPECT_TRUE(gui->calls.has("console|" + text));
            EXPECT_TRUE(gui->calls.has("progress|0|0||0|hidden"));
            EXPECT_TRUE(gui->calls.has("visible|DownloadPanel|0"));
            EXPECT_TRUE(gui->calls.has("connected| |hidden| "));
            // The held game information is dropped with the queue, never handled.
            for (int i = 0; i < 20; ++i) {
                handler->processQueues();
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_FALSE(world.calls.hasPrefix("pendingLevel|")) << nettest::join(world.calls.all(), "\n");
            // Told once only, also after a while.
            std::this_thread::sleep_for(c.stallMs < 1000 ? 3 * c.stallMs * 1ms : 200ms);
            EXPECT_EQ(gui->calls.count(popup), 1);
            EXPECT_EQ(gui->calls.count("console|" + text), 1);
            EXPECT_EQ(logLines->count(text), 1);
        }
        // Whole files stay; a file of which only a part came is nowhere.
        for (const char* gone : {"maps/huge.sdf", "maps/none.sdf", "maps/half.sdf", "maps/slow.sdf"})
            EXPECT_FALSE(fs::exists(workDir / "OnlineContent" / gone)) << gone;
        if (fs::exists(workDir / "OnlineContent")) {
            for (const auto& e : fs::recursive_directory_iterator(workDir / "OnlineContent"))
                EXPECT_EQ(e.path().filename().string().rfind(".part-", 0), std::string::npos) << e.path();
        }
        NetClient::detail::fileTransfer().SetStallTimeout(net::FileListTransfer::DEFAULT_STALL_TIMEOUT_MS);

        // A good server next, in the same process: joined, its content in, the game going.
        ScriptedServer good(port + 1);
        good.files.AddFile("maps/arena.sdf", std::vector<uint8_t>(700, 'a'));
        good.files.AddFile("weapons/Gun.cfg", std::vector<uint8_t>{'m', 'o', 'u', 'n', 't', 'P', 'o', 'i', 'n', 't',
                                                                   ' ', '=', ' ', '0', '\n'});
        ASSERT_TRUE(connectTo(port + 1));
        ASSERT_TRUE(eventually([&] { return good.received.has(std::to_string(protocol::ID_INFO)); }));
        gui->calls.clear();
        good.send(gameInfo("Good"));
        ASSERT_TRUE(gui->calls.waitFor("connected|Good|shown|127.0.0.1:" + std::to_string(port + 1)));
        ASSERT_TRUE(downloaded());
        EXPECT_TRUE(drainUntil([&] { return world.calls.has("pendingLevel|maps/arena"); }));
        EXPECT_EQ(readFile(workDir / "OnlineContent/maps/arena.sdf"), std::string(700, 'a'));
        EXPECT_FALSE(gui->calls.hasPrefix("warning|The server's content"));
        EXPECT_TRUE(NetClient::isConnected());
        NetClient::disconnect();
        port = static_cast<uint16_t>(port + 2);
    }
    EXPECT_TRUE(fs::exists(workDir / "OnlineContent/maps/whole.sdf")) << "a whole file of a refused set stays";
    Content::applyReceivedConfigs();
    ConfigHandler::clearForTests();
}

// The master server the settings name is the one logged in at.
TEST_F(EndToEnd, TheMasterAddressComesFromTheSettings)
{
    master::Options options;
    options.port = 13190;
    master::MasterServer other(options);
    other.accounts().add("Cat", "catpw");
    ASSERT_TRUE(other.start());
    ConfigFile config;
    config.setString("masterHost", "127.0.0.1");
    config.setFloat("masterPort", 13190);
    settings = &config;
    struct Restore {
        ~Restore() { settings = nullptr; }
    } restore;

    NetClient::login("Cat", "catpw");  // an account of the other master only
    EXPECT_TRUE(NetClient::masterLoggedIn);
    EXPECT_TRUE(gui->calls.has("master|Logged in to master server as|Cat|Logout"));
    bool there = false;
    for (const auto& c : other.connections())
        there = there || other.loggedInUser(c) == "Cat";
    EXPECT_TRUE(there);
    NetClient::logout();
    EXPECT_FALSE(NetClient::masterLoggedIn);

    // A port no master can have: the built-in one instead, with a line saying so.
    config.setFloat("masterPort", 70000);
    NetClient::login("Ann", "annpw");
    EXPECT_TRUE(NetClient::masterLoggedIn);
    EXPECT_TRUE(logLines->has("masterPort is outside 1 to 65535, using " + std::to_string(CV_MASTER_PORT) + "."));
    NetClient::logout();
    other.stop();
}

// ---- the listen game ------------------------------------------------------------------

TEST_F(EndToEnd, ListenGameStartedJoinedAndStoppedWhenTheHostLeaves)
{
    // The listen server runs in the client's working directory and reads its settings there.
    writeServerContent(workDir, 13141, "addToMaster = 0", "listenserver.cfg");
    NetClient::disconnect();
    NetClient::hostGame("Server.exe gamestarted");
    ASSERT_GT(NetClient::listenServerPid(), 0);
    ASSERT_TRUE(eventually([] { return readFile("server.log").find("Receive thread started.") != std::string::npos; }));
    EXPECT_NE(readFile("server.log").find("Server is running in listen mode."), std::string::npos);
    ASSERT_TRUE(joined(13141)) << readFile("server.log");
    // The host leaves: the server stops, and the client reaps it.
    NetClient::disconnect();
    EXPECT_TRUE(eventually([] { return NetClient::listenServerPid() == -1; }, 10s));
}

}  // namespace
