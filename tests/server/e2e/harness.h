#pragma once
// End-to-end harness: the real `server` program in a temporary working directory with
// content of its own, and scripted players on the peer layer whose messages are built
// by hand (client_messages.h).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../client_messages.h"
#include "platform/net/peer.h"
#include "tools/master/master_server.h"
#include "tests/support/child_process.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using cm::Bytes;

void writeFile(const fs::path& p, const std::string& text);
std::string readFile(const fs::path& p);
// Regular files below dir, relative and sorted.
std::vector<std::string> listFiles(const fs::path& dir);

// A temporary working directory with a small content tree: maps canyon and desert, the
// cars Scout (both teams) and Reaper (Cop only), the weapons M79 and Minigun, and a
// map list. Every file holds bytes of its own.
class Fixture {
public:
    explicit Fixture(uint16_t port);
    ~Fixture();
    // Writes data/config/server.cfg (or listenserver.cfg) with the port, addToMaster 0
    // and the given extra lines.
    void config(const std::string& extra, const char* file = "server.cfg");
    fs::path dir;
    uint16_t port;
    fs::path contentDir() const { return dir / "ServerContent" / std::to_string(port); }
};

// The server program in the fixture's folder.
class ServerProcess : public ChildProcess {
public:
    ServerProcess(const Fixture& fixture, std::vector<std::string> args = {});
    // Types a console command and waits for its reply line; true when it came.
    bool command(const std::string& line, const std::string& reply, ms timeout = 5s);
};

// One scripted player, on 127.0.0.1 unless told otherwise (127.0.0.2 is another machine).
class TestClient {
public:
    explicit TestClient(uint16_t bindPort = 0, const char* bindAddress = "127.0.0.1");
    ~TestClient();
    // True when the server accepted the connection.
    bool connect(uint16_t serverPort, ms timeout = 3s);
    // The answer to the last connect: 16 accepted, 17, 19, 23 or 24 refused, 0 none.
    uint8_t answer() const { return lastAnswer; }
    // Called with every message as it arrives (a client forwards some to the master).
    std::function<void(const Bytes&)> onMessage;
    void send(const Bytes& bytes, bool reliable = true);
    // The first message with that identifier (behind a timestamp too) that matches, taken
    // out of what has arrived; none after the timeout.
    std::optional<Bytes> expect(uint8_t id, ms timeout = 3s, const std::function<bool(const Bytes&)>& match = {});
    // True when no such message arrives within the window.
    bool none(uint8_t id, ms window, const std::function<bool(const Bytes&)>& match = {});
    // Every message with that identifier that has arrived by now.
    std::vector<Bytes> drain(uint8_t id);
    void leave();
    uint16_t localPort() const;
    net::Peer& peer() { return peerObject; }
    net::PlayerID server() const { return serverId; }

private:
    void pump();
    net::Peer peerObject;
    net::PlayerID serverId;
    std::deque<Bytes> inbox;
    uint8_t lastAnswer = 0;
};

// A player's connection to the master server (the stand-in on the master port).
class MasterSession {
public:
    MasterSession();
    ~MasterSession();
    bool connect(ms timeout = 3s);
    // Logs in with the account's password and the game connection's port; true on 83.
    bool login(const std::string& user, const std::string& password, uint16_t gamePort, ms timeout = 3s);
    void send(const Bytes& bytes);
    uint16_t localPort() const;

private:
    net::Peer peerObject;
    net::PlayerID masterId;
};

// Makes a player do what its client does with the master exchange: every ID_GAME_INFO
// tells the master which server it joined, every ID_VERIFY goes on to the master.
void forwardToMaster(TestClient& player, MasterSession& master);

// The master server stand-in on the master port, running for the whole test program
// (every server registers with it at start-up). Accounts: Ann with password "annpw".
master::MasterServer& standIn();
void startStandIn();
void stopStandIn();

uint8_t idOf(const Bytes& b);
// Texts of the server's chat lines (index -1) among messages.
std::string chatText(const Bytes& b);

}  // namespace e2e
