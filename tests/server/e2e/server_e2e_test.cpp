// The real server program on loopback with scripted players.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <random>

#include "harness.h"
#include "platform/net/file_transfer.h"

namespace e2e {
namespace {

// Each test has a port of its own, so a server left behind by one cannot disturb the next.
enum Port : uint16_t {
    // The tests' expected log lines spell out 11101 here and 11104 for LISTEN, so those texts must
    // change along with the numbers.
    START_QUIT = 11101,
    SIGNALS = 11102,
    DIALOGUE = 11103,
    LISTEN = 11104,
    LISTEN_HOST = 11105,
    VERSION = 11106,
    NAMES = 11107,
    RELAY = 11108,
    DEATHMATCH = 11109,
    TEAMS = 11110,
    PURSUIT = 11111,
    TIME_LIMIT = 11112,
    CONTENT = 11113,
    KICK = 11114,
    SIGNALS_2 = 11115,
    HOSTILE = 11116,
    HALF_OPEN = 11117,
};

// What the server should publish from the fixture: canyon as the current map but not desert, the
// Scout for both teams, and the two allowed weapons. CopReaper lacks its counterpart and Laser is
// not on the list. The order is that of listFiles, since the vectors are compared as they are.
const std::vector<std::string> CONTENT_FILES = {"cars/CopScout.cfg",  "cars/ScavengerScout.cfg", "maps/canyon.cfg",
                                                "maps/canyon.sdf",    "weapons/M79.cfg",         "weapons/Minigun.cfg"};

// Tests wait for this line before they connect players or type commands.
bool ready(ServerProcess& server) { return server.waitFor("My external ID: ", 10s); }

// Slot of a player as the server stamps it into ID_INFO about that player.
int32_t slotIn(const Bytes& info) { return cm::get32(info, 1); }

// A slot of -1 marks a line spoken by the server itself and not by a player.
bool isServerChat(const Bytes& b) { return b.size() == 135 && cm::get32(b, 1) == -1; }

TEST(ServerProgram, StartsWithItsContentFolderAndQuits)
{
    Fixture fx(START_QUIT);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server)) << server.output();
    ASSERT_TRUE(server.waitFor(">"));
    const std::string out = server.output();
    const char* lines[] = {"Loaded new map rotation from maplist.txt.",
                           "Starting server \"My Server\" on port 11101 with password \"\".",
                           "Found either CopReaper.cfg or ScavengerReaper.cfg, but not both. Skipping.",
                           "Receive thread started."};
    // Each search starts where the previous line was found, so the lines must appear in this order
    // and not just somewhere.
    std::size_t at = 0;
    for (const char* line : lines) {
        std::size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << out;
        at = found;
    }
    EXPECT_EQ(listFiles(fx.contentDir()), CONTENT_FILES);
    EXPECT_EQ(readFile(fx.contentDir() / "maps/canyon.sdf"), "scene of canyon");
    // Upper case here and lower case in other tests: the command is accepted in both.
    server.type("QUIT");
    EXPECT_TRUE(server.waitFor("Quitting."));
    EXPECT_EQ(server.waitExit(), 0) << server.output();
    EXPECT_TRUE(server.saw("Destroying, quitting."));
    // The content folder exists just while the server runs; a normal exit removes it.
    EXPECT_FALSE(fs::exists(fx.contentDir()));
}

TEST(ServerProgram, StopsCleanlyOnSignalsAndAtTheEndOfInput)
{
    // 0 stands for no signal: that pass closes the server's input instead.
    for (int sig : {SIGTERM, SIGINT, 0}) {
        SCOPED_TRACE(sig);
        // SIGINT gets a port of its own, so consecutive passes do not reuse the port of the server
        // that has just stopped.
        Fixture fx(sig == SIGINT ? SIGNALS_2 : SIGNALS);
        ServerProcess server(fx);
        ASSERT_TRUE(ready(server)) << server.output();
        if (sig)
            server.signal(sig);
        else
            server.closeInput();
        // All three ways of stopping must give exit code 0 and remove the content folder, just as
        // the quit command does.
        EXPECT_EQ(server.waitExit(), 0) << server.output();
        EXPECT_FALSE(fs::exists(fx.contentDir()));
    }
}

