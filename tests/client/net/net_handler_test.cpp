// The game packet handler on the main thread: crafted packets against a recording world
// (lengths, player indices, values out of range, what each message does), the drain's
// order, archives, reset, the arithmetic of remote cars, and the joints that pull a
// remote car on a real physics scene.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "client/net/content_download.h"
#include "client/net/net_client.h"
#include "client/net/packet_handler.h"
#include "protocol/messages.h"
#include "core/config_handler.h"
#include "platform/physics/phys.h"
#include "tests/client/net/net_fixture.h"

namespace {

using nettest::Lines;
using protocol::Bytes;

struct FakeCar {
    HandlerCarView view;
    BodyState state;
    int bodyStates = 0;
};

// Records what the handler does to the world, one line per call.
class FakeWorld : public HandlerWorld {
public:
    Lines calls;
    std::map<int, FakeCar> cars;
    bool due = false;
    phys::Scene* physicsScene = nullptr;
    bool hasLocalState = false;
    LocalCarState local;

    FakeCar& addFake(int slot)
    {
        FakeCar& c = cars[slot];
        c.view.exists = true;
        return c;
    }

    bool levelChangeDue() const override { return due; }
    void setLevelChangeDue(bool d) override
    {
        due = d;
        calls.add(std::string("levelChangeDue|") + (d ? "1" : "0"));
    }
    void setPendingLevel(const std::string& l) override { calls.add("pendingLevel|" + l); }
    void setRespawnEnabled(bool e) override { calls.add(std::string("respawn|") + (e ? "1" : "0")); }
    void setSpawnPoints(int r, int g) override
    {
        calls.add("spawnPoints|" + std::to_string(r) + "|" + std::to_string(g));
    }
    void setLoadoutFlags(bool s, bool o) override
    {
        calls.add(std::string("loadoutFlags|") + (s ? "1" : "0") + "|" + (o ? "1" : "0"));
    }
    void setLoadout(const std::string& car, const std::string w[3]) override
    {
        calls.add("loadout|" + car + "|" + w[0] + "|" + w[1] + "|" + w[2]);
    }
    void unloadCars() override { calls.add("unloadCars"); }
    void changeLevel(const std::string& l) override { calls.add("changeLevel|" + l); }
    void addCar(int i, int team, const std::string& car, const std::string w[3]) override
    {
        calls.add("addCar|" + std::to_string(i) + "|" + std::to_string(team) + "|" + car + "|" + w[0] + "|" + w[1] +
                  "|" + w[2]);
        addFake(i);
    }
    void removeCar(int i) override
    {
        calls.add("removeCar|" + std::to_string(i));
        cars.erase(i);
    }
    void removeResources(const std::string& p) override { calls.add("removeResources|" + p); }
    phys::Scene* scene() override { return physicsScene; }
    void addDebugArrow(const Vec3&, const Vec3& to, const Vec3&) override
    {
        calls.add("arrow|" + std::to_string(static_cast<int>(std::lround(to.x))));
    }
    HandlerCarView car(int slot) override
    {
        auto it = cars.find(slot);
        return it == cars.end() ? HandlerCarView{} : it->second.view;
    }
    bool localState(LocalCarState& out) override
    {
        out = local;
        return hasLocalState;
    }
    void setDead(int s, bool d) override
    {
        calls.add("dead|" + std::to_string(s) + "|" + (d ? "1" : "0"));
        if (cars.count(s))
            cars[s].view.dead = d;
    }
    void setInputEnabled(int s, bool e) override { calls.add("input|" + std::to_string(s) + "|" + (e ? "1" : "0")); }
    void clearControls(int s) override { calls.add("clearControls|" + std::to_string(s)); }
    void setBodyState(int s, const BodyState& b) override
    {
        calls.add("bodyState|" + std::to_string(s));
        cars[s].state = b;
        ++cars[s].bodyStates;
    }
    void buildCar(int s, const std::string& f, const Vec3& p) override
    {
        calls.add("buildCar|" + std::to_string(s) + "|" + f + "|" + std::to_string(static_cast<int>(p.x)));
    }
    void buildTurret(int s, const std::string w[3]) override
    {
        calls.add("buildTurret|" + std::to_string(s) + "|" + w[0] + "|" + w[1] + "|" + w[2]);
    }
    void spawnAt(int s, const Pose& p) override
    {
        calls.add("spawnAt|" + std::to_string(s) + "|" + std::to_string(static_cast<int>(p.translation().x)));
    }
    void applyDamage(int s, float a) override { calls.add("damage|" + std::to_string(s) + "|" + std::to_string(a)); }
    void breakTurret(int s) override { calls.add("breakTurret|" + std::to_string(s)); }
    void setTrigger(int s, int h, bool d) override
    {
        calls.add("trigger|" + std::to_string(s) + "|" + std::to_string(h) + "|" + (d ? "1" : "0"));
    }
    void setWeaponCounters(int s, int h, int32_t shots, int32_t cursor) override
    {
        calls.add("counters|" + std::to_string(s) + "|" + std::to_string(h) + "|" + std::to_string(shots) + "|" +
                  std::to_string(cursor));
    }
    void remoteShot(int s, int h, const Vec3& o, const Vec3&, const Vec3& advanced) override
    {
        calls.add("shot|" + std::to_string(s) + "|" + std::to_string(h) + "|" + std::to_string(o.x) + "|" +
                  std::to_string(advanced.x));
    }
    void sendCeaseFire(int s) override { calls.add("ceaseFire|" + std::to_string(s)); }
    void setTurretAim(int s, float y, float p) override
    {
        calls.add("turret|" + std::to_string(s) + "|" + std::to_string(static_cast<int>(y)) + "|" +
                  std::to_string(static_cast<int>(p)));
    }
    void setSteering(int s, bool l, bool r, bool h) override
    {
        calls.add("steer|" + std::to_string(s) + "|" + (l ? "1" : "0") + (r ? "1" : "0") + (h ? "1" : "0"));
    }
};

net::Packet* packetOf(const Bytes& b, net::PlayerID from = {})
{
    net::Packet* p = net::Packet::make(b.data(), b.size());
    p->playerId = from;
    return p;
}

class Handler : public nettest::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        handler = std::make_unique<GamePacketHandler>(&world);
        NetClient::downloading = false;
        NetClient::gameMode = protocol::DEATHMATCH;
        NetClient::rabbitIndex = -1;
        NetClient::localPlayer.index = 4;
    }
    void TearDown() override
    {
        handler.reset();
        NetClient::localPlayer.index = -1;
        NetClient::gameMode = protocol::DEATHMATCH;
        NetClient::rabbitIndex = -1;
        NetTest::TearDown();
    }
    void receive(const Bytes& b, net::PlayerID from = {})
    {
        net::Packet* p = packetOf(b, from);
        handler->enqueuePacket(*p);
        delete p;
    }
    void deliver(const Bytes& b)
    {
        receive(b);
        handler->processQueues();
    }
    std::vector<std::string> calls() { return world.calls.all(); }

    FakeWorld world;
    std::unique_ptr<GamePacketHandler> handler;
};

