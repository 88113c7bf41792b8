// The master server stand-in in process: accounts, logins, the server table and the
// forwarding of verification challenges. Ports 10300-10399.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/bytes.h"
#include "platform/net/database.h"
#include "tests/platform/net/net_test_util.h"
#include "tools/master/master_server.h"

using namespace net;
using namespace nettest;

namespace {

// Builds an 82-byte login: the id at 0, four zero bytes, the user at 5, the digest at 37 and the
// game port at 78. The digest field has 41 bytes for 40 hex digits and a closing zero.
std::vector<uint8_t> loginMessage(const std::string& user, const std::string& digest, int32_t gamePort)
{
    ByteWriter w;
    w.u8(81);
    w.zeros(4);
    w.text(user, 32);
    w.text(digest, 41);
    w.i32(gamePort);
    return w.data;
}

// The caller picks the length and offset because the messages carry a player's address in
// different places. Six bytes are written from `at`, so `at + 6` must not exceed `length`; the
// rest stays zero. The port goes in low byte first: 23456 is 0x5BA0, so 0xA0 comes before 0x5B.
std::vector<uint8_t> addressMessage(uint8_t id, size_t length, size_t at, PlayerID a)
{
    std::vector<uint8_t> b(length, 0);
    b[0] = id;
    std::memcpy(b.data() + at, &a.binaryAddress, 4);
    b[at + 4] = uint8_t(a.port);
    b[at + 5] = uint8_t(a.port >> 8);
    return b;
}

// ID_VERIFY as a game server sends it to one of its players.
std::vector<uint8_t> challenge(const char* text, PlayerID player)
{
    auto b = addressMessage(84, 22, 14, player);
    // Copies exactly eight characters into bytes 5 to 12, so `text` must have at least that many.
    // Byte 13 stays zero, and the player's address follows at 14.
    std::memcpy(b.data() + 5, text, 8);
    return b;
}

// One side of the exchange: a peer with the database client, connected to the master.
struct Side {
    // Members are destroyed in reverse order, so the inbox goes before the peer it was built on.
    Peer peer;
    LightweightDatabaseClient db;
    std::unique_ptr<Inbox> in;
    PlayerID master;

    // Must succeed before any other method is used: the inbox is null until the peer has been
    // initialised, and `master` is set only here. Success means that the master accepted the
    // connection, not just that the attempt began.
    bool connect(uint16_t port, uint16_t localPort = 0)
    {
        peer.AttachPlugin(&db);
        if (!peer.Initialize(1, localPort, 1))
            return false;
        in = std::make_unique<Inbox>(peer);
        master = loopback(port);
        return peer.Connect("127.0.0.1", port, nullptr, 0) && in->expect(ID_CONNECTION_REQUEST_ACCEPTED).has_value();
    }
    // Detaches the plugin while both objects still exist; `db` is destroyed before `peer`, which
    // would otherwise still have it attached.
    ~Side()
    {
        peer.Disconnect(0);
        peer.DetachPlugin(&db);
    }
    bool send(const std::vector<uint8_t>& b) { return sendBytes(peer, b, master); }
    // This peer's address as the other end sees it. The master keeps its sessions by connection
    // address, so the tests use this to ask about or act on their own connection.
    PlayerID seenAs() const { return peer.GetExternalID(UNASSIGNED_PLAYER_ID); }

