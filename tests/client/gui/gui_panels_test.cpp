// The panels' operations on the shipped layouts: message rows and their timers, the centre
// message, the scoreboard, the server list, popups, HUD counters, download and loadout.
#include <thread>

#include "client/net/net_gui.h"
#include "tests/client/gui/gui_fixture.h"
#include "tests/core/capture.h"

namespace {

using guitest::GuiTest;

// CEGUI's text form of a colour for each corner, as alpha, red, green, blue in hex. FF2222FF is
// opaque with a little red and green and full blue. The tests compare whole strings, so all four
// corners have to agree.
constexpr const char* WHITE = "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF";
constexpr const char* BLUE = "tl:FF2222FF tr:FF2222FF bl:FF2222FF br:FF2222FF";
constexpr const char* RED = "tl:FFFF2222 tr:FFFF2222 bl:FFFF2222 br:FFFF2222";

std::string row(const char* prefix, int i) { return prefix + std::to_string(i); }

// Starts the GUI without files of its own, on the shipped layouts. Tests that need particular
// weapons or cars use GuiLoadout instead.
class GuiPanels : public GuiTest {
protected:
    void SetUp() override { startGui(); }
};

TEST_F(GuiPanels, MessageColoursByTeam)
{
    struct Case {
        int colour;
        const char* expected;
    };
    // Only 0 and 1 are teams. The negative and the huge number must fall back to white rather than
    // be used as an index.
    const Case table[] = {{-1, WHITE}, {0, BLUE}, {1, RED}, {2, WHITE}, {-7, WHITE}, {1 << 30, WHITE}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.colour);
        GameGUI::addChatMessage(c.colour, "hello");
        EXPECT_EQ(colours("SayField0"), c.expected);
        GameGUI::addFragMessage(c.colour, "boom");
        EXPECT_EQ(colours(row("FragField", 0)), c.expected);
        // Chat always enters at row 0, but a kill takes the first free row from the top. Scrolling
        // this one out frees row 0 for the next round.
        GameGUI::scrollFragMessages();
    }
}

TEST_F(GuiPanels, SixthKillScrollsTheFirstOut)
{
    // There are five rows, so the sixth kill pushes "kill 1" out and row r ends up with kill r +
    // 2. The team is i % 2, so the colours alternate.
    for (int i = 1; i <= 6; ++i)
        GameGUI::addFragMessage(i % 2, "kill " + std::to_string(i));
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(text(row("FragField", r)), "kill " + std::to_string(r + 2));
    // Each row kept its own colour as it moved up.
    EXPECT_EQ(colours("FragField0"), BLUE);  // kill 2: team 0
    // Kill 3, whose team is 3 % 2 = 1.
    EXPECT_EQ(colours("FragField1"), RED);
}

TEST_F(GuiPanels, ConsoleRowsFillDownAndScroll)
{
    GameGUI::addConsoleMessage("one");
    GameGUI::addConsoleMessage("two");
    EXPECT_EQ(text("ConsoleField0"), "one");
    EXPECT_EQ(text("ConsoleField1"), "two");
    // An unused message row holds one space, not an empty text.
    EXPECT_EQ(text("ConsoleField2"), " ");
    GameGUI::scrollConsoleMessages();
    EXPECT_EQ(text("ConsoleField0"), "two");
    EXPECT_EQ(text("ConsoleField1"), " ");
}

TEST_F(GuiPanels, ChatPushesOlderLinesUpAndDropsTheOldest)
{
    for (int i = 1; i <= 6; ++i)
        GameGUI::addChatMessage(-1, "line " + std::to_string(i));
    EXPECT_EQ(text("SayField0"), "line 6");
    EXPECT_EQ(text("SayField4"), "line 2");  // line 1 is lost
    // Expiry takes the oldest line, which sits in the highest row in use, and moves none of the
    // others.
    GameGUI::expireChatMessage();
    EXPECT_EQ(text("SayField4"), " ");
    EXPECT_EQ(text("SayField3"), "line 3");
}

