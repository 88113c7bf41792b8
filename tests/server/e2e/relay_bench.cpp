// Relay benchmark: the server program with 32 scripted players, each sending positions at
// 20 Hz. Reports the server's CPU time per relayed message and the median latency a relay
// adds over a direct send between two peers on loopback.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/e2e/harness.h"

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t PORT = 11190;
constexpr uint16_t DIRECT_PORT = 11191;
constexpr int PLAYERS = 32;
constexpr auto PERIOD = 50ms;   // 20 Hz
constexpr auto DURATION = 10s;

int64_t micros() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }

// A position whose payload carries the send time in microseconds.
Bytes stampedPosition()
{
    Bytes b = cm::position(net::GetTime());
    int64_t t = micros();
    std::memcpy(b.data() + 10, &t, 8);
    return b;
}

int64_t sentAt(const uint8_t* data) { int64_t t; std::memcpy(&t, data + 10, 8); return t; }

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string f;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoul(f);
        if (i == 15) stime = std::stoul(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double median(std::vector<int64_t>& v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[v.size() / 2]);
}

// Receives what has arrived at a peer and records the age of every position.
void collect(net::Peer& peer, std::vector<int64_t>& ages, long& count)
{
    while (net::Packet* p = peer.Receive()) {
        if (p->length == 71 && p->data[0] == 26 && p->data[5] == 86) {
            ages.push_back(micros() - sentAt(p->data));
            ++count;
        }
        peer.DeallocatePacket(p);
    }
}

// The same traffic between two peers without a server: the floor of the latency.
double directMedian()
{
    net::Peer receiver, sender;
    receiver.SetMaximumIncomingConnections(1);
    if (!receiver.Initialize(1, DIRECT_PORT, 1, "127.0.0.1") || !sender.Initialize(1, 0, 1, "127.0.0.1"))
        return -1;
    sender.Connect("127.0.0.1", DIRECT_PORT, nullptr, 0);
    net::PlayerID target = net::UNASSIGNED_PLAYER_ID;
    for (int i = 0; i < 300 && target == net::UNASSIGNED_PLAYER_ID; ++i) {
        while (net::Packet* p = sender.Receive()) {
            if (p->data[0] == net::ID_CONNECTION_REQUEST_ACCEPTED)
                target = p->playerId;
            sender.DeallocatePacket(p);
        }
        std::this_thread::sleep_for(10ms);
    }
    std::vector<int64_t> ages;
    long count = 0;
    for (int i = 0; i < 200; ++i) {
        Bytes b = stampedPosition();
        sender.Send(b.data(), b.size(), net::HIGH_PRIORITY, net::RELIABLE_ORDERED, 0, target, false);
        auto until = Clock::now() + 10ms;
        while (Clock::now() < until) {
            collect(receiver, ages, count);
            std::this_thread::sleep_for(100us);
        }
    }
    return median(ages);
}

}  // namespace

int main()
{
    Fixture fx(PORT);
    fx.config("maxPlayers = 32\ngameMode = 0\nmaxMapTime = 60");
    const char* bin = std::getenv("CV_BIN_DIR");
    if (!bin)
        setenv("CV_BIN_DIR", CV_SERVER_DIR, 1);
    ServerProcess server(fx);
    if (!server.waitFor("My external ID: ", 10s)) {
        std::fprintf(stderr, "server did not start:\n%s\n", server.output().c_str());
        return 1;
    }
    std::vector<std::unique_ptr<TestClient>> players;
    for (int i = 0; i < PLAYERS; ++i) {
        players.push_back(std::make_unique<TestClient>());
        if (!players.back()->connect(PORT, 5s)) {
            std::fprintf(stderr, "player %d could not connect\n", i);
            return 1;
        }
        std::string name = std::to_string(i);
        name.insert(0, "Player ");
        players.back()->send(cm::info(name));
    }
    std::this_thread::sleep_for(1s);
    for (auto& p : players)
        p->drain(255);

    std::vector<int64_t> ages;
    long received = 0, sent = 0;
    const double cpuBefore = cpuSeconds(server.pid());
    const auto start = Clock::now();
    // Players send out of step with each other, as real ones do: player i at i/32 of the period.
    std::vector<Clock::time_point> nextSend(PLAYERS);
    for (int i = 0; i < PLAYERS; ++i)
        nextSend[static_cast<std::size_t>(i)] = start + PERIOD * i / PLAYERS;
    while (Clock::now() - start < DURATION) {
        for (int i = 0; i < PLAYERS; ++i) {
            auto& next = nextSend[static_cast<std::size_t>(i)];
            if (Clock::now() >= next) {
                players[static_cast<std::size_t>(i)]->send(stampedPosition(), false);
                ++sent;
                next += PERIOD;
            }
        }
        for (auto& p : players)
            collect(p->peer(), ages, received);
        std::this_thread::sleep_for(100us);
    }
    const auto settle = Clock::now() + 500ms;
    while (Clock::now() < settle) {
        for (auto& p : players)
            collect(p->peer(), ages, received);
        std::this_thread::sleep_for(1ms);
    }
    const double cpu = cpuSeconds(server.pid()) - cpuBefore;
    const double relayMedian = median(ages);
    server.type("quit");
    server.waitExit(5s);
    players.clear();
    const double direct = directMedian();

    std::printf("server relay, %d players at 20 Hz for %lld s\n", PLAYERS,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(DURATION).count()));
    std::printf("  positions sent %ld, deliveries %ld (expected %ld)\n", sent, received, sent * (PLAYERS - 1));
    std::printf("  server CPU %.3f s: %.2f us per relayed message, %.3f us per delivery\n", cpu,
                sent ? cpu * 1e6 / static_cast<double>(sent) : 0.0,
                received ? cpu * 1e6 / static_cast<double>(received) : 0.0);
    std::printf("  median latency through the server %.0f us, direct %.0f us, added by the relay %.0f us\n",
                relayMedian, direct, relayMedian - direct);
    return 0;
}
