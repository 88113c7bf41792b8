// Builders and readers of every game message, as one table: for each message the length,
// the bytes at every field offset (offsets written out as numbers, values encoded here by
// hand), zero in every byte that no field claims, and the round trip through its reader.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "core/bytes.h"

using namespace protocol;

namespace {

// ---- independent little-endian encoding ----

Bytes le32(uint32_t v)
{
    // Each cast keeps the low eight bits, so the shifts pick the bytes out from the lowest up:
    // 0x01020304 becomes 04 03 02 01. The shifts work on the value and not on memory, so the
    // result is the same whatever byte order the host has.
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// The conversion to unsigned wraps modulo 2^32, which keeps the two's complement pattern: -2
// becomes 0xFFFFFFFE and goes out as FE FF FF FF.
Bytes i32(int32_t v) { return le32(static_cast<uint32_t>(v)); }
Bytes f32(float f)
{
    uint32_t u;
    // Copies the bit pattern, where a cast would convert the number. 12.5f has the pattern
    // 0x41480000 and so gives the bytes 00 00 48 41.
    std::memcpy(&u, &f, 4);
    return le32(u);
}
Bytes floats(std::initializer_list<float> fs)
{
    Bytes out;
    for (float f : fs) {
        Bytes b = f32(f);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}
// The text and zeros up to the width.
Bytes txt(const std::string& s, std::size_t width)
{
    Bytes b(s.begin(), s.end());
    // Works both ways: a shorter text is filled up with zeros, a longer one is cut at the width. A
    // text of exactly the width gets no zero behind it.
    b.resize(width, 0);
    return b;
}

net::PlayerID address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    net::PlayerID id;
    uint8_t bytes[4] = {a, b, c, d};
    std::memcpy(&id.binaryAddress, bytes, 4);  // network order: first octet first in memory
    // The port is kept as a plain number, unlike the address above, and takes its byte order only
    // when it is written: 23500 is 0x5BCC and appears in the tables below as CC 5B.
    id.port = port;
    return id;
}

// ---- the table ----

struct Field {
    // Counted from the first byte of the whole message, so in a timestamped message the five bytes
    // of marker and time are included.
    std::size_t offset;
    Bytes bytes;
};

// One row of the table with the packet's type taken out of it: the built bytes and a reading
// function stand in for the packet, so the same parameterised tests run over every message.
struct Case {
    std::string name;
    std::size_t length;         // from the catalogue, written out
    std::size_t declared;       // the struct's LENGTH
    // Tells where the message's own identifier stands: at byte 5 when true, behind the marker 26
    // and the four time bytes, otherwise at byte 0.
    bool timestamped;
    Bytes built;
    // Reads the bytes; on success gives the message built again from what was read.
    std::function<ReadResult(const void*, std::size_t, Bytes*)> read;
    // Need not cover the whole message. A byte that no entry covers must be zero in the built
    // message, so leaving out a field that is set makes the layout test fail.
    std::vector<Field> fields;
};

// Ties a filled packet to its expected bytes. The packet is built once, here, and only its type
// lives on inside the reading function, so later changes to the caller's packet do not reach the
// case.
template <typename P>
Case makeCase(std::string name, std::size_t length, bool timestamped, const P& packet, std::vector<Field> fields)
{
    auto read = [](const void* data, std::size_t size, Bytes* rebuilt) {
        // A new packet for every read, so a field that the reader fails to fill shows its default
        // in the rebuilt bytes and not the value the case was built with.
        P p;
        ReadResult r = p.read(data, size);
        // The output is written only after a successful read, and callers that care only about the
        // result pass null.
        if (r == ReadResult::OK && rebuilt)
            *rebuilt = p.build();
        return r;
    };
    return {std::move(name), length, P::LENGTH, timestamped, packet.build(), read, std::move(fields)};
}

const Bytes MINUS_ONE = {0xFF, 0xFF, 0xFF, 0xFF};

std::vector<Case> makeCases()
{
    std::vector<Case> cases;

    LoginPacket login;
    login.userName = "Bob_the_driver";
    login.passwordDigest = "0123456789abcdef0123456789abcdef01234567";
    login.gamePort = 23456;
    // The digest covers bytes 37 to 76 and byte 77 is left unclaimed, so it must be the zero that
    // ends the digest. The port then follows at 78 as a full 32-bit number, which gives 78 + 4 =
    // 82.
    cases.push_back(makeCase("ID_LOGIN", 82, false, login,
                             {{0, {81}},
                              {5, txt("Bob_the_driver", 32)},
                              {37, txt("0123456789abcdef0123456789abcdef01234567", 40)},
                              {78, i32(23456)}}));

    UnauthorizedPacket unauthorized;
    unauthorized.reason = "Wrong password.";
    cases.push_back(makeCase("ID_UNAUTHORIZED", 37, false, unauthorized, {{0, {82}}, {5, txt("Wrong password.", 32)}}));

    // Only the identifier is claimed, so the other eight bytes must all be zero.
    cases.push_back(makeCase("ID_AUTHORIZED", 9, false, AuthorizedPacket{}, {{0, {83}}}));

    VerifyPacket verify;
    verify.challenge = "a!B~ 9zq";
    verify.player = address(192, 0, 2, 5, 23500);
    // The challenge ends at byte 12 and byte 13 must be its zero. The address takes 14 to 17 and
    // the port 18 and 19; the last two bytes, 20 and 21, are unclaimed and so must be zero as
    // well.
    cases.push_back(makeCase("ID_VERIFY", 22, false, verify,
                             {{0, {84}}, {5, txt("a!B~ 9zq", 8)}, {14, {0xC0, 0x00, 0x02, 0x05}}, {18, {0xCC, 0x5B}}}));

    ServerJoinPacket join;
    join.server = address(198, 51, 100, 7, 2345);
    // Port 2345 is 0x0929, low byte first 29 09. Bytes 11 and 12 behind it must be zero, as after
    // every address and port in these messages.
    cases.push_back(makeCase("ID_SERVERJOIN", 13, false, join, {{0, {85}}, {5, {198, 51, 100, 7}}, {9, {0x29, 0x09}}}));

    PositionPacket position;
    // Four different bytes with the top bit set: a swapped byte order or a detour through a type
    // that cannot hold the value would show in bytes 1 to 4.
    position.time = 0xA1B2C3D4u;
    position.index = 7;
    position.position = {1.5f, -2.25f, 3.125f};
    position.linearVelocity = {4.5f, 5.5f, 6.5f};
    position.angularVelocity = {-7.5f, 8.25f, 90.0f};
    position.orientation = {0.125f, 0.25f, 0.375f, 0.875f};
    position.aimYaw = 33.5f;
    position.aimPitch = -12.75f;
    position.controls = 0x15;  // brake, steer left, handbrake
    // Byte 0 holds the timestamp marker and the message's own identifier comes at byte 5. From 10
    // on the fields follow without gaps: three vectors of 12 bytes reach 46, the four orientation
    // floats reach 62, two angles reach 70, and one byte of control bits makes 71.
    cases.push_back(makeCase("ID_POSITION", 71, true, position,
                             {{0, {26}},
                              {1, le32(0xA1B2C3D4u)},
                              {5, {86}},
                              {6, i32(7)},
                              {10, floats({1.5f, -2.25f, 3.125f})},
                              {22, floats({4.5f, 5.5f, 6.5f})},
                              {34, floats({-7.5f, 8.25f, 90.0f})},
                              {46, floats({0.125f, 0.25f, 0.375f, 0.875f})},
                              {62, f32(33.5f)},
                              {66, f32(-12.75f)},
                              {70, {0x15}}}));

    ShotPacket shot;
    shot.time = 0x01020304u;
    shot.index = 3;
    shot.origin = {10.5f, 11.5f, 12.5f};
    shot.velocity = {-100.0f, 200.0f, 300.5f};
    shot.firing = true;
    shot.shotCounter = 123456;
    shot.randomCursor = 987654;
    shot.hardpoint = 1;
    // The one-byte firing flag at 34 pushes the counter to 35 and the cursor to 39, so neither
    // lies on a multiple of four. The layout is packed and cannot be had by copying an ordinarily
    // aligned struct.
    cases.push_back(makeCase("ID_SHOT", 44, true, shot,
                             {{0, {26}},
                              {1, le32(0x01020304u)},
                              {5, {87}},
                              {6, i32(3)},
                              {10, floats({10.5f, 11.5f, 12.5f})},
                              {22, floats({-100.0f, 200.0f, 300.5f})},
                              {34, {1}},
                              {35, i32(123456)},
                              {39, i32(987654)},
                              {43, {1}}}));

    DeathPacket death;
    death.index = 4;
    death.killer = 9;
    cases.push_back(makeCase("ID_DEATH", 9, false, death, {{0, {88}}, {1, i32(4)}, {5, i32(9)}}));

    RowIdPacket rowId;
    rowId.rowId = 74565;
    // Has the same identifier and length as ID_DEATH, so those two alone do not tell the messages
    // apart. Here bytes 1 to 4 must be zero and the number stands at 5, where the other form
    // carries the killer.
    cases.push_back(makeCase("ID_DEATH_row_id", 9, false, rowId, {{0, {88}}, {5, i32(74565)}}));

    InfoPacket info;
    // The message's index and the one inside the record are separate fields at bytes 1 and 5;
    // different values make a mix-up of the two visible.
    info.index = 5;
    info.info.index = 6;
    info.info.name = "Ann";
    info.info.frags = 11;
    info.info.deaths = 22;
    info.info.ping = 33;
    info.info.broken = 0x81;
    info.info.team = -1;
    info.info.car = "Scout";
    info.info.weapons[0] = "MG";
    info.info.weapons[1] = "Rocket";
    info.info.weapons[2] = "Laser";
    info.version = 0.48f;
    // The player record runs from byte 5 to 182, which is 178 bytes, and the version float follows
    // at 183. The bit mask and the team take one byte each, so team -1 is the single byte FF.
    cases.push_back(makeCase("ID_INFO", 187, false, info,
                             {{0, {89}},
                              {1, i32(5)},
                              {5, i32(6)},
                              {9, txt("Ann", 32)},
                              {41, i32(11)},
                              {45, i32(22)},
                              {49, i32(33)},
                              {53, {0x81}},
                              {54, {0xFF}},
                              {55, txt("Scout", 32)},
                              {87, txt("MG", 32)},
                              {119, txt("Rocket", 32)},
                              {151, txt("Laser", 32)},
                              {183, {0x8F, 0xC2, 0xF5, 0x3E}}}));

    ChatPacket teamChat;
    teamChat.index = -1;
    teamChat.teamOnly = true;
    teamChat.text = "hello";
    // Bytes 5 and 6 are two separate flags. This case claims only the first and the next case only
    // the second, so each also checks that the other flag stays zero.
    cases.push_back(makeCase("ID_MESSAGE_team", 135, false, teamChat,
                             {{0, {90}}, {1, MINUS_ONE}, {5, {1}}, {7, txt("hello", 128)}}));

    ChatPacket rcon;
    rcon.index = 2;
    rcon.remoteConsole = true;
    rcon.text = "status";
    cases.push_back(makeCase("ID_MESSAGE_rcon", 135, false, rcon,
                             {{0, {90}}, {1, i32(2)}, {6, {1}}, {7, txt("status", 128)}}));

    BreakPacket brk;
    brk.index = 2;
    brk.part = 0x0506;
    // The part number goes out as four bytes although it would fit in two: 0x0506 becomes 06 05 00
    // 00.
    cases.push_back(makeCase("ID_BREAK", 9, false, brk, {{0, {91}}, {1, i32(2)}, {5, i32(0x0506)}}));

    SpawnPacket spawn;
    spawn.index = 8;
    // Twelve different values, 0.5 to 11.5, so a transposed or shifted pose matrix would not match
    // the expected order. They fill bytes 5 to 52.
    for (int i = 0; i < 12; ++i)
        spawn.pose.m[i] = 0.5f + static_cast<float>(i);
    spawn.family = 1;
    spawn.car = "Scout";
    spawn.weapons[0] = "MG";
    spawn.weapons[1] = "Rocket";
    spawn.weapons[2] = "Laser";
    cases.push_back(makeCase(
        "ID_SPAWN", 182, false, spawn,
        {{0, {92}},
         {1, i32(8)},
         {5, floats({0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f})},
         {53, {1}},
         {54, txt("Scout", 32)},
         {86, txt("MG", 32)},
         {118, txt("Rocket", 32)},
         {150, txt("Laser", 32)}}));

    EndGamePacket endGame;
    endGame.secondsToNextGame = 20.0f;
    // The index is not set here, yet bytes 1 to 4 must hold minus one; the same goes for
    // ID_START_GAME below. The float 20.0 is 0x41A00000, written low byte first.
    cases.push_back(makeCase("ID_END_GAME", 9, false, endGame, {{0, {93}}, {1, MINUS_ONE}, {5, {0x00, 0x00, 0xA0, 0x41}}}));

    GameInfoPacket gameInfo;
    gameInfo.index = 3;
    gameInfo.server = address(203, 0, 113, 9, 23500);
    gameInfo.serverName = "Cindervale Arena";
    gameInfo.mapName = "Canyon";
    gameInfo.maxMapTime = 10;
    gameInfo.gameMode = TEAM_DEATHMATCH;
    gameInfo.teamScores[0] = 4;
    gameInfo.teamScores[1] = -2;
    gameInfo.mapElapsedMs = 0x89ABCDEFu;
    // The server's address and port fill 5 to 10, and 11 and 12 stay zero. The two names take 32
    // bytes each, and from 77 on there are only 32-bit numbers: 77 + 5 * 4 = 97.
    cases.push_back(makeCase("ID_GAME_INFO", 97, false, gameInfo,
                             {{0, {94}},
                              {1, i32(3)},
                              {5, {203, 0, 113, 9}},
                              {9, {0xCC, 0x5B}},
                              {13, txt("Cindervale Arena", 32)},
                              {45, txt("Canyon", 32)},
                              {77, i32(10)},
                              {81, i32(1)},
                              {85, i32(4)},
                              {89, i32(-2)},
                              {93, le32(0x89ABCDEFu)}}));

    cases.push_back(makeCase("ID_START_GAME", 5, false, StartGamePacket{}, {{0, {95}}, {1, MINUS_ONE}}));

    DamagePacket damage;
    damage.index = 6;
    damage.damage = 12.5f;
    cases.push_back(makeCase("ID_DAMAGE", 9, false, damage, {{0, {96}}, {1, i32(6)}, {5, f32(12.5f)}}));

    SpawnQueryPacket query;
    query.index = -1;
    query.point = 17;
    cases.push_back(makeCase("ID_SPAWN_QUERY", 9, false, query, {{0, {97}}, {1, MINUS_ONE}, {5, i32(17)}}));

    DisconnectionPacket disconnection;
    disconnection.index = 12;
    disconnection.reason = "was kicked.";
    cases.push_back(makeCase("ID_DISCONNECTION", 69, false, disconnection,
                             {{0, {98}}, {1, i32(12)}, {5, txt("was kicked.", 64)}}));

    PingReportPacket ping;
    ping.index = 13;
    ping.ping = 87;
    cases.push_back(makeCase("ID_PING_REPORT", 9, false, ping, {{0, {99}}, {1, i32(13)}, {5, i32(87)}}));

    NameChangePacket rename;
    rename.index = 14;
    rename.name = "Ann0";
    cases.push_back(makeCase("ID_NAME_CHANGE", 37, false, rename, {{0, {100}}, {1, i32(14)}, {5, txt("Ann0", 32)}}));

    return cases;
}

const std::vector<Case>& allCases()
{
    // Built on the first call and kept until the program ends, so the references that caseNamed
    // gives out stay valid. The cases are shared by all tests, which is why the tests below change
    // copies of the bytes.
    static const std::vector<Case> cases = makeCases();
    return cases;
}

const Case& caseNamed(const std::string& name)
{
    for (const Case& c : allCases())
        if (c.name == name)
            return c;
    // A misspelt name ends the calling test with an exception, so it cannot pass by checking
    // nothing.
    throw std::runtime_error("no case " + name);
}

class EveryMessage : public ::testing::TestWithParam<Case> {};

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits and underscores only. That is why the variants of one message carry a suffix.
std::string caseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

}  // namespace

TEST_P(EveryMessage, LengthFieldOffsetsAndZeroFill)
{
    const Case& c = GetParam();
    EXPECT_EQ(c.declared, c.length);
    // Has to stop the test on a mismatch: the loops below index the built bytes up to the
    // catalogue length.
    ASSERT_EQ(c.built.size(), c.length);
    std::vector<bool> claimed(c.length, false);
    for (const Field& f : c.fields) {
        // Checked before the slice is taken, since iterators past the end would be undefined
        // behaviour. A field that ends exactly at the length is allowed.
        ASSERT_LE(f.offset + f.bytes.size(), c.length) << "field at " << f.offset;
        Bytes actual(c.built.begin() + static_cast<std::ptrdiff_t>(f.offset),
                     c.built.begin() + static_cast<std::ptrdiff_t>(f.offset + f.bytes.size()));
        EXPECT_EQ(actual, f.bytes) << "field at offset " << f.offset;
        for (std::size_t i = 0; i < f.bytes.size(); ++i)
            claimed[f.offset + i] = true;
    }
    for (std::size_t i = 0; i < c.length; ++i)
        if (!claimed[i]) {
            EXPECT_EQ(c.built[i], 0) << "unset byte " << i;
        }
}

// Compares bytes and not fields, so it works for every packet type. A field that the reader drops
// shows up as soon as its value in the case differs from the default.
TEST_P(EveryMessage, RoundTrip)
{
    const Case& c = GetParam();
    Bytes rebuilt;
    ASSERT_EQ(c.read(c.built.data(), c.built.size(), &rebuilt), ReadResult::OK);
    EXPECT_EQ(rebuilt, c.built);
}

// A length must match exactly: one byte more, one byte less and no bytes at all give the same
// answer. A null pointer counts as a wrong length even when the length given with it is right.
TEST_P(EveryMessage, WrongLengthsAreRefused)
{
    const Case& c = GetParam();
    Bytes longer = c.built;
    longer.push_back(0);
    EXPECT_EQ(c.read(longer.data(), longer.size(), nullptr), ReadResult::WRONG_LENGTH);
    EXPECT_EQ(c.read(c.built.data(), c.built.size() - 1, nullptr), ReadResult::WRONG_LENGTH);
    EXPECT_EQ(c.read(c.built.data(), 0, nullptr), ReadResult::WRONG_LENGTH);
    EXPECT_EQ(c.read(nullptr, c.length, nullptr), ReadResult::WRONG_LENGTH);
}

TEST_P(EveryMessage, AnotherIdentifierIsRefused)
{
    const Case& c = GetParam();
    Bytes other = c.built;
    // The identifiers in the table run from 81 to 100, so 101 belongs to none of its messages. The
    // length is left right, so the identifier is what the refusal must come from.
    other[c.timestamped ? 5 : 0] = 101;
    EXPECT_EQ(c.read(other.data(), other.size(), nullptr), ReadResult::WRONG_ID);
    if (c.timestamped) {
        // The same bytes without the timestamp prefix in front.
        Bytes bare = c.built;
        // Puts the message's own identifier where the marker 26 belongs, for instance 86 at byte 0
        // of ID_POSITION. A reader of a timestamped message must insist on the marker and not
        // accept the identifier there.
        bare[0] = bare[5];
        EXPECT_EQ(c.read(bare.data(), bare.size(), nullptr), ReadResult::WRONG_ID);
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryMessage, ::testing::ValuesIn(allCases()), caseName);

TEST(Messages, NonFiniteFloatsAreRefused)
{
    struct Row {
        const char* message;
        std::vector<std::size_t> offsets;
    };
    // The offsets step by four through every float of a message: ID_POSITION has 15 of them, from
    // 10 to 66. ID_INFO also has a float but is not in this list, because its version is read
    // without such a check, as a later test shows.
    const Row rows[] = {
        {"ID_POSITION", {10, 14, 18, 22, 26, 30, 34, 38, 42, 46, 50, 54, 58, 62, 66}},
        {"ID_SHOT", {10, 14, 18, 22, 26, 30}},
        {"ID_SPAWN", {5, 9, 13, 17, 21, 25, 29, 33, 37, 41, 45, 49}},
        {"ID_END_GAME", {5}},
        {"ID_DAMAGE", {5}},
    };
    const uint32_t patterns[] = {0x7FC00000u, 0xFF800000u, 0x7F800000u};  // NaN, -inf, +inf
    for (const Row& row : rows) {
        const Case& c = caseNamed(row.message);
        for (std::size_t offset : row.offsets)
            for (uint32_t pattern : patterns) {
                SCOPED_TRACE(std::string(row.message) + " offset " + std::to_string(offset));
                // A new copy for each pattern, so exactly one float is bad at a time and a check
                // missing for a single offset cannot hide behind another.
                Bytes bad = c.built;
                Bytes b = le32(pattern);
                std::copy(b.begin(), b.end(), bad.begin() + static_cast<std::ptrdiff_t>(offset));
                EXPECT_EQ(c.read(bad.data(), bad.size(), nullptr), ReadResult::BAD_VALUE);
            }
    }
}

TEST(Messages, FailedReadLeavesTheTargetAsItWas)
{
    DamagePacket d;
    d.index = 4;
    d.damage = 3.0f;
    // These bytes carry index 6, a good value that stands before the bad float. The target must
    // still show 4 afterwards, so a reader may not store fields into it until the whole message
    // has passed.
    Bytes bad = caseNamed("ID_DAMAGE").built;
    Bytes nan = le32(0x7FC00000u);
    std::copy(nan.begin(), nan.end(), bad.begin() + 5);
    EXPECT_EQ(d.read(bad.data(), bad.size()), ReadResult::BAD_VALUE);
    EXPECT_EQ(d.index, 4);
    EXPECT_EQ(d.damage, 3.0f);
}

// Reading and judging the version are two steps: the reader accepts any float, even a NaN, and
// isProtocolVersion decides afterwards. A caller that skips the second step would go on with a
// player of another version.
TEST(Messages, VersionFieldIsReadAsItCame)
{
    Bytes bytes = caseNamed("ID_INFO").built;
    Bytes nan = le32(0x7FC00000u);
    std::copy(nan.begin(), nan.end(), bytes.begin() + 183);
    InfoPacket p;
    ASSERT_EQ(p.read(bytes.data(), bytes.size()), ReadResult::OK);
    EXPECT_FALSE(isProtocolVersion(p.version));

    Bytes v049 = {0x48, 0xE1, 0xFA, 0x3E};  // 0.49f
    std::copy(v049.begin(), v049.end(), bytes.begin() + 183);
    // Reads into the packet that still holds the NaN from before, so a successful read has to
    // overwrite the field.
    ASSERT_EQ(p.read(bytes.data(), bytes.size()), ReadResult::OK);
    EXPECT_EQ(p.version, 0.49f);
    EXPECT_FALSE(isProtocolVersion(p.version));

    Bytes v048 = {0x8F, 0xC2, 0xF5, 0x3E};
    std::copy(v048.begin(), v048.end(), bytes.begin() + 183);
    ASSERT_EQ(p.read(bytes.data(), bytes.size()), ReadResult::OK);
    EXPECT_TRUE(isProtocolVersion(p.version));
}

TEST(Messages, PlayerRecordFieldsReadBack)
{
    InfoPacket p;
    const Bytes& bytes = caseNamed("ID_INFO").built;
    ASSERT_EQ(p.read(bytes.data(), bytes.size()), ReadResult::OK);
    EXPECT_EQ(p.index, 5);
    EXPECT_EQ(p.info.index, 6);
    EXPECT_EQ(p.info.name, "Ann");
    EXPECT_EQ(p.info.frags, 11);
    EXPECT_EQ(p.info.deaths, 22);
    EXPECT_EQ(p.info.ping, 33);
    // The mask must come back as 129 and the team as -1, though both are single bytes with the top
    // bit set: the first is read unsigned, the second signed.
    EXPECT_EQ(p.info.broken, 0x81);
    EXPECT_EQ(p.info.team, -1);
    EXPECT_EQ(p.info.car, "Scout");
    EXPECT_EQ(p.info.weapons[2], "Laser");
}

// Texts that fill their whole field carry no terminator: readers take the full width and stop
// there, though the next field's bytes follow at once.
TEST(Messages, FullWidthTextsWithoutTerminator)
{
    struct Row {
        const char* message;
        std::size_t offset;
        std::size_t width;
    };
    const Row rows[] = {
        {"ID_LOGIN", 5, 32},    {"ID_UNAUTHORIZED", 5, 32}, {"ID_INFO", 9, 32},     {"ID_INFO", 55, 32},
        {"ID_INFO", 87, 32},    {"ID_INFO", 119, 32},       {"ID_INFO", 151, 32},   {"ID_MESSAGE_team", 7, 128},
        {"ID_SPAWN", 54, 32},   {"ID_SPAWN", 86, 32},       {"ID_SPAWN", 118, 32},  {"ID_SPAWN", 150, 32},
        {"ID_DISCONNECTION", 5, 64}, {"ID_NAME_CHANGE", 5, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.message) + " offset " + std::to_string(row.offset));
        const Case& c = caseNamed(row.message);
        Bytes full = c.built;
        // The letters repeat after 26, so a 32-byte field holds A to Z and then A to F. With no
        // zero in it, a reader or builder that reserves the last byte for a terminator would lose
        // the final letter.
        for (std::size_t i = 0; i < row.width; ++i)
            full[row.offset + i] = static_cast<uint8_t>('A' + i % 26);
        Bytes rebuilt;
        ASSERT_EQ(c.read(full.data(), full.size(), &rebuilt), ReadResult::OK);
        EXPECT_EQ(rebuilt, full);
    }

    Bytes chat = caseNamed("ID_MESSAGE_team").built;
    std::fill(chat.begin() + 7, chat.end(), 'x');
    ChatPacket p;
    ASSERT_EQ(p.read(chat.data(), chat.size()), ReadResult::OK);
    EXPECT_EQ(p.text, std::string(128, 'x'));

    Bytes info = caseNamed("ID_INFO").built;
    // Byte 41, right behind the name, is the low byte of the frags and holds 11. A reader that
    // looked for a terminator would run into it and return a name longer than 32.
    std::fill(info.begin() + 9, info.begin() + 41, 'n');
    InfoPacket ip;
    ASSERT_EQ(ip.read(info.data(), info.size()), ReadResult::OK);
    EXPECT_EQ(ip.info.name, std::string(32, 'n'));
    EXPECT_EQ(ip.info.frags, 11);
}

// The field width is a hard limit and the message never grows: 200 characters leave 128 in a
// message of 135 bytes. The last byte of each of these fields may be text.
TEST(Messages, LongerTextsAreCutToTheirField)
{
    ChatPacket chat;
    chat.text = std::string(200, 'c');
    Bytes b = chat.build();
    ASSERT_EQ(b.size(), 135u);
    EXPECT_EQ(Bytes(b.begin() + 7, b.end()), Bytes(128, 'c'));

    NameChangePacket rename;
    rename.name = std::string(40, 'n');
    b = rename.build();
    ASSERT_EQ(b.size(), 37u);
    EXPECT_EQ(Bytes(b.begin() + 5, b.end()), Bytes(32, 'n'));

    DisconnectionPacket bye;
    bye.reason = std::string(100, 'r');
    b = bye.build();
    ASSERT_EQ(b.size(), 69u);
    EXPECT_EQ(Bytes(b.begin() + 5, b.end()), Bytes(64, 'r'));
}

// These two fields differ from the other texts: the last of their 32 bytes stays zero, so at most
// 31 characters go out. Even the map name of exactly 32 loses one.
TEST(Messages, GameInfoNamesKeepTheirTerminator)
{
    GameInfoPacket g;
    g.serverName = std::string(40, 's');
    g.mapName = std::string(32, 'm');
    Bytes b = g.build();
    ASSERT_EQ(b.size(), 97u);
    EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 44), Bytes(31, 's'));
    EXPECT_EQ(b[44], 0);
    EXPECT_EQ(Bytes(b.begin() + 45, b.begin() + 76), Bytes(31, 'm'));
    EXPECT_EQ(b[76], 0);

    GameInfoPacket back;
    ASSERT_EQ(back.read(b.data(), b.size()), ReadResult::OK);
    EXPECT_EQ(back.serverName, std::string(31, 's'));
}

