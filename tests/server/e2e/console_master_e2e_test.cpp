// The real server program: console commands on standard input, the remote console over
// chat lines, bans, and the exchange with the master server stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "harness.h"

namespace e2e {
namespace {

// The stand-in is up before the first test and down after the last.
class StandInEnvironment : public ::testing::Environment {
public:
    void SetUp() override { startStandIn(); }
    void TearDown() override { stopStandIn(); }
};
// The constant exists for its initialiser, which registers the environment before main runs the
// tests. GoogleTest takes ownership of the object and deletes it.
const auto* const standInEnvironment = ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

enum Port : uint16_t {
    CONSOLE = 12001,
    REMOTE = 12002,
    BAN = 12003,
    LISTED = 12010,
    VERIFY_A = 12011,
    VERIFY_B = 12012,
    ELSEWHERE = 12013,
    BAD_MASTER_PORT = 12014,
    OTHER_MASTER = 12031,  // a master stand-in of the test's own
    NO_MASTER = 12020,
};

const std::string UNRECOGNISED = "Unrecognised command. Use \"help\" to view list of commands.";
const std::string NOT_AUTHED = "Not authed, use \"/rcon auth <PASSWORD>\" to auth.";

bool ready(ServerProcess& server) { return server.waitFor("My external ID: ", 10s); }

// A sender of -1 in the four bytes after the id marks a line from the server itself. The size is
// tested first, so get32 stays inside the message.
bool isServerChat(const Bytes& b) { return b.size() == 135 && cm::get32(b, 1) == -1; }

std::string column(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// A player that has joined: connected and its information sent and exchanged.
void join(TestClient& player, uint16_t port, const std::string& name, ServerProcess& server)
{
    // Marked before connecting, so that the line logged for an earlier player cannot satisfy the
    // wait below. A failed ASSERT leaves only this function; the calling test carries on.
    const std::size_t from = server.mark();
    ASSERT_TRUE(player.connect(port)) << server.output();
    player.send(cm::info(name));
    ASSERT_TRUE(server.waitFor("A connection is incoming.", 3s, from));
}

// A remote-console line and the server's answer to it.
std::string rcon(TestClient& player, const std::string& text)
{
    // The last argument sets this apart from plain chat. If no server line comes within 3 s, the
    // caller gets "<no reply>", so its EXPECT_EQ fails with readable text instead of an empty
    // optional being read.
    player.send(cm::chat(text, false, true));
    auto reply = player.expect(90, 3s, isServerChat);
    return reply ? chatText(*reply) : "<no reply>";
}

// One server goes through the whole sequence, so order matters: Ann and Bob must hold IDs 0 and 1
// for the status table, Bob must stay until his kick, and quit comes last.
TEST(ServerConsole, CommandsTypedOnTheConsoleGiveTheirReplies)
{
    Fixture fx(CONSOLE);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server)) << server.output();
    TestClient ann, bob;
    join(ann, CONSOLE, "Ann", server);
    join(bob, CONSOLE, "Bob", server);
    // This line names both players, so both are known to the server before status is asked for.
    ASSERT_TRUE(server.waitFor("Sending info: Bob and Ann (index 0)."));

    std::size_t from = server.mark();
    // Typed in capitals, so the command word has to match whatever its case. The wait is for the
    // quit line, and the opening lines must have arrived by then for the find below to succeed.
    server.type("HELP");
    ASSERT_TRUE(server.waitFor("quit        Shutdown server\n", 3s, from)) << server.after(from);
    EXPECT_NE(server.after(from).find("Available commands:\nstatus      View list of connected players\n"
                                      "kick <ID>   Kick player with ID\n"),
              std::string::npos);

