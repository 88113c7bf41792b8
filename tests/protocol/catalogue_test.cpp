// The message catalogue, the identifier and player-index rules and the version check.
// Expected values are written out here, not taken from the codec's constants.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "protocol/protocol.h"

using namespace protocol;

namespace {

struct CatalogueRow {
    int id;
    const char* name;
    int length;
    bool timestamped;
    int priority;     // 1 high, 2 medium, 3 low
    int reliability;  // 1 unreliable sequenced, 3 reliable ordered
    char sender;      // game link: 'C' client, 'S' server only, 'B' both, '-' master link only
};

const CatalogueRow CATALOGUE[] = {
    {81, "ID_LOGIN", 82, false, 1, 3, '-'},
    {82, "ID_UNAUTHORIZED", 37, false, 1, 3, '-'},
    {83, "ID_AUTHORIZED", 9, false, 1, 3, '-'},
    {84, "ID_VERIFY", 22, false, 1, 3, 'S'},
    {85, "ID_SERVERJOIN", 13, false, 1, 3, 'S'},
    {86, "ID_POSITION", 71, true, 3, 1, 'C'},
    {87, "ID_SHOT", 44, true, 1, 3, 'C'},
    {88, "ID_DEATH", 9, false, 1, 3, 'B'},
    {89, "ID_INFO", 187, false, 1, 3, 'B'},
    {90, "ID_MESSAGE", 135, false, 1, 3, 'B'},
    {91, "ID_BREAK", 9, false, 1, 3, 'C'},
    {92, "ID_SPAWN", 182, false, 1, 3, 'B'},
    {93, "ID_END_GAME", 9, false, 1, 3, 'S'},
    {94, "ID_GAME_INFO", 97, false, 1, 3, 'S'},
    {95, "ID_START_GAME", 5, false, 1, 3, 'S'},
    {96, "ID_DAMAGE", 9, false, 3, 1, 'C'},
    {97, "ID_SPAWN_QUERY", 9, false, 1, 3, 'B'},
    {98, "ID_DISCONNECTION", 69, false, 1, 3, 'S'},
    {99, "ID_PING_REPORT", 9, false, 2, 1, 'S'},
    {100, "ID_NAME_CHANGE", 37, false, 1, 3, 'B'},
};

char senderCode(Sender s)
{
    switch (s) {
    case Sender::CLIENT: return 'C';
    case Sender::SERVER: return 'S';
    case Sender::BOTH: return 'B';
    case Sender::NONE: return '-';
    }
    return '?';
}

}  // namespace

TEST(Catalogue, EveryMessageAsTheTableFixesIt)
{
    for (const CatalogueRow& row : CATALOGUE) {
        SCOPED_TRACE(row.name);
        uint8_t id = static_cast<uint8_t>(row.id);
        const MessageSpec* m = findMessage(id);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->id, row.id);
        EXPECT_STREQ(m->name, row.name);
        EXPECT_STREQ(messageName(id), row.name);
        EXPECT_EQ(m->length, row.length);
        EXPECT_EQ(messageLength(id), static_cast<std::size_t>(row.length));
        EXPECT_EQ(m->timestamped, row.timestamped);
        EXPECT_EQ(static_cast<int>(m->priority), row.priority);
        EXPECT_EQ(static_cast<int>(m->reliability), row.reliability);
        EXPECT_EQ(senderCode(gameSender(id)), row.sender);
        EXPECT_EQ(clientMaySend(id), row.sender == 'C' || row.sender == 'B');
    }
}

TEST(Catalogue, IdentifiersOutsideTheGameHaveNoEntry)
{
    for (int id : {0, 16, 26, 80, 101, 200, 255}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(findMessage(static_cast<uint8_t>(id)), nullptr);
        EXPECT_EQ(messageName(static_cast<uint8_t>(id)), nullptr);
        EXPECT_EQ(messageLength(static_cast<uint8_t>(id)), 0u);
        EXPECT_EQ(gameSender(static_cast<uint8_t>(id)), Sender::NONE);
        EXPECT_FALSE(clientMaySend(static_cast<uint8_t>(id)));
    }
}

TEST(Catalogue, IndexRules)
{
    struct Row {
        int id;
        IndexRule rule;
    };
    const Row rows[] = {
        {81, IndexRule::UNUSED},          {84, IndexRule::UNUSED},
        {85, IndexRule::UNUSED},          {86, IndexRule::SENDER},
        {87, IndexRule::SENDER},          {88, IndexRule::SENDER_OR_SERVER},
        {89, IndexRule::SUBJECT},         {90, IndexRule::SENDER_OR_SERVER},
        {91, IndexRule::SENDER},          {92, IndexRule::SENDER_OR_SERVER},
        {93, IndexRule::SERVER},          {94, IndexRule::RECEIVER},
        {95, IndexRule::SERVER},          {96, IndexRule::SENDER},
        {97, IndexRule::SERVER},          {98, IndexRule::SUBJECT},
        {99, IndexRule::SUBJECT},         {100, IndexRule::SUBJECT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_NE(findMessage(static_cast<uint8_t>(row.id)), nullptr);
        EXPECT_EQ(findMessage(static_cast<uint8_t>(row.id))->indexRule, row.rule);
    }
}

TEST(Catalogue, PlayerIndicesRunFrom0To31)
{
    EXPECT_TRUE(isPlayerIndex(0));
    EXPECT_TRUE(isPlayerIndex(31));
    EXPECT_FALSE(isPlayerIndex(32));
    EXPECT_FALSE(isPlayerIndex(-1));
    EXPECT_FALSE(isPlayerIndex(std::numeric_limits<int32_t>::min()));
}

TEST(PacketIdentifier, ByteZeroOrByteFiveBehindATimestamp)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int expected;
    };
    const Row rows[] = {
        {"plain message", {90, 1, 0, 0, 0}, 90},
        {"connection event", {16}, 16},
        {"timestamped position", {26, 0x10, 0x20, 0x30, 0x40, 86, 0, 0, 0, 0}, 86},
        {"timestamp and identifier only", {26, 1, 2, 3, 4, 87}, 87},
        {"timestamp without identifier", {26, 1, 2, 3, 4}, 255},
        {"lone timestamp byte", {26}, 255},
        {"empty packet", {}, 255},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(packetId(row.bytes.data(), row.bytes.size()), row.expected);
    }
    EXPECT_EQ(packetId(nullptr, 0), 255);
    EXPECT_EQ(packetId(nullptr, 10), 255);
}

