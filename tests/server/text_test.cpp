// The server's text helpers and its settings.
#include <gtest/gtest.h>

#include <climits>

#include "core/config_file.h"
#include "server/log.h"
#include "server/settings.h"
#include "server/state.h"
#include "server/text.h"

namespace {

// The second argument of toInt is the value returned when the text has no number at its start. The
// table passes -1, so an expected -1 means that nothing was read.
TEST(ServerText, ToIntReadsTheNumberAtTheStart)
{
    struct Case {
        const char* text;
        int expected;
    };
    // Leading spaces, tabs and one sign are accepted, and reading stops at the first other
    // character, so "3x" gives 3. A sign needs a digit right after it: "- 4" gives the fallback.
    // Numbers beyond the range of int stop at INT_MAX or INT_MIN instead of wrapping.
    const Case cases[] = {{"42", 42},         {" -3x", -3},  {"+5", 5},     {"3x", 3},
                          {"x", -1},          {"", -1},      {"-", -1},     {"- 4", -1},
                          {"\t 7", 7},        {"007", 7},    {"99999999999", INT_MAX},
                          {"-99999999999", INT_MIN}};
    for (const Case& c : cases)
        EXPECT_EQ(server::toInt(c.text, -1), c.expected) << c.text;
    // Another fallback shows that the -1 above came from the argument and is not built in.
    EXPECT_EQ(server::toInt("", 0), 0);
}

TEST(ServerText, ServerNamesAreTrimmedAndLoseForbiddenCharacters)
{
    // Spaces are cut from both ends but kept inside, and each forbidden character becomes one
    // underscore: the last "?" turns into the final "_", which trimming leaves alone.
    EXPECT_EQ(server::sanitizeServerName("  My:Server? "), "My_Server_");
    EXPECT_EQ(server::sanitizeServerName("a\\b/c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(server::sanitizeServerName("Plain Name"), "Plain Name");
    for (char c : std::string("\\/:*?\"<>|"))
        EXPECT_TRUE(server::isForbiddenNameChar(c));
    EXPECT_FALSE(server::isForbiddenNameChar('a'));
    // A lookup with strchr would also match the terminator of its list, so the zero character is
    // tested by itself.
    EXPECT_FALSE(server::isForbiddenNameChar('\0'));
}

TEST(ServerText, FileNamesFromSettingsStayInTheirFolder)
{
    // Dots and spaces inside a name are fine. Empty names, separators, a leading dot and control
    // characters are refused.
    for (const char* ok : {"M79", "Sniper .50cal", "M2 Machine Gun"})
        EXPECT_TRUE(server::isSafeFileStem(ok)) << ok;
    for (const char* bad : {"", "../x", "a/b", "a\\b", ".hidden", "tab\there"})
        EXPECT_FALSE(server::isSafeFileStem(bad)) << bad;
    // With true the list must be a bare file name; with false a subfolder below is accepted, but
    // still no climbing up and no absolute path.
    EXPECT_TRUE(server::isMapListName("maplist.txt", true));
    EXPECT_TRUE(server::isMapListName("lists/a.txt", false));
    EXPECT_FALSE(server::isMapListName("lists/a.txt", true));
    for (const char* bad : {".txt", "../a.txt", "/a.txt", "a.cfg", ".a.txt"})
        EXPECT_FALSE(server::isMapListName(bad, false)) << bad;
}

// The server state is global, so it is reset before each test. The log sink captures this fixture
// and must be removed before the fixture and its lines are gone.
class SettingsTest : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    void SetUp() override
    {
        server::resetState();
        server::setLogSink([this](const std::string& l) { lines.push_back(l); });
    }
    void TearDown() override { server::setLogSink(nullptr); }
    bool apply(const std::string& text)
    {
        ConfigFile config;
        // Defaults go in first and the text is loaded over them, so a key missing from the text
        // keeps its default.
        server::writeDefaults(config);
        config.loadFromMemory(static_cast<int32_t>(text.size()), text.data());
        return server::applySettings(config);
    }
};

TEST_F(SettingsTest, AFileWithoutKeysGivesTheDefaults)
{
    ASSERT_TRUE(apply(""));
    const server::ServerState& s = server::state;
    EXPECT_EQ(s.port, 23500);
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.rconPassword, "");
    EXPECT_EQ(s.maxScore, 10);
    EXPECT_EQ(s.maxMapTime, 10);
    EXPECT_EQ(s.gameMode, server::TEAM_DEATHMATCH);
    EXPECT_TRUE(s.verifyPlayers);
    EXPECT_EQ(s.serverName, "My Server");
    EXPECT_EQ(s.maxPlayers, 12);
    EXPECT_FALSE(s.autoBalance);
    // The folder name contains the port in use.
    EXPECT_EQ(s.contentDir, "ServerContent/23500");
    ConfigFile config;
    server::writeDefaults(config);
    EXPECT_EQ(config.getString("map"), "listenmaplist.txt");
    EXPECT_EQ(config.getString("allowedCars"), "Interceptor, Vanguard, Scout, Reaper");
    EXPECT_EQ(config.getString("allowedWeapons"), "M2 Machine Gun, M79, Minigun, Sniper .50cal, Grenade Sniper");
    // This setting has no entry among the defaults; the false above comes from applying a
    // configuration without the key.
    EXPECT_FALSE(config.hasFloat("autoBalance"));
    EXPECT_TRUE(lines.empty());
}

TEST_F(SettingsTest, ValuesAreTruncatedAndKeptInRange)
{
    struct Case {
        const char* text;
        bool runs;
        int maxPlayers, maxMapTime, gameMode, port;
    };
    // Fractions are cut off, so 31.7 players become 31. Player counts are clamped to 1 to 32,
    // while a negative map time or an unknown game mode falls back to its default; a map time of 0
    // is kept. A bad port stops the start, even 1e12, which would not fit an int.
    const Case cases[] = {
        {"port = 24000.9\nmaxPlayers = 31.7\nname = \" A|B \"", true, 31, 10, 1, 24000},
        {"maxPlayers = 64", true, 32, 10, 1, 23500},
        {"maxPlayers = 0", true, 1, 10, 1, 23500},
        {"maxPlayers = -5", true, 1, 10, 1, 23500},
        {"maxMapTime = -3", true, 12, 10, 1, 23500},
        {"maxMapTime = 0\ngameMode = 2", true, 12, 0, 2, 23500},
        {"gameMode = 3", true, 12, 10, 1, 23500},
        {"gameMode = -1", true, 12, 10, 1, 23500},
        {"port = 0", false, 0, 0, 0, 0},
        {"port = 70000", false, 0, 0, 0, 0},
        {"port = 1e12", false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        server::resetState();
        EXPECT_EQ(apply(c.text), c.runs);
        // Rows that refuse to start have zeros as fillers, which are not compared.
        if (!c.runs)
            continue;
        EXPECT_EQ(server::state.maxPlayers, c.maxPlayers);
        EXPECT_EQ(server::state.maxMapTime, c.maxMapTime);
        EXPECT_EQ(server::state.gameMode, c.gameMode);
        EXPECT_EQ(server::state.port, c.port);
    }
    server::resetState();
    // The clamped rows above have logged lines too, and the comparison below wants exactly one.
    lines.clear();
    apply("maxPlayers = 40\nautoBalance = 1\naddToMaster = 0");
    EXPECT_EQ(lines, std::vector<std::string>{"maxPlayers 40 is outside 1 to 32, using 32."});
    EXPECT_TRUE(server::state.autoBalance);
    EXPECT_FALSE(server::state.verifyPlayers);
}

}  // namespace
