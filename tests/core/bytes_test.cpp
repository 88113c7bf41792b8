#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/bytes.h"

TEST(Bytes, RoundTripLittleEndian)
{
    ByteWriter w;
    w.u8(81);
    w.i32(-1);
    w.f32(1.5f);
    w.u16(0x1234);
    w.text("Bob", 6);
    w.shortText("hi");
    // The short text takes two bytes more than its letters.
    ASSERT_EQ(w.size(), 1u + 4 + 4 + 2 + 6 + 4);
    EXPECT_EQ(w.data[1], 0xFF);
    // The u16 starts at offset 1 + 4 + 4 = 9.
    EXPECT_EQ(w.data[10], 0x12);  // high byte second
    ByteReader r(w.data.data(), w.size());
    EXPECT_EQ(r.u8(), 81);
    EXPECT_EQ(r.i32(), -1);
    EXPECT_EQ(r.f32(), 1.5f);
    EXPECT_EQ(r.u16(), 0x1234);
    EXPECT_EQ(r.text(6), "Bob");
    EXPECT_EQ(r.shortText(10), "hi");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
}

TEST(Bytes, ErrorsStickAndYieldZeros)
{
    const uint8_t three[3] = {1, 2, 3};
    ByteReader r(three, sizeof three);
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.u8(), 0);  // stays failed even though a byte remains

    ByteWriter w;
    w.f32(std::numeric_limits<float>::quiet_NaN());
    w.f32(2);
    ByteReader f(w.data.data(), w.size());
    EXPECT_EQ(f.finite(), 0);
    EXPECT_FALSE(f.ok());

    const char full[4] = {'a', 'b', 'c', 'd'};  // no terminator
    ByteReader t(full, 4);
    EXPECT_EQ(t.text(4), "abcd");
    EXPECT_EQ(t.text(1), "");
    EXPECT_FALSE(t.ok());

    ByteWriter s;
    s.shortText("toolong");
    ByteReader sr(s.data.data(), s.size());
    // Seven characters are stored and the limit is three: the result is empty, not a shortened
    // text.
    EXPECT_EQ(sr.shortText(3), "");
    EXPECT_FALSE(sr.ok());
}

// A read of no bytes into an empty buffer (whose data() is null) is no read at all, at
// the end of the input and after a failure alike; a failure stays.
TEST(Bytes, EmptyReadsTouchNothing)
{
    std::vector<uint8_t> none;
    const uint8_t one[1] = {7};
    ByteReader r(one, 1);
    r.skip(1);
    r.bytes(none.data(), 0);
    EXPECT_TRUE(r.ok());
    ByteReader empty(nullptr, 0);
    empty.bytes(none.data(), 0);
    EXPECT_TRUE(empty.ok());
    empty.u8();
    empty.bytes(none.data(), 0);
    EXPECT_FALSE(empty.ok());
}
