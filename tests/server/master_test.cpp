// The server's row at the master server and the verification of players, through a fake
// master link and the fake clock.
#include <cstring>
#include <set>

#include "fake_master.h"
#include "fixture.h"
#include "server/console.h"
#include "server/maps.h"
#include "server/master.h"

using cm::Bytes;

namespace {

// Starts each test with Ann in slot 0 and Bob in slot 1, both past their join, and with the master
// not yet contacted.
class MasterTest : public ServerTest {
protected:
    FakeMaster master;

    void SetUp() override
    {
        // Must come first: it resets the server state that the lines below adjust and that the
        // joins rely on.
        ServerTest::SetUp();
        server::state.masterPeer = &master;
        server::state.masterUpdateTime = clock.t;  // the next round is 30 s away
        server::state.currentMap = "alpha";
        join(0, "Ann");
        join(1, "Bob");
        // Forgets the traffic and log lines of the two joins, so that tests can count from zero.
        link.clearSent();
        lines.clear();
    }
    void registerNow()
    {
        server::Lock lock(server::serverLock);
        server::registerWithMaster(lock);
    }
    void pumpMaster()
    {
        server::Lock lock(server::serverLock);
        server::drainMasterPeer(lock);
    }
    // Registering starts the attempt, accept() queues the master's answer, and draining handles
    // it. That leaves one added row whose id is unknown until the test calls answerRowId().
    void connectMaster()
    {
        registerNow();
        master.accept();
        pumpMaster();
    }
    std::string text(const RowWrite& row, const char* column)
    {
        const net::Table::Cell* c = row.cell(column);
        // The marker keeps a missing column apart from an empty one.
        return c ? c->c : "<none>";
    }
    double number(const RowWrite& row, const char* column)
    {
        const net::Table::Cell* c = row.cell(column);
        // No count is negative, so -1 can only mean that the column is missing.
        return c ? c->i : -1;
    }
    // Advances the clock to the next 30-second round and runs a cycle.
    void nextRound()
    {
        // Exactly on the due tick, not past it, so the round must also run when the elapsed time
        // equals the interval.
        clock.t = server::state.masterUpdateTime + server::MASTER_UPDATE_MS;
        cycle();
    }
    std::string command(const std::string& line)
    {
        server::Lock lock(server::serverLock);
        return server::executeCommand(line, true, lock);
    }
};

TEST_F(MasterTest, TheRowIsAddedOnceThenUpdatedUnderItsId)
{
    link.connect(2);  // connected, no player information yet: counted all the same
    pump();
    registerNow();
    EXPECT_EQ(master.starts, 1);
    EXPECT_EQ(master.connects, 1);
    EXPECT_TRUE(master.rows.empty()) << "nothing before the master has accepted";
    registerNow();
    EXPECT_EQ(master.connects, 1) << "one attempt at a time";

    master.accept();
    pumpMaster();
    EXPECT_TRUE(logged("Connected to master server."));
    EXPECT_TRUE(server::masterConnected);
    EXPECT_EQ(server::state.externalAddress, master.seenAs);
    // The id, four zero bytes, the address as the master sees it, the port with its low byte first
    // (40001 is 0x9C41, sent as 41 9C) and two zero bytes: 13 in all.
    const Bytes join = {85, 0, 0, 0, 0, 198, 51, 100, 7, 0x41, 0x9C, 0, 0};  // port 40001
    for (int slot : {0, 1, 2}) {
        ASSERT_EQ(link.receivedBy(slot, 85).size(), 1u) << slot;
        EXPECT_EQ(link.receivedBy(slot, 85)[0], join);
    }
    ASSERT_EQ(master.rows.size(), 1u) << "the waiting registration is written on acceptance";
    const RowWrite& added = master.rows[0];
    EXPECT_EQ(added.table, "Cindervale");
    EXPECT_EQ(added.mode, net::RUM_ADD_NEW_ROW);
    EXPECT_FALSE(added.hasRowId);
    // The address comes from the master's view, but the port does not: the master saw 40001.
    EXPECT_EQ(text(added, "Host"), "198.51.100.7:23500");
    EXPECT_EQ(text(added, "Name"), "My Server");
    EXPECT_EQ(text(added, "Map"), "alpha");
    EXPECT_EQ(number(added, "Players"), 3);
    EXPECT_EQ(number(added, "Maxplayers"), 12);
    ASSERT_EQ(added.cells.size(), 5u);
    EXPECT_EQ(added.cells[3].columnType, net::Table::NUMERIC);

    // A change before the row's id has come must not add a second row.
    {
        // The inner block gives the lock back before pumpMaster() takes it again.
        server::Lock lock(server::serverLock);
        server::changeMap("Admin changed map", "beta", lock);
    }
    EXPECT_EQ(master.rows.size(), 1u);
    master.answerRowId(7);
    pumpMaster();
    EXPECT_EQ(server::state.masterRowId, 7);
    ASSERT_EQ(master.rows.size(), 2u) << "the held write follows the id";
    EXPECT_EQ(master.rows[1].mode, net::RUM_UPDATE_EXISTING_ROW);
    EXPECT_TRUE(master.rows[1].hasRowId);
    EXPECT_EQ(master.rows[1].rowId, 7u);
    EXPECT_EQ(text(master.rows[1], "Map"), "beta");

    // Nothing has changed since the last write, and the round still writes the row.
    nextRound();
    ASSERT_EQ(master.rows.size(), 3u);
    EXPECT_EQ(master.rows[2].mode, net::RUM_UPDATE_EXISTING_ROW);
    EXPECT_EQ(master.rows[2].rowId, 7u);
}

TEST_F(MasterTest, AnEndedConnectionForgetsTheRowAndReconnectsAtOnce)
{
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost);
        // The second pass starts still connected, with row id 11 from the first, so id 4 must
        // replace it here.
        connectMaster();
        master.answerRowId(4);
        pumpMaster();
        ASSERT_EQ(server::state.masterRowId, 4);
        // Compared as a difference because the count keeps growing over both passes.
        const int connects = master.connects;
        master.rows.clear();
        link.clearSent();

