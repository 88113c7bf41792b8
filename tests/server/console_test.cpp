// The command interpreter and the remote console, with players on the fake peer.
#include "fixture.h"
#include "server/console.h"
#include "server/maps.h"

using cm::Bytes;

namespace {

// Three connections on the fake peer: Ann in slot 0, Bob in slot 1 and a nameless one in slot 2.
// Commands go in either directly through command() or as chat messages through remote(), and the
// results are read from the replies, the link's records, the console lines and the server's state.
class ConsoleTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        {
            // changeMap wants the caller to hold the lock. The inner block lets go of it before
            // join() and pump() run.
            server::Lock lock(server::serverLock);
            server::changeMap("Startup", "", lock);
        }
        join(0, "Ann");
        join(1, "Bob");
        link.connect(2);  // connected, no player information yet
        pump();
        // Joining sends messages and prints lines of its own; they are dropped so that a test sees
        // what its own commands caused.
        link.clearSent();
        lines.clear();
    }
    // Calls the interpreter directly, past the chat message and the password check. With
    // fromConsole false it gives the texts meant for a remote player.
    std::string command(const std::string& line, bool fromConsole = true)
    {
        server::Lock lock(server::serverLock);
        return server::executeCommand(line, fromConsole, lock);
    }
    // A remote-console line from slot; returns the replies that slot got back.
    std::vector<std::string> remote(int slot, const std::string& text)
    {
        // Cleared first, so the messages gathered below are answers to this one line.
        link.clearSent();
        send(slot, cm::chat(text, false, true));
        std::vector<std::string> replies;
        for (const Bytes& m : link.receivedBy(slot, 90)) {
            // One byte of id, four of index, two flags and 128 of text make 135.
            EXPECT_EQ(m.size(), 135u);
            EXPECT_EQ(cm::get32(m, 1), -1) << "from the server";
            EXPECT_EQ(m[5], 0);
            EXPECT_EQ(m[6], 0);
            replies.push_back(cm::getText(m, 7, 128));
        }
        // Looks at the other slots on every call, so each test that uses remote() also checks that
        // replies don't leak to them.
        for (int other = 0; other < 3; ++other) {
            if (other != slot) {
                EXPECT_TRUE(link.receivedBy(other, 90).empty()) << "the reply goes to the sender only";
            }
        }
        return replies;
    }
    bool kicked(int slot) const
    {
        return std::find(link.closed.begin(), link.closed.end(), FakeLink::addressFor(slot)) != link.closed.end();
    }
    // Finds the text anywhere within a line, which is what the checks for leaked passwords need.
    bool anyLineHas(const std::string& text) const
    {
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};

const std::string UNRECOGNISED = "Unrecognised command. Use \"help\" to view list of commands.";
const std::string NOT_AUTHED = "Not authed, use \"/rcon auth <PASSWORD>\" to auth.";

