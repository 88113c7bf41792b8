// The menu script's functions called from Lua with good and bad arguments.
extern "C" {
#include <lauxlib.h>
#include <lua.h>
}
#include <CEGUI/ScriptModules/Lua/ScriptModule.h>

#include "audio/al.h"
#include "client/game/game_world.h"
#include "render/node_controllers.h"
#include "tests/client/gui/gui_fixture.h"
#include "tests/core/capture.h"

namespace {

using guitest::GuiTest;
using GameGUI::detail::state;

// All 27, with the number of arguments each takes.
const std::map<std::string, int> FUNCTIONS = {
    {"joinGame", 3},          {"hostGame", 2},          {"quitGame", 0},         {"setClientInfo", 3},
    {"prevSong", 0},          {"stopMusic", 0},         {"pauseMusic", 0},       {"playMusic", 0},
    {"nextSong", 0},          {"changeMusicVolume", 1}, {"sendMessage", 0},      {"setCarInfo", 6},
    {"cancel", 0},            {"getText", 1},           {"setText", 2},          {"refreshServers", 0},
    {"updateSelectedServer", 0}, {"login", 2},          {"pingServers", 0},      {"disconnect", 0},
    {"installAnimatedWin", 2}, {"animateWin", 2},       {"playClick", 0},        {"setMasterVolume", 1},
    {"setEffectsVolume", 1},  {"changedSelectedWeapon", 1}, {"masterConnectToggle", 0},
};

// Functions that talk to the network or to a server program when their arguments pass.
const std::set<std::string> REACH_OUT = {"joinGame", "hostGame", "login", "refreshServers", "pingServers",
                                         "masterConnectToggle", "sendMessage", "disconnect"};

// Runs Lua in the script module's own state, the one the shipped menu script was loaded into, so a
// test reaches the registered functions just as a button's handler does.
class GuiLua : public GuiTest {
protected:
    void SetUp() override
    {
        startGui({{"game.cfg", ""}});  // a world without a level
        // Borrowed from the script module that startGui has just set up: it can't be read earlier,
        // and no test closes it.
        L = state().script->getLuaState();
    }
    void TearDown() override
    {
        // quitGame sets this global, which would outlive the test that called it. The base class
        // then takes the GUI down.
        Engine::quit = false;
        GuiTest::TearDown();
    }
    // Runs a chunk; its first result as text, or "error: " and the message.
    std::string lua(const std::string& code)
    {
        // The height of the stack before the chunk. Going back to it at the end keeps the stack
        // from growing over the hundreds of calls some tests make.
        const int top = lua_gettop(L);
        std::string result;
        // A syntax error fails in the load and a runtime error in the call; both leave the message
        // on top. Asking for exactly one result means a chunk that returns nothing leaves nil
        // there, so there is a value to read in each case and nil comes out as an empty text.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            // An error value that is neither a string nor a number has no text, and a null pointer
            // must not reach std::string.
            const char* m = lua_tostring(L, -1);
            result = std::string("error: ") + (m ? m : "?");
        } else if (const char* r = lua_tostring(L, -1)) {
            // Lua turns numbers into text here too, so a count from select('#', ...) arrives as
            // "1". Booleans are not converted and need the next branch.
            result = r;
        } else if (lua_isboolean(L, -1)) {
            result = lua_toboolean(L, -1) ? "true" : "false";
        }
        // The pointers from lua_tostring are good only while their value is on the stack, so the
        // text has been copied into result before this.
        lua_settop(L, top);
        return result;
    }
    lua_State* L = nullptr;
};

TEST_F(GuiLua, AllTwentySevenAreGlobalFunctions)
{
    // A name that was never registered is nil in Lua, so its type would read "nil" and the name in
    // the message tells which one is absent.
    for (const auto& [name, arity] : FUNCTIONS)
        EXPECT_EQ(lua("return type(" + name + ")"), "function") << name;
}

