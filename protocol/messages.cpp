#include "protocol/messages.h"

#include "core/bytes.h"

namespace protocol {

std::string cutText(std::string_view text, std::size_t width)
{
    if (text.size() <= width)
        return std::string(text);
    auto continuation = [&](std::size_t i) { return (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80; };
    // Back off to the lead byte of a character that the cut would split; a text that is not
    // UTF-8 there is cut at the width.
    std::size_t n = width;
    for (int k = 0; k < 3 && n > 0 && continuation(n); ++k)
        --n;
    if (continuation(n))
        n = width;
    return std::string(text.substr(0, n));
}

void writePlayerID(ByteWriter& w, const net::PlayerID& id)
{
    w.bytes(&id.binaryAddress, 4);
    w.u16(id.port);
}

net::PlayerID readPlayerID(ByteReader& r)
{
    net::PlayerID id;
    r.bytes(&id.binaryAddress, 4);
    id.port = r.u16();
    return id;
}

namespace {

void writeText(ByteWriter& w, std::string_view text, std::size_t width) { w.text(cutText(text, width), width); }

// A text that always keeps a terminating zero inside its field.
void writeTerminated(ByteWriter& w, std::string_view text, std::size_t width)
{
    w.text(cutText(text, width - 1), width);
}

void writeVec3(ByteWriter& w, const Vec3& v)
{
    w.f32(v.x);
    w.f32(v.y);
    w.f32(v.z);
}

Vec3 readVec3(ByteReader& r)
{
    Vec3 v;
    v.x = r.finite();
    v.y = r.finite();
    v.z = r.finite();
    return v;
}

ByteWriter frame(uint8_t id, int32_t index)
{
    ByteWriter w;
    w.data.reserve(messageLength(id));
    w.u8(id);
    w.i32(index);
    return w;
}

ByteWriter stampedFrame(uint8_t id, uint32_t time, int32_t index)
{
    ByteWriter w;
    w.data.reserve(messageLength(id));
    w.u8(ID_TIMESTAMP);
    w.u32(time);
    w.u8(id);
    w.i32(index);
    return w;
}

// Checks length and identifier and reads the index; the reader then stands at the payload.
ReadResult openFrame(ByteReader& r, uint8_t id, int32_t& index)
{
    if (r.size() != messageLength(id))
        return ReadResult::WRONG_LENGTH;
    if (r.u8() != id)
        return ReadResult::WRONG_ID;
    index = r.i32();
    return ReadResult::OK;
}

ReadResult openStampedFrame(ByteReader& r, uint8_t id, uint32_t& time, int32_t& index)
{
    if (r.size() != messageLength(id))
        return ReadResult::WRONG_LENGTH;
    if (r.u8() != ID_TIMESTAMP)
        return ReadResult::WRONG_ID;
    time = r.u32();
    if (r.u8() != id)
        return ReadResult::WRONG_ID;
    index = r.i32();
    return ReadResult::OK;
}

// A reader that has consumed every byte without a failed read.
ReadResult finish(const ByteReader& r)
{
    if (!r.ok())
        return ReadResult::BAD_VALUE;
    return r.remaining() == 0 ? ReadResult::OK : ReadResult::WRONG_LENGTH;
}

// Reads into a copy and stores it only when the whole message is good.
template <typename Packet, typename Body>
ReadResult readInto(Packet& out, const void* data, std::size_t length, Body body)
{
    if (!data)
        return ReadResult::WRONG_LENGTH;
    ByteReader r(data, length);
    Packet p;
    ReadResult res = body(r, p);
    if (res != ReadResult::OK)
        return res;
    res = finish(r);
    if (res == ReadResult::OK)
        out = std::move(p);
    return res;
}

}  // namespace

// ---- 81 ID_LOGIN ----

Bytes LoginPacket::build() const
{
    ByteWriter w = frame(ID, 0);
    writeText(w, userName, NAME_WIDTH);
    writeTerminated(w, passwordDigest, DIGEST_DIGITS + 1);
    w.i32(gamePort);
    return std::move(w.data);
}

ReadResult LoginPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, LoginPacket& p) {
        int32_t unused;
        ReadResult res = openFrame(r, ID, unused);
        if (res != ReadResult::OK)
            return res;
        p.userName = r.text(NAME_WIDTH);
        p.passwordDigest = r.text(DIGEST_DIGITS + 1);
        p.gamePort = r.i32();
        return ReadResult::OK;
    });
}

// ---- 82 ID_UNAUTHORIZED ----

Bytes UnauthorizedPacket::build() const
{
    ByteWriter w = frame(ID, 0);
    writeText(w, reason, REFUSAL_WIDTH);
    return std::move(w.data);
}

ReadResult UnauthorizedPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, UnauthorizedPacket& p) {
        int32_t unused;
        ReadResult res = openFrame(r, ID, unused);
        if (res != ReadResult::OK)
            return res;
        p.reason = r.text(REFUSAL_WIDTH);
        return ReadResult::OK;
    });
}

// ---- 83 ID_AUTHORIZED ----

