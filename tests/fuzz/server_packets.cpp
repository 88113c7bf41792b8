// The server's handling of whole messages on a fake peer and clock (no sockets, no
// sleeps): an untrusted run of connections, ends, game messages from any slot or address,
// forged events, master-server answers and cycles with the clock moved on. Whatever
// arrives, the player table keeps its shape (a record of an offered slot is free or holds
// its own slot, those beyond stay empty, names stay within their fields, a team is one
// there is), no one is sent an empty message or one of the layer's identifiers, and every
// message the server composes itself is one that a client's reader takes.
//
// Input: records (fuzz.h) whose tag's low five bits name a slot and whose high three bits
// say what happens: 0 a message from the slot, 1 a connection, 2 an end (bytes[0] odd: a
// loss), 3 a cycle after bytes[0..1] milliseconds, 4 a master-server message, 5 a message
// from the slot's address under another slot, 6 the settings of the match (first record
// only), 7 a message from slot + 32.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "protocol/messages.h"
#include "server/log.h"
#include "server/network.h"
#include "server/state.h"
#include "tests/fuzz/fuzz.h"
#include "tests/server/fake_link.h"
#include "tests/server/fake_master.h"

namespace fs = std::filesystem;
using namespace protocol;

namespace {

void writeFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The server works in its own folder: its maps and the content it offers.
void enterWorkFolder()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const fs::path dir = fs::path(fuzz::scratchFolder()) / "server";
    for (const char* map : {"alpha", "beta"}) {
        writeFile(dir / "data/maps" / (std::string(map) + ".cfg"), std::string("gravity = -16\n"));
        writeFile(dir / "data/maps" / (std::string(map) + ".sdf"), std::string("sdf of ") + map);
    }
    for (const char* sub : {"maps", "weapons", "cars"})
        fs::create_directories(dir / "ServerContent/23500" / sub);
    fs::current_path(dir);
}

template <class P>
bool readsAs(const std::vector<uint8_t>& b)
{
    P p;
    return p.read(b.data(), b.size()) == ReadResult::OK;
}

// Whether a client's reader takes a message the server composed.
bool clientTakes(const std::vector<uint8_t>& b)
{
    switch (packetId(b.data(), b.size())) {
    case ID_UNAUTHORIZED: return readsAs<UnauthorizedPacket>(b);
    case ID_AUTHORIZED: return readsAs<AuthorizedPacket>(b);
    case ID_VERIFY: return readsAs<VerifyPacket>(b);
    case ID_SERVERJOIN: return readsAs<ServerJoinPacket>(b);
    case ID_DEATH: return readsAs<DeathPacket>(b);
    case ID_INFO: return readsAs<InfoPacket>(b);
    case ID_MESSAGE: return readsAs<ChatPacket>(b);
    case ID_BREAK: return readsAs<BreakPacket>(b);
    case ID_SPAWN: return readsAs<SpawnPacket>(b);
    case ID_END_GAME: return readsAs<EndGamePacket>(b);
    case ID_GAME_INFO: return readsAs<GameInfoPacket>(b);
    case ID_START_GAME: return readsAs<StartGamePacket>(b);
    case ID_SPAWN_QUERY: return readsAs<SpawnQueryPacket>(b);
    case ID_DISCONNECTION: return readsAs<DisconnectionPacket>(b);
    case ID_PING_REPORT: return readsAs<PingReportPacket>(b);
    case ID_NAME_CHANGE: return readsAs<NameChangePacket>(b);
    default: return false;
    }
}

void checkText(const std::string& text)
{
    FUZZ_CHECK(text.size() <= NAME_WIDTH && text.find('\0') == std::string::npos);
}

