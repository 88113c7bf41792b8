// Match rules with a fake clock: phases, deaths and scores, spawns, spawn points, the
// pursued player and the time limit.
#include <cstring>
#include <limits>

#include "fixture.h"
#include "server/maps.h"
#include "server/match.h"

using cm::Bytes;

namespace {

// Puts three joined players 30 seconds into a running match, so that a test can step the fake
// clock or send one message and read the outcome from server::state, the log lines and the fake
// link. Messages are checked at raw offsets: byte 0 is the identifier, bytes 1 to 4 hold a player
// index, and index -1 means the server itself. Timed tests look 1 ms before a limit and then on
// it, so changing a limit in the server means changing both steps.
class MatchTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        server::state.currentMap = "alpha";
        // The next change therefore goes to beta and the one after it back to alpha, which
        // ReachingTheScoreWinsOnlyWhilePlaying relies on.
        server::state.mapRotation = {"beta", "alpha"};  // alpha was taken last
        server::state.maxScore = 3;
        server::state.matchState = server::PLAYING;
        // The map is already 30000 ms old, well past the first 2020 ms in which team balancing is
        // off.
        server::state.mapStartTime = clock.t - 30000;
        // Restarts the two-second ping interval, so a cycle() without a clock step has no ping
        // report due.
        server::state.pingReportTime = clock.t;
        join(0, "Ann");
        join(1, "Bob");
        join(2, "Cid");
        // Joining sends messages and writes lines of its own; tests that expect an exact count
        // need both lists empty.
        link.clearSent();
        lines.clear();
    }
    // Writes the teams straight into the records of slots 0 to 2, without a spawn message, so no
    // correction or balancing can alter them. The tests use 0 and 1 for the two teams and 2 for a
    // player without one.
    void teams(int a, int b, int c)
    {
        rec(0).team = static_cast<int8_t>(a);
        rec(1).team = static_cast<int8_t>(b);
        rec(2).team = static_cast<int8_t>(c);
    }
    // The chat lines the server sent to slot 0.
    std::vector<std::string> serverChat()
    {
        std::vector<std::string> out;
        // Players' chat carries the same identifier 90 with the sender's slot, so the index -1 is
        // what singles out the server's lines. The text starts at byte 7 in a field 128 wide.
        for (auto& m : link.receivedBy(0, 90))
            if (cm::get32(m, 1) == -1)
                out.push_back(cm::getText(m, 7, 128));
        return out;
    }
};

// Walks from ENDED through WAITING to PLAYING. WAITING comes 5000 ms after the map change and
// PLAYING 15000 ms after that.
TEST_F(MatchTest, PhasesFollowTheMapChange)
{
    server::state.matchState = server::ENDED;
    server::state.mapStartTime = clock.t;
    server::state.gameMode = server::TEAM_DEATHMATCH;
    server::state.teamScores = {4, 5};
    // Leftovers of the finished match; entering WAITING has to clear frags, deaths and both team
    // scores.
    rec(0).frags = 3;
    rec(1).deaths = 2;
    clock.t += 4999;
    cycle();
    EXPECT_EQ(server::state.matchState, server::ENDED);
    clock.t += 1;
    cycle();
    EXPECT_EQ(server::state.matchState, server::WAITING);
    EXPECT_EQ(rec(0).frags, 0);
    EXPECT_EQ(rec(1).deaths, 0);
    EXPECT_EQ(server::state.teamScores, (std::array<int32_t, 2>{0, 0}));
    for (int s = 0; s < 3; ++s) {
        auto info = link.receivedBy(s, 94);
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(cm::get32(info[0], 1), s) << "each player gets its own index";
    }
    // Message 95 announces the start of play, so it must not come along with the game information
    // sent on entering WAITING.
    EXPECT_TRUE(link.receivedBy(0, 95).empty());
    clock.t += 14999;
    cycle();
    EXPECT_EQ(server::state.matchState, server::WAITING);
    // A pursued player left over from the last match must be forgotten when play starts.
    server::state.rabbitAddress = FakeLink::addressFor(1);
    clock.t += 1;
    cycle();
    EXPECT_EQ(server::state.matchState, server::PLAYING);
    EXPECT_EQ(server::state.rabbitAddress, net::UNASSIGNED_PLAYER_ID);
    EXPECT_EQ(link.receivedBy(2, 95), (std::vector<Bytes>{{95, 0xFF, 0xFF, 0xFF, 0xFF}}));
}