TEST(ServerProgram, AStaleContentFolderNeedsTheOperatorsYes)
{
    Fixture fx(DIALOGUE);
    // Written before the server starts, to look like the remains of an earlier run on this port.
    writeFile(fx.contentDir() / "maps/old.cfg", "left behind");
    {
        // The block ends the first process before the second one is started on the same port and
        // folder.
        ServerProcess server(fx);
        ASSERT_TRUE(server.waitFor("Press y to attempt to delete the folder, or n to quit.")) << server.output();
        server.type("n");
        EXPECT_EQ(server.waitExit(), 1);
        // Answering n must leave the folder untouched, and the exit code is 1 instead of 0.
        EXPECT_TRUE(fs::exists(fx.contentDir() / "maps/old.cfg"));
    }
    ServerProcess server(fx);
    ASSERT_TRUE(server.waitFor("or n to quit."));
    server.type("y");
    ASSERT_TRUE(ready(server)) << server.output();
    EXPECT_TRUE(server.saw("You're the boss! Folder deleted and recreated."));
    // Comparing the whole listing also proves that old.cfg is gone.
    EXPECT_EQ(listFiles(fx.contentDir()), CONTENT_FILES);
    server.type("quit");
    EXPECT_EQ(server.waitExit(), 0);
}

TEST(ServerProgram, ListenModeLogsToItsFileAndStopsWhenTheHostLeaves)
{
    Fixture fx(LISTEN);
    fx.config("name = \"Host Game\"", "listenserver.cfg");
    writeFile(fx.contentDir() / "maps/old.cfg", "left behind");
    // The host is bound to a fixed port before the server starts, because its address is passed on
    // the command line and is how the server knows whose leaving ends the game.
    TestClient host(LISTEN_HOST);
    ServerProcess server(fx, {"gamestarted", "127.0.0.1:" + std::to_string(LISTEN_HOST)});
    // The console stays silent in this mode, so ready() cannot be used. The connection attempt
    // itself gets 5 s to cover the start-up.
    ASSERT_TRUE(host.connect(LISTEN, 5s)) << server.output();
    host.send(cm::info("Host"));
    // Everything goes to server.log, nothing to the console.
    auto log = [&] { return readFile(fx.dir / "server.log"); };
    // Reads the log afresh up to 200 times, 10 ms apart, so about 2 s. A log that is not there yet
    // reads as empty.
    for (int i = 0; i < 200 && log().find("My external ID") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(log().find("Server is running in listen mode."), std::string::npos) << log();
    // With no console to ask on, the stale folder is deleted without the question the dialogue
    // test answers.
    EXPECT_NE(log().find("we'll go ahead and delete it for you"), std::string::npos);
    EXPECT_NE(log().find("Starting server \"Host Game\" on port 11104"), std::string::npos);
    EXPECT_EQ(listFiles(fx.contentDir()), CONTENT_FILES);
    // A guest does not stop it.
    {
        TestClient guest;
        ASSERT_TRUE(guest.connect(LISTEN));
        guest.send(cm::info("Guest"));
        // The host must hear of the guest's arrival (89) and departure (98), which shows that the
        // server has handled the departure before the check that it still runs.
        ASSERT_TRUE(host.expect(89, 3s));
        guest.leave();
        ASSERT_TRUE(host.expect(98, 3s));
    }
    // -1 means that the process had not exited within the 300 ms.
    EXPECT_EQ(server.waitExit(300ms), -1);
    host.leave();
    EXPECT_EQ(server.waitExit(5s), 0) << log();
    EXPECT_EQ(server.output(), "");
    EXPECT_NE(log().find("Destroying, quitting."), std::string::npos);
    EXPECT_FALSE(fs::exists(fx.contentDir()));
}

TEST(ServerProgram, ListenModeNeedsTheHostAddress)
{
    Fixture fx(LISTEN);
    // The address is missing, has no port, or has one part too many. Each must end with the usage
    // text and exit code 1.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"gamestarted"}, {"gamestarted", "127.0.0.1"}, {"gamestarted", "x:1:2"}}) {
        ServerProcess server(fx, args);
        EXPECT_EQ(server.waitExit(), 1);
        EXPECT_TRUE(server.saw("Usage: server gamestarted <host address>:<port>"));
    }
}

