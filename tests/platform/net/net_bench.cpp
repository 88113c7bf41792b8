// Peer layer figures over loopback: 71-byte unreliable sequenced messages per second, the
// latency they add over a bare UDP round trip, the throughput of a 10 MB file set, and a
// content download of 10 and 100 MiB against a loopback TCP copy of the same bytes in
// the same run (with the round trip of a small message answered during the download).
// Ports 10900-10999.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/net/file_transfer.h"
#include "platform/net/peer.h"

using namespace net;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Every message and download request in these benchmarks is addressed to the server with the id
// built here, from the port it was started on.
PlayerID loopback(uint16_t port)
{
    PlayerID id;
    PlayerID::fromString("127.0.0.1", port, id);
    return id;
}

// A connected server and client, the server's slot 0 being the client.
struct Pair {
    Peer server, client;
    PlayerID serverId, clientId;
    // Stays false on each early return of the constructor, so a benchmark has to check it before
    // it uses the link or the ids.
    bool ok = false;

    // With stream, the server offers a bulk stream, and the pair is ready once it is up.
    explicit Pair(uint16_t port, Plugin* serverPlugin1 = nullptr, Plugin* serverPlugin2 = nullptr,
                  Plugin* clientPlugin1 = nullptr, Plugin* clientPlugin2 = nullptr, bool stream = false)
    {
        // Plugins go on before either peer is initialised, so they are in place when the
        // connection comes up. A null pointer is skipped, which lets the message benchmarks pass
        // none.
        for (Plugin* p : {serverPlugin1, serverPlugin2})
            if (p)
                server.AttachPlugin(p);
        for (Plugin* p : {clientPlugin1, clientPlugin2})
            if (p)
                client.AttachPlugin(p);
        server.SetMaximumIncomingConnections(1);
        server.SetBulkStreamOffer(stream);
        if (!server.Initialize(1, port, 1) || !client.Initialize(1, 0, 1))
            return;
        if (!client.Connect("127.0.0.1", port, nullptr, 0))
            return;
        bool a = false, b = false;
        // One deadline of five seconds covers both the handshake and the wait for the bulk stream
        // below; a slow handshake leaves less time for the stream.
        auto end = Clock::now() + std::chrono::seconds(5);
        // Both ends must report the connection: the client's acceptance alone would leave clientId
        // unset, since only the server's packet carries it. Each pass empties both queues, and
        // packets of other kinds are dropped.
        while ((!a || !b) && Clock::now() < end) {
            while (Packet* p = client.Receive()) {
                a = a || p->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
                client.DeallocatePacket(p);
            }
            while (Packet* p = server.Receive()) {
                if (p->data[0] == ID_NEW_INCOMING_CONNECTION) {
                    b = true;
                    clientId = p->playerId;
                }
                server.DeallocatePacket(p);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        serverId = loopback(port);
        // Skipped when the handshake timed out, as clientId would then mean nothing.
        while (stream && a && b && !server.HasBulkStream(clientId) && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ok = a && b && (!stream || server.HasBulkStream(clientId));
    }
    ~Pair()
    {
        client.Disconnect(0);
        server.Disconnect(0);
    }
};

std::vector<uint8_t> positionMessage()
{
    // The 71 bytes are zero but for two: the id at 0 and the 86 at 5, which leaves four zero bytes
    // between them.
    std::vector<uint8_t> m(71, 0);
    m[0] = ID_TIMESTAMP;
    m[5] = 86;
    return m;
}

void BM_SequencedMessagesPerSecond(benchmark::State& state)
{
    Pair link(10900);
    if (!link.ok) {
        state.SkipWithError("no connection");
        return;
    }
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    // Runs beside the sending loop so that the server's queue is emptied while messages are still
    // being sent. It holds references to link and the counters, so it must be joined before they
    // go out of scope.
    std::thread receiver([&] {
        while (!stop) {
            Packet* p = link.server.Receive();
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            // Counts by length alone, so that a packet of another size does not raise the figure.
            if (p->length == 71)
                ++received;
            link.server.DeallocatePacket(p);
        }
    });
    auto msg = positionMessage();
    uint64_t sent = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            link.client.Send(msg.data(), msg.size(), LOW_PRIORITY, UNRELIABLE_SEQUENCED, 0, link.serverId, false);
            ++sent;
        }
    }
    // Gives messages still on their way 50 ms to be counted; stopping at once would understate the
    // delivered share.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    receiver.join();
    // The items are the messages sent, so the framework's item rate is the sending rate; what
    // arrived is in the two counters. With 1000 sent and 950 received the share is 0.95.
    // Unreliable messages may be lost, so a share below 1 is no error.
    state.SetItemsProcessed(int64_t(sent));
    state.counters["delivered_per_second"] = benchmark::Counter(double(received.load()), benchmark::Counter::kIsRate);
    state.counters["delivered_share"] = benchmark::Counter(double(received.load()) / double(sent));
}
// Wall-clock time is used because the receiver works on a thread of its own, which the CPU time of
// the benchmark thread would not show.
BENCHMARK(BM_SequencedMessagesPerSecond)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

// One-way time of a round trip halved: bare UDP, then the peer at both priorities.
void BM_UdpOneWayMicroseconds(benchmark::State& state)
{
    // Only b is bound to a port. The system gives a one on its first sendto, and the echo thread
    // answers to whatever address recvfrom reports.
    int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(10910);
    bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t buf[128];
        // A receive gives up after 100,000 microseconds, a tenth of a second, so the thread gets
        // back to its check of stop even when nothing arrives.
        timeval tv{0, 100000};
        setsockopt(b, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (!stop) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(b, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0)
                sendto(b, buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    auto msg = positionMessage();
    uint8_t buf[128];
    for (auto _ : state) {
        auto t0 = Clock::now();
        sendto(a, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        recv(a, buf, sizeof buf, 0);
        // Manual time, as the registration below asks for: a round trip of 40 microseconds is
        // recorded as 20.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count() / 2);
    }
    stop = true;
    // The sockets are closed only after the join, because the thread may still be inside recvfrom
    // on b.
    echo.join();
    close(a);
    close(b);
}
BENCHMARK(BM_UdpOneWayMicroseconds)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_PeerOneWayMicroseconds(benchmark::State& state)
{
    PacketPriority priority = state.range(0) ? HIGH_PRIORITY : LOW_PRIORITY;
    state.SetLabel(state.range(0) ? "high priority" : "low priority (as sent)");
    // Port 10920 for low priority and 10921 for high, so the second run does not need the port the
    // first has just used.
    Pair link(uint16_t(10920 + state.range(0)));
    if (!link.ok) {
        state.SkipWithError("no connection");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        while (!stop) {
            Packet* p = link.server.Receive();
            if (!p) {
                std::this_thread::yield();
                continue;
            }
            // The answer is sent before the packet is freed, since it is read straight from the
            // packet's own data.
            link.server.Send(p->data, p->length, priority, UNRELIABLE_SEQUENCED, 0, p->playerId, false);
            link.server.DeallocatePacket(p);
        }
    });
    auto msg = positionMessage();
    uint64_t lost = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        link.client.Send(msg.data(), msg.size(), priority, UNRELIABLE_SEQUENCED, 0, link.serverId, false);
        Packet* p = nullptr;
        // Polls without sleeping, because a sleep would be added to the latency being measured.
        // The message is unreliable, so the wait ends after 200 ms instead of hanging on a lost
        // one.
        while (!p && Clock::now() - t0 < std::chrono::milliseconds(200))
            p = link.client.Receive();
        if (p)
            link.client.DeallocatePacket(p);
        else
            ++lost;
        // An iteration with no answer is timed too, at about 100 ms (half of the 200 ms wait), and
        // pulls the mean up. Read the time together with the lost counter.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count() / 2);
    }
    stop = true;
    echo.join();
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_PeerOneWayMicroseconds)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

// Receives a set and notes its end.
struct SetEnd : FileListCallback {
    std::atomic<bool> done{false};
    // Not atomic: the benchmarks read it only after they have seen done become true.
    uint64_t bytes = 0;
    void onFile(const FileInfo& f) override
    {
        // Must come before done is set, so that whoever sees done also sees the full byte count.
        bytes += f.finalDataLength;
        // Indices start at zero: in a set of ten, index 9 ends it, as 9 + 1 == 10. An empty set
        // ends at once. This relies on the file with the highest index being reported last.
        if (f.setCount == 0 || f.fileIndex + 1 == f.setCount)
            done = true;
    }
};

// The server offers root/maps; the client asks into an empty folder, so it gets it all.
void offerMaps(const fs::path& root, DirectoryDeltaTransfer& serverDelta, FileListTransfer& serverFiles,
               DirectoryDeltaTransfer& clientDelta, FileListTransfer& clientFiles)
{
    // Called once the pair is connected and before the first download request, so both sides are
    // set up by the time files are asked for.
    serverDelta.SetFileListTransferPlugin(&serverFiles);
    serverDelta.SetApplicationDirectory(root.c_str());
    serverDelta.AddUploadsFromSubdirectory("maps");
    clientDelta.SetFileListTransferPlugin(&clientFiles);
    clientDelta.SetApplicationDirectory((root / "nothing").c_str());
}

void BM_FileSetTransfer10MB(benchmark::State& state)
{
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/cv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::path root = tmpl;
    constexpr int FILES = 10;
    constexpr size_t SIZE = 1 << 20;
    for (int i = 0; i < FILES; ++i) {
        fs::create_directories(root / "maps");
        std::ofstream f(root / "maps" / ("part" + std::to_string(i) + ".sdf"), std::ios::binary);
        std::vector<char> data(SIZE);
        // The bytes repeat every 256 positions and are shifted by the file's number, so no two
        // files are alike: file 2 starts 2, 15, 28.
        for (size_t k = 0; k < SIZE; ++k)
            data[k] = char(k * 13 + size_t(i));
        f.write(data.data(), std::streamsize(data.size()));
    }
    // Declared outside the block that holds the pair, so the plugins outlive the peers they are
    // attached to, also when the block is left early.
    FileListTransfer serverFiles, clientFiles;
    DirectoryDeltaTransfer serverDelta, clientDelta;
    serverFiles.SetChunkSize(size_t(state.range(0)));
    {
        // Division and remainder go left to right: 16 KiB chunks give 10930 + 16 = 10946, and 64
        // KiB gives 10930 + 64 % 60 = 10934.
        Pair link(uint16_t(10930 + state.range(0) / 1024 % 60), &serverDelta, &serverFiles, &clientDelta,
                  &clientFiles);
        if (!link.ok) {
            state.SkipWithError("no connection");
            return;
        }
        offerMaps(root, serverDelta, serverFiles, clientDelta, clientFiles);
        std::atomic<bool> stop{false};
        std::thread serverSide([&] {
            while (!stop) {
                while (Packet* p = link.server.Receive())
                    link.server.DeallocatePacket(p);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        uint64_t total = 0;
        for (auto _ : state) {
            // A new one for each iteration, so done starts false and the byte count starts at
            // zero.
            SetEnd end;
            clientDelta.DownloadFromSubdirectory("", "", true, link.serverId, &end, false, HIGH_PRIORITY, 0);
            auto limit = Clock::now() + std::chrono::seconds(30);
            // This thread has to keep calling Receive for the client while it waits; it sleeps
            // only when the queue is empty.
            while (!end.done && Clock::now() < limit) {
                Packet* p = link.client.Receive();
                if (p)
                    link.client.DeallocatePacket(p);
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!end.done) {
                state.SkipWithError("transfer did not finish");
                break;
            }
            total += end.bytes;
        }
        // The server thread is joined before plugins are detached, so none is removed while that
        // thread is inside Receive.
        stop = true;
        serverSide.join();
        state.SetBytesProcessed(int64_t(total));
        link.client.DetachPlugin(&clientDelta);
        link.client.DetachPlugin(&clientFiles);
        link.server.DetachPlugin(&serverDelta);
        link.server.DetachPlugin(&serverFiles);
    }
    fs::remove_all(root);
}
BENCHMARK(BM_FileSetTransfer10MB)
    ->Arg(16 * 1024)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The same bytes through one TCP connection on loopback, memory to memory: seconds.
double tcpCopySeconds(const std::vector<std::vector<char>>& files, uint16_t port)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // The port is bound anew in every iteration, and connections of the copy before may still
    // linger on it in the system.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0) {
        close(listener);
        // Zero means no measurement. If every copy ends this way the sum stays zero, and the
        // caller leaves out its speed counters.
        return 0;
    }
    size_t total = 0;
    for (const auto& f : files)
        total += f.size();
    // Allocated and zeroed before the clock starts, so the copy is not charged for it.
    std::vector<char> into(total);
    const auto t0 = Clock::now();
    std::thread receiver([&] {
        int c = accept(listener, nullptr, nullptr);
        size_t got = 0;
        // Ends on the byte count and not on the end of the stream, because the sender closes its
        // socket only after this thread is joined.
        while (c >= 0 && got < total) {
            ssize_t n = recv(c, into.data() + got, total - got, 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        if (c >= 0)
            close(c);
    });
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        for (const auto& f : files) {
            size_t sent = 0;
            // send may take only part of what it is offered, so the rest is offered again from
            // where it stopped.
            while (sent < f.size()) {
                ssize_t n = send(s, f.data() + sent, f.size() - sent, 0);
                if (n <= 0)
                    break;
                sent += size_t(n);
            }
        }
    // The clock stops after the join, when the last byte has been received, not when it was merely
    // handed to the system.
    receiver.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    close(s);
    close(listener);
    return seconds;
}

// A content download as the game makes one (the server's folder, the client's delta
// request) of range(0) MiB in ten files, timed against the TCP copy above in each
// iteration; over the bulk stream as the server offers it (range(1) 1), or over UDP as
// for a player who cannot reach the server's TCP port (0). Meanwhile the client sends a small reliable message every 10 ms that the
// server answers: its round trip says whether both sides stay responsive.
void BM_ContentDownloadVsTcpCopy(benchmark::State& state)
{
    const size_t mib = size_t(state.range(0));
    char tmpl[] = "/tmp/cv-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::path root = tmpl;
    constexpr int FILES = 10;
    // Whole bytes per file: 10 MiB gives 1,048,576 and 100 MiB gives 10,485,760. A size that ten
    // does not divide evenly would be rounded down here, while the byte total at the end is
    // computed from mib.
    const size_t size = mib * (1u << 20) / FILES;
    std::vector<std::vector<char>> contents;
    fs::create_directories(root / "maps");
    for (int i = 0; i < FILES; ++i) {
        std::vector<char> data(size);
        for (size_t k = 0; k < size; ++k)
            data[k] = char(k * 13 + size_t(i));
        // The temporary stream is closed at the end of this statement, so the file is complete on
        // disk before the server offers it.
        std::ofstream(root / "maps" / ("part" + std::to_string(i) + ".sdf"), std::ios::binary)
            .write(data.data(), std::streamsize(data.size()));
        // Kept in memory for the TCP copy, which therefore sends the same bytes without reading
        // the disk.
        contents.push_back(std::move(data));
    }
    FileListTransfer serverFiles, clientFiles;
    DirectoryDeltaTransfer serverDelta, clientDelta;
    serverFiles.SetChunkSize(64 * 1024);
    double ours = 0, tcp = 0;
    std::vector<double> echoMs;
    uint64_t echoNumber = 0;
    {
        // Both registered sizes give port 10970, since 10 % 30 and 100 % 30 are both 10.
        const uint16_t port = uint16_t(10960 + mib % 30);
        Pair link(port, &serverDelta, &serverFiles, &clientDelta, &clientFiles, state.range(1) != 0);
        if (!link.ok) {
            state.SkipWithError("no connection");
            return;
        }
        offerMaps(root, serverDelta, serverFiles, clientDelta, clientFiles);
        // Declared after the pair and so destroyed before it, which is why both peers are given a
        // null signal before the block ends.
        ArrivalSignal serverArrivals, clientArrivals;
        link.server.SetArrivalSignal(&serverArrivals);
        link.client.SetArrivalSignal(&clientArrivals);
        std::atomic<bool> stop{false};
        // The server's network thread: handles what arrives, answers the small messages.
        std::thread serverSide([&] {
            while (!stop) {
                while (Packet* p = link.server.Receive()) {
                    // Nine bytes are the marker 200 and an eight-byte number. The message goes
                    // back unchanged, so the byte order of the number does not matter to the
                    // client's comparison.
                    if (p->length == 9 && p->data[0] == 200)
                        link.server.Send(p->data, p->length, HIGH_PRIORITY, RELIABLE_ORDERED, 0, p->playerId, false);
                    link.server.DeallocatePacket(p);
                }
                serverArrivals.Wait(10);
            }
        });
        for (auto _ : state) {
            SetEnd end;
            const auto t0 = Clock::now();
            clientDelta.DownloadFromSubdirectory("", "", true, link.serverId, &end, false, HIGH_PRIORITY, 0);
            auto limit = t0 + std::chrono::seconds(60);
            // The first small message is due at once, together with the download request.
            auto nextEcho = t0;
            Clock::time_point echoSent{};
            bool echoOut = false;
            // Each small message carries its number, so an answer counts for its own only.
            auto receive = [&] {
                while (Packet* p = link.client.Receive()) {
                    // The number keeps counting across iterations. If message 7 is given up and 8
                    // is sent later, a late answer to 7 does not match and cannot be taken for a
                    // very quick answer to 8.
                    if (p->length == 9 && p->data[0] == 200 && echoOut && std::memcmp(p->data + 1, &echoNumber, 8) == 0) {
                        echoMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - echoSent).count());
                        echoOut = false;
                    }
                    link.client.DeallocatePacket(p);
                }
            };
            while (!end.done && Clock::now() < limit) {
                const auto now = Clock::now();
                // At most one small message is out at a time. An answer after 3 ms leaves the next
                // send at 10 ms; an answer after 25 ms lets the next go immediately, so slow
                // answers also mean fewer samples.
                if (!echoOut && now >= nextEcho) {
                    uint8_t m[9] = {200};
                    ++echoNumber;
                    std::memcpy(m + 1, &echoNumber, 8);
                    link.client.Send(m, sizeof m, HIGH_PRIORITY, RELIABLE_ORDERED, 0, link.serverId, false);
                    echoSent = now;
                    echoOut = true;
                    nextEcho = now + std::chrono::milliseconds(10);
                }
                receive();
                // Receiving may just have completed the set; waiting then would add idle time to
                // the download.
                if (!end.done)
                    clientArrivals.Wait(1);
            }
            if (!end.done) {
                state.SkipWithError("transfer did not finish");
                break;
            }
            // Taken before the last answer is awaited, so that wait is not counted as download
            // time.
            ours += std::chrono::duration<double>(Clock::now() - t0).count();
            // The answer still due, however late.
            for (auto until = Clock::now() + std::chrono::seconds(2); echoOut && Clock::now() < until;) {
                // If no answer comes within two seconds the message leaves no sample in echoMs.
                receive();
                clientArrivals.Wait(1);
            }
            // Run in every iteration, so both figures come from the same spell of machine load.
            // The port is kept apart from the server's, which also takes TCP connections when it
            // offers a stream.
            tcp += tcpCopySeconds(contents, uint16_t(port + 30));
        }
        // The order matters: end the thread that waits on serverArrivals, take the signals away
        // from the peers, then detach the plugins, all while the pair still exists.
        stop = true;
        serverSide.join();
        link.server.SetArrivalSignal(nullptr);
        link.client.SetArrivalSignal(nullptr);
        link.client.DetachPlugin(&clientDelta);
        link.client.DetachPlugin(&clientFiles);
        link.server.DetachPlugin(&serverDelta);
        link.server.DetachPlugin(&serverFiles);
    }
    fs::remove_all(root);
    const double bytes = double(mib) * double(1u << 20) * double(state.iterations());
    // The framework divides this by the time of the whole loop body, TCP copy included; the speed
    // of the download alone is in ours_MiB_s.
    state.SetBytesProcessed(int64_t(bytes));
    // Avoids a division by zero when no download finished or no TCP copy could be made.
    if (ours > 0 && tcp > 0) {
        state.counters["ours_MiB_s"] = bytes / ours / double(1u << 20);
        state.counters["tcp_MiB_s"] = bytes / tcp / double(1u << 20);
        // Both sums cover the same bytes, so the ratio of speeds is the inverse ratio of times:
        // 0.3 s for TCP against 0.6 s for ours gives 0.5.
        state.counters["share_of_tcp"] = tcp / ours;
    }
    if (!echoMs.empty()) {
        std::sort(echoMs.begin(), echoMs.end());
        // With an even number of samples this is the upper of the two middle ones: index 2 of 4.
        state.counters["echo_ms_median"] = echoMs[echoMs.size() / 2];
        state.counters["echo_ms_max"] = echoMs.back();
    }
}
BENCHMARK(BM_ContentDownloadVsTcpCopy)
    ->ArgNames({"MiB", "stream"})
    ->Args({10, 1})
    ->Args({100, 1})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
