#pragma once
// GameGUI's state and the helpers its files share. Only the GUI's own files include it.

#include <CEGUI/CEGUI.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/gui/animated_win.h"
#include "client/gui/game_gui.h"

struct lua_State;

namespace CEGUI {
class LuaScriptModule;
}

namespace GameGUI::detail {

constexpr int MESSAGE_ROWS = 5;
constexpr int FRAG_LIST_ROWS = 10;
constexpr int TOP_SCORE_ROWS = 5;

constexpr float KILL_ROW_TIME = 5.0f;
constexpr float CONSOLE_ROW_TIME = 5.0f;
constexpr float CHAT_ROW_TIME = 10.0f;
constexpr float CENTRE_MESSAGE_TIME = 5.0f;

// Longest text (in bytes) taken from outside into one window.
constexpr std::size_t MAX_TEXT_BYTES = 512;
// Calls of other threads waiting for the main thread; more are dropped.
constexpr std::size_t MAX_DEFERRED = 20000;
// Sliding-window records the script may install.
constexpr std::size_t MAX_ANIMATED = 256;

// The menus and the HUD are laid out for a window of this size; other sizes show them
// scaled as a whole (see uiScale).
constexpr float DESIGN_WIDTH = 1024;
constexpr float DESIGN_HEIGHT = 768;
// The scale stays within these bounds whatever window the settings ask for.
constexpr float MIN_UI_SCALE = 0.25f;
constexpr float MAX_UI_SCALE = 4.0f;

constexpr const char* FFB = "Forgotten Futurist Bold";
constexpr const char* BRUSH = "TaharezLook/ListboxSelectionBrush";

extern const char* const MESSAGE_COLOURS[3];  // "TextColours" for -1, 0, 1

struct Row {
    CEGUI::Window* window = nullptr;
    float stamp = -1;  // game time the row got its text; -1 empty
};

struct State {
    CEGUI::Renderer* renderer = nullptr;
    void (*destroyRenderer)(CEGUI::Renderer*) = nullptr;
    CEGUI::LuaScriptModule* script = nullptr;
    CEGUI::System* system = nullptr;
    bool drawsGL = false;  // the renderer draws with GL (the game's state is kept around it)
    // Window pixels per design pixel: the factor that fits the design into the window.
    float uiScale = 1;

    CEGUI::Window* mainMenuGUI = nullptr;
    CEGUI::Window* gameGUI = nullptr;
    CEGUI::Window* fragListGUI = nullptr;
    CEGUI::Window* ampWindow = nullptr;
    CEGUI::Window* messageInput = nullptr;
    CEGUI::Window* inputField = nullptr;
    CEGUI::Window* loadoutGUI = nullptr;
    CEGUI::Window* downloadPanel = nullptr;
    CEGUI::Window* statusField[2] = {};
    CEGUI::Window* teamScore[2] = {};
    float centreStamp = -1;

    Row frag[MESSAGE_ROWS];
    Row console[MESSAGE_ROWS];
    Row say[MESSAGE_ROWS];
    CEGUI::Window* nameField[FRAG_LIST_ROWS] = {};
    CEGUI::Window* fragsField[FRAG_LIST_ROWS] = {};
    CEGUI::Window* deathsField[FRAG_LIST_ROWS] = {};
    CEGUI::Window* pingField[FRAG_LIST_ROWS] = {};
    CEGUI::Window* topName[TOP_SCORE_ROWS] = {};
    CEGUI::Window* topScore[TOP_SCORE_ROWS] = {};

    std::vector<std::unique_ptr<AnimatedWin>> animated;
    AnimatedWin* mainMenu = nullptr;
    AnimatedWin* joinPanel = nullptr;
    AnimatedWin* hostPanel = nullptr;
    AnimatedWin* optionsPanel = nullptr;
    AnimatedWin* connectedPanel = nullptr;
    AnimatedWin* amp = nullptr;
    AnimatedWin* loadout = nullptr;
    AnimatedWin* masterPanel = nullptr;

    TabGroup loginTabs, joinTabs, hostTabs;
    CEGUI::Colour selectionColour{0.4f, 0.4f, 0.4f, 0.8f};
    bool connectedShown = false;
    bool mouseDown[3] = {false, false, false};
    // The last step fed the mouse to the windows (a release left from driving is no click).
    bool mouseFed = false;

    std::thread::id mainThread;
    struct Deferred {
        const char* name;
        std::function<void()> work;
    };
    std::vector<Deferred> deferred;
    std::set<std::string> reportedMissing;
};

State& state();

// Runs work under the GUI mutex with every exception caught and traced; nothing
// without a GUI. Called on another thread than init's, it is queued for the main thread.
void run(const char* name, std::function<void()> work);
// The same, always at once (reads that return a value).
void runNow(const char* name, const std::function<void()>& work);
// Runs the queued calls of other threads (main thread, GUI mutex held).
void runDeferred();
// Traces an exception's message in a scope of that name.
void traceException(const char* name, const char* what);

// Valid UTF-8 of at most MAX_TEXT_BYTES: bad sequences become '?', control characters blanks.
std::string cleanUtf8(const std::string& text);
CEGUI::String fromUtf8(const std::string& text);
CEGUI::String fromLatin1(const std::string& text);
std::string toUtf8(const CEGUI::String& text);
// Text from outside: shown as it is, never read as markup.
void setPlainText(CEGUI::Window* w, const std::string& utf8);
// A property; a window without it is traced and left alone.
void setProperty(CEGUI::Window* w, const char* name, const std::string& value);
// "TextColours" for a colour index; white for anything but 0 and 1.
const char* colourFor(int colour);

// The factor that fits a DESIGN_WIDTH x DESIGN_HEIGHT layout into a window of that size.
float uiScaleFor(float width, float height);
// A design length in pixels of this window.
float px(float designPixels);
// Scales every pixel part of the windows' areas below and including w (the windows that
// their looks make are laid out by the looks and left alone).
void scaleWindows(CEGUI::Window* w, float scale);

// A list item with the selection brush and colour, shown as plain text.
CEGUI::ListboxTextItem* makeItem(const std::string& utf8Text);

// The renderer-independent part of init (tests give a renderer of their own).
// destroyRenderer frees the renderer at destroy (null: the caller keeps it).
bool initWith(CEGUI::Renderer& renderer, void (*destroyRenderer)(CEGUI::Renderer*), bool drawsGL);

// The menu-script functions, registered as globals of the script's Lua state.
void registerLuaFunctions(lua_State* L);
// The rows of code, the map list, the loadout lists (gui_panels.cpp).
void createRows();
void fillMapList();
// The message timers of the driving mode (gui_panels.cpp).
void runMessageTimers();
// The GUI fills networking's sink, the weapons' ammo counter hook and the music's song
// title hook at init, and empties them at destroy (gui_hooks.cpp).
void installHooks();
void removeHooks();

}  // namespace GameGUI::detail