// Elapsed time has to be an unsigned 32-bit difference. The start is 0xFFFFF000, and 4999 ms later
// the clock reads 4999 - 4096 = 903; subtracting the start from 903 wraps back to 4999. Comparing
// the clock with start + 5000, which wraps to 904, would count as expired right at the start.
TEST_F(MatchTest, TimersSurviveTheWrapOfTheClock)
{
    server::state.matchState = server::ENDED;
    clock.t = 0xFFFFF000u;  // 4096 ms before the wrap
    server::state.mapStartTime = clock.t;
    clock.t += 4999;  // wraps
    cycle();
    EXPECT_EQ(server::state.matchState, server::ENDED);
    clock.t += 1;
    cycle();
    EXPECT_EQ(server::state.matchState, server::WAITING);
    // The time limit neither fires early nor stalls across the wrap.
    server::state.maxMapTime = 1;
    clock.t = server::state.mapStartTime + 59999;
    cycle();
    EXPECT_EQ(server::state.currentMap, "alpha");
    clock.t += 1;
    cycle();
    EXPECT_EQ(server::state.currentMap, "beta");
}

// One death message and the scores it leaves, counted from zero. In a suicide the victim and the
// killer share a record, so victimFrags and killerFrags must be equal.
struct DeathCase {
    const char* what;
    server::GameMode mode;
    std::array<int, 3> teams;
    int victim;
    int killer;
    int victimFrags, victimDeaths, killerFrags;
    std::array<int32_t, 2> teamScores;
    const char* line;
};

TEST_F(MatchTest, DeathsScoreByGameMode)
{
    // A kill within a team costs the killer and the team a point each: Cid dies to Bob, both on
    // team 1, which leaves Bob at -1 and the teams at {0, -1}. A player on team 2 has no entry in
    // the two-element teamScores, so his kills and suicides must leave it alone.
    const DeathCase cases[] = {
        {"dm kill", server::DEATHMATCH, {2, 2, 2}, 1, 0, 0, 1, 1, {0, 0}, "Bob was killed by Ann"},
        {"dm suicide", server::DEATHMATCH, {2, 2, 2}, 1, 1, -1, 1, -1, {0, 0}, "Bob killed himself."},
        {"tdm kill", server::TEAM_DEATHMATCH, {0, 1, 1}, 1, 0, 0, 1, 1, {1, 0}, "TDM kill! Score team 0: 1"},
        {"tdm same team", server::TEAM_DEATHMATCH, {0, 1, 1}, 2, 1, 0, 1, -1, {0, -1}, "Same team kill!"},
        {"tdm suicide", server::TEAM_DEATHMATCH, {0, 1, 1}, 0, 0, -1, 1, -1, {-1, 0}, "Ann killed himself."},
        {"tdm kill by teamless", server::TEAM_DEATHMATCH, {2, 1, 1}, 1, 0, 0, 1, 1, {0, 0}, "Bob was killed by Ann"},
        {"tdm suicide teamless", server::TEAM_DEATHMATCH, {2, 1, 1}, 0, 0, -1, 1, -1, {0, 0}, "Ann killed himself."},
        {"rabbit kill of another", server::RABBIT, {0, 0, 0}, 1, 0, 0, 1, 1, {0, 0}, "Bob was killed by Ann"},
    };
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.what);
        server::state.gameMode = c.mode;
        // Starting each case from zero keeps the scores below the maxScore of 3, so no win changes
        // the map halfway through the table.
        server::state.teamScores = {0, 0};
        for (int s = 0; s < 3; ++s) {
            rec(s).frags = 0;
            rec(s).deaths = 0;
        }
        teams(c.teams[0], c.teams[1], c.teams[2]);
        link.clearSent();
        lines.clear();
        send(c.victim, cm::death(c.killer));
        EXPECT_EQ(rec(c.victim).frags, c.victimFrags);
        EXPECT_EQ(rec(c.victim).deaths, c.victimDeaths);
        EXPECT_EQ(rec(c.killer).frags, c.killerFrags);
        EXPECT_EQ(server::state.teamScores, c.teamScores);
        EXPECT_TRUE(logged(c.line)) << allLines();
        // The next slot, wrapping from 2 to 0, is never the victim, so it must receive the message
        // that the victim does not get back.
        int other = (c.victim + 1) % 3;
        auto passed = link.receivedBy(other, 88);
        ASSERT_EQ(passed.size(), 1u);
        EXPECT_EQ(cm::get32(passed[0], 1), c.victim);
        EXPECT_EQ(cm::get32(passed[0], 5), c.killer);
        EXPECT_TRUE(link.receivedBy(c.victim, 88).empty());
    }
}