TEST_F(GuiPanels, MessagesExpireOnlyWhileDriving)
{
    GameGUI::addFragMessage(-1, "kill");
    GameGUI::addConsoleMessage("note");
    GameGUI::addChatMessage(-1, "hi");
    GameGUI::setCenterMessage("Centre", "line");
    // Eleven seconds is longer than any message lasts, chat's ten included.
    step(false, false, 11.0f);  // the menu is up: nothing runs out
    EXPECT_EQ(text("FragField0"), "kill");
    EXPECT_EQ(text("SayField0"), "hi");
    EXPECT_EQ(text("StatusField0"), "Centre");
    // One ordinary step is enough to clear them all, so the messages did grow older behind the
    // menu; only their removal waited for the driving.
    step(true);
    EXPECT_EQ(text("FragField0"), " ");
    EXPECT_EQ(text("ConsoleField0"), " ");
    EXPECT_EQ(text("SayField0"), " ");
    // The centre rows are cleared to an empty text, unlike the message rows with their single
    // space.
    EXPECT_EQ(text("StatusField0"), "");
    EXPECT_EQ(text("StatusField1"), "");
}

TEST_F(GuiPanels, KillRowsLastFiveSecondsAndChatTen)
{
    GameGUI::addFragMessage(-1, "kill");
    GameGUI::addChatMessage(-1, "hi");
    // The three steps add up to 4.9, 5.1 and 10.1 seconds, just before and after the kill row's
    // end and just after the chat line's.
    step(true, false, 4.9f);
    EXPECT_EQ(text("FragField0"), "kill");
    step(true, false, 0.2f);
    EXPECT_EQ(text("FragField0"), " ");
    EXPECT_EQ(text("SayField0"), "hi");
    step(true, false, 5.0f);
    EXPECT_EQ(text("SayField0"), " ");
}

TEST_F(GuiPanels, CentreMessageBlankFirstLineKeepsIt)
{
    GameGUI::setCenterMessage("You were killed.", "Respawning in 5");
    // A single space as the first line means "leave it", so a countdown can change the second line
    // alone.
    GameGUI::setCenterMessage(" ", "Respawning...");
    EXPECT_EQ(text("StatusField0"), "You were killed.");
    EXPECT_EQ(text("StatusField1"), "Respawning...");
    GameGUI::clearCenterMessage();
    EXPECT_EQ(text("StatusField0"), "");
}

// ---- scoreboard -------------------------------------------------------------------

std::vector<GameGUI::FragRow> players(int n, int team = -1)
{
    // The values are name, frags, deaths, ping and team. Frags fall by one from row to row, so the
    // rows arrive in score order: player3 has 7 frags, 3 deaths and a ping of 23.
    std::vector<GameGUI::FragRow> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({"player" + std::to_string(i), 10 - i, i, 20 + i, team});
    return rows;
}

TEST_F(GuiPanels, FreeForAllScoreboard)
{
    const int scores[2] = {0, 0};
    // The first argument is the number of teams. The rows carry team 1 on purpose, to show that it
    // is ignored when there are none.
    GameGUI::showFragList(0, players(3, 1), scores);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text(row("NameField", i)), "player" + std::to_string(i));
        EXPECT_EQ(text(row("FragsField", i)), std::to_string(10 - i));
        EXPECT_EQ(text(row("DeathsField", i)), std::to_string(i));
        EXPECT_EQ(text(row("PingField", i)), std::to_string(20 + i));
        EXPECT_EQ(colours(row("NameField", i)), WHITE);  // no teams: white whatever the team
        EXPECT_EQ(text(row("TopScoreNameField", i)), "player" + std::to_string(i));
        EXPECT_EQ(text(row("TopScoreScoreField", i)), std::to_string(10 - i));
    }
    // Rows beyond the last player are written as empty, so nobody who has left stays on the board.
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(text(row("NameField", i)), "");
    for (int i = 3; i < 5; ++i)
        EXPECT_EQ(text(row("TopScoreNameField", i)), "");
    // Without teams the two team scores show dashes, but keep their team colours.
    EXPECT_EQ(text("FragList/TeamScore0"), "---");
    EXPECT_EQ(text("FragList/TeamScore1"), "---");
    EXPECT_EQ(colours("FragList/TeamScore0"), BLUE);
    EXPECT_EQ(colours("FragList/TeamScore1"), RED);
}

