/*
 * Keeps an in-memory table of accounts keyed by lower-cased name and checks login digests against
 * it. Adding an account turns the digest into a salted PBKDF2 hash, and checking repeats that
 * derivation with the stored salt and iteration count. The table is shared between threads under
 * one mutex, while key derivation and file access run outside the lock. Loading merges a text file
 * into the table, and saving writes the table back through a temporary file.
 */
#include "tools/master/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace master {

namespace {

std::string hex(const unsigned char* d, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Accepts lower-case digits only, as hex writes them. On false, out may already hold the bytes
// decoded so far, so callers must drop it.
bool unhex(std::string_view h, std::string& out)
{
    if (h.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < h.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            char c = h[i + k];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out += static_cast<char>(v);
    }
    return true;
}

// Upper-case hex is refused. addDigest lower-cases its input first; check passes the digest as it
// came.
bool isDigest(std::string_view d)
{
    if (d.size() != 40)
        return false;
    for (char c : d)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The hex text itself is the PBKDF2 password, not the 20 bytes it stands for, so its letter case
// changes the result.
std::string derive(std::string_view digest, const std::string& salt, int iterations)
{
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(digest.data(), static_cast<int>(digest.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), sizeof out, out);
    return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace

std::string toLower(std::string_view text)
{
    std::string s(text);
    // Folds ASCII letters only, independent of the locale; UTF-8 bytes pass through unchanged.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string loginDigest(std::string_view user, std::string_view password)
{
    std::string text = toLower(user);
    text.append(password);
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    // Wipes the joined name and password; OPENSSL_cleanse is not optimised away as a plain memset
    // could be.
    OPENSSL_cleanse(text.data(), text.size());
    return hex(d, sizeof d);
}

bool Accounts::add(std::string_view user, std::string_view password)
{
    return addDigest(user, loginDigest(user, password));
}

bool Accounts::addDigest(std::string_view user, std::string_view digestHex)
{
    if (user.empty() || user.size() > 32 || !isDigest(toLower(digestHex)))
        return false;
    // A line break in a name would split its record, since the account file holds one per line.
    for (unsigned char c : user)
        if (c < 32 || c == 127)
            return false;
    Entry e;
    unsigned char salt[16];
    RAND_bytes(salt, sizeof salt);
    e.salt.assign(reinterpret_cast<char*>(salt), sizeof salt);
    // Derived before the lock is taken, so the slow hash does not hold up other threads.
    e.hash = derive(toLower(digestHex), e.salt, e.iterations);
    std::lock_guard<std::mutex> lock(mutex);
    entries[toLower(user)] = std::move(e);
    return true;
}

bool Accounts::remove(std::string_view user)
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.erase(toLower(user)) > 0;
}

bool Accounts::check(std::string_view user, std::string_view digestHex) const
{
    Entry e;
    bool found;
    {
        // The entry is copied so that the lock is released before the slow derivation; a
        // concurrent remove or replace cannot pull it away.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = entries.find(toLower(user));
        found = it != entries.end();
        if (found)
            e = it->second;
    }
    if (!found) {
        // As slow as a real check, so the answer's time does not tell which names exist.
        derive(digestHex, std::string(16, '\0'), ITERATIONS);
        return false;
    }
    if (!isDigest(digestHex))
        return false;
    // Uses the entry's own iteration count, so accounts stored with another count still match
    // after ITERATIONS changes.
    std::string h = derive(digestHex, e.salt, e.iterations);
    return h.size() == e.hash.size() && CRYPTO_memcmp(h.data(), e.hash.data(), h.size()) == 0;
}

std::size_t Accounts::size() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return entries.size();
}

bool Accounts::load(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return false;
    // Parsed apart from the live table, so the lock is held only for the merge. Accounts absent
    // from the file stay, and of two lines for one name the last wins.
    std::map<std::string, Entry> loaded;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string user, saltHex, hashHex;
        int iterations = 0;
        if (!(s >> iterations >> saltHex >> hashHex))
            continue;
        s.get();  // the blank before the name, which runs to the end of the line
        std::getline(s, user);
        if (user.empty())
            continue;
        Entry e;
        e.iterations = iterations;
        // The upper limit stops a damaged line from making each login check run for ages.
        if (iterations < 1 || iterations > 10000000 || !unhex(saltHex, e.salt) || !unhex(hashHex, e.hash) ||
            e.salt.size() != 16 || e.hash.size() != 32)
            continue;
        loaded[toLower(user)] = std::move(e);
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [u, e] : loaded)
        entries[u] = std::move(e);
    return true;
}

bool Accounts::save(const std::string& path) const
{
    std::ostringstream out;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& [u, e] : entries)
            out << e.iterations << ' ' << hex(reinterpret_cast<const unsigned char*>(e.salt.data()), e.salt.size())
                << ' ' << hex(reinterpret_cast<const unsigned char*>(e.hash.data()), e.hash.size()) << ' ' << u
                << '\n';
    }
    // The data goes to a side file that is renamed over the real one, so a failed write leaves the
    // old accounts in place. The inner block closes the stream before the rename.
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        if (!f)
            return false;
        // Restricts the file to its owner while it is still empty, before any hash goes in.
        chmod(tmp.c_str(), 0600);
        f << out.str();
        if (!f)
            return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace master
