/*
 * Moves sets of files between peers as numbered parts and lets a peer fetch only the files it
 * lacks or holds in another version. The requester hashes its local folder, reserves a set id and
 * sends both; the other side compares that list with its uploads, kept in memory, and queues the
 * differing files as one set. The receiver accepts a set's parts strictly in order and passes each
 * finished file to the handler registered for that id. Sets being received share one map under a
 * mutex, and handlers are called with that mutex free. A set must therefore be set up before its
 * id is sent out, and a set whose callback is running is only marked, then freed once the callback
 * returns.
 */
#include "platform/net/file_transfer.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>

#include "core/bytes.h"
#include "platform/net/log.h"

namespace fs = std::filesystem;

namespace net {

namespace {

std::mutex uploadsMutex;  // guards every DirectoryDeltaTransfer's offer (console and network thread)

// Must stay within 255, because putName stores a name's length in a single byte.
constexpr std::size_t MAX_NAME_LENGTH = 255;
// Longest single path component, between two slashes, that isSafeTransferName accepts.
constexpr std::size_t MAX_SEGMENT = 64;
// A pause between two looks for packets longer than this restarts every set's stall wait.
constexpr uint32_t RECEIVE_GAP_MS = 1000;

// "30 s", "0.4 s".
std::string durationText(uint32_t ms)
{
    // The fraction is cut, not rounded: 30000 gives "30 s", 400 gives "0.4 s" and 1290 gives "1.2
    // s".
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

// Writes one length byte and then the raw characters, with no terminator; getName reads the same
// layout. A longer name is cut to 255 bytes, so callers that need the full name have to check its
// length first.
void putName(ByteWriter& w, std::string_view s)
{
    std::size_t n = std::min(s.size(), MAX_NAME_LENGTH);
    w.u8(static_cast<uint8_t>(n));
    w.bytes(s.data(), n);
}

bool getName(ByteReader& r, std::string& out)
{
    // The announced length is compared with what is left in the message before the string is
    // resized or read.
    std::size_t n = r.u8();
    if (!r.ok() || n > r.remaining())
        return false;
    out.resize(n);
    r.bytes(out.data(), n);
    return r.ok();
}

bool readWholeFile(const fs::path& path, std::vector<uint8_t>& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // In one read of its size, not a character at a time: content sets run to hundreds of
    // MiB. The size is only a first guess, the file may change while it is read.
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    // One byte more than its size, so that a read which finds the end proves it whole.
    size_t want = ec ? 0 : static_cast<size_t>(std::min<uintmax_t>(size, uintmax_t(1) << 31)) + 1;
    // A file of 100 bytes asks for 101: the read returns 100, hits the end and leaves the loop at
    // once. If the size is unknown the first pass reads nothing and the following ones take 64 KiB
    // each.
    size_t have = 0;
    for (;;) {
        out.resize(have + want);
        in.read(reinterpret_cast<char*>(out.data() + have), static_cast<std::streamsize>(want));
        have += static_cast<size_t>(in.gcount());
        if (!in)
            break;
        want = 64 * 1024;  // it grew, or its size was unknown
    }
    out.resize(have);
    // Reaching the end sets the fail and eof bits in the normal case, so only the bad bit, a real
    // read error, counts as failure.
    return !in.bad();
}

std::string withSlash(std::string dir)
{
    // An empty folder stays empty and so keeps meaning the current directory; adding a slash would
    // turn it into the file system's root.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
        dir += '/';
    return dir;
}

// Name relative to a folder, '/'-separated; empty when it cannot be expressed.
std::string relativeName(const fs::path& file, const fs::path& root)
{
    std::error_code ec;
    fs::path rel = file.lexically_relative(root);
    if (rel.empty() || ec)
        return {};
    std::string s = rel.generic_string();
    // A leading "../" means that the file lies outside the root.
    if (s.rfind("../", 0) == 0 || s == "..")
        return {};
    return s;
}

bool isUnder(const fs::path& p, const fs::path& root)
{
    // Compares whole components, so /data/ab is not under /data/a, while a folder counts as under
    // itself. Links are not resolved here, so both paths have to be canonical already.
    auto r = root.begin();
    auto q = p.begin();
    for (; r != root.end(); ++r, ++q)
        if (q == p.end() || *q != *r)
            return false;
    return true;
}

}  // namespace

// ---- helpers ----

bool isSafeTransferName(std::string_view name)
{
    // A name passes only if each '/'-separated component is non-empty, at most 64 bytes, neither
    // "." nor ".." and made of the listed characters. This rules out absolute paths and steps
    // upwards, for received names as well as in writeFileUnder.
    if (name.empty() || name.size() > MAX_NAME_LENGTH)
        return false;
    std::size_t start = 0;
    // The bound includes size() so that a trailing slash is caught: for "a/" the second round
    // starts at 2, finds an empty component and refuses the name.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view seg = name.substr(start, end - start);
        if (seg.empty() || seg.size() > MAX_SEGMENT || seg == "." || seg == "..")
            return false;
        for (unsigned char c : seg) {
            // Backslash, colon, control characters and bytes above 127 are missing from this list
            // and so refuse the name.
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '_' || c == '.' || c == ',' || c == '(' || c == ')' || c == '+' || c == '-';
            if (!ok)
                return false;
        }
        start = end + 1;
    }
    return true;
}

FileHash hashBytes(const uint8_t* data, std::size_t size)
{
    FileHash h{};
    // An empty buffer may come with a null pointer, so SHA1 gets a valid address to go with the
    // size of 0.
    SHA1(data ? data : reinterpret_cast<const uint8_t*>(""), size, h.data());
    return h;
}

// Writes to a temporary file beside the target and renames it into place, so a reader of the
// target finds either the old content or the complete new one. Missing folders are created on the
// way, and folders already created stay if a later step fails.
bool writeFileUnder(const std::string& root, const std::string& relativeName, const uint8_t* data, std::size_t size)
{
    if (!isSafeTransferName(relativeName) || (!data && size)) {
        netLog("Refused file name " + relativeName + ".");
        return false;
    }
    std::error_code ec;
    fs::path base = fs::path(root.empty() ? "." : root);
    fs::create_directories(base, ec);
    // Needs an existing path, hence the create_directories before it, whose failure shows up here.
    // The root itself may be reached through a link, which is resolved now; links are refused only
    // below it.
    fs::path canonRoot = fs::canonical(base, ec);
    if (ec)
        return false;
    fs::path target = canonRoot / fs::path(relativeName);
    // Create the folders one by one, refusing any step that is a symbolic link.
    fs::path dir = canonRoot;
    fs::path parent = fs::path(relativeName).parent_path();
    for (const fs::path& seg : parent) {
        dir /= seg;
        // symlink_status looks at the entry itself; plain status would follow a link and report
        // the folder behind it.
        fs::file_status st = fs::symlink_status(dir, ec);
        if (fs::is_symlink(st)) {
            netLog("Refused symbolic link in " + relativeName + ".");
            return false;
        }
        if (!fs::exists(st)) {
            // A false result without an error means that the folder appeared in the meantime,
            // which is fine.
            if (!fs::create_directory(dir, ec) && ec)
                return false;
        } else if (!fs::is_directory(st)) {
            return false;
        }
    }
    // Resolves the finished folder path once more and compares it with the root, in addition to
    // the check of each step.
    fs::path canonDir = fs::canonical(dir, ec);
    if (ec || !isUnder(canonDir, canonRoot))
        return false;
    // The loop covered only the parent folders, so the last component gets its own check.
    if (fs::is_symlink(fs::symlink_status(target, ec)))
        return false;

    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the counter keeps calls within one process apart.
    // The file sits in the target's own folder because rename cannot cross file systems.
    fs::path tmp = dir / (".part-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    // write may take fewer bytes than asked, so it continues from what was accepted, and a call
    // interrupted by a signal is repeated.
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was held back until then. The rename is tried only if
    // close succeeded, so such a file never replaces the target.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), target.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// ---- FileList ----

bool FileList::AddFilesFromDirectory(const std::string& root, const std::string& subdir, bool withHash,
                                     bool withData, bool recursive)
{
    std::error_code ec;
    fs::path base = root.empty() ? fs::path(".") : fs::path(root);
    fs::path start = subdir.empty() ? base : base / subdir;
    if (!fs::is_directory(fs::symlink_status(start, ec)))
        return false;
    // Files are gathered here first and sorted by name before they are appended, because directory
    // iteration has no fixed order. Entries already in the list keep their place in front.
    std::vector<FileListEntry> found;
    auto take = [&](const fs::directory_entry& e) {
        std::error_code e2;
        // is_regular_file follows links, so a link to a regular file would pass without the second
        // test.
        if (!e.is_regular_file(e2) || e.is_symlink(e2))
            return;
        uintmax_t size = e.file_size(e2);
        if (e2 || size > FileListTransfer::MAX_FILE_SIZE)
            return;
        // Names are relative to the root and not to subdir: root "app" with subdir "mods" yields
        // "mods/x.txt". Names too long for putName are left out here instead of being cut later.
        std::string name = relativeName(e.path(), base);
        if (name.empty() || name.size() > MAX_NAME_LENGTH)
            return;
        FileListEntry f;
        f.name = name;
        f.length = static_cast<uint32_t>(size);
        if (withHash || withData) {
            std::vector<uint8_t> bytes;
            if (!readWholeFile(e.path(), bytes))
                return;
            // The file may have changed since its size was queried; taking the length from the
            // bytes read keeps length, hash and data in agreement.
            f.length = static_cast<uint32_t>(bytes.size());
            // The hash has to come before the data is moved out of bytes below.
            if (withHash)
                f.hash = hashBytes(bytes.data(), bytes.size());
            if (withData)
                f.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
        }
        found.push_back(std::move(f));
    };
    if (recursive) {
        fs::recursive_directory_iterator it(start, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec))
            take(*it);
    } else {
        fs::directory_iterator it(start, fs::directory_options::skip_permission_denied, ec), end;
        for (; !ec && it != end; it.increment(ec))
            take(*it);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    for (auto& f : found)
        entries.push_back(std::move(f));
    return true;
}

// Adds content from memory under the given name, without checking name or size. Length and hash
// are taken before the move empties data.
void FileList::AddFile(const std::string& name, std::vector<uint8_t> data)
{
    FileListEntry f;
    f.name = name;
    f.length = static_cast<uint32_t>(data.size());
    f.hash = hashBytes(data.data(), data.size());
    f.data = std::make_shared<const std::vector<uint8_t>>(std::move(data));
    entries.push_back(std::move(f));
}

// ---- FileListTransfer ----

struct FileListTransfer::Receive {
    FileListCallback* handler = nullptr;
    // True when this object owns the handler; the destructor then deletes it.
    bool deleteHandler = false;
    // Messages for this set are taken from this player only.
    PlayerID sender;
    bool gotHeader = false;
    bool dropped = false;  // dropped while its callback ran; freed afterwards
    unsigned busy = 0;     // callbacks running
    FileInfo set;          // the set's fields
    // The only file index and part number that will be accepted next. This strict order is why a
    // single buffer per set is enough.
    unsigned nextFile = 0;
    unsigned nextPart = 0;
    unsigned partTotal = 0;
    bool refused = false;  // the current file's name was refused
    std::string name;
    // Content of the current file so far; it stays empty while the file's name is refused.
    std::vector<uint8_t> data;
    uint32_t length = 0;
    uint64_t fileBytes = 0;  // bytes of the current file so far
    uint64_t received = 0;   // bytes of the whole set so far
    uint32_t lastActivity = 0;  // GetTime() of the set-up or of the last message taken
    bool ended = false;         // its handler has been told the set ended
    // How it ended while its callback ran, told once the callback has returned.
    FileListCallback::Ending pendingHow = FileListCallback::Ending::Cancelled;
    std::string pendingReason;

    // May run the handler's own destructor, which is why finished sets go through Endings and are
    // not destroyed with the mutex held.
    ~Receive()
    {
        if (deleteHandler)
            delete handler;
    }
};

// Sets that have ended, taken out under the lock; their handlers are told (and the owned
// ones deleted) when this goes, after the lock has been released.
struct FileListTransfer::Endings {
    struct Ended {
        std::unique_ptr<Receive> receive;
        FileListCallback::Ending how;
        std::string reason;
    };
    // False only when the transfer object itself is being destroyed: sets are then freed without a
    // call to their handlers.
    bool tell = true;
    std::vector<Ended> list;

    Endings() = default;
    Endings(const Endings&) = delete;
    Endings& operator=(const Endings&) = delete;
    ~Endings()
    {
        // A set whose last onFile was already delivered has ended set and is just freed. For the
        // others fileIndex names the file that was being waited for, which is also the number of
        // files completed.
        for (Ended& e : list) {
            Receive& r = *e.receive;
            if (tell && !r.ended && r.handler) {
                r.ended = true;
                FileInfo info = r.set;
                info.fileIndex = r.nextFile;
                r.handler->onSetEnded(info, e.how, e.reason);
            }
        }
    }
};

FileListTransfer::FileListTransfer()
{
    std::random_device rd;
    // The remainder is at most 0xFFFE, so an id is never 0xFFFF, the value
    // DownloadFromSubdirectory returns for failure.
    nextSetID = static_cast<uint16_t>(rd() % 0xFFFF);
}

// Handlers are not told here: what they would reach may be gone already.
FileListTransfer::~FileListTransfer() { dropAll(false); }

void FileListTransfer::SetChunkSize(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The lower bound also keeps a chunk size of 0 out of the divisions in Send and SetSender.
    // Sets already queued keep the size they were created with.
    chunkSize = std::clamp<std::size_t>(bytes, 256, 64 * 1024);
}

void FileListTransfer::SetStallTimeout(uint32_t ms)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A value of 0 turns the stall check in onUpdate off.
    stallTimeoutMs = ms;
}

// Registers a handler and returns the id that the sender has to put into its messages. With
// deleteHandler the set owns the handler from here on and deletes it when it is freed.
uint16_t FileListTransfer::SetupReceive(FileListCallback* handler, bool deleteHandler, PlayerID allowedSender)
{
    // Declared ahead of the lock because locals are destroyed in reverse order. With the two
    // swapped, handlers would be told while the mutex is held, and one that calls CancelReceive
    // would deadlock.
    Endings old;
    std::lock_guard<std::mutex> lock(mutex);
    // An id still pending after a full round ends that old set; one whose callback runs
    // now is passed over.
    uint16_t id;
    do {
        // Ids run from 0 to 0xFFFE: after 65534 the counter would reach 0xFFFF and goes back to 0.
        id = nextSetID++;
        if (nextSetID == 0xFFFF)
            nextSetID = 0;
    } while (receives.count(id) && receives[id]->busy);
    endLocked(id, FileListCallback::Ending::Cancelled, "its set id was reused", old);
    auto r = std::make_unique<Receive>();
    r->handler = handler;
    r->deleteHandler = deleteHandler;
    r->sender = allowedSender;
    r->set.setID = id;
    r->lastActivity = GetTime();
    receives[id] = std::move(r);
    return id;
}

bool FileListTransfer::IsHandlerActive(uint16_t setID) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = receives.find(setID);
    // A dropped set stays in the map until its callback returns, but counts as inactive from the
    // moment it is dropped.
    return it != receives.end() && !it->second->dropped;
}

// Ends a set by one of two routes; the mutex must be held. An idle set moves to out, whose
// destructor tells the handler later. A set with a running callback is only marked, and onReceive
// finishes it. If the set is unknown or already dropped nothing happens, so the first reason given
// is the one reported.
void FileListTransfer::endLocked(uint16_t setID, FileListCallback::Ending how, std::string reason, Endings& out)
{
    auto it = receives.find(setID);
    if (it == receives.end() || it->second->dropped)
        return;
    Receive& rc = *it->second;
    if (rc.busy) {
        // The thread in its callback tells the handler and frees it.
        rc.dropped = true;
        rc.pendingHow = how;
        rc.pendingReason = std::move(reason);
        return;
    }
    out.list.push_back({std::move(it->second), how, std::move(reason)});
    receives.erase(it);
}

void FileListTransfer::drop(uint16_t setID)
{
    Endings gone;
    std::lock_guard<std::mutex> lock(mutex);
    endLocked(setID, FileListCallback::Ending::Cancelled, "the download was cancelled", gone);
}

void FileListTransfer::CancelReceive(uint16_t setID) { drop(setID); }

void FileListTransfer::RemoveReceiver(PlayerID sender)
{
    Endings gone;
    std::lock_guard<std::mutex> lock(mutex);
    // The ids are collected first because endLocked erases from the map, which would invalidate
    // the iterator of a running loop.
    std::vector<uint16_t> ids;
    for (auto& [id, r] : receives)
        if (r->sender == sender)
            ids.push_back(id);
    for (uint16_t id : ids)
        endLocked(id, FileListCallback::Ending::Cancelled, "the connection ended", gone);
}

void FileListTransfer::dropAll(bool tell)
{
    Endings gone;
    gone.tell = tell;
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint16_t> ids;
    for (auto& [id, r] : receives)
        ids.push_back(id);
    for (uint16_t id : ids)
        endLocked(id, FileListCallback::Ending::Cancelled, "the download was stopped", gone);
}

void FileListTransfer::onAttach(Peer& /*peer*/) {}
void FileListTransfer::onDetach(Peer& /*peer*/) { dropAll(true); }
void FileListTransfer::onShutdown(Peer& /*peer*/) { dropAll(true); }
void FileListTransfer::onCloseConnection(Peer& /*peer*/, PlayerID who) { RemoveReceiver(who); }

void FileListTransfer::onUpdate(Peer& /*peer*/)
{
    Endings stalled;
    std::lock_guard<std::mutex> lock(mutex);
    const uint32_t now = GetTime();
    // Unsigned subtraction stays right when the millisecond clock wraps: 5 minus 0xFFFFFFFB gives
    // 10.
    const uint32_t away = now - lastUpdate;
    // Updated before the early return, so that a time without any sets does not look like a pause
    // when the first one is set up.
    lastUpdate = now;
    if (receives.empty() || stallTimeoutMs == 0)
        return;
    std::vector<uint16_t> ids;
    for (auto& [id, r] : receives) {
        // A set whose callback is still running is not waiting for the sender, so it cannot stall.
        // For the rest, with a timeout of 30000 and regular updates, last activity at 9000 and now
        // at 40000 make 31000 ms of silence and end the set.
        if (r->busy || r->dropped)
            continue;
        // Time in which nobody looked for packets is no silence of the sender's.
        if (away > RECEIVE_GAP_MS)
            r->lastActivity = now;
        else if (now - r->lastActivity >= stallTimeoutMs)
            ids.push_back(id);
    }
    for (uint16_t id : ids)
        endLocked(id, FileListCallback::Ending::Stalled, "nothing arrived for " + durationText(stallTimeoutMs),
                  stalled);
    for (const auto& e : stalled.list)
        netLog("Dropped file set " + std::to_string(e.receive->set.setID) + ": " + e.reason + ".");
}

namespace {

// One set as its messages: the header, then each file's parts in order, each made when
// the peer asks for it.
class SetSender : public BulkSource {
public:
    // Holds its own list of entries, whose contents are shared through pointers and not copied, so
    // the uploads can be replaced while a set is still going out. total must be the sum of the
    // data sizes, as it becomes the announced length.
    SetSender(std::vector<FileListEntry> files, uint16_t setID, std::size_t chunk, uint64_t total)
        : files(std::move(files)), setID(setID), chunk(chunk), left(total)
    {
    }