TEST_F(ConsoleTest, RepliesAndUsageTexts)
{
    struct Case {
        const char* line;
        std::string reply;
    };
    // The rows share one server and run in order, so the map changes made by some of them are
    // still in force for the later ones. The mixed capitals show that command words are matched
    // without regard to case.
    const Case cases[] = {
        {"", ""},
        {" \t ", ""},
        {"frobnicate now", UNRECOGNISED},
        {"kick", "Usage: kick <ID/name>"},
        {"BAN", "Usage: ban <ID/name> <time>"},
        {"map", "Usage: map <mapname>"},
        {"map nowhere", "Map not found!"},
        {"map ../data/maps/alpha", "Map not found!"},
        {"Map beta", "Changing map to beta"},
        {"nextmap", ""},
        {"maplist", ""},
        {"say", ""},
        {"verify", ""},
        {"rconpw", "Remote console is now disabled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(command(c.line), c.reply);
    }
    EXPECT_TRUE(server::running);
    // Kept out of the table because it stops the server; the check before it shows that no row
    // above did.
    EXPECT_EQ(command("QUIT"), "Quitting.");
    EXPECT_FALSE(server::running);
}

TEST_F(ConsoleTest, HelpAndStatusPrintTablesOnTheConsoleAndShortTextsRemotely)
{
    // Given to Bob alone, with a negative count, so a swapped row or column or a lost sign would
    // show in the table.
    server::state.players[1].frags = 12;
    server::state.players[1].deaths = -3;
    EXPECT_EQ(command("help"), "");
    const std::vector<std::string> help = {
        "Available commands:",
        "status      View list of connected players",
        "kick <ID>   Kick player with ID",
        "map <MAP>   Change map to MAP",
        "maplist <F> Load maplist F, or default if F is unspecified",
        "nextmap     Load next map in maplist",
        "rconpw <PW> Set remote console password to PW",
        "say <MSG>   Broadcast MSG to all players",
        "quit        Shutdown server",
    };
    EXPECT_EQ(lines, help);
    lines.clear();
    EXPECT_EQ(command("status"), "");
    // The columns are 5, 15, 22 and 7 characters wide, with the deaths unpadded at the end. The
    // nameless connection keeps its row, with a blank name.
    const std::vector<std::string> status = {
        "ID   Name           IP                    Frags  Deaths",
        "0    Ann            10.0.0.1:5000         0      0",
        "1    Bob            10.0.0.2:5001         12     -3",
        "2                   10.0.0.3:5002         0      0",
    };
    EXPECT_EQ(lines, status);

    EXPECT_EQ(command("help", false), "status, kick <ID>, rconpw <PW>, say <MSG>, quit");
    // Every entry is index, colon, blank, name, blank, so the empty name of slot 2 leaves two
    // blanks at the end.
    EXPECT_EQ(command("status", false), "0: Ann 1: Bob 2:  ");
    // A name longer than its column pushes the rest to the right.
    lines.clear();
    server::state.players[0].name = "Annabelle-The-Great";
    command("status");
    EXPECT_EQ(lines.at(1), "0    Annabelle-The-Great10.0.0.1:5000         0      0");
}

TEST_F(ConsoleTest, KickAndBanFindThePlayerByIndexOrName)
{
    struct Case {
        const char* line;
        std::string reply;
        int kickedSlot;    // -1: nobody
        // Wide enough for both the -1 and the longest ban, which doesn't fit in a signed 32-bit
        // number.
        int64_t banMs;     // -1: no ban
    };
    // "1x" counts as index 1, as the number at its front is enough. A ban without a time lasts 10
    // minutes, and 0 minutes is still passed on as a ban. The huge time is cut to 71582 minutes,
    // the most whose milliseconds fit in 32 unsigned bits: 4294920000, where one more minute would
    // pass 4294967295.
    const Case cases[] = {
        {"kick 1", "Kicked player.", 1, -1},
        {"KICK Bob", "Kicked player.", 1, -1},
        {"kick 1x", "Kicked player.", 1, -1},
        {"kick 2", "Kicked player.", 2, -1},  // connected without a name
        {"kick Nobody", "No player with ID/name Nobody", -1, -1},
        {"kick 7", "No player with ID/name 7", -1, -1},
        {"kick -1", "No player with ID/name -1", -1, -1},
        {"ban 0", "Banned player for 10 minute(s).", 0, 600000},
        {"ban Ann 0", "Banned player for 0 minute(s).", 0, 0},
        {"ban Ann 1", "Banned player for 1 minute(s).", 0, 60000},
        {"ban 0 99999999", "Banned player for 71582 minute(s).", 0, 71582ll * 60000},
        {"ban 0 soon", "Usage: ban <ID/name> <time>", -1, -1},
        {"ban 0 -5", "Usage: ban <ID/name> <time>", -1, -1},
        {"ban Zed 5", "No player with ID/name Zed", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The fake link only records what it is told to close and nothing is pumped between rows,
        // so a kicked player is still in the slot when the next row looks for the same one.
        link.closed.clear();
        link.bans.clear();
        link.clearSent();
        EXPECT_EQ(command(c.line), c.reply);
        if (c.kickedSlot < 0) {
            EXPECT_TRUE(link.closed.empty());
        } else {
            ASSERT_EQ(link.closed.size(), 1u);
            EXPECT_EQ(link.closed[0], FakeLink::addressFor(c.kickedSlot));
            // The player is told the reason in a message of its own, besides being closed.
            const auto told = link.receivedBy(c.kickedSlot, 98);
            ASSERT_EQ(told.size(), 1u);
            EXPECT_EQ(cm::getText(told[0], 5, 64), c.banMs < 0 ? "Kicked by console." : "Banned by console.");
        }
        if (c.banMs < 0) {
            EXPECT_TRUE(link.bans.empty());
        } else {
            ASSERT_EQ(link.bans.size(), 1u);
            // All the bans in the table hit Ann, and they name her address without the port, so
            // another connection from there falls under them too.
            EXPECT_EQ(link.bans[0].first, "10.0.0.1");
            EXPECT_EQ(link.bans[0].second, static_cast<uint32_t>(c.banMs));
        }
    }
    // Comes from the row "ban Ann 1"; the log keeps the plural for one minute, unlike the
    // "minute(s)" of the reply.
    EXPECT_TRUE(logged("Banning Ann for 1 minutes, reason: \"Banned by console.\"."));
}

TEST_F(ConsoleTest, SaySendsTheWordsWithSingleBlanksToEveryone)
{
    EXPECT_EQ(command("say hello   world"), "");
    // Slot 2 is included: a broadcast also reaches a connection that hasn't sent its player
    // information.
    for (int slot : {0, 1, 2}) {
        const auto got = link.receivedBy(slot, 90);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), 135u);
        EXPECT_EQ(cm::get32(got[0], 1), -1);
        EXPECT_EQ(got[0][5], 0);
        EXPECT_EQ(got[0][6], 0);
        // Each word is sent with one blank behind it, which is where the blank at the end comes
        // from.
        EXPECT_EQ(cm::getText(got[0], 7, 128), "hello world ");
    }
    link.clearSent();
    command("say " + std::string(200, 'x'));
    // The 200 letters are cut to the 128 of the text field, which they fill without a closing
    // zero.
    EXPECT_EQ(cm::getText(link.receivedBy(0, 90).at(0), 7, 128), std::string(128, 'x'));
}

