// The native functions of the menu script. Each reads its arguments, calls one or two
// client operations and returns. A call with another number of arguments than its own,
// or with a number that is not finite or out of range, does nothing but log; no
// exception ever leaves one of them into Lua.

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <SDL.h>

#include <cmath>
#include <exception>
#include <functional>
#include <string>

#include "audio/al.h"
#include "audio/music.h"
#include "engine/engine.h"
#include "client/gui/gui_internal.h"
#include "client/gui/menu_world.h"
#include "client/net/net_client.h"
#include "core/strings.h"
#include "core/trace.h"

// Null as long as no menu world is registered; l_setClientInfo and l_setCarInfo test it before
// they use it.
MenuWorld* MenuWorld::current = nullptr;

namespace GameGUI::detail {

namespace {

// Longest text read from a Lua argument (a window name, a host, a password).
constexpr std::size_t MAX_ARG_BYTES = 256;

void complain(const char* function, const std::string& what)
{
    TraceScope trace(function);
    trace << what << std::endl;
}

// The arguments of one call, read by position counted from the top of the stack (so
// argument i of n is at -(n - i + 1)); only a call with exactly n arguments is read.
class Args {
public:
    // A wrong count does not throw: it clears good, and the readers below then return empty
    // values. fn is kept as a pointer, so it must outlive the object; the callers pass string
    // literals.
    Args(lua_State* state, int count, const char* fn) : L(state), n(count), function(fn)
    {
        const int got = lua_gettop(L);
        if (got != n) {
            complain(function, "expected " + std::to_string(n) + " arguments, got " + std::to_string(got));
            good = false;
        }
    }
    // Ask this after the last argument has been read, because text, integer and number can each
    // clear the flag as well.
    bool ok() const { return good; }

    std::string text(int i)
    {
        if (!good)
            return {};
        std::size_t len = 0;
        // Lua turns a number into text here, changing it in place on the stack. Nil, booleans and
        // tables give null. The length comes separately, so a zero byte inside the text does not
        // cut it short.
        const char* s = lua_tolstring(L, index(i), &len);
        if (!s)
            return {};  // a missing text is no text
        // Too long a text fails the whole call instead of being cut, as a shortened host or window
        // name would mean something else.
        if (len > MAX_ARG_BYTES) {
            complain(function, "argument " + std::to_string(i) + " too long");
            good = false;
            return {};
        }
        return std::string(s, len);
    }

    // A number truncated toward zero and held to [lo, hi]; anything else fails the call.
    int integer(int i, int lo, int hi)
    {
        // The lower bound is compared after truncation and the upper bound before it. With the
        // range 0 to 3, -0.5 becomes 0 and is accepted, 2.9 becomes 2, and 3.2 is refused.
        const double v = number(i, lo, hi);
        return good ? static_cast<int>(std::trunc(v)) : 0;
    }

    double number(int i, double lo, double hi)
    {
        if (!good)
            return 0;
        // Lua gives 0 for an argument that is not a number and cannot be read as one. Such an
        // argument passes where 0 is in range and is refused where the range starts at 1, as for
        // the port in joinGame.
        const double v = lua_tonumber(L, index(i));
        if (!std::isfinite(v) || std::trunc(v) < lo || v > hi) {
            complain(function, "argument " + std::to_string(i) + " out of range");
            good = false;
            return 0;
        }
        return v;
    }

    // Lua's own rule of truth: nil and false are false, and the number 0 counts as true. After an
    // earlier failure the answer is false.
    bool truth(int i) { return good && lua_toboolean(L, index(i)) != 0; }

private:
    // With n = 3, argument 1 is at -3 and argument 3 at -1. This holds as long as nothing is
    // pushed while arguments are being read.
    int index(int i) const { return -(n - i + 1); }

