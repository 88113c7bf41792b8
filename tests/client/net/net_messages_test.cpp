// The receive thread's handling of game-connection packets, fed with crafted packets: the
// player table, names, chat, scores in each game mode, times, connection events and
// their popups, wrong lengths and indices outside the table.

#include <gtest/gtest.h>

#include <cstdint>

#include "client/net/net_client.h"
#include "protocol/messages.h"
#include "tests/client/net/net_fixture.h"

namespace {

using protocol::Bytes;

// Each test builds a message with its protocol struct, passes the bytes to NetClient::handlePacket
// through handle(), and then checks three places: NetClient's static tables, the recorded
// interface calls in gui.calls, and the lines in log. The static state outlives a test, so
// clearState() runs both before and after each one. Within a test the packets build on each other:
// a score expected near the end is the sum of all deaths handled before it, so moving or adding
// one changes the later numbers. Slot 4 belongs to the local player, whose record is
// NetClient::localPlayer and not an entry of the players table.
class Messages : public nettest::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        clearState();
        // A message that names index 4 must therefore change localPlayer. No test fills
        // players[4], so an update that went to the table instead would show up as an unchanged
        // localPlayer.
        NetClient::localPlayer.index = 4;
        NetClient::localPlayer.name = "Me";
        NetClient::localPlayer.team = 0;
    }
    void TearDown() override
    {
        // Cleared while the base fixture is still up, so that the next test, of this or another
        // fixture, doesn't inherit names, scores or a game mode.
        clearState();
        NetTest::TearDown();
    }
    static void clearState()
    {
        for (auto& p : NetClient::players) {
            p = protocol::PlayerInfo{};
            // An index of -1 marks a free slot. The handling of a disconnection leaves the same
            // value behind.
            p.index = -1;
        }
        NetClient::localPlayer = protocol::PlayerInfo{};
        NetClient::localPlayer.index = -1;
        NetClient::teamScores[0] = NetClient::teamScores[1] = 0;
        NetClient::gameMode = protocol::DEATHMATCH;
        NetClient::rabbitIndex = -1;
        // A value of -1 means that a game is running; zero or more is the wait for the next one.
        NetClient::nextGameTime = -1.0f;
        NetClient::gameEnded = false;
        NetClient::downloading = false;
    }
    // Runs the whole handling on the calling thread, so its effects can be checked as soon as it
    // returns. The packet belongs to this function, which deletes it after the call. Without a
    // second argument the sender is a default PlayerID; only the test of a lost connection needs
    // another one.
    void handle(const Bytes& b, net::PlayerID from = {})
    {
        net::Packet* p = net::Packet::make(b.data(), b.size());
        p->playerId = from;
        NetClient::handlePacket(*p);
        delete p;
    }
    // Fills a slot directly instead of sending an info packet, so that no join message or list
    // update lands in gui.calls before the test begins. Frags, deaths and ping keep the zeros from
    // clearState().
    static void player(int slot, const char* name, int team)
    {
        auto& p = NetClient::players[slot];
        p.index = slot;
        p.name = name;
        p.team = static_cast<int8_t>(team);
    }
    // The victim comes first: death(5, 4) reads as "5 was killed by 4". Equal numbers are a
    // suicide.
    static Bytes death(int victim, int killer)
    {
        protocol::DeathPacket d;
        d.index = victim;
        d.killer = killer;
        return d.build();
    }
};

