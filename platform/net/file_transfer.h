#pragma once
// File-list transfer and directory delta transfer: a sender offers the files of a folder;
// a receiver sends the list of what it holds (names and hashes) and is sent only the
// files that are missing or differ, in parts, with progress reports. Wire format: WIRE.md.
//
// Names on the wire are relative, '/'-separated. A receiver refuses a name that could
// leave its folder (see isSafeTransferName): the file is skipped, but still counted, so
// the set ends as it would have.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/peer.h"

namespace net {

using FileHash = std::array<uint8_t, 20>;  // SHA-1 of the content
// A file's bytes, shared between the list that offers it and the sets that send it.
using FileBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct FileListEntry {
    std::string name;  // relative to the listed root, '/'-separated
    FileBytes data;    // null unless listed with data
    uint32_t length = 0;  // size of the file
    FileHash hash{};      // all zero unless listed with hashes
};

class FileList {
public:
    // Adds the regular files under root/subdir (recursively when asked), named relative to
    // root, sorted by name. Symbolic links and special files are left out, as are files
    // above MAX_FILE_SIZE. False when root/subdir is not a readable folder.
    bool AddFilesFromDirectory(const std::string& root, const std::string& subdir, bool withHash, bool withData,
                               bool recursive);
    void AddFile(const std::string& name, std::vector<uint8_t> data);
    void Clear() { entries.clear(); }
    std::size_t Size() const { return entries.size(); }

    std::vector<FileListEntry> entries;
};

// What one onFile or onProgress call describes.
struct FileInfo {
    unsigned fileIndex = 0;
    std::string fileName;              // empty for the call that ends an empty set, or a refused file
    const uint8_t* fileData = nullptr;  // the whole file (onFile only); null with an empty name
    uint32_t compressedTransmissionLength = 0;  // no compression: equals finalDataLength
    uint32_t finalDataLength = 0;
    uint16_t setID = 0;
    unsigned setCount = 0;  // files in the set
    uint32_t setTotalCompressedTransmissionLength = 0;
    uint32_t setTotalFinalLength = 0;
};

// Receives the files of one set, on the thread that calls the peer's Receive.
//
// Every set ends exactly once: by its last onFile (the one with fileIndex + 1 ==
// setCount, or the one call of an empty set), or by onSetEnded. Nothing is called for
// the set after its end.
class FileListCallback {
public:
    // How a set ended without all of its files.
    enum class Ending {
        Refused,    // the sender broke the transfer's rules (WIRE.md); the rest is not taken
        Stalled,    // nothing of it arrived for the stall time
        Cancelled,  // cancelled, the plug-in detached, the peer shut down, or the connection ended
    };

    virtual ~FileListCallback() = default;
    // Once per file, in index order. A set with no files gives exactly one call with
    // setCount 0, an empty name and no data. A file whose name was refused gives a call
    // with an empty name and no data.
    virtual void onFile(const FileInfo& file) = 0;
    // The set ended without all of its files. set holds the set's fields, with fileIndex
    // the file it was at; reason says why in a few words ("a file is too large").
    // Refused and Stalled come on the thread that calls Receive; Cancelled on the thread
    // that cancelled (on the Receive thread when a callback of the set was running then).
    // Not called when the transfer object itself is destroyed.
    virtual void onSetEnded(const FileInfo& /*set*/, Ending /*how*/, const std::string& /*reason*/) {}
    // partCount of partTotal parts of the file have arrived (files of more than one part,
    // every n-th part for the peer's split-message progress interval n; never with n 0).
    virtual void onProgress(const FileInfo& /*file*/, unsigned /*partCount*/, unsigned /*partTotal*/,
                            unsigned /*partLength*/)
    {
    }
};

// Checks a received name: relative, segments of 1-64 characters from [A-Za-z0-9 _.,()+-],
// no "." or ".." segment, no empty segment, at most 255 characters in all.
bool isSafeTransferName(std::string_view name);
// Writes a received file below root, creating folders, refusing unsafe names, paths that
// leave root through a symbolic link, and writing through a temporary file and rename.
bool writeFileUnder(const std::string& root, const std::string& relativeName, const uint8_t* data, std::size_t size);
// SHA-1 of a buffer.
FileHash hashBytes(const uint8_t* data, std::size_t size);

class FileListTransfer : public Plugin {
public:
    FileListTransfer();
    ~FileListTransfer() override;

    // Prepares to receive one set from allowedSender; returns its set id. With
    // deleteHandler the handler is deleted when the set ends.
    uint16_t SetupReceive(FileListCallback* handler, bool deleteHandler, PlayerID allowedSender);
    // Sends the files of list (with their data) as set setID: the header, then each file in
    // parts, each part made when the connection has room for it (the data is shared, not
    // copied). priority and orderingChannel are accepted for the callers' sake; the parts
    // go on the peer's paced bulk stream.
    void Send(const FileList& list, Peer* peer, PlayerID recipient, uint16_t setID, PacketPriority priority,
              uint8_t orderingChannel);
    // Ends a pending receive as cancelled (its handler is deleted when owned).
    void CancelReceive(uint16_t setID);
    // Ends every pending receive from that sender as cancelled.
    void RemoveReceiver(PlayerID sender);
    bool IsHandlerActive(uint16_t setID) const;