TEST(Messages, DigestAndChallengeKeepTheirTerminator)
{
    LoginPacket login;
    login.passwordDigest = std::string(45, 'f');
    Bytes b = login.build();
    EXPECT_EQ(Bytes(b.begin() + 37, b.begin() + 77), Bytes(40, 'f'));
    EXPECT_EQ(b[77], 0);

    VerifyPacket verify;
    verify.challenge = "0123456789";
    b = verify.build();
    // Ten characters are cut to eight, and the zero at 13 stands outside the eight. The digest
    // above works alike: 45 characters become 40, with the zero at 77.
    EXPECT_EQ(Bytes(b.begin() + 5, b.begin() + 13), txt("01234567", 8));
    EXPECT_EQ(b[13], 0);
}

TEST(Messages, TextsAreNotCutInsideAUtf8Character)
{
    NameChangePacket rename;
    rename.name = std::string(31, 'a') + "\xC3\xA9";  // 31 letters and a two-byte character
    // The character would take bytes 32 and 33 of a 32-byte field. Cutting at the width would
    // leave its first byte alone, so the whole character goes and the last byte of the field is
    // zero.
    Bytes b = rename.build();
    EXPECT_EQ(Bytes(b.begin() + 5, b.end()), txt(std::string(31, 'a'), 32));

    ChatPacket chat;
    chat.text = std::string(126, 'a') + "\xE2\x82\xAC";  // the euro sign ends at byte 129
    b = chat.build();
    EXPECT_EQ(Bytes(b.begin() + 7, b.end()), txt(std::string(126, 'a'), 128));

    // A character that ends exactly at the width stays.
    chat.text = std::string(125, 'a') + "\xE2\x82\xAC" + "zz";
    // 125 letters and three bytes make exactly 128, so only the two letters behind them are
    // dropped.
    b = chat.build();
    EXPECT_EQ(Bytes(b.begin() + 7, b.end()), txt(std::string(125, 'a') + "\xE2\x82\xAC", 128));

    // Bytes that are no UTF-8 are cut at the width.
    EXPECT_EQ(cutText(std::string(40, '\x80'), 32), std::string(32, '\x80'));
}