Bytes AuthorizedPacket::build() const
{
    ByteWriter w = frame(ID, 0);
    w.zeros(4);
    return std::move(w.data);
}

ReadResult AuthorizedPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, AuthorizedPacket&) {
        int32_t unused;
        ReadResult res = openFrame(r, ID, unused);
        if (res != ReadResult::OK)
            return res;
        r.skip(4);
        return ReadResult::OK;
    });
}

// ---- 84 ID_VERIFY ----

Bytes VerifyPacket::build() const
{
    ByteWriter w = frame(ID, 0);
    writeTerminated(w, challenge, CHALLENGE_LENGTH + 1);
    writePlayerID(w, player);
    w.zeros(2);
    return std::move(w.data);
}

ReadResult VerifyPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, VerifyPacket& p) {
        int32_t unused;
        ReadResult res = openFrame(r, ID, unused);
        if (res != ReadResult::OK)
            return res;
        p.challenge = r.text(CHALLENGE_LENGTH + 1);
        p.player = readPlayerID(r);
        r.skip(2);
        return ReadResult::OK;
    });
}

// ---- 85 ID_SERVERJOIN ----

Bytes ServerJoinPacket::build() const
{
    ByteWriter w = frame(ID, 0);
    writePlayerID(w, server);
    w.zeros(2);
    return std::move(w.data);
}

ReadResult ServerJoinPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, ServerJoinPacket& p) {
        int32_t unused;
        ReadResult res = openFrame(r, ID, unused);
        if (res != ReadResult::OK)
            return res;
        p.server = readPlayerID(r);
        r.skip(2);
        return ReadResult::OK;
    });
}

// ---- 86 ID_POSITION ----

Bytes PositionPacket::build() const
{
    ByteWriter w = stampedFrame(ID, time, index);
    writeVec3(w, position);
    writeVec3(w, linearVelocity);
    writeVec3(w, angularVelocity);
    w.f32(orientation.x);
    w.f32(orientation.y);
    w.f32(orientation.z);
    w.f32(orientation.w);
    w.f32(aimYaw);
    w.f32(aimPitch);
    w.u8(controls & CONTROL_MASK);
    return std::move(w.data);
}

ReadResult PositionPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, PositionPacket& p) {
        ReadResult res = openStampedFrame(r, ID, p.time, p.index);
        if (res != ReadResult::OK)
            return res;
        p.position = readVec3(r);
        p.linearVelocity = readVec3(r);
        p.angularVelocity = readVec3(r);
        p.orientation.x = r.finite();
        p.orientation.y = r.finite();
        p.orientation.z = r.finite();
        p.orientation.w = r.finite();
        p.aimYaw = r.finite();
        p.aimPitch = r.finite();
        p.controls = r.u8();
        return ReadResult::OK;
    });
}

// ---- 87 ID_SHOT ----

Bytes ShotPacket::build() const
{
    ByteWriter w = stampedFrame(ID, time, index);
    writeVec3(w, origin);
    writeVec3(w, velocity);
    w.u8(firing ? 1 : 0);
    w.i32(shotCounter);
    w.i32(randomCursor);
    w.u8(hardpoint);
    return std::move(w.data);
}

ReadResult ShotPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, ShotPacket& p) {
        ReadResult res = openStampedFrame(r, ID, p.time, p.index);
        if (res != ReadResult::OK)
            return res;
        p.origin = readVec3(r);
        p.velocity = readVec3(r);
        p.firing = r.u8() != 0;
        p.shotCounter = r.i32();
        p.randomCursor = r.i32();
        p.hardpoint = r.u8();
        if (p.hardpoint > MAX_HARDPOINT)
            r.fail();
        return ReadResult::OK;
    });
}

// ---- 88 ID_DEATH, and the master's row id ----

Bytes DeathPacket::build() const
{
    ByteWriter w = frame(ID, index);
    w.i32(killer);
    return std::move(w.data);
}

ReadResult DeathPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, DeathPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.killer = r.i32();
        return ReadResult::OK;
    });
}

Bytes RowIdPacket::build() const
{
    ByteWriter w = frame(ID, 0);
    w.i32(rowId);
    return std::move(w.data);
}

ReadResult RowIdPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, RowIdPacket& p) {
        int32_t unused;
        ReadResult res = openFrame(r, ID, unused);
        if (res != ReadResult::OK)
            return res;
        p.rowId = r.i32();
        return ReadResult::OK;
    });
}

// ---- 89 ID_INFO ----

Bytes InfoPacket::build() const
{
    ByteWriter w = frame(ID, index);
    info.write(w);
    w.f32(version);
    return std::move(w.data);
}

ReadResult InfoPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, InfoPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.info.read(r);
        // Compared as it came: any other bit pattern is another version.
        p.version = r.f32();
        return ReadResult::OK;
    });
}

// ---- 90 ID_MESSAGE ----

Bytes ChatPacket::build() const
{
    ByteWriter w = frame(ID, index);
    w.u8(teamOnly ? 1 : 0);
    w.u8(remoteConsole ? 1 : 0);
    writeText(w, text, CHAT_WIDTH);
    return std::move(w.data);
}