Bytes resized(Bytes b, int delta)
{
    b.resize(static_cast<std::size_t>(static_cast<int>(b.size()) + delta), 0);
    return b;
}

protocol::PositionPacket position(int index, float x)
{
    protocol::PositionPacket p;
    p.time = NetClient::peerTime();
    p.index = index;
    p.position = {x, 1, 0};
    return p;
}

TEST_F(Handler, WrongLengthsAreDroppedWithTheirNames)
{
    world.addFake(2);
    protocol::ShotPacket shot;
    shot.index = 2;
    protocol::SpawnPacket spawn;
    spawn.index = 2;
    protocol::DisconnectionPacket gone;
    gone.index = 2;
    protocol::InfoPacket info;
    info.info.index = 2;
    protocol::GameInfoPacket game;
    game.mapName = "canyon";
    protocol::DamagePacket damage;
    damage.index = 2;
    protocol::BreakPacket broke;
    broke.index = 2;
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"ID_POSITION", position(2, 1).build()},  {"ID_SHOT", shot.build()},
        {"ID_SPAWN", spawn.build()},              {"ID_DISCONNECTION", gone.build()},
        {"ID_INFO", info.build()},                {"ID_GAME_INFO", game.build()},
        {"ID_DAMAGE", damage.build()},            {"ID_BREAK", broke.build()},
        {"ID_SPAWN_QUERY", protocol::SpawnQueryPacket{}.build()},
        {"ID_END_GAME", protocol::EndGamePacket{}.build()},
        {"ID_START_GAME", protocol::StartGamePacket{}.build()},
        {"ID_DEATH", protocol::DeathPacket{}.build()},
    };
    for (const auto& c : cases) {
        for (int delta : {-1, 1}) {
            SCOPED_TRACE(std::string(c.name) + (delta < 0 ? " short" : " long"));
            world.calls.clear();
            log.clear();
            deliver(resized(c.bytes, delta));
            EXPECT_TRUE(log.has(std::string("GamePacketHandler packet size error, ") + c.name));
            EXPECT_TRUE(world.calls.all().empty()) << nettest::join(world.calls.all());
        }
    }
}

