#pragma once
// One player's record: the entry of the server's player table and the payload of ID_INFO.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ByteReader;
class ByteWriter;

namespace server {

inline constexpr int MAX_PLAYERS = 32;
inline constexpr std::size_t NAME_WIDTH = 32;  // names, car and weapon names on the wire
inline constexpr std::size_t PLAYER_INFO_SIZE = 178;

enum Team : int8_t { TEAM_COPS = 0, TEAM_SCAVENGERS = 1, TEAM_NONE = 2 };

struct PlayerInfo {
    int32_t index = 0;  // the slot while in use, -1 when free
    std::string name;   // at most 32 bytes, no zero byte
    int32_t frags = 0;
    int32_t deaths = 0;
    int32_t ping = 0;
    uint8_t broken = 0;  // bit n: part n has broken off
    int8_t team = 0;
    std::string car;
    std::array<std::string, 3> weapons;

    bool inUse() const { return index != -1; }
    void makeFree();
    // The name comparison of the wire: over at most 32 bytes, up to the first zero.
    bool operator==(std::string_view other) const;

    void write(ByteWriter& w) const;
    static PlayerInfo read(ByteReader& r);
};

// A name as the fixed-width field holds it: cut to 32 bytes and at the first zero byte.
std::string fieldText(std::string_view text, std::size_t width = NAME_WIDTH);

// Index of the first record in [first, end) whose name equals name, else end.
int findPlayerByName(const std::array<PlayerInfo, MAX_PLAYERS>& players, int first, int end, std::string_view name);

// The unique-name rule: the name itself, then with "0" to "8" in place of its 32nd
// character or appended. found false: every candidate was taken, and candidate holds
// the untried one ending in "9".
struct UniqueName {
    bool found;
    std::string candidate;
};
UniqueName makeUniqueName(const std::array<PlayerInfo, MAX_PLAYERS>& players, std::string_view wanted);

}  // namespace server
