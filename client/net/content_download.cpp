/*
 * Takes a server's files from the transfer's callbacks to the game. DownloadFilter writes a file
 * or leaves it in memory, then hands it to Content::onFile, which queues configurations, passes
 * archives on and ends the set at its last file. Each request carries the generation it was made
 * under, and callbacks of an older generation are dropped. Configurations and failures are only
 * noted in mutex-guarded variables; applyReceivedConfigs and leaveIfDownloadFailed pick them up
 * later, outside the callbacks.
 */
#include "client/net/content_download.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>

#include "engine/engine.h"
#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "client/net/net_internal.h"
#include "client/net/net_log.h"
#include "core/config_file.h"
#include "core/config_handler.h"
#include "core/strings.h"

namespace Content {

namespace {

// Starts at 1, so the initial failureGeneration of 0 matches no connection until the counter
// wraps.
std::atomic<unsigned> generationCounter{1};

// A failed download waiting for leaveIfDownloadFailed: its connection and why.
std::mutex failureMutex;
bool failurePending = false;
unsigned failureGeneration = 0;
std::string failureReason;

// Configuration files received on the receive thread, waiting for the main thread.
std::mutex configMutex;
std::vector<std::pair<std::string, std::unique_ptr<ConfigFile>>> receivedConfigs;

void log(const std::string& text) { NetLog::line("DownloadCallback::onFile", text); }

std::string withoutSuffix(const std::string& text, std::size_t suffixLength)
{
    return text.substr(0, text.size() - suffixLength);
}

// The set has ended (its last file or the empty answer): the game may go on.
void endOfSet()
{
    // A set can end after the connection has; input mode is then left alone.
    if (NetClient::isConnected())
        Engine::requestInputMode(true);
    {
        NetGui::Lock lock;
        NetGui::gui().setWindowVisible("DownloadPanel", false);
    }
    // The last file's configuration is already queued here, because onFile calls receivedConfig
    // before endOfSet. Lowering the flag earlier could release the held game information ahead of
    // that file.
    NetClient::downloading = false;
    auto& cars = NetClient::carEntries;
    // Lightest car first; cars of equal mass keep the order they arrived in, so masses 900, 700,
    // 900 become 700, then the two 900s as received.
    std::stable_sort(cars.begin(), cars.end(),
                     [](const NetClient::CarEntry& a, const NetClient::CarEntry& b) { return a.mass < b.mass; });
    NetGui::Lock lock;
    for (const NetClient::CarEntry& car : cars)
        NetGui::gui().addCarTab(car.name);
}

void receivedConfig(const net::FileInfo& file, const std::string& path)
{
    const std::string key = configKey(path);
    if (key.empty()) {
        log("No folder in " + path + ", not parsed.");
        return;
    }
    auto config = std::make_unique<ConfigFile>();
    if (file.fileData)
        config->loadFromMemory(static_cast<int32_t>(file.finalDataLength), reinterpret_cast<const char*>(file.fileData),
                               file.finalDataLength);
    // configKey joins exactly two non-empty parts, so a slash is present and both halves have
    // text.
    const std::size_t slash = key.find('/');
    const std::string folder = key.substr(0, slash);
    const std::string name = key.substr(slash + 1);
    if (folder == "weapons") {
        const float mountPoint = config->getFloat("mountPoint");
        const std::string tooltip = config->getString("tooltip", "");
        NetGui::Lock lock;
        NetGui::gui().addWeapon(name, mountPoint, tooltip);
    } else if (folder == "cars" && startsWith("Cop", name)) {
        float mass = config->getFloat("mass", 100.0f);
        // A NaN mass would break the ordering that the sort in endOfSet relies on.
        if (!std::isfinite(mass))
            mass = 100.0f;
        // The tab name drops the "Cop" prefix: "cars/CopVan" is listed as "Van". Other cars are
        // queued as configurations but get no tab.
        NetClient::CarEntry entry{name.substr(3), mass};
        auto& cars = NetClient::carEntries;
        // A car sent again overwrites its entry, so it doesn't get a second tab from the same
        // list.
        auto same = std::find_if(cars.begin(), cars.end(), [&](const auto& c) { return c.name == entry.name; });
        if (same != cars.end())
            *same = entry;
        else
            cars.push_back(entry);
    }
    std::lock_guard<std::mutex> lock(configMutex);
    receivedConfigs.emplace_back(key, std::move(config));
}

}  // namespace

unsigned currentGeneration() { return generationCounter.load(); }
void newGeneration() { generationCounter.fetch_add(1); }

std::string configKey(const std::string& path)
{
    if (!endsWith(path, ".cfg"))
        return {};
    std::vector<std::string> parts;
    split(withoutSuffix(path, 4), "/", parts);
    // Leading or doubled slashes leave empty parts, which must not count as a folder: "/M79.cfg"
    // has one real part and gives an empty key.
    parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
    if (parts.size() < 2)
        return {};
    return parts[parts.size() - 2] + "/" + parts.back();
}

DownloadFilter::DownloadFilter(std::size_t prefix, std::string folder, unsigned gen)
    : prefixLength(prefix), outputFolder(std::move(folder)), generation(gen)
{
}

void DownloadFilter::onFile(const net::FileInfo& file)
{
    std::string path;
    // The path stays empty for an empty set, for missing data, and for a name no longer than the
    // prefix, which would leave nothing to write.
    if (!file.fileName.empty() && file.fileData && file.fileName.size() > prefixLength) {
        const std::string name = file.fileName.substr(prefixLength);
        path = outputFolder + name;
        if (!endsWith(path, ".cfg") &&
            !net::writeFileUnder(outputFolder, name, file.fileData, file.finalDataLength)) {
            log("Could not write " + path + ".");
            path.clear();
        }
    }
    // Handed on even when nothing was written: if the set's last file fails to write, it must
    // still end the set.
    Content::onFile(file, path, generation);
}

void DownloadFilter::onProgress(const net::FileInfo& file, unsigned partCount, unsigned partTotal, unsigned)
{
    Content::onProgress(file, partCount, partTotal, generation);
}

void DownloadFilter::onSetEnded(const net::FileInfo& set, Ending how, const std::string& reason)
{
    Content::onSetEnded(set, how, reason, generation);
}

void onFile(const net::FileInfo& file, const std::string& path, unsigned generation)
{
    // A set of a connection that has ended since.
    if (generation != currentGeneration())
        return;
    if (endsWith(path, ".cfg"))
        receivedConfig(file, path);
    else if (endsWith(path, ".zip"))
        NetClient::detail::enqueueDownload(withoutSuffix(path, 4));

    // fileIndex counts from 0, so in a set of 3 the file with index 2 ends it. A setCount of 0 is
    // the server's empty answer and ends it at once.
    if (file.setCount == 0 || file.fileIndex + 1 == file.setCount) {
        endOfSet();
        return;
    }
    NetGui::Lock lock;
    NetGui::gui().setDownloadProgress(static_cast<int>(file.fileIndex + 1), static_cast<int>(file.setCount), "", 100,
                                      true);
}

void onProgress(const net::FileInfo& file, unsigned partCount, unsigned partTotal, unsigned generation)
{
    if (generation != currentGeneration() || partTotal == 0)
        return;
    NetGui::Lock lock;
    // Integer percent, rounded down: part 3 of 8 gives 300 / 8 = 37. The check above keeps
    // partTotal from being 0 here.
    NetGui::gui().setDownloadProgress(static_cast<int>(file.fileIndex + 1), static_cast<int>(file.setCount), "",
                                      static_cast<int>(partCount * 100u / partTotal), true);
}

void onSetEnded(const net::FileInfo&, net::FileListCallback::Ending how, const std::string& reason,
                unsigned generation)
{
    if (how == net::FileListCallback::Ending::Cancelled || generation != currentGeneration())
        return;
    // Leaving the server needs the peer, which is inside its Receive now.
    std::lock_guard<std::mutex> lock(failureMutex);
    // A pending failure of an older connection does not block this one; it is overwritten.
    if (failurePending && failureGeneration == generation)
        return;  // the first reason is the one shown
    failurePending = true;
    failureGeneration = generation;
    failureReason = reason;
}

namespace {
constexpr const char* DOWNLOAD_FAILED = "The server's content could not be downloaded:";
}

std::string downloadFailedText(const std::string& reason) { return std::string(DOWNLOAD_FAILED) + " " + reason + "."; }

void leaveIfDownloadFailed()
{
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failurePending)
            return;
        // Cleared before the generation check, so a stale failure is discarded rather than looked
        // at again on the next call.
        failurePending = false;
        // A connection ended since is not left again.
        if (failureGeneration != currentGeneration())
            return;
        // Copied out so that failureMutex is free before the GUI lock is taken and the connection
        // is closed.
        reason = failureReason;
    }
    const std::string text = downloadFailedText(reason);
    log(text);
    Engine::requestInputMode(false);
    {
        NetGui::Lock lock;
        // Two rows: the popup clips one row of this length at both ends.
        NetGui::gui().showWarning(DOWNLOAD_FAILED, reason + ".", "Ok", true);
        NetGui::gui().addConsoleMessage(text);
        NetGui::gui().setDownloadProgress(0, 0, "", 0, false);
    }
    // Empties the packet handler's queue (with the held game information) before the
    // download flag comes down.
    NetClient::disconnect();
}