// The killer index comes from a client and must name a joined player before it is used to reach a
// record. Slot 5 is a plausible number, but nobody joined there. The message is dropped whole, so
// even the victim's own death is not counted.
TEST_F(MatchTest, KillersThatAreNotConnectedPlayersAreDropped)
{
    for (int32_t killer : {-1, 32, 99, INT32_MAX, 5}) {
        SCOPED_TRACE(killer);
        lines.clear();
        send(1, cm::death(killer));
        EXPECT_TRUE(link.sent.empty());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "Dropped ID_DEATH from Bob (10.0.0.2:5001): killer " + std::to_string(killer) +
                                " is not a connected player.");
        EXPECT_EQ(rec(1).deaths, 0);
    }
}

TEST_F(MatchTest, ReachingTheScoreWinsOnlyWhilePlaying)
{
    server::state.gameMode = server::DEATHMATCH;
    rec(0).frags = 2;
    server::state.matchState = server::WAITING;
    send(1, cm::death(0));
    EXPECT_EQ(rec(0).frags, 3);
    EXPECT_EQ(server::state.currentMap, "alpha") << "no win outside PLAYING";

    server::state.matchState = server::PLAYING;
    clock.t += 10;
    // Ann's count goes from 3 to 4, beyond maxScore, because she had already reached 3 during
    // WAITING. A win test for exactly 3 would miss this.
    send(2, cm::death(0));
    EXPECT_EQ(server::state.currentMap, "beta");
    EXPECT_EQ(server::state.matchState, server::ENDED);
    EXPECT_EQ(server::state.mapStartTime, clock.t);
    // Nothing was cleared since the first death, so a single entry also proves that the one during
    // WAITING announced no win.
    EXPECT_EQ(serverChat(), std::vector<std::string>{"Ann won the match, changing map to beta"});
    auto end = link.receivedBy(1, 93);
    ASSERT_EQ(end.size(), 1u);
    // Index -1, followed by the little-endian float 0x41A00000, which is 20.0.
    EXPECT_EQ(end[0], (Bytes{93, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xA0, 0x41}));

    // Team deathmatch: the team's score wins, with the team's name.
    server::state.gameMode = server::TEAM_DEATHMATCH;
    // The win above left the match in ENDED, so play has to be switched on again. Cid of team 1
    // then kills Bob of team 0, which takes team 1 from 2 to the maxScore of 3.
    server::state.matchState = server::PLAYING;
    teams(1, 0, 1);
    server::state.teamScores = {0, 2};
    link.clearSent();
    send(1, cm::death(2));
    EXPECT_EQ(serverChat(), std::vector<std::string>{"Scavengers won the match, changing map to alpha"});
}

