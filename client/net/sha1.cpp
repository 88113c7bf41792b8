/*
 * Gathers message bytes into a 64-byte block and mixes each full block into the five words of h.
 * The first successful call to result pads the message and closes the state; later calls write the
 * same digest again, and non-empty input is refused until reset. loginDigest makes one such pass
 * over name and password and turns the digest into text.
 */
#include "client/net/sha1.h"

#include <cstring>

namespace {
// n must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit value.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }
}  // namespace

int Sha1::reset()
{
    h[0] = 0x67452301u;
    h[1] = 0xEFCDAB89u;
    h[2] = 0x98BADCFEu;
    h[3] = 0x10325476u;
    h[4] = 0xC3D2E1F0u;
    bitLength = 0;
    blockIndex = 0;
    computed = false;
    corrupted = SUCCESS;
    std::memset(block, 0, sizeof block);
    return SUCCESS;
}

int Sha1::input(const uint8_t* data, std::size_t length)
{
    if (length == 0)
        return SUCCESS;
    // A null pointer is reported but not remembered, unlike the errors below, which make result
    // fail too until reset.
    if (!data)
        return NULL_ARGUMENT;
    if (computed) {
        corrupted = STATE_ERROR;
        return STATE_ERROR;
    }
    if (corrupted)
        return corrupted;
    for (std::size_t i = 0; i < length; ++i) {
        block[blockIndex++] = data[i];
        bitLength += 8;
        // The count grows in steps of 8, so on overflow it wraps to exactly 0 and can't jump past
        // this test.
        if (bitLength == 0) {  // more than 2^64 bits
            corrupted = INPUT_TOO_LONG;
            return INPUT_TOO_LONG;
        }
        if (blockIndex == 64)
            processBlock();
    }
    return SUCCESS;
}

int Sha1::result(uint8_t digest[DIGEST_SIZE])
{
    if (!digest)
        return NULL_ARGUMENT;
    if (corrupted)
        return corrupted;
    if (!computed) {
        pad();
        std::memset(block, 0, sizeof block);
        computed = true;
    }
    // Writes each word high byte first: i = 5 takes h[1] shifted right by 16.
    for (std::size_t i = 0; i < DIGEST_SIZE; ++i)
        digest[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (3 - i % 4)));
    return SUCCESS;
}

void Sha1::processBlock()
{
    static constexpr uint32_t K[4] = {0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu, 0xCA62C1D6u};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = (uint32_t(block[t * 4]) << 24) | (uint32_t(block[t * 4 + 1]) << 16) | (uint32_t(block[t * 4 + 2]) << 8) |
               uint32_t(block[t * 4 + 3]);
    for (int t = 16; t < 80; ++t)
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40 || t >= 60)
            f = b ^ c ^ d;
        else
            f = (b & c) | (b & d) | (c & d);
        const uint32_t temp = rotl(a, 5) + f + e + w[t] + K[t / 20];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    blockIndex = 0;
}

void Sha1::pad()
{
    const uint64_t bits = bitLength;
    block[blockIndex++] = 0x80;
    // The last 8 bytes of the final block hold the bit length. A 55-byte message stands at 56
    // after the marker and still fits; a 56-byte one stands at 57 and needs a further block.
    if (blockIndex > 56) {
        while (blockIndex < 64)
            block[blockIndex++] = 0;
        processBlock();
    }
    while (blockIndex < 56)
        block[blockIndex++] = 0;
    for (int i = 0; i < 8; ++i)
        block[56 + i] = static_cast<uint8_t>(bits >> (8 * (7 - i)));
    processBlock();
}

std::string sha1Hex(const uint8_t digest[Sha1::DIGEST_SIZE])
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * Sha1::DIGEST_SIZE);
    for (std::size_t i = 0; i < Sha1::DIGEST_SIZE; ++i) {
        out += DIGITS[digest[i] >> 4];
        out += DIGITS[digest[i] & 15];
    }
    return out;
}

DigestCodes loginDigest(std::string_view user, std::string_view password, std::string& hex)
{
    std::string text;
    // Room for the whole text up front keeps the appends from reallocating, which would leave a
    // copy of the password in freed memory that the wipe below can't reach.
    text.reserve(user.size() + password.size());
    for (char c : user)
        text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    text.append(password);
    Sha1 sha;
    uint8_t digest[Sha1::DIGEST_SIZE];
    DigestCodes codes;
    codes.input = sha.input(text);
    if (codes.input == Sha1::SUCCESS)
        codes.result = sha.result(digest);
    // The buffer held the password.
    volatile char* p = text.data();
    // Writing through a volatile pointer keeps the compiler from dropping these stores to a string
    // that is about to be destroyed.
    for (std::size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    if (codes.ok())
        hex = sha1Hex(digest);
    return codes;
}