TEST_F(ConsoleTest, MapCommandsTellThePlayersAndMapListsReplaceTheRotation)
{
    EXPECT_EQ(command("map beta"), "Changing map to beta");
    EXPECT_EQ(cm::getText(link.receivedBy(0, 90).at(0), 7, 128), "Admin changed map, changing map to beta");
    link.clearSent();
    EXPECT_EQ(command("map beta"), "Changing map to beta") << "the same map restarts";
    // The restart is announced with a message even though the map's name hasn't changed.
    EXPECT_EQ(link.receivedBy(1, 93).size(), 1u);

    writeFile("other.txt", "beta\nalpha beta\n");
    EXPECT_EQ(command("maplist other.txt"), "");
    // Blanks and line ends both separate names, and a map listed twice is kept twice, in the order
    // of the file.
    EXPECT_EQ(server::state.mapRotation, (std::deque<std::string>{"beta", "alpha", "beta"}));
    EXPECT_EQ(server::state.currentMap, "beta") << "nothing else changes now";
    link.clearSent();
    EXPECT_EQ(command("nextmap"), "");
    // nextmap takes the name at the front of the new rotation, here "beta".
    EXPECT_EQ(cm::getText(link.receivedBy(0, 90).at(0), 7, 128), "Admin triggered nextmap, changing map to beta");
    EXPECT_EQ(command("maplist missing.txt"), "");
    EXPECT_EQ(server::state.mapRotation, (std::deque<std::string>{"alpha", "beta"})) << "every map of data/maps";
    EXPECT_EQ(command("maplist /etc/passwd"), "");
    EXPECT_EQ(server::state.mapRotation, (std::deque<std::string>{"alpha", "beta"})) << "not a map list: refused";
}

