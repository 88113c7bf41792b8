#pragma once
// GameGUI: the client's menus and HUD on CEGUI. It exists once, so it is free functions
// and state. The menu script "data/CindervaleMainMenu.lua" loads the look, the fonts and
// the layouts; this module finds the windows it drives from code, creates the message and
// scoreboard rows, slides panels in and out, feeds CEGUI with time, mouse and keys, and
// offers the operations through which the rest of the client shows things.
//
// Threads: every operation below takes the GUI mutex itself (it is recursive, so a
// caller that already holds it, such as a menu-script function inside GameGUI::update,
// takes it again freely). It is the mutex networking makes its GUI calls under
// (NetGui::mutex, client/net/net_gui.h): networking and the GUI share one lock, so the
// two can never wait for each other.
// CEGUI may make GL calls while it measures text, so an operation that changes windows
// and is called on another thread than the one that ran init is carried out by the
// main thread at the start of its next GameGUI::update, in the order of the calls.
// Window look-ups never throw: a missing window is null with a trace, and no CEGUI
// exception leaves any of these functions.
//
// Texts are UTF-8 unless said; invalid sequences are shown as '?'. Colours are a team
// (0 "Cops" blue, 1 "Scavengers" red) or -1 for none (white); other values show white.

#include <mutex>
#include <string>
#include <vector>

namespace CEGUI {
class Window;
}

class AnimatedWin;

namespace GameGUI {

// ---- mutex --------------------------------------------------------------------------

// The GUI mutex (NetGui::mutex): lives for the whole process, so a late call never meets a
// freed lock.
std::recursive_mutex& mutex();

class Lock {
public:
    Lock() { mutex().lock(); }
    ~Lock() { mutex().unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// ---- set-up, per step, teardown ------------------------------------------------------

// Creates the renderer, the script module and the system, registers the menu-script
// functions, runs the menu script and completes the windows. Needs the GL context.
// Always true (a failure is logged, and the GUI then shows what it could make).
bool init();
// Once per game step on the main thread: time, visibility, slides, input.
void update(bool gameInput, bool loadoutShown);
// Draws the GUI over the frame and gives the game's GL state back.
void render();
// The mutex stays usable (see mutex()); kept for the teardown's order.
void destroyMutex();
// Destroys the system, the script module and the renderer. Later calls do nothing.
void destroy();
// True between init and destroy.
bool isInitialised();

// ---- input ------------------------------------------------------------------------

// A CEGUI scan code, down or up.
void injectKey(unsigned scanCode, bool down);
// Injects every key event that Engine queued for the GUI; true when Return went down.
bool injectQueuedKeys();

// ---- sliding windows ----------------------------------------------------------------

// A new slide record for the named window (0 hides left, 1 top, 2 right, 3 bottom);
// null for another direction or a missing window.
AnimatedWin* installAnimatedWin(const std::string& windowName, int direction);
// Slides the first record of that window to shown (1) or hidden (-1); nothing for a
// window that was never installed.
void animateWin(const std::string& windowName, int state);

// ---- windows ----------------------------------------------------------------------

// A window by its layout name, a slash path such as "JoinPanel/HostField" whose first
// part is unique in the whole tree; null with a trace when it is missing.
CEGUI::Window* win(const std::string& name);

// Text as 8-bit characters (one code point per byte).
void setWindowText(const std::string& text, const std::string& windowName);
void setWindowTextUtf8(const std::string& text, const std::string& windowName);
// The window's text as UTF-8; empty for a missing window.
std::string getWindowText(const std::string& windowName);
// A scroll bar gets the scroll position, a slider the current value; others are left alone.
void setWindowValue(const std::string& windowName, float value);
// A check box's selected state.
void setWindowSelected(const std::string& windowName, bool selected);
void setWindowVisible(const std::string& windowName, bool visible);

// ---- message areas ------------------------------------------------------------------

void addFragMessage(int colour, const std::string& text);
void scrollFragMessages();
void addConsoleMessage(const std::string& text);
void scrollConsoleMessages();
void addChatMessage(int colour, const std::string& text);
void expireChatMessage();
// A first line of " " keeps the shown first line.
void setCenterMessage(const std::string& first, const std::string& second);
void clearCenterMessage();

// ---- scoreboard -------------------------------------------------------------------

// From NetClient's frag rows and team scores; teams is 0 (free for all) or 2.
void updateFragList(int teams);

// One row of the scoreboard as the scoreboard shows it (for updateFragList's callers
// and tests: the rows and the team scores it is given).
struct FragRow {
    std::string name;
    int frags = 0;
    int deaths = 0;
    int ping = 0;
    int team = -1;
};
void showFragList(int teams, const std::vector<FragRow>& rows, const int teamScores[2]);

// ---- server list ("JoinPanel/ServerList") ------------------------------------------

void clearServerList();
void addServerRow(const std::vector<std::string>& columnNames, const std::vector<std::string>& cells);
void selectServer();
void resetPings();
void setServerPing(const std::string& address, int milliseconds);

// ---- popups and panels ------------------------------------------------------------

void showWarning(const std::string& row1, const std::string& row2, const std::string& buttonText, bool shown);
void showLoginPopup();
void setConnectedPanel(const std::string& serverName, bool shown, const std::string& serverAddress);
void setMasterPanel(const std::string& status, const std::string& user, const std::string& buttonText);
// The value last given to the connected panel's visibility.
bool connectedShown();

// ---- HUD and download -------------------------------------------------------------

void setAmmoCounter(int slot, int capacity, int used, bool reloading, bool visible, const std::string& name);
void setDownloadProgress(int fileNumber, int fileCount, const std::string& fileName, int percent, bool visible);

// ---- loadout ------------------------------------------------------------------------

void fillWeaponLists();
void loadLoadoutLists();
void addWeapon(const std::string& name, float mountPoint, const std::string& tooltip);
void clearCarTabs();
void addCarTab(const std::string& carName);
// which: true for the primary list.
void validateLoadout(bool which);

// ---- other ------------------------------------------------------------------------

// "AmpWindow/NameLabel"; never call it while holding AL::musicMutex.
void setSongTitle(const std::string& title);

}  // namespace GameGUI
