#pragma once
// Game messages as a client writes them, built byte by byte from the protocol's tables
// (not with the server's own code, so that a layout fault shows).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace cm {

using Bytes = std::vector<uint8_t>;

inline void put8(Bytes& b, uint8_t v) { b.push_back(v); }
inline void put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putFloat(Bytes& b, float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    put32(b, u);
}
inline void putText(Bytes& b, const std::string& s, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}
inline int32_t get32(const Bytes& b, std::size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(b.at(at + static_cast<std::size_t>(i))) << (8 * i);
    return static_cast<int32_t>(v);
}
inline float getFloat(const Bytes& b, std::size_t at)
{
    uint32_t u = static_cast<uint32_t>(get32(b, at));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline std::string getText(const Bytes& b, std::size_t at, std::size_t width)
{
    std::string s;
    for (std::size_t i = 0; i < width && b.at(at + i) != 0; ++i)
        s.push_back(static_cast<char>(b[at + i]));
    return s;
}

inline Bytes head(uint8_t id)
{
    Bytes b{id};
    put32(b, 0);  // a client leaves the index unset
    return b;
}

// ID_INFO (187): record at 5..182 (index, name, frags, deaths, ping, broken, team, car,
// three weapons), version float at 183.
inline Bytes info(const std::string& name, float version = 0.48f)
{
    Bytes b = head(89);
    put32(b, 0);
    putText(b, name, 32);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put8(b, 0);
    put8(b, 2);
    putText(b, "", 32);
    putText(b, "", 96);
    putFloat(b, version);
    return b;
}
inline Bytes chat(const std::string& text, bool team = false, bool rcon = false)
{
    Bytes b = head(90);
    put8(b, team);
    put8(b, rcon);
    putText(b, text, 128);
    return b;
}
inline Bytes withInt(uint8_t id, int32_t v)
{
    Bytes b = head(id);
    put32(b, static_cast<uint32_t>(v));
    return b;
}
inline Bytes death(int32_t killer) { return withInt(88, killer); }
inline Bytes breakPart(int32_t part) { return withInt(91, part); }
inline Bytes query(int32_t point) { return withInt(97, point); }
inline Bytes damage(float amount)
{
    Bytes b = head(96);
    putFloat(b, amount);
    return b;
}
inline Bytes spawn(uint8_t team, const std::string& car, const std::string& w0 = "", const std::string& w1 = "",
                   const std::string& w2 = "")
{
    Bytes b = head(92);
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 2, -5};
    for (float f : pose)
        putFloat(b, f);
    put8(b, team);
    putText(b, car, 32);
    putText(b, w0, 32);
    putText(b, w1, 32);
    putText(b, w2, 32);
    return b;
}
inline Bytes rename(const std::string& name)
{
    Bytes b = head(100);
    putText(b, name, 32);
    return b;
}
// ID_POSITION (71, behind the 5-byte timestamp prefix).
inline Bytes position(uint32_t time, float x = 1.5f)
{
    Bytes b{26};
    put32(b, time);
    put8(b, 86);
    put32(b, 0);
    putFloat(b, x);
    while (b.size() < 71)
        b.push_back(static_cast<uint8_t>(b.size()));
    return b;
}
inline Bytes raw(uint8_t id, std::size_t length)
{
    Bytes b(length, 0);
    if (length)
        b[0] = id;
    return b;
}

// ID_LOGIN (82), client to master: user at 5-36, 40 hex digits and a zero at 37-77, the
// game connection's port at 78-81.
inline Bytes login(const std::string& user, const std::string& digest, uint16_t gamePort)
{
    Bytes b = head(81);
    putText(b, user, 32);
    putText(b, digest, 41);
    put32(b, gamePort);
    return b;
}
// ID_SERVERJOIN (13), client to master: the game server's address as the master sees it.
inline Bytes serverJoin(const Bytes& address)
{
    Bytes b = head(85);
    b.insert(b.end(), address.begin(), address.end());
    put8(b, 0);
    put8(b, 0);
    return b;
}

}  // namespace cm