    // Adds a row, or with `hasId` updates row `id`. The result covers only the sending; whether
    // the master took the row shows in its answer, which rowId() reads. Map is left out on purpose
    // of the four cells, so it comes back empty in a query, and Maxplayers is 12 throughout.
    bool addRow(const std::string& host, const std::string& name, double players, bool hasId = false,
                uint32_t id = 0)
    {
        std::vector<DatabaseCellUpdate> cells(4);
        cells[0] = {"Host", Table::STRING, {}};
        cells[0].cellValue.Set(host);
        cells[1] = {"Name", Table::STRING, {}};
        cells[1].cellValue.Set(name);
        cells[2] = {"Players", Table::NUMERIC, {}};
        cells[2].cellValue.Set(players);
        cells[3] = {"Maxplayers", Table::NUMERIC, {}};
        cells[3].cellValue.Set(12.0);
        // Before `::` only namespaces, types and templates are looked up, so `master::TABLE_NAME`
        // means the namespace although the struct has a member of that name; `this->master` is the
        // address to send to.
        return db.UpdateRow(master::TABLE_NAME, nullptr, hasId ? RUM_UPDATE_EXISTING_ROW : RUM_ADD_NEW_ROW, hasId, id,
                            cells.data(), unsigned(cells.size()), this->master, false);
    }
    // Waits for the answer to a row update: nine bytes, with the row id after the message id and
    // four skipped bytes. Empty when no answer comes or its length differs, so comparing the
    // result with a number fails in both cases.
    std::optional<int32_t> rowId()
    {
        auto m = in->expect(88);
        if (!m || m->bytes.size() != 9)
            return std::nullopt;
        ByteReader r(m->bytes.data(), 9);
        r.skip(5);
        return r.i32();
    }
    // Empty when the request cannot be sent, no table arrives within two seconds or the table
    // cannot be read. A refusal has another message id and so also ends as empty; tests that want
    // to see the refusal itself call db.QueryTable directly.
    std::optional<Table> query(const char* table = master::TABLE_NAME, const char* password = nullptr)
    {
        if (!db.QueryTable(table, password, nullptr, 0, nullptr, 0, master, false))
            return std::nullopt;
        auto m = in->expect(ID_DATABASE_QUERY_REPLY, 2s);
        if (!m)
            return std::nullopt;
        Table t;
        // The first byte is the message id; the serialised table starts after it.
        if (!DeserializeTable(m->bytes.data() + 1, m->bytes.size() - 1, t))
            return std::nullopt;
        return t;
    }
};

class MasterTest : public ::testing::Test {
protected:
    uint16_t port = 0;
    std::unique_ptr<master::MasterServer> ms;