TEST_F(GuiLua, OnlyGetTextReturnsAValue)
{
    // select('#', ...) counts results, which tells a function that returns nothing from one that
    // returns nil; the helper shows both as an empty text.
    EXPECT_EQ(lua("return select('#', getText('JoinPanel/HostField'))"), "1");
    EXPECT_EQ(lua("return type(getText('JoinPanel/HostField'))"), "string");
    EXPECT_EQ(lua("return select('#', setText('JoinPanel/HostField', 'x'))"), "0");
    EXPECT_EQ(lua("return select('#', cancel())"), "0");
    EXPECT_EQ(lua("return select('#', animateWin('JoinPanel', 1))"), "0");
    // getText still gives one string when its call is refused.
    EXPECT_EQ(lua("return select('#', getText())"), "1");
    EXPECT_EQ(lua("return getText('NoSuchWindow')"), "");
}

TEST_F(GuiLua, TextsGoBothWays)
{
    EXPECT_EQ(lua("setText('JoinPanel/HostField', '192.0.2.9') return getText('JoinPanel/HostField')"), "192.0.2.9");
    // Lua reads \195\169 as two decimal bytes. 195 is 0xC3 and 169 is 0xA9, the UTF-8 form of one
    // accented letter, so the text must pass through the window as UTF-8 and come back byte for
    // byte.
    EXPECT_EQ(lua("setText('OptionsPanel/NameField', 'Jos\\195\\169') return getText('OptionsPanel/NameField')"),
              "Jos\xC3\xA9");
    // A number is taken where a text is wanted, as in Lua's own string functions.
    EXPECT_EQ(lua("setText('OptionsPanel/NameField', 42) return getText('OptionsPanel/NameField')"), "42");
}

TEST_F(GuiLua, BadArgumentsNeverStopTheProgram)
{
    CaptureTrace trace;
    // Lua source, pasted into the calls as it stands. Among the values are not-a-number (0/0), the
    // infinities, 2^31 and -2^31-1, which lie one step outside a 32-bit int, and a string that
    // only begins like a number.
    const std::vector<std::string> junk = {"nil", "{}", "print", "true", "'text'", "1e308", "-1e308",
                                           "math.huge", "-math.huge", "0/0", "string.rep('x', 100000)",
                                           "2^31", "-2^31-1", "'12abc'"};
    for (const auto& [name, arity] : FUNCTIONS) {
        SCOPED_TRACE(name);
        // Too few and too many arguments are refused whatever they are.
        for (int n : {arity - 1, arity + 1, arity + 5}) {
            // A function without arguments has no "one too few": for arity 0 the counts are -1, 1
            // and 5, and the first is left out. For setCarInfo they are 5, 7 and 11.
            if (n < 0)
                continue;
            std::string args;
            for (int i = 0; i < n; ++i)
                args += (i ? ", " : "") + junk[static_cast<std::size_t>(i) % junk.size()];
            // The chunk gets to its return only if the call raised no Lua error; otherwise the
            // helper gives "error: " and the message, and the comparison fails.
            EXPECT_EQ(lua(name + "(" + args + ") return 'ok'"), "ok") << args;
        }
        // With the right count some values could pass and start a connection or a server. A
        // function of no arguments has no wrong values to try, and a plain quitGame() would set
        // the flag that is checked at the end.
        if (REACH_OUT.count(name) || arity == 0)
            continue;
        // The right count of wrong values.
        for (const std::string& value : junk) {
            // The same value stands in each place, so one call tests it against all the types the
            // function expects.
            std::string args;
            for (int i = 0; i < arity; ++i)
                args += (i ? ", " : "") + value;
            EXPECT_EQ(lua(name + "(" + args + ") return 'ok'"), "ok") << args;
        }
    }
    // quitGame was called above with one and with five arguments, and both calls must have been
    // refused.
    EXPECT_FALSE(Engine::quit);
    EXPECT_EQ(trace.text().find("GUI error"), std::string::npos);
}

TEST_F(GuiLua, RefusedNetworkCallsDoNothing)
{
    CaptureTrace trace;
    // An empty host, and ports outside 1 to 65535: zero, 70000, 1e10 and not-a-number. The last
    // one is false in every ordered comparison, so a range check written as "refuse if below or
    // above" would let it through.
    EXPECT_EQ(lua("joinGame('', 23500, 'pw') joinGame('host', 0, 'pw') joinGame('host', 70000, 'pw') "
                  "hostGame(0, 'pw') hostGame(1e10, 'pw') hostGame(0/0, 'pw') return 'ok'"),
              "ok");
    EXPECT_EQ(trace.text().find("Trying to"), std::string::npos) << trace.text();
    // The popup is the other visible trace of an attempt, so it must stay away as well.
    EXPECT_FALSE(visible("MainMenuGUI/WarningPopup"));
}

