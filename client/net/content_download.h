#pragma once
// The content download of a game server: for every ID_GAME_INFO the client asks the
// server's directory delta transfer for everything it offers that "OnlineContent" lacks
// or holds in another version. Received ".cfg" files are never written: they are parsed
// into configuration files that the main thread puts into the configuration registry
// (the main thread builds cars and levels from those entries, so only it changes them);
// everything else is written below "OnlineContent". The last file of the set (or the
// server's empty answer) ends the download, which releases the held game information.
// A set that the transfer refuses, or that stops arriving, ends it too: the client then
// leaves that server and tells the player why; the game information is never released.

#include <memory>
#include <string>
#include <vector>

#include "platform/net/file_transfer.h"

class ConfigFile;

namespace Content {

// The folder downloads go into, as the delta transfer is given it.
constexpr const char* ONLINE_CONTENT = "OnlineContent";

// The callback of one request: writes what it may, then hands on to the program's callback.
class DownloadFilter : public net::FileListCallback {
public:
    // prefixLength: characters of the server's subdirectory to strip from names (0: none);
    // outputFolder: where files go ("OnlineContent/"); generation: the connection it belongs to.
    DownloadFilter(std::size_t prefixLength, std::string outputFolder, unsigned generation);
    void onFile(const net::FileInfo& file) override;
    void onProgress(const net::FileInfo& file, unsigned partCount, unsigned partTotal, unsigned partLength) override;
    void onSetEnded(const net::FileInfo& set, Ending how, const std::string& reason) override;

private:
    std::size_t prefixLength;
    std::string outputFolder;
    unsigned generation;
};

// The program's callback: the file's output path in place of its name (empty for a file
// that was not written or an empty set).
void onFile(const net::FileInfo& file, const std::string& path, unsigned generation);
void onProgress(const net::FileInfo& file, unsigned partCount, unsigned partTotal, unsigned generation);
// The set ended without all of its files. A refused or stalled set of this connection is
// noted for leaveIfDownloadFailed; a cancelled one is its canceller's business.
void onSetEnded(const net::FileInfo& set, net::FileListCallback::Ending how, const std::string& reason,
                unsigned generation);

// Receive thread, between two of the game peer's Receive calls (the transfer tells of a
// failed set from inside one): when this connection's download has failed, tells the
// player why and leaves the server. The game information it held is dropped.
void leaveIfDownloadFailed();
// What the player is told: "The server's content could not be downloaded: <reason>."
std::string downloadFailedText(const std::string& reason);

// Asks the game server (connection 0 of the game peer) for its content. False when no
// request could be sent (the download then ends at once).
bool requestDownload();

// Connections so far: a set that belongs to an older one is ignored.
unsigned currentGeneration();
void newGeneration();

// The registry key of a received configuration file's path: the folder and the file
// without ".cfg" ("OnlineContent/weapons/M79.cfg" gives "weapons/M79"); empty when the
// path has fewer than two parts.
std::string configKey(const std::string& path);

// Main thread: puts the configuration files received so far into the registry (a new
// entry, or the old entry's values replaced).
void applyReceivedConfigs();
// Configuration files waiting for applyReceivedConfigs.
std::size_t pendingConfigs();

}  // namespace Content