    from = server.mark();
    server.type("status");
    // The widths match the header: "ID" and three spaces make 5, "Frags" and two spaces make 7.
    // The last column has no padding, so the row ends right after the deaths.
    const std::string annLine = column("0", 5) + column("Ann", 15) +
                                column("127.0.0.1:" + std::to_string(ann.localPort()), 22) + column("0", 7) + "0";
    const std::string bobLine = column("1", 5) + column("Bob", 15) +
                                column("127.0.0.1:" + std::to_string(bob.localPort()), 22) + column("0", 7) + "0";
    // Bob's row comes second, so once it is there Ann's can be checked too, directly under the
    // header.
    ASSERT_TRUE(server.waitFor(bobLine + "\n", 3s, from)) << server.after(from);
    EXPECT_NE(server.after(from).find("ID   Name           IP                    Frags  Deaths\n" + annLine + "\n"),
              std::string::npos)
        << server.after(from);

    struct Case {
        const char* line;
        std::string reply;
    };
    // Run in order against the same server. The lines that only draw an error or usage text come
    // first; the two that change something, rconpw and map desert, come last.
    const Case cases[] = {
        {"frobnicate", UNRECOGNISED},
        {"map", "Usage: map <mapname>"},
        {"map nowhere", "Map not found!"},
        {"kick", "Usage: kick <ID/name>"},
        {"kick Nobody", "No player with ID/name Nobody"},
        {"ban", "Usage: ban <ID/name> <time>"},
        {"rconpw Sw0rdfish", "Remote console password is now set."},
        {"map desert", "Changing map to desert"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(server.command(c.line, c.reply)) << c.line << "\n" << server.output();
    // The closing quote is part of the search because the remote console's reply has the form: is
    // now "n3w-Word". The typed command's reply must not take that form.
    EXPECT_FALSE(server.saw("Sw0rdfish\"")) << "the console's reply leaves the password out";
    auto changed = ann.expect(90, 3s, [](const Bytes& m) {
        return isServerChat(m) && chatText(m) == "Admin changed map, changing map to desert";
    });
    EXPECT_TRUE(changed);

    server.type("say hello   world");
    // The three typed spaces arrive as one and a space follows the last word, so the comparison
    // needs "hello world " with its trailing space.
    auto said = bob.expect(90, 3s, [](const Bytes& m) { return isServerChat(m) && chatText(m) == "hello world "; });
    EXPECT_TRUE(said);

    ASSERT_TRUE(server.command("kick Bob", "Kicked player."));
    // Message 98 has its text at offset 5, after the id byte and four more. Bob gets the reason
    // before the notification that ends his connection; Ann gets the same kind of message with
    // "was kicked." instead.
    auto reason = bob.expect(98);
    ASSERT_TRUE(reason);
    EXPECT_EQ(cm::getText(*reason, 5, 64), "Kicked by console.");
    EXPECT_TRUE(bob.expect(net::ID_DISCONNECTION_NOTIFICATION));
    auto told = ann.expect(98);
    ASSERT_TRUE(told);
    EXPECT_EQ(cm::getText(*told, 5, 64), "was kicked.");
    EXPECT_TRUE(server.waitFor("Bob disconnected."));

    ASSERT_TRUE(server.command("quit", "Quitting."));
    EXPECT_EQ(server.waitExit(), 0) << server.output();
}

// Follows the remote password through its states: set by the config, replaced by an authed client,
// removed, then set again from the console. Each stage depends on the rights left by the one
// before, so the steps cannot be reordered.
TEST(ServerConsole, TheRemoteConsoleAnswersAfterAuthAndARemoteQuitStopsTheServer)
{
    Fixture fx(REMOTE);
    fx.config("rconPassword = \"s3cret-Word\"");
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server)) << server.output();
    TestClient admin, other;
    join(admin, REMOTE, "Admin", server);
    join(other, REMOTE, "Other", server);
    ASSERT_TRUE(server.waitFor("Sending info: Other and Admin (index 0)."));

    // Unauthorised: told so, and nothing happens.
    EXPECT_EQ(rcon(other, "kick 0"), NOT_AUTHED);
    EXPECT_EQ(rcon(other, "auth wrong-Word"), NOT_AUTHED);
    EXPECT_EQ(rcon(other, "quit"), NOT_AUTHED);
    // Admin holds slot 0, the target of the refused "kick 0", so a message 98 here would mean the
    // kick had been carried out.
    EXPECT_TRUE(admin.none(98, 300ms));
    EXPECT_TRUE(server.saw("Received /rcon command, but client wasn't authed."));
    // With no time to wait, -1 means the process is still running, so the refused quit did
    // nothing.
    EXPECT_EQ(server.waitExit(0ms), -1);

