/*
 * Clears player records, searches them by name and derives names that are not yet taken.
 */
#include "server/player_info.h"

namespace server {

void makeFree(PlayerInfo& p)
{
    p.index = PlayerInfo::FREE;
    p.team = protocol::NO_TEAM;
    p.name.clear();
}

std::string fieldText(std::string_view text)
{
    std::string_view t = text.substr(0, NAME_WIDTH);
    return std::string(t.substr(0, t.find('\0')));
}

int findPlayerByName(const Players& players, int first, int end, std::string_view name)
{
    for (int i = first; i < end && i < MAX_PLAYERS; ++i)
        if (players[static_cast<std::size_t>(i)] == name)
            return i;
    return end;
}

UniqueName makeUniqueName(const Players& players, std::string_view wanted)
{
    std::string candidate = fieldText(wanted);
    const std::size_t length = candidate.size() < NAME_WIDTH - 1 ? candidate.size() : NAME_WIDTH - 1;
    for (int k = 0; k < 10; ++k) {
        if (findPlayerByName(players, 0, MAX_PLAYERS, candidate) == MAX_PLAYERS)
            return {true, candidate};
        // The cut to the first length characters drops the previous digit: with "Bob" taken the
        // next candidates are "Bob0", then "Bob1". Length is at most 31, so the digit still fits
        // the 32-byte field.
        candidate = candidate.substr(0, length) + static_cast<char>('0' + k);
    }
    return {false, candidate};
}

}  // namespace server
