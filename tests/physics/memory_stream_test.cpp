// The cooking streams: growth of the write stream, bounded reads, and a cook round trip.

#include <gtest/gtest.h>

#include <cstring>

#include "physics/memory_stream.h"
#include "platform/physics/phys.h"

namespace {

TEST(MemoryStream, WriteStreamAppendsLittleEndianAndGrowsBy4096BeyondTheNeed)
{
    MemoryWriteStream w;
    EXPECT_EQ(w.buffer, nullptr);
    w.storeByte(0x11).storeWord(0x2233).storeDword(0x44556677).storeFloat(1.5f).storeDouble(-2.25);
    EXPECT_EQ(w.length, 1u + 2 + 4 + 4 + 8);
    EXPECT_EQ(w.capacity, 1u + 4096);  // the first store made room for itself + 4096
    const uint8_t head[] = {0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44};
    EXPECT_EQ(std::memcmp(w.buffer, head, sizeof head), 0);
    std::vector<uint8_t> big(5000, 7);
    w.storeBuffer(big.data(), uint32_t(big.size()));
    EXPECT_EQ(w.length, 19u + 5000);
    EXPECT_EQ(w.capacity, 19u + 5000 + 4096);
    EXPECT_EQ(w.readDword(), 0u);  // a write stream reads nothing
}

TEST(MemoryStream, ReadStreamReadsBackAndFlagsReadsPastTheEnd)
{
    MemoryWriteStream w;
    w.storeByte(9).storeWord(513).storeDword(70000).storeFloat(3.25f).storeDouble(1e100);
    const char text[] = "abc";
    w.storeBuffer(text, 3);
    MemoryReadStream r(w);
    EXPECT_EQ(r.readByte(), 9);
    EXPECT_EQ(r.readWord(), 513);
    EXPECT_EQ(r.readDword(), 70000u);
    EXPECT_EQ(r.readFloat(), 3.25f);
    EXPECT_EQ(r.readDouble(), 1e100);
    char back[3];
    r.readBuffer(back, 3);
    EXPECT_EQ(std::memcmp(back, text, 3), 0);
    EXPECT_FALSE(r.readFailed());
    EXPECT_EQ(r.readDword(), 0u);
    EXPECT_TRUE(r.readFailed());

    MemoryReadStream empty(nullptr, 100);  // no buffer: nothing to read whatever the length says
    EXPECT_EQ(empty.readByte(), 0);
    EXPECT_TRUE(empty.readFailed());
}

TEST(MemoryStream, CookedBytesBecomeAMeshAndAnEmptyStreamNone)
{
    phys::PhysicsSdk* sdk = phys::PhysicsSdk::create(phys::SDK_VERSION, nullptr);
    phys::Cooking* cooking = phys::getCookingLib(phys::SDK_VERSION);
    ASSERT_TRUE(cooking->initCooking(nullptr));
    const float points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
    phys::ConvexMeshDesc d;
    d.numVertices = 5;
    d.pointStrideBytes = 12;
    d.points = points;
    d.flags = phys::CONVEX_COMPUTE_CONVEX;
    MemoryWriteStream w;
    ASSERT_TRUE(cooking->cookConvexMesh(d, w));
    EXPECT_NE(sdk->createConvexMesh(MemoryReadStream(w)), nullptr);

    // When cooking fails nothing is written; reading that is refused, not overread.
    MemoryWriteStream nothing;
    EXPECT_EQ(sdk->createConvexMesh(MemoryReadStream(nothing)), nullptr);
    EXPECT_EQ(sdk->createTriangleMesh(MemoryReadStream(nothing)), nullptr);
    // A short buffer, as a damaged download would give.
    MemoryReadStream shortStream(w.buffer, w.length / 2);
    EXPECT_EQ(sdk->createConvexMesh(shortStream), nullptr);
    cooking->closeCooking();
    sdk->release();
}

}  // namespace