TEST_F(GuiPanels, TeamScoreboardPutsTheLeaderFirst)
{
    struct Case {
        int cops, scavengers;
        const char* first;
        const char* firstColours;
    };
    // A tie puts the Cops first. The last case turns the order back again, so a top row left over
    // from the case before would be noticed.
    const Case table[] = {{7, 7, "Cops", BLUE}, {3, 9, "Scavengers", RED}, {9, 3, "Cops", BLUE}};
    for (const Case& c : table) {
        SCOPED_TRACE(c.first);
        const int scores[2] = {c.cops, c.scavengers};
        // Made afresh for each case. The fourth row keeps team -1.
        auto rows = players(4);
        rows[0].team = 0;
        rows[1].team = 1;
        rows[2].team = 5;  // not a team of this game
        GameGUI::showFragList(2, rows, scores);
        EXPECT_EQ(text("TopScoreNameField0"), c.first);
        EXPECT_EQ(colours("TopScoreNameField0"), c.firstColours);
        // With teams, the top score rows list the two teams instead of players, so the third is
        // empty although there are four players.
        EXPECT_EQ(text("TopScoreNameField1"), std::string(c.first) == "Cops" ? "Scavengers" : "Cops");
        EXPECT_EQ(text("TopScoreNameField2"), "");
        // The two scores in the table stay in team order, Cops then Scavengers, whoever leads;
        // only the top rows swap.
        EXPECT_EQ(text("FragList/TeamScore0"), std::to_string(c.cops));
        EXPECT_EQ(text("FragList/TeamScore1"), std::to_string(c.scavengers));
        EXPECT_EQ(colours("NameField0"), BLUE);
        EXPECT_EQ(colours("NameField1"), RED);
        EXPECT_EQ(colours("NameField2"), WHITE);
    }
}

TEST_F(GuiPanels, MoreThanTenPlayersFillTheTenRows)
{
    const int scores[2] = {0, 0};
    // The frags go below zero from player11 on, which does not matter: the first ten rows are
    // shown and the other players left out.
    GameGUI::showFragList(0, players(33), scores);
    EXPECT_EQ(text("NameField9"), "player9");
    // The layout has no eleventh row, so writing to one would mean using a window that does not
    // exist.
    EXPECT_EQ(w("NameField10"), nullptr);
    // The scores array has two entries, so a count of 7 taken as it is would read past its end.
    GameGUI::showFragList(7, players(2), scores);  // an odd team count is held to two
    EXPECT_EQ(text("NameField2"), "");
}

// ---- server list ----------------------------------------------------------------

class GuiServerList : public GuiPanels {
protected:
    // Looked up at each use; null if the window is absent or of another type, which the first test
    // below asserts against before anything else relies on it.
    CEGUI::MultiColumnList* list() { return dynamic_cast<CEGUI::MultiColumnList*>(w("JoinPanel/ServerList")); }
    // Finds the column by its title, so the tests do not depend on the column order. An empty cell
    // and an unknown title give different marker texts. The row must be below the row count, as
    // CEGUI throws for a grid position outside the list.
    std::string cell(unsigned rowIndex, const char* header)
    {
        for (unsigned c = 0; c < list()->getColumnCount(); ++c)
            if (list()->getHeaderSegmentForColumn(c).getText() == header) {
                const CEGUI::ListboxItem* item = list()->getItemAtGridReference(CEGUI::MCLGridRef(rowIndex, c));
                return item ? item->getText().c_str() : "(none)";
            }
        return "(no column)";
    }
    void addServers()
    {
        // Host comes first here but is column 1 in the list, so cells placed by position instead
        // of by title would land in the wrong columns.
        const std::vector<std::string> columns = {"Host", "Name", "Map", "Players", "Maxplayers"};
        GameGUI::addServerRow(columns, {"192.0.2.5:23500", "Alpha", "canyon", "3", "8"});
        GameGUI::addServerRow(columns, {"192.0.2.6:23501", "Beta", "canyon", "0", "16"});
    }
};

