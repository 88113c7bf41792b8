#pragma once
// A peer's address: IPv4 address in network byte order and a port in host order.
// On the wire it is 6 bytes: the 4 address bytes as they are in memory, then the port little-endian.

#include <cstdint>
#include <string>

namespace net {

struct PlayerID {
    uint32_t binaryAddress = 0xFFFFFFFFu;  // network byte order
    uint16_t port = 0xFFFF;

    bool operator==(const PlayerID& o) const { return binaryAddress == o.binaryAddress && port == o.port; }
    bool operator!=(const PlayerID& o) const { return !(*this == o); }
    bool operator<(const PlayerID& o) const
    {
        return binaryAddress != o.binaryAddress ? binaryAddress < o.binaryAddress : port < o.port;
    }
    // Dotted address without the port.
    std::string toString() const;
    // Dotted address, ':' and the port.
    std::string toStringWithPort() const;
    // From "a.b.c.d"; false (and UNASSIGNED) for anything else.
    static bool fromString(const std::string& address, uint16_t port, PlayerID& out);
};

inline const PlayerID UNASSIGNED_PLAYER_ID{};

}  // namespace net
