/*
 * Converts addresses between dotted IPv4 text and network-order binary without swapping bytes;
 * ports stay in host order.
 */
#include "platform/net/player_id.h"

#include <arpa/inet.h>

namespace net {

std::string PlayerID::toString() const
{
    char buf[INET_ADDRSTRLEN] = {0};
    in_addr a;
    a.s_addr = binaryAddress;
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf))
        return "0.0.0.0";
    return buf;
}

std::string PlayerID::toStringWithPort() const { return toString() + ":" + std::to_string(port); }

bool PlayerID::fromString(const std::string& address, uint16_t p, PlayerID& out)
{
    in_addr a;
    // No name lookup happens here: "localhost" fails, and out loses its previous value.
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        out = UNASSIGNED_PLAYER_ID;
        return false;
    }
    out.binaryAddress = a.s_addr;
    out.port = p;
    return true;
}

}  // namespace net