TEST_F(Handler, PlayerIndicesOutsideTheTableAreDropped)
{
    for (int index : {32, 1000, -2}) {
        SCOPED_TRACE(index);
        protocol::DamagePacket damage;
        damage.index = index;
        damage.damage = 5;
        protocol::InfoPacket info;
        info.info.index = index;
        info.info.car = "Scout";
        protocol::DisconnectionPacket gone;
        gone.index = index;
        protocol::BreakPacket broke;
        broke.index = index;
        protocol::ShotPacket shot;
        shot.index = index;
        protocol::SpawnPacket spawn;
        spawn.index = index;
        for (const Bytes& b : {position(index, 1).build(), damage.build(), info.build(), gone.build(), broke.build(),
                               shot.build(), spawn.build()}) {
            world.calls.clear();
            log.clear();
            deliver(b);
            EXPECT_TRUE(world.calls.all().empty()) << nettest::join(world.calls.all());
            EXPECT_TRUE(log.hasPrefix("GamePacketHandler dropped ")) << nettest::join(log.all(), "\n");
        }
    }
    // -1 where a player is needed: ignored, but the server's disconnection of -1 says so.
    protocol::DisconnectionPacket gone;
    gone.index = -1;
    deliver(gone.build());
    EXPECT_TRUE(log.has("Player disconnected, but index was -1!"));
    deliver(position(-1, 1).build());
    EXPECT_TRUE(world.calls.all().empty());
}

TEST_F(Handler, NonFiniteValuesAreDropped)
{
    FakeCar& car = world.addFake(3);
    car.view.hasTurret = true;
    car.view.weapons[0] = true;
    const float nan = std::nanf("");
    const float inf = INFINITY;
    protocol::PositionPacket pos = position(3, 1);
    pos.linearVelocity.y = nan;
    protocol::PositionPacket turned = position(3, 1);
    turned.aimPitch = inf;
    protocol::DamagePacket damage;
    damage.index = 3;
    damage.damage = nan;
    protocol::ShotPacket shot;
    shot.index = 3;
    shot.firing = true;
    shot.velocity.z = -inf;
    protocol::ShotPacket hardpoint;
    hardpoint.index = 3;
    Bytes badHardpoint = hardpoint.build();
    badHardpoint[43] = 0xFF;  // not a hardpoint (and not -1 either)
    protocol::SpawnPacket spawn;
    spawn.index = 3;
    spawn.pose.m[9] = nan;
    for (const Bytes& b : {pos.build(), turned.build(), damage.build(), shot.build(), badHardpoint, spawn.build()}) {
        world.calls.clear();
        log.clear();
        deliver(b);
        EXPECT_TRUE(world.calls.all().empty()) << nettest::join(world.calls.all());
        EXPECT_TRUE(log.hasPrefix("GamePacketHandler dropped ")) << nettest::join(log.all(), "\n");
    }
    EXPECT_EQ(car.bodyStates, 0);
}

