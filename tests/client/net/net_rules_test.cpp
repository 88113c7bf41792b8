// Networking rules that need no connection: the login digest, the server table's cells and
// addresses, chat commands, the listen server's command line, received configuration
// names, texts shown from the network, and the frag list's order.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/net/content_download.h"
#include "client/net/master_client.h"
#include "client/net/net_chat.h"
#include "client/net/net_client.h"
#include "client/net/sha1.h"
#include "tests/client/net/net_fixture.h"

namespace {

// Calls the networking code's static functions with fixed input, mostly from tables of cases, and
// compares the results; no packet is sent. hexOf() is first checked against known SHA-1 digests
// and then supplies the expected values for the login digest, so a fault in the hash shows in the
// first test. The frag list tests differ from the rest: they read NetClient's shared player table
// and game mode, so they use a fixture that frees the slots beforehand and resets the state
// afterwards.
std::string hexOf(std::string_view text)
{
    Sha1 sha;
    uint8_t d[Sha1::DIGEST_SIZE];
    // EXPECT and not ASSERT, because ASSERT returns without a value and can only be used in a void
    // function.
    EXPECT_EQ(sha.input(text), Sha1::SUCCESS);
    EXPECT_EQ(sha.result(d), Sha1::SUCCESS);
    return sha1Hex(d);
}

// The padding adds at least one byte and an eight-byte length. The 56-byte vector therefore needs
// 56 + 1 + 8 = 65 bytes, one more than a block holds.
TEST(Sha1, DigestsOfTheStandardVectors)
{
    EXPECT_EQ(hexOf("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexOf(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Two blocks: the padding runs into a block of its own.
    EXPECT_EQ(hexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million "a" fed in pieces of different sizes.
    Sha1 sha;
    // 997 is no multiple of the 64-byte block, so the pieces end at changing places within a
    // block. 1003 of them make 999991 bytes, and the call after the loop adds the last 9.
    const std::string piece(997, 'a');
    std::size_t fed = 0;
    while (fed + piece.size() <= 1000000) {
        ASSERT_EQ(sha.input(piece), Sha1::SUCCESS);
        fed += piece.size();
    }
    ASSERT_EQ(sha.input(std::string(1000000 - fed, 'a')), Sha1::SUCCESS);
    uint8_t d[Sha1::DIGEST_SIZE];
    ASSERT_EQ(sha.result(d), Sha1::SUCCESS);
    EXPECT_EQ(sha1Hex(d), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, ResultCodes)
{
    Sha1 sha;
    uint8_t d[Sha1::DIGEST_SIZE];
    // A null argument is reported but does no lasting harm: the same object accepts "abc" right
    // afterwards.
    EXPECT_EQ(sha.input(nullptr, 3), Sha1::NULL_ARGUMENT);
    EXPECT_EQ(sha.result(nullptr), Sha1::NULL_ARGUMENT);
    ASSERT_EQ(sha.input("abc"), Sha1::SUCCESS);
    ASSERT_EQ(sha.result(d), Sha1::SUCCESS);
    // Taking the result closes the object. Both further input and a second result are refused
    // until reset(), after which it gives the same digest as a new one.
    EXPECT_EQ(sha.input("more"), Sha1::STATE_ERROR);
    EXPECT_EQ(sha.result(d), Sha1::STATE_ERROR);
    sha.reset();
    ASSERT_EQ(sha.input("abc"), Sha1::SUCCESS);
    ASSERT_EQ(sha.result(d), Sha1::SUCCESS);
    EXPECT_EQ(sha1Hex(d), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1, LoginDigestLowersOnlyTheUserName)
{
    std::string hex;
    ASSERT_TRUE(loginDigest("Bob", "x", hex).ok());
    // The digest covers the name and the password joined without a separator. Only the name is
    // lowered: "Bob" with "x" hashes "bobx", while "bob" with "X" keeps the capital.
    EXPECT_EQ(hex, hexOf("bobx"));
    ASSERT_TRUE(loginDigest("bob", "X", hex).ok());
    EXPECT_EQ(hex, hexOf("bobX"));
    // Only A to Z change: other bytes of the name stay as typed.
    ASSERT_TRUE(loginDigest("\xC3\x84Z", "", hex).ok());
    // The two bytes of the UTF-8 letter stay and only the Z after them is lowered. A lowering that
    // followed the locale could change them and so the digest.
    EXPECT_EQ(hex, hexOf("\xC3\x84z"));
}

TEST(MasterTable, CellTexts)
{
    net::Table::Cell n;
    // A number is cut to a whole one and written as a blank plus at least four places, so 7 takes
    // five characters and 123456 takes seven. 1e12 doesn't fit in an int and must be limited
    // first, as converting it directly is undefined in C++.
    const struct {
        double value;
        const char* text;
    } numbers[] = {{7, "    7"},      {0, "    0"}, {-3, "   -3"},
                   {123456, " 123456"}, {7.9, "    7"}, {1e12, " 2147483647"}};
    for (const auto& c : numbers) {
        n.Set(c.value);
        EXPECT_EQ(MasterClient::cellText(net::Table::NUMERIC, n), c.text) << c.value;
    }
    net::Table::Cell s;
    s.Set(std::string_view("Fun\nServer"));
    // A line break in a server's name becomes a blank, so that the name stays on one row.
    EXPECT_EQ(MasterClient::cellText(net::Table::STRING, s), "Fun Server");
    EXPECT_EQ(MasterClient::cellText(net::Table::STRING, net::Table::Cell{}), "");
    EXPECT_EQ(MasterClient::cellText(net::Table::BINARY, s), " ");
    EXPECT_EQ(MasterClient::cellText(net::Table::POINTER, s), " ");
}

TEST(MasterTable, HostCellsGiveAddresses)
{
    net::Table table;
    table.AddColumn("Host", net::Table::STRING);
    table.AddColumn("Players", net::Table::NUMERIC);
    // Only the first and the last entry are complete. The others lack a port, have a port of 0 or
    // 65536 (outside 1 to 65535), have something after the number, or don't have a numeric
    // address.
    const char* hosts[] = {"192.0.2.5:23500", "192.0.2.6", "10.0.0.1:0", "10.0.0.2:65536", "10.0.0.3:12x",
                           "a.b.c.d:80", "10.0.0.4:1:2", "10.0.0.5:65535"};
    uint32_t id = 1;
    for (const char* h : hosts) {
        net::Table::Row* row = table.AddRow(id++);
        row->cells[0].Set(std::string_view(h));
        row->cells[1].Set(3.0);
    }
    std::vector<net::PlayerID> found;
    for (const auto& row : table.GetRows()) {
        // Gives the row's texts and appends to found only if the host cell is a full address. A
        // row without one still yields both texts, so found can be shorter than the table and its
        // positions don't match row numbers.
        auto texts = MasterClient::rowTexts(table, row, found);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[1], "    3");
    }
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].toStringWithPort(), "192.0.2.5:23500");
    EXPECT_EQ(found[1].toStringWithPort(), "10.0.0.5:65535");
}

TEST(ChatInput, WhatALineDoes)
{
    const std::string long200(200, 'x');
    // "sent" is compared only where something is sent, and "row" and "colour" only where something
    // is shown; in the other cases they are fillers.
    const struct {
        const char* name;
        std::string text;
        bool team;
        bool send, rcon, teamFlag, show;
        int colour;
        std::string sent, row;
    } cases[] = {
        {"rcon", "/rcon status", false, true, true, false, false, -1, "status", ""},
        {"team chat in a team game", "/t hello", true, true, false, true, true, 1, "hello", "You say <team>: hello"},
        {"team chat outside one", "/t hello", false, false, false, false, true, -1, "", "Unrecognised command."},
        {"rcon without a blank", "/rcon", false, false, false, false, true, -1, "", "Unrecognised command."},
        {"plain chat", "hi all", false, true, false, false, true, -1, "hi all", "You say: hi all"},
        {"plain chat in a team game", "hi all", true, true, false, false, true, 1, "hi all", "You say: hi all"},
        {"long chat", long200, false, true, false, false, true, -1, std::string(128, 'x'),
         "You say: " + std::string(128, 'x')},
        {"nothing", "", false, false, false, false, false, -1, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument is the player's team. It becomes the colour in a team game and is
        // ignored outside one.
        const NetClient::ChatOutcome out = NetClient::chatOutcome(c.text, c.team, 1);
        EXPECT_EQ(out.send, c.send);
        EXPECT_EQ(out.remoteConsole, c.rcon);
        EXPECT_EQ(out.packet.remoteConsole, c.rcon);
        EXPECT_EQ(out.packet.teamOnly, c.teamFlag);
        EXPECT_EQ(out.show, c.show);
        if (c.send) {
            EXPECT_EQ(out.packet.text, c.sent);
        }
        if (c.show) {
            EXPECT_EQ(out.row, c.row);
            EXPECT_EQ(out.colour, c.colour);
        }
    }
    // A cut never splits a character.
    const std::string umlauts = std::string(127, 'a') + "\xC3\xA4";
    // The text is 127 + 2 = 129 bytes long, one over the limit of 128. Cutting at 128 would leave
    // half of the last letter, so the whole letter goes and 127 bytes remain.
    EXPECT_EQ(NetClient::chatOutcome(umlauts, false, 2).packet.text, std::string(127, 'a'));
    // A team colour only for a team that has one.
    EXPECT_EQ(NetClient::chatOutcome("hi", true, 2).colour, -1);
}

TEST(ListenServer, CommandLineOfTheServerBesideTheClient)
{
    // The program's name is replaced by the server in the given directory, and the port becomes a
    // local address as the last argument. Each argument is an element of its own.
    EXPECT_EQ(NetClient::listenServerArguments("Server.exe gamestarted", 2345, "/opt/cv"),
              (std::vector<std::string>{"/opt/cv/server", "gamestarted", "127.0.0.1:2345"}));
    // Two blanks in a row must not produce an empty argument.
    EXPECT_EQ(NetClient::listenServerArguments("server  gamestarted", 13001, "/b"),
              (std::vector<std::string>{"/b/server", "gamestarted", "127.0.0.1:13001"}));
    // Nothing else is ever run, and no shell sees the line.
    EXPECT_TRUE(NetClient::listenServerArguments("/bin/sh -c reboot", 2345, "/b").empty());
    // The line is split only at blanks, so the first word is "Server.exe;rm", which is not the
    // server's name. A refused line gives an empty list, as do port 0 and an empty line.
    EXPECT_TRUE(NetClient::listenServerArguments("Server.exe;rm gamestarted", 2345, "/b").empty());
    EXPECT_TRUE(NetClient::listenServerArguments("Server.exe gamestarted", 0, "/b").empty());
    EXPECT_TRUE(NetClient::listenServerArguments("", 2345, "/b").empty());
}

TEST(Download, ConfigurationKeys)
{
    // The key is the path without its first folder and without ".cfg".
    EXPECT_EQ(Content::configKey("OnlineContent/weapons/M79.cfg"), "weapons/M79");
    EXPECT_EQ(Content::configKey("OnlineContent/cars/CopScout.cfg"), "cars/CopScout");
    // Doubled slashes count as one, so both spellings of a path lead to the same key.
    EXPECT_EQ(Content::configKey("OnlineContent//maps//canyon.cfg"), "maps/canyon");
    // An empty key means that the file is no configuration: here it has no folder, and below it
    // has another extension.
    EXPECT_EQ(Content::configKey("lonely.cfg"), "");
    EXPECT_EQ(Content::configKey("OnlineContent/maps/canyon.sdf"), "");
}

TEST(DisplayText, KeepsUtf8AndDropsControls)
{
    // Characters of two, three and four bytes, which must all pass unchanged.
    const std::string kept = "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(NetGui::displayText(kept), kept);
    // Each control character, 0x7F included, turns into a blank instead of vanishing, so words on
    // both sides stay apart.
    EXPECT_EQ(NetGui::displayText("a\tb\nc\x7F"), "a b c ");
    // A sequence that ends too early gives a "?". In the lines below, each byte of an invalid
    // sequence gives one of its own, so the surrogate's three bytes become three.
    EXPECT_EQ(NetGui::displayText("cut \xC3"), "cut ?");
    EXPECT_EQ(NetGui::displayText("\xC0\xAF"), "??");        // an overlong "/"
    EXPECT_EQ(NetGui::displayText("\xED\xA0\x80"), "???");   // a surrogate
    EXPECT_EQ(NetGui::displayText("\xFF\xFE"), "??");
}

class FragList : public nettest::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // Freed slots keep their other values, which is enough here because player() writes every
        // field that the list tests look at.
        for (auto& p : NetClient::players)
            p.index = -1;
    }
    void TearDown() override
    {
        // The comma makes both assignments one statement and so keeps them in the loop, which has
        // no braces.
        for (auto& p : NetClient::players)
            p = protocol::PlayerInfo{}, p.index = -1;
        NetClient::localPlayer = protocol::PlayerInfo{};
        NetClient::localPlayer.index = -1;
        NetClient::gameMode = protocol::DEATHMATCH;
        NetTest::TearDown();
    }
    static void player(int slot, const char* name, int frags, int deaths, int team)
    {
        auto& p = NetClient::players[slot];
        p.index = slot;
        p.name = name;
        p.frags = frags;
        p.deaths = deaths;
        p.team = static_cast<int8_t>(team);
    }
};

// Bea and Ann both have 5 frags, and Bea comes first with 1 death against 4. Deaths only settle a
// tie: Cid has none at all but stays last with 1 frag, behind this player's 2.
TEST_F(FragList, MoreFragsFirstThenFewerDeathsWithThePlayerAmongThem)
{
    player(3, "Ann", 5, 4, 0);
    player(7, "Bea", 5, 1, 1);
    player(9, "Cid", 1, 0, 2);
    NetClient::localPlayer.name = "Me";
    NetClient::localPlayer.frags = 2;
    NetClient::gameMode = protocol::TEAM_DEATHMATCH;
    NetClient::localPlayer.team = 1;
    NetClient::updateFragList();
    // Ends the test on a wrong count, so that the loop doesn't compare rows the update never
    // wrote.
    ASSERT_EQ(NetClient::fragRowCount, 4);
    const char* order[] = {"Bea", "Ann", "Me", "Cid"};
    // Cid's team 2 is not one of the two playing teams, so his row gets -1, no colour.
    const int teams[] = {1, 0, 1, -1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(NetClient::fragRows[i].name, order[i]);
        EXPECT_EQ(NetClient::fragRows[i].team, teams[i]);
    }
    EXPECT_TRUE(gui.calls.has("fragList|2"));

    NetClient::gameMode = protocol::DEATHMATCH;
    NetClient::updateFragList();
    // The same players in a deathmatch: the rows lose their team colours after the next update,
    // and the list is refreshed with 0 instead of 2.
    EXPECT_EQ(NetClient::fragRows[0].team, -1);
    EXPECT_TRUE(gui.calls.has("fragList|0"));
    EXPECT_TRUE(NetClient::fragOrder(7, 3));
    EXPECT_FALSE(NetClient::fragOrder(3, 7));
    // -1 stands for this player, who comes before Cid with 2 frags against 1.
    EXPECT_TRUE(NetClient::fragOrder(-1, 9));
}

TEST(TimeLeft, EveryWholeSecondShowsAsItself)
{
    // The time left is the match length less the elapsed milliseconds and less the seconds since
    // then. 10 minutes are 600000 ms; less 510000 that leaves 90000, shown as "1:30".
    struct Case {
        int32_t minutes;
        uint32_t elapsedMs;
        float since;
        const char* text;
    };
    // The largest minute count no longer fits in 32 bits once it is turned into seconds, so the
    // sum needs a wider type. A NaN in the seconds counts as zero, and a negative length shows as
    // a match that is over.
    const Case cases[] = {
        {10, 510000, 0.0f, "1:30"},       // 90 s left: once "1:29" in float seconds
        {2, 30000, 0.0f, "1:30"},
        {10, 0, 0.0f, "10:00"},
        {4, 0, 0.0f, "4:00"},
        {5, 53000, 0.0f, "4:07"},
        {1, 0, 0.5f, "0:59"},             // part of a second left counts as none
        {1, 0, 59.999f, "0:00"},
        {1, 0, 1.0f, "0:59"},
        {10, 0, 509.0f + 1.0f, "1:30"},   // the same 90 s, reached by the game clock
        {1, 60000, 0.0f, "0:00"},
        {1, 90000, 3.0f, "0:00"},         // over: the clock stays at zero
        {-5, 0, 0.0f, "0:00"},
        {2147483647, 0, 0.0f, "2147483647:00"},
        {3, 0, std::nanf(""), "3:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetClient::timeLeftText(c.minutes, c.elapsedMs, c.since), c.text)
            << c.minutes << " min, " << c.elapsedMs << " ms, " << c.since << " s";
}

// Without a connection there is no match time, and the form without arguments shows dashes. The
// fixture is needed for playerName(), which gives the server's name for -1 and an empty text for
// an index outside the table.
TEST_F(FragList, TimeLeftWithoutAConnection)
{
    EXPECT_EQ(NetClient::timeLeftText(), "--:--");
    EXPECT_EQ(NetClient::playerName(-1), "SERVER");
    EXPECT_EQ(NetClient::playerName(40), "");
}

}  // namespace
