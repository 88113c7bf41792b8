// The network thread's dispatch, relay and player table, driven through a fake peer.
#include "fixture.h"
#include "server/messages.h"

using cm::Bytes;

namespace {

// Three players have joined and the traffic of their joining is cleared, so each test sees just
// the effect of its own message or event. send() delivers a client's bytes, while link.connect()
// and link.end() raise the connection events that pump() then lets the server process. A slot that
// connects but sends no player information is a separate state, and several tests depend on it.
class NetworkTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        join(0, "Ann");
        join(1, "Bob");
        join(2, "Cid");
        link.clearSent();
        lines.clear();
    }
};

// What happens to a client's message with a given identifier.
enum class Fate { Relayed, DroppedWithLine, DroppedSilently };

// A message sent by slot 1 and what must become of it. Relaying is checked byte by byte; for the
// dropped ones the number of log lines matters.
struct DispatchCase {
    const char* what;
    Bytes bytes;
    Fate fate;
};

// Relayed messages are not checked for length, as the position that is one byte short shows.
// Messages that belong to the server, and unknown numbers such as 101 and 255, are dropped with a
// line. Library identifiers are dropped without one, also when they hide behind a timestamp at
// byte 5.
TEST_F(NetworkTest, ClientMessagesAreRelayedOnlyWhenClientsMaySendThem)
{
    const DispatchCase cases[] = {
        {"timestamped position", cm::position(1234), Fate::Relayed},
        {"position without timestamp", cm::raw(86, 66), Fate::Relayed},
        {"position one byte short", [] { Bytes b = cm::position(5); b.pop_back(); return b; }(), Fate::Relayed},
        {"shot", [] { Bytes b = cm::position(9); b[5] = 87; b.resize(44); return b; }(), Fate::Relayed},
        {"damage", cm::damage(12.5f), Fate::Relayed},
        {"verify", cm::raw(84, 22), Fate::DroppedWithLine},
        {"server join", cm::raw(85, 13), Fate::DroppedWithLine},
        {"end game", cm::raw(93, 9), Fate::DroppedWithLine},
        {"game info", cm::raw(94, 97), Fate::DroppedWithLine},
        {"start game", cm::raw(95, 5), Fate::DroppedWithLine},
        {"disconnection", cm::raw(98, 69), Fate::DroppedWithLine},
        {"ping report", cm::raw(99, 9), Fate::DroppedWithLine},
        {"login", cm::raw(81, 82), Fate::DroppedWithLine},
        {"unknown 101", cm::raw(101, 9), Fate::DroppedWithLine},
        {"unknown 255", cm::raw(255, 40), Fate::DroppedWithLine},
        {"library identifier 80", cm::raw(80, 9), Fate::DroppedSilently},
        {"library identifier 40", cm::raw(40, 3), Fate::DroppedSilently},
        {"timestamped library identifier", [] { Bytes b = cm::position(1); b[5] = 20; return b; }(),
         Fate::DroppedSilently},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.what);
        link.clearSent();
        lines.clear();
        send(1, c.bytes);
        if (c.fate == Fate::Relayed) {
            // One send covers both other players, so the relay is a broadcast that leaves out the
            // sender.
            ASSERT_EQ(link.sent.size(), 1u);
            const Sent& s = link.sent[0];
            EXPECT_EQ(s.priority, net::HIGH_PRIORITY);
            EXPECT_EQ(s.reliability, net::RELIABLE_ORDERED);
            EXPECT_TRUE(link.receivedBy(1).empty()) << "never back to the sender";
            ASSERT_EQ(link.receivedBy(0).size(), 1u);
            ASSERT_EQ(link.receivedBy(2).size(), 1u);
            Bytes expected = c.bytes;
            // Identifier 26 puts a 4-byte timestamp before the real identifier at byte 5, which
            // moves the index from byte 1 to byte 6.
            std::size_t at = expected[0] == 26 ? 6 : 1;
            expected[at] = 1;  // the sender's slot, widened to 32 bits
            EXPECT_EQ(link.receivedBy(0)[0], expected);
            EXPECT_TRUE(lines.empty());
        } else {
            EXPECT_TRUE(link.sent.empty());
            EXPECT_EQ(lines.size(), c.fate == Fate::DroppedWithLine ? 1u : 0u) << allLines();
        }
        // The player is not thrown out for it.
        EXPECT_TRUE(link.closed.empty());
    }
    // The table only counts lines; the wording, with the message name, player and address, is
    // checked once here.
    send(1, cm::raw(94, 97));
    EXPECT_EQ(lines.back(), "Dropped ID_GAME_INFO from Bob (10.0.0.2:5001).");
}