TEST(ServerProgram, AnotherProtocolVersionIsRefusedWithItsText)
{
    Fixture fx(VERSION);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    // One client with the right version is there to see whether the refusal of the other leaks
    // out.
    TestClient other, old;
    ASSERT_TRUE(other.connect(VERSION));
    other.send(cm::info("Other"));
    ASSERT_TRUE(old.connect(VERSION));
    // The server speaks 0.48, which its refusal prints as 0.4800.
    old.send(cm::info("Old", 0.49f));
    auto reason = old.expect(98);
    ASSERT_TRUE(reason) << server.output();
    EXPECT_EQ(cm::getText(*reason, 5, 64), "Version mismatch. Server is running v.0.4800");
    EXPECT_TRUE(old.expect(net::ID_DISCONNECTION_NOTIFICATION));
    EXPECT_TRUE(other.none(98, 500ms)) << "the others are not told";
    // The 500 ms wait above has already collected whatever came, and it left messages of other
    // kinds in the inbox, so a short look is enough.
    EXPECT_TRUE(other.none(89, 10ms));
}

TEST(ServerProgram, TwoPlayersWithOneNameAreMadeUnique)
{
    Fixture fx(NAMES);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient first, second;
    ASSERT_TRUE(first.connect(NAMES));
    first.send(cm::info("Ann"));
    // The second client connects after the server has logged the first, so it is settled which Ann
    // keeps the name.
    ASSERT_TRUE(server.waitFor("A connection is incoming."));
    ASSERT_TRUE(second.connect(NAMES));
    second.send(cm::info("Ann"));
    auto renamed = second.expect(100);
    ASSERT_TRUE(renamed) << server.output();
    // A digit is appended to the taken name. The new name must reach the player herself in message
    // 100 and the others in 89, where the text starts at 9 instead of 5.
    EXPECT_EQ(cm::getText(*renamed, 5, 32), "Ann0");
    auto aboutSecond = first.expect(89);
    ASSERT_TRUE(aboutSecond);
    EXPECT_EQ(cm::getText(*aboutSecond, 9, 32), "Ann0");
    auto aboutFirst = second.expect(89);
    ASSERT_TRUE(aboutFirst);
    EXPECT_EQ(cm::getText(*aboutFirst, 9, 32), "Ann");
    EXPECT_TRUE(first.none(100, 300ms)) << "the first Ann keeps her name";
}

TEST(ServerProgram, PositionsGoToTheOthersOnlyAndForgedServerMessagesNowhere)
{
    Fixture fx(RELAY);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient a, b, c;
    for (TestClient* t : {&a, &b, &c})
        ASSERT_TRUE(t->connect(RELAY));
    a.send(cm::info("A"));
    b.send(cm::info("B"));
    c.send(cm::info("C"));
    // b is told about C as well and the order is open, so the record is picked by name.
    auto aboutA = b.expect(89, 3s, [](const Bytes& m) { return cm::getText(m, 9, 32) == "A"; });
    ASSERT_TRUE(aboutA) << server.output();
    const int32_t slotA = slotIn(*aboutA);

    // The five positions carry 10 to 14 in their first coordinate, so the first to arrive can be
    // recognised by its 10.
    for (int i = 0; i < 5; ++i)
        a.send(cm::position(net::GetTime(), 10.0f + static_cast<float>(i)), false);
    for (TestClient* t : {&b, &c}) {
        auto pos = t->expect(86);
        ASSERT_TRUE(pos);
        EXPECT_EQ(pos->size(), 71u);
        // The sender's slot is stamped in by the server, behind the timestamp and the identifier,
        // so receivers need not rely on what the sender wrote.
        EXPECT_EQ(cm::get32(*pos, 6), slotA);
        EXPECT_FLOAT_EQ(cm::getFloat(*pos, 10), 10.0f);
    }
    EXPECT_TRUE(a.none(86, 300ms)) << "never back to the sender";

    // A client posing as the server: game information naming a map of its choosing.
    Bytes forged = cm::raw(94, 97);
    // Offset 45 is where game information holds the map name. The marker tells this message from
    // the genuine 94 that players receive.
    std::memcpy(forged.data() + 45, "forged", 6);
    a.send(forged);
    a.send(cm::raw(93, 9));
    ASSERT_TRUE(server.waitFor("Dropped ID_GAME_INFO from A (127.0.0.1:"));
    EXPECT_TRUE(server.waitFor("Dropped ID_END_GAME from A"));
    auto isForged = [](const Bytes& m) { return cm::getText(m, 45, 32) == "forged"; };
    EXPECT_TRUE(b.none(94, 500ms, isForged));
    // c needs just a short look, because the 500 ms spent on b have passed for it too.
    EXPECT_TRUE(c.none(94, 10ms, isForged));
    // Passed on by the rules: a chat line.
    b.send(cm::chat("hello"));
    auto line = c.expect(90);
    ASSERT_TRUE(line);
    EXPECT_EQ(chatText(*line), "hello");
    EXPECT_TRUE(server.waitFor("B says: hello"));
}

