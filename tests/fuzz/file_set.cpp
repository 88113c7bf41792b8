// The receiving side of the file-list transfer on an untrusted sequence of messages
// (ID_FILE_LIST_TRANSFER_HEADER and _FILE, from the expected sender or another one),
// with a handler that writes each file below a folder as the client's download does.
// Files reach the handler in index order, never past the announced count or totals, with
// a plain relative name and its announced length, or with no name and no data when the
// name was refused; progress stays within its file's parts; a set ends exactly once
// (its last file, or the layer lets it go), and after its end nothing more arrives;
// nothing half-written stays in the folder and nothing lands outside it.

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/net/file_transfer.h"
#include "tests/fuzz/fuzz.h"

namespace fs = std::filesystem;

namespace {

struct SetLog {
    unsigned files = 0;       // onFile calls
    bool lastSeen = false;    // the call that completes the set
    unsigned ends = 0;        // handler deletions: the layer let the set go
    unsigned endings = 0;     // onSetEnded calls: the set ended without all its files
    net::FileListCallback::Ending how = net::FileListCallback::Ending::Cancelled;
    uint64_t bytes = 0;
    unsigned setCount = 0;
    uint32_t setTotal = 0;
    std::set<std::string> written;  // names the writer took
};

class Handler : public net::FileListCallback {
public:
    Handler(std::shared_ptr<SetLog> log, std::string folder) : log(std::move(log)), folder(std::move(folder)) {}
    ~Handler() override { ++log->ends; }

    void onFile(const net::FileInfo& f) override
    {
        FUZZ_CHECK(log->ends == 0 && !log->lastSeen);
        FUZZ_CHECK(f.fileIndex == log->files);
        if (log->files == 0) {
            log->setCount = f.setCount;
            log->setTotal = f.setTotalFinalLength;
        }
        FUZZ_CHECK(f.setCount == log->setCount && f.setTotalFinalLength == log->setTotal);
        FUZZ_CHECK(f.setCount <= net::FileListTransfer::MAX_FILES);
        FUZZ_CHECK(f.setTotalFinalLength <= net::FileListTransfer::MAX_SET_SIZE);
        FUZZ_CHECK(f.compressedTransmissionLength == f.finalDataLength);
        ++log->files;
        if (f.setCount == 0) {
            // The empty set: one call, nothing in it.
            FUZZ_CHECK(f.fileIndex == 0 && f.fileName.empty() && !f.fileData);
            log->lastSeen = true;
            return;
        }
        FUZZ_CHECK(f.fileIndex < f.setCount);
        log->lastSeen = f.fileIndex + 1 == f.setCount;
        if (f.fileName.empty()) {
            FUZZ_CHECK(!f.fileData && f.finalDataLength == 0);
            return;
        }
        FUZZ_CHECK(net::isSafeTransferName(f.fileName));
        FUZZ_CHECK(f.fileData);
        FUZZ_CHECK(f.finalDataLength <= net::FileListTransfer::MAX_FILE_SIZE);
        log->bytes += f.finalDataLength;
        FUZZ_CHECK(log->bytes <= f.setTotalFinalLength);
        if (net::writeFileUnder(folder, f.fileName, f.fileData, f.finalDataLength)) {
            log->written.insert(f.fileName);
            std::error_code ec;
            FUZZ_CHECK(fs::file_size(fs::path(folder) / f.fileName, ec) == f.finalDataLength);
        }
    }
    void onSetEnded(const net::FileInfo&, Ending how, const std::string& reason) override
    {
        FUZZ_CHECK(log->ends == 0 && !log->lastSeen && log->endings == 0);
        FUZZ_CHECK(!reason.empty());
        ++log->endings;
        log->how = how;
    }
    void onProgress(const net::FileInfo& f, unsigned partCount, unsigned partTotal, unsigned partLength) override
    {
        FUZZ_CHECK(log->ends == 0 && !log->lastSeen);
        FUZZ_CHECK(f.fileIndex == log->files && !f.fileName.empty());
        FUZZ_CHECK(partTotal > 1 && partCount >= 1 && partCount <= partTotal);
        FUZZ_CHECK(partLength <= f.finalDataLength);
    }

private:
    std::shared_ptr<SetLog> log;
    std::string folder;
};

net::PlayerID address(int n)
{
    net::PlayerID id;
    net::PlayerID::fromString("10.0.0." + std::to_string(n), 23500, id);
    return id;
}

// Whatever is in the folder: only the files written whole, and no links.
void checkFolder(const fs::path& folder, const std::set<std::string>& written)
{
    FUZZ_CHECK(fuzz::onlyWritten(folder.string(), written));
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        FUZZ_CHECK(!it->is_symlink(ec));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const fs::path folder = fs::path(fuzz::scratchFolder()) / "download";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);

    net::Peer peer;  // never started: it only tells the transfer its progress interval
    net::FileListTransfer transfer;
    auto log = std::make_shared<SetLog>();
    const net::PlayerID sender = address(1);
    const uint16_t set = transfer.SetupReceive(new Handler(log, folder.string()), true, sender);