    EXPECT_EQ(rcon(admin, "auth s3cret-Word"), "Successfully authed.");
    EXPECT_TRUE(server.waitFor("Client authed."));
    EXPECT_EQ(rcon(admin, "help"), "status, kick <ID>, rconpw <PW>, say <MSG>, quit");
    EXPECT_EQ(rcon(admin, "status"), "0: Admin 1: Other ");
    EXPECT_EQ(rcon(admin, "map nowhere"), "Map not found!");
    // A remote map list is one bare name in the server's folder.
    writeFile(fx.dir / "lists/sub.txt", "desert\n");
    // The first path names a file that was just written, so its refusal comes from the form of the
    // name and not from a failed open. The last one leads back to the same place as the bare
    // maplist.txt accepted below.
    for (const char* list : {"lists/sub.txt", "../maplist.txt", "lists/../maplist.txt"})
        EXPECT_EQ(rcon(admin, std::string("maplist ") + list), "Usage: maplist <file.txt>") << list;
    // Shows that no reply to the refused paths is still on its way, so the silence after the next
    // send can be put down to the bare name.
    EXPECT_TRUE(admin.none(90, 200ms, isServerChat)) << "a bare name loads without a reply";
    admin.send(cm::chat("maplist maplist.txt", false, true));
    EXPECT_TRUE(admin.none(90, 300ms, isServerChat));
    EXPECT_EQ(rcon(admin, "rconpw n3w-Word"), "Remote console password is now \"n3w-Word\".");
    // The log names the command without its argument, although the reply to the admin shows the
    // new password in full.
    EXPECT_TRUE(server.waitFor("Received /rcon command: rconpw"));
    EXPECT_EQ(rcon(other, "auth s3cret-Word"), NOT_AUTHED) << "the old password is gone";
    EXPECT_EQ(rcon(other, "auth n3w-Word"), "Successfully authed.");

    // Without a password nobody may, until the operator sets one again.
    EXPECT_EQ(rcon(other, "rconpw"), "Remote console is now disabled.");
    // Admin had authed earlier, yet is told the console is disabled and not that auth is needed:
    // removing the password goes ahead of any client's rights.
    EXPECT_EQ(rcon(admin, "status"), "Remote console is disabled.");
    EXPECT_TRUE(server.waitFor("Client tried to auth, but rcon is disabled."));
    ASSERT_TRUE(server.command("rconpw again-Word", "Remote console password is now set."));
    EXPECT_EQ(rcon(admin, "status"), NOT_AUTHED) << "rights went with the password";
    EXPECT_EQ(rcon(admin, "auth again-Word"), "Successfully authed.");

    // Searched once all four have been used, in the config, over chat or on the console. The wrong
    // guess is held to the same rule as the real passwords.
    for (const char* secret : {"s3cret-Word", "wrong-Word", "n3w-Word", "again-Word"})
        EXPECT_FALSE(server.saw(secret)) << secret << " reached the log:\n" << server.output();

