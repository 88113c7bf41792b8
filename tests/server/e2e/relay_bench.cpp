// Relay benchmark: the server program against a bare ENet relay of our own (bare_relay.h)
// on the same load, in one run. 8, 16 and 32 scripted players each send positions at
// 20 Hz; every delivery is checked for the sender's slot and counted. Reported per
// player count, as the median of three rounds that take turns with the bare relay: the
// relay's CPU time, the latency it adds over a direct send between two peers (median and
// 99th percentile), and the ratios of the server's figures to the bare relay's. Then
// both sit idle with no players: CPU seconds per second and how often each thread runs.
//
// Ports 11190-11192. Run it alone on the machine (or note the load average it prints).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/e2e/bare_relay.h"
#include "tests/server/e2e/harness.h"

using namespace e2e;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t SERVER_PORT = 11190;
constexpr uint16_t BARE_PORT = 11191;
constexpr uint16_t DIRECT_PORT = 11192;
// The largest count equals the 32 places given to both relays in main; a larger one needs those
// raised too.
constexpr int COUNTS[] = {8, 16, 32};
constexpr int ROUNDS = 3;
constexpr auto PERIOD = 50ms;  // 20 Hz
constexpr auto TRAFFIC = 5s;
constexpr auto IDLE = 10s;

// The steady clock is not moved by time adjustments. Stamps are written and read in this one
// process, so their difference is an age.
int64_t micros() { return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count(); }

// A position whose filler carries the send time in microseconds, the sender's number
// in this round and the round's tag.
Bytes stampedPosition(uint8_t sender, uint8_t tag)
{
    // Layout used here: 26 and the time in bytes 0 to 4, the identifier at 5, the slot at 6 to 9,
    // then the stamp at 10 to 17, the sender at 18 and the tag at 19. memcpy is used because
    // offset 10 is not aligned for a 64-bit value.
    Bytes b = cm::position(net::GetTime());
    int64_t t = micros();
    std::memcpy(b.data() + 10, &t, 8);
    b[18] = sender;
    b[19] = tag;
    return b;
}

// Per thread of a process: nanoseconds on a CPU and the times it was given one.
struct ThreadTimes {
    uint64_t ns = 0;
    uint64_t runs = 0;
};
// Keyed by thread id. A process that is gone gives an empty map.
std::map<int, ThreadTimes> threadTimes(pid_t pid)
{
    std::map<int, ThreadTimes> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        ThreadTimes t;
        uint64_t waited = 0;
        // Linux's schedstat holds time on a CPU, time spent waiting and the number of runs, so the
        // middle figure is read just to reach the third. A thread that ended since the directory
        // was read fails here and is left out.
        if (in >> t.ns >> waited >> t.runs)
            out[std::atoi(e->d_name)] = t;
    }
    closedir(d);
    return out;
}
double cpuSeconds(pid_t pid)
{
    uint64_t ns = 0;
    // Sums the threads alive at this moment; callers subtract two readings to get the time spent
    // between them.
    for (const auto& [tid, t] : threadTimes(pid))
        ns += t.ns;
    return static_cast<double>(ns) * 1e-9;
}

double percentile(std::vector<int64_t> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // The index is cut down to a whole number and capped at the last element. With 50 samples, p =
    // 0.99 gives 49.5 and so index 49, the largest sample; p = 0.5 gives index 25.
    std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    return static_cast<double>(v[i]);
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // For an even count this is the upper of the two middle values. With three rounds it is index
    // 1.
    return v[v.size() / 2];
}

struct Result {
    double cpu = 0;       // relay CPU seconds during the traffic
    double median = 0;    // latency, us
    double p99 = 0;
    long sent = 0, expected = 0, delivered = 0, wrongSlot = 0;
    // Set at the very end of measure, so its early returns report a failed run.
    bool ok = false;
};

