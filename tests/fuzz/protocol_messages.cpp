// Every game-message reader of the protocol, and the frame helpers, on one untrusted
// message. A message a reader takes has its exact length and identifier, texts within
// their fields and free of zero bytes, finite floats where the reader promises them and a
// hardpoint in range; its rebuilt bytes read back to the same bytes. A refused message
// leaves the reader's object as it was.

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/messages.h"
#include "tests/fuzz/fuzz.h"

using namespace protocol;

namespace {

// The width is inclusive: a text that fills its field completely still passes. The search for a
// zero byte covers the whole std::string, so a reader that copied a field with its padding instead
// of stopping at the first zero is caught here.
void checkText(const std::string& text, std::size_t width)
{
    FUZZ_CHECK(text.size() <= width);
    FUZZ_CHECK(text.find('\0') == std::string::npos);
}

// One NaN or infinity in a single component is enough to abort; the size of a finite value is not
// limited.
void checkFinite(const Vec3& v) { FUZZ_CHECK(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)); }

void checkInfo(const PlayerInfo& info)
{
    checkText(info.name, NAME_WIDTH);
    checkText(info.car, NAME_WIDTH);
    for (const std::string& w : info.weapons)
        checkText(w, NAME_WIDTH);
}

// What each reader promises beyond its length and identifier.
void checkFields(const LoginPacket& p)
{
    checkText(p.userName, NAME_WIDTH);
    // The bound is one above DIGEST_DIGITS, and only length and zero bytes are looked at: a text
    // that is not made of digits passes.
    checkText(p.passwordDigest, DIGEST_DIGITS + 1);
}
void checkFields(const UnauthorizedPacket& p) { checkText(p.reason, REFUSAL_WIDTH); }
// The empty overloads are needed, because readAs calls checkFields for its packet type whether or
// not there is anything to promise.
void checkFields(const AuthorizedPacket&) {}
void checkFields(const VerifyPacket& p) { checkText(p.challenge, CHALLENGE_LENGTH + 1); }
void checkFields(const ServerJoinPacket&) {}
void checkFields(const PositionPacket& p)
{
    checkFinite(p.position);
    checkFinite(p.linearVelocity);
    checkFinite(p.angularVelocity);
    // Finite is all that is asked of the rotation; its length is not compared with 1.
    FUZZ_CHECK(std::isfinite(p.orientation.x) && std::isfinite(p.orientation.y) && std::isfinite(p.orientation.z) &&
               std::isfinite(p.orientation.w));
    FUZZ_CHECK(std::isfinite(p.aimYaw) && std::isfinite(p.aimPitch));
}
void checkFields(const ShotPacket& p)
{
    checkFinite(p.origin);
    checkFinite(p.velocity);
    FUZZ_CHECK(p.hardpoint <= MAX_HARDPOINT);
}
void checkFields(const DeathPacket&) {}
void checkFields(const RowIdPacket&) {}
void checkFields(const InfoPacket& p) { checkInfo(p.info); }
void checkFields(const ChatPacket& p) { checkText(p.text, CHAT_WIDTH); }
void checkFields(const BreakPacket&) {}
void checkFields(const SpawnPacket& p)
{
    for (float f : p.pose.m)
        FUZZ_CHECK(std::isfinite(f));
    checkText(p.car, NAME_WIDTH);
    for (const std::string& w : p.weapons)
        checkText(w, NAME_WIDTH);
}
void checkFields(const EndGamePacket& p) { FUZZ_CHECK(std::isfinite(p.secondsToNextGame)); }
void checkFields(const GameInfoPacket& p)
{
    checkText(p.serverName, INFO_TEXT_WIDTH);
    checkText(p.mapName, INFO_TEXT_WIDTH);
}
void checkFields(const StartGamePacket&) {}
void checkFields(const DamagePacket& p) { FUZZ_CHECK(std::isfinite(p.damage)); }
void checkFields(const SpawnQueryPacket&) {}
void checkFields(const DisconnectionPacket& p) { checkText(p.reason, REASON_WIDTH); }
void checkFields(const PingReportPacket&) {}
void checkFields(const NameChangePacket& p) { checkText(p.name, NAME_WIDTH); }

