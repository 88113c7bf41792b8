#include "server/messages.h"

#include "core/bytes.h"

namespace server {

namespace {
ByteWriter frame(uint8_t id, int32_t index)
{
    ByteWriter w;
    w.u8(id);
    w.i32(index);
    return w;
}

void writeAddress(ByteWriter& w, const net::PlayerID& id)
{
    w.bytes(&id.binaryAddress, 4);  // network order in memory: its bytes as they are
    w.u16(id.port);
}
}  // namespace

std::string messageName(uint8_t id)
{
    static const char* const names[] = {
        "ID_LOGIN",       "ID_UNAUTHORIZED", "ID_AUTHORIZED",   "ID_VERIFY",     "ID_SERVERJOIN",
        "ID_POSITION",    "ID_SHOT",         "ID_DEATH",        "ID_INFO",       "ID_MESSAGE",
        "ID_BREAK",       "ID_SPAWN",        "ID_END_GAME",     "ID_GAME_INFO",  "ID_START_GAME",
        "ID_DAMAGE",      "ID_SPAWN_QUERY",  "ID_DISCONNECTION", "ID_PING_REPORT", "ID_NAME_CHANGE",
    };
    if (id >= ID_LOGIN && id <= ID_NAME_CHANGE)
        return names[id - ID_LOGIN];
    return "ID_" + std::to_string(id);
}

bool isClientMessage(uint8_t id)
{
    return (id >= ID_POSITION && id <= ID_SPAWN) || id == ID_DAMAGE || id == ID_SPAWN_QUERY || id == ID_NAME_CHANGE;
}

Bytes gameInfoMessage(const GameInfo& info)
{
    ByteWriter w = frame(ID_GAME_INFO, info.receiver);
    writeAddress(w, info.externalAddress);
    w.zeros(2);
    w.text(info.serverName.substr(0, 31), 32);
    w.text(info.map.substr(0, 31), 32);
    w.i32(info.maxMapTime);
    w.i32(info.gameMode);
    w.i32(info.teamScores[0]);
    w.i32(info.teamScores[1]);
    w.u32(info.msSinceMapStart);
    return w.data;
}

Bytes startGameMessage() { return frame(ID_START_GAME, SERVER_INDEX).data; }

Bytes endGameMessage(float secondsToNextGame)
{
    ByteWriter w = frame(ID_END_GAME, SERVER_INDEX);
    w.f32(secondsToNextGame);
    return w.data;
}

Bytes disconnectionMessage(int32_t index, std::string_view text)
{
    ByteWriter w = frame(ID_DISCONNECTION, index);
    w.text(text, DISCONNECTION_TEXT_WIDTH);
    return w.data;
}

Bytes playerInfoMessage(int32_t index, const PlayerInfo& record)
{
    ByteWriter w = frame(ID_INFO, index);
    record.write(w);
    w.zeros(4);  // the server's own ID_INFO carries no version
    return w.data;
}

Bytes nameChangeMessage(int32_t index, std::string_view name)
{
    ByteWriter w = frame(ID_NAME_CHANGE, index);
    w.text(name, NAME_WIDTH);
    return w.data;
}

Bytes pingReportMessage(int32_t index, int32_t ping)
{
    ByteWriter w = frame(ID_PING_REPORT, index);
    w.i32(ping);
    return w.data;
}

Bytes rabbitNotice(int32_t rabbitSlot)
{
    ByteWriter w = frame(ID_DEATH, SERVER_INDEX);
    w.i32(rabbitSlot);
    return w.data;
}

Bytes serverChatMessage(std::string_view text)
{
    ByteWriter w = frame(ID_MESSAGE, SERVER_INDEX);
    w.u8(0);
    w.u8(0);
    w.text(text, CHAT_TEXT_WIDTH);
    return w.data;
}

Bytes spawnCorrection(int8_t team, std::string_view car, const std::array<std::string, 3>& weapons)
{
    ByteWriter w = frame(ID_SPAWN, SERVER_INDEX);
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (float f : identity)
        w.f32(f);
    w.u8(static_cast<uint8_t>(team));
    w.text(car, NAME_WIDTH);
    for (const std::string& weapon : weapons)
        w.text(weapon, NAME_WIDTH);
    return w.data;
}

Bytes spawnQueryAnswer(int32_t answer)
{
    ByteWriter w = frame(ID_SPAWN_QUERY, SERVER_INDEX);
    w.i32(answer);
    return w.data;
}

}  // namespace server