TEST_F(GuiServerList, RowsGoToTheColumnsTheirHeadersName)
{
    ASSERT_NE(list(), nullptr);
    addServers();
    ASSERT_EQ(list()->getRowCount(), 2u);
    EXPECT_EQ(cell(0, "Name"), "Alpha");
    EXPECT_EQ(cell(0, "Host"), "192.0.2.5:23500");
    EXPECT_EQ(cell(1, "Maxplayers"), "16");
    // The server's row names no ping, so that cell stays empty until resetPings or setServerPing
    // fills it.
    EXPECT_EQ(cell(0, "Ping"), "(none)");
    // More names than cells, and a column the list lacks.
    GameGUI::addServerRow({"Host", "Name", "Colour"}, {"192.0.2.7:1"});
    // The row is still added with what fits: Name has no cell to go with it and stays empty, and
    // the unknown Colour is passed over.
    EXPECT_EQ(cell(2, "Host"), "192.0.2.7:1");
    EXPECT_EQ(cell(2, "Name"), "(none)");
    GameGUI::clearServerList();
    EXPECT_EQ(list()->getRowCount(), 0u);
}

TEST_F(GuiServerList, SelectingARowFillsTheAddress)
{
    addServers();
    list()->setItemSelectState(CEGUI::MCLGridRef(1, 0), true);
    GameGUI::selectServer();
    EXPECT_EQ(text("JoinPanel/HostField"), "192.0.2.6");
    EXPECT_EQ(text("JoinPanel/HostPortField"), "23501");
    GameGUI::addServerRow({"Host"}, {"no-port-here"});
    // Otherwise Beta would still be selected and its address would go into the fields again,
    // hiding whether the bad row was refused.
    list()->clearAllSelections();
    list()->setItemSelectState(CEGUI::MCLGridRef(2, 1), true);  // the Host cell: the row has no other
    GameGUI::selectServer();
    EXPECT_EQ(text("JoinPanel/HostField"), "192.0.2.6");  // unchanged
}

TEST_F(GuiServerList, PingsAreResetAndFilledInWidthThree)
{
    addServers();
    // Selected before any ping is set, to check that the selection stays with this server through
    // all the changes below.
    list()->setItemSelectState(CEGUI::MCLGridRef(0, 0), true);
    // Every row starts from 999, so a server that never answers shows the same as a very slow one.
    GameGUI::resetPings();
    EXPECT_EQ(cell(0, "Ping"), "999");
    EXPECT_EQ(cell(1, "Ping"), "999");
    struct Case {
        int ms;
        const char* shown;
    };
    // Short numbers are filled with spaces to three characters, and 1000 is expected with one
    // space in front as well. The last value is the smallest int, written as a subtraction because
    // 2147483648 does not fit an int; it has the longest text a ping can have.
    const Case table[] = {{5, "  5"}, {42, " 42"}, {1000, " 1000"}, {-1, " -1"}, {-2147483647 - 1, "-2147483648"}};
    for (const Case& c : table) {
        GameGUI::setServerPing("192.0.2.5:23500", c.ms);
        // Found by address each time, not taken as row 0, so the check holds even if a new ping
        // makes the list change its order.
        unsigned r = 0;
        while (r < list()->getRowCount() && cell(r, "Host") != "192.0.2.5:23500")
            ++r;
        EXPECT_EQ(cell(r, "Ping"), c.shown);
        EXPECT_TRUE(list()->isItemSelected(CEGUI::MCLGridRef(r, 0)));
    }
    // An answer from an unlisted address must not add a row.
    GameGUI::setServerPing("198.51.100.1:5", 7);  // not in the list
    EXPECT_EQ(list()->getRowCount(), 2u);
}

// ---- popups, panels, HUD, download ---------------------------------------------