struct SpawnCase {
    const char* what;
    server::GameMode mode;
    uint8_t team;
    std::string car;
    std::array<std::string, 3> weapons;
    bool accepted;
    // The correction when not accepted.
    uint8_t correctedTeam;
    std::string correctedCar;
    std::array<std::string, 3> correctedWeapons;
};

// An accepted spawn goes to the others with the sender's slot filled in. Otherwise the sender
// alone gets a corrected copy in which just the faulty field differs: an unknown car or weapon
// becomes an empty name, team 7 becomes 2, and team 1 in RABBIT becomes 0.
TEST_F(MatchTest, SpawnsWithWhatTheServerDoesNotAllowAreCorrected)
{
    const SpawnCase cases[] = {
        {"allowed", server::DEATHMATCH, 1, "Scout", {"M79", "", "Minigun"}, true, 0, "", {}},
        {"empty loadout", server::DEATHMATCH, 0, "", {"", "", ""}, true, 0, "", {}},
        {"unknown car", server::DEATHMATCH, 1, "Tank", {"M79", "", ""}, false, 1, "", {"M79", "", ""}},
        {"unknown weapon", server::TEAM_DEATHMATCH, 0, "Reaper", {"Laser", "M79", ""}, false, 0, "Reaper",
         {"", "M79", ""}},
        {"no such team", server::DEATHMATCH, 7, "Scout", {"", "", ""}, false, 2, "Scout", {"", "", ""}},
        {"rabbit team 1", server::RABBIT, 1, "Scout", {"M79", "", ""}, false, 0, "Scout", {"M79", "", ""}},
        {"rabbit team 0", server::RABBIT, 0, "Scout", {"M79", "", ""}, true, 0, "", {}},
    };
    for (const SpawnCase& c : cases) {
        SCOPED_TRACE(c.what);
        server::state.gameMode = c.mode;
        rec(1).team = server::NO_TEAM;
        // Values that no case asks for, so the checks below can tell an updated record from an
        // untouched one.
        rec(1).car = "old";
        rec(1).broken = 5;
        server::state.deadFlags[1] = 1;
        link.clearSent();
        lines.clear();
        Bytes spawn = cm::spawn(c.team, c.car, c.weapons[0], c.weapons[1], c.weapons[2]);
        send(1, spawn);
        EXPECT_TRUE(logged("10.0.0.2:5001 respawned."));
        if (c.accepted) {
            Bytes expected = spawn;
            expected[1] = 1;
            EXPECT_EQ(link.receivedBy(0, 92), std::vector<Bytes>{expected});
            EXPECT_TRUE(link.receivedBy(1, 92).empty());
            EXPECT_EQ(rec(1).team, c.team);
            EXPECT_EQ(rec(1).car, c.car);
            for (std::size_t w = 0; w < 3; ++w)
                EXPECT_EQ(rec(1).weapons[w], c.weapons[w]);
            EXPECT_EQ(rec(1).broken, 0);
            // In RABBIT an accepted spawn brings the player back among the living, who can be
            // chosen as pursued; in the deathmatch cases the flag set above stays.
            EXPECT_EQ(server::state.deadFlags[1], c.mode == server::RABBIT ? 0 : 1);
        } else {
            EXPECT_TRUE(link.receivedBy(0, 92).empty()) << "a corrected spawn is not passed on";
            auto fix = link.receivedBy(1, 92);
            ASSERT_EQ(fix.size(), 1u);
            // 1 byte identifier, 4 index, 48 for twelve pose floats, 1 team, 32 car and 3 times 32
            // for the weapons make 182. The offsets 53, 54 and 86 below follow from this.
            ASSERT_EQ(fix[0].size(), 182u);
            EXPECT_EQ(cm::get32(fix[0], 1), -1);
            const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
            for (int i = 0; i < 12; ++i)
                EXPECT_EQ(cm::getFloat(fix[0], 5 + 4 * static_cast<std::size_t>(i)), identity[i]);
            EXPECT_EQ(fix[0][53], c.correctedTeam);
            EXPECT_EQ(cm::getText(fix[0], 54, 32), c.correctedCar);
            for (std::size_t w = 0; w < 3; ++w)
                EXPECT_EQ(cm::getText(fix[0], 86 + 32 * w, 32), c.correctedWeapons[w]);
            EXPECT_EQ(rec(1).car, "old") << "the record keeps its loadout";
            EXPECT_LE(rec(1).team, server::NO_TEAM);
        }
    }
}