// N players on the relay at port: connect, learn the slot, send for TRAFFIC, leave.
Result measure(pid_t relay, uint16_t port, int count, bool join, uint8_t tag)
{
    Result r;
    std::vector<std::unique_ptr<TestClient>> players;
    std::vector<int> slots;
    for (int i = 0; i < count; ++i) {
        players.push_back(std::make_unique<TestClient>());
        if (!players.back()->connect(port, 5s)) {
            std::fprintf(stderr, "player %d could not connect to port %u\n", i, port);
            return r;
        }
        // The server is sent a player's information first; the bare relay is measured without it.
        // In both cases the slot is then read from message 94.
        if (join)
            players.back()->send(cm::info("Player " + std::to_string(i)));
    }
    for (auto& p : players) {
        auto info = p->expect(94, 30s);
        if (!info) {
            std::fprintf(stderr, "no slot from port %u\n", port);
            return r;
        }
        // Slots are stored in player order, because the sender number stamped into a position is
        // used as the index here.
        slots.push_back(cm::get32(*info, 1));
    }
    std::this_thread::sleep_for(1s);
    // This moves what is queued in the peers into the inboxes. The measuring loop reads the peers
    // directly and so starts without a backlog.
    for (auto& p : players)
        p->drain(255);

    std::vector<int64_t> ages;
    // Five seconds at 20 Hz are 100 sends per player, so 32 players cause up to 32 * 31 * 100 =
    // 99200 deliveries. Room for 32 * 32 * 120 = 122880 avoids reallocation during the
    // measurement.
    ages.reserve(static_cast<std::size_t>(count * count) * 120);
    auto collect = [&] {
        for (auto& p : players) {
            net::Peer& peer = p->peer();
            while (net::Packet* pk = peer.Receive()) {
                // The tag rejects stragglers from an earlier run, which would otherwise add wrong
                // ages and deliveries.
                if (pk->length == 71 && pk->data[0] == 26 && pk->data[5] == 86 && pk->data[19] == tag) {
                    int64_t t;
                    std::memcpy(&t, pk->data + 10, 8);
                    ages.push_back(micros() - t);
                    ++r.delivered;
                    int32_t slot;
                    std::memcpy(&slot, pk->data + 6, 4);
                    // The range check comes first, since the sender byte comes from the packet and
                    // indexes slots.
                    if (pk->data[18] >= count || slot != slots[pk->data[18]])
                        ++r.wrongSlot;
                }
                peer.DeallocatePacket(pk);
            }
        }
    };
    // Read after the players have joined, so the cost of connecting is not charged to the relay.
    const double cpuBefore = cpuSeconds(relay);
    const auto start = Clock::now();
    // Players send out of step with each other, as real ones do: player i at i/N of the period.
    std::vector<Clock::time_point> next(static_cast<std::size_t>(count));
    // The division is in whole milliseconds: with 8 players, player 1 starts at 50 / 8 = 6 ms and
    // player 2 at 100 / 8 = 12 ms.
    for (int i = 0; i < count; ++i)
        next[static_cast<std::size_t>(i)] = start + PERIOD * i / count;
    while (Clock::now() - start < TRAFFIC) {
        for (int i = 0; i < count; ++i) {
            auto& due = next[static_cast<std::size_t>(i)];
            if (Clock::now() >= due) {
                players[static_cast<std::size_t>(i)]->send(stampedPosition(static_cast<uint8_t>(i), tag), false);
                ++r.sent;
                // Advancing from the due time and not from now keeps the rate at 20 Hz when a pass
                // runs late; the next passes catch up.
                due += PERIOD;
            }
        }
        collect();
        std::this_thread::sleep_for(100us);
    }
    // Messages still on their way are collected for another half second, before the CPU time and
    // the totals are taken.
    const auto settle = Clock::now() + 500ms;
    while (Clock::now() < settle) {
        collect();
        std::this_thread::sleep_for(1ms);
    }
    r.cpu = cpuSeconds(relay) - cpuBefore;
    // A position goes to everybody but its sender: 8 players with 100 sends each make 800 sent and
    // 5600 expected.
    r.expected = r.sent * (count - 1);
    r.median = percentile(ages, 0.5);
    r.p99 = percentile(ages, 0.99);
    r.ok = true;
    // Destroying the clients disconnects them. The pause gives the relay time to free their places
    // before the next run needs them.
    players.clear();
    std::this_thread::sleep_for(500ms);
    return r;
}

