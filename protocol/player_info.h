#pragma once
// One player's record: the entry of both programs' player tables and the payload of ID_INFO.
// Its 178-byte layout is a wire format:
//   0 index i32 | 4 name [32] | 36 frags i32 | 40 deaths i32 | 44 ping i32 | 48 broken u8 |
//   49 team i8 | 50 car [32] | 82 three weapon names [32 each]

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ByteReader;
class ByteWriter;

namespace protocol {

enum GameMode : int32_t {
    DEATHMATCH = 0,
    TEAM_DEATHMATCH = 1,
    RABBIT = 2,  // one player at a time is pursued
};

enum MatchState : int32_t {
    PLAYING = 0,
    WAITING = 1,
    ENDED = 2,
};

constexpr int8_t TEAM_COPS = 0;
constexpr int8_t TEAM_SCAVENGERS = 1;
constexpr int8_t NO_TEAM = 2;
// Teams that keep a score.
inline bool isScoringTeam(int team) { return team == TEAM_COPS || team == TEAM_SCAVENGERS; }

// Width of a player, car or weapon name field; a full field has no terminator.
constexpr std::size_t NAME_WIDTH = 32;
constexpr int WEAPON_SLOTS = 3;

struct PlayerInfo {
    static constexpr std::size_t SIZE = 178;
    // The index of a free slot.
    static constexpr int32_t FREE = -1;

    int32_t index = 0;
    std::string name;  // at most NAME_WIDTH bytes go on the wire
    int32_t frags = 0;
    int32_t deaths = 0;
    int32_t ping = 0;
    uint8_t broken = 0;  // bit n: part n has broken off (part 0 is the turret)
    int8_t team = 0;
    std::string car;  // without the team prefix
    std::string weapons[WEAPON_SLOTS];

    // Same name, compared over at most NAME_WIDTH bytes and up to the first zero byte.
    bool operator==(std::string_view otherName) const;

    void write(ByteWriter& w) const;
    // Reads SIZE bytes; texts stop at their first zero byte or their width.
    void read(ByteReader& r);
};

}  // namespace protocol