    EXPECT_EQ(rcon(admin, "quit"), "Quitting.");
    EXPECT_EQ(server.waitExit(5s), 0) << "no typed line needed\n" << server.output();
    EXPECT_FALSE(fs::exists(fx.contentDir()));
}

TEST(ServerConsole, ABanRefusesThatMachineButNotOthers)
{
    Fixture fx(BAN);
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server)) << server.output();
    TestClient watcher;
    join(watcher, BAN, "Watcher", server);
    {
        TestClient bob(0, "127.0.0.2");
        join(bob, BAN, "Bob", server);
        ASSERT_TRUE(server.waitFor("Sending info: Bob and Watcher (index 0)."));
        // A time that is not a number gets the usage text and must leave Bob connected, since the
        // next command still has to find him by name.
        EXPECT_TRUE(server.command("ban Bob soon", "Usage: ban <ID/name> <time>"));
        ASSERT_TRUE(server.command("ban Bob 1", "Banned player for 1 minute(s).")) << server.output();
        auto reason = bob.expect(98);
        ASSERT_TRUE(reason);
        EXPECT_EQ(cm::getText(*reason, 5, 64), "Banned by console.");
        EXPECT_TRUE(bob.expect(net::ID_DISCONNECTION_NOTIFICATION));
    }
    EXPECT_TRUE(server.saw("Banning Bob for 1 minutes, reason: \"Banned by console.\"."));
    ASSERT_TRUE(server.waitFor("Bob disconnected."));

    // A new client that shares only the address with Bob, whose own client went with the block
    // above. The answer must be the banned id, so a plain timeout would not pass.
    TestClient again(0, "127.0.0.2");
    EXPECT_FALSE(again.connect(BAN));
    EXPECT_EQ(again.answer(), net::ID_CONNECTION_BANNED);
    TestClient local;
    EXPECT_TRUE(local.connect(BAN)) << "another machine still gets in";
}

// The newest row the stand-in holds for the server on the game port, when there is one.
// (A connection that the stand-in closes itself keeps its rows there.)
std::optional<net::Table::Row> rowOf(uint16_t gamePort)
{
    // A local copy of the table, so the rows stay put during the loop. Later matches overwrite
    // earlier ones, so the last row for the port is returned; a table without a Host column
    // matches nothing.
    const net::Table table = standIn().table();
    const int host = table.ColumnIndex("Host");
    std::optional<net::Table::Row> newest;
    for (const net::Table::Row& row : table.GetRows())
        if (host >= 0 && row.cells[std::size_t(host)].c == "127.0.0.1:" + std::to_string(gamePort))
            newest = row;
    return newest;
}

