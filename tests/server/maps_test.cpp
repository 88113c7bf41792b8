// Map rotation, map change and the content folder.
#include "fixture.h"
#include "server/content.h"
#include "server/maps.h"

using cm::Bytes;

namespace {

// Lists files at any depth, relative to dir, so empty folders do not show. Sorting is needed
// because directory iteration has no fixed order.
std::vector<std::string> listing(const fs::path& dir)
{
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read(const fs::path& p)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class MapsTest : public ServerTest {
protected:
    // Gives the announcement text, or an empty string when no change was made.
    std::string change(const std::string& reason, const std::string& name)
    {
        server::Lock lock(server::serverLock);
        return server::changeMap(reason, name, lock);
    }
    std::vector<std::string> rotation()
    {
        // Copied into a vector so that tests can compare against plain vector literals.
        return std::vector<std::string>(server::state.mapRotation.begin(), server::state.mapRotation.end());
    }
    fs::path content() { return server::state.contentDir; }
};

TEST_F(MapsTest, MapListsKeepTheirOrderAndRepeats)
{
    // Seven names separated by spaces, tabs and blank lines, of which four survive: the two with a
    // slash and the one with a leading dot are dropped. The repeated alpha and beta stay, since a
    // rotation may play a map twice.
    writeFile("rot.txt", "beta alpha\n\n\tbeta   \nbad/name ../x .hidden\nalpha\n");
    EXPECT_EQ(server::loadMapList("rot.txt"), "Loaded new map rotation from rot.txt.");
    EXPECT_EQ(rotation(), (std::vector<std::string>{"beta", "alpha", "beta", "alpha"}));
    EXPECT_TRUE(logged("Skipping bad/name in rot.txt: not a valid map name."));
    EXPECT_TRUE(logged("Skipping ../x in rot.txt: not a valid map name."));
}

TEST_F(MapsTest, AnUnreadableListFallsBackToEveryMapInNameOrder)
{
    // Has no .sdf and is still listed below, because the fallback goes by .cfg files alone. The
    // next three entries must not be: two have a further ending after .cfg or .sdf, and folder.cfg
    // is a directory.
    writeFile("data/maps/gamma.cfg", "g");
    writeFile("data/maps/old.cfg.bak", "x");
    writeFile("data/maps/alpha.sdf.tmp", "x");
    fs::create_directories("data/maps/folder.cfg");
    // Whitespace only, so it yields no names and is treated like a missing file.
    writeFile("empty.txt", " \n\t");
    for (const char* file : {"missing.txt", "empty.txt"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(server::loadMapList(file), std::string("Couldn't read ") + file + ", using all available maps.");
        EXPECT_EQ(rotation(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
        EXPECT_TRUE(server::running);
    }
    // A list name that would leave the working directory is refused and changes nothing.
    for (const char* file : {"../rot.txt", "/etc/rot.txt", "data/config/server.cfg", "a\\b.txt"}) {
        SCOPED_TRACE(file);
        // rfind with position 0 tests for a prefix. None of these files exists, so a name that got
        // past the check would give the "Couldn't read" text instead. The three maps counted below
        // are left from the fallback above.
        EXPECT_EQ(server::loadMapList(file).rfind("Refused map list ", 0), 0u);
        EXPECT_EQ(rotation().size(), 3u);
    }
}

TEST_F(MapsTest, AnEmptyMapFolderStopsTheServer)
{
    fs::remove_all("data/maps");
    EXPECT_EQ(server::loadMapList("missing.txt"), "Couldn't read missing.txt and map folder is empty. Quitting.");
    EXPECT_FALSE(server::running);
    EXPECT_TRUE(rotation().empty());
    // With an empty rotation and no current map there is nothing to change to.
    EXPECT_EQ(change("Startup", ""), "");
}

TEST_F(MapsTest, TheContentFolderHoldsExactlyTheCurrentMap)
{
    // An empty name takes the next map of the rotation, and the entry played moves to the back:
    // {alpha, beta} becomes {beta, alpha}, and the second change brings it round to {alpha, beta}
    // again.
    EXPECT_EQ(change("Startup", ""), "Startup, changing map to alpha");
    EXPECT_EQ(listing(content() / "maps"), (std::vector<std::string>{"alpha.cfg", "alpha.sdf"}));
    EXPECT_EQ(read(content() / "maps/alpha.sdf"), "sdf of alpha");
    EXPECT_EQ(link.uploads, std::vector<std::string>{"maps"});
    EXPECT_EQ(change("Admin triggered nextmap", ""), "Admin triggered nextmap, changing map to beta");
    // The files of alpha must be gone, not merely joined by those of beta.
    EXPECT_EQ(listing(content() / "maps"), (std::vector<std::string>{"beta.cfg", "beta.sdf"}));
    EXPECT_EQ(rotation(), (std::vector<std::string>{"alpha", "beta"}));
    // Cycling forever.
    EXPECT_EQ(change("Time limit reached", ""), "Time limit reached, changing map to alpha");
    // A change leaves the match ended and restarts the map's time from the current tick.
    EXPECT_EQ(server::state.matchState, server::ENDED);
    EXPECT_EQ(server::state.mapStartTime, clock.t);
}

TEST_F(MapsTest, EveryPlayerIsToldOfTheChange)
{
    join(0, "Ann");
    join(1, "Bob");
    // Drops what the joins caused, so that the counts below come from the two changes alone.
    link.clearSent();
    change("Startup", "");
    change("Admin changed map", "beta");
    for (int s = 0; s < 2; ++s) {
        auto chat = link.receivedBy(s, 90);
        ASSERT_EQ(chat.size(), 2u);
        // The size is fixed whatever the text: one byte of id, a 32-bit number, two single bytes
        // and a 128-byte text field, 1 + 4 + 1 + 1 + 128 = 135.
        EXPECT_EQ(chat[1].size(), 135u);
        EXPECT_EQ(cm::get32(chat[1], 1), -1);
        EXPECT_EQ(chat[1][5], 0);
        EXPECT_EQ(chat[1][6], 0);
        EXPECT_EQ(cm::getText(chat[1], 7, 128), "Admin changed map, changing map to beta");
        EXPECT_EQ(link.receivedBy(s, 93).size(), 2u);
    }
}

TEST_F(MapsTest, NamedMapsAreCheckedAndTheSameMapRestarts)
{
    change("Startup", "");
    fs::remove("data/maps/beta.sdf");
    writeFile("outside.cfg", "x");
    writeFile("outside.sdf", "x");
    // beta has just lost its .sdf, nosuch never had files, two entries are paths rather than
    // names, and the last is 32 letters long.
    const std::string names[] = {"beta", "nosuch", "../outside", "data/maps/alpha", std::string(32, 'a')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // Set on each pass because a successful change leaves ENDED, as the Startup change above
        // did. Without it the check that the match goes on would prove nothing.
        server::state.matchState = server::PLAYING;
        EXPECT_EQ(change("Admin changed map", name), "");
        EXPECT_EQ(server::state.currentMap, "alpha");
        EXPECT_EQ(server::state.matchState, server::PLAYING) << "the match goes on";
    }
    // The current map's name restarts the match without touching the files.
    auto before = fs::last_write_time(content() / "maps/alpha.cfg");
    // Losing one file was enough to have beta refused above. That alpha still succeeds shows that
    // the current map is neither checked nor copied again.
    fs::remove("data/maps/alpha.sdf");
    EXPECT_EQ(change("Admin changed map", "alpha"), "Admin changed map, changing map to alpha");
    EXPECT_EQ(server::state.matchState, server::ENDED);
    EXPECT_EQ(fs::last_write_time(content() / "maps/alpha.cfg"), before);
    EXPECT_EQ(listing(content() / "maps"), (std::vector<std::string>{"alpha.cfg", "alpha.sdf"}));
}

TEST_F(MapsTest, RotationEntriesWithoutBothFilesArePassedOver)
{
    server::state.mapRotation = {"ghost", "alpha", "beta"};
    writeFile("data/maps/ghost.cfg", "x");
    EXPECT_EQ(change("Startup", ""), "Startup, changing map to alpha");
    EXPECT_TRUE(logged("Map ghost lacks its .cfg or .sdf file; skipping it."));
    // The skipped entry goes to the back as well: {ghost, alpha, beta} becomes {alpha, beta,
    // ghost}, then playing alpha gives {beta, ghost, alpha}.
    EXPECT_EQ(rotation(), (std::vector<std::string>{"beta", "ghost", "alpha"}));
    // With no entry playable the match restarts on the map it has.
    server::state.mapRotation = {"ghost"};
    EXPECT_EQ(change("Time limit reached", ""), "Time limit reached, changing map to alpha");
    EXPECT_EQ(listing(content() / "maps"), (std::vector<std::string>{"alpha.cfg", "alpha.sdf"}));
    // At start-up there is then nothing to play.
    server::state.currentMap = " ";
    // The blank name takes away the map that the case above fell back on.
    EXPECT_EQ(change("Startup", ""), "");
}

TEST_F(MapsTest, AllowedWeaponsAndCarsAreCopiedWhenTheirFilesExist)
{
    writeFile("data/weapons/M79.cfg", "m79");
    writeFile("data/weapons/Sniper .50cal.cfg", "sniper");
    writeFile("data/cars/CopScout.cfg", "cop scout");
    writeFile("data/cars/ScavengerScout.cfg", "scav scout");
    writeFile("data/cars/CopReaper.cfg", "cop reaper");
    // Lies exactly where data/weapons/../secret.cfg would lead, so the entry below is refused for
    // its name and not because the file is missing.
    writeFile("data/secret.cfg", "secret");
    server::copyAllowedWeapons(" M79 ,Sniper .50cal, Minigun,, ../secret, M79");
    server::copyAllowedCars("Scout, Reaper, Vanguard");
    // Spaces around a name are trimmed and those inside it kept, empty items vanish, and Minigun
    // drops out for want of a file. A repeat is kept. The list starts with an empty entry, so the
    // first weapon has index 1.
    EXPECT_EQ(server::state.allowedWeaponList, (std::vector<std::string>{"", "M79", "Sniper .50cal", "M79"}));
    // A car needs both its Cop and its Scavenger file. Reaper has one and Vanguard none, and both
    // are reported with the same line.
    EXPECT_EQ(server::state.allowedCarList, (std::vector<std::string>{"", "Scout"}));
    EXPECT_EQ(listing(content()), (std::vector<std::string>{"cars/CopScout.cfg", "cars/ScavengerScout.cfg",
                                                            "weapons/M79.cfg", "weapons/Sniper .50cal.cfg"}));
    EXPECT_EQ(read(content() / "cars/ScavengerScout.cfg"), "scav scout");
    EXPECT_TRUE(logged("Found either CopReaper.cfg or ScavengerReaper.cfg, but not both. Skipping."));
    EXPECT_TRUE(logged("Found either CopVanguard.cfg or ScavengerVanguard.cfg, but not both. Skipping."));
    EXPECT_TRUE(logged("Skipping \"../secret\": not a file name."));
    EXPECT_EQ(link.uploads, (std::vector<std::string>{"weapons", "cars"}));
}

TEST_F(MapsTest, AStaleFolderIsReplacedInListenModeAndKeptWhenTheOperatorSaysNo)
{
    writeFile(content() / "maps/stale.cfg", "old");
    server::state.dedicated = true;
    int keys = 0;
    // Refusing must return false and leave the folder as it was, after a single question.
    EXPECT_FALSE(server::prepareContentFolders([&] { ++keys; return 'n'; }));
    EXPECT_EQ(keys, 1);
    EXPECT_TRUE(fs::exists(content() / "maps/stale.cfg"));
    EXPECT_TRUE(logged("Press y to attempt to delete the folder, or n to quit."));

    // The folder is still there after the refusal, so the question comes up again.
    EXPECT_TRUE(server::prepareContentFolders([] { return 'y'; }));
    EXPECT_FALSE(fs::exists(content() / "maps/stale.cfg"));
    EXPECT_TRUE(fs::is_directory(content() / "cars"));
    EXPECT_TRUE(logged("You're the boss! Folder deleted and recreated."));

    server::state.dedicated = false;
    writeFile(content() / "maps/stale.cfg", "old");
    lines.clear();
    // The callback fails the test if it is called at all, and would answer no.
    EXPECT_TRUE(server::prepareContentFolders([]() -> int { ADD_FAILURE() << "listen mode asks nobody"; return 'n'; }));
    EXPECT_FALSE(fs::exists(content() / "maps/stale.cfg"));
}

}  // namespace
