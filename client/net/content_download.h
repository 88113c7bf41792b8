#pragma once
// The content download of a game server: for every ID_GAME_INFO the client asks the
// server's directory delta transfer for everything it offers that "OnlineContent" lacks
// or holds in another version. Received ".cfg" files are never written: they are parsed
// into configuration files that the main thread puts into the configuration registry
// (the main thread builds cars and levels from those entries, so only it changes them);
// everything else is written below "OnlineContent". The last file of the set (or the
// server's empty answer) ends the download, which releases the held game information.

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

private:
    std::size_t prefixLength;
    std::string outputFolder;
    unsigned generation;
};

// The program's callback: the file's output path in place of its name (empty for a file
// that was not written or an empty set).
void onFile(const net::FileInfo& file, const std::string& path, unsigned generation);
void onProgress(const net::FileInfo& file, unsigned partCount, unsigned partTotal, unsigned generation);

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