TEST_F(ConsoleTest, ARemoteMapListIsOneBareTextFileInTheServersFolder)
{
    server::state.rconPassword = "pw";
    // Must succeed, or every line below would be answered with the not-authed text instead of the
    // rule under test.
    ASSERT_EQ(remote(0, "auth pw"), std::vector<std::string>{"Successfully authed."});
    // Both files exist, so names such as "lists/../bare.txt" lead to a real list and are refused
    // for their form, not because nothing is there.
    writeFile("lists/sub.txt", "alpha\n");
    writeFile("bare.txt", "beta alpha\n");
    // Every refusal leaves the rotation as it was (a missing list would fall back to all maps).
    server::state.mapRotation = {"beta"};
    for (const char* name : {"lists/sub.txt", "lists/../bare.txt", "../bare.txt", "./bare.txt", "/tmp/bare.txt",
                             "lists\\sub.txt", "..", "bare.cfg", ".txt", ".bare.txt"}) {
        EXPECT_EQ(remote(0, std::string("maplist ") + name), std::vector<std::string>{"Usage: maplist <file.txt>"})
            << name;
        // Checked after each name, because a usage reply alone wouldn't show that the list had
        // been left unloaded.
        EXPECT_EQ(server::state.mapRotation, std::deque<std::string>{"beta"}) << name;
    }
    EXPECT_EQ(remote(0, "maplist bare.txt"), std::vector<std::string>{});
    EXPECT_EQ(server::state.mapRotation, (std::deque<std::string>{"beta", "alpha"}));
    // The operator's console keeps its wider rule: a list in a sub-folder loads.
    EXPECT_EQ(command("maplist lists/sub.txt"), "");
    EXPECT_EQ(server::state.mapRotation, std::deque<std::string>{"alpha"});
}

TEST_F(ConsoleTest, TheConsolesPasswordReplyLeavesThePasswordOut)
{
    EXPECT_EQ(command("rconpw Sw0rdfish"), "Remote console password is now set.");
    EXPECT_EQ(server::state.rconPassword, "Sw0rdfish");
    // The console's lines can be kept or seen by others, so neither the reply nor a line printed
    // on the way may hold the password. The remote form of the reply does quote it, to the player
    // who set it.
    EXPECT_FALSE(anyLineHas("Sw0rdfish"));
}

TEST_F(ConsoleTest, TheRemoteConsoleNeedsItsPasswordAndChangesNothingWithout)
{
    server::state.rconPassword = "s3cret";
    EXPECT_EQ(remote(0, "status"), std::vector<std::string>{NOT_AUTHED});
    EXPECT_TRUE(logged("Received /rcon command, but client wasn't authed."));
    EXPECT_EQ(remote(0, "auth wrong"), std::vector<std::string>{NOT_AUTHED});
    EXPECT_EQ(remote(0, "kick 1"), std::vector<std::string>{NOT_AUTHED});
    EXPECT_EQ(remote(0, "quit"), std::vector<std::string>{NOT_AUTHED});
    // The refused kick and quit had no effect, besides being answered with a refusal.
    EXPECT_TRUE(link.closed.empty());
    EXPECT_TRUE(server::running);

    // Emptied so that the comparison below can demand exactly one line for a successful auth.
    lines.clear();
    EXPECT_EQ(remote(0, "auth s3cret"), std::vector<std::string>{"Successfully authed."});
    EXPECT_EQ(lines, std::vector<std::string>{"Client authed."});
    EXPECT_EQ(remote(0, "kick 1"), std::vector<std::string>{"Kicked player."});
    EXPECT_TRUE(logged("Received /rcon command: kick 1"));
    EXPECT_TRUE(kicked(1));
    EXPECT_EQ(remote(0, "help"), std::vector<std::string>{"status, kick <ID>, rconpw <PW>, say <MSG>, quit"});
    // A wrong password from an authorised player runs as a command.
    EXPECT_EQ(remote(0, "auth wrong"), std::vector<std::string>{UNRECOGNISED});
    // For auth and rconpw the log shows the command word without its argument, while "kick 1"
    // above is logged whole. The loop below checks that none of the passwords got through.
    EXPECT_TRUE(logged("Received /rcon command: auth"));
    EXPECT_EQ(remote(0, "maplist"), std::vector<std::string>{}) << "an empty reply sends nothing";
    EXPECT_EQ(remote(0, "rconpw n3w"), std::vector<std::string>{"Remote console password is now \"n3w\"."});
    EXPECT_TRUE(logged("Received /rcon command: rconpw"));
    // In force at once: further down the old one is refused and the new one accepted.
    EXPECT_EQ(server::state.rconPassword, "n3w");
    for (const char* secret : {"s3cret", "wrong", "n3w"})
        EXPECT_FALSE(anyLineHas(secret)) << secret << "\n" << allLines();

    // Another connection is not authorised by Ann's "auth"; the old password is gone.
    EXPECT_EQ(remote(2, "auth s3cret"), std::vector<std::string>{NOT_AUTHED});
    // The password is read from the sixth character on, so "authXn3w" gives "n3w" just as "auth
    // n3w" would.
    EXPECT_EQ(remote(2, "authXn3w"), std::vector<std::string>{"Successfully authed."}) << "the fifth character is skipped";
    EXPECT_EQ(remote(2, "quit"), std::vector<std::string>{"Quitting."});
    EXPECT_FALSE(server::running);
}