// Drives one reader through both outcomes. P needs a default constructor, read, build, LENGTH and
// ID, plus a checkFields overload, which is picked by the packet's type.
template <class P>
void readAs(const uint8_t* data, std::size_t size)
{
    P p;
    // Taken before read, because a refusal is judged by comparing build() on both sides of it. A
    // reader that stores fields as it goes and then refuses a later one shows up as a difference.
    const Bytes before = p.build();
    const ReadResult res = p.read(data, size);
    if (res != ReadResult::OK) {
        FUZZ_CHECK(p.build() == before);  // a refused message changes nothing
        return;
    }
    // Accepting implies the exact size, so a message with one byte too many must be refused just
    // like a cut one.
    FUZZ_CHECK(size == P::LENGTH);
    FUZZ_CHECK(messageLength(P::ID) == P::LENGTH);
    FUZZ_CHECK(packetId(data, size) == P::ID);
    checkFields(p);
    // The rebuilt bytes are not compared with the input. What must hold is that they are stable:
    // built is read into again, and building that gives built once more.
    const Bytes built = p.build();
    FUZZ_CHECK(built.size() == P::LENGTH);
    // A fresh object, so that a field which read forgets to fill cannot be hidden by the value p
    // already holds.
    P again;
    FUZZ_CHECK(again.read(built.data(), built.size()) == ReadResult::OK);
    checkFields(again);
    FUZZ_CHECK(again.build() == built);
}

void frameHelpers(const uint8_t* data, std::size_t size)
{
    const uint8_t id = packetId(data, size);
    const std::size_t at = frameOffset(data, size);
    FUZZ_CHECK(at == 0 || at == TIMESTAMP_SIZE);
    // The empty input comes first because the next branch reads data[0]. In the last branch the
    // message is stamped, and one that ends before its inner identifier must report NO_PACKET_ID.
    if (size == 0)
        FUZZ_CHECK(id == NO_PACKET_ID);
    else if (at == 0)
        FUZZ_CHECK(id == data[0]);
    else
        FUZZ_CHECK(size > STAMPED_ID_OFFSET ? id == data[STAMPED_ID_OFFSET] : id == NO_PACKET_ID);

    uint32_t time = 0;
    // The size is tested before data[0], so an empty input is never dereferenced. A stamp
    // identifier with a cut time must be refused.
    FUZZ_CHECK(readTimestamp(data, size, time) == (size >= TIMESTAMP_SIZE && data[0] == ID_TIMESTAMP));

    int32_t index = 0;
    const bool hasIndex = readPlayerIndex(data, size, index);
    // The index takes four bytes, counted from the start of the inner message, so a stamp moves it
    // by TIMESTAMP_SIZE.
    FUZZ_CHECK(hasIndex == (size >= at + INDEX_OFFSET + 4));
    // The write goes to a copy, since libFuzzer forbids changing its input.
    Bytes copy(data, data + size);
    // Derived from the size so that a run is repeatable, and cut to 32 bits: size 1 gives
    // -1640531535 and size 2 gives 1013904226, so both signs are written.
    const int32_t written = static_cast<int32_t>(size * 2654435761u);
    FUZZ_CHECK(writePlayerIndex(copy.data(), copy.size(), written) == hasIndex);
    for (std::size_t i = 0; i < size; ++i)
        if (!hasIndex || i < at + INDEX_OFFSET || i >= at + INDEX_OFFSET + 4)
            FUZZ_CHECK(copy[i] == data[i]);  // nothing but the index field changes
    if (hasIndex) {
        int32_t back = 0;
        FUZZ_CHECK(readPlayerIndex(copy.data(), copy.size(), back) && back == written);
        // The index field must not overlap the identifier, or writing one would change the other.
        FUZZ_CHECK(packetId(copy.data(), copy.size()) == id);
    }

    // The equality works both ways: the identifiers from the first to the last have no gap, and
    // NO_PACKET_ID and anything else outside find nothing.
    const MessageSpec* spec = findMessage(id);
    FUZZ_CHECK((spec != nullptr) == (id >= FIRST_MESSAGE_ID && id <= LAST_MESSAGE_ID));
    if (spec)
        FUZZ_CHECK(spec->id == id && messageName(id) && messageLength(id) == spec->length);
}

// The cut of a text never leaves the width and never splits a character of UTF-8.
void textCut(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    // The first byte chooses a width from 0 to 47, for example 100 gives 4, and the rest is the
    // text. An input of one byte therefore cuts an empty text.
    const std::size_t width = data[0] % 48;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string cut = cutText(text, width);
    FUZZ_CHECK(cut.size() <= width);
    // The result must be a prefix of the text: cutting may drop the end but not replace or add
    // bytes.
    FUZZ_CHECK(cut.size() <= text.size() && text.compare(0, cut.size(), cut) == 0);
    // Cut before a character's first byte, unless the text is not UTF-8 there.
    if (cut.size() < text.size() && (static_cast<uint8_t>(text[cut.size()]) & 0xC0) == 0x80)
        FUZZ_CHECK(cut.size() == width);
}

}  // namespace