TEST_F(Messages, AJoiningPlayer)
{
    protocol::InfoPacket info;
    info.info.index = 6;
    info.info.name = "Bea";
    info.info.frags = 3;
    info.info.deaths = 2;
    info.info.team = 1;
    info.info.ping = 99;  // not taken from the table's record
    handle(info.build());
    EXPECT_EQ(NetClient::players[6].index, 6);
    EXPECT_EQ(NetClient::players[6].name, "Bea");
    EXPECT_EQ(NetClient::players[6].frags, 3);
    EXPECT_EQ(NetClient::players[6].team, 1);
    EXPECT_EQ(NetClient::players[6].ping, 0);
    EXPECT_TRUE(log.has("Received info packet for Bea"));
    EXPECT_TRUE(gui.calls.has("console|Bea joined the game."));
    // One join refreshes the list exactly twice. The count is exact, so an added or dropped
    // refresh fails here.
    EXPECT_EQ(gui.calls.count("fragList|0"), 2);

    // A team byte outside the teams is kept as none.
    info.info.index = 7;
    info.info.team = 9;
    handle(info.build());
    // Team scores are kept per team number, so a 9 taken over as it came could later serve as an
    // index.
    EXPECT_EQ(NetClient::players[7].team, protocol::NO_TEAM);
}

TEST_F(Messages, WrongLengthsAndIndicesAreDropped)
{
    const struct {
        const char* name;
        Bytes bytes;
    } lengths[] = {
        {"ID_DEATH", death(1, 2)},
        {"ID_INFO", protocol::InfoPacket{}.build()},
        {"ID_MESSAGE", protocol::ChatPacket{}.build()},
        {"ID_GAME_INFO", protocol::GameInfoPacket{}.build()},
        {"ID_VERIFY", protocol::VerifyPacket{}.build()},
        {"ID_POSITION", protocol::PositionPacket{}.build()},
        {"ID_NAME_CHANGE", protocol::NameChangePacket{}.build()},
    };
    for (const auto& c : lengths) {
        Bytes b = c.bytes;
        // One extra byte is enough, as a handler takes only the exact length of its message. The
        // log line must also name the type, which shows that the packet reached the right handler
        // before it was dropped.
        b.push_back(0);
        handle(b);
        EXPECT_TRUE(log.has(std::string("Packet size error, ") + c.name)) << c.name;
    }
    EXPECT_TRUE(gui.calls.all().empty()) << nettest::join(gui.calls.all());

    // Values on both sides of the table. -1 is left out because it has a meaning of its own: the
    // server in a chat message, this player in a spawn, and the pursuit's notice as the victim of
    // a death.
    for (int index : {32, -5, 1 << 20}) {
        log.clear();
        protocol::InfoPacket info;
        info.info.index = index;
        info.info.name = "X";
        protocol::PingReportPacket ping;
        ping.index = index;
        protocol::DisconnectionPacket gone;
        gone.index = index;
        protocol::NameChangePacket rename;
        rename.index = index;
        protocol::SpawnPacket spawn;
        spawn.index = index;
        for (const Bytes& b : {info.build(), ping.build(), gone.build(), rename.build(), spawn.build(),
                               death(index, 1), death(1, index)})
            handle(b);
        // Five messages plus two deaths, one with a bad victim and one with a bad killer, give one
        // log line each. The log is cleared at the start of each round, so the count doesn't add
        // up over the three indices.
        EXPECT_EQ(log.all().size(), 7u) << nettest::join(log.all(), "\n");
        EXPECT_TRUE(gui.calls.all().empty()) << nettest::join(gui.calls.all());
    }
}

TEST_F(Messages, Chat)
{
    player(2, "Ann", 1);
    protocol::ChatPacket c;
    c.index = 2;
    c.text = "hello";
    handle(c.build());
    // The number after "chat" is the team colour. Ann is in team 1, but a deathmatch has no team
    // colours, so it is -1; the same sender gets 1 once the mode is a team game.
    EXPECT_TRUE(gui.calls.has("chat|-1|Ann says: hello"));
    NetClient::gameMode = protocol::TEAM_DEATHMATCH;
    c.teamOnly = true;
    handle(c.build());
    EXPECT_TRUE(gui.calls.has("chat|1|Ann says <team>:  hello"));
    EXPECT_TRUE(log.has("Message received from player with index 2"));

    // The packet is reused, so the team flag has to be taken back along with the new index. A
    // message from -1 is shown as the server's and appears in the centre of the screen as well as
    // in the chat.
    c.index = -1;
    c.teamOnly = false;
    c.text = "Map changes soon";
    handle(c.build());
    EXPECT_TRUE(gui.calls.has("chat|-1|SERVER: Map changes soon"));
    EXPECT_TRUE(gui.calls.has("center|Map changes soon|"));

    // A full field of 128 bytes has no terminator and is shown whole.
    c.text = std::string(128, 'w');
    handle(c.build());
    EXPECT_TRUE(gui.calls.has("chat|-1|SERVER: " + std::string(128, 'w')));
}