TEST_F(GuiLua, JoinGameLogsTheAddressButNeverThePassword)
{
    CaptureTrace trace;
    lua("joinGame('192.0.2.44', 23517, 'swordfish')");
    // Finding the address first shows that the trace did catch the call; without that, the missing
    // password below would prove nothing.
    EXPECT_NE(trace.text().find("Trying to connect to 192.0.2.44:23517"), std::string::npos) << trace.text();
    EXPECT_EQ(trace.text().find("swordfish"), std::string::npos) << trace.text();
    EXPECT_TRUE(visible("MainMenuGUI/WarningPopup"));
    EXPECT_EQ(text("MainMenuGUI/WarningPopup/WarningRow1"), "Connecting to server...");
    EXPECT_EQ(text("MainMenuGUI/WarningPopup/WarningOkButton"), "Abort");
}

TEST_F(GuiLua, ClientInfoSetsTheCameraAndMouse)
{
    GameWorld world(nullptr);
    // The script functions reach the world through this static pointer. World and camera live on
    // this test's stack, so both pointers have to be cleared before the test ends.
    GameWorld::luaWorld = &world;
    ChaseCamera camera(Vec3(), nullptr, nullptr);
    world.chaseCamera = &camera;
    // The second argument picks the camera's lag, 1000 for false and 4 for true. The third is the
    // sensitivity: a tenth of it becomes lookFactorX, so 10 gives 1.0 and 20 gives 2.0.
    lua("setClientInfo(0, false, 10)");
    EXPECT_FLOAT_EQ(camera.lag, 1000.0f);
    EXPECT_FLOAT_EQ(Engine::lookFactorX, 1.0f);
    EXPECT_FLOAT_EQ(Engine::lookFactorY, 4.0f);
    EXPECT_FLOAT_EQ(Engine::guiFactorX, 1.5f);
    EXPECT_FLOAT_EQ(Engine::guiFactorY, 1.5f);
    lua("setClientInfo(0, true, 20)");
    EXPECT_FLOAT_EQ(camera.lag, 4.0f);
    EXPECT_FLOAT_EQ(Engine::lookFactorX, 2.0f);
    // The three calls spoil one argument each: a sensitivity that is not a number, a negative
    // first argument, and a sensitivity far too large. The middle one carries a good sensitivity
    // of 5, which would show as 0.5 if the call were taken in part.
    lua("setClientInfo(0, true, 0/0) setClientInfo(-1, true, 5) setClientInfo(0, true, 1e9)");
    EXPECT_FLOAT_EQ(Engine::lookFactorX, 2.0f);  // refused, unchanged
    world.chaseCamera = nullptr;
    GameWorld::luaWorld = nullptr;
}

