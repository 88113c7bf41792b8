/*
 * Converts a player record to and from its fixed wire layout and compares names as their fields
 * would hold them.
 */
#include "protocol/player_info.h"

#include <algorithm>

#include "protocol/messages.h"
#include "core/bytes.h"

namespace protocol {

namespace {

// Returns a view into the caller's text, valid only as long as that text. Names that differ only
// after byte 32 compare equal.
std::string_view fieldView(std::string_view s)
{
    s = s.substr(0, std::min(s.size(), NAME_WIDTH));
    std::size_t zero = s.find('\0');
    return zero == std::string_view::npos ? s : s.substr(0, zero);
}

}  // namespace

bool PlayerInfo::operator==(std::string_view otherName) const { return fieldView(name) == fieldView(otherName); }

// The order of the calls is the layout, and read() must mirror it: 4 + 32 + 12 + 2 + 32 + 96 = 178
// bytes.
void PlayerInfo::write(ByteWriter& w) const
{
    w.i32(index);
    w.text(cutText(name, NAME_WIDTH), NAME_WIDTH);
    w.i32(frags);
    w.i32(deaths);
    w.i32(ping);
    w.u8(broken);
    w.u8(static_cast<uint8_t>(team));
    w.text(cutText(car, NAME_WIDTH), NAME_WIDTH);
    for (const std::string& weapon : weapons)
        w.text(cutText(weapon, NAME_WIDTH), NAME_WIDTH);
}

void PlayerInfo::read(ByteReader& r)
{
    index = r.i32();
    name = r.text(NAME_WIDTH);
    frags = r.i32();
    deaths = r.i32();
    ping = r.i32();
    broken = r.u8();
    // Back through int8_t, so a negative team survives the trip: -1 travels as 255.
    team = static_cast<int8_t>(r.u8());
    car = r.text(NAME_WIDTH);
    for (std::string& weapon : weapons)
        weapon = r.text(NAME_WIDTH);
}

}  // namespace protocol