TEST(Messages, ShotHardpointAndCeaseFire)
{
    const Case& c = caseNamed("ID_SHOT");
    Bytes b = c.built;
    // 2 is the highest hardpoint accepted. 3 is refused, and so is 0xFF, which would be -1 if the
    // byte were taken as signed.
    b[43] = 2;
    EXPECT_EQ(c.read(b.data(), b.size(), nullptr), ReadResult::OK);
    b[43] = 3;
    EXPECT_EQ(c.read(b.data(), b.size(), nullptr), ReadResult::BAD_VALUE);
    b[43] = 0xFF;
    EXPECT_EQ(c.read(b.data(), b.size(), nullptr), ReadResult::BAD_VALUE);

    // A cease fire carries zero origin, velocity and random cursor.
    ShotPacket ceaseFire;
    ceaseFire.time = 77;
    ceaseFire.shotCounter = 5;
    ceaseFire.hardpoint = 1;
    b = ceaseFire.build();
    ASSERT_EQ(b.size(), 44u);
    // 25 bytes: origin and velocity with 12 each, and the firing flag at 34.
    EXPECT_EQ(Bytes(b.begin() + 10, b.begin() + 35), Bytes(25, 0));
    EXPECT_EQ(Bytes(b.begin() + 39, b.begin() + 43), Bytes(4, 0));
    ShotPacket back;
    // Set to something other than zero beforehand, so the zero below proves that the reader stored
    // the field.
    back.randomCursor = 999;
    ASSERT_EQ(back.read(b.data(), b.size()), ReadResult::OK);
    EXPECT_EQ(back.randomCursor, 0);
    EXPECT_FALSE(back.firing);
    EXPECT_EQ(back.shotCounter, 5);
}