TEST_F(GuiPanels, WarningPopupShowsItsRowsAndButton)
{
    // Starts with the mouse steering the game, so that the change to the cursor can be seen.
    Engine::setInputMode(true);
    GameGUI::showWarning("Connecting to server...", " ", "Abort", true);
    EXPECT_FALSE(Engine::gameInput);  // the cursor comes up for the button
    EXPECT_TRUE(visible("MainMenuGUI/WarningPopup"));
    EXPECT_EQ(text("MainMenuGUI/WarningPopup/WarningRow1"), "Connecting to server...");
    EXPECT_EQ(text("MainMenuGUI/WarningPopup/WarningOkButton"), "Abort");
    EXPECT_TRUE(visible("MainMenuGUI/WarningPopup/WarningOkButton"));
    // A blank button text hides the button, for messages the player can only wait out.
    GameGUI::showWarning("Wait", "", " ", true);
    EXPECT_FALSE(visible("MainMenuGUI/WarningPopup/WarningOkButton"));
    // The last argument decides whether the popup is shown at all.
    GameGUI::showWarning(" ", " ", " ", false);
    EXPECT_FALSE(visible("MainMenuGUI/WarningPopup"));
}

TEST_F(GuiPanels, ConnectedAndMasterPanels)
{
    GameGUI::setConnectedPanel("Arena", true, "192.0.2.5:23500");
    // connectedShown has to agree with the window, both when the panel comes and when it goes.
    EXPECT_TRUE(GameGUI::connectedShown());
    EXPECT_TRUE(visible("ConnectedPanel"));
    EXPECT_EQ(text("ConnectedPanel/ServerName"), "Arena");
    GameGUI::setConnectedPanel(" ", false, " ");
    EXPECT_FALSE(GameGUI::connectedShown());
    EXPECT_FALSE(visible("ConnectedPanel"));
    GameGUI::setMasterPanel("Logged in to master server as", "kim", "Logout");
    EXPECT_EQ(text("MasterPanel/UserLabel"), "kim");
    EXPECT_EQ(text("MasterPanel/LogButton"), "Logout");
}

TEST_F(GuiPanels, LoginPopupTakesTheFocus)
{
    GameGUI::showLoginPopup();
    EXPECT_TRUE(visible("MainMenuGUI/LoginPopup"));
    // The keyboard goes to the active window, so the name can be typed without a click.
    EXPECT_TRUE(w("LoginPopup/UserNameField")->isActive());
    EXPECT_TRUE(dynamic_cast<CEGUI::Editbox*>(w("LoginPopup/PasswordField"))->isTextMasked());
}

TEST_F(GuiPanels, AmmoCounters)
{
    // Reads the bar of one counter. The cast is not checked, so only slots 1 and 2, which the
    // layout has, may be asked for.
    const auto progress = [&](int slot) {
        return dynamic_cast<CEGUI::ProgressBar*>(w("GameGUI/WeaponAmmoCounter" + std::to_string(slot) + "/Progress"))
            ->getProgress();
    };
    // The arguments after the slot are the full amount and the part used: 50 and 10 leave 40,
    // shown as "40/50", and fill the bar to 40 / 50 = 0.8.
    GameGUI::setAmmoCounter(1, 50, 10, false, true, "M2 Machine Gun");
    EXPECT_TRUE(visible("GameGUI/WeaponAmmoCounter1"));
    EXPECT_EQ(text("GameGUI/WeaponAmmoCounter1/Digit"), "40/50");
    EXPECT_EQ(text("GameGUI/WeaponAmmoCounter1/Name"), "M2 Machine Gun");
    EXPECT_FLOAT_EQ(progress(1), 0.8f);
    // While reloading, the two numbers are times and not rounds, so the digits give way to a word.
    GameGUI::setAmmoCounter(1, 2000, 500, true, true, " ");  // a reload: the name stays
    EXPECT_EQ(text("GameGUI/WeaponAmmoCounter1/Digit"), "Reloading...");
    EXPECT_EQ(text("GameGUI/WeaponAmmoCounter1/Name"), "M2 Machine Gun");
    GameGUI::setAmmoCounter(2, 0, 0, true, true, "Flash");  // a reload of no time: no division by zero
    EXPECT_FLOAT_EQ(progress(2), 0.0f);
    // Slots outside 1 and 2 belong to no counter on this HUD. Both calls ask to hide, so a slot
    // wrongly mapped to counter 1 would make it vanish.
    GameGUI::setAmmoCounter(-1, 5, 0, false, false, "other car");
    GameGUI::setAmmoCounter(3, 5, 0, false, false, "other car");
    EXPECT_TRUE(visible("GameGUI/WeaponAmmoCounter1"));
    GameGUI::setAmmoCounter(1, 1, 1, false, false, " ");
    EXPECT_FALSE(visible("GameGUI/WeaponAmmoCounter1"));
}