// A message needs room for its identifier and a 4-byte index: 5 bytes, or 10 with the timestamp in
// front. The cases with 9 and 4 bytes are each one short, and reading their index would run past
// the end.
TEST_F(NetworkTest, ShortPacketsAreDroppedBeforeDispatch)
{
    const Bytes cases[] = {
        {},
        {26, 1, 2, 3, 4, 86, 0, 0, 0},  // timestamp and identifier, no room for the index
        {26, 1, 2},
        {86, 0, 0, 0},
        {90},
    };
    for (const Bytes& b : cases) {
        lines.clear();
        send(0, b);
        EXPECT_TRUE(link.sent.empty());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("too short"), std::string::npos) << lines[0];
    }
}

// Unlike relayed messages, those the server handles itself must have exactly the expected length.
// One byte too few or too many drops them before anything is read or changed.
TEST_F(NetworkTest, HandledMessagesOfTheWrongLengthAreDroppedWithTheirName)
{
    struct Case {
        Bytes good;
        const char* line;
    };
    const Case cases[] = {
        {cm::death(1), "Packet size error, ID_DEATH"},
        {cm::info("Dan"), "Packet size error, ID_INFO"},
        {cm::chat("hi"), "Packet size error, ID_MESSAGE"},
        {cm::breakPart(0), "Packet size error, ID_BREAK"},
        {cm::spawn(0, "Scout"), "Packet size error, ID_SPAWN"},
        {cm::query(3), "Packet size error, ID_SPAWN_QUERY"},
        {cm::rename("Dan"), "Packet size error, ID_NAME_CHANGE"},
    };
    for (const Case& c : cases) {
        for (int delta : {-1, +1}) {
            SCOPED_TRACE(std::string(c.line) + (delta < 0 ? " short" : " long"));
            Bytes b = c.good;
            // For -1 the cast gives the largest size_t, and the unsigned sum wraps round to size -
            // 1. Added bytes are zero.
            b.resize(b.size() + static_cast<std::size_t>(delta), 0);
            link.clearSent();
            lines.clear();
            send(0, b);
            EXPECT_TRUE(link.sent.empty());
            EXPECT_EQ(lines, std::vector<std::string>{c.line});
        }
    }
    EXPECT_TRUE(link.closed.empty());
    // Neither the player information nor the rename in the table may have got through.
    EXPECT_EQ(rec(0).name, "Ann");
}

TEST_F(NetworkTest, AnotherProtocolVersionIsRefusedWithTheVersionText)
{
    link.connect(3);
    pump();
    // Connecting alone can already send game information, which would spoil the count below.
    link.clearSent();
    send(3, cm::info("Dan", 0.49f));
    ASSERT_EQ(link.receivedBy(3).size(), 1u);
    Bytes reason = link.receivedBy(3)[0];
    // 1 byte identifier, 4 index and a text field of 64.
    EXPECT_EQ(reason.size(), 69u);
    EXPECT_EQ(reason[0], 98);
    EXPECT_EQ(cm::get32(reason, 1), 3);
    EXPECT_EQ(cm::getText(reason, 5, 64), "Version mismatch. Server is running v.0.4800");
    EXPECT_TRUE(link.receivedBy(0).empty()) << "the others are not told";
    ASSERT_EQ(link.closed.size(), 1u);
    EXPECT_EQ(link.closed[0], FakeLink::addressFor(3));
    EXPECT_FALSE(server::inUse(rec(3)));

    // A float that is 0.48 only nearly is another version too.
    float nearly = std::nextafter(0.48f, 1.0f);
    send(3, cm::info("Dan", nearly));
    // The fake link records a close without ending the connection, so slot 3 could send again and
    // be refused a second time.
    EXPECT_EQ(link.closed.size(), 2u);
}