TEST_F(MatchTest, SpawnsWithAPoseThatIsNotFiniteAreDropped)
{
    Bytes spawn = cm::spawn(0, "Scout");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Overwrites the tenth of the twelve pose floats, at byte 41, the first one after the 3x3
    // matrix. Copying bytes avoids writing a float through an unaligned address.
    std::memcpy(&spawn[5 + 4 * 9], &nan, 4);
    send(1, spawn);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(logged("Dropped ID_SPAWN from Bob (10.0.0.2:5001): a value out of range.")) << allLines();
}

// Slot 0 is on team cur when it asks for req, and it is not listed in others. With cur 1, the list
// {0, 0, 0, 1} therefore means 3 to 2.
struct BalanceCase {
    const char* what;
    std::vector<int> others;  // the teams of the other players
    int cur, req;
    int expected;  // -1: accepted as asked
};

// At 3 to 2, a move from team 1 to team 0 would make it 4 to 1, so slot 0 stays on 1. With even
// teams either choice leaves a difference of one, so the request stands.
TEST_F(MatchTest, AutoBalanceKeepsTeamsWithinOne)
{
    server::state.gameMode = server::TEAM_DEATHMATCH;
    server::state.autoBalance = true;
    const BalanceCase cases[] = {
        {"smaller team asks for the larger of 3 to 2", {0, 0, 0, 1}, 1, 0, 1},
        {"teamless asks for the larger of 3 to 1", {0, 0, 0, 1}, 2, 0, 1},
        {"teamless asks for the smaller", {0, 0, 0, 1}, 2, 1, -1},
        {"even teams", {0, 1}, 2, 0, -1},
        {"larger team asks for the smaller", {0, 0, 1}, 0, 1, -1},
        {"to none while teams differ by two", {0, 0, 0, 1}, 1, 2, 0},
    };
    for (const BalanceCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (int s = 0; s < 12; ++s)
            rec(s).team = server::NO_TEAM;
        // These slots from 3 up were never joined; the cases work because the balance is counted
        // from the teams in the records and not from connections.
        for (std::size_t i = 0; i < c.others.size(); ++i)
            rec(3 + static_cast<int>(i)).team = static_cast<int8_t>(c.others[i]);
        rec(0).team = static_cast<int8_t>(c.cur);
        link.clearSent();
        send(0, cm::spawn(static_cast<uint8_t>(c.req), "Scout"));
        auto fix = link.receivedBy(0, 92);
        if (c.expected < 0) {
            EXPECT_TRUE(fix.empty());
            EXPECT_EQ(rec(0).team, c.req);
        } else {
            ASSERT_EQ(fix.size(), 1u);
            EXPECT_EQ(fix[0][53], c.expected);
            EXPECT_EQ(rec(0).team, c.expected) << "the record takes the balanced team at once";
        }
    }
    // No balancing in the first 2020 ms of a map.
    for (int s = 3; s < 6; ++s)
        rec(s).team = 0;
    // Slot 6 still holds team 1 from the last case, so the teams stand at 3 to 2 and the request
    // for team 0 would normally be refused.
    rec(0).team = 1;
    server::state.mapStartTime = clock.t - 2020;
    link.clearSent();
    send(0, cm::spawn(0, "Scout"));
    EXPECT_TRUE(link.receivedBy(0, 92).empty());
    // The spawn just accepted moved slot 0 to team 0, so it is put back. At 2021 ms the same
    // request is corrected, which makes 2020 the last moment without balancing.
    rec(0).team = 1;
    clock.t += 1;
    send(0, cm::spawn(0, "Scout"));
    EXPECT_EQ(link.receivedBy(0, 92).size(), 1u);
}