    // Builds the next message and returns false once the last file's last part has gone out. The
    // storage of out is lent to the writer and handed back filled, which lets its memory be
    // reused.
    bool next(std::vector<uint8_t>& out) override
    {
        ByteWriter w;
        w.data = std::move(out);
        if (!headerSent) {
            headerSent = true;
            w.u8(ID_FILE_LIST_TRANSFER_HEADER);
            w.u16(setID);
            w.u32(static_cast<uint32_t>(files.size()));
            w.u32(static_cast<uint32_t>(left));  // no compression: both totals are equal
            w.u32(static_cast<uint32_t>(left));
            out = std::move(w.data);
            return true;
        }
        if (file >= files.size())
            return false;
        const FileListEntry& f = files[file];
        const std::size_t len = f.data ? f.data->size() : 0;
        // An empty file still takes one part, otherwise the receiver would never hear of it. With
        // 1000 bytes and a chunk of 400 this gives 3 parts, of 400, 400 and 200 bytes.
        const uint32_t parts = static_cast<uint32_t>(len == 0 ? 1 : (len + chunk - 1) / chunk);
        const std::size_t off = std::size_t(part) * chunk;
        // The inner min keeps the unsigned subtraction from going below zero.
        const std::size_t n = std::min(chunk, len - std::min(len, off));
        // The fixed fields take 24 bytes, the name's length byte included, so 32 covers them.
        w.data.reserve(n + f.name.size() + 32);
        w.u8(ID_FILE_LIST_TRANSFER_FILE);
        w.u16(setID);
        w.u32(static_cast<uint32_t>(file));
        w.u32(part);
        w.u32(parts);
        // Name, file length and part count are repeated in each part; the receiver compares them
        // with those of part 0.
        putName(w, f.name);
        w.u32(static_cast<uint32_t>(len));
        w.u32(static_cast<uint32_t>(n));
        if (n)
            w.bytes(f.data->data() + off, n);
        left -= std::min<uint64_t>(left, n);
        if (++part == parts) {
            part = 0;
            ++file;
        }
        out = std::move(w.data);
        return true;
    }