void checkState(const FakeLink& link, std::size_t from)
{
    using server::state;
    for (int s = 0; s < MAX_PLAYERS; ++s) {
        const server::PlayerInfo& p = state.players[static_cast<std::size_t>(s)];
        // Slots beyond those offered are never filled.
        if (s < state.maxPlayers)
            FUZZ_CHECK(p.index == server::PlayerInfo::FREE || p.index == s);
        else
            FUZZ_CHECK(p.name.empty() && p.car.empty());
        FUZZ_CHECK(p.team == TEAM_COPS || p.team == TEAM_SCAVENGERS || p.team == NO_TEAM);
        checkText(p.name);
        checkText(p.car);
        for (const std::string& w : p.weapons)
            checkText(w);
    }
    for (std::size_t i = from; i < link.sent.size(); ++i) {
        const std::vector<uint8_t>& b = link.sent[i].bytes;
        FUZZ_CHECK(!b.empty());
        const uint8_t id = packetId(b.data(), b.size());
        FUZZ_CHECK(id >= net::ID_USER_PACKET_ENUM);
        // Positions, shots and damage are passed on as their sender wrote them (only the
        // index changes); everything else the server has read or composed.
        if (id != ID_POSITION && id != ID_SHOT && id != ID_DAMAGE)
            FUZZ_CHECK(clientTakes(b));
        int32_t index = 0;
        if (readPlayerIndex(b.data(), b.size(), index) && id != ID_GAME_INFO && id != ID_DEATH)
            FUZZ_CHECK(index == SERVER_INDEX || (index >= 0 && index < MAX_PLAYERS));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    enterWorkFolder();
    FakeLink link;
    FakeMaster master;
    FakeClock clock;
    server::resetState();
    server::markNetworkThread(true);
    server::state.gamePeer = &link;
    server::state.masterPeer = &master;
    server::state.clock = &clock;
    server::state.random.seed(7);
    server::state.contentDir = "ServerContent/23500";
    server::state.mapRotation = {"alpha", "beta"};
    server::state.allowedCarList = {"", "Scout", "Reaper"};
    server::state.allowedWeaponList = {"", "M79", "Minigun"};
    server::state.verifyPlayers = false;
    server::state.rconPassword = "rcon";
    server::setLogSink([](const std::string&) {});

    fuzz::RecordReader in(data, size);
    uint8_t tag;
    std::vector<uint8_t> bytes;
    bool first = true;
    bool prepared = false;
    std::size_t checked = 0;
    while (in.next(tag, bytes)) {
        const int slot = tag & 31;
        const int what = tag >> 5;
        if (first && what == 6 && bytes.size() >= 3) {
            server::state.gameMode = static_cast<GameMode>(bytes[0] % 3);
            server::state.maxPlayers = 1 + bytes[1] % MAX_PLAYERS;
            server::state.verifyPlayers = bytes[2] & 1;
            server::state.autoBalance = bytes[2] & 2;
            server::state.maxScore = bytes[2] >> 2;
        }
        first = false;
        if (!prepared) {
            server::prepareSlots();
            prepared = true;
        }
        switch (what) {
        case 0:
            link.inject(slot, bytes);
            break;
        case 1:
            link.connect(slot);
            break;
        case 2:
            link.end(slot, !bytes.empty() && (bytes[0] & 1));
            break;
        case 3:
            clock.t += bytes.size() >= 2 ? bytes[0] | bytes[1] << 8 : 50;
            break;
        case 4:
            master.inject(bytes);
            break;
        case 5: {
            net::Packet* p = net::Packet::make(bytes.data(), bytes.size());
            p->playerIndex = static_cast<uint16_t>((slot + 1) % MAX_PLAYERS);
            p->playerId = FakeLink::addressFor(slot);
            link.inbox.push_back(p);
            break;
        }
        case 7: {
            net::Packet* p = net::Packet::make(bytes.data(), bytes.size());
            p->playerIndex = static_cast<uint16_t>(slot + MAX_PLAYERS);
            p->playerId = FakeLink::addressFor(slot);
            link.inbox.push_back(p);
            break;
        }
        default:
            break;
        }
        {
            server::Lock lock(server::serverLock);
            if (what == 3)
                server::runCycle(lock);
            while (net::Packet* p = link.receive()) {
                server::handlePacket(*p, lock);
                link.release(p);
            }
        }
        checkState(link, checked);
        checked = link.sent.size();
        if (link.sent.size() > 4096) {
            link.sent.clear();
            checked = 0;
        }
    }
    server::setLogSink(nullptr);
    server::state.gamePeer = nullptr;
    server::state.masterPeer = nullptr;
    server::state.clock = nullptr;
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    net::PlayerID server;
    net::PlayerID::fromString("192.0.2.5", 23500, server);
    auto at = [](int what, int slot) { return static_cast<uint8_t>(what << 5 | slot); };

    InfoPacket info;
    info.info.name = "Ann";
    info.info.car = "Scout";
    info.info.weapons[0] = "M79";
    info.info.team = TEAM_COPS;
    info.version = PROTOCOL_VERSION;
    PositionPacket position;
    position.time = 123456;
    position.position = Vec3(1, 2, 3);
    position.orientation = Quat{0, 0, 0, 1};
    ShotPacket shot;
    shot.firing = true;
    shot.hardpoint = 1;
    DeathPacket death;
    death.index = 0;
    death.killer = 1;
    ChatPacket chat;
    chat.text = "hello";
    ChatPacket rcon;
    rcon.text = "rcon login rcon";
    rcon.remoteConsole = true;
    ChatPacket command;
    command.text = "status";
    command.remoteConsole = true;
    BreakPacket broke;
    broke.part = 0;
    SpawnPacket spawn;
    spawn.car = "Scout";
    spawn.weapons[0] = "M79";
    SpawnQueryPacket query;
    query.point = 3;
    DamagePacket damage;
    damage.damage = 30;
    NameChangePacket rename;
    rename.name = "Ann";

    for (int mode = 0; mode < 3; ++mode) {
        Records r;
        r.add(at(6, 0), std::vector<uint8_t>{static_cast<uint8_t>(mode), 7, 2 | (3 << 2)});
        r.add(at(1, 0), std::string_view());
        r.add(at(0, 0), info.build());
        r.add(at(1, 1), std::string_view());
        InfoPacket bob = info;
        bob.info.name = "Ann";  // taken: the server picks another
        bob.info.team = TEAM_SCAVENGERS;
        r.add(at(0, 1), bob.build());
        r.add(at(0, 0), spawn.build());
        r.add(at(0, 0), position.build());
        r.add(at(0, 1), shot.build());
        r.add(at(0, 1), damage.build());
        r.add(at(0, 0), death.build());
        r.add(at(0, 1), chat.build());
        r.add(at(0, 1), rcon.build());
        r.add(at(0, 1), command.build());
        r.add(at(0, 0), broke.build());
        r.add(at(0, 0), query.build());
        r.add(at(0, 1), rename.build());
        r.add(at(3, 0), std::vector<uint8_t>{0x10, 0x27});
        r.add(at(5, 0), position.build());
        r.add(at(7, 3), info.build());
        r.add(at(0, 0), std::vector<uint8_t>{net::ID_NEW_INCOMING_CONNECTION});
        r.add(at(2, 1), std::vector<uint8_t>{1});
        r.add(at(3, 0), std::vector<uint8_t>{0x60, 0xEA});
        r.add(at(2, 0), std::vector<uint8_t>{0});
        seeds.add(r.bytes());
    }
    // Players checked at the master server: the challenge, the master's word, a row id.
    Records v;
    v.add(at(6, 0), std::vector<uint8_t>{1, 11, 1});
    v.add(at(4, 0), std::vector<uint8_t>{net::ID_CONNECTION_REQUEST_ACCEPTED});
    v.add(at(3, 0), std::vector<uint8_t>{0x10, 0x27});
    v.add(at(1, 2), std::string_view());
    v.add(at(0, 2), info.build());
    VerifyPacket verify;
    verify.challenge = "abcdefgh";
    verify.player = FakeLink::addressFor(2);
    v.add(at(4, 0), verify.build());
    RowIdPacket row;
    row.rowId = 5;
    v.add(at(4, 0), row.build());
    v.add(at(3, 0), std::vector<uint8_t>{0x10, 0x27});
    v.add(at(4, 0), std::vector<uint8_t>{net::ID_CONNECTION_LOST});
    seeds.add(v.bytes());
}