TEST_F(Messages, NamesAndPings)
{
    player(3, "Old", 0);
    protocol::NameChangePacket rename;
    rename.index = 3;
    rename.name = "New";
    handle(rename.build());
    EXPECT_TRUE(gui.calls.has("console|Old changed name to New"));
    EXPECT_EQ(NetClient::players[3].name, "New");
    // The new name must land in localPlayer, and it is logged instead of being announced like
    // Ann's or Bob's would be.
    rename.index = 4;  // this player
    rename.name = "Me(2)";
    handle(rename.build());
    EXPECT_EQ(NetClient::localPlayer.name, "Me(2)");
    EXPECT_TRUE(log.has("I had to change name to Me(2)"));

    protocol::PingReportPacket ping;
    ping.index = 3;
    ping.ping = 42;
    handle(ping.build());
    EXPECT_EQ(NetClient::players[3].ping, 42);

    protocol::DisconnectionPacket gone;
    gone.index = 3;
    gone.reason = "disconnected.";
    handle(gone.build());
    // The line is made of the stored name and the packet's reason. It says "New" and not "Old"
    // because the rename above has already been applied.
    EXPECT_TRUE(gui.calls.has("console|New disconnected."));
    EXPECT_EQ(NetClient::players[3].index, -1);
}

TEST_F(Messages, ScoresInADeathmatch)
{
    player(3, "Ann", 0);
    player(5, "Bob", 1);
    // A suicide costs a frag and counts as a death: Ann goes from 0 to -1 frags and from 0 to 1
    // deaths.
    handle(death(3, 3));
    EXPECT_TRUE(gui.calls.has("frag|-1|Ann killed himself."));
    EXPECT_EQ(NetClient::players[3].frags, -1);
    EXPECT_EQ(NetClient::players[3].deaths, 1);
    // Killer 4 is this player, so the frag goes to localPlayer and the text says "You", repeated
    // in the centre of the screen.
    handle(death(5, 4));
    EXPECT_TRUE(gui.calls.has("frag|-1|You killed Bob"));
    EXPECT_TRUE(gui.calls.has("center|You killed Bob|"));
    EXPECT_EQ(NetClient::localPlayer.frags, 1);
    EXPECT_EQ(NetClient::players[5].deaths, 1);
    handle(death(3, 5));
    EXPECT_TRUE(gui.calls.has("frag|-1|Bob killed Ann"));
    EXPECT_EQ(NetClient::players[5].frags, 1);
    EXPECT_EQ(NetClient::players[3].deaths, 2);

    // Emptied so that the check below can demand no call at all. A killer of -1 leaves only a log
    // line.
    gui.calls.clear();
    handle(death(3, -1));
    EXPECT_TRUE(log.has("Oops, killer was -1!"));
    EXPECT_TRUE(gui.calls.all().empty());
    // A victim of -1 is only the pursuit's notice.
    log.clear();
    // Outside the pursuit a victim of -1 is dropped, so Bob keeps the single frag he got for
    // killing Ann.
    handle(death(-1, 5));
    EXPECT_EQ(NetClient::players[5].frags, 1);
    EXPECT_TRUE(log.hasPrefix("Dropped ID_DEATH"));
}