// Every reader gets the same bytes. An accepted message must carry P::ID, so for a given input
// most calls exercise the refusal path. A new packet type needs a line here, a checkFields
// overload and a seed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    readAs<LoginPacket>(data, size);
    readAs<UnauthorizedPacket>(data, size);
    readAs<AuthorizedPacket>(data, size);
    readAs<VerifyPacket>(data, size);
    readAs<ServerJoinPacket>(data, size);
    readAs<PositionPacket>(data, size);
    readAs<ShotPacket>(data, size);
    readAs<DeathPacket>(data, size);
    readAs<RowIdPacket>(data, size);
    readAs<InfoPacket>(data, size);
    readAs<ChatPacket>(data, size);
    readAs<BreakPacket>(data, size);
    readAs<SpawnPacket>(data, size);
    readAs<EndGamePacket>(data, size);
    readAs<GameInfoPacket>(data, size);
    readAs<StartGamePacket>(data, size);
    readAs<DamagePacket>(data, size);
    readAs<SpawnQueryPacket>(data, size);
    readAs<DisconnectionPacket>(data, size);
    readAs<PingReportPacket>(data, size);
    readAs<NameChangePacket>(data, size);
    frameHelpers(data, size);
    textCut(data, size);
    return 0;
}

// Seeds come from build(), so they start with the right length and identifier, which random bytes
// would seldom reach together.
void fuzz::writeSeeds(Seeds& seeds)
{
    net::PlayerID server;
    net::PlayerID::fromString("192.0.2.5", 23500, server);

    LoginPacket login;
    login.userName = "Bob";
    login.passwordDigest = std::string(40, 'a');
    login.gamePort = 23501;
    seeds.add(login.build());
    UnauthorizedPacket refused;
    refused.reason = "Wrong password.";
    seeds.add(refused.build());
    // A message built from an untouched object is a seed too.
    seeds.add(AuthorizedPacket{}.build());
    VerifyPacket verify;
    verify.challenge = "abcdefgh";
    verify.player = server;
    seeds.add(verify.build());
    ServerJoinPacket join;
    join.server = server;
    seeds.add(join.build());
    PositionPacket position;
    position.time = 123456;
    position.index = 3;
    position.position = Vec3(1, 2, 3);
    position.orientation = Quat{0, 0, 0, 1};
    position.aimYaw = 45;
    position.controls = CONTROL_THROTTLE | CONTROL_STEER_LEFT;
    seeds.add(position.build());
    ShotPacket shot;
    shot.time = 99;
    shot.firing = true;
    shot.hardpoint = 2;
    shot.velocity = Vec3(0, 0, -500);
    seeds.add(shot.build());
    DeathPacket death;
    death.index = 1;
    death.killer = 2;
    seeds.add(death.build());
    InfoPacket info;
    info.index = 4;
    info.info.name = "Ann";
    info.info.car = "Scout";
    info.info.weapons[0] = "M79";
    info.version = PROTOCOL_VERSION;
    seeds.add(info.build());
    ChatPacket chat;
    // Each \xC3\xA9 is one character in two bytes, giving mutation some text that a cut could
    // split. The letter after the first pair also ends its escape; a hexadecimal digit there would
    // be read as part of it.
    chat.text = "hello \xC3\xA9t\xC3\xA9";
    chat.remoteConsole = true;
    seeds.add(chat.build());
    BreakPacket broke;
    broke.part = 3;
    seeds.add(broke.build());
    SpawnPacket spawn;
    spawn.index = SERVER_INDEX;
    spawn.family = 1;
    spawn.car = "Reaper";
    // Slot 1 here and slot 0 in the InfoPacket seed, so different weapon fields hold text.
    spawn.weapons[1] = "Minigun";
    seeds.add(spawn.build());
    EndGamePacket end;
    end.secondsToNextGame = 10;
    seeds.add(end.build());
    GameInfoPacket game;
    game.index = 2;
    game.server = server;
    game.serverName = "My Server";
    game.mapName = "canyon";
    game.maxMapTime = 10;
    game.gameMode = TEAM_DEATHMATCH;
    seeds.add(game.build());
    seeds.add(StartGamePacket{}.build());
    DamagePacket damage;
    damage.damage = 12.5f;
    seeds.add(damage.build());
    SpawnQueryPacket query;
    query.point = 7;
    seeds.add(query.build());
    DisconnectionPacket gone;
    gone.index = 5;
    gone.reason = "was kicked.";
    seeds.add(gone.build());
    PingReportPacket ping;
    ping.ping = 42;
    seeds.add(ping.build());
    NameChangePacket name;
    name.name = "Cid";
    seeds.add(name.build());
}
