#pragma once
// Player accounts of the master server. A login presents the 40-digit SHA-1 of the
// lower-cased user name followed by the password; that digest is the credential, so it is
// stored only as a salted, slow hash (PBKDF2-HMAC-SHA256), never as it came.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace master {

// sha1Hex(lower(user) + password): the digest a client sends.
std::string loginDigest(std::string_view user, std::string_view password);
std::string toLower(std::string_view text);

class Accounts {
public:
    // Adds or replaces an account from a user name and its password. False for a name that
    // is empty, longer than 32 bytes or holds control characters.
    bool add(std::string_view user, std::string_view password);
    // Adds or replaces an account from the digest a client would send.
    bool addDigest(std::string_view user, std::string_view digestHex);
    bool remove(std::string_view user);
    // True when the user exists and the digest matches (compared in constant time).
    bool check(std::string_view user, std::string_view digestHex) const;
    std::size_t size() const;

    // One account per line: "<iterations> <salt hex> <hash hex> <lower-cased user to the line's end>".
    // Malformed lines are skipped. False when the file cannot be read or written.
    bool load(const std::string& path);
    bool save(const std::string& path) const;

    static constexpr int ITERATIONS = 10000;

private:
    struct Entry {
        int iterations = ITERATIONS;
        std::string salt;  // 16 bytes
        std::string hash;  // 32 bytes
    };
    mutable std::mutex mutex;
    std::map<std::string, Entry> entries;
};

}  // namespace master
