#pragma once
// The player table's records (the protocol's PlayerInfo) and the name rules on them.

#include <array>
#include <string>
#include <string_view>

#include "protocol/player_info.h"
#include "protocol/protocol.h"

namespace server {

using protocol::PlayerInfo;
using protocol::MAX_PLAYERS;
using protocol::NAME_WIDTH;
using Players = std::array<PlayerInfo, MAX_PLAYERS>;

inline bool inUse(const PlayerInfo& p) { return p.index != PlayerInfo::FREE; }
// Free: index -1, no team, empty name.
void makeFree(PlayerInfo& p);

// A name as the fixed-width field holds it: cut to 32 bytes and at the first zero byte.
std::string fieldText(std::string_view text);

// Index of the first record in [first, end) whose name equals name, else end.
int findPlayerByName(const Players& players, int first, int end, std::string_view name);

// The unique-name rule: the name itself, then with "0" to "8" appended (or in place of
// its 32nd character). found false: every candidate was taken, and candidate holds the
// untried one ending in "9".
struct UniqueName {
    bool found;
    std::string candidate;
};
UniqueName makeUniqueName(const Players& players, std::string_view wanted);

}  // namespace server