// Connecting reserves nothing in the records yet; the player information sets the index and puts
// the player on no team. Then records go both ways, in slot order towards the newcomer.
TEST_F(NetworkTest, PlayerInformationIsExchangedWithEveryOtherPlayer)
{
    link.connect(3);
    pump();
    link.clearSent();
    lines.clear();
    send(3, cm::info("Dan"));
    EXPECT_EQ(rec(3).index, 3);
    EXPECT_EQ(rec(3).team, server::NO_TEAM);
    // The newcomer gets one record per other player, each other player the newcomer's.
    auto toNewcomer = link.receivedBy(3, 89);
    ASSERT_EQ(toNewcomer.size(), 3u);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(toNewcomer[static_cast<std::size_t>(s)].size(), 187u);
        EXPECT_EQ(cm::get32(toNewcomer[static_cast<std::size_t>(s)], 1), s);
        // The slot appears twice, as the message's index at byte 1 and as the record's own index
        // at byte 5.
        EXPECT_EQ(cm::get32(toNewcomer[static_cast<std::size_t>(s)], 5), s);
        EXPECT_EQ(cm::get32(toNewcomer[static_cast<std::size_t>(s)], 183), 0) << "no version from the server";
        auto toOld = link.receivedBy(s, 89);
        ASSERT_EQ(toOld.size(), 1u);
        EXPECT_EQ(cm::getText(toOld[0], 9, 32), "Dan");
        EXPECT_EQ(toOld[0][54], server::NO_TEAM);
    }
    EXPECT_EQ(cm::getText(toNewcomer[1], 9, 32), "Bob");
    EXPECT_TRUE(logged("Sending info: Dan and Ann (index 0)."));
    EXPECT_TRUE(link.receivedBy(3, 100).empty()) << "a free name needs no change";
}

// A taken name gets a digit, counting up from 0. The cases build on each other, because each one
// joins a new slot and stays: the second Ann becomes Ann1 since Ann0 is in use by then.
TEST_F(NetworkTest, ClashingNamesAreMadeUnique)
{
    struct Case {
        std::string wanted;
        std::string given;
    };
    // A name field holds 32 characters. The second full name must lose its last character to make
    // room for the digit, while 31 characters plus the digit just fit.
    const std::string full(32, 'x');
    const std::string thirtyOne(31, 'y');
    const Case cases[] = {
        {"Ann", "Ann0"},
        {"Ann", "Ann1"},
        {"Bob", "Bob0"},
        {"", "0"},  // the free records' empty names are taken too
        {full, full},
        {full, std::string(31, 'x') + "0"},
        {thirtyOne, thirtyOne},
        {thirtyOne, thirtyOne + "0"},
    };
    int slot = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        link.connect(slot);
        pump();
        link.clearSent();
        send(slot, cm::info(c.wanted));
        EXPECT_EQ(rec(slot).name, c.given);
        auto changes = link.receivedBy(slot, 100);
        if (c.given == c.wanted) {
            EXPECT_TRUE(changes.empty());
        } else {
            ASSERT_EQ(changes.size(), 1u);
            EXPECT_EQ(cm::get32(changes[0], 1), slot);
            EXPECT_EQ(cm::getText(changes[0], 5, 32), c.given);
            EXPECT_EQ(link.receivedBy(0, 100).size(), 0u) << "only the joining player is told";
        }
        ++slot;
    }
    EXPECT_EQ(rec(0).name, "Ann") << "the first Ann keeps her name";
}

// Eve and Eve0 to Eve8 are the ten names in use, written into records that nobody joined. That
// suffices because uniqueness is checked against the records, not the connections.
TEST_F(NetworkTest, WhenTenCandidatesAreTakenTheNameStaysAndTheLastCandidateIsSentBack)
{
    rec(20).name = "Eve";
    for (int k = 0; k < 9; ++k)
        rec(21 + k).name = "Eve" + std::to_string(k);
    link.connect(3);
    pump();
    link.clearSent();
    send(3, cm::info("Eve"));
    EXPECT_EQ(rec(3).name, "");
    auto changes = link.receivedBy(3, 100);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(cm::getText(changes[0], 5, 32), "Eve9");
    // The join itself still completes, even without a name.
    EXPECT_EQ(rec(3).index, 3);

    // A rename with all candidates taken changes nothing and sends nothing.
    link.clearSent();
    send(0, cm::rename("Eve"));
    EXPECT_EQ(rec(0).name, "Ann");
    EXPECT_TRUE(link.sent.empty());
}

// Message 100 goes to everyone, the renamed player included, since the name given may differ from
// the one asked for.
TEST_F(NetworkTest, RenameTellsEveryoneAndMakesTheNameUnique)
{
    send(1, cm::rename("Bob"));
    EXPECT_EQ(rec(1).name, "Bob0") << "a player's own name counts as taken";
    EXPECT_TRUE(logged("Bob changed name to Bob0"));
    for (int s = 0; s < 3; ++s) {
        auto m = link.receivedBy(s, 100);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(cm::get32(m[0], 1), 1);
        EXPECT_EQ(cm::getText(m[0], 5, 32), "Bob0");
    }
}