// Waits until the server's row satisfies the test.
std::optional<net::Table::Row> waitRow(uint16_t gamePort, const std::function<bool(const net::Table::Row&)>& test,
                                       ms timeout = 3s)
{
    // The row is tested before the deadline, so even a zero timeout gets one look. What comes back
    // is a snapshot: later changes at the master don't show in it, and callers wait again for a
    // fresh one.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto row = rowOf(gamePort);
        if (row && test(*row))
            return row;
        if (std::chrono::steady_clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

std::string cellText(const net::Table::Row& row, const char* column)
{
    // The index comes from the current table while the row may be from an earlier one, which works
    // as long as the columns keep their order. The name must be a column the table has.
    return row.cells[std::size_t(standIn().table().ColumnIndex(column))].c;
}

double cellNumber(const net::Table::Row& row, const char* column)
{
    return row.cells[std::size_t(standIn().table().ColumnIndex(column))].i;
}

// The server's address as the master sees it, from its "My external ID" line.
net::PlayerID externalId(ServerProcess& server)
{
    const std::string out = server.output();
    const std::string label = "My external ID: ";
    net::PlayerID id;
    const std::size_t at = out.find(label);
    if (at == std::string::npos)
        return id;
    const std::size_t colon = out.find(':', at + label.size());
    const std::size_t end = out.find('\n', at);
    if (colon == std::string::npos || end == std::string::npos || colon > end)
        return id;
    const std::string ip = out.substr(at + label.size(), colon - at - label.size());
    net::PlayerID::fromString(ip, static_cast<uint16_t>(std::stoi(out.substr(colon + 1, end - colon - 1))), id);
    return id;
}

net::PlayerID addressIn(const Bytes& m, std::size_t at)
{
    net::PlayerID id;
    // The four address bytes are copied in the order they have in the message, while the port is
    // built low byte first: EA 2E gives 12010. The message must reach six bytes past the offset.
    std::memcpy(&id.binaryAddress, m.data() + at, 4);
    id.port = static_cast<uint16_t>(m[at + 4] | (m[at + 5] << 8));
    return id;
}

// Takes one row through its life: added at start, updated in place on a map change, written anew
// after the master closes the connection, and gone after quit. Row ids tell an update from a new
// row.
TEST(ServerMaster, TheServersRowIsAddedUpdatedAndWrittenAgainAfterALoss)
{
    Fixture fx(LISTED);
    fx.config("name = \"Listed Server\"\nmaxPlayers = 6");
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server)) << server.output();
    EXPECT_TRUE(server.saw("Connected to master server."));
    const net::PlayerID seen = externalId(server);
    ASSERT_NE(seen, net::UNASSIGNED_PLAYER_ID) << server.output();
    EXPECT_EQ(seen.toString(), "127.0.0.1");

    // Any row will do here; the wait is needed because the server can be ready before its row
    // shows up in the table.
    auto row = waitRow(LISTED, [](const net::Table::Row&) { return true; });
    ASSERT_TRUE(row) << "no row";
    EXPECT_EQ(cellText(*row, "Name"), "Listed Server");
    EXPECT_EQ(cellText(*row, "Map"), "canyon");
    EXPECT_EQ(cellNumber(*row, "Players"), 0);
    EXPECT_EQ(cellNumber(*row, "Maxplayers"), 6);
    const uint32_t firstId = row->id;

    TestClient player;
    // This player connects but never sends its information, which is what gives the later count of
    // 1 its meaning.
    ASSERT_TRUE(player.connect(LISTED));
    auto info = player.expect(94, 8s);
    ASSERT_TRUE(info) << server.output();
    EXPECT_EQ(addressIn(*info, 5), seen) << "game information names the server as the master sees it";

    ASSERT_TRUE(server.command("map desert", "Changing map to desert"));
    // The console reply can come before the master has the change, so the wait is for the Map cell
    // itself.
    row = waitRow(LISTED, [](const net::Table::Row& r) { return cellText(r, "Map") == "desert"; });
    ASSERT_TRUE(row) << "not updated";
    EXPECT_EQ(row->id, firstId) << "the same row, updated";
    EXPECT_EQ(cellNumber(*row, "Players"), 1) << "a connection counts before its player information";

    // The master drops the server: it reconnects, tells its players again and is listed anew.
    const std::size_t from = server.mark();
    // The connection is picked by the address the master knows, and the mark above keeps the first
    // "Connected to master server." from counting as the reconnect.
    standIn().closeConnection(seen);
    ASSERT_TRUE(server.waitFor("Connected to master server.", 8s, from)) << server.after(from);
    auto join = player.expect(85, 3s);
    ASSERT_TRUE(join);
    EXPECT_EQ(join->size(), 13u);
    EXPECT_EQ(cm::get32(*join, 1), 0);
    // The row of the closed connection may still be in the table with map desert, so only a
    // different id proves a new listing.
    row = waitRow(LISTED, [&](const net::Table::Row& r) { return r.id != firstId; });
    ASSERT_TRUE(row) << "not listed again\n" << server.output();
    EXPECT_EQ(cellText(*row, "Map"), "desert");
    EXPECT_EQ(addressIn(*join, 5).toString(), "127.0.0.1");

    ASSERT_TRUE(server.command("quit", "Quitting."));
    EXPECT_EQ(server.waitExit(), 0);
    // Polls for up to 3 s, 300 times 10 ms. rowOf would also find a row left from before the loss,
    // so the port must have none at all.
    for (int i = 0; i < 300 && rowOf(LISTED); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(rowOf(LISTED)) << "a stopped server's row goes with its connection";
}

// How many events of the stand-in contain the text.
std::size_t standInEvents(const std::string& text)
{
    std::size_t n = 0;
    // An event adds one however often the text occurs in it.
    for (const std::string& e : standIn().events())
        n += e.find(text) != std::string::npos;
    return n;
}

bool waitStandInEvents(const std::string& text, std::size_t count, ms timeout = 5s)
{
    // Waiting for a count and not mere presence lets a caller ask for a second event with the same
    // text, as the verification rounds do.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (standInEvents(text) < count) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ServerMaster, ALoggedInPlayerStaysVerifiedAndOneNotLoggedInIsDisconnected)
{
    // Two servers, so that each player is the one in slot 0 that "verify" challenges.
    Fixture fa(VERIFY_A), fb(VERIFY_B);
    fa.config("addToMaster = 1");
    fb.config("addToMaster = 1");
    ServerProcess serverA(fa), serverB(fb);
    ASSERT_TRUE(ready(serverA)) << serverA.output();
    ASSERT_TRUE(ready(serverB)) << serverB.output();

    MasterSession annMaster, bobMaster;
    TestClient ann, bob, watcher;
    ASSERT_TRUE(annMaster.connect());
    ASSERT_TRUE(annMaster.login("Ann", "annpw", ann.localPort()));
    ASSERT_TRUE(bobMaster.connect());  // connected, never logged in
    forwardToMaster(ann, annMaster);
    forwardToMaster(bob, bobMaster);

    join(ann, VERIFY_A, "Ann", serverA);
    // Bob has to join before Watcher to get slot 0, the one that is challenged.
    join(bob, VERIFY_B, "Bob", serverB);
    join(watcher, VERIFY_B, "Watcher", serverB);
    ASSERT_TRUE(ann.expect(94, 8s));
    ASSERT_TRUE(bob.expect(94, 8s));
    const std::string annAtMaster = "127.0.0.1:" + std::to_string(annMaster.localPort());
    const std::string bobAtMaster = "127.0.0.1:" + std::to_string(bobMaster.localPort());
    // The master has to have recorded who joined which server before a verification is asked for,
    // so both events are awaited first.
    ASSERT_TRUE(waitStandInEvents(annAtMaster + " joined server " + externalId(serverA).toStringWithPort(), 1));
    ASSERT_TRUE(waitStandInEvents(bobAtMaster + " joined server " + externalId(serverB).toStringWithPort(), 1));

    // Two rounds for Ann, each confirmed through her login.
    for (std::size_t round = 1; round <= 2; ++round) {
        // The event count is cumulative: round 2 asks for two confirmations, so the one from round
        // 1 cannot pass for it.
        serverA.type("verify");
        auto challenge = ann.expect(84, 3s);
        ASSERT_TRUE(challenge) << serverA.output();
        EXPECT_EQ(challenge->size(), 22u);
        // Bytes 14 to 19 carry an address whose port is Ann's game port, the same one her login
        // gave.
        EXPECT_EQ(addressIn(*challenge, 14).port, ann.localPort());
        ASSERT_TRUE(waitStandInEvents("Verification from " + annAtMaster + " confirmed", round));
    }
    serverB.type("verify");
    ASSERT_TRUE(bob.expect(84, 3s));
    ASSERT_TRUE(waitStandInEvents("Verification from " + bobAtMaster + " dropped: not logged in.", 1));

    auto reason = bob.expect(98, 17s);
    ASSERT_TRUE(reason) << serverB.output();
    EXPECT_EQ(cm::getText(*reason, 5, 64), "Verification failed, log in to master server.");
    EXPECT_TRUE(bob.expect(net::ID_DISCONNECTION_NOTIFICATION));
    auto told = watcher.expect(98, 3s);
    ASSERT_TRUE(told);
    EXPECT_EQ(cm::getText(*told, 5, 64), "was kicked.");
    EXPECT_TRUE(serverB.saw("Kicking Bob, reason: \"Verification failed, log in to master server.\"."));

    // Ann's challenges are older than Bob's by now: had they counted for nothing, she
    // would have gone first.
    EXPECT_TRUE(ann.none(98, 500ms));
    EXPECT_FALSE(serverA.saw("Kicking Ann"));
    const std::size_t from = serverA.mark();
    serverA.type("status");
    // Asks the server itself whether Ann still holds slot 0. The ID is padded to five characters,
    // and the space after the name keeps a longer name that starts with "Ann" from matching.
    EXPECT_TRUE(serverA.waitFor("0    Ann ", 3s, from)) << serverA.after(from);
}

// The row for the game port in that master's table, waited for.
bool listedAt(const master::MasterServer& master, uint16_t gamePort, ms timeout = 5s)
{
    // Like rowOf, but for whichever master is passed in. With a timeout of 0 ms it looks exactly
    // once.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const net::Table table = master.table();
        const int host = table.ColumnIndex("Host");
        for (const net::Table::Row& row : table.GetRows())
            if (host >= 0 && row.cells[std::size_t(host)].c == "127.0.0.1:" + std::to_string(gamePort))
                return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(ServerMaster, TheMasterSettingsNameWhereTheServerRegisters)
{
    master::Options options;
    options.port = OTHER_MASTER;
    master::MasterServer other(options);
    // Has to be listening before the server process starts, since the server is expected to have
    // connected by the time it is ready.
    ASSERT_TRUE(other.start());

    Fixture fx(ELSEWHERE);
    fx.config("masterHost = \"127.0.0.1\"\nmasterPort = " + std::to_string(OTHER_MASTER));
    ServerProcess server(fx);
    ASSERT_TRUE(ready(server)) << server.output();
    EXPECT_TRUE(server.saw("Connected to master server.")) << server.output();
    EXPECT_TRUE(listedAt(other, ELSEWHERE)) << server.output();
    // Checked after the row was found at the other master, so its absence here is not just a
    // matter of being early.
    EXPECT_FALSE(rowOf(ELSEWHERE)) << "nothing at the built-in master";
    ASSERT_TRUE(server.command("quit", "Quitting."));
    EXPECT_EQ(server.waitExit(), 0);

    // A port no master can have: the built-in address, and a line saying so.
    Fixture bad(BAD_MASTER_PORT);
    // Cut to 16 bits, 70000 would become 4464, a usable port, so the expected message depends on
    // the range being checked on the full number.
    bad.config("masterPort = 70000");
    ServerProcess fallback(bad);
    ASSERT_TRUE(ready(fallback)) << fallback.output();
    EXPECT_TRUE(fallback.saw("masterPort is outside 1 to 65535, using " + std::to_string(CV_MASTER_PORT) + "."))
        << fallback.output();
    EXPECT_TRUE(waitRow(BAD_MASTER_PORT, [](const net::Table::Row&) { return true; })) << fallback.output();
    // The row has already been seen at the built-in master, so a single look is enough.
    EXPECT_FALSE(listedAt(other, BAD_MASTER_PORT, 0ms));
    ASSERT_TRUE(fallback.command("quit", "Quitting."));
    EXPECT_EQ(fallback.waitExit(), 0);
    other.stop();
}

TEST(ServerMaster, WithoutAMasterTheServerPlaysOnAndSaysWhyItIsNotListed)
{
    stopStandIn();
    struct Restart {
        ~Restart() { startStandIn(); }
    } restart;
    Fixture fx(NO_MASTER);
    ServerProcess server(fx);
    ASSERT_TRUE(server.waitFor("this server is not listed until it can.", 12s)) << server.output();
    ASSERT_TRUE(ready(server));
    // CV_MASTER_HOST is a string literal macro, so the pieces join at compile time.
    EXPECT_TRUE(server.saw("Couldn't connect to the master server at " CV_MASTER_HOST ":"));
    EXPECT_TRUE(server.saw("My external ID: 255.255.255.255:65535"));

    TestClient a, b;
    join(a, NO_MASTER, "A", server);
    join(b, NO_MASTER, "B", server);
    auto info = a.expect(94, 8s);
    ASSERT_TRUE(info) << server.output();
    EXPECT_EQ(addressIn(*info, 5), net::UNASSIGNED_PLAYER_ID);
    b.send(cm::chat("anyone there?"));
    // Matched by text alone: the line comes from another player, so isServerChat would not fit. It
    // shows that chat is relayed with no master around.
    auto line = a.expect(90, 3s, [](const Bytes& m) { return chatText(m) == "anyone there?"; });
    EXPECT_TRUE(line) << server.output();
    ASSERT_TRUE(server.command("quit", "Quitting."));
    EXPECT_EQ(server.waitExit(), 0);
}

}  // namespace
}  // namespace e2e