    // A pending set of which nothing has arrived for this long (from its set-up or its
    // last message) ends as stalled. Checked each time the peer's Receive is called; a
    // pause of over a second between two calls restarts the wait, since nobody looked.
    static constexpr uint32_t DEFAULT_STALL_TIMEOUT_MS = 30000;
    void SetStallTimeout(uint32_t ms);  // 0: sets never stall

    // Bytes of file data per part (default 16 KiB; 256 .. 64 KiB).
    void SetChunkSize(std::size_t bytes);

    // Limits a receiver enforces on what a sender announces.
    static constexpr unsigned MAX_FILES = 4096;
    static constexpr uint32_t MAX_FILE_SIZE = 64u << 20;
    static constexpr uint64_t MAX_SET_SIZE = 512ull << 20;

    void onAttach(Peer& peer) override;
    void onDetach(Peer& peer) override;
    void onShutdown(Peer& peer) override;
    void onUpdate(Peer& peer) override;
    void onCloseConnection(Peer& peer, PlayerID who) override;
    PluginResult onReceive(Peer& peer, Packet& packet) override;

    struct Receive;

private:
    struct Endings;
    void dropAll(bool tellHandlers);
    void drop(uint16_t setID);
    // Takes the set out into out, or, while its callback runs, leaves that to the thread
    // in the callback.
    void endLocked(uint16_t setID, FileListCallback::Ending how, std::string reason, Endings& out);

    // Guards receives and the settings; never held while a handler runs, so handlers may
    // call back into the transfer or the peer.
    mutable std::mutex mutex;
    std::map<uint16_t, std::unique_ptr<Receive>> receives;
    uint16_t nextSetID = 0;
    std::size_t chunkSize = 16 * 1024;
    uint32_t stallTimeoutMs = DEFAULT_STALL_TIMEOUT_MS;
    uint32_t lastUpdate = 0;  // GetTime() of the last onUpdate
};

// A download request as its sender reads it (ID_DDT_DOWNLOAD_REQUEST, WIRE.md).
struct DownloadRequest {
    uint16_t setID = 0;
    std::string subdirectory;        // a prefix filter on the offered names
    std::string outputSubdirectory;  // informative
    std::map<std::string, std::pair<uint32_t, FileHash>> held;  // name: size and hash
};
// False on an overrun, more than MAX_REQUEST_FILES, or bytes left over.
bool decodeDownloadRequest(const uint8_t* data, std::size_t length, DownloadRequest& out);

class DirectoryDeltaTransfer : public Plugin {
public:
    DirectoryDeltaTransfer();
    ~DirectoryDeltaTransfer() override;

    void SetFileListTransferPlugin(FileListTransfer* transfer);
    // The folder uploads are read from and downloads are listed in; a "/" is appended
    // unless the text ends in "/" or "\".
    void SetApplicationDirectory(const char* dir);
    const std::string& GetApplicationDirectory() const { return appDir; }
    // Offers the files under applicationDirectory/subdir (recursively), read into memory
    // now, named relative to the application directory. Replaces what was offered under
    // subdir before, so files removed since are no longer offered.
    void AddUploadsFromSubdirectory(const char* subdir);
    void ClearUploads();
    unsigned GetNumberOfFilesForUpload() const;
    // What a request is answered with: the offered files under its subdirectory that the
    // receiver lacks or holds in another size or version, sorted by name.
    FileList filesFor(const DownloadRequest& request) const;

    // Asks host for the files it offers under subdir that are missing or differ from the
    // files held under outputSubdir (below the application directory when
    // prependAppDirToOutputSubdir). Received names still start with subdir; the callback
    // strips it. With deleteCallback the callback is deleted when the set ends. Returns
    // the set id, or 0xFFFF when no request could be sent.
    uint16_t DownloadFromSubdirectory(const char* subdir, const char* outputSubdir, bool prependAppDirToOutputSubdir,
                                      PlayerID host, FileListCallback* callback, bool deleteCallback,
                                      PacketPriority priority, uint8_t orderingChannel);

    // Limits on a request received.
    static constexpr unsigned MAX_REQUEST_FILES = 8192;

    void onAttach(Peer& peer) override;
    void onDetach(Peer& peer) override;
    PluginResult onReceive(Peer& peer, Packet& packet) override;

private:
    std::atomic<Peer*> attached{nullptr};
    std::atomic<FileListTransfer*> transfer{nullptr};
    std::string appDir;
    std::vector<FileListEntry> uploads;  // sorted by name
};

}  // namespace net