TEST_F(GuiLua, CarInfoSetsTheNextSpawn)
{
    GameWorld world(nullptr);
    GameWorld::luaWorld = &world;
    // The loadout is open and the cursor is up, so that the confirmed call has something to
    // change.
    world.loadoutOpen = true;
    Engine::setInputMode(false);
    // Team and car are joined into one file name, "Cop" and "Scout" to cars/CopScout. Both 'None'
    // and an empty text mean no weapon. The final true confirms, which also closes the loadout and
    // gives the input back to the game.
    lua("setCarInfo('Cop', 'Scout', 'None', '', 'Cops', true)");
    EXPECT_EQ(world.carFile, "cars/CopScout");
    EXPECT_EQ(world.weaponNames.names[0], "");
    EXPECT_EQ(world.weaponNames.names[1], "");
    EXPECT_TRUE(world.loadoutConfirmed);
    EXPECT_FALSE(world.loadoutOpen);
    EXPECT_TRUE(Engine::gameInput);

    // Set by hand to show that the call writes the first two weapon names and leaves the others as
    // they were.
    world.weaponNames.names[2] = "weapons/Third";
    lua("setCarInfo('Scavenger', 'Reaper', 'Minigun', 'M79', '', false)");
    EXPECT_EQ(world.carFile, "cars/ScavengerReaper");
    EXPECT_EQ(world.weaponNames.names[0], "weapons/Minigun");
    EXPECT_EQ(world.weaponNames.names[1], "weapons/M79");
    EXPECT_EQ(world.weaponNames.names[2], "weapons/Third");  // not touched
    EXPECT_FALSE(world.loadoutConfirmed);

    // Names that would leave the data folder are refused.
    lua("setCarInfo('Cop', '../../etc', 'None', 'None', '', true)");
    // A bad weapon name refuses the whole call: the car named beside it is a good one, yet carFile
    // keeps its earlier value.
    lua("setCarInfo('Cop', 'Scout', '../x', 'None', '', true)");
    EXPECT_EQ(world.carFile, "cars/ScavengerReaper");
    EXPECT_EQ(world.weaponNames.names[0], "weapons/Minigun");
    GameWorld::luaWorld = nullptr;
}

TEST_F(GuiLua, VolumesAndQuit)
{
    AL::init();
    lua("setMasterVolume(100)");
    // Without a sound device there is no listener to ask, so this part is skipped. The effects
    // volume is a plain variable and is checked either way.
    if (AL::available) {
        ALfloat gain = 0;
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, 1.0f);
        lua("setMasterVolume(500) setMasterVolume(-1)");  // refused
        alGetListenerf(AL_GAIN, &gain);
        EXPECT_FLOAT_EQ(gain, 1.0f);
    }
    // Volumes come as percentages: 25 is stored as 0.25.
    lua("setEffectsVolume(25)");
    EXPECT_FLOAT_EQ(AL::effectsVolume, 0.25f);
    lua("setEffectsVolume(0/0)");
    EXPECT_FLOAT_EQ(AL::effectsVolume, 0.25f);
    // These have no result to compare here; they only have to return.
    lua("playClick() changeMusicVolume(50) nextSong() prevSong() stopMusic() playMusic() pauseMusic()");
    AL::shutdown();
    lua("quitGame()");
    EXPECT_TRUE(Engine::quit);
}

TEST_F(GuiLua, WindowsSlideFromTheScript)
{
    EXPECT_EQ(lua("installAnimatedWin('StatusField0', 9) installAnimatedWin('StatusField0', 2) return 'ok'"), "ok");
    // Installing one window twice must leave it as the last entry. A failure stops the test here,
    // since the lines below read that entry.
    ASSERT_EQ(state().animated.back()->window, w("StatusField0"));
    lua("animateWin('StatusField0', 1)");
    EXPECT_TRUE(state().animated.back()->active);
    const float start = state().animated.back()->startTime;
    // Time moves on, so a slide that was started again would have a later startTime than the one
    // kept above.
    step(false);
    lua("animateWin('StatusField0', 5) animateWin('StatusField0', 0)");  // only 1 and -1 are states
    EXPECT_FLOAT_EQ(state().animated.back()->startTime, start);
}

TEST_F(GuiLua, LoadoutChecksAndServerSelection)
{
    // Nothing is selected in the weapon lists or the server list, so the calls must cope with
    // having no item to read.
    EXPECT_EQ(lua("changedSelectedWeapon(1) changedSelectedWeapon(0) changedSelectedWeapon(0.5) return 'ok'"), "ok");
    EXPECT_EQ(lua("updateSelectedServer() return 'ok'"), "ok");
}

}  // namespace

