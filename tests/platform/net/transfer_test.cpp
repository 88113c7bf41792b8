// File-list and directory delta transfer over loopback, with temporary folders.
// Ports 10200-10299.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/bytes.h"
#include "platform/net/file_transfer.h"
#include "tests/platform/net/net_test_util.h"

using namespace net;
using namespace nettest;
namespace fs = std::filesystem;

namespace {

// Byte i is seed + 31 * i, a sequence that repeats after 256 bytes, so i >> 8 is added to make
// each following block differ from the one before. With seed 1 the data starts 1, 32, 63, and byte
// 256 is 2 instead of 1. Chunks that are swapped or repeated therefore fail a comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(seed + i * 31 + (i >> 8));
    return v;
}

// Creates missing parent folders and truncates an existing file. The stream is flushed and closed
// when it goes out of scope, so the bytes are there for whoever reads the file after the return.
void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that can't be opened reads as an empty vector, so a comparison with empty content would
// not prove that the file exists.
std::vector<uint8_t> readFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Call {
    bool progress;
    FileInfo info;
    // A copy of the file's bytes, taken during the callback. The tests compare this copy and look
    // at info.fileData only to see whether it is null.
    std::vector<uint8_t> data;
    unsigned partCount = 0, partTotal = 0;
};

// Records every call and writes what it gets below a folder, as a download would.
struct Recorder : FileListCallback {
    // An empty outDir means record only: nothing is written to disk.
    explicit Recorder(std::string out = "") : outDir(std::move(out)) {}
    void onFile(const FileInfo& f) override
    {
        Call c{false, f, {}, 0, 0};
        // A refused name and an empty set both come with null fileData, and data then stays empty.
        if (f.fileData)
            c.data.assign(f.fileData, f.fileData + f.finalDataLength);
        calls.push_back(c);
        if (!outDir.empty() && !f.fileName.empty())
            writeFileUnder(outDir, f.fileName, f.fileData, f.finalDataLength);
        // The end is recognised by the index, so it relies on files arriving in order: index 3 of
        // 4 ends the set. An empty set has a count of 0 and ends with its single call.
        if (f.setCount == 0 || f.fileIndex + 1 == f.setCount)
            ended = true;
    }
    void onProgress(const FileInfo& f, unsigned partCount, unsigned partTotal, unsigned) override
    {
        calls.push_back(Call{true, f, {}, partCount, partTotal});
    }
    void onSetEnded(const FileInfo& f, Ending how, const std::string& reason) override
    {
        // Appended rather than overwritten, so a set that wrongly ended twice would leave two
        // entries.
        endings.push_back(std::string(how == Ending::Refused   ? "refused: "
                                      : how == Ending::Stalled ? "stalled: "
                                                               : "cancelled: ") +
                          reason);
        endedSet = f.setID;
        ended = true;
    }
    std::vector<Call> files() const
    {
        std::vector<Call> out;
        for (auto& c : calls)
            if (!c.progress)
                out.push_back(c);
        return out;
    }
    std::string outDir;
    std::vector<Call> calls;
    std::vector<std::string> endings;  // how and why each onSetEnded came
    // 0xFFFF stands for no set, the same value a failed request returns.
    uint16_t endedSet = 0xFFFF;
    bool ended = false;
};

struct Counted : Recorder {
    // The counter belongs to the test and must outlive the handler, because the destructor writes
    // to it.
    explicit Counted(int& d) : deaths(d) {}
    ~Counted() override { ++deaths; }
    int& deaths;
};

// A handler the transfer owns, whose calls outlive it.
struct Witness : Counted {
    Witness(int& d, std::vector<std::string>& e, int& f) : Counted(d), endingsSeen(e), filesSeen(f) {}
    // Runs before the base destructors, while endings still exists, so the list can be copied out.
    // Counted raises deaths only afterwards: once a test sees deaths at 1, the endings have been
    // copied.
    ~Witness() override { endingsSeen = endings; }
    void onFile(const FileInfo& info) override
    {
        ++filesSeen;
        Counted::onFile(info);
    }
    std::vector<std::string>& endingsSeen;
    int& filesSeen;
};