bool requestDownload()
{
    net::Peer* peer = NetClient::gamePeer;
    const net::PlayerID server = peer ? peer->GetPlayerIDFromIndex(0) : net::UNASSIGNED_PLAYER_ID;
    const std::string folder = std::string(ONLINE_CONTENT) + "/";
    // The filter remembers the generation of this moment; if newGeneration runs later, whatever
    // still arrives for this request is ignored. 0xFFFF is the answer for a request that was not
    // accepted.
    const uint16_t set = NetClient::detail::deltaTransfer().DownloadFromSubdirectory(
        "", "", true, server, new DownloadFilter(0, folder, currentGeneration()), true, net::HIGH_PRIORITY, 0);
    if (set != 0xFFFF)
        return true;
    // Nothing will arrive: the game information must not wait for it.
    log("Content request not sent.");
    NetClient::downloading = false;
    return false;
}

void applyReceivedConfigs()
{
    std::vector<std::pair<std::string, std::unique_ptr<ConfigFile>>> configs;
    {
        std::lock_guard<std::mutex> lock(configMutex);
        // Swapping keeps configMutex only for a moment, so the receive thread is not held up while
        // the registry is changed.
        configs.swap(receivedConfigs);
    }
    if (configs.empty())
        return;
    std::lock_guard<std::recursive_mutex> lock(ConfigHandler::lock());
    for (auto& [key, config] : configs) {
        // Assigning into the held object keeps its address, so pointers to the entry stay valid. A
        // new key gives up the unique_ptr's ownership to the registry instead.
        if (ConfigFile* held = ConfigHandler::aquire(key))
            *held = std::move(*config);  // the server's file replaces the values held so far
        else
            ConfigHandler::install(key, config.release());
    }
}

std::size_t pendingConfigs()
{
    std::lock_guard<std::mutex> lock(configMutex);
    return receivedConfigs.size();
}

}  // namespace Content