// The same message between two peers without a relay: the floor of the latency.
double directMedian()
{
    net::Peer receiver, sender;
    receiver.SetMaximumIncomingConnections(1);
    if (!receiver.Initialize(1, DIRECT_PORT, 1, "127.0.0.1") || !sender.Initialize(1, 0, 1, "127.0.0.1"))
        return -1;
    sender.Connect("127.0.0.1", DIRECT_PORT, nullptr, 0);
    net::PlayerID target = net::UNASSIGNED_PLAYER_ID;
    // Up to 300 polls 10 ms apart, so about 3 s for the connection to be accepted.
    for (int i = 0; i < 300 && target == net::UNASSIGNED_PLAYER_ID; ++i) {
        while (net::Packet* p = sender.Receive()) {
            if (p->data[0] == net::ID_CONNECTION_REQUEST_ACCEPTED)
                target = p->playerId;
            sender.DeallocatePacket(p);
        }
        std::this_thread::sleep_for(10ms);
    }
    std::vector<int64_t> ages;
    for (int i = 0; i < 200; ++i) {
        Bytes b = stampedPosition(0, 0);
        sender.Send(b.data(), b.size(), net::LOW_PRIORITY, net::UNRELIABLE_SEQUENCED, 0, target, false);
        // The full 10 ms are waited even if the message came early, so sends stay spaced out and
        // do not queue behind each other. 200 samples take about 2 s.
        auto until = Clock::now() + 10ms;
        while (Clock::now() < until) {
            while (net::Packet* p = receiver.Receive()) {
                // The length keeps connection notices out of the samples.
                if (p->length == 71) {
                    int64_t t;
                    std::memcpy(&t, p->data + 10, 8);
                    ages.push_back(micros() - t);
                }
                receiver.DeallocatePacket(p);
            }
            std::this_thread::sleep_for(100us);
        }
    }
    sender.Disconnect(50);
    receiver.Disconnect(50);
    return percentile(ages, 0.5);
}