// Fixture with a server and a client peer in one process, each with a file list plug-in and a
// delta plug-in on top. Members are destroyed in reverse order, so the inboxes go before the peers
// they were built on, and the plug-ins go before the peers too. That is why TearDown detaches the
// plug-ins first.
class TransferTest : public ::testing::Test {
protected:
    fs::path root;
    uint16_t port = 0;
    Peer server, client;
    FileListTransfer serverFiles, clientFiles;
    DirectoryDeltaTransfer serverDelta, clientDelta;
    std::unique_ptr<Inbox> sin, cin;

    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/cv-transfer-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override
    {
        client.Disconnect(0);
        server.Disconnect(0);
        server.DetachPlugin(&serverDelta);
        server.DetachPlugin(&serverFiles);
        client.DetachPlugin(&clientDelta);
        client.DetachPlugin(&clientFiles);
        // With an error code, remove_all reports a failure there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // With stream, the server offers bulk streams and the client's is up before this returns.
    void start(uint16_t p, size_t chunk = 1024, bool stream = false)
    {
        // Kept because loopback(port) is how the client names the sender it expects.
        port = p;
        server.SetMaximumIncomingConnections(2);
        server.SetBulkStreamOffer(stream);
        ASSERT_TRUE(server.Initialize(2, port, 1));
        server.AttachPlugin(&serverDelta);
        server.AttachPlugin(&serverFiles);
        serverDelta.SetFileListTransferPlugin(&serverFiles);
        serverDelta.SetApplicationDirectory((root / "server").c_str());
        // Set on the server alone, since it is the side that cuts files into parts in these tests.
        serverFiles.SetChunkSize(chunk);
        // Port 0 lets the system choose a free one; clientAddress() asks the peer for the result.
        ASSERT_TRUE(client.Initialize(1, 0, 1));
        client.AttachPlugin(&clientDelta);
        client.AttachPlugin(&clientFiles);
        clientDelta.SetFileListTransferPlugin(&clientFiles);
        clientDelta.SetApplicationDirectory((root / "client").string().c_str());
        // Report progress for each part. ProgressFollowsTheInterval sets other values after
        // start().
        client.SetSplitMessageProgressInterval(1);
        sin = std::make_unique<Inbox>(server);
        cin = std::make_unique<Inbox>(client);
        ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr, 0));
        // Both ends must have seen the connection before a test sends anything. A failed ASSERT
        // leaves only start(), not the test that called it.
        ASSERT_TRUE(cin->expect(ID_CONNECTION_REQUEST_ACCEPTED));
        ASSERT_TRUE(sin->expect(ID_NEW_INCOMING_CONNECTION));
        // Without stream the condition is false at once and nothing is waited for. With it, the
        // loop polls for up to 3 seconds, and the assertion below decides. That assertion also
        // checks that no stream exists when none was offered.
        for (auto end = Clock::now() + 3s; stream && !server.HasBulkStream(clientAddress()) && Clock::now() < end;)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(server.HasBulkStream(clientAddress()), stream);
    }
    // Runs both sides until the recorder has seen the end of its set.
    void pump(Recorder& r, std::chrono::milliseconds limit = 5s)
    {
        // Both inboxes are drained because a download needs the server to handle the request and
        // the client to handle the answer. Reaching the limit is not reported here; callers see it
        // from ended or from what was recorded. Since ended is not reset, each set needs a new
        // recorder.
        auto end = Clock::now() + limit;
        while (!r.ended && Clock::now() < end) {
            sin->drain();
            cin->drain();
            std::this_thread::sleep_for(1ms);
        }
    }
    uint16_t request(Recorder& r, const char* subdir = "")
    {
        // The recorder lives on the test's stack, so ownership is not handed over, and it has to
        // stay alive until its set has ended. A result of 0xFFFF means that no download was
        // started.
        return clientDelta.DownloadFromSubdirectory(subdir, "", true, loopback(port), &r, false, HIGH_PRIORITY, 0);
    }
    PlayerID clientAddress() { return loopback(client.GetInternalID().port); }
    // A whole transfer message from the sender.
    bool sendWhole(const std::vector<uint8_t>& m) { return server.SendBulk(m.data(), m.size(), clientAddress()); }
};

