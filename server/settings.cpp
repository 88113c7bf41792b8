/*
 * Fills a ConfigFile with start values, then turns the loaded values into fields of the shared
 * server state. runServer calls writeDefaults, loads the file, and hands the result to
 * applySettings. A port out of range stops the start, while a bad map time, game mode or player
 * count is replaced and logged.
 */
#include "server/settings.h"

#include <string>
#include <vector>

#include "protocol/master_address.h"
#include "server/log.h"
#include "server/state.h"
#include "server/text.h"

namespace server {

// Has to run before the file is loaded; afterwards it would overwrite what the file set.
void writeDefaults(ConfigFile& config)
{
    config.setFloat("port", 23500);
    config.setString("password", "");
    config.setString("rconPassword", "");
    config.setFloat("maxScore", 10);
    config.setFloat("maxMapTime", 10);
    config.setString("map", "listenmaplist.txt");
    config.setFloat("gameMode", 1);
    config.setFloat("addToMaster", 1);
    config.setString("name", "My Server");
    config.setFloat("maxPlayers", 12);
    config.setString("allowedWeapons", "M2 Machine Gun, M79, Minigun, Sniper .50cal, Grenade Sniper");
    config.setString("allowedCars", "Interceptor, Vanguard, Scout, Reaper");
    config.setString("masterHost", protocol::DEFAULT_MASTER_HOST);
    config.setFloat("masterPort", protocol::DEFAULT_MASTER_PORT);
}

// settingToInt truncates before the range checks: a port of 0.9 becomes 0 and is refused, a
// gameMode of 2.7 becomes 2 and passes.
bool applySettings(const ConfigFile& config)
{
    // Checked before any field is written, so a refused port leaves the state as it was.
    const int port = settingToInt(config.getFloat("port"));
    if (port < 1 || port > 65535) {
        logLine("The port " + toString(port) + " is not a UDP port (1 to 65535).");
        return false;
    }
    state.port = port;
    state.password = config.getString("password");
    state.rconPassword = config.getString("rconPassword");
    state.maxScore = settingToInt(config.getFloat("maxScore"));
    state.maxMapTime = settingToInt(config.getFloat("maxMapTime"));
    if (state.maxMapTime < 0) {
        logLine("maxMapTime " + toString(state.maxMapTime) + " is negative, using 10 minutes.");
        state.maxMapTime = 10;
    }
    const int mode = settingToInt(config.getFloat("gameMode"));
    if (mode < DEATHMATCH || mode > RABBIT) {
        logLine("gameMode " + toString(mode) + " is not a game mode (0, 1 or 2), using 1.");
        state.gameMode = TEAM_DEATHMATCH;
    } else {
        state.gameMode = static_cast<GameMode>(mode);
    }
    state.verifyPlayers = config.getFloat("addToMaster") != 0.0f;
    state.serverName = sanitizeServerName(config.getString("name"));
    // The state's slot arrays have MAX_PLAYERS entries, so the count must not exceed that: 40
    // becomes 32, and 0 or -3 becomes 1.
    int maxPlayers = settingToInt(config.getFloat("maxPlayers"));
    if (maxPlayers < 1 || maxPlayers > MAX_PLAYERS) {
        int clamped = maxPlayers < 1 ? 1 : MAX_PLAYERS;
        logLine("maxPlayers " + toString(maxPlayers) + " is outside 1 to 32, using " + toString(clamped) + ".");
        maxPlayers = clamped;
    }
    state.maxPlayers = maxPlayers;
    // writeDefaults sets no such key, hence the fallback here.
    state.autoBalance = config.getFloat("autoBalance", 0.0f) != 0.0f;
    std::vector<std::string> problems;
    const protocol::MasterAddress master = protocol::masterAddressFrom(config, problems);
    for (const std::string& line : problems)
        logLine(line);
    state.masterHost = master.host;
    state.masterPort = master.port;
    // Built from the checked port, so servers on different ports use separate folders, such as
    // ServerContent/23500.
    state.contentDir = "ServerContent/" + toString(state.port);
    return true;
}

}  // namespace server