TEST_F(Messages, ScoresInATeamDeathmatch)
{
    NetClient::gameMode = protocol::TEAM_DEATHMATCH;
    player(3, "Ann", 0);  // a team-mate
    player(5, "Bob", 1);
    player(6, "Cid", 1);
    player(8, "Dan", 2);  // no team yet
    // Killing a team-mate takes a point from the killer and from the team: Bob and team 1 both go
    // from 0 to -1. The row carries the killer's team as its colour.
    handle(death(6, 5));  // a team-mate's kill
    EXPECT_TRUE(gui.calls.has("frag|1|Bob killed Cid"));
    EXPECT_EQ(NetClient::players[5].frags, -1);
    EXPECT_EQ(NetClient::teamScores[1], -1);
    handle(death(5, 3));
    EXPECT_EQ(NetClient::players[3].frags, 1);
    EXPECT_EQ(NetClient::teamScores[0], 1);
    // Team 0 has 1 point from Ann's kill and gets to 2 here. The team-mate killed next brings it
    // to 1, and Ann's suicide to 0.
    handle(death(5, 4));  // this player kills an enemy
    EXPECT_EQ(NetClient::localPlayer.frags, 1);
    EXPECT_EQ(NetClient::teamScores[0], 2);
    handle(death(3, 4));  // and a team-mate
    EXPECT_EQ(NetClient::localPlayer.frags, 0);
    EXPECT_EQ(NetClient::teamScores[0], 1);
    handle(death(3, 3));
    EXPECT_EQ(NetClient::teamScores[0], 0);
    EXPECT_TRUE(gui.calls.has("frag|0|Ann killed himself."));
    // A player without a team scores no team points and gets no colour.
    handle(death(5, 8));
    EXPECT_TRUE(gui.calls.has("frag|-1|Dan killed Bob"));
    EXPECT_EQ(NetClient::teamScores[0], 0);
    EXPECT_EQ(NetClient::teamScores[1], -1);
    // Dan still gets his own frag; only the team scores stay at 0 and -1.
    EXPECT_EQ(NetClient::players[8].frags, 1);
}

// The server sets scores and counts to any value its messages carry; a death at the end
// of the range keeps them there instead of overflowing.
TEST_F(Messages, ScoresAtTheEndsOfTheRangeStayThere)
{
    // A team game, so that one death touches all three kinds of counter: the killer's frags, the
    // victim's deaths and the team's score. Signed overflow is undefined in C++, so the limit has
    // to be tested before a count is moved, not after.
    NetClient::gameMode = protocol::TEAM_DEATHMATCH;
    player(3, "Ann", 0);
    player(5, "Bob", 1);
    NetClient::players[3].frags = INT32_MIN;
    NetClient::players[3].deaths = INT32_MAX;
    NetClient::players[5].frags = INT32_MAX;
    NetClient::players[5].deaths = INT32_MAX;
    NetClient::teamScores[0] = INT32_MIN;
    NetClient::teamScores[1] = INT32_MAX;
    handle(death(3, 3));  // a suicide
    EXPECT_EQ(NetClient::players[3].frags, INT32_MIN);
    EXPECT_EQ(NetClient::players[3].deaths, INT32_MAX);
    EXPECT_EQ(NetClient::teamScores[0], INT32_MIN);
    handle(death(3, 5));  // an enemy's kill
    EXPECT_EQ(NetClient::players[5].frags, INT32_MAX);
    EXPECT_EQ(NetClient::teamScores[1], INT32_MAX);
    NetClient::localPlayer.frags = INT32_MIN;
    NetClient::localPlayer.deaths = INT32_MAX;
    // The player's own death takes a separate path from the death packet and has to keep to the
    // same limits. With no killer it counts as a suicide, so it would lower frags and raise
    // deaths, both already at their ends.
    NetClient::onLocalDeath(-1);
    EXPECT_EQ(NetClient::localPlayer.frags, INT32_MIN);
    EXPECT_EQ(NetClient::localPlayer.deaths, INT32_MAX);
    NetClient::onLocalDeath(5);
    EXPECT_EQ(NetClient::players[5].frags, INT32_MAX);
    EXPECT_EQ(NetClient::teamScores[1], INT32_MAX);
    // Away from the ends, a count moves as before.
    handle(death(5, 3));
    // Ann kills an enemy, so her frags and team 0's score each rise by one from INT32_MIN. A limit
    // that froze a count for good would fail here.
    EXPECT_EQ(NetClient::players[3].frags, INT32_MIN + 1);
    EXPECT_EQ(NetClient::teamScores[0], INT32_MIN + 1);
}

