/*
 * Turns server-side values into the byte messages that the network and match code send. Each
 * builder fills one protocol packet struct and returns what its build() produces, so the wire
 * layout stays with the codec. The builders keep no state and send nothing themselves; the caller
 * picks the receivers.
 */
#include "server/messages.h"

namespace server {

std::string messageName(uint8_t id)
{
    const char* name = protocol::messageName(id);
    // The null test must come first, because a std::string cannot be made from a null pointer.
    return name ? name : "identifier " + std::to_string(id);
}

Bytes gameInfoMessage(const GameInfo& info)
{
    protocol::GameInfoPacket p;
    p.index = info.receiver;
    p.server = info.externalAddress;
    p.serverName = info.serverName;
    p.mapName = info.map;
    p.maxMapTime = info.maxMapTime;
    // The cast checks nothing, so gameMode must already be a value the protocol knows.
    p.gameMode = static_cast<protocol::GameMode>(info.gameMode);
    p.teamScores[0] = info.teamScores[0];
    p.teamScores[1] = info.teamScores[1];
    p.mapElapsedMs = info.msSinceMapStart;
    return p.build();
}

Bytes startGameMessage() { return protocol::StartGamePacket{}.build(); }

Bytes endGameMessage(float secondsToNextGame)
{
    protocol::EndGamePacket p;
    p.secondsToNextGame = secondsToNextGame;
    return p.build();
}

Bytes disconnectionMessage(int32_t index, std::string_view text)
{
    protocol::DisconnectionPacket p;
    p.index = index;
    // Copied into the packet, so the caller's text need only live for the duration of this call.
    p.reason = std::string(text);
    return p.build();
}

Bytes playerInfoMessage(int32_t index, const PlayerInfo& record)
{
    protocol::InfoPacket p;
    p.index = index;
    p.info = record;
    p.version = 0;  // the server's own ID_INFO carries no version
    return p.build();
}

Bytes nameChangeMessage(int32_t index, std::string_view name)
{
    protocol::NameChangePacket p;
    p.index = index;
    p.name = std::string(name);
    return p.build();
}

Bytes pingReportMessage(int32_t index, int32_t ping)
{
    protocol::PingReportPacket p;
    p.index = index;
    p.ping = ping;
    return p.build();
}

Bytes rabbitNotice(int32_t rabbitSlot)
{
    protocol::DeathPacket p;
    // A relayed death carries the victim's slot here; SERVER_INDEX marks this one as a notice.
    p.index = SERVER_INDEX;
    p.killer = rabbitSlot;
    return p.build();
}

Bytes serverChatMessage(std::string_view text)
{
    protocol::ChatPacket p;
    p.index = SERVER_INDEX;
    p.text = std::string(text);
    return p.build();
}

Bytes spawnCorrection(int8_t team, std::string_view car, const std::array<std::string, 3>& weapons)
{
    protocol::SpawnPacket p;
    p.index = SERVER_INDEX;
    p.pose = Pose();
    p.family = static_cast<uint8_t>(team);
    p.car = std::string(car);
    for (std::size_t i = 0; i < weapons.size(); ++i)
        p.weapons[i] = weapons[i];
    return p.build();
}

Bytes spawnQueryAnswer(int32_t answer)
{
    protocol::SpawnQueryPacket p;
    p.index = SERVER_INDEX;
    // Either the number of the granted point or -1 for a refusal, as handleSpawnQuery decides.
    p.point = answer;
    return p.build();
}

}  // namespace server