TEST(PacketIdentifier, PlayerIndexIsReadAndWrittenAtItsFrameOffset)
{
    std::vector<uint8_t> plain = {88, 0, 0, 0, 0, 9, 0, 0, 0};
    ASSERT_TRUE(writePlayerIndex(plain.data(), plain.size(), 0x01020304));
    EXPECT_EQ(plain, (std::vector<uint8_t>{88, 4, 3, 2, 1, 9, 0, 0, 0}));
    int32_t index = 0;
    ASSERT_TRUE(readPlayerIndex(plain.data(), plain.size(), index));
    EXPECT_EQ(index, 0x01020304);

    // Behind a timestamp the index stands at bytes 6 to 9; the time stays untouched.
    std::vector<uint8_t> stamped(71, 0);
    stamped[0] = 26;
    stamped[1] = 0xAA;
    stamped[2] = 0xBB;
    stamped[3] = 0xCC;
    stamped[4] = 0xDD;
    stamped[5] = 86;
    ASSERT_TRUE(writePlayerIndex(stamped.data(), stamped.size(), -1));
    EXPECT_EQ(stamped[1], 0xAA);
    EXPECT_EQ(stamped[4], 0xDD);
    EXPECT_EQ(stamped[5], 86);
    for (int i = 6; i <= 9; ++i)
        EXPECT_EQ(stamped[i], 0xFF) << i;
    EXPECT_EQ(stamped[10], 0);
    ASSERT_TRUE(readPlayerIndex(stamped.data(), stamped.size(), index));
    EXPECT_EQ(index, -1);
    uint32_t time = 0;
    ASSERT_TRUE(readTimestamp(stamped.data(), stamped.size(), time));
    EXPECT_EQ(time, 0xDDCCBBAAu);

    // A relayed message of a wrong length keeps its length and gets its index all the same.
    std::vector<uint8_t> shortPosition(stamped.begin(), stamped.begin() + 70);
    EXPECT_TRUE(writePlayerIndex(shortPosition.data(), shortPosition.size(), 5));
    EXPECT_EQ(shortPosition.size(), 70u);
    EXPECT_EQ(shortPosition[6], 5);
}

TEST(PacketIdentifier, PacketsTooShortForTheIndexAreLeftAlone)
{
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Row rows[] = {
        {"plain, 4 bytes", {95, 1, 2, 3}},
        {"timestamped, 9 bytes", {26, 1, 2, 3, 4, 86, 7, 7, 7}},
        {"timestamp only", {26, 1, 2, 3, 4}},
        {"one byte", {91}},
        {"empty", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = row.bytes;
        EXPECT_FALSE(writePlayerIndex(bytes.data(), bytes.size(), 3));
        EXPECT_EQ(bytes, row.bytes);
        int32_t index = 42;
        EXPECT_FALSE(readPlayerIndex(bytes.data(), bytes.size(), index));
        EXPECT_EQ(index, 42);
    }
    uint32_t time = 7;
    const uint8_t notStamped[] = {86, 1, 2, 3, 4, 5};
    EXPECT_FALSE(readTimestamp(notStamped, sizeof notStamped, time));
    const uint8_t cut[] = {26, 1, 2, 3};
    EXPECT_FALSE(readTimestamp(cut, sizeof cut, time));
    EXPECT_EQ(time, 7u);
}

TEST(PacketIdentifier, AgeIsAWrappingDifference)
{
    EXPECT_EQ(messageAge(1500, 1000), 500);
    EXPECT_EQ(messageAge(5, 0xFFFFFFFBu), 10);  // across the clock's wrap
    EXPECT_EQ(messageAge(1000, 1300), -300);    // a stamp from the receiver's future
}

TEST(Version, IsExactly048AsAFloat)
{
    uint32_t bits;
    float v = PROTOCOL_VERSION;
    std::memcpy(&bits, &v, 4);
    EXPECT_EQ(bits, 0x3EF5C28Fu);

    EXPECT_TRUE(isProtocolVersion(0.48f));
    EXPECT_FALSE(isProtocolVersion(0.49f));
    EXPECT_FALSE(isProtocolVersion(std::nextafter(0.48f, 1.0f)));
    EXPECT_FALSE(isProtocolVersion(std::nextafter(0.48f, 0.0f)));
    EXPECT_FALSE(isProtocolVersion(0.0f));
    EXPECT_FALSE(isProtocolVersion(std::numeric_limits<float>::quiet_NaN()));
}

TEST(Version, RefusalText)
{
    EXPECT_EQ(versionText(), "0.4800");
    EXPECT_EQ(versionMismatchReason(), "Version mismatch. Server is running v.0.4800");
}