TEST_F(Messages, ScoresInThePursuit)
{
    NetClient::gameMode = protocol::RABBIT;
    player(3, "Ann", 0);
    player(5, "Bob", 1);
    // In this mode only the player named by rabbitIndex scores, through a notice with a victim of
    // -1.
    NetClient::rabbitIndex = 5;
    handle(death(-1, 5));  // a point of the pursued player
    EXPECT_EQ(NetClient::players[5].frags, 1);
    handle(death(-1, 3));  // another player named: nothing here
    EXPECT_EQ(NetClient::players[3].frags, 0);
    // An ordinary kill still counts as a death for Bob but gives Ann no frag.
    handle(death(5, 3));
    EXPECT_EQ(NetClient::players[5].deaths, 1);
    EXPECT_EQ(NetClient::players[3].frags, 0);
    // The pursued player can also be this one; the point then goes to localPlayer.
    NetClient::rabbitIndex = 4;
    handle(death(-1, 4));
    EXPECT_EQ(NetClient::localPlayer.frags, 1);
}

TEST_F(Messages, OwnDeath)
{
    player(7, "Kat", 0);
    // Called directly, as no death packet is involved. -1 stands for no killer and costs this
    // player a frag.
    NetClient::onLocalDeath(-1);
    EXPECT_EQ(NetClient::localPlayer.deaths, 1);
    EXPECT_EQ(NetClient::localPlayer.frags, -1);
    EXPECT_TRUE(gui.calls.has("frag|-1|You killed yourself"));
    EXPECT_TRUE(gui.calls.has("center|You killed yourself.|"));
    NetClient::onLocalDeath(7);
    EXPECT_EQ(NetClient::players[7].frags, 1);
    EXPECT_TRUE(gui.calls.has("frag|-1|Kat killed you"));
    EXPECT_TRUE(gui.calls.has("center|Kat killed you.|"));

    NetClient::gameMode = protocol::TEAM_DEATHMATCH;
    // Kat shares team 0 with this player, so her frag from the kill above is taken back, 1 to 0,
    // and the team drops to -1.
    NetClient::onLocalDeath(7);  // a team-mate
    EXPECT_EQ(NetClient::players[7].frags, 0);
    EXPECT_EQ(NetClient::teamScores[0], -1);
    EXPECT_TRUE(gui.calls.has("frag|0|Kat killed you"));

    NetClient::gameMode = protocol::RABBIT;
    // Dying without a killer costs no frag in the pursuit, so frags stay at -1. The death still
    // counts and is the fourth of this test.
    NetClient::onLocalDeath(-1);
    EXPECT_EQ(NetClient::localPlayer.frags, -1);
    EXPECT_EQ(NetClient::localPlayer.deaths, 4);
    // A killer outside the table counts as none.
    NetClient::gameMode = protocol::DEATHMATCH;
    NetClient::onLocalDeath(99);
    // Index 99 is treated like -1, a suicide in a deathmatch: frags go from -1 to -2.
    EXPECT_EQ(NetClient::localPlayer.frags, -2);
}

