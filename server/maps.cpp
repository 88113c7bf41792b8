/*
 * Keeps the rotation of map names in state and carries out map changes. The rotation is filled
 * from a list file, from a single name or, failing those, from the map folder; names are checked
 * for form then, but for their files only when a map is about to be played. changeMap picks the
 * next map, swaps its files in the content folder, ends the match and tells the players and the
 * master server. Its caller holds the server lock.
 */
#include "server/maps.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/strings.h"
#include "server/log.h"
#include "server/master.h"
#include "server/messages.h"
#include "server/network.h"
#include "server/text.h"

namespace fs = std::filesystem;

namespace server {

namespace {
const char* const MAP_FOLDER = "data/maps";
// Upper limit on the entries taken from a list file or from the map folder.
constexpr std::size_t MAX_ROTATION = 1024;

fs::path mapFile(const std::string& name, const char* extension) { return fs::path(MAP_FOLDER) / (name + extension); }

fs::path contentMapFile(const std::string& name, const char* extension)
{
    return fs::path(state.contentDir) / "maps" / (name + extension);
}

// The error_code overload does not throw: a missing or unreadable path simply gives false.
bool isFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Every "<name>.cfg" of the map folder, in name order so the rotation is the same on
// every machine. False when the folder is empty or missing.
bool addAllMaps(std::deque<std::string>& rotation)
{
    std::error_code ec;
    fs::directory_iterator it(MAP_FOLDER, ec);
    if (ec)
        return false;
    std::vector<std::string> names;
    bool empty = true;
    // Passing ec to increment keeps a read error from throwing; the names found before it are
    // still used.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        empty = false;
        const fs::directory_entry& entry = *it;
        std::error_code entryError;
        bool folder = entry.is_directory(entryError);
        std::string file = entry.path().filename().string();
        if (entryError) {
            logLine(file + " " + entryError.message());
            continue;
        }
        if (folder || !endsWith(file, ".cfg"))
            continue;
        // Cuts the four characters of ".cfg": "town.cfg" has 8, so the first 4 give "town".
        std::string name = file.substr(0, file.size() - 4);
        if (!isMapName(name)) {
            logLine("Skipping map file " + file + ": not a valid map name.");
            continue;
        }
        names.push_back(name);
    }
    if (ec)
        logLine(std::string(MAP_FOLDER) + " " + ec.message());
    // A directory iterator has no defined order. Sorting before the cut also means the limit keeps
    // the first 1024 names in name order.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        if (rotation.size() < MAX_ROTATION)
            rotation.push_back(n);
    return !empty;
}

// The rotation is empty: fall back to every map of the folder, or stop.
std::string fallBack(const std::string& file)
{
    if (!addAllMaps(state.mapRotation)) {
        // With nothing to play, clearing running stops the server.
        running = false;
        return "Couldn't read " + file + " and map folder is empty. Quitting.";
    }
    return "Couldn't read " + file + ", using all available maps.";
}

// Called with the map being left, before currentMap changes. Removing a file that is not there is
// no error, so this also works before the first map.
void removeMapFiles(const std::string& name)
{
    std::error_code ec;
    fs::remove(contentMapFile(name, ".cfg"), ec);
    fs::remove(contentMapFile(name, ".sdf"), ec);
}

void copyMapFiles(const std::string& name)
{
    for (const char* extension : {".cfg", ".sdf"}) {
        std::error_code ec;
        fs::copy_file(mapFile(name, extension), contentMapFile(name, extension), fs::copy_options::overwrite_existing,
                      ec);
        if (ec)
            logLine("Couldn't copy " + mapFile(name, extension).string() + ": " + ec.message());
    }
    // Offered after the copies, so that the peer's list replaces the previous map's files with the
    // new ones.
    state.gamePeer->addUploadsFromSubdirectory("maps");
}

// The next map of the rotation that has both files; entries without them are passed
// over with a line. Empty when no entry has them.
std::string nextPlayableMap()
{
    // One try per entry, so the loop ends after a full round. Each entry moves to the back as it
    // is tried: with a, b, c and no files for a, the result is b and the rotation becomes c, a, b.
    for (std::size_t tries = state.mapRotation.size(); tries > 0; --tries) {
        std::string name = state.mapRotation.front();
        state.mapRotation.pop_front();
        state.mapRotation.push_back(name);
        if (mapFilesExist(name))
            return name;
        logLine("Map " + name + " lacks its .cfg or .sdf file; skipping it.");
    }
    return {};
}
}  // namespace

bool isMapName(const std::string& name) { return name.size() <= MAX_MAP_NAME && isPlainName(name); }

bool mapFilesExist(const std::string& name)
{
    // The name is checked first, so a malformed one never becomes a path.
    return isMapName(name) && isFile(mapFile(name, ".cfg")) && isFile(mapFile(name, ".sdf"));
}

std::string loadMapList(const std::string& file)
{
    // Refused before the clear below, so the old rotation stays in use.
    if (!isMapListName(file, false))
        return "Refused map list " + file + ": not a .txt file below the working directory.";
    state.mapRotation.clear();
    std::ifstream in(file);
    std::string word;
    // Words are separated by any white space, not just line ends. A file that cannot be opened
    // yields no words and ends in fallBack, as an empty one does.
    while (state.mapRotation.size() < MAX_ROTATION && in >> word) {
        if (isMapName(word))
            state.mapRotation.push_back(word);
        else
            logLine("Skipping " + word.substr(0, 64) + " in " + file + ": not a valid map name.");
    }
    if (!state.mapRotation.empty())
        return "Loaded new map rotation from " + file + ".";
    return fallBack(file);
}

std::string loadDefaultMapList() { return loadMapList("maplist.txt"); }

// Returns an empty string on success, otherwise the message from fallBack.
std::string setSingleMap(const std::string& name)
{
    state.mapRotation.clear();
    if (isMapName(name)) {
        state.mapRotation.push_back(name);
        return {};
    }
    logLine("The map setting " + name + " is not a valid map name.");
    return fallBack(name);
}

std::string changeMap(const std::string& reason, const std::string& name, Lock& lock)
{
    // Naming the current map skips the file swap and only restarts the match on it.
    if (name != state.currentMap) {
        std::string next;
        if (!name.empty()) {
            if (!mapFilesExist(name))
                return {};
            next = name;
        } else {
            if (state.mapRotation.empty())
                return {};
            next = nextPlayableMap();
        }
        if (!next.empty()) {
            // The old files go before the new ones are copied. If the rotation comes round to the
            // same map, the copy puts its files back.
            removeMapFiles(state.currentMap);
            state.currentMap = next;
            copyMapFiles(next);
        } else if (state.currentMap == " ") {
            // A currentMap of " " means that no map has been set yet, so there is none to restart.
            return {};
        }
        // else no entry of the rotation can be played: the match restarts on this map.
    }
    std::string text = reason + ", changing map to " + state.currentMap;
    sendToAll(serverChatMessage(text));
    state.mapStartTime = now();
    state.matchState = ENDED;
    sendToAll(endGameMessage(SECONDS_TO_NEXT_GAME));
    // Sends the new map name in the server's row. It comes last because it may release the lock
    // while it waits, and by then the match state is complete.
    registerWithMaster(lock);
    return text;
}

}  // namespace server
