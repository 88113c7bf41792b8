/*
 * Holds the table of the game's messages and answers questions about it, and finds the identifier,
 * player index and timestamp inside raw packets. Lookups by identifier go through findMessage,
 * which turns the identifier straight into a row number, so the order of the table is checked at
 * compile time. The packet functions share frameOffset, which moves the frame by 5 bytes when a
 * timestamp stands in front. They work on the caller's buffer, and only writePlayerIndex changes
 * it.
 */
#include "protocol/protocol.h"

#include "core/bytes.h"
#include "core/strings.h"

namespace protocol {

namespace {

constexpr uint8_t C2S = CLIENT_TO_SERVER;
constexpr uint8_t S2C = SERVER_TO_CLIENT;
constexpr uint8_t RLY = RELAYED;
constexpr uint8_t C2M = CLIENT_TO_MASTER;
constexpr uint8_t M2C = MASTER_TO_CLIENT;
constexpr uint8_t M2S = MASTER_TO_SERVER;

// One row per identifier, 81 to 100 in order.
constexpr MessageSpec CATALOGUE[] = {
    {ID_LOGIN, "ID_LOGIN", 82, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::UNUSED, C2M},
    {ID_UNAUTHORIZED, "ID_UNAUTHORIZED", 37, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::UNUSED, M2C},
    {ID_AUTHORIZED, "ID_AUTHORIZED", 9, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::UNUSED, M2C},
    {ID_VERIFY, "ID_VERIFY", 22, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::UNUSED, S2C | C2M | M2S},
    {ID_SERVERJOIN, "ID_SERVERJOIN", 13, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::UNUSED, S2C | C2M},
    {ID_POSITION, "ID_POSITION", 71, true, LOW_PRIORITY, UNRELIABLE_SEQUENCED, IndexRule::SENDER, C2S | RLY},
    {ID_SHOT, "ID_SHOT", 44, true, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SENDER, C2S | RLY},
    {ID_DEATH, "ID_DEATH", 9, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SENDER_OR_SERVER,
     C2S | S2C | RLY | M2S},
    {ID_INFO, "ID_INFO", 187, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SUBJECT, C2S | S2C},
    {ID_MESSAGE, "ID_MESSAGE", 135, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SENDER_OR_SERVER,
     C2S | S2C | RLY},
    {ID_BREAK, "ID_BREAK", 9, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SENDER, C2S | RLY},
    {ID_SPAWN, "ID_SPAWN", 182, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SENDER_OR_SERVER,
     C2S | S2C | RLY},
    {ID_END_GAME, "ID_END_GAME", 9, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SERVER, S2C},
    {ID_GAME_INFO, "ID_GAME_INFO", 97, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::RECEIVER, S2C},
    {ID_START_GAME, "ID_START_GAME", 5, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SERVER, S2C},
    {ID_DAMAGE, "ID_DAMAGE", 9, false, LOW_PRIORITY, UNRELIABLE_SEQUENCED, IndexRule::SENDER, C2S | RLY},
    {ID_SPAWN_QUERY, "ID_SPAWN_QUERY", 9, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SERVER, C2S | S2C},
    {ID_DISCONNECTION, "ID_DISCONNECTION", 69, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SUBJECT, S2C},
    {ID_PING_REPORT, "ID_PING_REPORT", 9, false, MEDIUM_PRIORITY, UNRELIABLE_SEQUENCED, IndexRule::SUBJECT, S2C},
    {ID_NAME_CHANGE, "ID_NAME_CHANGE", 37, false, HIGH_PRIORITY, RELIABLE_ORDERED, IndexRule::SUBJECT, C2S | S2C},
};
static_assert(sizeof CATALOGUE / sizeof CATALOGUE[0] == LAST_MESSAGE_ID - FIRST_MESSAGE_ID + 1);

// findMessage does not compare identifiers, so a row out of place would silently give another
// message's length and directions. The count check above cannot see two swapped rows; this one
// can.
constexpr bool catalogueInOrder()
{
    for (std::size_t i = 0; i < sizeof CATALOGUE / sizeof CATALOGUE[0]; ++i)
        if (CATALOGUE[i].id != FIRST_MESSAGE_ID + i)
            return false;
    return true;
}
static_assert(catalogueInOrder());

}  // namespace

const MessageSpec* findMessage(uint8_t id)
{
    if (id < FIRST_MESSAGE_ID || id > LAST_MESSAGE_ID)
        return nullptr;
    // Identifier 86 gives row 5, ID_POSITION. The pointer leads into the constant table and stays
    // valid for the whole run.
    return &CATALOGUE[id - FIRST_MESSAGE_ID];
}

const char* messageName(uint8_t id)
{
    const MessageSpec* m = findMessage(id);
    return m ? m->name : nullptr;
}

std::size_t messageLength(uint8_t id)
{
    const MessageSpec* m = findMessage(id);
    return m ? m->length : 0;
}

// Looks only at the two game-link bits; relay and master bits do not count. ID_POSITION (C2S |
// RLY) gives CLIENT, ID_VERIFY (S2C | C2M | M2S) gives SERVER, and ID_LOGIN (C2M) gives NONE.
Sender gameSender(uint8_t id)
{
    const MessageSpec* m = findMessage(id);
    if (!m)
        return Sender::NONE;
    bool client = m->directions & CLIENT_TO_SERVER;
    bool server = m->directions & SERVER_TO_CLIENT;
    if (client && server)
        return Sender::BOTH;
    if (client)
        return Sender::CLIENT;
    if (server)
        return Sender::SERVER;
    return Sender::NONE;
}

bool clientMaySend(uint8_t id)
{
    Sender s = gameSender(id);
    return s == Sender::CLIENT || s == Sender::BOTH;
}

uint8_t packetId(const void* data, std::size_t length)
{
    if (!data || length == 0)
        return NO_PACKET_ID;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (p[0] != ID_TIMESTAMP)
        return p[0];
    // At least 6 bytes are needed here, since the identifier is byte 5. The fallback 255 lies
    // outside the catalogue, so findMessage answers null for it.
    return length > STAMPED_ID_OFFSET ? p[STAMPED_ID_OFFSET] : NO_PACKET_ID;
}

// Judges by byte 0 alone: a lone timestamp byte still gives 5, an offset past the end. Callers
// must check the length themselves before using it.
std::size_t frameOffset(const void* data, std::size_t length)
{
    if (!data || length == 0)
        return 0;
    return static_cast<const uint8_t*>(data)[0] == ID_TIMESTAMP ? TIMESTAMP_SIZE : 0;
}

bool readPlayerIndex(const void* data, std::size_t length, int32_t& index)
{
    if (!data)
        return false;
    ByteReader r(data, length);
    r.seek(frameOffset(data, length) + INDEX_OFFSET);
    int32_t v = r.i32();
    // Tested before the assignment, so the caller's index keeps its old value when the packet is
    // too short.
    if (!r.ok())
        return false;
    index = v;
    return true;
}

bool writePlayerIndex(void* data, std::size_t length, int32_t index)
{
    if (!data)
        return false;
    // The field starts at byte 1 in a plain packet and at 5 + 1 = 6 behind a timestamp, so the
    // packet needs at least 5 or 10 bytes.
    std::size_t at = frameOffset(data, length) + INDEX_OFFSET;
    if (length < at + 4)
        return false;
    // Encoding through ByteWriter keeps the byte order the same as readPlayerIndex expects. The
    // copy is bytewise because neither offset is aligned for a 32-bit integer.
    ByteWriter w;
    w.i32(index);
    std::memcpy(static_cast<uint8_t*>(data) + at, w.data.data(), 4);
    return true;
}

bool readTimestamp(const void* data, std::size_t length, uint32_t& time)
{
    if (!data || length < TIMESTAMP_SIZE)
        return false;
    ByteReader r(data, length);
    // Reading the marker also moves the reader to the clock value at byte 1. Without the marker
    // those bytes would be a player index, so time is left untouched.
    if (r.u8() != ID_TIMESTAMP)
        return false;
    time = r.u32();
    return r.ok();
}

std::string versionText() { return floatToString(PROTOCOL_VERSION, 4); }

// The text comes to 38 + 6 = 44 bytes, which fits the 64-byte reason field of ID_DISCONNECTION
// uncut.
std::string versionMismatchReason() { return "Version mismatch. Server is running v." + versionText(); }

}  // namespace protocol