TEST_F(Messages, MatchTimesAndEvents)
{
    player(3, "Ann", 0);
    // Values other than zero, so that the reset by the start packet further down can be seen.
    NetClient::players[3].frags = 4;
    NetClient::localPlayer.deaths = 2;
    protocol::EndGamePacket end;
    end.secondsToNextGame = 20;
    handle(end.build());
    EXPECT_TRUE(NetClient::gameEnded);
    EXPECT_EQ(NetClient::nextGameTime.load(), 20.0f);
    // A negative wait becomes 0. Stored as it came, it would equal the -1 that stands for a
    // running game while gameEnded is still true.
    end.secondsToNextGame = -1;  // would read as a running game
    handle(end.build());
    EXPECT_EQ(NetClient::nextGameTime.load(), 0.0f);
    handle(protocol::StartGamePacket{}.build());
    EXPECT_FALSE(NetClient::gameEnded);
    EXPECT_EQ(NetClient::nextGameTime.load(), -1.0f);
    EXPECT_EQ(NetClient::players[3].frags, 0);
    EXPECT_EQ(NetClient::localPlayer.deaths, 0);
    EXPECT_TRUE(gui.calls.has("clearCenter"));

    protocol::SpawnPacket own;
    // A spawn with index -1 is this player's own and sets the team, car and weapons in
    // localPlayer. With a slot number it updates that slot, as for Ann below, who moves from team
    // 0 to 1.
    own.index = -1;
    own.family = 1;
    own.car = "Scout";
    own.weapons[0] = "M79";
    handle(own.build());
    EXPECT_EQ(NetClient::localPlayer.team, 1);
    EXPECT_EQ(NetClient::localPlayer.car, "Scout");
    EXPECT_EQ(NetClient::localPlayer.weapons[0], "M79");
    protocol::SpawnPacket other;
    other.index = 3;
    other.family = 1;
    handle(other.build());
    EXPECT_EQ(NetClient::players[3].team, 1);

    const struct {
        uint8_t id;
        const char* call;
    } events[] = {
        {net::ID_CONNECTION_ATTEMPT_FAILED, "warning|Failed to connect to server.| |Ok|shown"},
        {net::ID_NO_FREE_INCOMING_CONNECTIONS, "warning|Server is full.| |Ok|shown"},
        {net::ID_CONNECTION_BANNED, "warning|You are banned from this server.| |Ok|shown"},
        {net::ID_INVALID_PASSWORD, "warning|Invalid password.| |Ok|shown"},
    };
    for (const auto& e : events) {
        // These events are a single byte, the identifier, with nothing after it.
        handle(Bytes{e.id});
        EXPECT_TRUE(gui.calls.has(e.call)) << e.call;
    }
    EXPECT_TRUE(gui.calls.has("console|The server is full."));
    // A lost connection of another address is not the game's.
    net::PlayerID elsewhere;
    // An assertion that ends the test, because without a valid foreign address the next check
    // would prove nothing.
    ASSERT_TRUE(net::PlayerID::fromString("10.1.2.3", 999, elsewhere));
    gui.calls.clear();
    handle(Bytes{net::ID_CONNECTION_LOST}, elsewhere);
    EXPECT_TRUE(gui.calls.all().empty());

    protocol::ShotPacket shot;
    handle(shot.build());
    // A shot has no handling of its own here and ends in the general log line that gives its
    // number.
    EXPECT_TRUE(log.has("Message with identifier 26 has arrived."));
    handle(Bytes{net::ID_REMOTE_CONNECTION_LOST});
    EXPECT_TRUE(log.has("Another client has lost the connection."));
}

TEST_F(Messages, BeingKickedShowsTheReasonAndDisconnects)
{
    // Set beforehand, so that the check for false at the end proves the disconnect.
    NetClient::online = true;
    protocol::DisconnectionPacket kick;
    // The index is this player's own, which turns the message from "someone left" into being
    // kicked: a warning with the reason, a hidden progress display and the end of the connection.
    kick.index = 4;
    kick.reason = protocol::versionMismatchReason();
    handle(kick.build());
    EXPECT_TRUE(gui.calls.has("warning|" + protocol::versionMismatchReason() + "| |Ok|shown"));
    EXPECT_TRUE(gui.calls.has("progress|0|0||0|hidden"));
    EXPECT_TRUE(gui.calls.has("connected| |hidden| "));
    EXPECT_FALSE(NetClient::online);
    // The expectation above calls the same function as the packet, so it would hold for any
    // wording. This line fixes the text itself.
    EXPECT_EQ(protocol::versionMismatchReason(), "Version mismatch. Server is running v.0.4800");
}

}  // namespace