TEST_F(GuiPanels, DownloadProgress)
{
    GameGUI::setDownloadProgress(2, 4, "maps/canyon.zip", 50, true);
    EXPECT_TRUE(visible("DownloadPanel"));
    EXPECT_EQ(text("DownloadPanel/TotalLabel"), "File 2 of 4");
    EXPECT_EQ(text("DownloadPanel/FileLabel"), "maps/canyon.zip - 50%");
    // One file is finished and the second is half done: (1 + 0.5) / 4 = 0.375.
    EXPECT_FLOAT_EQ(dynamic_cast<CEGUI::ProgressBar*>(w("DownloadPanel/TotalProgress"))->getProgress(), 0.375f);
    GameGUI::setDownloadProgress(1, 0, "", 100, true);  // no file count from the server
    EXPECT_FLOAT_EQ(dynamic_cast<CEGUI::ProgressBar*>(w("DownloadPanel/TotalProgress"))->getProgress(), 0.0f);
    GameGUI::setDownloadProgress(0, 0, "", 0, false);
    EXPECT_FALSE(visible("DownloadPanel"));
}

TEST_F(GuiPanels, OtherThreadsChangeWindowsAtTheNextStep)
{
    // Joined at once, so the calls have certainly been made by the next line and only their effect
    // is still to come.
    std::thread([] {
        GameGUI::addConsoleMessage("from the network");
        GameGUI::setSongTitle("Track");
    }).join();
    // A call from another thread is kept back until the GUI's own thread takes a step, because
    // CEGUI's windows may only be changed there.
    EXPECT_EQ(text("ConsoleField0"), " ");
    step(false);
    EXPECT_EQ(text("ConsoleField0"), "from the network");
    EXPECT_EQ(text("AmpWindow/NameLabel"), "Track");
}

TEST_F(GuiPanels, NetworkingsCallsReachTheGui)
{
    NetGui::gui().addConsoleMessage("Connected to server.");
    NetGui::gui().setWindowText("MainMenu/TitleLabel", "Cindervale v0.4800");
    // From the GUI's own thread the change is made at once, with no step in between.
    EXPECT_EQ(text("ConsoleField0"), "Connected to server.");
    EXPECT_EQ(NetGui::gui().getWindowText("MainMenu/TitleLabel"), "Cindervale v0.4800");
    // One lock: holding networking's is holding the GUI's.
    NetGui::Lock held;
    // The question has to come from another thread, since what a thread learns about a lock it
    // holds itself says nothing about the others.
    std::thread([] { EXPECT_FALSE(GameGUI::mutex().try_lock()); }).join();
}

TEST_F(GuiPanels, OutsideTextIsShownAsItIsAndNeverBreaksDrawing)
{
    CaptureTrace trace;
    // CEGUI would read square brackets as formatting tags and look for the font and the image,
    // neither of which exists, so the text has to be shown without parsing.
    GameGUI::addChatMessage(-1, "[font='NoSuchFont']x[image='nothing']");
    // Each byte that is not part of a whole UTF-8 character becomes one question mark: 0xC3 is
    // followed by a space instead of its second byte, and the four-byte character at the end stops
    // after two.
    GameGUI::addFragMessage(-1, std::string("bad \xC3 utf8 \xF0\x9F"));
    // Cut at the GUI's limit. The letters are one byte each, so the length read back is exactly
    // the limit.
    GameGUI::setConnectedPanel(std::string(5000, 'n'), true, "a");
    // Some errors come up only when the text is laid out for drawing, so a frame is drawn before
    // the trace is searched.
    GameGUI::render();
    EXPECT_EQ(text("SayField0"), "[font='NoSuchFont']x[image='nothing']");
    EXPECT_EQ(text("FragField0"), "bad ? utf8 ??");
    EXPECT_EQ(text("ConnectedPanel/ServerName").size(), GameGUI::detail::MAX_TEXT_BYTES);
    EXPECT_EQ(trace.text().find("GUI error"), std::string::npos) << trace.text();
}