// Over UDP, and over the bulk stream a server offers.
class TransferPathTest : public TransferTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TransferPathTest, SendsOnlyMissingOrChangedFilesWithProgressPerPart)
{
    // The rounds below build on one another: the first fills the client folder, and the later ones
    // depend on what is still in it.
    fs::path s = root / "server";
    auto sdf = pattern(4000, 1);  // 4 parts of 1024 bytes
    writeFile(s / "maps/arena.sdf", sdf);
    writeFile(s / "maps/arena.cfg", pattern(100, 2));
    writeFile(s / "cars/CopScout.cfg", pattern(50, 3));
    // An empty file has no bytes to send but must still arrive as a file of the set.
    writeFile(s / "weapons/M79.cfg", pattern(0, 4));
    start(GetParam() ? 10251 : 10250, 1024, GetParam());
    // Added in reverse order on purpose: the names expected below are sorted, whatever the order
    // of adding.
    serverDelta.AddUploadsFromSubdirectory("weapons");
    serverDelta.AddUploadsFromSubdirectory("cars");
    serverDelta.AddUploadsFromSubdirectory("maps");
    EXPECT_EQ(serverDelta.GetNumberOfFilesForUpload(), 4u);

    Recorder first((root / "client").string());
    ASSERT_NE(request(first), 0xFFFF);
    pump(first);
    ASSERT_TRUE(first.ended);
    auto files = first.files();
    ASSERT_EQ(files.size(), 4u);
    std::vector<std::string> names;
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(files[i].info.fileIndex, i);
        EXPECT_EQ(files[i].info.setCount, 4u);
        // 4000 + 100 + 50 + 0 bytes.
        EXPECT_EQ(files[i].info.setTotalFinalLength, 4150u);
        names.push_back(files[i].info.fileName);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"cars/CopScout.cfg", "maps/arena.cfg", "maps/arena.sdf",
                                               "weapons/M79.cfg"}));
    EXPECT_EQ(files[2].data, sdf);
    EXPECT_EQ(files[3].info.finalDataLength, 0u);
    // Progress of the four-part file: 1/4 .. 4/4, then the file.
    std::vector<unsigned> parts;
    for (auto& c : first.calls)
        if (c.progress) {
            // The other three files fit in one part each, and no progress is expected for those.
            EXPECT_EQ(c.info.fileName, "maps/arena.sdf");
            EXPECT_EQ(c.partTotal, 4u);
            parts.push_back(c.partCount);
        }
    EXPECT_EQ(parts, (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_EQ(readFile(root / "client/maps/arena.sdf"), sdf);

    // Everything is held now: the answer is an empty set.
    Recorder second;
    request(second);
    pump(second);
    // A single onFile call with a count of 0 tells the handler that there was nothing to send;
    // without it the pump would run to its limit.
    ASSERT_EQ(second.calls.size(), 1u);
    EXPECT_EQ(second.calls[0].info.setCount, 0u);
    EXPECT_TRUE(second.calls[0].info.fileName.empty());
    EXPECT_EQ(second.calls[0].info.fileData, nullptr);

    // One file changes on the server, one goes missing on the client.
    auto changed = pattern(3000, 9);
    writeFile(s / "maps/arena.sdf", changed);
    // Adding the folder again takes the new content into the server's list, replacing the entry
    // for the old one.
    serverDelta.AddUploadsFromSubdirectory("maps");
    fs::remove(root / "client/cars/CopScout.cfg");
    Recorder third((root / "client").string());
    request(third);
    pump(third);
    auto f3 = third.files();
    // One missing and one changed. arena.cfg and M79.cfg are still the same on both sides and are
    // left out.
    ASSERT_EQ(f3.size(), 2u);
    EXPECT_EQ(f3[0].info.fileName, "cars/CopScout.cfg");
    EXPECT_EQ(f3[1].info.fileName, "maps/arena.sdf");
    EXPECT_EQ(f3[1].data, changed);

    // Asking for one subdirectory gives only its files, names still prefixed.
    fs::remove_all(root / "client");
    Recorder fourth;
    request(fourth, "maps");
    pump(fourth);
    auto f4 = fourth.files();
    ASSERT_EQ(f4.size(), 2u);
    EXPECT_EQ(f4[0].info.fileName, "maps/arena.cfg");
    EXPECT_EQ(f4[1].info.fileName, "maps/arena.sdf");

    // A re-added folder drops files removed since.
    fs::remove(s / "maps/arena.sdf");
    // The trailing slash must name the same folder as before. Of the 4 entries arena.sdf goes,
    // which leaves 3; a folder treated as a new one would add entries instead.
    serverDelta.AddUploadsFromSubdirectory("maps/");
    EXPECT_EQ(serverDelta.GetNumberOfFilesForUpload(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Paths, TransferPathTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Stream") : std::string("Udp"); });

TEST_F(TransferTest, HostileNamesAreRefusedButCounted)
{
    start(10210);
    Recorder r((root / "client").string());
    // The receiver hands out the set number and the sender must use it. Sending the list directly,
    // without the delta plug-ins, lets the test choose names that a directory listing would not
    // produce.
    uint16_t set = clientFiles.SetupReceive(&r, false, loopback(port));
    FileList list;
    list.AddFile("../escape.cfg", pattern(10, 1));
    list.AddFile("/etc/passwd", pattern(10, 2));
    list.AddFile("cars\\x.cfg", pattern(10, 3));
    // 2500 bytes make 3 parts of at most 1024, so this is the one file here for which progress is
    // expected.
    list.AddFile("ok/file.sdf", pattern(2500, 4));
    list.AddFile("maps/../../up.sdf", pattern(10, 5));
    serverFiles.Send(list, &server, clientAddress(), set, HIGH_PRIORITY, 0);
    pump(r);
    ASSERT_TRUE(r.ended);
    auto files = r.files();
    ASSERT_EQ(files.size(), 5u);
    // Refused files keep their index and are reported without name or data. If they were dropped
    // silently, index 4 of 5 would not arrive and the set would not end.
    for (size_t i : {0u, 1u, 2u, 4u}) {
        EXPECT_TRUE(files[i].info.fileName.empty()) << i;
        EXPECT_EQ(files[i].info.fileData, nullptr);
        EXPECT_EQ(files[i].info.fileIndex, i);
    }
    EXPECT_EQ(files[3].info.fileName, "ok/file.sdf");
    EXPECT_EQ(files[4].info.setCount, 5u);
    for (auto& c : r.calls) {
        if (c.progress) {
            EXPECT_EQ(c.info.fileName, "ok/file.sdf");
        }
    }
    // Seen from root/client, both "../escape.cfg" and "maps/../../up.sdf" would land directly in
    // root, so that is where to look.
    EXPECT_FALSE(fs::exists(root / "escape.cfg"));
    EXPECT_FALSE(fs::exists(root / "up.sdf"));
    EXPECT_TRUE(fs::exists(root / "client/ok/file.sdf"));
    EXPECT_FALSE(clientFiles.IsHandlerActive(set));
}

// Raw transfer messages from the sender, built by hand.
std::vector<uint8_t> header(uint16_t set, uint32_t count, uint32_t total)
{
    // Layout: type in byte 0, set number in bytes 1 and 2 with the low byte first, then the file
    // count and two length fields that get the same value here. That is 1 + 2 + 4 + 4 + 4 = 15
    // bytes. Tests patch the set number and cut the message by these offsets.
    ByteWriter w;
    w.u8(ID_FILE_LIST_TRANSFER_HEADER);
    w.u16(set);
    w.u32(count);
    w.u32(total);
    w.u32(total);
    return w.data;
}

std::vector<uint8_t> part(uint16_t set, uint32_t file, uint32_t partNo, uint32_t parts, const std::string& name,
                          uint32_t fileLen, const std::vector<uint8_t>& chunk)
{
    // The set number sits at the same offsets as in the header. fileLen is independent of the
    // chunk's real size, so a test can let the two disagree. The name's length is a single byte,
    // which limits names to 255 characters.
    ByteWriter w;
    w.u8(ID_FILE_LIST_TRANSFER_FILE);
    w.u16(set);
    w.u32(file);
    w.u32(partNo);
    w.u32(parts);
    w.u8(uint8_t(name.size()));
    w.bytes(name.data(), name.size());
    w.u32(fileLen);
    w.u32(uint32_t(chunk.size()));
    w.bytes(chunk.data(), chunk.size());
    return w.data;
}

struct Malformed {
    const char* name;
    std::vector<std::vector<uint8_t>> messages;  // after a valid header for 1 file of 8 bytes
    // The reason alone; the test puts "refused: " in front, as Recorder does.
    const char* reason;
};

class MalformedTransferTest : public TransferTest, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedTransferTest, EndsTheSetOnceAndTellsTheHandlerWhy)
{
    // Each case in one run gets its own port. The ten cases use 10220 to 10229, below the 10240
    // where the next test starts.
    static uint16_t next = 10220;
    start(next++);
    int deaths = 0, files = 0;
    std::vector<std::string> endings;
    // Passed with ownership, so the transfer deletes it when the set ends. From then on r is
    // dangling, and the test reads only the local variables that the witness writes to.
    auto* r = new Witness(deaths, endings, files);
    uint16_t set = clientFiles.SetupReceive(r, true, loopback(port));
    ASSERT_TRUE(sendWhole(header(set, 1, 8)));
    // Copied because the parameter is const. The messages were built with set 0, as the real
    // number is known only after SetupReceive, and it is patched in here. Each message therefore
    // needs at least 3 bytes.
    for (auto m : GetParam().messages) {
        m[1] = uint8_t(set);
        m[2] = uint8_t(set >> 8);
        ASSERT_TRUE(server.SendBulk(m.data(), m.size(), clientAddress()));
    }
    // A well-formed part after the refusal finds no set to join.
    auto late = part(set, 0, 0, 1, "a/b", 8, pattern(8, 1));
    ASSERT_TRUE(server.SendBulk(late.data(), late.size(), clientAddress()));
    auto end = Clock::now() + 2s;
    while (deaths == 0 && Clock::now() < end) {
        cin->drain();
        std::this_thread::sleep_for(1ms);
    }
    // The handler's death may be seen before the late part has arrived. The extra wait and drain
    // give a second ending or a delivered file the chance to show up.
    std::this_thread::sleep_for(50ms);
    cin->drain();
    EXPECT_EQ(deaths, 1);
    // Comparing with a list of one checks the text and also that there was exactly one ending.
    EXPECT_EQ(endings, std::vector<std::string>{std::string("refused: ") + GetParam().reason});
    EXPECT_EQ(files, 0);
    EXPECT_FALSE(clientFiles.IsHandlerActive(set));
}

// One chunk fills the announced 8-byte file, the other only half of it.
std::vector<uint8_t> bytes8 = pattern(8, 1);
std::vector<uint8_t> bytes4 = pattern(4, 1);

// Each case breaks one rule. NameChangesMidFile needs two messages: the first is valid and brings
// 4 of 8 bytes, the second continues under another name. FileAboveTheLimit only announces the size
// and carries 8 bytes, so the announcement alone must be refused. Truncated keeps 4 bytes, enough
// to hold the set number, so the right set can still be ended.
INSTANTIATE_TEST_SUITE_P(
    Parts, MalformedTransferTest,
    ::testing::Values(
        Malformed{"PartTotalZero", {part(0, 0, 0, 0, "a/b", 8, bytes8)}, "a file is announced in 0 parts"},
        Malformed{"PartBeyondTotal", {part(0, 0, 3, 2, "a/b", 8, bytes8)}, "parts came out of order"},
        Malformed{"FileIndexBeyondCount", {part(0, 1, 0, 1, "a/b", 8, bytes8)}, "parts came out of order"},
        Malformed{"MoreDataThanAnnounced", {part(0, 0, 0, 1, "a/b", 4, bytes8)}, "a file is longer than announced"},
        Malformed{"LessDataThanAnnounced", {part(0, 0, 0, 1, "a/b", 8, bytes4)}, "a file is shorter than announced"},
        Malformed{"NameChangesMidFile",
                  {part(0, 0, 0, 2, "a/b", 8, bytes4), part(0, 0, 1, 2, "a/c", 8, bytes4)},
                  "a part does not match its file"},
        Malformed{"PartsOutOfOrder", {part(0, 0, 1, 2, "a/b", 8, bytes4)}, "parts came out of order"},
        Malformed{"FileAboveTheLimit", {part(0, 0, 0, 1, "a/b", FileListTransfer::MAX_FILE_SIZE + 1, bytes8)},
                  "a file is too large"},
        Malformed{"SecondHeader", {header(0, 1, 8)}, "the set was announced twice"},
        Malformed{"Truncated", {std::vector<uint8_t>{ID_FILE_LIST_TRANSFER_FILE, 0, 0, 0}}, "a part is malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, SetFromAnotherSenderOrUnknownSetIsIgnored)
{
    start(10240);
    Recorder r;
    // The messages really come from the server's port, so even the one with the right set number
    // has the wrong sender.
    uint16_t set = clientFiles.SetupReceive(&r, false, loopback(9));  // expects another sender
    ASSERT_TRUE(sendWhole(header(set, 0, 0)));
    ASSERT_TRUE(sendWhole(header(uint16_t(set + 1), 0, 0)));
    // There is no event to wait for when nothing should happen, so a fixed time is given for the
    // messages to arrive.
    std::this_thread::sleep_for(100ms);
    cin->drain();
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(clientFiles.IsHandlerActive(set));
    EXPECT_TRUE(cin->kept.empty());  // consumed by the plug-in, never the application's
    // The handler is still registered and r is destroyed before TearDown runs, so it has to be
    // released here.
    clientFiles.CancelReceive(set);
    EXPECT_FALSE(clientFiles.IsHandlerActive(set));
}

TEST_F(TransferTest, PendingSetIsDroppedWhenTheSenderGoes)
{
    start(10241);
    int deaths = 0, files = 0;
    std::vector<std::string> endings;
    auto* r = new Witness(deaths, endings, files);
    uint16_t set = clientFiles.SetupReceive(r, true, loopback(port));
    // Two files are announced and none follows, which keeps the set open when the connection
    // closes.
    ASSERT_TRUE(sendWhole(header(set, 2, 16)));
    server.CloseConnection(clientAddress(), true);
    auto end = Clock::now() + 3s;
    while (deaths == 0 && Clock::now() < end) {
        cin->drain();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(endings, std::vector<std::string>{"cancelled: the connection ended"});
    EXPECT_FALSE(clientFiles.IsHandlerActive(set));
}

TEST_F(TransferTest, SetsThatStopArrivingOrAreCancelledEndOnceToo)
{
    start(10243, 256);
    // In milliseconds: 300 appears as "0.3 s" in the reasons below.
    clientFiles.SetStallTimeout(300);
    // ASSERT_TRUE needs a function returning void, which this lambda is. A failure leaves the
    // lambda and not the test.
    auto sendRaw = [&](const std::vector<uint8_t>& m) { ASSERT_TRUE(sendWhole(m)); };
    auto truncated = [](std::vector<uint8_t> m, std::size_t length) {
        m.resize(length);
        return m;
    };

    // Half a file, then nothing.
    Recorder slow;
    uint16_t set = clientFiles.SetupReceive(&slow, false, loopback(port));
    sendRaw(header(set, 1, 512));
    // Part 0 of 2 with 256 of 512 bytes: enough for one progress call, too little for a file.
    sendRaw(part(set, 0, 0, 2, "maps/x.sdf", 512, pattern(256, 1)));
    pump(slow);
    EXPECT_EQ(slow.endings, std::vector<std::string>{"stalled: nothing arrived for 0.3 s"});
    EXPECT_EQ(slow.endedSet, set);
    EXPECT_TRUE(slow.files().empty());
    ASSERT_EQ(slow.calls.size(), 1u);
    EXPECT_EQ(slow.calls[0].partCount, 1u);
    EXPECT_FALSE(clientFiles.IsHandlerActive(set));
    // The rest, late, changes nothing.
    sendRaw(part(set, 0, 1, 2, "maps/x.sdf", 512, pattern(256, 2)));
    std::this_thread::sleep_for(50ms);
    cin->drain();
    EXPECT_EQ(slow.endings.size(), 1u);
    EXPECT_EQ(slow.calls.size(), 1u);

    // Headers it will not take.
    struct HeaderCase {
        std::vector<uint8_t> bytes;
        const char* why;
    };
    // One header is cut from 15 to 13 bytes, inside its last field. The other two are whole and
    // exceed a limit by exactly one.
    const HeaderCase headers[] = {
        {truncated(header(0, 1, 8), 13), "the set's header is malformed"},
        {header(0, FileListTransfer::MAX_FILES + 1, 8), "the set has too many files"},
        {header(0, 1, uint32_t(FileListTransfer::MAX_SET_SIZE + 1)), "the set is too large"},
    };
    // Taken by value so that the set number can be patched in. Each pass needs its own recorder,
    // and its set has to end before the recorder goes out of scope.
    for (HeaderCase h : headers) {
        Recorder refused;
        set = clientFiles.SetupReceive(&refused, false, loopback(port));
        h.bytes[1] = uint8_t(set);
        h.bytes[2] = uint8_t(set >> 8);
        sendRaw(h.bytes);
        pump(refused);
        EXPECT_EQ(refused.endings, std::vector<std::string>{std::string("refused: ") + h.why});
    }

    // No answer at all.
    Recorder silent;
    // The wait counts from SetupReceive, so a sender that doesn't even send a header is noticed as
    // well.
    clientFiles.SetupReceive(&silent, false, loopback(port));
    pump(silent);
    EXPECT_EQ(silent.endings, std::vector<std::string>{"stalled: nothing arrived for 0.3 s"});

    // While nobody looks for packets the sender is not silent: the wait starts again.
    Recorder patient;
    clientFiles.SetupReceive(&patient, false, loopback(port));
    // Five times the stall time passes without a drain. The first drain after that must not count
    // the gap as silence; only the pump, which drains about every millisecond, lets the 300 ms run
    // out.
    std::this_thread::sleep_for(1500ms);
    cin->drain();
    EXPECT_TRUE(patient.endings.empty());
    pump(patient);
    EXPECT_EQ(patient.endings.size(), 1u);

    // Cancelled, once only; and by the plug-in's detaching.
    clientFiles.SetStallTimeout(0);
    Recorder cancelled, detached;
    set = clientFiles.SetupReceive(&cancelled, false, loopback(port));
    clientFiles.SetupReceive(&detached, false, loopback(port));
    clientFiles.CancelReceive(set);
    // The set is already gone, so this must not call the handler again.
    clientFiles.CancelReceive(set);
    EXPECT_EQ(cancelled.endings, std::vector<std::string>{"cancelled: the download was cancelled"});
    // Longer than the 300 ms used before, so a stall time still in force would show.
    std::this_thread::sleep_for(400ms);
    cin->drain();
    EXPECT_TRUE(detached.endings.empty()) << "no stall time: it waits";
    // Done while the recorders are alive, since detaching calls the handler of the set still open.
    // The last check makes sure that the cancelled one isn't told a second time.
    client.DetachPlugin(&clientFiles);
    EXPECT_EQ(detached.endings, std::vector<std::string>{"cancelled: the download was stopped"});
    EXPECT_EQ(cancelled.endings.size(), 1u);
}

TEST_F(TransferTest, ProgressFollowsTheInterval)
{
    start(10242, 256);
    client.SetSplitMessageProgressInterval(3);
    Recorder r;
    uint16_t set = clientFiles.SetupReceive(&r, false, loopback(port));
    FileList list;
    list.AddFile("maps/big.sdf", pattern(256 * 7, 1));  // 7 parts
    serverFiles.Send(list, &server, clientAddress(), set, HIGH_PRIORITY, 0);
    pump(r);
    std::vector<unsigned> parts;
    for (auto& c : r.calls)
        if (c.progress)
            parts.push_back(c.partCount);
    // Every third part, and the last one as well although 7 is not a multiple of 3, so a handler
    // sees the file completed.
    EXPECT_EQ(parts, (std::vector<unsigned>{3, 6, 7}));

    // With 0 there is no progress at all, and the file is the only call.
    client.SetSplitMessageProgressInterval(0);
    Recorder quiet;
    set = clientFiles.SetupReceive(&quiet, false, loopback(port));
    serverFiles.Send(list, &server, clientAddress(), set, HIGH_PRIORITY, 0);
    pump(quiet);
    ASSERT_EQ(quiet.calls.size(), 1u);
    EXPECT_FALSE(quiet.calls[0].progress);
}

struct NameCase {
    std::string name;
    bool safe;
};

TEST(TransferNames, OnlyPlainRelativeNamesAreSafe)
{
    // Besides path tricks, these cover characters that are refused anywhere in a name: backslash,
    // colon, control characters and bytes outside ASCII. The 65-character name is one over the
    // limit for a single component; 64 is checked below.
    const NameCase cases[] = {
        {"maps/arena.sdf", true},      {"cars/Cop Scout (2).cfg", true}, {"a", true},
        {"weapons/M2,x+y-z_.cfg", true}, {"", false},                      {"..", false},
        {"../x", false},               {"a/../b", false},                {"a/./b", false},
        {".", false},                  {"/abs", false},                  {"a//b", false},
        {"a/", false},                 {"a\\b", false},                  {"c:x", false},
        {"a\nb", false},               {"a\tb", false},                  {std::string(65, 'a'), false},
        {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSafeTransferName(c.name), c.safe) << c.name;
    EXPECT_TRUE(isSafeTransferName(std::string(64, 'a')));
    // Five folders of 60 characters with their slashes, plus "x", make 306 characters. Each
    // component is within the limit of 64, so it is the length of the whole name that is refused.
    std::string longName;
    for (int i = 0; i < 5; ++i)
        longName += std::string(60, 'a') + "/";
    longName += "x";
    EXPECT_FALSE(isSafeTransferName(longName));
}

TEST(TransferNames, WriterStaysBelowItsFolder)
{
    char tmpl[] = "/tmp/cv-writer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl;
    fs::create_directories(root / "out");
    fs::create_directories(root / "outside");
    // The name "link/b.sdf" looks harmless as text, yet following the link would leave the folder.
    // Checking the name is not enough; the writer has to notice the link on disk.
    fs::create_directory_symlink(root / "outside", root / "out/link");
    auto data = pattern(10, 1);
    EXPECT_TRUE(writeFileUnder((root / "out").string(), "maps/a.sdf", data.data(), data.size()));
    EXPECT_EQ(readFile(root / "out/maps/a.sdf"), data);
    EXPECT_FALSE(writeFileUnder((root / "out").string(), "link/b.sdf", data.data(), data.size()));
    EXPECT_FALSE(fs::exists(root / "outside/b.sdf"));
    EXPECT_FALSE(writeFileUnder((root / "out").string(), "../c.sdf", data.data(), data.size()));
    // A symbolic link as the file itself is not written through either.
    fs::create_symlink(root / "outside/target", root / "out/maps/d.sdf");
    EXPECT_FALSE(writeFileUnder((root / "out").string(), "maps/d.sdf", data.data(), data.size()));
    EXPECT_FALSE(fs::exists(root / "outside/target"));
    // Overwriting an existing file replaces it whole.
    auto other = pattern(3, 7);
    EXPECT_TRUE(writeFileUnder((root / "out").string(), "maps/a.sdf", other.data(), other.size()));
    EXPECT_EQ(readFile(root / "out/maps/a.sdf"), other);
    for (auto& e : fs::directory_iterator(root / "out/maps"))
        EXPECT_EQ(e.path().filename().string().rfind(".part-", 0), std::string::npos);
    fs::remove_all(root);
}

TEST(TransferLists, ListingSkipsLinksAndHashesContent)
{
    char tmpl[] = "/tmp/cv-list-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl;
    writeFile(root / "a/x.cfg", pattern(5, 1));
    writeFile(root / "a/b/y.sdf", pattern(7, 2));
    // Points to a regular file inside the same folder, so being a link is the only reason to skip
    // it.
    fs::create_symlink(root / "a/x.cfg", root / "a/link.cfg");
    FileList list;
    // The three flags ask for subfolders, file contents and hashes. Here contents are off, so data
    // stays null; the flat listing below asks for contents only and finds just the one file
    // directly in "a".
    ASSERT_TRUE(list.AddFilesFromDirectory(root.string(), "a", true, false, true));
    ASSERT_EQ(list.Size(), 2u);
    // Sorted by full name, with the subdirectory kept as a prefix: "a/b/y.sdf" comes before
    // "a/x.cfg".
    EXPECT_EQ(list.entries[0].name, "a/b/y.sdf");
    EXPECT_EQ(list.entries[1].name, "a/x.cfg");
    EXPECT_EQ(list.entries[1].length, 5u);
    auto x = pattern(5, 1);
    EXPECT_EQ(list.entries[1].hash, hashBytes(x.data(), x.size()));
    EXPECT_FALSE(list.entries[1].data);
    FileList flat;
    ASSERT_TRUE(flat.AddFilesFromDirectory(root.string(), "a", false, true, false));
    ASSERT_EQ(flat.Size(), 1u);
    ASSERT_TRUE(flat.entries[0].data);
    EXPECT_EQ(*flat.entries[0].data, x);
    FileList none;
    EXPECT_FALSE(none.AddFilesFromDirectory(root.string(), "missing", true, true, true));
    // Files are read whole whatever their size: empty, one byte, and more than one block.
    for (size_t size : {size_t(0), size_t(1), size_t(3) << 20}) {
        fs::remove_all(root / "s");
        auto bytes = pattern(size, 3);
        writeFile(root / "s/f.sdf", bytes);
        FileList one;
        ASSERT_TRUE(one.AddFilesFromDirectory(root.string(), "s", true, true, true)) << size;
        ASSERT_EQ(one.Size(), 1u) << size;
        EXPECT_EQ(one.entries[0].length, size);
        // Data must be present even for the empty file: null means that contents were not loaded,
        // not that there are none.
        ASSERT_TRUE(one.entries[0].data) << size;
        EXPECT_EQ(*one.entries[0].data, bytes) << size;
        EXPECT_EQ(one.entries[0].hash, hashBytes(bytes.data(), bytes.size())) << size;
    }
    // SHA-1 of "abc".
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The first and last of the 20 bytes, enough to catch a digest with its bytes in the wrong
    // order.
    FileHash h = hashBytes(abc, 3);
    EXPECT_EQ(h[0], 0xa9);
    EXPECT_EQ(h[19], 0x9d);
    fs::remove_all(root);
}

}  // namespace