    // Counts file content only, not headers and names.
    std::size_t remaining() const override { return static_cast<std::size_t>(left); }

private:
    std::vector<FileListEntry> files;
    uint16_t setID;
    std::size_t chunk;
    uint64_t left;  // file bytes still to send
    bool headerSent = false;
    std::size_t file = 0;
    uint32_t part = 0;
};

}  // namespace

// Queues the set as a SetSender, which cuts the parts later as the peer asks for them. A set over
// a limit is logged and not queued, and the caller gets no result.
void FileListTransfer::Send(const FileList& list, Peer* peer, PlayerID recipient, uint16_t setID,
                            PacketPriority /*priority*/, uint8_t /*orderingChannel*/)
{
    if (!peer)
        return;
    std::size_t chunk;
    {
        // Copied under the lock, which is released again before the peer is called.
        std::lock_guard<std::mutex> lock(mutex);
        chunk = chunkSize;
    }
    uint64_t total = 0;
    for (const auto& f : list.entries)
        total += f.data ? f.data->size() : 0;
    // A set goes whole or not at all: a receiver waits for every file it was announced.
    uint64_t overhead = (total / chunk + list.entries.size() + 1) * (MAX_NAME_LENGTH + 32);
    // The overhead is an upper bound: no file needs more than its length / chunk + 1 parts, plus
    // one header for the set, each with the longest name. For 100000 bytes in 3 files at a chunk
    // of 1000 it is (100 + 3 + 1) * 287 = 29848. MAX_SET_SIZE and MAX_FILES are also checked by
    // the receiver, which would refuse the whole set.
    if (peer->GetBulkBacklog(recipient) + total + overhead > Peer::MAX_BULK_BACKLOG || total > MAX_SET_SIZE ||
        list.entries.size() > MAX_FILES) {
        netLog("File set for " + recipient.toStringWithPort() + " not sent: too much is queued for it already.");
        return;
    }
    if (!peer->SendBulk(std::make_unique<SetSender>(list.entries, setID, chunk, total), recipient))
        netLog("File set for " + recipient.toStringWithPort() + " not sent: the connection takes no bulk data.");
}

// Works in three steps: check and store the message under the lock, call the handler without it,
// then lock again to release the set. The busy count taken in the first step keeps the set and its
// handler alive through the second, whatever other threads or the handler itself cancel meanwhile.
PluginResult FileListTransfer::onReceive(Peer& peer, Packet& packet)
{
    if (packet.length < 1)
        return PluginResult::Pass;
    uint8_t id = packet.data[0];
    if (id != ID_FILE_LIST_TRANSFER_HEADER && id != ID_FILE_LIST_TRANSFER_FILE)
        return PluginResult::Pass;

    // What to tell the handler, worked out under the lock and called without it.
    enum class Call { None, Progress, File, ProgressThenFile };
    Call call = Call::None;
    bool lastOfSet = false;
    FileInfo info;
    std::vector<uint8_t> fileData;
    unsigned partCount = 0, partTotal = 0, partLength = 0;
    FileListCallback* handler = nullptr;
    uint16_t setID = 0;
    Receive* rcp = nullptr;
    {
        Endings refused;  // told after the lock below is released
        std::lock_guard<std::mutex> lock(mutex);
        ByteReader r(packet.data, packet.length);
        r.u8();
        setID = r.u16();
        auto it = receives.find(setID);
        // Also catches parts still under way when their set was cancelled. A message from a player
        // other than the expected one is dropped and leaves the set as it is.
        if (!r.ok() || it == receives.end() || it->second->dropped || it->second->sender != packet.playerId) {
            netLog("Dropped a file transfer message for an unknown set.");
            return PluginResult::Consumed;
        }
        Receive& rc = *it->second;
        rc.lastActivity = GetTime();
        // Ends the whole set, not just the file. The set is then either in refused or marked
        // dropped, so callers return at once and do not touch rc again.
        auto fail = [&](const char* why) {
            netLog("Dropped file set " + std::to_string(setID) + ": " + why + ".");
            endLocked(setID, FileListCallback::Ending::Refused, why, refused);
            return PluginResult::Consumed;
        };
        if (id == ID_FILE_LIST_TRANSFER_HEADER) {
            uint32_t count = r.u32();
            uint32_t totalC = r.u32();
            uint32_t totalF = r.u32();
            if (!r.ok() || r.remaining() != 0)
                return fail("the set's header is malformed");
            if (rc.gotHeader)
                return fail("the set was announced twice");
            if (count > MAX_FILES)
                return fail("the set has too many files");
            if (totalF > MAX_SET_SIZE || totalC != totalF)
                return fail("the set is too large");
            rc.gotHeader = true;
            rc.set.setCount = count;
            rc.set.setTotalCompressedTransmissionLength = totalC;
            rc.set.setTotalFinalLength = totalF;
            // A set of 0 files gets no file messages, so its header alone triggers the one onFile
            // that marks the end, without a file name or data filled in.
            if (count != 0)
                return PluginResult::Consumed;
            info = rc.set;
            call = Call::File;
            lastOfSet = true;
        } else {
            uint32_t fileIndex = r.u32();
            uint32_t part = r.u32();
            uint32_t parts = r.u32();
            std::string name;
            bool nameOk = getName(r, name);
            uint32_t fileLen = r.u32();
            uint32_t chunkLen = r.u32();
            // The part's content must be exactly the rest of the message, which is why it can be
            // copied from r.pos() on below.
            if (!r.ok() || !nameOk || chunkLen != r.remaining())
                return fail("a part is malformed");
            if (!rc.gotHeader)
                return fail("a part came before the set's header");
            if (parts == 0)
                return fail("a file is announced in 0 parts");
            // After part 0 of file 2, for example, only part 1 of file 2 is accepted; a gap or a
            // repeat ends the set.
            if (fileIndex != rc.nextFile || fileIndex >= rc.set.setCount || part >= parts || part != rc.nextPart)
                return fail("parts came out of order");
            // Checked before the reserve below, so the announced length cannot request more memory
            // than this limit.
            if (fileLen > MAX_FILE_SIZE)
                return fail("a file is too large");
            // The first part fixes name, length and part count for the file, and the later ones
            // have to repeat them.
            if (part == 0) {
                rc.name = name;
                rc.length = fileLen;
                rc.partTotal = parts;
                rc.data.clear();
                rc.fileBytes = 0;
                // A refused name does not end the set. Its parts are still counted, so that the
                // order and the totals hold, but nothing is stored, and the handler gets onFile
                // with an empty name and length 0.
                rc.refused = !isSafeTransferName(name);
                if (rc.refused)
                    netLog("Refused file name " + name + ".");
                else
                    rc.data.reserve(fileLen);
            } else if (name != rc.name || fileLen != rc.length || parts != rc.partTotal) {
                return fail("a part does not match its file");
            }
            // These sums are 64 bits wide, so adding 32-bit lengths cannot wrap past the checks.
            rc.fileBytes += chunkLen;
            if (rc.fileBytes > rc.length)
                return fail("a file is longer than announced");
            rc.received += chunkLen;
            if (rc.received > rc.set.setTotalFinalLength)
                return fail("the set is longer than announced");
            if (!rc.refused)
                rc.data.insert(rc.data.end(), packet.data + r.pos(), packet.data + r.pos() + chunkLen);
            rc.nextPart = part + 1;

            info = rc.set;
            info.fileIndex = fileIndex;
            info.fileName = rc.refused ? std::string() : rc.name;
            info.compressedTransmissionLength = info.finalDataLength = rc.refused ? 0 : rc.length;

            int interval = peer.GetSplitMessageProgressInterval();
            // With an interval of 4, a file of 10 parts reports progress after 4, 8 and 10. Files
            // of one part, and any file when the interval is 0 or less, only get onFile.
            bool progress = parts > 1 && interval > 0 && !rc.refused &&
                            (rc.nextPart % unsigned(interval) == 0 || rc.nextPart == parts);
            bool last = rc.nextPart == parts;
            if (last) {
                if (rc.fileBytes != rc.length)
                    return fail("a file is shorter than announced");
                // The set's position moves on before the handler is called, so by then the state
                // already describes the next file.
                rc.nextFile = fileIndex + 1;
                rc.nextPart = 0;
                // Moved into a local, so that the handler reads the content without the lock and
                // without sharing the set's buffer.
                fileData = std::move(rc.data);
                rc.data = {};
                lastOfSet = rc.nextFile >= rc.set.setCount;
            }
            // nextPart was reset to 0 if this was the last part, so the count then comes from
            // parts.
            partCount = rc.nextPart == 0 ? parts : rc.nextPart;
            partTotal = parts;
            partLength = chunkLen;
            call = progress ? (last ? Call::ProgressThenFile : Call::Progress) : (last ? Call::File : Call::None);
        }
        if (call == Call::None)
            return PluginResult::Consumed;
        handler = rc.handler;
        // Raised under the same lock as the lookup; from here until the decrement endLocked only
        // marks this set and does not free it.
        ++rc.busy;
        rcp = &rc;
    }

    if (call == Call::Progress || call == Call::ProgressThenFile)
        handler->onProgress(info, partCount, partTotal, partLength);
    if (call == Call::File || call == Call::ProgressThenFile) {
        bool stillWanted;
        {
            // Looked up again because onProgress, or another thread, may have cancelled the set
            // since the first lock was released.
            std::lock_guard<std::mutex> lock(mutex);
            stillWanted = !rcp->dropped;
            // The set's last onFile is its end: nothing else is told after it.
            if (stillWanted && lastOfSet)
                rcp->ended = true;
        }
        if (stillWanted) {
            static const uint8_t none = 0;  // an empty file still has data, of length 0
            // For a refused name fileData is not filled in, which tells it apart from an empty
            // file with an accepted name.
            if (!info.fileName.empty())
                info.fileData = fileData.empty() ? &none : fileData.data();
            handler->onFile(info);
        }
    }

    Endings gone;  // declared before the lock: told and freed after it is released
    {
        std::lock_guard<std::mutex> lock(mutex);
        --rcp->busy;
        // The handler had the file only for its call: its buffer takes the next file,
        // which then needs no fresh memory.
        if (fileData.capacity() > rcp->data.capacity() && rcp->data.empty()) {
            fileData.clear();
            rcp->data.swap(fileData);
        }
        bool done = rcp->gotHeader && rcp->nextFile >= rcp->set.setCount;
        // The last callback to return frees the set. A set cancelled meanwhile is now reported
        // with the reason endLocked stored, while a completed one has ended set and is freed
        // without a further call.
        if (rcp->busy == 0 && (rcp->dropped || done)) {
            auto it = receives.find(setID);
            if (it != receives.end() && it->second.get() == rcp) {
                gone.list.push_back({std::move(it->second), rcp->pendingHow, rcp->pendingReason});
                receives.erase(it);
            }
        }
    }
    return PluginResult::Consumed;
}

// ---- DirectoryDeltaTransfer ----

DirectoryDeltaTransfer::DirectoryDeltaTransfer() = default;
DirectoryDeltaTransfer::~DirectoryDeltaTransfer() = default;

// The transfer object is not owned here and has to outlive its use. Without one, downloads fail
// and requests go unanswered.
void DirectoryDeltaTransfer::SetFileListTransferPlugin(FileListTransfer* t) { transfer = t; }

void DirectoryDeltaTransfer::SetApplicationDirectory(const char* dir) { appDir = withSlash(dir ? dir : ""); }

// Reads the files into memory now, so later changes on disk are offered only after another call.
// The call replaces what was offered under the same subdirectory, and an empty subdirectory
// replaces everything.
void DirectoryDeltaTransfer::AddUploadsFromSubdirectory(const char* subdir)
{
    std::string sub = subdir ? subdir : "";
    while (!sub.empty() && (sub.back() == '/' || sub.back() == '\\'))
        sub.pop_back();
    FileList list;
    list.AddFilesFromDirectory(appDir, sub, true, true, true);
    std::string prefix = sub.empty() ? std::string() : sub + "/";
    // Taken only after the disk has been read, so requests are not held up by a long scan.
    std::lock_guard<std::mutex> lock(uploadsMutex);
    // The trailing slash in the prefix matters: "mods/" leaves the entries of "mods2/" alone.
    uploads.erase(std::remove_if(uploads.begin(), uploads.end(),
                                 [&](const FileListEntry& f) { return f.name.rfind(prefix, 0) == 0; }),
                  uploads.end());
    for (auto& f : list.entries)
        uploads.push_back(std::move(f));
    std::sort(uploads.begin(), uploads.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
}

void DirectoryDeltaTransfer::ClearUploads()
{
    std::lock_guard<std::mutex> lock(uploadsMutex);
    uploads.clear();
}

unsigned DirectoryDeltaTransfer::GetNumberOfFilesForUpload() const
{
    std::lock_guard<std::mutex> lock(uploadsMutex);
    return static_cast<unsigned>(uploads.size());
}

void DirectoryDeltaTransfer::onAttach(Peer& peer) { attached = &peer; }
void DirectoryDeltaTransfer::onDetach(Peer& /*peer*/) { attached = nullptr; }

// Returns the set id, or 0xFFFF if no request went out. If peer, transfer or callback is missing,
// an owned callback is deleted here without being told. Once SetupReceive has run, the set owns it
// and CancelReceive both reports the ending and frees it.
uint16_t DirectoryDeltaTransfer::DownloadFromSubdirectory(const char* subdir, const char* outputSubdir,
                                                          bool prependAppDirToOutputSubdir, PlayerID host,
                                                          FileListCallback* callback, bool deleteCallback,
                                                          PacketPriority priority, uint8_t orderingChannel)
{
    Peer* peer = attached.load();
    FileListTransfer* ft = transfer.load();
    if (!peer || !ft || !callback) {
        if (deleteCallback)
            delete callback;
        return 0xFFFF;
    }
    std::string sub = subdir ? subdir : "";
    std::string out = outputSubdir ? outputSubdir : "";
    std::string local = prependAppDirToOutputSubdir ? appDir + out : out;
    FileList have;
    // Lists what is already here, with hashes but without content. With no output folder at all
    // the list stays empty, and the other side then sends everything it offers.
    if (!local.empty() || prependAppDirToOutputSubdir)
        have.AddFilesFromDirectory(local.empty() ? "." : local, "", true, false, true);
    // Comes before the request is sent, as an answer for an id not yet registered would be
    // dropped.
    uint16_t setID = ft->SetupReceive(callback, deleteCallback, host);
    ByteWriter w;
    w.u8(ID_DDT_DOWNLOAD_REQUEST);
    w.u16(setID);
    putName(w, sub);
    putName(w, out);
    // A list too long for one message is cut: the sender then sends a few files again.
    std::size_t countAt = w.size();
    // Placeholder for the count, which is known only after the loop, since that may stop early.
    w.u32(0);
    uint32_t n = 0;
    for (const auto& f : have.entries) {
        // Each entry needs 1 byte for the name's length, the name itself, 4 bytes for the file
        // length and 20 for the SHA-1 hash, hence the 1 and the 24.
        if (n >= MAX_REQUEST_FILES || w.size() + 1 + f.name.size() + 24 > Peer::MAX_MESSAGE_SIZE)
            break;
        putName(w, f.name);
        w.u32(f.length);
        w.bytes(f.hash.data(), f.hash.size());
        ++n;
    }
    // Writes the count over the placeholder, low byte first: 300 becomes 2C 01 00 00. This has to
    // match the byte order that u32 uses.
    for (int i = 0; i < 4; ++i)
        w.data[countAt + i] = static_cast<uint8_t>(n >> (8 * i));
    if (w.size() > Peer::MAX_MESSAGE_SIZE ||
        !peer->Send(w.data.data(), w.size(), priority, RELIABLE_ORDERED, orderingChannel, host, false)) {
        netLog("Download request not sent.");
        ft->CancelReceive(setID);
        return 0xFFFF;
    }
    return setID;
}

// Reads the fields in the order DownloadFromSubdirectory writes them. When it returns false, out
// may be partly filled and must not be used.
bool decodeDownloadRequest(const uint8_t* data, std::size_t length, DownloadRequest& out)
{
    out = DownloadRequest();
    ByteReader r(data, length);
    if (r.u8() != ID_DDT_DOWNLOAD_REQUEST)
        return false;
    out.setID = r.u16();
    bool ok = getName(r, out.subdirectory) && getName(r, out.outputSubdirectory);
    uint32_t n = r.u32();
    // The count is limited before the loop runs on it.
    if (!ok || !r.ok() || n > DirectoryDeltaTransfer::MAX_REQUEST_FILES)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        std::string name;
        if (!getName(r, name))
            break;
        uint32_t len = r.u32();
        FileHash h{};
        r.bytes(h.data(), h.size());
        if (!r.ok())
            break;
        // If a name occurs twice, the later entry replaces the earlier one.
        out.held[name] = {len, h};
    }
    // Bytes left over after the last entry also make the request malformed.
    return r.ok() && r.remaining() == 0;
}

// Picks the offered files that the requester lacks or holds with another length or hash. Files
// that only the requester has are ignored, so nothing tells it to delete them.
FileList DirectoryDeltaTransfer::filesFor(const DownloadRequest& request) const
{
    // The subdirectory only filters what is offered; it is never opened as a path.
    std::string prefix = request.subdirectory;
    while (!prefix.empty() && (prefix.back() == '/' || prefix.back() == '\\'))
        prefix.pop_back();
    if (!prefix.empty())
        prefix += '/';
    FileList send;
    std::lock_guard<std::mutex> lock(uploadsMutex);
    for (const auto& f : uploads) {
        if (f.name.rfind(prefix, 0) != 0)
            continue;
        // The requester's names are relative to its own folder: for the subdirectory "mods", the
        // upload "mods/a.txt" is compared with the held "a.txt". The file is still sent under its
        // full name.
        auto it = request.held.find(f.name.substr(prefix.size()));
        if (it != request.held.end() && it->second.first == f.length && it->second.second == f.hash)
            continue;
        send.entries.push_back(f);
    }
    return send;
}

PluginResult DirectoryDeltaTransfer::onReceive(Peer& peer, Packet& packet)
{
    if (packet.length < 1 || packet.data[0] != ID_DDT_DOWNLOAD_REQUEST)
        return PluginResult::Pass;
    DownloadRequest request;
    if (!decodeDownloadRequest(packet.data, packet.length, request)) {
        netLog("Dropped a malformed download request.");
        return PluginResult::Consumed;
    }
    // filesFor returns a list of its own and has released uploadsMutex by the time Send runs.
    FileList send = filesFor(request);
    // Send is called even when nothing differs: the set then consists of a header with 0 files,
    // which completes the download on the requester's side.
    if (FileListTransfer* ft = transfer.load())
        ft->Send(send, &peer, packet.playerId, request.setID, HIGH_PRIORITY, 0);
    return PluginResult::Consumed;
}

}  // namespace net