    // Each caller passes a port of its own, so that masters of different tests do not meet on one.
    // Returns void because ASSERT_TRUE needs that; a failure ends this function, not the test that
    // called it.
    void start(uint16_t p, bool strict = false)
    {
        port = p;
        master::Options o;
        o.port = p;
        o.strict = strict;
        ms = std::make_unique<master::MasterServer>(o);
        // Bob is added before the server starts, so the account exists by the time the first login
        // can arrive.
        ASSERT_TRUE(ms->accounts().add("Bob", "x"));
        ASSERT_TRUE(ms->start());
    }
    // Looks for part of a line, so tests depend on a phrase of the log and not on its full
    // wording.
    bool hasEvent(const std::string& part) const
    {
        for (auto& e : ms->events())
            if (e.find(part) != std::string::npos)
                return true;
        return false;
    }
};

TEST(MasterAccounts, DigestIsSha1OfLowerCasedNameAndPassword)
{
    // SHA-1 of the four bytes "bobx": the name as typed is lower-cased first.
    EXPECT_EQ(master::loginDigest("Bob", "x"), "ffcdc016c111da811a9489e4ebeb166a37f037ea");
    EXPECT_EQ(master::loginDigest("bob", "x"), master::loginDigest("Bob", "x"));
    // An empty name with "abc" and the name "AB" with "c" both hash the bytes "abc": nothing
    // separates name from password. Only the name is lower-cased, which the last check shows with
    // "C" and "c".
    EXPECT_EQ(master::loginDigest("", "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(master::loginDigest("AB", "c"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_NE(master::loginDigest("ab", "C"), master::loginDigest("ab", "c"));
}

TEST(MasterAccounts, ChecksAndFileKeepOnlySaltedHashes)
{
    master::Accounts a;
    ASSERT_TRUE(a.add("Bob", "secret"));
    ASSERT_TRUE(a.add("Ann Lee", "pw"));
    EXPECT_FALSE(a.add("", "pw"));
    // One byte over the limit of 32. A newline in a name, tried next, would split an account's
    // entry in the line-based file.
    EXPECT_FALSE(a.add(std::string(33, 'a'), "pw"));
    EXPECT_FALSE(a.add("bad\nname", "pw"));
    EXPECT_TRUE(a.check("Bob", master::loginDigest("Bob", "secret")));
    EXPECT_TRUE(a.check("BOB", master::loginDigest("bob", "secret")));
    EXPECT_FALSE(a.check("Bob", master::loginDigest("Bob", "Secret")));
    EXPECT_FALSE(a.check("Carl", master::loginDigest("Carl", "secret")));
    EXPECT_FALSE(a.check("Bob", "not hex"));

    // mkstemp writes the chosen name into this array, so it must be writable. It also creates the
    // file; the descriptor is closed at once because save() works by path.
    char tmpl[] = "/tmp/cv-accounts-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_TRUE(a.save(tmpl));
    std::ifstream f(tmpl);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Neither the password nor the login digest may appear in the file, since either is enough to
    // log in. The name is there in lower case, the form used for look-ups.
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.find(master::loginDigest("Bob", "secret")), std::string::npos);
    EXPECT_NE(text.find("ann lee"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(tmpl).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
    {
        // Both lines must be skipped on loading: the first has the wrong shape, the second has
        // four fields but a salt that is not hex. The inner block closes the stream, so the text
        // is written out before load() reads the file.
        std::ofstream more(tmpl, std::ios::app);
        more << "garbage line\n10000 zz 00 carl\n";
    }
    master::Accounts b;
    ASSERT_TRUE(b.load(tmpl));
    // Two accounts were saved and the two bad lines add none.
    EXPECT_EQ(b.size(), 2u);
    EXPECT_TRUE(b.check("bob", master::loginDigest("Bob", "secret")));
    EXPECT_TRUE(b.check("Ann Lee", master::loginDigest("ann lee", "pw")));
    std::remove(tmpl);
    EXPECT_FALSE(b.load("/nonexistent/accounts"));
}

// `name` becomes the last part of the test's name, so it must be unique and made of letters and
// digits.
struct LoginCase {
    const char* name;
    std::string user, password;
    bool good;
};

// MasterTest derives from plain ::testing::Test, so the parameter access has to be mixed in here.
class MasterLoginTest : public MasterTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(MasterLoginTest, AnswersAuthorisedOrUnauthorised)
{
    // Static, so it carries on across the cases: four cases run in one process use 10300 to 10303.
    static uint16_t next = 10300;
    start(next++);
    Side c;
    ASSERT_TRUE(c.connect(port));
    const auto& lc = GetParam();
    ASSERT_TRUE(c.send(loginMessage(lc.user, master::loginDigest(lc.user, lc.password), 1234)));
    if (lc.good) {
        auto m = c.in->expect(83);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->bytes, (std::vector<uint8_t>{83, 0, 0, 0, 0, 0, 0, 0, 0}));
        // The master reports the name as typed, "bOB" in the second case, although the account is
        // found regardless of case.
        EXPECT_EQ(ms->loggedInUser(c.seenAs()), lc.user);
    } else {
        auto m = c.in->expect(82);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->bytes.size(), 37u);
        // The text starts at byte 5 and is read up to its closing zero. A wrong password and an
        // unknown user must give the same words, so the answer does not tell which names exist.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->bytes.data() + 5)), "Invalid user name or password.");
        EXPECT_EQ(ms->loggedInUser(c.seenAs()), "");
    }
    // The digest works as a credential, so no log line may contain it, whether the login succeeded
    // or not.
    for (auto& e : ms->events())
        EXPECT_EQ(e.find(master::loginDigest(lc.user, lc.password)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Logins, MasterLoginTest,
                         ::testing::Values(LoginCase{"Right", "Bob", "x", true},
                                           LoginCase{"OtherCase", "bOB", "x", true},
                                           LoginCase{"WrongPassword", "Bob", "y", false},
                                           LoginCase{"UnknownUser", "Eve", "x", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MasterTest, LoginOfWrongLengthOrBadDigestIsNotAccepted)
{
    start(10310);
    Side c;
    ASSERT_TRUE(c.connect(port));
    auto b = loginMessage("Bob", master::loginDigest("Bob", "x"), 1);
    // Leaves 81 bytes instead of 82. Such a message gets no answer at all, unlike the full-length
    // one with a bad digest below, which is refused with 82.
    b.pop_back();
    ASSERT_TRUE(c.send(b));
    EXPECT_FALSE(c.in->sees(83, 200ms));
    // Can be short because the check before it has already waited 200 ms.
    EXPECT_FALSE(c.in->sees(82, 1ms));
    auto d = loginMessage("Bob", master::loginDigest("Bob", "x"), 1);
    // The digest field starts at 1 + 4 + 32 = 37, and its 40 digits end at 76, so 77 is the
    // closing zero.
    d[77] = 'x';  // no terminating zero after the digest
    ASSERT_TRUE(c.send(d));
    EXPECT_TRUE(c.in->expect(82));
}

TEST_F(MasterTest, LoginReplyModesForTheClientsTests)
{
    start(10311);
    Side c;
    ASSERT_TRUE(c.connect(port));
    ms->setLoginReplies(master::LoginReplies::WrongLength);
    ASSERT_TRUE(c.send(loginMessage("Bob", master::loginDigest("Bob", "x"), 1)));
    auto m = c.in->expect(83);
    ASSERT_TRUE(m);
    // One byte short of the regular nine; the refusal below is likewise 36 instead of 37.
    EXPECT_EQ(m->bytes.size(), 8u);
    ASSERT_TRUE(c.send(loginMessage("Bob", master::loginDigest("Bob", "z"), 1)));
    auto u = c.in->expect(82);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->bytes.size(), 36u);
    ms->setLoginReplies(master::LoginReplies::None);
    ASSERT_TRUE(c.send(loginMessage("Bob", master::loginDigest("Bob", "x"), 1)));
    EXPECT_FALSE(c.in->sees(83, 200ms));
}

TEST_F(MasterTest, TableAddUpdateQueryAndCleanUp)
{
    start(10320);
    Side server, other, client;
    ASSERT_TRUE(server.connect(port));
    ASSERT_TRUE(other.connect(port));
    ASSERT_TRUE(client.connect(port));

    ASSERT_TRUE(server.addRow("127.0.0.1:23500", "First", 1));
    // Ids count up from 1, and each answer is read before the next step so that it cannot be taken
    // for a later one.
    EXPECT_EQ(server.rowId(), 1);
    ASSERT_TRUE(other.addRow("192.0.2.9:23501", "Second", 0));  // claims another machine's address
    EXPECT_EQ(other.rowId(), 2);
    ASSERT_TRUE(server.addRow("127.0.0.1:23500", "First renamed", 3, true, 1));
    EXPECT_EQ(server.rowId(), 1);
    // A server cannot write another's row.
    ASSERT_TRUE(other.addRow("127.0.0.1:23501", "Hijack", 9, true, 1));
    EXPECT_FALSE(other.in->sees(88, 200ms));
    // An update for a row that is gone (the master restarted) adds it under that id.
    ASSERT_TRUE(other.addRow("127.0.0.1:23501", "Again", 0, true, 7));
    EXPECT_EQ(other.rowId(), 7);

    auto t = client.query();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->GetColumnCount(), 5u);
    const char* names[] = {"Host", "Name", "Map", "Players", "Maxplayers"};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(t->GetColumns()[i].name, names[i]);
    EXPECT_EQ(t->GetColumns()[3].type, Table::NUMERIC);
    // Rows 1, 2 and 7: the rename changed row 1 in place and the refused write added nothing.
    ASSERT_EQ(t->GetRowCount(), 3u);
    const Table::Row* r1 = t->GetRowByID(1);
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->cells[0].c, "127.0.0.1:23500");
    EXPECT_EQ(r1->cells[1].c, "First renamed");
    EXPECT_TRUE(r1->cells[2].isEmpty);
    EXPECT_EQ(r1->cells[3].i, 3.0);
    EXPECT_EQ(r1->cells[4].i, 12.0);
    EXPECT_EQ(t->GetRowByID(2)->cells[0].c, "127.0.0.1:23501");  // the address it came from

    // Only some columns.
    const char* cols[] = {"Name"};
    ASSERT_TRUE(client.db.QueryTable(master::TABLE_NAME, nullptr, cols, 1, nullptr, 0, client.master, false));
    auto reply = client.in->expect(ID_DATABASE_QUERY_REPLY);
    ASSERT_TRUE(reply);
    Table named;
    ASSERT_TRUE(DeserializeTable(reply->bytes.data() + 1, reply->bytes.size() - 1, named));
    EXPECT_EQ(named.GetColumnCount(), 1u);

    // Unknown table and wrong password.
    ASSERT_TRUE(client.db.QueryTable("Other", nullptr, nullptr, 0, nullptr, 0, client.master, false));
    EXPECT_TRUE(client.in->expect(ID_DATABASE_UNKNOWN_TABLE));
    // The master was started without a query password, so giving one counts as wrong.
    ASSERT_TRUE(client.db.QueryTable(master::TABLE_NAME, "pw", nullptr, 0, nullptr, 0, client.master, false));
    EXPECT_TRUE(client.in->expect(ID_DATABASE_INCORRECT_PASSWORD));

    // A server that leaves takes its rows with it.
    other.peer.Disconnect(200);
    // The master notices the departure on its own thread, so the test polls for up to three
    // seconds. Rows 2 and 7 belong to `other` and go; row 1 stays.
    auto end = Clock::now() + 3s;
    while (ms->table().GetRowCount() != 1 && Clock::now() < end)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ms->table().GetRowCount(), 1u);
    auto after = client.query();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->GetRowCount(), 1u);
    EXPECT_NE(after->GetRowByID(1), nullptr);
}

TEST_F(MasterTest, MalformedDatabaseMessagesAreIgnored)
{
    start(10321);
    Side c;
    ASSERT_TRUE(c.connect(port));
    ASSERT_TRUE(c.send({ID_DATABASE_QUERY_REQUEST, 200}));
    ASSERT_TRUE(c.send({ID_DATABASE_UPDATE_ROW, 1, 'C'}));
    ASSERT_TRUE(c.send({master::ID_VERIFY, 1}));
    // This wait also gives the master time to handle all three messages before its log is checked.
    EXPECT_FALSE(c.in->sees(ID_DATABASE_QUERY_REPLY, 200ms));
    EXPECT_TRUE(hasEvent("Malformed table query"));
    EXPECT_TRUE(hasEvent("Malformed row update"));
    EXPECT_TRUE(hasEvent("Verification of wrong length"));
    EXPECT_TRUE(ms->running());
}

class VerifyTest : public MasterTest {
protected:
    Side server, player;
    PlayerID playerAtServer;  // the player as the game server sees it

