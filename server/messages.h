#pragma once
// The messages the server composes on its own account, built by the protocol codec.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.h"
#include "protocol/protocol.h"
#include "platform/net/player_id.h"
#include "server/player_info.h"

namespace server {

using protocol::Bytes;
using protocol::SERVER_INDEX;

// "ID_INFO" and so on; "identifier <n>" for one that is not the game's.
std::string messageName(uint8_t id);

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
// The corrected spawn: identity pose, the team, car and weapons the server allows.
Bytes spawnCorrection(int8_t team, std::string_view car, const std::array<std::string, 3>& weapons);
Bytes spawnQueryAnswer(int32_t answer);

}  // namespace server