// ---- loadout ------------------------------------------------------------------------

class GuiLoadout : public GuiTest {
protected:
    void SetUp() override
    {
        // Mount point 0 is for both weapon lists, 1 for the primary and 2 for the secondary; Odd
        // has none. The files that end in .bak and .old must not be read. Racer comes in both
        // teams' forms, to show that it is listed once.
        startGui({
            {"weapons/Gun.cfg", "mountPoint = 0\nsecondaryAllowed = 1\ntooltip = \"A gun.\"\n"},
            {"weapons/Cannon.cfg", "mountPoint = 1\n"},
            {"weapons/Mortar.cfg", "mountPoint = 2\ntooltip = \"Lobs.\"\n"},
            {"weapons/Odd.cfg", "tooltip = \"no mount\"\n"},
            {"weapons/Old.cfg.bak", "mountPoint = 0\n"},
            {"cars/CopRacer.cfg", "mass = 1\n"},
            {"cars/ScavengerRacer.cfg", "mass = 1\n"},
            {"cars/CopTruck.cfg.old", "mass = 1\n"},
        });
    }
    static CEGUI::Listbox* list(const char* name) { return dynamic_cast<CEGUI::Listbox*>(w(name)); }
    // A set forgets order and repeats, so tests that care about an item listed twice have to look
    // at getItemCount as well. A missing list gives an empty set.
    static std::set<std::string> items(const char* name)
    {
        std::set<std::string> out;
        CEGUI::Listbox* l = list(name);
        for (size_t i = 0; l && i < l->getItemCount(); ++i)
            out.insert(l->getListboxItemFromIndex(i)->getText().c_str());
        return out;
    }
    // Picks one item the way a click would, dropping the earlier choice first. The selection event
    // runs the script's check of the pair straight away, so the order in which a test selects
    // items matters. The item has to be in the list.
    static void select(const char* listName, const char* item)
    {
        CEGUI::Listbox* l = list(listName);
        l->clearAllSelections();
        l->setItemSelectState(l->findItemWithText(item, nullptr), true);
    }
};

TEST_F(GuiLoadout, ListsFollowTheMountPoints)
{
    using S = std::set<std::string>;
    EXPECT_EQ(items("LoadoutGUI/PrimaryWeaponList"), (S{"None", "Gun", "Cannon"}));
    EXPECT_EQ(items("LoadoutGUI/SecondaryWeaponList"), (S{"None", "Gun", "Mortar"}));
    // The host's list takes every weapon file, Odd too, although no player's list can offer it.
    EXPECT_EQ(items("AdvancedPanel/WeaponsList"), (S{"Gun", "Cannon", "Mortar", "Odd"}));
    // The team prefix is taken off, so CopRacer and ScavengerRacer are one entry.
    EXPECT_EQ(items("AdvancedPanel/CarsList"), (S{"Racer"}));
    // All four weapons start out selected.
    EXPECT_EQ(list("AdvancedPanel/WeaponsList")->getSelectedCount(), 4u);
    EXPECT_EQ(list("LoadoutGUI/PrimaryWeaponList")->findItemWithText("Gun", nullptr)->getTooltipText(), "A gun.");
}