// Records of the others as a newcomer receives them, by name.
std::map<std::string, Bytes> recordsSeenBy(TestClient& newcomer, std::size_t count)
{
    std::map<std::string, Bytes> out;
    for (std::size_t i = 0; i < count; ++i) {
        auto m = newcomer.expect(89, 3s);
        if (!m)
            break;
        // A missing record ends the loop early, so the caller has to check the size before it
        // reads single names.
        out[cm::getText(*m, 9, 32)] = *m;
    }
    return out;
}
// The player's record starts at 5, behind the identifier and the slot. The score is 36 bytes into
// it, at 41, and the deaths follow at 45.
int32_t frags(const Bytes& info) { return cm::get32(info, 5 + 36); }
int32_t deaths(const Bytes& info) { return cm::get32(info, 5 + 40); }

TEST(ServerProgram, DeathsScoreInDeathmatch)
{
    Fixture fx(DEATHMATCH);
    fx.config("gameMode = 0\nmaxScore = 10");
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient ann, bob, cid;
    std::map<std::string, int32_t> slot;
    for (auto [t, name] : {std::pair{&ann, "Ann"}, {&bob, "Bob"}, {&cid, "Cid"}}) {
        ASSERT_TRUE(t->connect(DEATHMATCH));
        t->send(cm::info(name));
        // The scores start with the match: wait until it is waiting for players.
        auto info = t->expect(94, 8s);
        ASSERT_TRUE(info) << server.output();
        // Game information is addressed to one player and carries that player's own slot at offset
        // 1.
        slot[name] = cm::get32(*info, 1);
    }
    // The victim reports its own death and names the killer's slot. Here Ann kills Bob twice, Cid
    // kills himself and Bob kills Ann once.
    bob.send(cm::death(slot["Ann"]));
    bob.send(cm::death(slot["Ann"]));
    cid.send(cm::death(slot["Cid"]));
    ann.send(cm::death(slot["Bob"]));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(server.waitFor(i < 3 ? "Bob was killed by Ann" : "Ann was killed by Bob")) << server.output();
    ASSERT_TRUE(server.waitFor("Cid killed himself."));
    // Message 88 reaches the others with the victim's slot at 1 and the killer's at 5.
    auto passed = cid.expect(88, 3s, [&](const Bytes& m) { return cm::get32(m, 1) == slot["Bob"]; });
    ASSERT_TRUE(passed);
    EXPECT_EQ(cm::get32(*passed, 5), slot["Ann"]);

    TestClient dan;
    ASSERT_TRUE(server.waitFor("Ann was killed by Bob"));
    ASSERT_TRUE(dan.connect(DEATHMATCH));
    dan.send(cm::info("Dan"));
    // A newcomer gets one record for each of the three players already there, which is how the
    // test reads the scores the server keeps.
    auto records = recordsSeenBy(dan, 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(frags(records["Ann"]), 2);
    EXPECT_EQ(deaths(records["Ann"]), 1);
    EXPECT_EQ(frags(records["Bob"]), 1);
    EXPECT_EQ(deaths(records["Bob"]), 2);
    // Killing oneself costs a point and counts as a death, so Cid goes from 0 to -1.
    EXPECT_EQ(frags(records["Cid"]), -1);
    EXPECT_EQ(deaths(records["Cid"]), 1);
}

TEST(ServerProgram, DeathsScoreForTeamsInTeamDeathmatch)
{
    Fixture fx(TEAMS);
    // With balancing off, the players stay in the teams the test picks, one against two.
    fx.config("gameMode = 1\nmaxScore = 10\nautoBalance = 0");
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient cop, scav, scav2;
    std::vector<int32_t> slots;
    for (TestClient* t : {&cop, &scav, &scav2}) {
        ASSERT_TRUE(t->connect(TEAMS));
        t->send(cm::info("P" + std::to_string(slots.size())));
        auto info = t->expect(94, 8s);
        ASSERT_TRUE(info) << server.output();
        slots.push_back(cm::get32(*info, 1));
    }
    cop.send(cm::spawn(0, "Scout", "M79"));
    // The Reaper is on the allowed list but has no Scavenger file, so the server must not accept
    // it.
    scav.send(cm::spawn(1, "Reaper"));
    scav2.send(cm::spawn(1, "Scout", "Minigun"));
    auto spawned = cop.expect(92, 3s, [&](const Bytes& m) { return cm::get32(m, 1) == slots[2]; });
    ASSERT_TRUE(spawned) << server.output();
    // A disallowed car is corrected, not passed on.
    auto fix = scav.expect(92, 3s, [](const Bytes& m) { return cm::get32(m, 1) == -1; });
    ASSERT_TRUE(fix);
    EXPECT_EQ(cm::getText(*fix, 54, 32), "");
    scav.send(cm::spawn(1, "Scout"));
    // The deaths below are scored by team, so the test first makes sure that the server has taken
    // this second, valid spawn.
    ASSERT_TRUE(cop.expect(92, 3s, [&](const Bytes& m) { return cm::get32(m, 1) == slots[1]; }));

    scav.send(cm::death(slots[0]));   // cop kills scav: Cops 1
    cop.send(cm::death(slots[2]));    // scav2 kills cop: Scavengers 1
    scav2.send(cm::death(slots[1]));  // scav kills scav2: same team, Scavengers 0
    ASSERT_TRUE(server.waitFor("TDM kill! Score team 0: 1")) << server.output();
    ASSERT_TRUE(server.waitFor("TDM kill! Score team 1: 1"));
    ASSERT_TRUE(server.waitFor("Same team kill!"));

    TestClient late;
    ASSERT_TRUE(late.connect(TEAMS));
    // Game information comes on connecting, before the newcomer has sent anything, and it shows
    // the running scores.
    auto info = late.expect(94, 3s);
    ASSERT_TRUE(info);
    EXPECT_EQ(cm::get32(*info, 81), 1) << "team deathmatch";
    EXPECT_EQ(cm::get32(*info, 85), 1);
    // One point for killing the cop less one for the kill within the team leaves 0.
    EXPECT_EQ(cm::get32(*info, 89), 0);
    EXPECT_EQ(cm::getText(*info, 45, 32), "canyon");
}

TEST(ServerProgram, ThePursuedPlayerIsChosenAndPassesToItsKiller)
{
    Fixture fx(PURSUIT);
    fx.config("gameMode = 2\nmaxScore = 100");
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient a, b;
    std::vector<int32_t> slots;
    for (TestClient* t : {&a, &b}) {
        ASSERT_TRUE(t->connect(PURSUIT));
        t->send(cm::info(slots.empty() ? "A" : "B"));
        auto info = t->expect(94, 8s);
        ASSERT_TRUE(info);
        slots.push_back(cm::get32(*info, 1));
        t->send(cm::spawn(0, "Scout"));
    }
    // Play starts 20 s after the map change, the first choice comes 25 s after it.
    ASSERT_TRUE(a.expect(95, 20s)) << server.output();
    // The choice is announced as a death message of 9 bytes with -1 as the victim and the chosen
    // slot at 5.
    auto isNotice = [](const Bytes& m) { return m.size() == 9 && cm::get32(m, 1) == -1; };
    // The choice follows the start of play by about 5 s, so 8 s leave a margin.
    auto notice = a.expect(88, 8s, isNotice);
    ASSERT_TRUE(notice) << server.output();
    const int32_t rabbit = cm::get32(*notice, 5);
    ASSERT_TRUE(rabbit == slots[0] || rabbit == slots[1]);
    EXPECT_TRUE(server.saw("New rabbit: 127.0.0.1:"));
    ASSERT_TRUE(b.expect(88, 1s, isNotice));

    // The pursued player is killed by the other: the killer is pursued now.
    TestClient& victim = rabbit == slots[0] ? a : b;
    const int32_t killer = rabbit == slots[0] ? slots[1] : slots[0];
    victim.send(cm::death(killer));
    for (TestClient* t : {&a, &b}) {
        // The first notices were taken out of both inboxes above, so this one must be new.
        auto next = t->expect(88, 3s, isNotice);
        ASSERT_TRUE(next);
        EXPECT_EQ(cm::get32(*next, 5), killer);
    }
}

TEST(ServerProgram, TheTimeLimitEndsTheMatchAndAnnouncesTheNextMap)
{
    Fixture fx(TIME_LIMIT);
    // A limit of zero is reached at once, so the maps change without anybody playing.
    fx.config("maxMapTime = 0");
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient t;
    ASSERT_TRUE(t.connect(TIME_LIMIT));
    auto isLimit = [](const Bytes& m) {
        // rfind with position 0 tests for a prefix. That prefix is 36 characters long, which is
        // why substr(36) below leaves the map name.
        return isServerChat(m) && chatText(m).rfind("Time limit reached, changing map to ", 0) == 0;
    };
    auto first = t.expect(90, 3s, isLimit);
    auto second = t.expect(90, 3s, isLimit);
    ASSERT_TRUE(first && second);
    std::string a = chatText(*first).substr(36), b = chatText(*second).substr(36);
    EXPECT_NE(a, b) << "the rotation moves on";
    // Which map is announced first depends on when the client got in, so both orders are accepted.
    EXPECT_TRUE((a == "canyon" && b == "desert") || (a == "desert" && b == "canyon")) << a << " " << b;
    auto end = t.expect(93, 3s);
    ASSERT_TRUE(end);
    EXPECT_FLOAT_EQ(cm::getFloat(*end, 5), 20.0f);
    server.type("quit");
    EXPECT_EQ(server.waitExit(), 0);
    EXPECT_FALSE(fs::exists(fx.contentDir()));
}

class Collector : public net::FileListCallback {
public:
    void onFile(const net::FileInfo& f) override
    {
        // An entry without a name adds no file but may still complete the set below.
        if (!f.fileName.empty())
            files[f.fileName] = std::string(reinterpret_cast<const char*>(f.fileData), f.finalDataLength);
        // Done on an empty set or on the last index: with six files that is fileIndex 5, as 5 + 1
        // == 6.
        if (f.setCount == 0 || f.fileIndex + 1 == f.setCount)
            done = true;
    }
    std::map<std::string, std::string> files;
    bool done = false;
};

TEST(ServerProgram, ClientsReceiveExactlyTheCurrentMapAndTheAllowedFiles)
{
    Fixture fx(CONTENT);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient t;
    net::FileListTransfer files;
    net::DirectoryDeltaTransfer delta;
    t.peer().AttachPlugin(&delta);
    t.peer().AttachPlugin(&files);
    // The directory transfer hands the actual files to the list transfer, so both are attached and
    // linked before the client connects.
    delta.SetFileListTransferPlugin(&files);
    ASSERT_TRUE(t.connect(CONTENT));
    // Compared with an empty folder everything is missing, so the difference is the complete
    // content.
    const fs::path empty = fx.dir / "client-empty";
    fs::create_directories(empty);
    Collector got;
    ASSERT_NE(delta.DownloadFromSubdirectory("", empty.c_str(), false, t.server(), &got, false, net::HIGH_PRIORITY, 0),
              0xFFFF);
    for (int i = 0; i < 500 && !got.done; ++i) {
        // The call is made for its side effect: it pumps the peer, which lets the attached plugins
        // work. 500 passes of 10 ms allow about 5 s.
        t.drain(255);
        std::this_thread::sleep_for(10ms);
    }
    // Detached before the assertion below can leave the test: the plugins are declared after t, so
    // they are destroyed before its peer.
    t.peer().DetachPlugin(&files);
    t.peer().DetachPlugin(&delta);
    ASSERT_TRUE(got.done);
    std::vector<std::string> names;
    for (auto& [name, data] : got.files) {
        names.push_back(name);
        EXPECT_EQ(data, readFile(fx.contentDir() / name)) << name;
    }
    // The map is ordered by name, so names comes out sorted like the expected list.
    EXPECT_EQ(names, CONTENT_FILES);
    EXPECT_EQ(got.files["maps/canyon.cfg"], "map config of canyon");
}

TEST(ServerProgram, AKickedPlayersSlotAndNameAreFreed)
{
    Fixture fx(KICK);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient watcher;
    ASSERT_TRUE(watcher.connect(KICK));
    watcher.send(cm::info("Watcher"));
    int32_t annSlot = -1;
    {
        TestClient ann;
        ASSERT_TRUE(ann.connect(KICK));
        ann.send(cm::info("Ann"));
        auto about = watcher.expect(89);
        ASSERT_TRUE(about);
        annSlot = slotIn(*about);
        // Its client turns out to speak another version: it is kicked.
        ann.send(cm::info("Ann", 0.5f));
        ASSERT_TRUE(ann.expect(98));
        ASSERT_TRUE(ann.expect(net::ID_DISCONNECTION_NOTIFICATION));
    }
    auto gone = watcher.expect(98);
    ASSERT_TRUE(gone) << server.output();
    EXPECT_EQ(cm::get32(*gone, 1), annSlot);
    EXPECT_EQ(cm::getText(*gone, 5, 64), "disconnected.");
    EXPECT_TRUE(server.waitFor("Ann disconnected."));

    TestClient again;
    ASSERT_TRUE(again.connect(KICK));
    again.send(cm::info("Ann"));
    auto about = watcher.expect(89);
    ASSERT_TRUE(about);
    // The earlier record about Ann was taken from the inbox above, so this one belongs to the new
    // connection.
    EXPECT_EQ(slotIn(*about), annSlot) << "the slot is free again";
    EXPECT_EQ(cm::getText(*about, 9, 32), "Ann") << "and so is the name";
    EXPECT_TRUE(again.none(100, 300ms));
}

// A player that sends thousands of damaged messages: the client's own messages with random
// bytes and lengths off by one, timestamped ones, and pure noise with any identifier. The
// server drops what does not hold up and goes on serving everybody else.
TEST(ServerProgram, DamagedMessagesLeaveTheServerServing)
{
    Fixture fx(HOSTILE);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    TestClient noisy, watcher;
    ASSERT_TRUE(noisy.connect(HOSTILE));
    ASSERT_TRUE(watcher.connect(HOSTILE));
    noisy.send(cm::info("Noisy"));
    watcher.send(cm::info("Watcher"));
    ASSERT_TRUE(watcher.expect(89, 3s, [](const Bytes& m) { return cm::getText(m, 9, 32) == "Noisy"; }));
    noisy.send(cm::spawn(0, "Scout"));

    const std::vector<Bytes> shapes = {
        cm::chat("hello"),      cm::death(0),   cm::breakPart(1),       cm::query(0),
        cm::damage(5),          cm::spawn(1, "Scout"), cm::rename("Other"), cm::position(0),
        cm::raw(93, 9),         cm::raw(94, 97), cm::raw(87, 57),       cm::raw(95, 9),
    };
    // The fixed seed gives the same sequence of messages on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20261218);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    for (int i = 0; i < 4000; ++i) {
        Bytes m;
        // Cases 0 and 1 take a quarter of the messages each; 2 and 3 both fall to the default,
        // which makes up the other half.
        switch (below(4)) {
        case 0: {  // pure noise
            m.resize(1 + below(300));
            for (uint8_t& b : m)
                b = static_cast<uint8_t>(rng());
            break;
        }
        case 1: {  // a game identifier at any length
            m.resize(1 + below(200));
            for (uint8_t& b : m)
                b = static_cast<uint8_t>(rng());
            // Identifiers from 81 to 110.
            m[0] = static_cast<uint8_t>(81 + below(30));
            break;
        }
        default: {  // a real message with damaged bytes, now and then one byte short or long
            m = shapes[below(shapes.size())];
            // Starts at 1 to keep the identifier, so the message gets as far as the code for its
            // kind. About one in four of the other bytes is replaced.
            for (std::size_t k = 1; k < m.size(); ++k)
                if (below(4) == 0)
                    m[k] = static_cast<uint8_t>(rng());
            if (m[0] == 26)
                m[5] = 86;  // stays a position behind its timestamp
            // One message in eight loses its last byte and one in eight gains a random one; the
            // rest keep their length.
            const std::size_t cut = below(8);
            if (cut == 0)
                m.pop_back();
            else if (cut == 1)
                m.push_back(static_cast<uint8_t>(rng()));
            break;
        }
        }
        noisy.send(m, below(2) == 0);
        // A short pause after each 50 messages spreads the load, 80 pauses in all.
        if (i % 50 == 0)
            std::this_thread::sleep_for(2ms);
    }
    std::this_thread::sleep_for(500ms);
    // A zero timeout just asks whether the process has ended; -1 says that it is still running.
    ASSERT_EQ(server.waitExit(0ms), -1) << server.output();

    // Still serving: a newcomer joins and is announced, positions are relayed, the console
    // answers.
    TestClient newcomer;
    ASSERT_TRUE(newcomer.connect(HOSTILE)) << server.output();
    newcomer.send(cm::info("Late"));
    EXPECT_TRUE(watcher.expect(89, 5s, [](const Bytes& m) { return cm::getText(m, 9, 32) == "Late"; }));
    watcher.drain(86);
    newcomer.send(cm::position(net::GetTime(), 42.0f), false);
    // Positions from the noisy player may still be arriving, so the newcomer's is recognised by
    // its 42.
    EXPECT_TRUE(watcher.expect(86, 3s, [](const Bytes& m) { return cm::getFloat(m, 10) == 42.0f; }));
    // "Late" may be in the output already from the join, so the search starts at what is printed
    // after this mark.
    const std::size_t from = server.mark();
    server.type("status");
    EXPECT_TRUE(server.waitFor("Late", 3s, from)) << server.after(from);
    server.type("quit");
    EXPECT_EQ(server.waitExit(), 0) << server.output();
}