// The flag of link.end() selects a graceful leave (false) or a lost connection (true). Both free
// the slot and reset its name and team, but they differ in the notice and in how a connection
// without player information is treated.
TEST_F(NetworkTest, LeavingAndLostPlayersAreAnnouncedAndTheirSlotsFreed)
{
    // A graceful leave of a joined player.
    link.end(1, false);
    pump();
    EXPECT_TRUE(logged("Bob disconnected."));
    auto notice = link.receivedBy(0, 98);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(cm::get32(notice[0], 1), 1);
    EXPECT_EQ(cm::getText(notice[0], 5, 64), "disconnected.");
    EXPECT_FALSE(server::inUse(rec(1)));
    EXPECT_EQ(rec(1).team, server::NO_TEAM);
    EXPECT_EQ(rec(1).name, "");

    // A connection that never sent its information: leaving tells nobody, being lost tells all.
    link.connect(5);
    link.connect(6);
    pump();
    // Clears what the two new connections were sent, so that the silence checked next is due to
    // the leave.
    link.clearSent();
    link.end(5, false);
    pump();
    EXPECT_TRUE(link.sent.empty());
    link.end(6, true);
    pump();
    notice = link.receivedBy(0, 98);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(cm::get32(notice[0], 1), 6);
    EXPECT_EQ(cm::getText(notice[0], 5, 64), "lost connection.");

    // The freed name can be taken again.
    join(7, "Bob");
    EXPECT_EQ(rec(7).name, "Bob");
    EXPECT_TRUE(server::running);
}

// A client can put the number of a connection event into an ordinary message. Taking it at its
// word would free the slot of a player who is still connected.
TEST_F(NetworkTest, ConnectionEventsSentByAConnectedClientAreIgnored)
{
    // Makes the sender the listen host, so that believing its false leave would also stop the
    // server.
    server::state.listenHost = FakeLink::addressFor(1);
    for (uint8_t id : {net::ID_NEW_INCOMING_CONNECTION, net::ID_DISCONNECTION_NOTIFICATION, net::ID_CONNECTION_LOST}) {
        lines.clear();
        send(1, {id});
        EXPECT_TRUE(server::inUse(rec(1)));
        EXPECT_TRUE(link.sent.empty());
        EXPECT_EQ(lines, std::vector<std::string>{"Dropped a forged connection event from Bob (10.0.0.2:5001)."});
    }
    // The events a game peer never reports for a live connection are dropped without a word.
    lines.clear();
    for (uint8_t id : {net::ID_CONNECTION_ATTEMPT_FAILED, net::ID_NO_FREE_INCOMING_CONNECTIONS, net::ID_MODIFIED_PACKET})
        send(1, {id});
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(server::running);
    // The real end still frees the slot.
    link.end(1, false);
    pump();
    EXPECT_FALSE(server::inUse(rec(1)));
    // The real leave of the listen host does what the false one must not do.
    EXPECT_FALSE(server::running);
}

// Losing any other player leaves the server running. The host is recognised by its address, not by
// its slot number, and a graceful leave is enough.
TEST_F(NetworkTest, TheListenHostLeavingStopsTheServer)
{
    server::state.listenHost = FakeLink::addressFor(2);
    link.end(0, true);
    pump();
    EXPECT_TRUE(server::running);
    link.end(2, false);
    pump();
    EXPECT_FALSE(server::running);
}

// Team chat goes to the sender's team, sender included. In the other modes the team flag is
// ignored: the text goes to everyone but the sender, and the line lacks the word team.
TEST_F(NetworkTest, ChatIsPublicExceptTeamChatInTeamDeathmatch)
{
    server::state.gameMode = server::TEAM_DEATHMATCH;
    rec(0).team = 0;
    rec(1).team = 0;
    rec(2).team = 1;
    send(0, cm::chat("go left", true));
    EXPECT_TRUE(logged("Ann says(team): go left"));
    ASSERT_EQ(link.receivedBy(0, 90).size(), 1u) << "the sender gets its team message back";
    ASSERT_EQ(link.receivedBy(1, 90).size(), 1u);
    EXPECT_TRUE(link.receivedBy(2, 90).empty());
    EXPECT_EQ(cm::get32(link.receivedBy(1, 90)[0], 1), 0);
    EXPECT_EQ(cm::getText(link.receivedBy(1, 90)[0], 7, 128), "go left");

    for (server::GameMode mode : {server::DEATHMATCH, server::RABBIT}) {
        server::state.gameMode = mode;
        link.clearSent();
        send(0, cm::chat("hello all", true));
        EXPECT_TRUE(link.receivedBy(0, 90).empty());
        EXPECT_EQ(link.receivedBy(1, 90).size(), 1u);
        EXPECT_EQ(link.receivedBy(2, 90).size(), 1u);
    }
    EXPECT_TRUE(logged("Ann says: hello all"));

    // A full text of 128 characters is read to its width and passed on whole.
    link.clearSent();
    // Fills the whole field, so there is no terminating zero and reading must stop at the width.
    std::string full(128, 'z');
    send(1, cm::chat(full));
    EXPECT_TRUE(logged("Bob says: " + full));
    EXPECT_EQ(cm::getText(link.receivedBy(0, 90)[0], 7, 128), full);
}

