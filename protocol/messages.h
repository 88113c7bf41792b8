#pragma once
// Builders and bounded readers of every game message.
//
// build() gives the message's exact bytes: unset bytes are zero, texts are cut to their
// field (at a UTF-8 character boundary) and zero-filled. read() checks the length first, then
// the identifier (and the timestamp prefix where there is one), then the values a receiver
// must not take as they come (non-finite floats, a hardpoint out of range); texts are read up
// to their first zero byte or their full width. Indices and team numbers are left to the
// handlers, which drop, correct or ignore them as their rules say (see isPlayerIndex).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/player_info.h"
#include "protocol/protocol.h"
#include "core/math.h"
#include "platform/net/player_id.h"

namespace protocol {

enum class ReadResult : uint8_t {
    OK,
    WRONG_LENGTH,
    WRONG_ID,   // another identifier, or a missing timestamp prefix
    BAD_VALUE,  // a field that no receiver may act on
};

using Bytes = std::vector<uint8_t>;

// Text widths of the fields (bytes).
constexpr std::size_t DIGEST_DIGITS = 40;     // then a zero byte
constexpr std::size_t CHALLENGE_LENGTH = 8;   // then a zero byte
constexpr std::size_t REFUSAL_WIDTH = 32;     // ID_UNAUTHORIZED
constexpr std::size_t CHAT_WIDTH = 128;
constexpr std::size_t REASON_WIDTH = 64;      // ID_DISCONNECTION
constexpr std::size_t INFO_TEXT_WIDTH = 32;   // server and map name of ID_GAME_INFO, at most 31 characters

// Control bits of ID_POSITION.
constexpr uint8_t CONTROL_BRAKE = 1u << 0;
constexpr uint8_t CONTROL_THROTTLE = 1u << 1;
constexpr uint8_t CONTROL_STEER_LEFT = 1u << 2;
constexpr uint8_t CONTROL_STEER_RIGHT = 1u << 3;
constexpr uint8_t CONTROL_HANDBRAKE = 1u << 4;
constexpr uint8_t CONTROL_MASK = 0x1F;

// Highest hardpoint a receiver accepts in ID_SHOT (a car has three weapon slots).
constexpr uint8_t MAX_HARDPOINT = 2;

// 81: client to master.
struct LoginPacket {
    static constexpr uint8_t ID = ID_LOGIN;
    static constexpr std::size_t LENGTH = 82;
    std::string userName;        // as typed
    std::string passwordDigest;  // 40 lower-case hexadecimal digits
    int32_t gamePort = 0;        // local port of the client's game connection
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 82: master to client.
struct UnauthorizedPacket {
    static constexpr uint8_t ID = ID_UNAUTHORIZED;
    static constexpr std::size_t LENGTH = 37;
    std::string reason;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 83: master to client; no field is read.
struct AuthorizedPacket {
    static constexpr uint8_t ID = ID_AUTHORIZED;
    static constexpr std::size_t LENGTH = 9;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 84: server to client, client to master (unchanged), master to server (the challenge alone).
struct VerifyPacket {
    static constexpr uint8_t ID = ID_VERIFY;
    static constexpr std::size_t LENGTH = 22;
    std::string challenge;  // 8 printable characters
    net::PlayerID player;   // as the game server sees the player
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 85: server to clients, client to master.
struct ServerJoinPacket {
    static constexpr uint8_t ID = ID_SERVERJOIN;
    static constexpr std::size_t LENGTH = 13;
    net::PlayerID server;  // as the master server sees the game server
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 86, timestamped: client to server, relayed.
struct PositionPacket {
    static constexpr uint8_t ID = ID_POSITION;
    static constexpr std::size_t LENGTH = 71;
    uint32_t time = 0;
    int32_t index = 0;
    Vec3 position;
    Vec3 linearVelocity;
    Vec3 angularVelocity;
    Quat orientation;
    // Where the sender's turret is turned now, relative to its car (degrees); the
    // receivers' copies of the turret take it at once.
    float aimYaw = 0;
    float aimPitch = 0;
    uint8_t controls = 0;  // CONTROL_ bits
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 87, timestamped: client to server, relayed.
struct ShotPacket {
    static constexpr uint8_t ID = ID_SHOT;
    static constexpr std::size_t LENGTH = 44;
    uint32_t time = 0;
    int32_t index = 0;
    Vec3 origin;  // zero in a cease fire
    Vec3 velocity;
    bool firing = false;
    int32_t shotCounter = 0;
    int32_t randomCursor = 0;
    uint8_t hardpoint = 0;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 88: victim (index) and killer.
struct DeathPacket {
    static constexpr uint8_t ID = ID_DEATH;
    static constexpr std::size_t LENGTH = 9;
    int32_t index = 0;   // the victim; SERVER_INDEX for the pursued-player notice
    int32_t killer = 0;  // the victim itself for a suicide; the pursued player in the notice
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 88 on the master link: the master's answer to a row update.
struct RowIdPacket {
    static constexpr uint8_t ID = ID_DEATH;
    static constexpr std::size_t LENGTH = 9;
    int32_t rowId = 0;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 89: a player's record; a client's carries the protocol version.
struct InfoPacket {
    static constexpr uint8_t ID = ID_INFO;
    static constexpr std::size_t LENGTH = 187;
    int32_t index = 0;  // the player described (server), unset (client)
    PlayerInfo info;
    float version = 0;  // PROTOCOL_VERSION from a client, zero from the server; read as it came
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 90: chat and remote-console lines.
struct ChatPacket {
    static constexpr uint8_t ID = ID_MESSAGE;
    static constexpr std::size_t LENGTH = 135;
    int32_t index = 0;  // the sender; SERVER_INDEX for the server's text
    bool teamOnly = false;
    bool remoteConsole = false;
    std::string text;  // UTF-8, at most CHAT_WIDTH bytes
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 91: a part broke off the sender's car.
struct BreakPacket {
    static constexpr uint8_t ID = ID_BREAK;
    static constexpr std::size_t LENGTH = 9;
    int32_t index = 0;
    int32_t part = 0;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 92: a spawn with the chosen car and weapons; the server's correction carries SERVER_INDEX.
struct SpawnPacket {
    static constexpr uint8_t ID = ID_SPAWN;
    static constexpr std::size_t LENGTH = 182;
    int32_t index = 0;
    Pose pose;
    uint8_t family = 0;  // 0 Cop, 1 Scavenger, 2 other: the team
    std::string car;     // without the family prefix
    std::string weapons[WEAPON_SLOTS];  // without "weapons/"; empty for an empty hardpoint
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 93: the match has ended.
struct EndGamePacket {
    static constexpr uint8_t ID = ID_END_GAME;
    static constexpr std::size_t LENGTH = 9;
    int32_t index = SERVER_INDEX;
    float secondsToNextGame = 0;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 94: server to one client.
struct GameInfoPacket {
    static constexpr uint8_t ID = ID_GAME_INFO;
    static constexpr std::size_t LENGTH = 97;
    int32_t index = 0;  // the receiver's own slot
    net::PlayerID server;  // as the master server sees the game server
    std::string serverName;  // at most 31 characters go out
    std::string mapName;     // at most 31 characters go out
    int32_t maxMapTime = 0;  // minutes
    GameMode gameMode = DEATHMATCH;  // as it came; a value outside the enum is kept
    int32_t teamScores[2] = {0, 0};
    uint32_t mapElapsedMs = 0;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 95: play begins.
struct StartGamePacket {
    static constexpr uint8_t ID = ID_START_GAME;
    static constexpr std::size_t LENGTH = 5;
    int32_t index = SERVER_INDEX;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 96: damage the sender's own car has just taken.
struct DamagePacket {
    static constexpr uint8_t ID = ID_DAMAGE;
    static constexpr std::size_t LENGTH = 9;
    int32_t index = 0;
    float damage = 0;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 97: a spawn point asked for, or the server's answer (the point or -1).
struct SpawnQueryPacket {
    static constexpr uint8_t ID = ID_SPAWN_QUERY;
    static constexpr std::size_t LENGTH = 9;
    int32_t index = 0;
    int32_t point = 0;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 98: a player left, or the reason this player is being disconnected.
struct DisconnectionPacket {
    static constexpr uint8_t ID = ID_DISCONNECTION;
    static constexpr std::size_t LENGTH = 69;
    int32_t index = 0;
    std::string reason;  // at most REASON_WIDTH bytes
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 99: another player's last ping.
struct PingReportPacket {
    static constexpr uint8_t ID = ID_PING_REPORT;
    static constexpr std::size_t LENGTH = 9;
    int32_t index = 0;
    int32_t ping = 0;  // milliseconds
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// 100: a new name, asked for by a client or granted by the server.
struct NameChangePacket {
    static constexpr uint8_t ID = ID_NAME_CHANGE;
    static constexpr std::size_t LENGTH = 37;
    int32_t index = 0;
    std::string name;
    Bytes build() const;
    ReadResult read(const void* data, std::size_t length);
};

// PlayerID on the wire: the 4 address bytes in network order, then the port little-endian.
void writePlayerID(ByteWriter& w, const net::PlayerID& id);
net::PlayerID readPlayerID(ByteReader& r);

// The text cut to at most width bytes, never inside a UTF-8 character.
std::string cutText(std::string_view text, std::size_t width);

}  // namespace protocol
