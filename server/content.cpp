/*
 * Builds the server's download folder and fills it with the weapons and cars that a
 * comma-separated list allows. prepareContentFolders has to run first, because the copy functions
 * write into the sub-folders it creates. Each copy function parses its list, copies the matching
 * files from the data folder, records the accepted names in state and then has the game peer offer
 * the sub-folder. removeContentFolder takes the whole tree away again.
 */
#include "server/content.h"

#include <filesystem>
#include <vector>

#include "core/strings.h"
#include "server/log.h"
#include "server/state.h"
#include "server/text.h"

namespace fs = std::filesystem;

namespace server {

namespace {
// create_directory returns false for a directory that already exists as well as on an error, so a
// leftover folder counts as a failure. That is how prepareContentFolders notices one.
bool createFresh()
{
    std::error_code ec;
    const fs::path dir(state.contentDir);
    if (!fs::create_directory(dir, ec))
        return false;
    for (const char* sub : {"maps", "weapons", "cars"})
        if (!fs::create_directory(dir / sub, ec))
            return false;
    return true;
}

bool isFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool copyInto(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // Without overwrite_existing, a file already at the target would be an error.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        logLine("Couldn't copy " + from.string() + ": " + ec.message());
    return !ec;
}

// Blank pieces are dropped after trimming: "pistol, ,rifle" gives pistol and rifle.
std::vector<std::string> listNames(const std::string& text)
{
    std::vector<std::string> pieces, names;
    split(text, ",", pieces);
    for (const std::string& piece : pieces) {
        std::string name = trim(piece);
        if (name.empty())
            continue;
        // The callers build file paths from these names, so a name that fails the check must not
        // get through.
        if (!isSafeFileStem(name)) {
            logLine("Skipping \"" + name + "\": not a file name.");
            continue;
        }
        names.push_back(name);
    }
    return names;
}
}  // namespace

bool prepareContentFolders(const std::function<int()>& readKey)
{
    std::error_code ec;
    // The result is ignored: the parent may exist already, and if it could not be made,
    // createFresh fails next.
    fs::create_directory("ServerContent", ec);
    if (createFresh())
        return true;
    logLine("Failed to create directory for server content.");
    logLine("");
    logLine("Are you sure another server isn't running on this port?");
    logLine("Press y to attempt to delete the folder, or n to quit.");
    if (state.dedicated) {
        // The -1 that readKey gives at the end of input is not 'y' either, so it quits too.
        if (readKey() != 'y')
            return false;
    } else {
        logLine("Since server is running in listen mode, we'll go ahead and delete it for you, seeing as you "
                "probably won't see this text anyway.");
    }
    // No check of ec is needed, since createFresh fails if the folder is still there.
    fs::remove_all(state.contentDir, ec);
    if (!createFresh()) {
        logLine("Failed. You may want to try to delete the folder " + state.contentDir + " manually,");
        logLine("or use another port for the server.");
        logLine("Press any key to quit.");
        // Nobody reads a listen server's console: it does not wait there.
        if (state.dedicated)
            readKey();
        return false;
    }
    logLine("You're the boss! Folder deleted and recreated.");
    logLine("");
    return true;
}

void copyAllowedWeapons(const std::string& allowedWeapons)
{
    // The list starts with an empty entry, so the first accepted weapon gets index 1.
    state.allowedWeaponList = {std::string()};
    const fs::path target = fs::path(state.contentDir) / "weapons";
    for (const std::string& weapon : listNames(allowedWeapons)) {
        const fs::path file = fs::path("data/weapons") / (weapon + ".cfg");
        // The name is added only once its file is copied; a weapon without a file is passed over
        // silently.
        if (isFile(file) && copyInto(file, target / file.filename()))
            state.allowedWeaponList.push_back(weapon);
    }
    state.gamePeer->addUploadsFromSubdirectory("weapons");
}

void copyAllowedCars(const std::string& allowedCars)
{
    state.allowedCarList = {std::string()};
    const fs::path target = fs::path(state.contentDir) / "cars";
    for (const std::string& car : listNames(allowedCars)) {
        const std::string cop = "Cop" + car + ".cfg";
        const std::string scavenger = "Scavenger" + car + ".cfg";
        const fs::path copFile = fs::path("data/cars") / cop;
        const fs::path scavengerFile = fs::path("data/cars") / scavenger;
        // A car needs a file for each team, so one missing file rules it out.
        if (!isFile(copFile) || !isFile(scavengerFile)) {
            logLine("Found either " + cop + " or " + scavenger + ", but not both. Skipping.");
            continue;
        }
        if (copyInto(copFile, target / cop) && copyInto(scavengerFile, target / scavenger))
            state.allowedCarList.push_back(car);
    }
    state.gamePeer->addUploadsFromSubdirectory("cars");
}

void removeContentFolder()
{
    std::error_code ec;
    // A folder that is already gone is not an error to remove_all, so nothing is logged for it.
    fs::remove_all(state.contentDir, ec);
    if (ec)
        logLine("Couldn't remove " + state.contentDir + ": " + ec.message());
}

}  // namespace server
