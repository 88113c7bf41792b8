#pragma once
// The game protocol: the catalogue of the game's own messages (identifiers 81 to 100),
// the frame every message shares, the identifier and player-index rules, and the
// protocol version. Used by the client, the dedicated server and the master stand-in.
//
// Frame of a game message (packed, little-endian):
//   byte 0      identifier
//   bytes 1-4   player index, signed 32-bit
//   bytes 5-    payload of a fixed length per identifier
// ID_POSITION and ID_SHOT carry a timestamp in front: byte 0 is ID_TIMESTAMP, bytes 1-4
// the sender's millisecond clock, and the frame above starts at byte 5.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net/message_ids.h"

namespace protocol {

// The peer layer's timestamp prefix and send options, under the names the game uses.
using net::ID_TIMESTAMP;
using Priority = net::PacketPriority;
using Reliability = net::PacketReliability;
using net::HIGH_PRIORITY;
using net::LOW_PRIORITY;
using net::MEDIUM_PRIORITY;
using net::RELIABLE_ORDERED;
using net::UNRELIABLE_SEQUENCED;

// Every send of the game goes on this ordering channel.
constexpr uint8_t ORDERING_CHANNEL = 0;

enum GameMessageId : uint8_t {
    ID_LOGIN = 81,
    ID_UNAUTHORIZED = 82,
    ID_AUTHORIZED = 83,
    ID_VERIFY = 84,
    ID_SERVERJOIN = 85,
    ID_POSITION = 86,
    ID_SHOT = 87,
    ID_DEATH = 88,
    ID_INFO = 89,
    ID_MESSAGE = 90,
    ID_BREAK = 91,
    ID_SPAWN = 92,
    ID_END_GAME = 93,
    ID_GAME_INFO = 94,
    ID_START_GAME = 95,
    ID_DAMAGE = 96,
    ID_SPAWN_QUERY = 97,
    ID_DISCONNECTION = 98,
    ID_PING_REPORT = 99,
    ID_NAME_CHANGE = 100,
};
constexpr uint8_t FIRST_MESSAGE_ID = ID_LOGIN;
constexpr uint8_t LAST_MESSAGE_ID = ID_NAME_CHANGE;
static_assert(FIRST_MESSAGE_ID == net::ID_USER_PACKET_ENUM);

// The identifier of a missing packet (and of one too short to hold its identifier).
constexpr uint8_t NO_PACKET_ID = 255;

// Offsets of the frame.
constexpr std::size_t INDEX_OFFSET = 1;         // player index, plain frame
constexpr std::size_t PAYLOAD_OFFSET = 5;       // first payload byte, plain frame
constexpr std::size_t TIMESTAMP_SIZE = 5;       // ID_TIMESTAMP and the 4-byte time
constexpr std::size_t STAMPED_ID_OFFSET = 5;    // identifier behind a timestamp
constexpr std::size_t STAMPED_INDEX_OFFSET = 6; // player index behind a timestamp

// Player slots of both programs; indices on the wire run from 0 to 31.
constexpr int MAX_PLAYERS = 32;
// The player index of a message that the server composes on its own account.
constexpr int32_t SERVER_INDEX = -1;

inline bool isPlayerIndex(int32_t index) { return index >= 0 && index < MAX_PLAYERS; }

// Who composes a message and over which link. A message that the server only passes on
// (with the sender's index written in) is RELAYED, not SERVER_TO_CLIENT.
enum Direction : uint8_t {
    CLIENT_TO_SERVER = 1u << 0,
    SERVER_TO_CLIENT = 1u << 1,
    RELAYED = 1u << 2,
    CLIENT_TO_MASTER = 1u << 3,
    MASTER_TO_CLIENT = 1u << 4,
    MASTER_TO_SERVER = 1u << 5,
};

// Who may send a message on the game link between a client and a game server.
enum class Sender : uint8_t {
    NONE,    // master link only
    CLIENT,  // clients compose it; the server handles it or passes it on
    SERVER,  // only the server composes it: a server drops it when a client sends it
    BOTH,
};

// What the player-index field holds. A client never fills it (it goes out as zero);
// the rule says what the server puts there.
enum class IndexRule : uint8_t {
    UNUSED,            // zero on every link
    SENDER,            // the sender's slot, written by the server before it passes the message on
    SENDER_OR_SERVER,  // the sender's slot when passed on; SERVER_INDEX when the server composes it
    SUBJECT,           // the slot of the player the message is about
    RECEIVER,          // the receiver's own slot
    SERVER,            // SERVER_INDEX
};

struct MessageSpec {
    uint8_t id;
    const char* name;  // "ID_..." as the size-error lines name it
    uint16_t length;   // whole message, timestamp included
    bool timestamped;
    Priority priority;  // of the first send; the server's relay always sends HIGH, RELIABLE_ORDERED
    Reliability reliability;
    IndexRule indexRule;
    uint8_t directions;  // Direction bits
};

// The catalogue entry of an identifier; null for an identifier that is not the game's.
const MessageSpec* findMessage(uint8_t id);
// "ID_..." for a game identifier; null otherwise.
const char* messageName(uint8_t id);
// The exact length of a game message; 0 for an identifier that is not the game's.
std::size_t messageLength(uint8_t id);
Sender gameSender(uint8_t id);
// A client may send it to a game server (everything else from a client is dropped there).
bool clientMaySend(uint8_t id);

// Byte 0, or byte 5 behind a timestamp; NO_PACKET_ID for a missing or empty packet and for a
// timestamp with nothing behind it.
uint8_t packetId(const void* data, std::size_t length);
// Where the frame starts: 5 behind a timestamp, else 0.
std::size_t frameOffset(const void* data, std::size_t length);
// The player index at bytes 1-4, or 6-9 behind a timestamp. False when the packet is too short.
bool readPlayerIndex(const void* data, std::size_t length, int32_t& index);
// Writes the index there (the relay does this). False, and nothing written, when the packet is
// too short to hold the field.
bool writePlayerIndex(void* data, std::size_t length, int32_t index);
// The sender's time in a timestamped packet. False when there is no complete timestamp.
bool readTimestamp(const void* data, std::size_t length, uint32_t& time);
// Age of a timestamped message in milliseconds against the receiver's clock; negative when the
// stamp lies in the receiver's future. The clocks wrap, so this is a difference, not a compare.
inline int32_t messageAge(uint32_t now, uint32_t stamp) { return static_cast<int32_t>(now - stamp); }

// The protocol version. A server accepts exactly this float in a client's ID_INFO.
constexpr float PROTOCOL_VERSION = 0.48f;
inline bool isProtocolVersion(float version) { return version == PROTOCOL_VERSION; }
// "0.4800"
std::string versionText();
// The reason a server gives a client of another version.
std::string versionMismatchReason();

}  // namespace protocol