    fuzz::RecordReader in(data, size);
    uint8_t tag;
    std::vector<uint8_t> bytes;
    bool first = true;
    while (in.next(tag, bytes)) {
        if (first) {
            peer.SetSplitMessageProgressInterval(tag % 4);
            first = false;
            continue;
        }
        // Bit 0: another sender; bit 1: the message names our set.
        if ((tag & 2) && bytes.size() >= 3) {
            bytes[1] = static_cast<uint8_t>(set);
            bytes[2] = static_cast<uint8_t>(set >> 8);
        }
        net::Packet* p = net::Packet::make(bytes.data(), bytes.size());
        p->playerId = (tag & 1) ? address(2) : sender;
        p->playerIndex = 0;
        const bool active = transfer.IsHandlerActive(set);
        const net::PluginResult r = transfer.onReceive(peer, *p);
        delete p;
        const bool file = !bytes.empty() && (bytes[0] == net::ID_FILE_LIST_TRANSFER_HEADER ||
                                             bytes[0] == net::ID_FILE_LIST_TRANSFER_FILE);
        FUZZ_CHECK((r == net::PluginResult::Consumed) == file);
        // The set ends exactly once: when its last file has arrived, or when the layer
        // drops it; afterwards it stays gone.
        FUZZ_CHECK(log->ends <= 1);
        FUZZ_CHECK(transfer.IsHandlerActive(set) == (log->ends == 0));
        if (log->lastSeen)
            FUZZ_CHECK(log->ends == 1 && log->endings == 0);
        // A set the layer lets go without its last file has told its handler why.
        if (log->ends == 1 && !log->lastSeen)
            FUZZ_CHECK(log->endings == 1);
        if (!active)
            FUZZ_CHECK(!transfer.IsHandlerActive(set));
    }
    checkFolder(folder, log->written);
    const bool open = transfer.IsHandlerActive(set);
    transfer.CancelReceive(set);
    FUZZ_CHECK(log->ends == 1);
    FUZZ_CHECK(log->lastSeen != (log->endings == 1));
    if (open)
        FUZZ_CHECK(log->how == net::FileListCallback::Ending::Cancelled);
    return 0;
}

namespace {

std::vector<uint8_t> header(uint16_t set, uint32_t count, uint32_t total)
{
    ByteWriter w;
    w.u8(net::ID_FILE_LIST_TRANSFER_HEADER);
    w.u16(set);
    w.u32(count);
    w.u32(total);
    w.u32(total);
    return w.data;
}

std::vector<uint8_t> part(uint16_t set, uint32_t file, uint32_t partIndex, uint32_t parts, std::string_view name,
                          std::string_view whole, std::size_t chunk)
{
    ByteWriter w;
    w.u8(net::ID_FILE_LIST_TRANSFER_FILE);
    w.u16(set);
    w.u32(file);
    w.u32(partIndex);
    w.u32(parts);
    w.u8(static_cast<uint8_t>(name.size()));
    w.bytes(name.data(), name.size());
    w.u32(static_cast<uint32_t>(whole.size()));
    const std::size_t at = partIndex * chunk;
    const std::string_view bytes = at < whole.size() ? whole.substr(at, chunk) : std::string_view();
    w.u32(static_cast<uint32_t>(bytes.size()));
    w.bytes(bytes.data(), bytes.size());
    return w.data;
}

// A set as the sender lays it out (WIRE.md): the header, then every file in parts.
void addSet(fuzz::Seeds& seeds, uint8_t interval, const std::vector<std::pair<std::string, std::string>>& files,
            std::size_t chunk)
{
    fuzz::Records r;
    r.add(interval, std::string_view());
    uint32_t total = 0;
    for (const auto& f : files)
        total += static_cast<uint32_t>(f.second.size());
    r.add(2, header(0, static_cast<uint32_t>(files.size()), total));
    for (uint32_t i = 0; i < files.size(); ++i) {
        const std::string& whole = files[i].second;
        const uint32_t parts = whole.empty() ? 1 : static_cast<uint32_t>((whole.size() + chunk - 1) / chunk);
        for (uint32_t p = 0; p < parts; ++p)
            r.add(2, part(0, i, p, parts, files[i].first, whole, chunk));
    }
    seeds.add(r.bytes());
}

}  // namespace

void fuzz::writeSeeds(Seeds& seeds)
{
    addSet(seeds, 1, {}, 16);
    addSet(seeds, 1, {{"maps/canyon.cfg", "gravity = -16\n"}, {"cars/CopScout.cfg", std::string(100, 'x')}}, 16);
    addSet(seeds, 2, {{"weapons/M79.cfg", "ammo = 5\n"}, {"empty.txt", ""}, {"../evil.cfg", "x"}}, 4);
    addSet(seeds, 0, {{"a/b/c d (1).zip", std::string(300, '\1')}}, 64);
    // A part of a set that was never announced, and one from another sender.
    Records stray;
    stray.add(1, std::string_view());
    stray.add(3, header(0, 1, 1));
    stray.add(2, part(0, 0, 0, 1, "x", "y", 16));
    seeds.add(stray.bytes());
}
