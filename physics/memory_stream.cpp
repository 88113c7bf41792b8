/*
 * Writes values into a growing memory buffer, low byte first whatever the machine's own order. The
 * typed stores break their value into bytes and end in storeBuffer(), the one place that grows the
 * buffer and advances `length`.
 */
#include "physics/memory_stream.h"

#include <cstring>

MemoryWriteStream::~MemoryWriteStream() { delete[] buffer; }

phys::Stream& MemoryWriteStream::storeByte(uint8_t b) { return storeBuffer(&b, 1); }

phys::Stream& MemoryWriteStream::storeWord(uint16_t w)
{
    uint8_t b[2] = {uint8_t(w), uint8_t(w >> 8)};
    return storeBuffer(b, 2);
}

phys::Stream& MemoryWriteStream::storeDword(uint32_t d)
{
    uint8_t b[4] = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
    return storeBuffer(b, 4);
}

phys::Stream& MemoryWriteStream::storeFloat(float f)
{
    uint32_t d;
    std::memcpy(&d, &f, 4);
    return storeDword(d);
}

phys::Stream& MemoryWriteStream::storeDouble(double f)
{
    uint64_t q;
    std::memcpy(&q, &f, 8);
    storeDword(uint32_t(q));
    return storeDword(uint32_t(q >> 32));
}

phys::Stream& MemoryWriteStream::storeBuffer(const void* data, uint32_t size)
{
    if (size == 0)
        return *this;
    // Added in 64 bits, as a 32-bit sum could wrap round and pass for small. A first store of 10
    // bytes allocates 10 + 4096 = 4106.
    if (uint64_t(length) + size > capacity) {
        uint64_t wanted = uint64_t(length) + size + 4096;
        if (wanted > 0xFFFFFFFFu)
            return *this;  // a cooked mesh never comes near 4 GB
        uint8_t* grown = new uint8_t[wanted];
        if (buffer)
            std::memcpy(grown, buffer, length);
        // Freed only after its bytes have been copied.
        delete[] buffer;
        buffer = grown;
        capacity = uint32_t(wanted);
    }
    std::memcpy(buffer + length, data, size);
    length += size;
    return *this;
}

double MemoryReadStream::readDouble() const
{
    uint64_t q = reader.u64();
    double f;
    std::memcpy(&f, &q, 8);
    return f;
}
