#pragma once
// The game messages the server composes, byte for byte, and the few facts about the
// catalogue that its dispatch needs.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/player_id.h"
#include "server/player_info.h"

namespace server {

using Bytes = std::vector<uint8_t>;

enum GameMessageId : uint8_t {
    ID_LOGIN = 81,
    ID_UNAUTHORIZED = 82,
    ID_AUTHORIZED = 83,
    ID_VERIFY = 84,
    ID_SERVERJOIN = 85,
    ID_POSITION = 86,
    ID_SHOT = 87,
    ID_DEATH = 88,
    ID_INFO = 89,
    ID_MESSAGE = 90,
    ID_BREAK = 91,
    ID_SPAWN = 92,
    ID_END_GAME = 93,
    ID_GAME_INFO = 94,
    ID_START_GAME = 95,
    ID_DAMAGE = 96,
    ID_SPAWN_QUERY = 97,
    ID_DISCONNECTION = 98,
    ID_PING_REPORT = 99,
    ID_NAME_CHANGE = 100,
};

inline constexpr std::size_t DEATH_SIZE = 9;
inline constexpr std::size_t INFO_SIZE = 187;
inline constexpr std::size_t MESSAGE_SIZE = 135;
inline constexpr std::size_t BREAK_SIZE = 9;
inline constexpr std::size_t SPAWN_SIZE = 182;
inline constexpr std::size_t END_GAME_SIZE = 9;
inline constexpr std::size_t GAME_INFO_SIZE = 97;
inline constexpr std::size_t START_GAME_SIZE = 5;
inline constexpr std::size_t SPAWN_QUERY_SIZE = 9;
inline constexpr std::size_t DISCONNECTION_SIZE = 69;
inline constexpr std::size_t PING_REPORT_SIZE = 9;
inline constexpr std::size_t NAME_CHANGE_SIZE = 37;
inline constexpr std::size_t CHAT_TEXT_WIDTH = 128;
inline constexpr std::size_t DISCONNECTION_TEXT_WIDTH = 64;
inline constexpr int32_t SERVER_INDEX = -1;

// "ID_INFO" and so on; "ID_<n>" for an identifier without a name.
std::string messageName(uint8_t id);
// What a client may send on the game link: 86-92, 96, 97 and 100.
bool isClientMessage(uint8_t id);

struct GameInfo {
    int32_t receiver = 0;
    net::PlayerID externalAddress;
    std::string serverName;
    std::string map;
    int32_t maxMapTime = 0;
    int32_t gameMode = 0;
    std::array<int32_t, 2> teamScores{};
    uint32_t msSinceMapStart = 0;
};

Bytes gameInfoMessage(const GameInfo& info);
Bytes startGameMessage();
Bytes endGameMessage(float secondsToNextGame);
Bytes disconnectionMessage(int32_t index, std::string_view text);
Bytes playerInfoMessage(int32_t index, const PlayerInfo& record);
Bytes nameChangeMessage(int32_t index, std::string_view name);
Bytes pingReportMessage(int32_t index, int32_t ping);
// The pursued-player notice: ID_DEATH from the server naming the pursued slot.
Bytes rabbitNotice(int32_t rabbitSlot);
// A chat line of the server; the text is cut to 128 bytes.
Bytes serverChatMessage(std::string_view text);
Bytes spawnCorrection(int8_t team, std::string_view car, const std::array<std::string, 3>& weapons);
Bytes spawnQueryAnswer(int32_t answer);

}  // namespace server