TEST_F(GuiLoadout, ServerWeaponsAreAddedOnce)
{
    // Gun is already there from its file, so a server naming it again must change nothing.
    GameGUI::addWeapon("Gun", 0, "again");
    GameGUI::addWeapon("Rail", 2, "");
    GameGUI::addWeapon("Nowhere", -185032.0f, "");
    EXPECT_EQ(items("LoadoutGUI/PrimaryWeaponList").count("Gun"), 1u);
    // None, Gun and Cannon. This count is what would reveal a second Gun, as the set above cannot
    // hold one twice; it also shows that Nowhere did not get in.
    EXPECT_EQ(list("LoadoutGUI/PrimaryWeaponList")->getItemCount(), 3u);
    EXPECT_EQ(items("LoadoutGUI/SecondaryWeaponList").count("Rail"), 1u);
    // Starts the lists over with None alone; the weapons that came from files are gone as well.
    GameGUI::fillWeaponLists();
    EXPECT_EQ(items("LoadoutGUI/PrimaryWeaponList"), std::set<std::string>{"None"});
}

TEST_F(GuiLoadout, CarTabs)
{
    GameGUI::addCarTab("Scout");
    GameGUI::addCarTab("Reaper");
    GameGUI::addCarTab("Scout");
    // Car names become window and file names, so one with a path in it gets no tab. With Scout
    // repeated, five calls leave two tabs.
    GameGUI::addCarTab("../evil");
    GameGUI::addCarTab("a/b");
    auto* tabs = dynamic_cast<CEGUI::TabControl*>(w("LoadoutGUI/CarTabs"));
    ASSERT_EQ(tabs->getTabCount(), 2u);
    // Two tabs share the width, half each, and the padding stands on both sides of the text: 1 / 2
    // / 2 = 0.25.
    EXPECT_FLOAT_EQ(tabs->getTabTextPadding().d_scale, 0.25f);
    EXPECT_LT(tabs->getTabTextPadding().d_offset, 0.0f);  // the texts' share comes off
    EXPECT_NE(w("LoadoutGUI/CarTabs/Reaper"), nullptr);
    GameGUI::clearCarTabs();
    EXPECT_EQ(tabs->getTabCount(), 0u);
    // The pages must be destroyed along with their tabs, or adding the same car again would clash
    // with the old window's name.
    EXPECT_EQ(w("LoadoutGUI/CarTabs/Reaper"), nullptr);
}

// The script checks the pair whenever a list's selection changes (changedSelectedWeapon).
TEST_F(GuiLoadout, APrimaryWithoutSecondaryClearsTheListJustChanged)
{
    // Gives a marker when nothing is selected, which the checks tell apart from the list's own
    // entry "None".
    const auto selected = [&](const char* name) {
        const CEGUI::ListboxItem* item = list(name)->getFirstSelectedItem();
        return item ? std::string(item->getText().c_str()) : std::string("(none)");
    };
    // The secondary is chosen first, so Cannon is the later change and the primary list is the one
    // that goes back to None.
    select("LoadoutGUI/SecondaryWeaponList", "Mortar");
    select("LoadoutGUI/PrimaryWeaponList", "Cannon");  // secondaryAllowed missing: 0
    EXPECT_EQ(selected("LoadoutGUI/PrimaryWeaponList"), "None");
    EXPECT_EQ(selected("LoadoutGUI/SecondaryWeaponList"), "Mortar");

    // Clears the secondary so that Cannon is accepted this time; then Mortar is the later change
    // and is the one dropped.
    select("LoadoutGUI/SecondaryWeaponList", "None");
    select("LoadoutGUI/PrimaryWeaponList", "Cannon");
    select("LoadoutGUI/SecondaryWeaponList", "Mortar");
    EXPECT_EQ(selected("LoadoutGUI/PrimaryWeaponList"), "Cannon");
    EXPECT_EQ(selected("LoadoutGUI/SecondaryWeaponList"), "None");

    // Gun's file has secondaryAllowed = 1, so both choices stay.
    select("LoadoutGUI/PrimaryWeaponList", "Gun");  // allows a secondary
    select("LoadoutGUI/SecondaryWeaponList", "Mortar");
    EXPECT_EQ(selected("LoadoutGUI/PrimaryWeaponList"), "Gun");
    EXPECT_EQ(selected("LoadoutGUI/SecondaryWeaponList"), "Mortar");
}

}  // namespace
