#include "server/player_info.h"

#include <cstring>

#include "core/bytes.h"

namespace server {

void PlayerInfo::makeFree()
{
    index = -1;
    team = TEAM_NONE;
    name.clear();
}

std::string fieldText(std::string_view text, std::size_t width)
{
    std::string_view t = text.substr(0, width);
    return std::string(t.substr(0, t.find('\0')));
}

bool PlayerInfo::operator==(std::string_view other) const { return name == fieldText(other); }

void PlayerInfo::write(ByteWriter& w) const
{
    w.i32(index);
    w.text(name, NAME_WIDTH);
    w.i32(frags);
    w.i32(deaths);
    w.i32(ping);
    w.u8(broken);
    w.u8(static_cast<uint8_t>(team));
    w.text(car, NAME_WIDTH);
    for (const std::string& weapon : weapons)
        w.text(weapon, NAME_WIDTH);
}

PlayerInfo PlayerInfo::read(ByteReader& r)
{
    PlayerInfo p;
    p.index = r.i32();
    p.name = r.text(NAME_WIDTH);
    p.frags = r.i32();
    p.deaths = r.i32();
    p.ping = r.i32();
    p.broken = r.u8();
    p.team = static_cast<int8_t>(r.u8());
    p.car = r.text(NAME_WIDTH);
    for (std::string& weapon : p.weapons)
        weapon = r.text(NAME_WIDTH);
    return p;
}

int findPlayerByName(const std::array<PlayerInfo, MAX_PLAYERS>& players, int first, int end, std::string_view name)
{
    for (int i = first; i < end && i < MAX_PLAYERS; ++i)
        if (players[static_cast<std::size_t>(i)] == name)
            return i;
    return end;
}

UniqueName makeUniqueName(const std::array<PlayerInfo, MAX_PLAYERS>& players, std::string_view wanted)
{
    std::string candidate = fieldText(wanted);
    const std::size_t length = candidate.size() < NAME_WIDTH - 1 ? candidate.size() : NAME_WIDTH - 1;
    for (int k = 0; k < 10; ++k) {
        if (findPlayerByName(players, 0, MAX_PLAYERS, candidate) == MAX_PLAYERS)
            return {true, candidate};
        candidate = candidate.substr(0, length) + static_cast<char>('0' + k);
    }
    return {false, candidate};
}

}  // namespace server