TEST_F(ConsoleTest, RemoteConsoleRightsEndWithTheConnection)
{
    server::state.rconPassword = "pw";
    EXPECT_EQ(remote(1, "auth pw"), std::vector<std::string>{"Successfully authed."});
    // Repeating the right password is answered as an auth again and not run as a command, as a
    // wrong one would be.
    EXPECT_EQ(remote(1, "auth pw"), std::vector<std::string>{"Successfully authed."});
    // The server learns of the end in the pump that follows; without it the slot would still be
    // Bob's when Eve joins.
    link.end(1, false);
    pump();
    // Slot and address are the same as before, so a right remembered by either of them would show
    // up here.
    join(1, "Eve");  // the next connection in that slot, from the same address
    EXPECT_EQ(remote(1, "status"), std::vector<std::string>{NOT_AUTHED});
}

TEST_F(ConsoleTest, WithoutAPasswordOnlyTheListenHostMayUseTheRemoteConsole)
{
    // With no password set, a bare "auth" must not pass as a match of two empty texts.
    server::state.rconPassword.clear();
    EXPECT_EQ(remote(1, "auth"), std::vector<std::string>{"Remote console is disabled."});
    EXPECT_TRUE(logged("Client tried to auth, but rcon is disabled."));
    EXPECT_EQ(remote(1, "status"), std::vector<std::string>{"Remote console is disabled."});

    // The host needs both: the address that marks the connection as the host's, and the flag that
    // says it is authorised.
    server::state.listenHost = FakeLink::addressFor(0);
    server::state.listenHostAuthorized = true;
    EXPECT_EQ(remote(0, "status"), std::vector<std::string>{"0: Ann 1: Bob 2:  "});
    // An empty password switches the remote console off for others and also takes back the host's
    // authorisation, so the host has to auth again. It can do so without a password because its
    // address is still listenHost.
    EXPECT_EQ(remote(0, "rconpw"), std::vector<std::string>{"Remote console is now disabled."});
    EXPECT_EQ(remote(0, "status"), std::vector<std::string>{NOT_AUTHED}) << "the host's right is gone too";
    EXPECT_EQ(remote(0, "auth"), std::vector<std::string>{"Successfully authed."});
    EXPECT_EQ(remote(0, "status"), std::vector<std::string>{"0: Ann 1: Bob 2:  "});
    // Bob sends the same bare "auth" as the host just did and is still refused.
    EXPECT_EQ(remote(1, "auth"), std::vector<std::string>{"Remote console is disabled."});
}

TEST_F(ConsoleTest, ALongRemoteReplyIsCutTo128Characters)
{
    server::state.rconPassword = "pw";
    link.connect(3);
    pump();
    std::string full;
    for (int slot : {0, 1, 2, 3}) {
        const std::string name(32, static_cast<char>('a' + slot));
        // Set directly in the state, with 32 letters, the width of the name field in the client's
        // messages.
        server::state.players[static_cast<std::size_t>(slot)].name = name;
        full += std::to_string(slot) + ": " + name + " ";
    }
    remote(0, "auth pw");
    link.clearSent();
    send(0, cm::chat("status", false, true));
    const auto got = link.receivedBy(0, 90);
    ASSERT_EQ(got.size(), 1u);
    // Each entry takes 1 + 2 + 32 + 1 = 36 characters, so four make 144. Three connections would
    // give 108, which fits and would test nothing.
    ASSERT_GT(full.size(), 128u);
    // Compares the raw bytes after the 7 of the header, since getText would stop at a zero and
    // hide a terminator. The cut falls inside the fourth name: 108 characters, then "3: " and 17
    // letters.
    EXPECT_EQ(std::string(got[0].begin() + 7, got[0].end()), full.substr(0, 128)) << "no terminator";
}

}  // namespace