TEST(Messages, ControlBitsAboveFourGoOutAsZero)
{
    PositionPacket p;
    p.controls = 0xFF;
    Bytes b = p.build();
    // Only the low five bits pass: 0xFF & 0x1F is 0x1F.
    EXPECT_EQ(b[70], 0x1F);
}

TEST(Messages, RelayedPositionCarriesTheSenderAtBytes6To9)
{
    PositionPacket sent;  // a client leaves the index unset
    sent.time = 1000;
    sent.position = {1, 2, 3};
    Bytes b = sent.build();
    EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 10), Bytes(4, 0));
    // Writes the index into the finished message in place, so a relay needs no reading and
    // rebuilding. The time and the position must come through unchanged.
    ASSERT_TRUE(writePlayerIndex(b.data(), b.size(), 17));
    PositionPacket received;
    ASSERT_EQ(received.read(b.data(), b.size()), ReadResult::OK);
    EXPECT_EQ(received.index, 17);
    EXPECT_EQ(received.time, 1000u);
    EXPECT_EQ(received.position.z, 3.0f);
}

TEST(Messages, PlayerIDBytes)
{
    ByteWriter w;
    writePlayerID(w, address(192, 0, 2, 5, 23500));
    // Only six bytes are written, four of address and two of port. The two zero bytes that follow
    // them inside the messages are not part of this function's output.
    EXPECT_EQ(w.data, (Bytes{0xC0, 0x00, 0x02, 0x05, 0xCC, 0x5B}));

    net::PlayerID parsed;
    ASSERT_TRUE(net::PlayerID::fromString("192.0.2.5", 23500, parsed));
    ByteWriter w2;
    writePlayerID(w2, parsed);
    EXPECT_EQ(w2.data, w.data);

    ByteReader r(w.data.data(), w.data.size());
    net::PlayerID back = readPlayerID(r);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(back, parsed);
    EXPECT_EQ(back.toStringWithPort(), "192.0.2.5:23500");
}