// The part number counts modulo 32, and just the low 8 bits of the shifted 1 are kept. So 33 gives
// bit 1, 8 and 31 give nothing, -1 acts as 31 and INT32_MIN as 0. The message is passed on whether
// or not a bit was set.
TEST_F(NetworkTest, BrokenPartsSetOnlyBitsZeroToSeven)
{
    struct Case {
        int32_t part;
        uint8_t bits;
    };
    const Case cases[] = {{0, 0x01}, {7, 0x80}, {8, 0}, {31, 0}, {32, 0x01}, {33, 0x02}, {-1, 0}, {-32, 0x01},
                          {INT32_MIN, 0x01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        rec(0).broken = 0;
        link.clearSent();
        send(0, cm::breakPart(c.part));
        EXPECT_EQ(rec(0).broken, c.bits);
        EXPECT_EQ(link.receivedBy(1, 91).size(), 1u);
    }
}

// The kicked player reads the reason given, the others merely that he was kicked. He loses his
// team at once, but the slot stays in use until the link reports the end of the connection.
TEST_F(NetworkTest, KickTellsThePlayerTheReasonAndClosesItsConnection)
{
    server::state.gameMode = server::TEAM_DEATHMATCH;
    rec(1).team = 1;
    {
        // kickPlayer() is called here from outside the server's own loop, so the test takes the
        // lock itself. The block gives it back before pump() runs.
        server::Lock lock(server::serverLock);
        server::kickPlayer(FakeLink::addressFor(1), "Kicked by console.", true, false, 10);
    }
    EXPECT_TRUE(logged("Kicking Bob, reason: \"Kicked by console.\"."));
    EXPECT_EQ(rec(1).team, server::NO_TEAM);
    ASSERT_EQ(link.receivedBy(1, 98).size(), 1u);
    EXPECT_EQ(cm::getText(link.receivedBy(1, 98)[0], 5, 64), "Kicked by console.");
    ASSERT_EQ(link.receivedBy(0, 98).size(), 1u);
    EXPECT_EQ(cm::getText(link.receivedBy(0, 98)[0], 5, 64), "was kicked.");
    ASSERT_EQ(link.closed.size(), 1u);
    EXPECT_TRUE(server::inUse(rec(1))) << "freed by the end event, not by the kick";

    // The end event frees the slot and the name.
    link.end(1, false);
    pump();
    EXPECT_FALSE(server::inUse(rec(1)));
    join(1, "Bob");
    EXPECT_EQ(rec(1).name, "Bob");
}

// Minutes are turned into a 32-bit count of milliseconds. 10 gives 600000; 100000 would be
// 6000000000, above the maximum of 4294967295, and is held at 0xFFFFFFFF instead of wrapping to a
// short ban. A negative time neither bans nor closes the connection.
TEST_F(NetworkTest, BansUseMillisecondsAndRefuseNegativeTimes)
{
    struct Case {
        int64_t minutes;
        bool banned;
        uint32_t ms;
    };
    const Case cases[] = {{10, true, 600000}, {0, true, 0}, {100000, true, 0xFFFFFFFFu}, {-1, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        link.bans.clear();
        // The same player is banned again in each case. That works because the close is merely
        // recorded and no end event frees slot 2.
        link.closed.clear();
        server::Lock lock(server::serverLock);
        server::kickPlayer(FakeLink::addressFor(2), "Banned by console.", true, true, c.minutes);
        if (c.banned) {
            ASSERT_EQ(link.bans.size(), 1u);
            // The ban takes the bare address without the port, so reconnecting from another port
            // does not get round it.
            EXPECT_EQ(link.bans[0].first, "10.0.0.3");
            EXPECT_EQ(link.bans[0].second, c.ms);
            EXPECT_EQ(link.closed.size(), 1u);
        } else {
            EXPECT_TRUE(link.bans.empty());
            EXPECT_TRUE(link.closed.empty());
        }
    }
    EXPECT_TRUE(logged("Banning Cid for 10 minutes, reason: \"Banned by console.\"."));
    lines.clear();
    server::Lock lock(server::serverLock);
    // Nobody connected in slot 9, so the address is unknown and the call must do nothing but write
    // this line.
    server::kickPlayer(FakeLink::addressFor(9), "Kicked by console.", true, false, 10);
    EXPECT_EQ(lines, std::vector<std::string>{"Couldn't find player."});
}

// Each player hears the pings of the others, so with three players everyone gets two reports.
TEST_F(NetworkTest, PingsAreReportedToTheOthersEveryTwoSeconds)
{
    link.pings = {{0, 12}, {1, 34}, {2, 56}};
    server::state.pingReportTime = clock.t;
    clock.t += 1999;
    cycle();
    EXPECT_TRUE(link.receivedBy(0, 99).empty());
    clock.t += 1;
    cycle();
    EXPECT_EQ(rec(1).ping, 34);
    auto reports = link.receivedBy(0, 99);
    ASSERT_EQ(reports.size(), 2u) << "no report of its own ping";
    EXPECT_EQ(cm::get32(reports[0], 1), 1);
    EXPECT_EQ(cm::get32(reports[0], 5), 34);
    EXPECT_EQ(cm::get32(reports[1], 1), 2);
    // Goes over everything sent since SetUp. A later report replaces an older one, so reports go
    // out with less urgency than relayed messages and without resending.
    for (const Sent& s : link.sent) {
        EXPECT_EQ(s.priority, net::MEDIUM_PRIORITY);
        EXPECT_EQ(s.reliability, net::UNRELIABLE_SEQUENCED);
    }
}

// The connection event alone triggers these messages, before any player information arrives. In
// ENDED nothing is sent, since the game information reaches all players once WAITING begins.
TEST_F(NetworkTest, NewcomersGetGameInformationWhileWaitingOrPlaying)
{
    // Longer than its 32-byte field, so the name must be cut to 31 characters with a zero at byte
    // 13 + 31 = 44.
    server::state.serverName = std::string(40, 'n');
    server::state.currentMap = "alpha";
    server::state.maxMapTime = 7;
    server::state.gameMode = server::RABBIT;
    server::state.teamScores = {3, -2};
    server::state.mapStartTime = clock.t - 1500;
    net::PlayerID::fromString("192.168.1.20", 23500, server::state.externalAddress);

    struct Case {
        server::MatchState phase;
        bool info;
        bool start;
    };
    const Case cases[] = {{server::PLAYING, true, true}, {server::WAITING, true, false}, {server::ENDED, false, false}};
    int slot = 10;
    for (const Case& c : cases) {
        server::state.matchState = c.phase;
        link.connect(slot);
        pump();
        EXPECT_EQ(link.receivedBy(slot, 94).size(), c.info ? 1u : 0u);
        EXPECT_EQ(link.receivedBy(slot, 95).size(), c.start ? 1u : 0u);
        ++slot;
    }
    Bytes info = link.receivedBy(10, 94).at(0);
    // 1 identifier, 4 index, 8 address, 32 server name, 32 map, then five 4-byte numbers: time
    // limit, mode, two team scores and the age of the map in milliseconds.
    ASSERT_EQ(info.size(), 97u);
    EXPECT_EQ(cm::get32(info, 1), 10);
    // The four address bytes come in reading order, then port 23500 = 0x5BCC with its low byte
    // first, then two zero bytes.
    EXPECT_EQ(Bytes(info.begin() + 5, info.begin() + 13), (Bytes{192, 168, 1, 20, 0xCC, 0x5B, 0, 0}));
    EXPECT_EQ(cm::getText(info, 13, 32), std::string(31, 'n'));
    EXPECT_EQ(info[44], 0);
    EXPECT_EQ(cm::getText(info, 45, 32), "alpha");
    EXPECT_EQ(cm::get32(info, 77), 7);
    EXPECT_EQ(cm::get32(info, 81), 2);
    EXPECT_EQ(cm::get32(info, 85), 3);
    EXPECT_EQ(cm::get32(info, 89), -2);
    EXPECT_EQ(cm::get32(info, 93), 1500);
    EXPECT_EQ(link.receivedBy(10, 95).at(0), (Bytes{95, 0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
