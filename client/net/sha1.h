#pragma once
// SHA-1 (FIPS 180-1) in the reset / input / result form, with its result codes, and the
// lower-case hexadecimal text of a digest. The master server's login uses it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Sha1 {
public:
    enum Result : int {
        SUCCESS = 0,
        NULL_ARGUMENT = 1,
        INPUT_TOO_LONG = 2,
        STATE_ERROR = 3,  // input after the result was taken
    };
    static constexpr std::size_t DIGEST_SIZE = 20;

    Sha1() { reset(); }
    int reset();
    int input(const uint8_t* data, std::size_t length);
    int input(std::string_view text) { return input(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
    // The digest; afterwards only reset is accepted.
    int result(uint8_t digest[DIGEST_SIZE]);

private:
    void processBlock();
    void pad();

    uint32_t h[5];
    uint64_t bitLength;
    uint8_t block[64];
    std::size_t blockIndex;
    bool computed;
    int corrupted;
};

std::string sha1Hex(const uint8_t digest[Sha1::DIGEST_SIZE]);

// The digest the master server knows a player by: SHA-1 of the user name in lower case
// (A to Z only) followed directly by the password. The codes are Sha1's, of its input and
// of its result; hex is set only when both are SUCCESS.
struct DigestCodes {
    int input = Sha1::SUCCESS;
    int result = Sha1::SUCCESS;
    bool ok() const { return input == Sha1::SUCCESS && result == Sha1::SUCCESS; }
};
DigestCodes loginDigest(std::string_view user, std::string_view password, std::string& hex);