// Points 0 to 64 exist, and each has its own timer: 3 is granted while 64 is still held. At
// exactly 5000 ms 64 is refused and at 5001 it is granted, so more than 5000 ms must pass, and a
// refusal does not restart the wait.
TEST_F(MatchTest, SpawnPointsAreGrantedOncePerFiveSeconds)
{
    struct Step {
        uint32_t advance;
        int32_t point;
        int32_t answer;
    };
    const Step steps[] = {
        {0, 65, -1}, {0, -5, -1}, {0, 64, 64}, {0, 64, -1}, {0, 3, 3}, {5000, 64, -1}, {1, 64, 64}, {0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.point);
        clock.t += s.advance;
        link.clearSent();
        send(2, cm::query(s.point));
        auto answer = link.receivedBy(2, 97);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(cm::get32(answer[0], 1), -1);
        EXPECT_EQ(cm::get32(answer[0], 5), s.answer);
        EXPECT_TRUE(link.receivedBy(0, 97).empty());
    }
    // Early in the server's life no point is free yet.
    server::state.spawnPointTimes.clear();
    // A point without a recorded time behaves as if granted at time 0, and 5000 - 0 is not more
    // than 5000.
    clock.t = 5000;
    link.clearSent();
    send(2, cm::query(1));
    EXPECT_EQ(cm::get32(link.receivedBy(2, 97).at(0), 5), -1);
}

class PursuitTest : public MatchTest {
protected:
    void SetUp() override
    {
        MatchTest::SetUp();
        server::state.gameMode = server::RABBIT;
        // The first choice is timed from the start of the map. With the 30000 ms set by the base
        // class it would be due in the very first cycle.
        server::state.mapStartTime = clock.t;
        server::state.maxScore = 2;
        server::state.deadFlags.fill(0);
    }
    int rabbit() { return server::rabbitSlot(); }
    std::vector<int32_t> notices(int slot)
    {
        std::vector<int32_t> out;
        // The server names the pursued player in a death message (88) with index -1 as the victim
        // and the slot in the killer field. Real deaths carry a victim's slot there and are
        // filtered out.
        for (auto& m : link.receivedBy(slot, 88))
            if (cm::get32(m, 1) == -1)
                out.push_back(cm::get32(m, 5));
        return out;
    }
};

TEST_F(PursuitTest, APursuedPlayerIsChosenAmongTheLivingAfterTwentyFiveSeconds)
{
    clock.t += 24999;
    cycle();
    EXPECT_EQ(rabbit(), -1);
    // Dead players are never chosen.
    server::state.deadFlags[0] = 1;
    // Leaves Bob as the only one alive, so the result is fixed however the server picks.
    server::state.deadFlags[2] = 1;
    clock.t += 1;
    cycle();
    EXPECT_EQ(rabbit(), 1);
    EXPECT_TRUE(logged("New rabbit: 10.0.0.2:5001"));
    EXPECT_EQ(notices(0), std::vector<int32_t>{1});
    // With everyone dead nobody is chosen, and nothing is written each cycle.
    server::state.rabbitAddress = net::UNASSIGNED_PLAYER_ID;
    server::state.deadFlags.fill(1);
    lines.clear();
    // The clock stands still beyond the 25 seconds, so a choice is due in each of these cycles and
    // has to fail quietly.
    for (int i = 0; i < 50; ++i)
        cycle();
    EXPECT_EQ(rabbit(), -1);
    EXPECT_TRUE(lines.empty());
}

TEST_F(PursuitTest, APlayerAloneIsNeverPursued)
{
    link.end(1, false);
    link.end(2, false);
    pump();
    clock.t += 60000;
    cycle();
    EXPECT_EQ(rabbit(), -1);
}