    lua_State* L;
    int n;
    const char* function;
    bool good = true;
};

// Runs a function's body; nothing it throws may unwind through Lua's C frames.
int guarded(const char* name, const std::function<void()>& body)
{
    // The body's locals are destroyed normally before the handler runs. An exception passing
    // through Lua's C code would skip Lua's own bookkeeping.
    try {
        body();
    } catch (const CEGUI::Exception& e) {
        traceException(name, e.what());
    } catch (const std::exception& e) {
        traceException(name, e.what());
    } catch (...) {
        traceException(name, "unknown exception");
    }
    // The number of results for Lua. A failed call looks to the script just like one that worked;
    // the difference shows in the trace.
    return 0;
}

constexpr int MAX_PORT = 65535;

// Call it after the song has changed, since it reads the title that is current at that moment.
void showTitleOfSong()
{
    const std::string title = AL::currentSongTitle();
    setSongTitle(title);
    TraceScope trace("GameGUI");
    trace << "Playing: " << title << std::endl;
}

// A weapon or car name from a list: it becomes part of a file name under data/.
bool validFileName(const std::string& name) { return isSafeRelativeName(name) && name.find('/') == std::string::npos; }

// Arguments: host, port from 1 to 65535, password. They are all read before ok() is asked, so one
// test covers the lot.
int l_joinGame(lua_State* L)
{
    return guarded("l_joinGame()", [L] {
        Args a(L, 3, "l_joinGame()");
        const std::string host = a.text(1);
        const int port = a.integer(2, 1, MAX_PORT);
        const std::string password = a.text(3);
        if (!a.ok())
            return;
        // A nil host ends up here too, because Args::text turns it into an empty text.
        if (host.empty()) {
            complain("l_joinGame()", "no host to connect to");
            return;
        }
        {
            TraceScope trace("l_joinGame()");
            // cleanUtf8 replaces control characters with blanks, so a host with a line break in it
            // cannot split the log line. The password is left out of the log.
            trace << "Trying to connect to " << cleanUtf8(host) << ":" << port << std::endl;
        }
        // The popup goes up before connect starts, so a message that connect sends to the same
        // popup replaces this one and not the other way round.
        showWarning("Connecting to server...", " ", "Abort", true);
        NetClient::connect(host, port, password);
    });
}

int l_hostGame(lua_State* L)
{
    return guarded("l_hostGame()", [L] {
        Args a(L, 2, "l_hostGame()");
        const int port = a.integer(1, 1, MAX_PORT);
        const std::string password = a.text(2);
        if (!a.ok())
            return;
        {
            TraceScope trace("l_hostGame()");
            trace << "Trying to start a server" << std::endl;
        }
        // The current connection is given up before the new server is started and joined.
        NetClient::disconnect();
        // Holds the calling thread for half a second between leaving the old server and starting
        // the new one; this thread does nothing else meanwhile.
        SDL_Delay(500);
        NetClient::hostGame("Server.exe gamestarted");
        // The hosting player joins through the loopback address like any other client, with the
        // same password.
        NetClient::connect("127.0.0.1", port, password);
        Engine::setInputMode(true);
    });
}

int l_quitGame(lua_State* L)
{
    return guarded("l_quitGame()", [L] {
        // Just raises a flag, so the call returns to the script in the normal way.
        if (Args(L, 0, "l_quitGame()").ok())
            Engine::quit = true;
    });
}

int l_setClientInfo(lua_State* L)
{
    return guarded("l_setClientInfo()", [L] {
        Args a(L, 3, "l_setClientInfo()");
        const int port = a.integer(1, 0, MAX_PORT);
        const bool lag = a.truth(2);
        const double sensitivity = a.number(3, 0, 100);
        if (!a.ok())
            return;
        // The range check lets 0 through, and nil reads as 0 too; with a factor of 0 the mouse
        // would move nothing.
        if (sensitivity <= 0) {
            complain("l_setClientInfo()", "a sensitivity of nothing would stop the cursor");
            return;
        }
        NetClient::setInfo("", port);
        // Without a menu world the lag setting is dropped, while the port and the mouse factors
        // still take effect.
        if (MenuWorld* w = MenuWorld::current)
            w->setCameraLag(lag);
        // A sensitivity of 10 gives s = 1: look factors of 1 across and 4 up and down, and a
        // cursor factor of 1.5 in the menus.
        const float s = static_cast<float>(sensitivity) * 0.1f;
        Engine::lookFactorX = s;
        Engine::lookFactorY = 4 * s;
        Engine::guiFactorX = Engine::guiFactorY = 1.5f * s;
    });
}

int l_prevSong(lua_State* L)
{
    return guarded("l_prevSong()", [L] {
        if (!Args(L, 0, "l_prevSong()").ok())
            return;
        AL::prevSong();
        showTitleOfSong();
    });
}

int musicCall(lua_State* L, const char* name, Oper op)
{
    return guarded(name, [=] {
        // Stop, pause and play carry no value, so 0 is passed; l_changeMusicVolume is the caller
        // that passes a real one.
        if (Args(L, 0, name).ok())
            modifyMusic(op, 0.0f);
    });
}
int l_stopMusic(lua_State* L) { return musicCall(L, "l_stopMusic()", STOP); }
int l_pauseMusic(lua_State* L) { return musicCall(L, "l_pauseMusic()", PAUSE); }
int l_playMusic(lua_State* L) { return musicCall(L, "l_playMusic()", PLAY); }

int l_nextSong(lua_State* L)
{
    return guarded("l_nextSong()", [L] {
        if (!Args(L, 0, "l_nextSong()").ok())
            return;
        AL::nextSong();
        showTitleOfSong();
    });
}

// A volume in percent, 0 to 100, as a fraction of 1.
bool readVolume(lua_State* L, const char* name, float& out)
{
    Args a(L, 1, name);
    const double v = a.number(1, 0, 100);
    // 75 becomes 0.75. After a refused argument out is 0, so callers must look at the result
    // before they use it, or a bad call would mute the sound.
    out = static_cast<float>(v * 0.01);
    return a.ok();
}

int l_changeMusicVolume(lua_State* L)
{
    return guarded("l_changeMusicVolume()", [L] {
        float v = 0;
        if (readVolume(L, "l_changeMusicVolume()", v))
            modifyMusic(VOLUME, v);
    });
}

int l_sendMessage(lua_State* L)
{
    return guarded("l_sendMessage()", [L] {
        if (!Args(L, 0, "l_sendMessage()").ok())
            return;
        {
            TraceScope trace("l_sendMessage()");
            trace << "LUA: Sending message." << std::endl;
        }
        NetClient::sendChat();
    });
}

int l_setCarInfo(lua_State* L)
{
    return guarded("l_setCarInfo()", [L] {
        Args a(L, 6, "l_setCarInfo()");
        // Arguments: name prefix, car, primary weapon, secondary weapon, a text that is just
        // logged, and the ready flag.
        const std::string family = a.text(1);
        const std::string car = a.text(2);
        const std::string primary = a.text(3);
        const std::string secondary = a.text(4);
        const std::string fifth = a.text(5);
        const bool ready = a.truth(6);
        if (!a.ok())
            return;
        MenuWorld* world = MenuWorld::current;
        if (!world)
            return;
        // True when no weapon is chosen, in spite of its name. An empty text and "None", the entry
        // that fillWeaponLists puts into both lists, mean the same here.
        const auto weapon = [](const std::string& w) { return w.empty() || w == "None"; };
        // Prefix and car are tested joined, as they will stand in the file name. The fifth text
        // never becomes a path, so it is not tested but cleaned before it is logged.
        if (!validFileName(family + car) || (!weapon(primary) && !validFileName(primary)) ||
            (!weapon(secondary) && !validFileName(secondary))) {
            complain("l_setCarInfo()", "car or weapon name refused");
            return;
        }
        TraceScope trace("l_setCarInfo()");
        trace << family << car << ".cfg";
        const std::string* const chosen[2] = {&primary, &secondary};
        std::string weapons[2];
        for (int i = 0; i < 2; ++i) {
            const std::string& w = *chosen[i];
            // A weapon called "Gun" becomes "weapons/Gun" and "None" becomes an empty string. Slot
            // 0 is the primary weapon and slot 1 the secondary.
            weapons[i] = weapon(w) ? std::string() : "weapons/" + w;
            trace << ", " << (weapon(w) ? std::string() : w + ".cfg");
        }
        trace << std::endl;
        world->setNextLoadout("cars/" + family + car, weapons, ready);
        trace << "LUA: Setting car info: " << cleanUtf8(fifth) << ", " << secondary << ", " << primary << ", " << car
              << std::endl;
        Engine::setInputMode(true);
    });
}

int l_cancel(lua_State* L)
{
    return guarded("l_cancel()", [L] {
        if (Args(L, 0, "l_cancel()").ok())
            Engine::setInputMode(true);
    });
}

int l_getText(lua_State* L)
{
    // Declared outside the guarded body so that a result can be pushed even when the call was
    // refused or threw; the script then gets an empty string.
    std::string text;
    guarded("l_getText()", [&] {
        Args a(L, 1, "l_getText()");
        const std::string name = a.text(1);
        if (a.ok())
            text = getWindowText(name);
    });
    // Pushed as a C string, so the script sees the text up to its first zero byte.
    lua_pushstring(L, text.c_str());
    return 1;
}

int l_setText(lua_State* L)
{
    return guarded("l_setText()", [L] {
        Args a(L, 2, "l_setText()");
        const std::string name = a.text(1);
        const std::string text = a.text(2);
        if (a.ok())
            setWindowTextUtf8(text, name);
    });
}

// Shared body of the functions that take nothing: op runs only if the script passed no arguments.
int noArgs(lua_State* L, const char* name, void (*op)())
{
    return guarded(name, [=] {
        if (Args(L, 0, name).ok())
            op();
    });
}
int l_refreshServers(lua_State* L) { return noArgs(L, "l_refreshServers()", NetClient::refreshServerList); }
int l_updateSelectedServer(lua_State* L) { return noArgs(L, "l_updateSelectedServer()", selectServer); }

int l_login(lua_State* L)
{
    return guarded("l_login()", [L] {
        Args a(L, 2, "l_login()");
        const std::string user = a.text(1);
        const std::string password = a.text(2);
        if (!a.ok())
            return;
        // Set before login is called, so that a status reported by login is not overwritten by
        // this one.
        setMasterPanel("Logging in to master server...", " ", "Abort");
        NetClient::login(user, password);
    });
}

int l_pingServers(lua_State* L) { return noArgs(L, "l_pingServers()", NetClient::pingServers); }
int l_disconnect(lua_State* L) { return noArgs(L, "l_disconnect()", NetClient::disconnect); }

int l_installAnimatedWin(lua_State* L)
{
    return guarded("l_installAnimatedWin()", [L] {
        Args a(L, 2, "l_installAnimatedWin()");
        const std::string name = a.text(1);
        // One of four directions, 0 to 3; another value is logged and no window is installed.
        const int direction = a.integer(2, 0, 3);
        if (a.ok())
            installAnimatedWin(name, direction);
    });
}

int l_animateWin(lua_State* L)
{
    return guarded("l_animateWin()", [L] {
        Args a(L, 2, "l_animateWin()");
        const std::string name = a.text(1);
        const int target = a.integer(2, -1, 1);
        if (!a.ok())
            return;
        // The range from -1 to 1 still lets 0 through, which is also what nil and fractions such
        // as 0.5 come to, so 0 is refused here.
        if (target != 1 && target != -1) {
            complain("l_animateWin()", "state must be 1 or -1");
            return;
        }
        animateWin(name, target);
    });
}

int l_playClick(lua_State* L) { return noArgs(L, "l_playClick()", AL::playClick); }

int l_setMasterVolume(lua_State* L)
{
    return guarded("l_setMasterVolume()", [L] {
        float v = 0;
        if (readVolume(L, "l_setMasterVolume()", v))
            setMasterVol(v);
    });
}

int l_setEffectsVolume(lua_State* L)
{
    return guarded("l_setEffectsVolume()", [L] {
        float v = 0;
        if (readVolume(L, "l_setEffectsVolume()", v))
            AL::effectsVolume = v;
    });
}

int l_changedSelectedWeapon(lua_State* L)
{
    return guarded("l_changedSelectedWeapon()", [L] {
        Args a(L, 1, "l_changedSelectedWeapon()");
        const double which = a.number(1, -1e9, 1e9);
        // Nonzero picks the primary list in validateLoadout and zero the secondary one. Truncation
        // makes 0.4 count as zero, and nil reads as zero too.
        if (a.ok())
            validateLoadout(std::trunc(which) != 0);
    });
}

int l_masterConnectToggle(lua_State* L) { return noArgs(L, "l_masterConnectToggle()", NetClient::logout); }

struct Function {
    const char* name;
    lua_CFunction function;
};

// The strings are the global names by which the menu script calls these functions, so renaming one
// here breaks the scripts that use it.
constexpr Function FUNCTIONS[] = {
    {"joinGame", l_joinGame},
    {"hostGame", l_hostGame},
    {"quitGame", l_quitGame},
    {"setClientInfo", l_setClientInfo},
    {"prevSong", l_prevSong},
    {"stopMusic", l_stopMusic},
    {"pauseMusic", l_pauseMusic},
    {"playMusic", l_playMusic},
    {"nextSong", l_nextSong},
    {"changeMusicVolume", l_changeMusicVolume},
    {"sendMessage", l_sendMessage},
    {"setCarInfo", l_setCarInfo},
    {"cancel", l_cancel},
    {"getText", l_getText},
    {"setText", l_setText},
    {"refreshServers", l_refreshServers},
    {"updateSelectedServer", l_updateSelectedServer},
    {"login", l_login},
    {"pingServers", l_pingServers},
    {"disconnect", l_disconnect},
    {"installAnimatedWin", l_installAnimatedWin},
    {"animateWin", l_animateWin},
    {"playClick", l_playClick},
    {"setMasterVolume", l_setMasterVolume},
    {"setEffectsVolume", l_setEffectsVolume},
    {"changedSelectedWeapon", l_changedSelectedWeapon},
    {"masterConnectToggle", l_masterConnectToggle},
};
// Must be changed together with the table: adding or removing an entry stops the build until the
// count is adjusted.
static_assert(sizeof FUNCTIONS / sizeof FUNCTIONS[0] == 27);

}  // namespace

void registerLuaFunctions(lua_State* L)
{
    for (const Function& f : FUNCTIONS) {
        // lua_settable expects the name below the value and pops both, so the stack is as deep
        // after the loop as before it. A global that already has the name is replaced.
        lua_pushstring(L, f.name);
        lua_pushcclosure(L, f.function, 0);
        lua_settable(L, LUA_GLOBALSINDEX);
    }
}

}  // namespace GameGUI::detail