        master.end(lost);
        // The test does not register again: handling the end of the connection must itself start
        // the new attempt.
        pumpMaster();
        EXPECT_FALSE(server::masterConnected);
        EXPECT_EQ(server::state.masterRowId, -1);
        EXPECT_EQ(master.connects, connects + 1);
        master.accept();
        pumpMaster();
        ASSERT_EQ(master.rows.size(), 1u);
        EXPECT_EQ(master.rows[0].mode, net::RUM_ADD_NEW_ROW) << "a new connection, a new row";
        EXPECT_EQ(link.receivedBy(0, 85).size(), 1u) << "the players hear the address again";
        master.answerRowId(11);
        pumpMaster();
        EXPECT_EQ(server::state.masterRowId, 11);
    }
}

TEST_F(MasterTest, AnswersOfAnotherLengthOrKindAreDroppedWithALine)
{
    connectMaster();
    master.answerRowId(3);
    pumpMaster();
    lines.clear();
    struct Case {
        Bytes bytes;
        const char* line;
    };
    // A valid 84 has 22 bytes and a valid 88 has 9, so the first four cases miss by one byte on
    // either side. The last two have ids that the master link does not handle.
    const Case cases[] = {
        {cm::raw(84, 21), "Master packet size error, ID_VERIFY"},
        {cm::raw(84, 23), "Master packet size error, ID_VERIFY"},
        {cm::raw(88, 8), "Master packet size error, ID_DEATH"},
        {cm::raw(88, 10), "Master packet size error, ID_DEATH"},
        {cm::raw(77, 1), "Received packet from Master Server, ID: 77"},
        {cm::raw(90, 135), "Received packet from Master Server, ID: 90"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        lines.clear();
        master.inject(c.bytes);
        pumpMaster();
        // Compares the whole log, so a second line would fail too.
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        EXPECT_EQ(server::state.masterRowId, 3);
    }
}

TEST_F(MasterTest, AnUnreachableMasterIsLoggedAndTheServerRunsOn)
{
    registerNow();
    master.inject({net::ID_CONNECTION_ATTEMPT_FAILED});
    pumpMaster();
    EXPECT_TRUE(logged("Received packet from Master Server, ID: 17"));
    EXPECT_TRUE(logged("Couldn't connect to the master server at 127.0.0.1:63500; this server is not listed until "
                       "it can."));
    EXPECT_FALSE(server::masterConnected);
    EXPECT_TRUE(master.rows.empty());
    // The next round tries again; the players keep playing meanwhile.
    nextRound();
    // Only one attempt may be open at a time, so this second one shows that the failure closed the
    // first.
    EXPECT_EQ(master.connects, 2);
    send(0, cm::chat("still here"));
    EXPECT_EQ(link.receivedBy(1, 90).size(), 1u);
    master.accept();
    pumpMaster();
    // The registration was still waiting and is written once the master accepts.
    EXPECT_EQ(master.rows.size(), 1u);
}

// The challenge a player was sent, checked against the message's layout.
std::string challengeIn(const Bytes& m, const net::PlayerID& player)
{
    EXPECT_EQ(m.size(), 22u);
    // Leaves before the fixed offsets below could read past the end. ASSERT_EQ cannot do this
    // here, since it needs a function that returns void.
    if (m.size() != 22)
        return {};
    EXPECT_EQ(m[0], 84);
    // Zeros fill the gaps between the fields: the challenge is in bytes 5-12, the address in 14-17
    // and the port in 18-19.
    for (int i : {1, 2, 3, 4, 13, 20, 21})
        EXPECT_EQ(m[static_cast<std::size_t>(i)], 0) << i;
    std::string challenge(m.begin() + 5, m.begin() + 13);
    for (char c : challenge)
        EXPECT_TRUE(c >= 32 && c <= 126) << int(c);
    uint32_t ip;
    // Copied because offset 14 need not be aligned for a 32-bit read. The bytes are compared as
    // they are stored, without a swap.
    std::memcpy(&ip, m.data() + 14, 4);
    EXPECT_EQ(ip, player.binaryAddress);
    // Low byte first: Ann's port 5000 is 0x1388, so byte 18 is 0x88 and byte 19 is 0x13.
    EXPECT_EQ(m[18] | (m[19] << 8), player.port);
    return challenge;
}

TEST_F(MasterTest, PlayersAreChallengedEveryRoundAndKickedWhenNotConfirmed)
{
    server::state.verifyPlayers = true;
    connectMaster();
    link.clearSent();
    nextRound();
    const uint32_t sent = clock.t;
    auto toAnn = link.receivedBy(0, 84), toBob = link.receivedBy(1, 84);
    ASSERT_EQ(toAnn.size(), 1u);
    ASSERT_EQ(toBob.size(), 1u);
    // Each player needs a challenge of their own, or one confirmation could stand for both.
    EXPECT_NE(challengeIn(toAnn[0], FakeLink::addressFor(0)), challengeIn(toBob[0], FakeLink::addressFor(1)));
    EXPECT_EQ(server::state.pendingVerifications.size(), 2u);

    master.confirm(toAnn[0]);
    pumpMaster();
    EXPECT_EQ(server::state.pendingVerifications.size(), 1u);
    // One millisecond short of the limit nobody is kicked, and at the limit itself Bob is, so the
    // limit is inclusive.
    clock.t = sent + server::VERIFICATION_TIMEOUT_MS - 1;
    cycle();
    EXPECT_TRUE(link.closed.empty());
    clock.t = sent + server::VERIFICATION_TIMEOUT_MS;
    cycle();
    ASSERT_EQ(link.closed, std::vector<net::PlayerID>{FakeLink::addressFor(1)});
    // Both players get a 98, but with different texts: the kicked one reads the reason, the other
    // only that somebody was kicked.
    ASSERT_EQ(link.receivedBy(1, 98).size(), 1u);
    EXPECT_EQ(cm::getText(link.receivedBy(1, 98)[0], 5, 64), "Verification failed, log in to master server.");
    ASSERT_EQ(link.receivedBy(0, 98).size(), 1u);
    EXPECT_EQ(cm::getText(link.receivedBy(0, 98)[0], 5, 64), "was kicked.");
    EXPECT_TRUE(logged("Kicking Bob, reason: \"Verification failed, log in to master server.\"."));
    // The fake only notes the close, so the test has to end Bob's connection itself. Otherwise the
    // next round would challenge him again.
    link.end(1, false);
    pump();

    // Ann, confirmed, is challenged again next round and stays while she confirms.
    link.clearSent();
    nextRound();
    toAnn = link.receivedBy(0, 84);
    ASSERT_EQ(toAnn.size(), 1u);
    master.confirm(toAnn[0]);
    pumpMaster();
    clock.t += server::VERIFICATION_TIMEOUT_MS;
    cycle();
    EXPECT_EQ(link.closed.size(), 1u);
    // The confirmation removed Ann's entry, and the timeout is too short for this cycle to begin
    // another round.
    EXPECT_TRUE(server::state.pendingVerifications.empty());
}

TEST_F(MasterTest, AConfirmationCountsOnlyForItsChallengeAndItsPlayer)
{
    server::state.verifyPlayers = true;
    connectMaster();
    link.clearSent();
    nextRound();
    const Bytes toAnn = link.receivedBy(0, 84).at(0);
    const Bytes toBob = link.receivedBy(1, 84).at(0);

    Bytes otherPlayer = toAnn;  // Ann's challenge, said to be for Bob
    // Bytes 14-19 hold the address and port, so this message names Bob while bytes 5-12 still
    // carry Ann's challenge.
    std::copy(toBob.begin() + 14, toBob.begin() + 20, otherPlayer.begin() + 14);
    Bytes otherChallenge = toAnn;
    // Picks a letter that differs from the present one, whatever that is.
    otherChallenge[5] = static_cast<uint8_t>(otherChallenge[5] == 'A' ? 'B' : 'A');
    for (const Bytes& wrong : {otherPlayer, otherChallenge}) {
        master.confirm(wrong);
        pumpMaster();
    }
    EXPECT_EQ(server::state.pendingVerifications.size(), 2u) << "neither confirmation matched";
    master.confirm(toAnn);
    // Must not remove Bob's entry in place of the one already gone.
    master.confirm(toAnn);  // a second time: nothing left to match
    pumpMaster();
    ASSERT_EQ(server::state.pendingVerifications.size(), 1u);
    EXPECT_EQ(server::state.pendingVerifications[0].address, FakeLink::addressFor(1));
}

TEST_F(MasterTest, AChallengeEndsWithItsConnection)
{
    server::state.verifyPlayers = true;
    // The master has not accepted here, and the round sends its challenges all the same.
    nextRound();
    ASSERT_EQ(server::state.pendingVerifications.size(), 2u);
    link.end(1, false);
    pump();
    // addressFor() gives slot 1 the address it had before, so an old entry left in the list would
    // now match the new connection and get it kicked.
    join(1, "Bob");  // back at once, from the same address
    clock.t += server::VERIFICATION_TIMEOUT_MS;
    cycle();
    // One cycle handles a single expired challenge. The second gives a leftover entry for Bob the
    // chance to show itself.
    cycle();
    EXPECT_EQ(link.closed, std::vector<net::PlayerID>{FakeLink::addressFor(0)}) << "only Ann's challenge was left";
}

TEST_F(MasterTest, ChallengesExpiringTogetherAreHandledOnePerCycle)
{
    server::state.verifyPlayers = true;
    join(2, "Cid");
    nextRound();
    ASSERT_EQ(server::state.pendingVerifications.size(), 3u);
    clock.t += server::VERIFICATION_TIMEOUT_MS;
    // The clock stands still in this loop: all three are overdue from the start, and each cycle
    // closes just one of them.
    for (std::size_t kicked = 1; kicked <= 3; ++kicked) {
        cycle();
        EXPECT_EQ(link.closed.size(), kicked);
    }
    EXPECT_EQ(link.closed[0], FakeLink::addressFor(0)) << "in the order sent";
}

TEST_F(MasterTest, WithoutVerificationTheRowIsStillWrittenButNobodyIsChallenged)
{
    server::state.verifyPlayers = false;
    connectMaster();
    master.answerRowId(5);
    pumpMaster();
    nextRound();
    command("verify");
    // One row added on acceptance and one update from the round; the verify command adds nothing.
    EXPECT_EQ(master.rows.size(), 2u);
    // The address message goes out on acceptance whether or not players are verified.
    EXPECT_EQ(link.receivedBy(0, 85).size(), 1u);
    EXPECT_TRUE(link.receivedBy(0, 84).empty());
    EXPECT_TRUE(link.receivedBy(1, 84).empty());
    // Long enough for a challenge to have run out, had one been recorded without being sent.
    clock.t += 60000;
    cycle();
    EXPECT_TRUE(link.closed.empty());
}

TEST_F(MasterTest, TheVerifyCommandChallengesSlotZeroEvenWhenItHasAChallenge)
{
    server::state.verifyPlayers = true;
    EXPECT_EQ(command("verify"), "");
    // The command's name is matched without regard to case, and each use sends slot 0 a further
    // challenge.
    EXPECT_EQ(command("VERIFY"), "");
    EXPECT_EQ(link.receivedBy(0, 84).size(), 2u);
    EXPECT_TRUE(link.receivedBy(1, 84).empty());
    // The round leaves slot 0 alone while it has one pending, and challenges slot 1.
    nextRound();
    EXPECT_EQ(link.receivedBy(0, 84).size(), 2u);
    EXPECT_EQ(link.receivedBy(1, 84).size(), 1u);
    // Nobody in slot 0: nothing to challenge.
    link.end(0, false);
    pump();
    // Slot 1 still has its challenge from the round, so the list is emptied by hand to show only
    // what the command adds.
    server::state.pendingVerifications.clear();
    command("verify");
    EXPECT_TRUE(server::state.pendingVerifications.empty());
}

TEST(Challenges, AreEightPrintableCharactersThatDiffer)
{
    std::set<std::string> seen;
    // Codes 32 to 126 are 95 characters, so there are 95^8, about 6.6e15, challenges. If they are
    // drawn evenly, a repeat among 200 has a chance of about 3 in 10^12, and one seen here points
    // to the generator rather than to bad luck.
    for (int i = 0; i < 200; ++i) {
        const std::string c = server::makeChallenge();
        ASSERT_EQ(c.size(), 8u);
        for (char ch : c)
            ASSERT_TRUE(ch >= 32 && ch <= 126);
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