struct Idle {
    double cpuPerSecond = 0;
    std::vector<double> runsPerSecond;  // per thread, most first
};
Idle idle(pid_t pid)
{
    // Lets the work caused by the last players leaving die down before the first reading.
    std::this_thread::sleep_for(2s);
    auto before = threadTimes(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(IDLE);
    auto after = threadTimes(pid);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Idle out;
    uint64_t ns = 0;
    for (const auto& [tid, t] : after) {
        // A thread that started during the interval has no earlier reading and counts from zero.
        ThreadTimes b = before.count(tid) ? before[tid] : ThreadTimes{};
        ns += t.ns - b.ns;
        out.runsPerSecond.push_back(static_cast<double>(t.runs - b.runs) / s);
    }
    // Sorting through reverse iterators puts the largest value first.
    std::sort(out.runsPerSecond.rbegin(), out.runsPerSecond.rend());
    out.cpuPerSecond = static_cast<double>(ns) * 1e-9 / s;
    return out;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

pid_t spawnBareRelay(const char* self)
{
    const std::string port = std::to_string(BARE_PORT);
    pid_t pid = fork();
    if (pid == 0) {
        // Starts this same program again in its relay mode. The port text is built before the
        // fork, so the child has nothing left to do but exec.
        execl(self, self, "--bare-relay", port.c_str(), static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and buffered output the child
        // inherited from its parent.
        _exit(127);
    }
    return pid;
}

// Rounds to whole numbers: 812.4, 20 and 0.2 become "812 20 0".
std::string threadList(const std::vector<double>& runs)
{
    std::string s;
    for (double r : runs) {
        char b[32];
        std::snprintf(b, sizeof b, "%s%.0f", s.empty() ? "" : " ", r);
        s += b;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    // The relay child is handled before anything else, so it creates no fixture and starts no
    // server.
    if (argc == 3 && std::strcmp(argv[1], "--bare-relay") == 0)
        return runBareRelay(static_cast<uint16_t>(std::atoi(argv[2])), 32);

    std::printf("load average at start: %s\n", loadAverage().c_str());
    Fixture fx(SERVER_PORT);
    fx.config("maxPlayers = 32\ngameMode = 0\nmaxMapTime = 600");
    // Must come before the ServerProcess is built, because its constructor reads the variable. A
    // value set from outside is kept.
    if (!std::getenv("CV_BIN_DIR"))
        setenv("CV_BIN_DIR", CV_SERVER_DIR, 1);
    ServerProcess server(fx);
    const pid_t bare = spawnBareRelay("/proc/self/exe");
    if (!server.waitFor("My external ID: ", 15s)) {
        std::fprintf(stderr, "server did not start:\n%s\n", server.output().c_str());
        kill(bare, SIGTERM);
        return 1;
    }

    std::map<int, std::vector<Result>> atServer, atBare;
    std::vector<double> direct;
    // Three rounds, three counts and two relays use the tags 1 to 18, which fit a byte. The direct
    // measurement uses 0.
    uint8_t tag = 1;
    bool failed = false;
    for (int round = 0; round < ROUNDS && !failed; ++round) {
        direct.push_back(directMedian());
        for (int n : COUNTS) {
            Result s = measure(server.pid(), SERVER_PORT, n, true, tag++);
            // The bare relay runs right after the server with the same count, so both figures of a
            // round see similar machine conditions.
            Result b = measure(bare, BARE_PORT, n, false, tag++);
            failed = !s.ok || !b.ok;
            atServer[n].push_back(s);
            atBare[n].push_back(b);
        }
    }
    Idle serverIdle, bareIdle;
    if (!failed) {
        serverIdle = idle(server.pid());
        bareIdle = idle(bare);
    }
    // Both processes are ended before the failure check below, so a failed run does not leave them
    // behind.
    server.type("quit");
    server.waitExit(5s);
    kill(bare, SIGTERM);
    waitpid(bare, nullptr, 0);
    if (failed)
        return 1;

    const double floorUs = median(direct);
    std::printf("relay of 71-byte positions at 20 Hz per player, %lld s per round, median of %d rounds\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(TRAFFIC).count()), ROUNDS);
    std::printf("direct send between two peers (the latency floor): median %.0f us\n", floorUs);
    std::printf("%7s | %21s | %27s | %19s | %s\n", "players", "relay CPU s (ratio)", "added latency us (ratio)",
                "p99 latency us", "delivered / expected, wrong slot");
    for (int n : COUNTS) {
        std::vector<double> cpuS, cpuB, cpuR, addS, addB, addR, p99S, p99B;
        long delivered = 0, expected = 0, wrong = 0, deliveredB = 0, expectedB = 0, wrongB = 0;
        for (std::size_t i = 0; i < atServer[n].size(); ++i) {
            const Result& s = atServer[n][i];
            const Result& b = atBare[n][i];
            cpuS.push_back(s.cpu);
            cpuB.push_back(b.cpu);
            // Ratios are formed within a round and their median is printed, which need not equal
            // the ratio of the two printed medians.
            cpuR.push_back(b.cpu > 0 ? s.cpu / b.cpu : 0);
            addS.push_back(s.median - floorUs);
            addB.push_back(b.median - floorUs);
            // With a floor of 60 us, a server median of 180 and a bare median of 100, the added
            // latencies are 120 and 40 and the ratio is 3. If the bare relay adds nothing
            // measurable, 0 stands for no ratio.
            addR.push_back(b.median - floorUs > 0 ? (s.median - floorUs) / (b.median - floorUs) : 0);
            p99S.push_back(s.p99);
            p99B.push_back(b.p99);
            // Deliveries are summed over the rounds, unlike the timings, so a single lost message
            // stays visible.
            delivered += s.delivered;
            expected += s.expected;
            wrong += s.wrongSlot;
            deliveredB += b.delivered;
            expectedB += b.expected;
            wrongB += b.wrongSlot;
        }
        std::printf("%7d | server %.3f bare %.3f (%.2fx) | server %5.0f bare %5.0f (%.2fx) | server %5.0f bare %5.0f "
                    "| server %ld/%ld, %ld; bare %ld/%ld, %ld\n",
                    n, median(cpuS), median(cpuB), median(cpuR), median(addS), median(addB), median(addR),
                    median(p99S), median(p99B), delivered, expected, wrong, deliveredB, expectedB, wrongB);
    }
    std::printf("idle, no players, %lld s: server %.4f CPU s/s (%.1fx the bare relay's %.4f)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(IDLE).count()),
                serverIdle.cpuPerSecond, bareIdle.cpuPerSecond > 0 ? serverIdle.cpuPerSecond / bareIdle.cpuPerSecond : 0,
                bareIdle.cpuPerSecond);
    std::printf("  times each thread ran per second: server %s; bare relay %s\n",
                threadList(serverIdle.runsPerSecond).c_str(), threadList(bareIdle.runsPerSecond).c_str());
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
