// The client's handling of whole game messages, in process and without a peer: the
// receive thread's handling (player table, scores, chat, times, popups) and the packet
// handler's on the main thread, against a world that checks what it is told. Whatever a
// server sends, every car the world is told about is the own car or one of the 32 slots,
// every hardpoint is one of the three, every number that places, moves or damages a car
// is finite, every name that becomes a path stays inside the game's folder, every text
// the GUI gets is valid UTF-8, and the player table keeps its shape.
//
// Input: records (fuzz.h). A record's tag says what happens: bit 0 set, the main thread's
// step (the handler's queues); else a message from the server (bit 1: from another
// address), and bit 2 flips the world's "level change due". The first record's tag is
// the local player's slot (low five bits) and game mode (bits 5-6).

#include <cmath>
#include <filesystem>
#include <string>

#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "client/net/net_internal.h"
#include "client/net/packet_handler.h"
#include "core/strings.h"
#include "protocol/messages.h"
#include "tests/fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(const std::string& text)
{
    // Unsigned bytes matter here: with a signed char, bytes from 0x80 up would turn negative and
    // pass as ASCII.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = s[i];
        // The lead byte gives the length; 0 marks a byte that cannot start a character, such as a
        // stray continuation byte 0x80-0xBF or 0xF8 and above.
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // Testing the length against the end of the text first keeps the loop below from reading
        // past it.
        if (len == 0 || i + len > n)
            return false;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For C3 A9 this gives 3, and the loop makes 3 << 6 | 0x29 = 0xE9.
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Smallest code point that needs each length, indexed by len. C0 80 decodes to 0 with
        // length 2, which is below 0x80 and so refused as overlong.
        const uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void text(const std::string& t) { FUZZ_CHECK(validUtf8(t)); }

// Takes the place of the GUI: it shows and stores nothing, and checks texts and numbers at the
// moment the client hands them over, so a failed check points at the call that passed the bad
// value.
class CheckingGui : public NetGui::Sink {
public:
    void addConsoleMessage(const std::string& t) override { text(t); }
    void addChatMessage(int c, const std::string& t) override
    {
        FUZZ_CHECK(c >= -1 && c <= 1);
        text(t);
    }
    void addFragMessage(int c, const std::string& t) override
    {
        FUZZ_CHECK(c >= -1 && c <= 1);
        text(t);
    }
    void setCenterMessage(const std::string& a, const std::string& b) override
    {
        text(a);
        text(b);
    }
    void clearCenterMessage() override {}
    void showWarning(const std::string& a, const std::string& b, const std::string& button, bool) override
    {
        text(a);
        text(b);
        text(button);
    }
    void showLoginPopup() override {}
    void setConnectedPanel(const std::string& name, bool, const std::string& address) override
    {
        text(name);
        text(address);
    }
    void setMasterPanel(const std::string& s, const std::string& u, const std::string& b) override
    {
        text(s);
        text(u);
        text(b);
    }
    void setDownloadProgress(int f, int n, const std::string& name, int percent, bool) override
    {
        FUZZ_CHECK(f >= 0 && n >= 0 && percent >= 0 && percent <= 100);
        text(name);
    }
    void setWindowVisible(const std::string&, bool) override {}
    void clearCarTabs() override {}
    void fillWeaponLists() override {}
    void addWeapon(const std::string& n, float m, const std::string& t) override
    {
        FUZZ_CHECK(std::isfinite(m));
        text(n);
        text(t);
    }
    void addCarTab(const std::string& n) override { text(n); }
    void clearServerList() override {}
    void addServerRow(const std::vector<std::string>& cols, const std::vector<std::string>& cells) override
    {
        for (const auto& c : cols)
            text(c);
        for (const auto& c : cells)
            text(c);
    }
    void resetPings() override {}
    void setServerPing(const std::string& a, int) override { text(a); }
    void updateFragList(int teams) override { FUZZ_CHECK(teams >= 0 && teams <= 2); }
    std::string getWindowText(const std::string&) override { return std::string(); }
    void setWindowText(const std::string&, const std::string& t) override { text(t); }
};

// Calls about an existing car may name the own car, so the range starts at LOCAL_CAR; addCar and
// removeCar use remote instead, because their number indexes the cars array.
void slot(int s) { FUZZ_CHECK(s >= HandlerWorld::LOCAL_CAR && s < protocol::MAX_PLAYERS); }
void remote(int s) { FUZZ_CHECK(s >= 0 && s < protocol::MAX_PLAYERS); }
void finite(const Vec3& v) { FUZZ_CHECK(v.isFinite()); }
// A name that is made into a path, or empty.
void pathName(const std::string& name) { FUZZ_CHECK(name.empty() || isSafeRelativeName(name)); }

// A world without physics or cars to drive. It keeps just the level-change flag and which slots
// have a car, so that the answers of levelChangeDue and car follow from what the handler did
// before, and checks the names, slots and numbers it is given.
class CheckingWorld : public HandlerWorld {
public:
    bool due = false;
    bool cars[protocol::MAX_PLAYERS] = {};

    bool levelChangeDue() const override { return due; }
    void setLevelChangeDue(bool d) override { due = d; }
    void setPendingLevel(const std::string& l) override { pathName(l); }
    void setRespawnEnabled(bool) override {}
    void setSpawnPoints(int, int) override {}
    void setLoadoutFlags(bool, bool) override {}
    void setLoadout(const std::string& car, const std::string w[3]) override
    {
        pathName(car);
        for (int i = 0; i < 3; ++i)
            pathName(w[i]);
    }
    void unloadCars() override
    {
        for (bool& c : cars)
            c = false;
    }
    void changeLevel(const std::string& l) override { pathName(l); }
    void addCar(int i, int, const std::string& car, const std::string w[3]) override
    {
        remote(i);  // the team comes as sent: the game's world takes an unknown one as none
        pathName(car);
        for (int k = 0; k < 3; ++k)
            pathName(w[k]);
        cars[i] = true;
    }
    void removeCar(int i) override
    {
        remote(i);
        cars[i] = false;
    }
    void removeResources(const std::string& p) override { pathName(p); }
    phys::Scene* scene() override { return nullptr; }
    void addDebugArrow(const Vec3& from, const Vec3& to, const Vec3&) override
    {
        finite(from);
        finite(to);
    }
    HandlerCarView car(int s) override
    {
        slot(s);
        HandlerCarView v;
        // The comparison with LOCAL_CAR comes first so that cars is indexed with slot numbers
        // alone. The own car exists at all times here, a remote one between addCar and removeCar
        // or unloadCars.
        v.exists = s == LOCAL_CAR || cars[s];
        v.hasTurret = v.exists;
        for (bool& w : v.weapons)
            w = v.exists;
        return v;
    }
    bool localState(LocalCarState&) override { return false; }
    void setDead(int s, bool) override { slot(s); }
    void setInputEnabled(int s, bool) override { slot(s); }
    void clearControls(int s) override { slot(s); }
    void setBodyState(int s, const BodyState& b) override
    {
        slot(s);
        FUZZ_CHECK(b.isFinite());
    }
    void buildCar(int s, const std::string& f, const Vec3& p) override
    {
        slot(s);
        pathName(f);
        finite(p);
    }
    void buildTurret(int s, const std::string w[3]) override
    {
        slot(s);
        for (int k = 0; k < 3; ++k)
            pathName(w[k]);
    }
    void spawnAt(int s, const Pose& pose) override
    {
        slot(s);
        for (float f : pose.m)
            FUZZ_CHECK(std::isfinite(f));
    }
    void applyDamage(int s, float amount) override
    {
        slot(s);
        FUZZ_CHECK(std::isfinite(amount));
    }
    void breakTurret(int s) override { slot(s); }
    void setTrigger(int s, int h, bool) override
    {
        slot(s);
        FUZZ_CHECK(h >= 0 && h <= protocol::MAX_HARDPOINT);
    }
    void setWeaponCounters(int s, int h, int32_t, int32_t) override
    {
        slot(s);
        FUZZ_CHECK(h >= 0 && h <= protocol::MAX_HARDPOINT);
    }
    void remoteShot(int s, int h, const Vec3& o, const Vec3& v, const Vec3& a) override
    {
        slot(s);
        FUZZ_CHECK(h >= 0 && h <= protocol::MAX_HARDPOINT);
        finite(o);
        finite(v);
        finite(a);
    }
    void sendCeaseFire(int s) override { slot(s); }
    void setTurretAim(int s, float yaw, float pitch) override
    {
        slot(s);
        FUZZ_CHECK(std::isfinite(yaw) && std::isfinite(pitch));
    }
    void setSteering(int s, bool, bool, bool) override { slot(s); }
};

// NetClient keeps its state in globals that outlive one input, so each input starts from here;
// otherwise a result would depend on the inputs run before it.
void resetClient(int local, int mode)
{
    for (auto& p : NetClient::players) {
        p = protocol::PlayerInfo{};
        p.index = -1;
    }
    NetClient::localPlayer = protocol::PlayerInfo{};
    NetClient::localPlayer.index = local;
    NetClient::localPlayer.name = "Me";
    NetClient::teamScores[0] = NetClient::teamScores[1] = 0;
    NetClient::gameMode = mode;
    NetClient::rabbitIndex = -1;
    NetClient::nextGameTime = -1.0f;
    NetClient::gameEnded = false;
    NetClient::downloading = false;
}

// The player table's rules: an entry is empty (-1) or carries the number of its own slot, names
// and cars fit NAME_WIDTH, and local player and rabbit are a slot or -1. Called after each handled
// record, so that a broken rule shows at the record that broke it.
void checkTable()
{
    for (int s = 0; s < protocol::MAX_PLAYERS; ++s) {
        const protocol::PlayerInfo& p = NetClient::players[s];
        FUZZ_CHECK(p.index == -1 || p.index == s);
        FUZZ_CHECK(p.name.size() <= protocol::NAME_WIDTH && p.car.size() <= protocol::NAME_WIDTH);
    }
    FUZZ_CHECK(NetClient::localPlayer.index >= -1 && NetClient::localPlayer.index < protocol::MAX_PLAYERS);
    FUZZ_CHECK(NetClient::localPlayer.name.size() <= protocol::NAME_WIDTH);
    FUZZ_CHECK(NetClient::rabbitIndex >= -1 && NetClient::rabbitIndex < protocol::MAX_PLAYERS);
    const float next = NetClient::nextGameTime;
    // -1 stands for no time set, as resetClient leaves it; otherwise the time has to be finite and
    // not negative, which also turns away NaN.
    FUZZ_CHECK(next == -1.0f || (std::isfinite(next) && next >= 0));
    FUZZ_CHECK(NetClient::fragRowCount >= 0 && NetClient::fragRowCount <= NetClient::MAX_FRAG_ROWS);
}

// Two fixed senders that differ in address but not in port, so a message can come from somewhere
// other than the usual server.
net::PlayerID serverAddress(bool other)
{
    net::PlayerID id;
    net::PlayerID::fromString(other ? "203.0.113.9" : "192.0.2.5", 23500, id);
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Static because the sink registered below is kept beyond this call and must stay valid for
    // later inputs.
    static CheckingGui gui;
    // The initializer runs once per process, so the folder, the sink and the wait are set up on
    // the first input alone.
    static bool entered = [] {
        // The content download's folders are made below the working folder.
        const fs::path dir = fs::path(fuzz::scratchFolder()) / "client";
        std::error_code ec;
        fs::create_directories(dir, ec);
        fs::current_path(dir, ec);
        NetGui::setSink(&gui);
        NetClient::detail::disconnectWaitMs = 0;  // no peer whose goodbye could go out
        return true;
    }();
    (void)entered;

    // Both are new for each input, and the world is declared first because the handler is given a
    // pointer to it and is destroyed before it.
    CheckingWorld world;
    GamePacketHandler handler(&world);
    fuzz::RecordReader in(data, size);
    uint8_t tag;
    std::vector<uint8_t> bytes;
    bool first = true;
    while (in.next(tag, bytes)) {
        if (first) {
            // The first record only sets the start and is not handled as a message. Tag 68 gives
            // slot 68 & 31 = 4 and mode 68 >> 5 = 2; % 3 keeps larger values within the three
            // modes.
            resetClient(tag & 31, (tag >> 5) % 3);
            first = false;
            continue;
        }
        // The flip comes before the step, so tag 5 changes the flag and then runs the queues with
        // the new value.
        if (tag & 4)
            world.due = !world.due;
        if (tag & 1) {
            handler.processQueues();
        } else {
            // The packet belongs to this loop, which deletes it once both calls are done.
            net::Packet* p = net::Packet::make(bytes.data(), bytes.size());
            p->playerId = serverAddress(tag & 2);
            p->playerIndex = 0;
            // As the receive thread does: the handler's copy first, then its own handling.
            handler.enqueuePacket(*p);
            NetClient::handlePacket(*p);
            delete p;
        }
        checkTable();
    }
    // A level change that is due can hold messages back, so the flag is cleared and the queues run
    // once more to have those messages checked too.
    world.due = false;
    handler.processQueues();
    checkTable();
    if (first)
        return 0;
    resetClient(-1, 0);
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    using namespace protocol;
    net::PlayerID master;
    net::PlayerID::fromString("198.51.100.7", 40001, master);

    InfoPacket info;
    info.index = 2;
    info.info.index = 2;
    info.info.name = "Ann";
    info.info.car = "Scout";
    info.info.weapons[0] = "M79";
    info.info.team = TEAM_SCAVENGERS;
    // Copied from info, then given slot 4, the local player's slot in the first record of the
    // sequences below.
    InfoPacket own = info;
    own.index = 4;
    own.info.index = 4;
    own.info.name = "Me";
    GameInfoPacket game;
    game.index = 4;
    game.server = master;
    game.serverName = "My Server";
    game.mapName = "canyon";
    game.maxMapTime = 10;
    game.gameMode = TEAM_DEATHMATCH;
    SpawnPacket spawn;
    spawn.index = 2;
    spawn.car = "Scout";
    spawn.weapons[0] = "M79";
    spawn.pose.m[9] = 10;
    PositionPacket position;
    position.index = 2;
    position.position = Vec3(10, 2, 3);
    position.orientation = Quat{0, 0, 0, 1};
    position.aimYaw = 30;
    ShotPacket shot;
    shot.index = 2;
    shot.firing = true;
    shot.hardpoint = 1;
    shot.velocity = Vec3(0, 0, -300);
    DamagePacket damage;
    damage.index = 2;
    damage.damage = 20;
    DeathPacket death;
    death.index = 2;
    death.killer = 4;
    ChatPacket chat;
    chat.index = 2;
    // C3 A9 is one valid two-byte UTF-8 character, so validUtf8 has a multi-byte sequence to
    // decode when the text reaches the GUI.
    chat.text = "hi \xC3\xA9";
    ChatPacket serverText;
    serverText.index = SERVER_INDEX;
    serverText.text = "Server: welcome";
    BreakPacket broke;
    broke.index = 2;
    broke.part = 0;
    EndGamePacket end;
    end.secondsToNextGame = 10;
    DisconnectionPacket gone;
    gone.index = 2;
    gone.reason = "left the game.";
    PingReportPacket ping;
    ping.index = 2;
    ping.ping = 80;
    NameChangePacket rename;
    rename.index = 2;
    rename.name = "Anna";
    SpawnQueryPacket query;
    query.index = 4;
    query.point = 3;
    UnauthorizedPacket refused;
    refused.reason = "Wrong password.";

    for (int mode = 0; mode < 3; ++mode) {
        Records r;
        // The shift binds tighter than the or: mode 2 gives 4 | 64 = 68, which is slot 4 and mode
        // 2.
        r.add(static_cast<uint8_t>(4 | mode << 5), std::string_view());
        r.add(0, game.build());
        // Tag 1 runs the handler's queues, here so that the game info is handled before the player
        // messages arrive.
        r.add(1, std::string_view());
        r.add(0, own.build());
        r.add(0, info.build());
        r.add(0, spawn.build());
        r.add(0, position.build());
        r.add(0, shot.build());
        r.add(0, damage.build());
        r.add(1, std::string_view());
        r.add(0, death.build());
        r.add(0, chat.build());
        r.add(0, serverText.build());
        r.add(0, broke.build());
        r.add(0, ping.build());
        r.add(0, rename.build());
        r.add(0, query.build());
        r.add(0, end.build());
        r.add(1, std::string_view());
        r.add(0, StartGamePacket{}.build());
        r.add(0, gone.build());
        r.add(2, chat.build());
        r.add(0, refused.build());
        r.add(0, std::vector<uint8_t>{net::ID_DISCONNECTION_NOTIFICATION});
        r.add(1, std::string_view());
        seeds.add(r.bytes());
    }
    // Connection events, and the level change that holds the queue.
    Records e;
    // As the first record this sets slot 4 and mode 0; its bit 2 flips nothing, because the loop
    // skips that step for it.
    e.add(4, std::string_view());
    for (uint8_t id : {net::ID_CONNECTION_REQUEST_ACCEPTED, net::ID_CONNECTION_ATTEMPT_FAILED,
                       net::ID_NO_FREE_INCOMING_CONNECTIONS, net::ID_CONNECTION_BANNED, net::ID_INVALID_PASSWORD,
                       net::ID_CONNECTION_LOST})
        e.add(0, std::vector<uint8_t>{id});
    // Tag 4 sets the level change due and delivers the game info, the next record runs the queues
    // while it is due, and tag 5 flips it back and runs them again.
    e.add(4, game.build());
    e.add(1, std::string_view());
    e.add(5, std::string_view());
    seeds.add(e.bytes());
}
