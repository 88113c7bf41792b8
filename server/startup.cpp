/*
 * Runs the server from start to exit on the calling thread. Settings come first, then maps, the
 * UDP port and the content folders; up to there a failure returns 1 with no thread to join. After
 * that the thread in receiveLoop shares the state under serverLock, and clearing the atomic
 * running flag ends its loop and the listen-mode wait. Shut-down joins that thread before stopping
 * the links.
 */
#include "server/startup.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/config_file.h"
#include "core/strings.h"
#include "server/console.h"
#include "server/content.h"
#include "server/log.h"
#include "server/maps.h"
#include "server/network.h"
#include "server/settings.h"
#include "server/state.h"
#include "server/text.h"

namespace server {

namespace {
// Only stores to an atomic flag, because very little may be done inside a signal handler; the
// loops that read it do the rest.
void onStopSignal(int) { running = false; }

void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a closed pipe or socket then fails with an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

// Listen mode writes into "server.log"; the console's own output comes back at the end.
class LogRedirect {
public:
    bool open()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        if (!std::freopen("server.log", "w", stdout))
            return false;
        return true;
    }
    ~LogRedirect()
    {
        // Still -1 when open was never called, as in dedicated mode, so there is nothing to
        // restore.
        if (saved < 0)
            return;
        // Lines still buffered belong in server.log; flushed after dup2 they would land on the
        // console.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }

private:
    int saved = -1;
};

bool parseListenHost(const char* argument, net::PlayerID& host)
{
    std::vector<std::string> parts;
    split(argument, ": \n", parts);
    if (parts.size() != 2)
        return false;
    // Text without a leading number gives 0 and fails the range check. The check also has to
    // precede the cast, where 70000 would wrap to 4464.
    int port = toInt(parts[1], 0);
    if (port < 1 || port > 65535)
        return false;
    return net::PlayerID::fromString(parts[0], static_cast<uint16_t>(port), host);
}

void waitWhileRunning()
{
    // Polled because a signal handler cannot safely notify a condition variable; a stop is noticed
    // after about 20 ms.
    while (running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}
}  // namespace

int runServer(int argc, char** argv)
{
    resetState();
    SystemClock clock;
    PeerLink gameLink;
    // Set after resetState, which puts the state back to its start values, null pointers included.
    state.clock = &clock;
    state.gamePeer = &gameLink;
    installSignalHandlers();

    ConfigFile config;
    writeDefaults(config);
    LogRedirect redirect;
    if (argc >= 2 && std::string(argv[1]) == "gamestarted") {
        net::PlayerID host;
        if (argc < 3 || !parseListenHost(argv[2], host)) {
            std::fprintf(stderr, "Usage: server gamestarted <host address>:<port>\n");
            return 1;
        }
        state.listenHost = host;
        state.listenHostAuthorized = true;
        config.load("data/config/listenserver.cfg");
        if (!redirect.open()) {
            std::fprintf(stderr, "Couldn't open server.log.\n");
            return 1;
        }
        state.dedicated = false;
        logLine("Server is running in listen mode.");
    } else {
        config.load("data/config/server.cfg");
    }
    if (!applySettings(config))
        return 1;
    // Frees slots up to maxPlayers, so it has to follow applySettings.
    prepareSlots();

    const std::string mapSetting = config.getString("map");
    if (endsWith(mapSetting, ".txt"))
        logLine(loadMapList(mapSetting));
    else
        setSingleMap(mapSetting);

    // The port first: a folder of a server that still runs on it is never touched.
    if (!gameLink.start(static_cast<unsigned>(state.maxPlayers), static_cast<uint16_t>(state.port), state.password)) {
        logLine("Couldn't open UDP port " + toString(state.port) + ". Is another server running on it?");
        return 1;
    }
    if (!prepareContentFolders(readKey)) {
        gameLink.stop();
        return 1;
    }
    logLine("Starting server \"" + state.serverName + "\" on port " + toString(state.port) + " with password \"\".");
    gameLink.setContentDirectory(state.contentDir);
    copyAllowedWeapons(config.getString("allowedWeapons"));
    copyAllowedCars(config.getString("allowedCars"));

    std::thread receiveThread(receiveLoop);
    logLine("Receive thread started.");
    PeerMasterLink masterLink;
    {
        // The network thread is already running, so masterPeer is set and the first map chosen
        // under the lock.
        Lock lock(serverLock);
        state.masterPeer = &masterLink;
        // The first map change also makes the first registration at the master server.
        if (changeMap("Startup", "", lock).empty() && running) {
            // Clears the flag instead of returning, since the thread must still be joined; the
            // exit code is then 0.
            logLine("No map with both its .cfg and .sdf file to play. Quitting.");
            running = false;
        }
        state.externalAddress = masterLink.externalId();
        logLine("My external ID: " + state.externalAddress.toStringWithPort());
    }

    if (state.dedicated)
        runConsole();
    else
        waitWhileRunning();

    logLine("Destroying, quitting.");
    // Once the thread has ended, masterPeer can be cleared without the lock.
    receiveThread.join();
    gameLink.stop();
    masterLink.stop();
    state.masterPeer = nullptr;
    removeContentFolder();
    return 0;
}

}  // namespace server