TEST_F(PursuitTest, ThePursuedPlayerScoresEveryTwentySecondsAndWins)
{
    clock.t += 25000;
    cycle();
    int r = rabbit();
    ASSERT_GE(r, 0);
    // Drops the notice of the choice itself, so the one found below must come from scoring the
    // point.
    link.clearSent();
    clock.t += 19999;
    cycle();
    EXPECT_EQ(rec(r).frags, 0);
    clock.t += 1;
    cycle();
    EXPECT_EQ(rec(r).frags, 1);
    EXPECT_EQ(notices((r + 1) % 3), std::vector<int32_t>{r});
    clock.t += 20000;
    cycle();
    EXPECT_EQ(serverChat(), std::vector<std::string>{rec(r).name + " won the match!, changing map to beta"});
    // The pursued player is forgotten later, when play begins, as PhasesFollowTheMapChange checks.
    EXPECT_EQ(rabbit(), r) << "the pursued player survives a map change";
}

// The role passes to the killer and the 20 second timer restarts from the kill. Neither frags nor
// deaths change, and the others get the server's notice in place of the victim's message.
TEST_F(PursuitTest, KillingThePursuedPlayerMakesTheKillerPursued)
{
    server::state.rabbitAddress = FakeLink::addressFor(0);
    server::state.rabbitTime = clock.t;
    clock.t += 500;
    send(0, cm::death(2));
    EXPECT_EQ(rabbit(), 2);
    EXPECT_EQ(server::state.rabbitTime, clock.t);
    EXPECT_EQ(server::state.deadFlags[0], 1);
    EXPECT_EQ(rec(2).frags, 0);
    EXPECT_EQ(rec(0).deaths, 0);
    EXPECT_EQ(notices(1), std::vector<int32_t>{2});
    EXPECT_EQ(link.receivedBy(1, 88).size(), 1u) << "the victim's own message is not passed on";

    // Any suicide clears the pursued player, whoever it was.
    send(1, cm::death(1));
    EXPECT_EQ(rabbit(), -1);
    EXPECT_EQ(server::state.deadFlags[1], 1);

    // A newcomer is told who is pursued.
    server::state.rabbitAddress = FakeLink::addressFor(2);
    link.clearSent();
    join(4, "Dan");
    EXPECT_EQ(notices(4), std::vector<int32_t>{2});
}

TEST_F(PursuitTest, APursuedPlayerWhoDiesOrLeavesIsDropped)
{
    server::state.rabbitAddress = FakeLink::addressFor(1);
    server::state.rabbitTime = clock.t;
    server::state.deadFlags[1] = 1;
    // The dead flag alone is enough for the next cycle to drop him. No successor is picked, since
    // the 25 seconds from the map start have not passed.
    cycle();
    EXPECT_EQ(rabbit(), -1);
    server::state.rabbitAddress = FakeLink::addressFor(2);
    link.end(2, false);
    pump();
    // Looks at the stored address itself, which has to be cleared as soon as the leave is
    // processed, without a cycle().
    EXPECT_EQ(server::state.rabbitAddress, net::UNASSIGNED_PLAYER_ID);
}

// Two minutes are 120000 ms. Each change restarts mapStartTime and leaves ENDED behind, so the
// loop sets phase and start time afresh, and with two maps in the rotation the name differs every
// time.
TEST_F(MatchTest, TheTimeLimitChangesTheMapInAnyPhase)
{
    server::state.maxMapTime = 2;
    for (server::MatchState phase : {server::PLAYING, server::WAITING, server::ENDED}) {
        SCOPED_TRACE(phase);
        server::state.matchState = phase;
        server::state.mapStartTime = clock.t;
        std::string before = server::state.currentMap;
        clock.t += 119999;
        server::state.pingReportTime = clock.t;
        cycle();
        EXPECT_EQ(server::state.currentMap, before);
        clock.t += 1;
        cycle();
        EXPECT_NE(server::state.currentMap, before);
        EXPECT_EQ(server::state.matchState, server::ENDED);
    }
}

}  // namespace