// An ENet connection with our connect data that never sends the handshake's HELLO.
class HalfOpen {
public:
    HalfOpen()
    {
        // A static local runs the library's initialisation once, however many objects are made.
        static const bool initialised = enet_initialize() == 0;
        (void)initialised;
        // A null address makes a host that accepts no connections; it has room for one peer, 4
        // channels and no bandwidth limits.
        host = enet_host_create(nullptr, 1, 4, 0, 0);
    }
    ~HalfOpen()
    {
        if (host)
            enet_host_destroy(host);
    }
    // The object owns the ENet host, and a copy would destroy it a second time.
    HalfOpen(const HalfOpen&) = delete;
    HalfOpen& operator=(const HalfOpen&) = delete;
    // True once ENet reports the connection established.
    bool open(uint16_t port)
    {
        ENetAddress a;
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = port;
        if (!host || !enet_host_connect(host, &a, 4, 0x43564E31))
            return false;
        const auto until = std::chrono::steady_clock::now() + 2s;
        ENetEvent ev;
        while (std::chrono::steady_clock::now() < until)
            if (enet_host_service(host, &ev, 5) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT)
                return true;
        return false;
    }

private:
    ENetHost* host = nullptr;
};

// Connections that never finish the handshake hold no player's place: right after a burst
// of them an honest player gets in at once, and only a really full server says 19.
TEST(ServerProgram, HalfOpenConnectionsKeepNoPlayerOut)
{
    Fixture fx(HALF_OPEN);
    fx.config("maxPlayers = 4");
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server));
    // The objects stay alive to the end of the test, so these connections are not closed by the
    // client while the players join. Twelve are three times the number of places.
    std::vector<std::unique_ptr<HalfOpen>> burst;
    for (int i = 0; i < 12; ++i) {
        burst.push_back(std::make_unique<HalfOpen>());
        ASSERT_TRUE(burst.back()->open(HALF_OPEN)) << "half-open connection " << i;
    }
    std::vector<std::unique_ptr<TestClient>> players;
    for (int i = 0; i < 4; ++i) {
        players.push_back(std::make_unique<TestClient>());
        ASSERT_TRUE(players.back()->connect(HALF_OPEN)) << "player " << i << " got " << int(players.back()->answer());
    }
    // The slot a player's positions reach the others with.
    auto slotOf = [&](TestClient& from, TestClient& to) {
        // Older positions are removed first, so the one read next comes from this send. -1 means
        // that nothing arrived.
        to.drain(86);
        from.send(cm::position(net::GetTime()), false);
        auto pos = to.expect(86, 3s);
        return pos ? cm::get32(*pos, 6) : -1;
    };
    // Slots must follow the order of connecting, untouched by the burst. The remainder lets player
    // 3 send to player 0.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(slotOf(*players[static_cast<std::size_t>(i)], *players[static_cast<std::size_t>((i + 1) % 4)]), i);
    TestClient fifth;
    EXPECT_FALSE(fifth.connect(HALF_OPEN));
    // The refusal must say that the server is full; a timeout would leave 0 here.
    EXPECT_EQ(fifth.answer(), net::ID_NO_FREE_INCOMING_CONNECTIONS);

    // A place that frees is taken again, with the index it had.
    players[1]->leave();
    TestClient late;
    bool in = false;
    // The server may take a moment to notice the departure. A refusal returns quickly, so the
    // pauses allow about 2 s for the place to open.
    for (int attempt = 0; attempt < 20 && !in; ++attempt) {
        in = late.connect(HALF_OPEN);
        if (!in)
            std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(in) << server.output();
    EXPECT_EQ(slotOf(late, *players[0]), 1);
    server.type("quit");
    EXPECT_EQ(server.waitExit(), 0) << server.output();
}

}  // namespace
}  // namespace e2e
