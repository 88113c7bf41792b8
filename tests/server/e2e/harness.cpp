/*
 * Gives the end-to-end programs their surroundings: a temporary content tree, the server process
 * started inside it, an in-process master server, and scripted peers that talk to both. A client's
 * received packets are copied into its inbox while expect, none or drain runs on the caller's
 * thread, and a message taken from there is gone for later calls. The fixture's directory is
 * removed with the fixture, so the fixture has to outlive the server that runs in it. startStandIn
 * has to succeed before standIn or a master session is of use.
 */
#include "harness.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tools/master/accounts.h"

extern char** environ;

namespace e2e {

void writeFile(const fs::path& p, const std::string& text)
{
    // A bare file name has an empty parent path, so there is no directory to create.
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string readFile(const fs::path& p)
{
    // A file that cannot be opened reads as an empty string, so a caller can poll for a log that
    // does not exist yet.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> listFiles(const fs::path& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads make a missing directory yield an empty list instead of an
    // exception.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            names.push_back(fs::relative(it->path(), dir).generic_string());
    // Directory order is unspecified; sorting lets tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Fixture::Fixture(uint16_t p) : port(p)
{
    // mkdtemp replaces the X characters in place, so it needs this writable buffer, which
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "cv-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp");
    dir = pattern;
    for (const char* map : {"canyon", "desert"}) {
        writeFile(dir / "data/maps" / (std::string(map) + ".cfg"), std::string("map config of ") + map);
        writeFile(dir / "data/maps" / (std::string(map) + ".sdf"), std::string("scene of ") + map);
    }
    writeFile(dir / "data/cars/CopScout.cfg", "cop scout");
    writeFile(dir / "data/cars/ScavengerScout.cfg", "scavenger scout");
    // There is no matching ScavengerReaper.cfg, so the server skips the Reaper although
    // allowedCars names it.
    writeFile(dir / "data/cars/CopReaper.cfg", "cop reaper only");
    writeFile(dir / "data/weapons/M79.cfg", "m79");
    writeFile(dir / "data/weapons/Minigun.cfg", "minigun");
    writeFile(dir / "data/weapons/Laser.cfg", "not allowed");
    writeFile(dir / "maplist.txt", "canyon desert\n");
    config("");
}

Fixture::~Fixture()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void Fixture::config(const std::string& extra, const char* file)
{
    // The file is rewritten whole, so a second call drops the extra lines of the first. Tests call
    // this before they start the server.
    writeFile(dir / "data/config" / file,
              "port = " + std::to_string(port) +
                  "\naddToMaster = 0\nmap = \"maplist.txt\"\nallowedCars = \"Scout, Reaper\"\n"
                  "allowedWeapons = \"M79, Minigun\"\n" +
                  extra + "\n");
}

namespace {
std::string serverProgram()
{
    // Without CV_BIN_DIR the program is looked for as ./server.
    const char* bin = std::getenv("CV_BIN_DIR");
    return std::string(bin ? bin : ".") + "/server";
}
}  // namespace

ServerProcess::ServerProcess(const Fixture& fixture, std::vector<std::string> args)
    : ChildProcess(serverProgram(), args, fixture.dir)
{
}

bool ServerProcess::command(const std::string& line, const std::string& reply, ms timeout)
{
    // The mark is taken before typing, so a quick reply is not missed and the same text printed
    // earlier does not count. The added newline makes the reply end its line.
    const std::size_t from = mark();
    type(line);
    return waitFor(reply + "\n", timeout, from);
}

namespace {
std::unique_ptr<master::MasterServer> standInServer;
}  // namespace

// Valid between startStandIn and stopStandIn; the pointer is dereferenced unchecked.
master::MasterServer& standIn() { return *standInServer; }

void startStandIn()
{
    master::Options options;
    options.port = CV_MASTER_PORT;
    options.bindAddress = CV_MASTER_HOST;
    // A confirmed challenge must be the forwarding player's own.
    options.strict = true;
    standInServer = std::make_unique<master::MasterServer>(options);
    // The account is added before the start, so it exists when the first login arrives.
    standInServer->accounts().add("Ann", "annpw");
    if (!standInServer->start())
        throw std::runtime_error("master stand-in: port " + std::to_string(CV_MASTER_PORT));
}

void stopStandIn()
{
    if (standInServer)
        standInServer->stop();
    standInServer.reset();
}

uint8_t idOf(const Bytes& b)
{
    if (b.empty())
        return 255;
    // A timestamped message is 26, four bytes of time, then the real identifier. A relayed
    // position starts with 26 and has 86 at offset 5, so the result is 86. Empty or cut-off
    // messages give 255.
    if (b[0] == 26)
        return b.size() > 5 ? b[5] : 255;
    return b[0];
}

// 135 bytes are a 7-byte head and 128 bytes of text; any other size gives an empty string.
std::string chatText(const Bytes& b) { return b.size() == 135 ? cm::getText(b, 7, 128) : std::string(); }

TestClient::TestClient(uint16_t bindPort, const char* bindAddress)
{
    if (!peerObject.Initialize(1, bindPort, 1, bindAddress))
        throw std::runtime_error("client peer: port " + std::to_string(bindPort));
}

TestClient::~TestClient() { peerObject.Disconnect(50, 0); }

bool TestClient::connect(uint16_t serverPort, ms timeout)
{
    // Cleared first, so a timeout leaves 0 and not the answer to an earlier attempt.
    lastAnswer = 0;
    if (!peerObject.Connect("127.0.0.1", serverPort, nullptr, 0))
        return false;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        while (net::Packet* p = peerObject.Receive()) {
            uint8_t id = p->length ? p->data[0] : 255;
            if (id >= net::ID_CONNECTION_REQUEST_ACCEPTED && id <= net::ID_INVALID_PASSWORD)
                lastAnswer = id;
            if (id == net::ID_CONNECTION_REQUEST_ACCEPTED) {
                serverId = p->playerId;
                peerObject.DeallocatePacket(p);
                return true;
            }
            // A refusal ends the wait at once, while unrelated packets are dropped and the wait
            // goes on. The test is made before the packet is freed.
            bool refused = id >= net::ID_CONNECTION_ATTEMPT_FAILED && id <= net::ID_INVALID_PASSWORD;
            peerObject.DeallocatePacket(p);
            if (refused)
                return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

void TestClient::send(const Bytes& bytes, bool reliable)
{
    peerObject.Send(bytes.data(), bytes.size(), reliable ? net::HIGH_PRIORITY : net::LOW_PRIORITY,
                    reliable ? net::RELIABLE_ORDERED : net::UNRELIABLE_SEQUENCED, 0, net::UNASSIGNED_PLAYER_ID,
                    true);
}

void TestClient::pump()
{
    while (net::Packet* p = peerObject.Receive()) {
        // The bytes are copied before the packet is released, and the callback sees the inbox
        // copy.
        inbox.emplace_back(p->data, p->data + p->length);
        peerObject.DeallocatePacket(p);
        if (onMessage)
            onMessage(inbox.back());
    }
}

std::optional<Bytes> TestClient::expect(uint8_t id, ms timeout, const std::function<bool(const Bytes&)>& match)
{
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Receiving and searching come before the deadline check, so even a zero timeout looks
        // once. Messages that do not match stay in arrival order for later calls.
        pump();
        for (auto it = inbox.begin(); it != inbox.end(); ++it) {
            if (idOf(*it) == id && (!match || match(*it))) {
                Bytes b = std::move(*it);
                inbox.erase(it);
                return b;
            }
        }
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(2ms);
    }
}

bool TestClient::none(uint8_t id, ms window, const std::function<bool(const Bytes&)>& match)
{
    // Messages already in the inbox count too, and one that is found is consumed.
    return !expect(id, window, match).has_value();
}

std::vector<Bytes> TestClient::drain(uint8_t id)
{
    pump();
    std::vector<Bytes> out;
    for (auto it = inbox.begin(); it != inbox.end();) {
        if (idOf(*it) == id) {
            out.push_back(std::move(*it));
            it = inbox.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void TestClient::leave() { peerObject.CloseConnection(serverId, true, 0); }

uint16_t TestClient::localPort() const { return peerObject.GetInternalID().port; }

MasterSession::MasterSession()
{
    if (!peerObject.Initialize(1, 0, 1, "127.0.0.1"))
        throw std::runtime_error("master session peer");
}

MasterSession::~MasterSession() { peerObject.Disconnect(50, 0); }

bool MasterSession::connect(ms timeout)
{
    if (!peerObject.Connect(CV_MASTER_HOST, CV_MASTER_PORT, nullptr, 0))
        return false;
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        while (net::Packet* p = peerObject.Receive()) {
            bool accepted = p->length && p->data[0] == net::ID_CONNECTION_REQUEST_ACCEPTED;
            // The identifier must be copied out while the packet is still allocated.
            if (accepted)
                masterId = p->playerId;
            peerObject.DeallocatePacket(p);
            if (accepted)
                return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

bool MasterSession::login(const std::string& user, const std::string& password, uint16_t gamePort, ms timeout)
{
    // The digest travels, not the password. Identifier 83 means success and 82 refusal; other
    // packets arriving meanwhile are dropped.
    send(cm::login(user, master::loginDigest(user, password), gamePort));
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        while (net::Packet* p = peerObject.Receive()) {
            uint8_t id = p->length ? p->data[0] : 255;
            peerObject.DeallocatePacket(p);
            if (id == 83)
                return true;
            if (id == 82)
                return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

void MasterSession::send(const Bytes& bytes)
{
    // Addressed to masterId, so connect must have succeeded first.
    peerObject.Send(bytes.data(), bytes.size(), net::HIGH_PRIORITY, net::RELIABLE_ORDERED, 0, masterId, false);
}

uint16_t MasterSession::localPort() const { return peerObject.GetInternalID().port; }

void forwardToMaster(TestClient& player, MasterSession& master)
{
    // The session is captured by reference and must outlive the player's use of this callback,
    // which runs only when the player's messages are pumped.
    player.onMessage = [&master](const Bytes& m) {
        if (idOf(m) == 94 && m.size() == 97)
            master.send(cm::serverJoin(Bytes(m.begin() + 5, m.begin() + 11)));
        else if (idOf(m) == 84)
            master.send(m);
    };
}

}  // namespace e2e