ReadResult ChatPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, ChatPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.teamOnly = r.u8() != 0;
        p.remoteConsole = r.u8() != 0;
        p.text = r.text(CHAT_WIDTH);
        return ReadResult::OK;
    });
}

// ---- 91 ID_BREAK ----

Bytes BreakPacket::build() const
{
    ByteWriter w = frame(ID, index);
    w.i32(part);
    return std::move(w.data);
}

ReadResult BreakPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, BreakPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.part = r.i32();
        return ReadResult::OK;
    });
}

// ---- 92 ID_SPAWN ----

Bytes SpawnPacket::build() const
{
    ByteWriter w = frame(ID, index);
    for (float f : pose.m)
        w.f32(f);
    w.u8(family);
    writeText(w, car, NAME_WIDTH);
    for (const std::string& weapon : weapons)
        writeText(w, weapon, NAME_WIDTH);
    return std::move(w.data);
}

ReadResult SpawnPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, SpawnPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        for (float& f : p.pose.m)
            f = r.finite();
        p.family = r.u8();
        p.car = r.text(NAME_WIDTH);
        for (std::string& weapon : p.weapons)
            weapon = r.text(NAME_WIDTH);
        return ReadResult::OK;
    });
}

// ---- 93 ID_END_GAME ----

Bytes EndGamePacket::build() const
{
    ByteWriter w = frame(ID, index);
    w.f32(secondsToNextGame);
    return std::move(w.data);
}

ReadResult EndGamePacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, EndGamePacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.secondsToNextGame = r.finite();
        return ReadResult::OK;
    });
}

// ---- 94 ID_GAME_INFO ----

Bytes GameInfoPacket::build() const
{
    ByteWriter w = frame(ID, index);
    writePlayerID(w, server);
    w.zeros(2);
    writeTerminated(w, serverName, INFO_TEXT_WIDTH);
    writeTerminated(w, mapName, INFO_TEXT_WIDTH);
    w.i32(maxMapTime);
    w.i32(gameMode);
    w.i32(teamScores[0]);
    w.i32(teamScores[1]);
    w.u32(mapElapsedMs);
    return std::move(w.data);
}

ReadResult GameInfoPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, GameInfoPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.server = readPlayerID(r);
        r.skip(2);
        p.serverName = r.text(INFO_TEXT_WIDTH);
        p.mapName = r.text(INFO_TEXT_WIDTH);
        p.maxMapTime = r.i32();
        p.gameMode = static_cast<GameMode>(r.i32());
        p.teamScores[0] = r.i32();
        p.teamScores[1] = r.i32();
        p.mapElapsedMs = r.u32();
        return ReadResult::OK;
    });
}

// ---- 95 ID_START_GAME ----

Bytes StartGamePacket::build() const { return std::move(frame(ID, index).data); }

ReadResult StartGamePacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length,
                    [](ByteReader& r, StartGamePacket& p) { return openFrame(r, ID, p.index); });
}

// ---- 96 ID_DAMAGE ----

Bytes DamagePacket::build() const
{
    ByteWriter w = frame(ID, index);
    w.f32(damage);
    return std::move(w.data);
}

ReadResult DamagePacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, DamagePacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.damage = r.finite();
        return ReadResult::OK;
    });
}

// ---- 97 ID_SPAWN_QUERY ----

Bytes SpawnQueryPacket::build() const
{
    ByteWriter w = frame(ID, index);
    w.i32(point);
    return std::move(w.data);
}

ReadResult SpawnQueryPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, SpawnQueryPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.point = r.i32();
        return ReadResult::OK;
    });
}

// ---- 98 ID_DISCONNECTION ----

Bytes DisconnectionPacket::build() const
{
    ByteWriter w = frame(ID, index);
    writeText(w, reason, REASON_WIDTH);
    return std::move(w.data);
}

ReadResult DisconnectionPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, DisconnectionPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.reason = r.text(REASON_WIDTH);
        return ReadResult::OK;
    });
}

// ---- 99 ID_PING_REPORT ----

Bytes PingReportPacket::build() const
{
    ByteWriter w = frame(ID, index);
    w.i32(ping);
    return std::move(w.data);
}

ReadResult PingReportPacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, PingReportPacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.ping = r.i32();
        return ReadResult::OK;
    });
}

// ---- 100 ID_NAME_CHANGE ----

Bytes NameChangePacket::build() const
{
    ByteWriter w = frame(ID, index);
    writeText(w, name, NAME_WIDTH);
    return std::move(w.data);
}

ReadResult NameChangePacket::read(const void* data, std::size_t length)
{
    return readInto(*this, data, length, [](ByteReader& r, NameChangePacket& p) {
        ReadResult res = openFrame(r, ID, p.index);
        if (res != ReadResult::OK)
            return res;
        p.name = r.text(NAME_WIDTH);
        return ReadResult::OK;
    });
}

}  // namespace protocol