namespace {

// The shipped menu script's handlers, as the buttons call them.
class GuiMenuScript : public GuiLua {};

TEST_F(GuiMenuScript, ReadyTakesTeamCarAndWeapons)
{
    GameWorld world(nullptr);
    GameWorld::luaWorld = &world;
    lua("cvConfirmLoadout()");  // offline: no car tabs, a local car
    EXPECT_EQ(world.carFile, "cars/CopScout");
    EXPECT_EQ(world.weaponNames.names[0], "");
    EXPECT_TRUE(world.loadoutConfirmed);

    GameGUI::addCarTab("Scout");
    GameGUI::addCarTab("Reaper");
    // Tabs keep the order they were added in, so index 1 is Reaper.
    dynamic_cast<CEGUI::TabControl*>(w("LoadoutGUI/CarTabs"))->setSelectedTabAtIndex(1);
    dynamic_cast<CEGUI::RadioButton*>(w("LoadoutGUI/ScavengersButton"))->setSelected(true);
    // Only the primary list gets a selection, so the second weapon name must come out empty.
    auto* primary = dynamic_cast<CEGUI::Listbox*>(w("LoadoutGUI/PrimaryWeaponList"));
    primary->setItemSelectState(primary->findItemWithText("Minigun", nullptr), true);
    lua("cvConfirmLoadout()");
    EXPECT_EQ(world.carFile, "cars/ScavengerReaper");
    EXPECT_EQ(world.weaponNames.names[0], "weapons/Minigun");
    EXPECT_EQ(world.weaponNames.names[1], "");
    GameWorld::luaWorld = nullptr;
}

TEST_F(GuiMenuScript, LoginHidesThePopupAndKeepsNoPassword)
{
    GameGUI::showLoginPopup();
    GameGUI::setWindowTextUtf8("kim", "LoginPopup/UserNameField");
    GameGUI::setWindowTextUtf8("secret", "LoginPopup/PasswordField");
    CaptureTrace trace;
    lua("cvLogin()");  // no master peer here: the login goes nowhere
    EXPECT_FALSE(visible("MainMenuGUI/LoginPopup"));
    // The field must be emptied by the handler itself, since the popup is only hidden and its
    // windows live on with their texts.
    EXPECT_EQ(text("LoginPopup/PasswordField"), "");
    EXPECT_EQ(text("MasterPanel/ConnectedLabel"), "Logging in to master server...");
    EXPECT_EQ(text("MasterPanel/LogButton"), "Abort");
    EXPECT_EQ(trace.text().find("secret"), std::string::npos);

    GameGUI::showLoginPopup();
    GameGUI::setWindowTextUtf8("other", "LoginPopup/PasswordField");
    // The other way out of the popup, by its cancel handler.
    lua("cvLoginCancel()");
    EXPECT_FALSE(visible("MainMenuGUI/LoginPopup"));
}

TEST_F(GuiMenuScript, WarningButtonHidesThePopup)
{
    GameGUI::showWarning("Version mismatch.", " ", "Ok", true);
    lua("cvWarningOk()");
    EXPECT_FALSE(visible("MainMenuGUI/WarningPopup"));
}

TEST_F(GuiMenuScript, ApplyTakesTheOptionsPanel)
{
    // The handler passes the sliders on to setClientInfo and setEffectsVolume: 20 becomes a look
    // factor of 2.0, and 40 becomes 0.4.
    GameGUI::setWindowValue("OptionsPanel/SensitivitySlider", 20);
    GameGUI::setWindowValue("OptionsPanel/EffectsVolumeSlider", 40);
    lua("cvApplyOptions()");
    EXPECT_FLOAT_EQ(Engine::lookFactorX, 2.0f);
    EXPECT_FLOAT_EQ(AL::effectsVolume, 0.4f);
    GameGUI::setWindowValue("OptionsPanel/SensitivitySlider", 0);
    lua("cvApplyOptions()");  // the script keeps the cursor moving
    // A tenth of the sensitivity is the factor, so 0.1 matches a sensitivity of 1 where the slider
    // stood at 0.
    EXPECT_FLOAT_EQ(Engine::lookFactorX, 0.1f);
}

TEST_F(GuiMenuScript, MenuButtonsSlideTheirPanels)
{
    lua("cvOpenHost()");
    // A panel on its way out is still visible until its slide has ended, so the checks wait for
    // forty steps.
    for (int i = 0; i < 40; ++i)
        step(false);
    EXPECT_TRUE(visible("HostPanel"));
    lua("cvOpenOptions()");  // one panel at a time
    for (int i = 0; i < 40; ++i)
        step(false);
    EXPECT_FALSE(visible("HostPanel"));
    EXPECT_TRUE(visible("OptionsPanel"));
}

}  // namespace