TEST_F(Handler, WhatEachMessageDoes)
{
    protocol::InfoPacket info;
    info.info.index = 5;
    info.info.team = 1;
    info.info.car = "Scout";
    info.info.weapons[0] = "M79";
    protocol::SpawnPacket own;
    own.index = -1;
    own.family = 1;
    own.car = "Scout";
    own.weapons[1] = "Minigun";
    protocol::SpawnPacket other;
    other.index = 5;
    other.family = 0;
    other.car = "Reaper";
    other.pose.m[9] = 12;
    protocol::DamagePacket damage;
    damage.index = 5;
    damage.damage = 7.5f;
    protocol::SpawnQueryPacket query;
    query.point = 3;
    protocol::BreakPacket broke;
    broke.index = 5;
    const struct {
        const char* name;
        Bytes bytes;
        std::vector<std::string> calls;
    } cases[] = {
        {"a player's record adds a car", info.build(), {"addCar|5|1|Scout|M79||"}},
        {"a known player's record adds nothing", info.build(), {}},
        {"the server corrects the own spawn",
         own.build(),
         {"loadout|cars/ScavengerScout||weapons/Minigun|", "dead|-1|1", "spawnPoints|-1|-1"}},
        {"another player spawns",
         other.build(),
         {"buildCar|5|cars/CopReaper|12", "buildTurret|5|||", "spawnAt|5|12", "dead|5|0"}},
        {"damage", damage.build(), {"damage|5|7.500000"}},
        {"the server answers a spawn query", query.build(), {"spawnPoints|3|3"}},
        {"a turret breaks off",
         broke.build(),
         {"trigger|5|0|0", "trigger|5|1|0", "trigger|5|2|0", "ceaseFire|5"}},
        {"the match ends",
         protocol::EndGamePacket{}.build(),
         {"input|-1|0", "clearControls|-1", "dead|-1|1", "respawn|0", "spawnPoints|-1|-1"}},
        {"the match starts", protocol::StartGamePacket{}.build(), {"respawn|1", "spawnPoints|-1|-1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.calls.clear();
        deliver(c.bytes);
        EXPECT_EQ(calls(), c.calls);
    }
    // The disconnection removes the car under the queue's lock.
    protocol::DisconnectionPacket gone;
    gone.index = 5;
    world.calls.clear();
    deliver(gone.build());
    EXPECT_EQ(calls(), std::vector<std::string>{"removeCar|5"});
    EXPECT_TRUE(log.has("Player disconnected, attempting to remove car..."));
}

TEST_F(Handler, NamesThatCannotBeFileNamesAreRefused)
{
    protocol::InfoPacket info;
    info.info.index = 6;
    info.info.car = "../../etc/passwd";
    deliver(info.build());
    protocol::SpawnPacket spawn;
    spawn.index = -1;
    spawn.car = "Scout";
    spawn.weapons[0] = "../x";
    deliver(spawn.build());
    protocol::GameInfoPacket game;
    game.mapName = "../secret";
    deliver(game.build());
    EXPECT_TRUE(world.calls.all().empty()) << nettest::join(world.calls.all());
}

TEST_F(Handler, ShotsOfARemoteCar)
{
    FakeCar& car = world.addFake(2);
    car.view.hasTurret = true;
    car.view.weapons[1] = true;
    protocol::ShotPacket shot;
    shot.index = 2;
    shot.time = NetClient::peerTime() - 1000;  // extrapolated by 0.1 s at most
    shot.firing = true;
    shot.hardpoint = 1;
    shot.shotCounter = 9;
    shot.randomCursor = 44;
    shot.origin = {1, 0, 0};
    shot.velocity = {100, 0, 0};
    deliver(shot.build());
    EXPECT_EQ(calls(), (std::vector<std::string>{"counters|2|1|9|44", "trigger|2|1|1", "shot|2|1|1.000000|11.000000"}));

    // A cease fire carries no shot; a broken turret holds the trigger up.
    world.calls.clear();
    protocol::ShotPacket cease;
    cease.index = 2;
    cease.hardpoint = 1;
    deliver(cease.build());
    EXPECT_EQ(calls(), (std::vector<std::string>{"counters|2|1|0|0", "trigger|2|1|0"}));
    world.calls.clear();
    car.view.turretBroken = true;
    deliver(shot.build());
    EXPECT_EQ(calls(), (std::vector<std::string>{"counters|2|1|9|44", "trigger|2|1|0"}));
    world.calls.clear();
    car.view.dead = true;
    deliver(shot.build());
    EXPECT_TRUE(calls().empty());
}

TEST_F(Handler, GameInformationWaitsForTheDownloadAndStopsTheDrain)
{
    protocol::GameInfoPacket game;
    game.mapName = "canyon";
    protocol::DamagePacket damage;
    damage.index = 1;
    world.addFake(1);
    NetClient::downloading = true;
    receive(game.build());
    receive(damage.build());
    receive(damage.build());
    handler->processQueues();
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(handler->queuedPackets(), 3u);

    NetClient::downloading = false;
    handler->processQueues();
    EXPECT_EQ(calls(), (std::vector<std::string>{"input|-1|0", "dead|-1|1", "pendingLevel|maps/canyon",
                                                 "levelChangeDue|1"}));
    EXPECT_EQ(handler->queuedPackets(), 2u);
    // While the level change is due nothing more is handled.
    handler->processQueues();
    EXPECT_EQ(handler->queuedPackets(), 2u);
    world.due = false;
    world.calls.clear();
    handler->processQueues();
    EXPECT_EQ(handler->queuedPackets(), 0u);
    EXPECT_EQ(world.calls.count("damage|1|0.000000"), 2);
}

TEST_F(Handler, ArchivesUnloadCarsAndTheirResources)
{
    handler->enqueueDownload("OnlineContent/cars/Foo");
    handler->enqueueDownload("OnlineContent/maps/Bar");
    handler->processQueues();
    EXPECT_EQ(calls(), (std::vector<std::string>{"unloadCars", "changeLevel|", "removeResources|OnlineContent/cars/Foo",
                                                 "removeResources|cars/Foo", "unloadCars",
                                                 "removeResources|OnlineContent/maps/Bar",
                                                 "removeResources|maps/Bar"}));
}

TEST_F(Handler, ResetEmptiesTheQueuesAndRemovesTheCarsAtTheNextDrain)
{
    world.addFake(0);
    world.due = true;
    receive(protocol::StartGamePacket{}.build());
    handler->enqueueDownload("OnlineContent/cars/Foo");
    handler->reset();  // on the main thread: the level change is off at once
    EXPECT_FALSE(world.due);
    EXPECT_EQ(handler->queuedPackets(), 0u);
    world.calls.clear();
    handler->processQueues();
    std::vector<std::string> removed;
    for (int i = 0; i < 32; ++i)
        removed.push_back("removeCar|" + std::to_string(i));
    removed.push_back("loadoutFlags|1|0");
    EXPECT_EQ(calls(), removed);

    // From the receive thread the flag waits for the drain.
    world.due = true;
    std::thread([&] { handler->reset(); }).join();
    EXPECT_TRUE(world.due);
    handler->processQueues();
    EXPECT_FALSE(world.due);
}

TEST_F(Handler, ConnectionEndsFromTheServerOnly)
{
    net::PlayerID server;
    ASSERT_TRUE(net::PlayerID::fromString("127.0.0.1", 13999, server));
    NetClient::serverAddress = server;
    const Bytes lost{net::ID_CONNECTION_LOST};
    net::PlayerID other = server;
    other.port = 1;
    receive(lost, other);
    handler->processQueues();
    EXPECT_TRUE(calls().empty());
    receive(lost, server);
    handler->processQueues();
    EXPECT_TRUE(world.calls.has("loadoutFlags|1|0"));
    NetClient::serverAddress = net::PlayerID{};
}

TEST_F(Handler, ThePursuedPlayer)
{
    NetClient::gameMode = protocol::RABBIT;
    NetClient::players[7].name = "Kat";
    world.addFake(7).view.bodyNodePosition = {3, 0, 0};
    world.cars[7].view.hasBodyNode = true;
    world.addFake(HandlerWorld::LOCAL_CAR).view.bodyNodePosition = {9, 0, 0};
    auto notice = [](int victim, int killer) {
        protocol::DeathPacket d;
        d.index = victim;
        d.killer = killer;
        return d.build();
    };
    deliver(notice(-1, 7));
    EXPECT_EQ(calls(), std::vector<std::string>{"buildCar|7|cars/RabbitCar|3"});
    EXPECT_EQ(NetClient::rabbitIndex.load(), 7);
    EXPECT_TRUE(gui.calls.has("center|Kat is now the pursued!|"));
    // A death of another player than the pursued one changes nothing.
    world.calls.clear();
    deliver(notice(2, 4));
    EXPECT_TRUE(calls().empty());
    // The pursued player dies at the hands of this player.
    deliver(notice(7, 4));
    EXPECT_EQ(calls(), std::vector<std::string>{"buildCar|-1|cars/RabbitCar|9"});
    EXPECT_TRUE(gui.calls.has("center|You are now the pursued!|"));
    EXPECT_EQ(NetClient::rabbitIndex.load(), 4);
    // A player without a car, or outside the table, is not made the pursued one.
    world.calls.clear();
    deliver(notice(-1, 12));
    deliver(notice(-1, 40));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(NetClient::rabbitIndex.load(), 4);
    // Outside the pursuit mode the handler leaves deaths to the receive thread.
    NetClient::gameMode = protocol::DEATHMATCH;
    deliver(notice(-1, 7));
    EXPECT_TRUE(calls().empty());
    NetClient::players[7].name.clear();
}

TEST_F(Handler, ReceivedConfigurationsEnterTheRegistryBeforeTheLevelChanges)
{
    ConfigHandler::clearForTests();
    // What the receive thread leaves when a weapon file arrives.
    const std::string text = "mountPoint = 2\n";
    net::FileInfo file;
    file.fileName = "weapons/NetTestGun.cfg";
    file.fileData = reinterpret_cast<const uint8_t*>(text.data());
    file.finalDataLength = static_cast<uint32_t>(text.size());
    file.setCount = 2;
    Content::onFile(file, "OnlineContent/weapons/NetTestGun.cfg", Content::currentGeneration());
    EXPECT_TRUE(gui.calls.has("weapon|NetTestGun|2|"));
    EXPECT_EQ(Content::pendingConfigs(), 1u);
    EXPECT_EQ(ConfigHandler::find("weapons/NetTestGun"), -1);
    handler->processQueues();
    ConfigFile* held = ConfigHandler::aquire("weapons/NetTestGun");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->getFloat("mountPoint"), 2.0f);

    // A second download replaces the values, keeping the entry (cars hold pointers to it).
    const std::string again = "mountPoint = 1\ntooltip = \"new\"\n";
    file.fileData = reinterpret_cast<const uint8_t*>(again.data());
    file.finalDataLength = static_cast<uint32_t>(again.size());
    Content::onFile(file, "OnlineContent/weapons/NetTestGun.cfg", Content::currentGeneration());
    handler->processQueues();
    EXPECT_EQ(ConfigHandler::aquire("weapons/NetTestGun"), held);
    EXPECT_EQ(held->getFloat("mountPoint"), 1.0f);
    EXPECT_EQ(held->getString("tooltip"), "new");

    // A set of an earlier connection is ignored.
    Content::onFile(file, "OnlineContent/weapons/Stale.cfg", Content::currentGeneration() - 1);
    EXPECT_EQ(Content::pendingConfigs(), 0u);
    ConfigHandler::clearForTests();
}

TEST(RemoteCarArithmetic, AgeIsHeldToATenthOfASecond)
{
    EXPECT_FLOAT_EQ(messageAgeSeconds(10300, 10000), 0.1f);
    EXPECT_FLOAT_EQ(messageAgeSeconds(10050, 10000), 0.05f);
    EXPECT_FLOAT_EQ(messageAgeSeconds(10000, 10050), 0.0f);  // from the future
    EXPECT_FLOAT_EQ(messageAgeSeconds(20, 0xFFFFFFF0u), 0.036f);  // across the clock's wrap
    const BodyState s = extrapolateState({1, 2, 3}, {10, 0, -20}, {}, Quat{}, messageAgeSeconds(10300, 10000));
    EXPECT_FLOAT_EQ(s.position.x, 2.0f);
    EXPECT_FLOAT_EQ(s.position.z, 1.0f);
}

TEST(RemoteCarArithmetic, OrientationTurnsByTheAngularVelocityInDegrees)
{
    const Quat q = extrapolateOrientation(Quat{}, {0, 90, 0}, 0.1f);
    EXPECT_NEAR(q.y, std::sin(0.0785398f), 1e-6f);
    EXPECT_NEAR(q.w, std::cos(0.0785398f), 1e-6f);
    // Multiplied on the right: a body already turned about x turns about its own y.
    const Quat x{std::sin(0.5f), 0, 0, std::cos(0.5f)};
    const Quat t = extrapolateOrientation(x, {0, 90, 0}, 0.1f);
    const Quat expected = quatMul(x, q);
    EXPECT_NEAR(t.x, expected.x, 1e-6f);
    EXPECT_NEAR(t.y, expected.y, 1e-6f);
    EXPECT_NEAR(t.z, expected.z, 1e-6f);
    EXPECT_NEAR(t.w, expected.w, 1e-6f);
    // Below the zero threshold nothing turns.
    const Quat still = extrapolateOrientation(x, {0.00005f, 0, 0}, 0.1f);
    EXPECT_EQ(still.x, x.x);
    EXPECT_EQ(still.w, x.w);
}

// The pull of a remote car on the physics layer.
class Pull : public Handler {
protected:
    void SetUp() override
    {
        Handler::SetUp();
        sdk = phys::PhysicsSdk::create(phys::SDK_VERSION, nullptr);
        ASSERT_NE(sdk, nullptr);
        phys::SceneDesc d;
        d.gravity = Vec3(0, 0, 0);
        scene = sdk->createScene(d);
        ASSERT_NE(scene, nullptr);
        world.physicsScene = scene;
        phys::BoxShapeDesc shape;
        shape.dimensions = Vec3(1, 0.5f, 2);
        phys::BodyDesc body;
        body.mass = 1500;
        phys::ActorDesc a;
        a.shapes.push_back(&shape);
        a.body = &body;
        a.globalPose.t = {0, 1, 0};
        actor = scene->createActor(a);
        ASSERT_NE(actor, nullptr);
        FakeCar& car = world.addFake(2);
        car.view.bodyActor = actor;
    }
    void TearDown() override
    {
        handler.reset();
        sdk->release();
        Handler::TearDown();
    }
    void step(int n)
    {
        for (int i = 0; i < n; ++i) {
            scene->simulate(1.0f / 60.0f);
            scene->fetchResults(phys::SimulationStatus::RigidBodyFinished, true);
        }
    }
    phys::PhysicsSdk* sdk = nullptr;
    phys::Scene* scene = nullptr;
    phys::Actor* actor = nullptr;
};

TEST_F(Pull, NearTargetsAreReachedThroughJointsFarOnesArePlaced)
{
    deliver(position(2, 3).build());  // 3 units away
    EXPECT_TRUE(handler->hasJoint(2));
    EXPECT_EQ(world.cars[2].bodyStates, 0);
    EXPECT_EQ(scene->getNbJoints(), 1u);
    // Pulled until it reaches the plane through its target, then let go and put there.
    int steps = 0;
    for (; steps < 120 && handler->hasJoint(2); ++steps) {
        step(1);
        handler->keepJoints();
    }
    EXPECT_FALSE(handler->hasJoint(2));
    EXPECT_LT(steps, 120);
    EXPECT_EQ(scene->getNbJoints(), 0u);
    ASSERT_EQ(world.cars[2].bodyStates, 1);
    EXPECT_FLOAT_EQ(world.cars[2].state.position.x, 3.0f);
    const Vec3 p = actor->getGlobalPosition();
    EXPECT_GT(p.x, 2.9f);
    EXPECT_NEAR(p.y, 1.0f, 0.1f);
    // The slerp drive holds the orientation it was given (none here).
    EXPECT_GT(std::fabs(actor->getGlobalOrientationQuat().w), 0.99f);

    // A new report replaces the joint; one 8 units away is placed without one.
    deliver(position(2, 7.9f + p.x).build());
    EXPECT_TRUE(handler->hasJoint(2));
    EXPECT_EQ(scene->getNbJoints(), 1u);
    deliver(position(2, 8.0f + actor->getGlobalPosition().x + 0.01f).build());
    EXPECT_FALSE(handler->hasJoint(2));
    EXPECT_EQ(scene->getNbJoints(), 0u);
    EXPECT_EQ(world.cars[2].bodyStates, 2);
}

TEST_F(Pull, JointsOfAReplacedSceneAreDroppedWithoutARelease)
{
    deliver(position(2, 3).build());
    ASSERT_TRUE(handler->hasJoint(2));
    phys::Scene* old = scene;
    phys::SceneDesc d;
    scene = sdk->createScene(d);
    world.physicsScene = scene;
    handler->processQueues();
    EXPECT_FALSE(handler->hasJoint(2));
    EXPECT_EQ(old->getNbJoints(), 1u);  // went with the old scene, not released twice
}

TEST_F(Pull, ARemovedPlayersJointsGoWithHisCar)
{
    deliver(position(2, 3).build());
    protocol::DisconnectionPacket gone;
    gone.index = 2;
    deliver(gone.build());
    EXPECT_FALSE(handler->hasJoint(2));
    EXPECT_EQ(scene->getNbJoints(), 0u);
}

// Whatever a server sends, the world hears only of players 0-31 (or the own car, -1),
// finite numbers and names that stay inside their folders: thousands of the server's
// messages with damaged bytes, each handled as it comes.
TEST_F(Handler, DamagedMessagesReachTheWorldOnlyAsSafeCalls)
{
    for (int slot : {0, 2, 31})
        world.addFake(slot).view.hasTurret = true;
    protocol::InfoPacket info;
    info.info.index = 2;
    info.info.car = "Scout";
    protocol::GameInfoPacket game;
    game.mapName = "canyon";
    protocol::SpawnPacket spawn;
    spawn.index = 2;
    protocol::ShotPacket shot;
    shot.index = 2;
    shot.firing = true;
    protocol::DamagePacket damage;
    damage.index = 2;
    protocol::BreakPacket broke;
    broke.index = 2;
    protocol::DisconnectionPacket gone;
    gone.index = 2;
    const std::vector<Bytes> shapes = {
        position(2, 1).build(), shot.build(), spawn.build(), gone.build(), info.build(), game.build(),
        damage.build(), broke.build(), protocol::SpawnQueryPacket{}.build(), protocol::EndGamePacket{}.build(),
        protocol::StartGamePacket{}.build(), protocol::DeathPacket{}.build(),
    };
    std::mt19937 rng(1218);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto fieldsOf = [](const std::string& call) {
        std::vector<std::string> f;
        std::size_t at = 0;
        for (std::size_t bar; (bar = call.find('|', at)) != std::string::npos; at = bar + 1)
            f.push_back(call.substr(at, bar - at));
        f.push_back(call.substr(at));
        return f;
    };
    const std::set<std::string> slotCalls = {"addCar", "removeCar", "dead", "input", "clearControls", "bodyState",
                                             "buildCar", "buildTurret", "spawnAt", "damage", "breakTurret",
                                             "trigger", "counters", "shot", "ceaseFire", "turret", "steer"};
    for (int i = 0; i < 6000; ++i) {
        Bytes m = shapes[below(shapes.size())];
        for (std::size_t k = 1; k < m.size(); ++k)
            if (below(5) == 0)
                m[k] = static_cast<uint8_t>(rng());
        world.calls.clear();
        deliver(m);
        for (const std::string& call : world.calls.all()) {
            const std::vector<std::string> f = fieldsOf(call);
            SCOPED_TRACE(call);
            if (slotCalls.count(f[0])) {
                ASSERT_GE(f.size(), 2u);
                const int slot = std::stoi(f[1]);
                EXPECT_TRUE(slot >= -1 && slot <= 31);
            }
            for (const std::string& field : f) {
                EXPECT_EQ(field.find(".."), std::string::npos);
                EXPECT_EQ(field.find("nan"), std::string::npos);
                EXPECT_EQ(field.find("inf"), std::string::npos);
            }
        }
        world.due = false;
    }
    for (const auto& [slot, car] : world.cars) {
        EXPECT_TRUE(slot >= 0 && slot <= 31) << slot;
        if (car.bodyStates) {
            EXPECT_TRUE(car.state.isFinite()) << slot;
        }
    }
}

}  // namespace