    // Prepares a game server with a row and a connected player. `login` and `join` can each be
    // left out, so a test can show that a challenge needs both.
    void setUpLink(uint16_t p, bool strict, bool login, bool join)
    {
        start(p, strict);
        ASSERT_TRUE(server.connect(port));
        ASSERT_TRUE(server.addRow("127.0.0.1:23500", "Game", 1));
        // Waiting for the id makes sure that the master knows the server before the player names
        // it in a join.
        ASSERT_TRUE(server.rowId());
        ASSERT_TRUE(player.connect(port, 0));
        // No socket is opened on this port. It matches the game port in the login below, which
        // strict mode compares.
        playerAtServer = loopback(23456);
        if (login) {
            ASSERT_TRUE(player.send(loginMessage("Bob", master::loginDigest("Bob", "x"), 23456)));
            ASSERT_TRUE(player.in->expect(83));
        }
        if (join) {
            ASSERT_TRUE(player.send(addressMessage(85, 13, 5, server.seenAs())));
        }
    }
    // Sends the challenge from the player and returns what the game server receives. Empty when
    // nothing arrives within 500 ms, which is how the tests recognise a dropped challenge.
    std::optional<Msg> forward(const char* text)
    {
        auto c = challenge(text, playerAtServer);
        if (!player.send(c))
            return std::nullopt;
        return server.in->expect(84, 500ms);
    }
};

TEST_F(VerifyTest, ChallengeOfALoggedInPlayerReachesItsServer)
{
    setUpLink(10330, false, true, true);
    auto m = forward("AbCd!23~");
    ASSERT_TRUE(m);
    ASSERT_EQ(m->bytes.size(), 22u);
    EXPECT_EQ(m->bytes, challenge("AbCd!23~", playerAtServer));
    // The bytes arrive unchanged, but the sender is the master, not the player.
    EXPECT_EQ(m->from, loopback(port));
}

TEST_F(VerifyTest, ChallengeWithoutLoginIsDropped)
{
    setUpLink(10331, false, false, true);
    EXPECT_FALSE(forward("12345678"));
    EXPECT_TRUE(hasEvent("not logged in"));
}

TEST_F(VerifyTest, ChallengeWithoutJoinIsDropped)
{
    setUpLink(10332, false, true, false);
    EXPECT_FALSE(forward("12345678"));
    EXPECT_TRUE(hasEvent("no such server"));
}

TEST_F(VerifyTest, StrictModeWantsThePlayersOwnAddress)
{
    setUpLink(10333, true, true, true);
    // Strict mode checks both halves of the address: here the IP is right and the port wrong, next
    // the port is right and the IP wrong.
    playerAtServer = loopback(23457);  // not the game port the player logged in with
    EXPECT_FALSE(forward("12345678"));
    PlayerID::fromString("127.0.0.9", 23456, playerAtServer);  // another machine
    EXPECT_FALSE(forward("12345678"));
    EXPECT_TRUE(hasEvent("challenge for another player"));
    playerAtServer = loopback(23456);
    // The earlier refusals leave the session usable: a challenge with the right address still gets
    // through.
    EXPECT_TRUE(forward("abcdefgh"));
}

TEST_F(MasterTest, ClosingAConnectionTellsTheOtherSide)
{
    start(10340);
    Side c;
    ASSERT_TRUE(c.connect(port));
    ms->closeConnection(c.seenAs());
    EXPECT_TRUE(c.in->expect(ID_DISCONNECTION_NOTIFICATION));
    // Silence affects answers only: a new connection is still accepted, the login goes unanswered,
    // and sendRaw() still delivers.
    ms->setSilent(true);
    Side d;
    ASSERT_TRUE(d.connect(port));
    ASSERT_TRUE(d.send(loginMessage("Bob", master::loginDigest("Bob", "x"), 1)));
    EXPECT_FALSE(d.in->sees(83, 200ms));
    EXPECT_TRUE(ms->sendRaw(d.seenAs(), {ID_DATABASE_QUERY_REPLY, 1, 2, 3}));
    EXPECT_TRUE(d.in->expect(ID_DATABASE_QUERY_REPLY));
}

}  // namespace