TEST(PlayerInfoRecord, IsExactly178Bytes)
{
    PlayerInfo info;
    info.name = std::string(50, 'x');
    ByteWriter w;
    info.write(w);
    // The sum of the record's fields: 4 index, 32 name, 12 for frags, deaths and ping, 2 for the
    // mask and the team, 32 car and 96 for three weapons. A name of 50 characters does not change
    // it.
    EXPECT_EQ(w.size(), 178u);
    EXPECT_EQ(PlayerInfo::SIZE, 178u);
}

TEST(PlayerInfoRecord, NameComparesOverAtMost32Bytes)
{
    PlayerInfo info;
    info.name = "Ann";
    EXPECT_TRUE(info == "Ann");
    EXPECT_FALSE(info == "Ann0");
    EXPECT_FALSE(info == "An");
    // The explicit length of 8 keeps the zero and the letters behind it in the view. The
    // comparison must end at the zero, as it would for a name taken straight from a padded field.
    EXPECT_TRUE(info == std::string_view("Ann\0junk", 8));

    info.name = std::string(32, 'z');
    // Both sides count only up to 32 bytes, so a longer text equals its cut form. A text of 31 is
    // different, because the 32nd byte then decides.
    EXPECT_TRUE(info == std::string(40, 'z'));
    EXPECT_FALSE(info == std::string(31, 'z'));

    PlayerInfo freeSlot;
    EXPECT_TRUE(freeSlot == "");
}
