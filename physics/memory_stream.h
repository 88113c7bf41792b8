#pragma once
// Byte streams for mesh cooking: the cooking library writes into memory and the SDK reads
// the cooked bytes back from there; no file is written.

#include <cstdint>

#include "core/bytes.h"
#include "platform/physics/types.h"

// Appends every store; reads give 0. The buffer grows to length + n + 4096 when full.
class MemoryWriteStream : public phys::Stream {
public:
    MemoryWriteStream() = default;
    ~MemoryWriteStream() override;
    MemoryWriteStream(const MemoryWriteStream&) = delete;
    MemoryWriteStream& operator=(const MemoryWriteStream&) = delete;

    uint8_t readByte() const override { return 0; }
    uint16_t readWord() const override { return 0; }
    uint32_t readDword() const override { return 0; }
    float readFloat() const override { return 0; }
    double readDouble() const override { return 0; }
    void readBuffer(void*, uint32_t) const override {}
    phys::Stream& storeByte(uint8_t b) override;
    phys::Stream& storeWord(uint16_t w) override;
    phys::Stream& storeDword(uint32_t d) override;
    phys::Stream& storeFloat(float f) override;
    phys::Stream& storeDouble(double f) override;
    phys::Stream& storeBuffer(const void* buffer, uint32_t size) override;

    uint32_t length = 0;    // bytes written
    uint32_t capacity = 0;
    uint8_t* buffer = nullptr;
};

// Reads a buffer it does not own, of a known length: a read past the end gives zeros and
// sets the failure flag, so a short or empty stream is refused instead of overread.
class MemoryReadStream : public phys::Stream {
public:
    MemoryReadStream(const uint8_t* data, uint32_t length) : reader(data, data ? length : 0) {}
    explicit MemoryReadStream(const MemoryWriteStream& written) : MemoryReadStream(written.buffer, written.length) {}

    uint8_t readByte() const override { return reader.u8(); }
    uint16_t readWord() const override { return reader.u16(); }
    uint32_t readDword() const override { return reader.u32(); }
    float readFloat() const override { return reader.f32(); }
    double readDouble() const override;
    void readBuffer(void* buffer, uint32_t size) const override { reader.bytes(buffer, size); }
    phys::Stream& storeByte(uint8_t) override { return *this; }
    phys::Stream& storeWord(uint16_t) override { return *this; }
    phys::Stream& storeDword(uint32_t) override { return *this; }
    phys::Stream& storeFloat(float) override { return *this; }
    phys::Stream& storeDouble(double) override { return *this; }
    phys::Stream& storeBuffer(const void*, uint32_t) override { return *this; }
    bool readFailed() const override { return !reader.ok(); }

private:
    mutable ByteReader reader;
};
