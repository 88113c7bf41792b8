/*
 * ByteReader walks a buffer it doesn't own and keeps its position at or below the size; ByteWriter
 * appends to a vector of its own. The reader's numbers all go through bytes(), which does their
 * bounds check, while skip, seek and the text reads check for themselves. Integers are put
 * together and taken apart with shifts, so the format doesn't depend on the machine's byte order.
 */
#pragma once
// Bounded little-endian reading and writing of untrusted byte buffers.
// A read past the end sets the error flag and yields zeros; callers check ok() once.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class ByteReader {
public:
    // Only the pointer is kept, so the buffer must outlive the reader.
    ByteReader(const void* data, std::size_t size) : p(static_cast<const uint8_t*>(data)), n(size) {}

    bool ok() const { return !failed; }
    std::size_t pos() const { return at; }
    std::size_t size() const { return n; }
    // Gives 0 after a failure, so a loop that runs while bytes remain ends then too.
    std::size_t remaining() const { return failed ? 0 : n - at; }
    void fail() { failed = true; }

    void bytes(void* out, std::size_t count)
    {
        if (count == 0)
            return;  // out may be the null data() of an empty buffer
        // Compares with what is left because at + count could wrap for a huge count; n - at can't,
        // since at never exceeds n. With n = 10 and at = 8, a read of 4 fails and the position
        // stays at 8.
        if (failed || count > n - at) {
            failed = true;
            std::memset(out, 0, count);
            return;
        }
        std::memcpy(out, p + at, count);
        at += count;
    }
    void skip(std::size_t count)
    {
        if (failed || count > n - at) {
            failed = true;
            return;
        }
        at += count;
    }
    void seek(std::size_t to)
    {
        // Moving to the very end is allowed. A good seek doesn't clear an earlier failure, so
        // reads after it still yield zeros.
        if (to > n)
            failed = true;
        else
            at = to;
    }
    uint8_t u8()
    {
        uint8_t v;
        bytes(&v, 1);
        return v;
    }
    uint16_t u16()
    {
        uint8_t b[2];
        bytes(b, 2);
        return static_cast<uint16_t>(b[0] | (b[1] << 8));
    }
    uint32_t u32()
    {
        uint8_t b[4];
        bytes(b, 4);
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
               (static_cast<uint32_t>(b[3]) << 24);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint64_t u64()
    {
        // Two statements fix the order, low half first; within one expression the two calls could
        // run in either order.
        uint64_t lo = u32();
        uint64_t hi = u32();
        return lo | (hi << 32);
    }
    float f32()
    {
        uint32_t u = u32();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    // A float that must be finite: a NaN or infinity sets the error flag.
    float finite()
    {
        float f = f32();
        // A read past the end gives 0, which passes this test, but bytes() has set the flag by
        // then.
        if (!std::isfinite(f)) {
            failed = true;
            return 0;
        }
        return f;
    }
    // Fixed-width text: up to the first zero byte or the whole width.
    std::string text(std::size_t width)
    {
        if (failed || width > n - at) {
            failed = true;
            return {};
        }
        const char* s = reinterpret_cast<const char*>(p + at);
        std::size_t len = 0;
        while (len < width && s[len])
            ++len;
        // Moves on by the whole width, however short the text: a field of 8 holding "abc" and
        // zeros gives 3 characters and advances 8.
        at += width;
        return std::string(s, len);
    }
    // Length-prefixed (u16) text of at most maxLen bytes.
    std::string shortText(std::size_t maxLen)
    {
        // The two length bytes stay consumed even when the length is refused. A length equal to
        // maxLen is accepted.
        std::size_t len = u16();
        if (len > maxLen || failed || len > n - at) {
            failed = true;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p + at), len);
        at += len;
        return s;
    }

private:
    const uint8_t* p;
    std::size_t n;
    std::size_t at = 0;
    bool failed = false;
};

class ByteWriter {
public:
    std::vector<uint8_t> data;

    void bytes(const void* src, std::size_t count)
    {
        const uint8_t* b = static_cast<const uint8_t*>(src);
        data.insert(data.end(), b, b + count);
    }
    void zeros(std::size_t count) { data.insert(data.end(), count, 0); }
    void u8(uint8_t v) { data.push_back(v); }
    void u16(uint16_t v)
    {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        // Lowest byte first: 0x12345678 goes out as 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u64(uint64_t v)
    {
        u32(static_cast<uint32_t>(v));
        u32(static_cast<uint32_t>(v >> 32));
    }
    void f32(float f)
    {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        u32(u);
    }
    // Fixed-width text, cut to the width and zero-filled.
    void text(std::string_view s, std::size_t width)
    {
        std::size_t len = s.size() < width ? s.size() : width;
        data.insert(data.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
        // Text that fills the width gets no closing zero; ByteReader::text stops at the width in
        // that case.
        zeros(width - len);
    }
    void shortText(std::string_view s)
    {
        // Cuts the text at 65535 bytes so that the prefix always matches the number of bytes that
        // follow.
        std::size_t len = s.size() > 0xffff ? 0xffff : s.size();
        u16(static_cast<uint16_t>(len));
        data.insert(data.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(len));
    }
    std::size_t size() const { return data.size(); }
};
