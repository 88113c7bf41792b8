/*
 * Starts CEGUI with its Lua script module and OpenGL renderer, steps it, feeds it mouse and keys,
 * draws it and tears it down. One shared State, reached through state() and guarded by the
 * recursive GUI mutex, holds the CEGUI objects, cached window pointers, slide records and calls
 * waiting from other threads. init fills that state, update first carries out the waiting calls
 * and then derives visibility, slides and input routing from a few flags, and render draws the
 * result. Work on windows goes through run, which may postpone it, or runNow, which does it at
 * once; both do nothing without a system and turn CEGUI exceptions into traces.
 */
#include "client/gui/game_gui.h"

#include <CEGUI/RendererModules/OpenGL/GLRenderer.h>
#include <CEGUI/ScriptModules/Lua/ScriptModule.h>
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/engine.h"
#include "client/gui/gui_internal.h"
#include "client/gui/input_flags.h"
#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "core/trace.h"

#ifndef CV_CEGUI_DATA_DIR
#define CV_CEGUI_DATA_DIR "/usr/share/cegui-0.8.7"
#endif
#ifndef CV_SYSTEM_FONT_DIR
#define CV_SYSTEM_FONT_DIR "/usr/share/fonts/truetype/liberation2"
#endif

namespace Game {
bool showFragList = false;
bool chatRequested = false;
// Set by updateSteps when it takes up chatRequested, and cleared there when Return goes down.
// While it is true, queued keys go to the GUI and the mouse does not.
bool chatActive = false;
bool cursorWhileHeld = false;
}  // namespace Game

namespace GameGUI {

namespace detail {

State& state()
{
    // A function-local static is built on first use, so code that runs during static
    // initialisation can already reach it. destroy() empties it by assignment, and the object
    // itself stays.
    static State s;
    return s;
}

void traceException(const char* name, const char* what)
{
    TraceScope trace(name);
    trace << "GUI error: " << what << std::endl;
}

namespace {
// Compares with the thread that ran initLocked, which records its id before it creates anything.
bool onMainThread() { return std::this_thread::get_id() == state().mainThread; }

// Catches CEGUI and standard exceptions, so one failed piece of work does not stop the caller's
// next step. It takes no lock and does not look at the system; the callers see to both.
void runGuarded(const char* name, const std::function<void()>& work)
{
    try {
        work();
    } catch (const CEGUI::Exception& e) {
        traceException(name, e.what());
    } catch (const std::exception& e) {
        traceException(name, e.what());
    }
}
}  // namespace

// The work may run long after the caller has returned, so it must capture by value, as animateWin
// does. The name is kept as a plain pointer in the queue and must outlive the call too; a string
// literal does.
void run(const char* name, std::function<void()> work)
{
    Lock lock;
    State& s = state();
    if (!s.system)
        return;
    if (!onMainThread()) {
        // A full queue refuses the newest call and keeps the older ones, so those still run in
        // their order.
        if (s.deferred.size() >= MAX_DEFERRED) {
            TraceScope trace(name);
            trace << "GUI call dropped: too many waiting" << std::endl;
            return;
        }
        s.deferred.push_back({name, std::move(work)});
        return;
    }
    runGuarded(name, work);
}

// Runs on the calling thread and finishes before it returns, so the work may capture locals by
// reference and hand results back through them, as installAnimatedWin does.
void runNow(const char* name, const std::function<void()>& work)
{
    Lock lock;
    if (!state().system)
        return;
    runGuarded(name, work);
}

// Expects the caller to hold the mutex, as update does. The system is tested again before each
// call, and the list is local, so a call that tears the GUI down ends the work without upsetting
// the loop.
void runDeferred()
{
    State& s = state();
    // A deferred call may itself queue nothing (this is the main thread), but take the
    // list first so that a call that adds windows cannot invalidate the loop.
    std::vector<State::Deferred> calls;
    calls.swap(s.deferred);
    for (State::Deferred& d : calls)
        if (s.system)
            runGuarded(d.name, d.work);
}

// The result is valid UTF-8 of at most MAX_TEXT_BYTES bytes, without control characters below 0x20
// or 0x7F. A bad byte costs one '?' and the scan resumes at the very next byte: C3 28 gives "?("
// because 28 is no continuation byte but is a good character by itself.
std::string cleanUtf8(const std::string& text)
{
    std::string out;
    out.reserve(std::min(text.size(), MAX_TEXT_BYTES));
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t len = 0;
        uint32_t cp = 0;
        // The lead byte fixes the length and the first bits of the code point. Bytes 80 to C1 and
        // F5 to FF match no branch and leave len at 0, which marks them invalid; C0 and C1 could
        // start only overlong forms.
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        }
        // The length test comes before the loop, so a sequence cut off by the end of the text is
        // refused without reading past it.
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 and then
            // to 0x20AC, the euro sign.
            if ((p[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Correctly shaped bytes can still be wrong: E0 80 80 is an overlong zero, ED A0 80 is the
        // surrogate D800, and F4 90 80 80 gives 0x110000, beyond Unicode. Two-byte forms need no
        // test since C0 and C1 were refused above.
        if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        std::string piece;
        if (!ok) {
            piece = "?";
            len = 1;
        } else if (cp < 0x20 || cp == 0x7F) {
            piece = " ";
        } else {
            piece.assign(text, i, len);
        }
        // Stops before a character that would not fit whole, so the limit never cuts a sequence in
        // two.
        if (out.size() + piece.size() > MAX_TEXT_BYTES)
            break;
        out += piece;
        i += len;
    }
    return out;
}

// The cast selects CEGUI's UTF-8 constructor, where a std::string would be read as one code point
// per byte. That constructor stops at a zero byte, but cleanUtf8 has turned zeros into spaces, so
// no text is lost.
CEGUI::String fromUtf8(const std::string& text)
{
    const std::string clean = cleanUtf8(text);
    return CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(clean.c_str()));
}

// Each byte value is its own code point, so E9 becomes U+00E9. The limit counts input bytes; the
// same text can take up to twice as many as UTF-8.
CEGUI::String fromLatin1(const std::string& text)
{
    CEGUI::String s;
    for (unsigned char c : text.substr(0, MAX_TEXT_BYTES))
        s += static_cast<CEGUI::utf32>(c < 0x20 || c == 0x7F ? ' ' : c);
    return s;
}

std::string toUtf8(const CEGUI::String& text) { return std::string(text.c_str()); }

// Parsing goes off before the text is set, so a '[' in a player's name or message is shown as it
// is instead of starting a CEGUI formatting tag. It stays off for that window afterwards.
void setPlainText(CEGUI::Window* w, const std::string& utf8)
{
    if (!w)
        return;
    w->setTextParsingEnabled(false);
    w->setText(fromUtf8(utf8));
}

// CEGUI throws for an unknown property, which would end the whole guarded work. Testing first lets
// a loop such as the one over EDIT_BOXES go on to the next window.
void setProperty(CEGUI::Window* w, const char* name, const std::string& value)
{
    if (!w)
        return;
    if (!w->isPropertyPresent(name)) {
        TraceScope trace("GameGUI::setProperty");
        trace << "window " << toUtf8(w->getNamePath()) << " has no property " << name << std::endl;
        return;
    }
    w->setProperty(name, value);
}

// One colour per corner, as alpha, red, green, blue. colourFor indexes it with colour + 1, so -1
// is white, 0 blue and 1 red.
const char* const MESSAGE_COLOURS[3] = {
    "tl:FFFFFFFF tr:FFFFFFFF bl:FFFFFFFF br:FFFFFFFF",
    "tl:FF2222FF tr:FF2222FF bl:FF2222FF br:FF2222FF",
    "tl:FFFF2222 tr:FFFF2222 bl:FFFF2222 br:FFFF2222",
};

// The range test comes before the indexing, so a value such as 7 gives white and does not read
// past the table.
const char* colourFor(int colour) { return (colour == 0 || colour == 1) ? MESSAGE_COLOURS[colour + 1] : MESSAGE_COLOURS[0]; }

float uiScaleFor(float width, float height)
{
    const float scale = std::min(width / DESIGN_WIDTH, height / DESIGN_HEIGHT);
    if (!std::isfinite(scale))
        return 1;
    return std::clamp(scale, MIN_UI_SCALE, MAX_UI_SCALE);
}

float px(float designPixels) { return designPixels * state().uiScale; }

// Multiplies only the pixel offsets; the relative parts follow the parent by themselves. At 1.5, a
// position of 0.5 of the parent less 100 pixels becomes 0.5 less 150. It must run once per tree,
// because a second pass would multiply again.
void scaleWindows(CEGUI::Window* w, float scale)
{
    if (!w)
        return;
    auto dim = [scale](const CEGUI::UDim& d) { return CEGUI::UDim(d.d_scale, d.d_offset * scale); };
    auto size = [&](const CEGUI::USize& z) { return CEGUI::USize(dim(z.d_width), dim(z.d_height)); };
    w->setMinSize(size(w->getMinSize()));
    w->setMaxSize(size(w->getMaxSize()));
    const CEGUI::URect area = w->getArea();
    w->setArea(CEGUI::UVector2(dim(area.d_min.d_x), dim(area.d_min.d_y)), size(area.getSize()));
    // The tab height is a value of its own, apart from the window's area, so it needs its own
    // scaling.
    if (auto* tabs = dynamic_cast<CEGUI::TabControl*>(w))
        tabs->setTabHeight(dim(tabs->getTabHeight()));
    for (std::size_t i = 0; i < w->getChildCount(); ++i) {
        // Auto windows are parts that a widget makes and lays out for itself, so they and what
        // lies below them are left to their owner.
        CEGUI::Window* child = w->getChildAtIdx(i);
        if (!child->isAutoWindow())
            scaleWindows(child, scale);
    }
}

// Returns a new item. CEGUI items are deleted by their list when removed unless told otherwise, so
// the caller gives up ownership by adding it to one.
CEGUI::ListboxTextItem* makeItem(const std::string& utf8Text)
{
    auto* item = new CEGUI::ListboxTextItem(fromUtf8(utf8Text));
    item->setTextParsingEnabled(false);
    item->setSelectionBrushImage(BRUSH);
    item->setSelectionColours(state().selectionColour);
    return item;
}

namespace {

// Matches the State's function pointer type. The downcast holds because init passes this function
// together with an OpenGLRenderer.
void destroyOpenGL(CEGUI::Renderer* r) { CEGUI::OpenGLRenderer::destroy(*static_cast<CEGUI::OpenGLRenderer*>(r)); }

// Needs the system, whose resource provider it changes, and must come before the menu script,
// which loads files through these groups. The "data/gui/" paths are relative to the working
// directory.
void setUpResourceGroups()
{
    auto* rp = dynamic_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
    if (!rp)
        return;
    const std::string cegui = CV_CEGUI_DATA_DIR;
    rp->setResourceGroupDirectory("schemes", cegui + "/schemes/");
    rp->setResourceGroupDirectory("imagesets", cegui + "/imagesets/");
    rp->setResourceGroupDirectory("fonts", cegui + "/fonts/");
    rp->setResourceGroupDirectory("looknfeels", cegui + "/looknfeel/");
    rp->setResourceGroupDirectory("gui", "data/gui/");
    rp->setResourceGroupDirectory("layouts", "data/gui/layouts/");
    rp->setResourceGroupDirectory("gui_fonts", "data/gui/fonts/");
    rp->setResourceGroupDirectory("system_fonts", std::string(CV_SYSTEM_FONT_DIR) + "/");
    CEGUI::Scheme::setDefaultResourceGroup("schemes");
    CEGUI::ImageManager::setImagesetDefaultResourceGroup("imagesets");
    CEGUI::Font::setDefaultResourceGroup("fonts");
    CEGUI::WidgetLookManager::setDefaultResourceGroup("looknfeels");
    CEGUI::WindowManager::setDefaultResourceGroup("layouts");
}

// The edit boxes whose selection shows in the game's grey.
const char* const EDIT_BOXES[] = {
    "JoinPanel/HostField",        "JoinPanel/HostPortField",     "JoinPanel/PasswordField",
    "OptionsPanel/NameField",     "OptionsPanel/ClientPortField", "HostPanel/NameField",
    "HostPanel/PasswordField",    "HostPanel/RconPasswordField", "HostPanel/ScoreField",
    "HostPanel/TimeField",        "HostPanel/ServerPortField",   "HostPanel/MaxPlayersField",
    "LoginPopup/UserNameField",   "LoginPopup/PasswordField",    "MessageInput/InputField",
};

void setUpTabGroups()
{
    State& s = state();
    s.loginTabs.clear();
    s.joinTabs.clear();
    s.hostTabs.clear();
    s.loginTabs.attachPanel("LoginPopup/BG");
    s.loginTabs.addMember("LoginPopup/UserNameField");
    s.loginTabs.addMember("LoginPopup/PasswordField");
    s.joinTabs.attachPanel("JoinPanel");
    for (const char* m : {"JoinPanel/HostField", "JoinPanel/HostPortField", "JoinPanel/PasswordField"})
        s.joinTabs.addMember(m);
    s.hostTabs.attachPanel("HostPanel");
    for (const char* m : {"HostPanel/NameField", "HostPanel/PasswordField", "HostPanel/RconPasswordField",
                          "HostPanel/ScoreField", "HostPanel/TimeField", "HostPanel/ServerPortField",
                          "HostPanel/MaxPlayersField"})
        s.hostTabs.addMember(m);
    // A missing window and one of another type both give null here, so either leaves the masking
    // out.
    if (auto* pw = dynamic_cast<CEGUI::Editbox*>(win("LoginPopup/PasswordField")))
        pw->setTextMasked(true);
}

void setUpAnimatedWindows()
{
    State& s = state();
    s.mainMenu = installAnimatedWin("MainMenu", 1);
    s.joinPanel = installAnimatedWin("JoinPanel", 1);
    s.hostPanel = installAnimatedWin("HostPanel", 1);
    s.optionsPanel = installAnimatedWin("OptionsPanel", 1);
    s.connectedPanel = installAnimatedWin("ConnectedPanel", 0);
    s.amp = installAnimatedWin("GameGUI/AmpWindow", 3);
    s.loadout = installAnimatedWin("LoadoutGUI", 3);
    s.masterPanel = installAnimatedWin("MasterPanel", 3);
    // No State pointer keeps this record; animateWin can still find it in the list by the window's
    // name.
    installAnimatedWin("HostPanel/AdvancedPanel", 1);
    if (s.loadout)
        s.loadout->start(-1);
}

}  // namespace

namespace {
// If creation throws before the system exists, s.system stays null and later GUI calls do nothing,
// while the renderer is already recorded for destroy to free. Once the system runs, the later
// steps are guarded separately, so a missing layout or list costs just its own step.
void initLocked(CEGUI::Renderer& renderer, void (*destroyRenderer)(CEGUI::Renderer*), bool drawsGL)
{
    TraceScope trace("GameGUI::init");
    Lock lock;
    State& s = state();
    s.mainThread = std::this_thread::get_id();
    s.renderer = &renderer;
    s.destroyRenderer = destroyRenderer;
    s.drawsGL = drawsGL;
    try {
        CEGUI::LuaScriptModule& script = CEGUI::LuaScriptModule::create();
        s.script = &script;
        registerLuaFunctions(script.getLuaState());
        s.system = &CEGUI::System::create(renderer, nullptr, nullptr, nullptr, nullptr, "", "CEGUI.log");
        setUpResourceGroups();
        s.system->setScriptingModule(&script);
    } catch (const CEGUI::Exception& e) {
        trace << "cannot start the GUI: " << e.what() << std::endl;
        return;
    }

    CEGUI::GUIContext& ctx = s.system->getDefaultGUIContext();
    try {
        // A script error is traced and start-up goes on with the windows made so far.
        s.system->executeScriptFile("data/CindervaleMainMenu.lua", "");
    } catch (const CEGUI::Exception& e) {
        trace << "menu script: " << e.what() << std::endl;
    }
    runGuarded("GameGUI::init", [&] { ctx.setDefaultTooltipType("TaharezLook/Tooltip"); });
    if (!ctx.getRootWindow()) {
        // Without the script's windows every look-up fails quietly on an empty root.
        runGuarded("GameGUI::init", [&] {
            ctx.setRootWindow(CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "root"));
        });
    }
    // What fits the design's window fits every window at this scale, and keeps its
    // proportions; the fonts follow the same factor (their files scale them with the
    // window). Before the sliding windows record where they are shown.
    const CEGUI::Sizef display = renderer.getDisplaySize();
    s.uiScale = uiScaleFor(display.d_width, display.d_height);
    runGuarded("GameGUI::init", [&] { scaleWindows(ctx.getRootWindow(), s.uiScale); });
    trace << "menus at " << s.uiScale << " times their size for " << display.d_width << "x" << display.d_height
          << std::endl;

    // Cached so that a step needs no tree search. A missing window leaves null, which updateSteps
    // tests for before it uses one of these.
    s.mainMenuGUI = win("MainMenuGUI");
    s.gameGUI = win("GameGUI");
    s.fragListGUI = win("FragListGUI");
    s.ampWindow = win("GameGUI/AmpWindow");
    s.messageInput = win("GameGUI/MessageInput");
    s.inputField = win("MessageInput/InputField");
    s.loadoutGUI = win("LoadoutGUI");
    s.downloadPanel = win("DownloadPanel");
    CEGUI::Logger::getSingleton().setLoggingLevel(CEGUI::Informative);
    s.selectionColour = CEGUI::Colour(0.4f, 0.4f, 0.4f, 0.8f);

    runGuarded("GameGUI::init", [] {
        for (const char* name : EDIT_BOXES)
            setProperty(win(name), "ActiveSelectionColour", "DD777777");
        setProperty(win("MessageInput/InputField"), "MaxTextLength", "128");
    });
    runGuarded("GameGUI::init", setUpTabGroups);
    runGuarded("GameGUI::init", setUpAnimatedWindows);
    runGuarded("GameGUI::init", createRows);
    runGuarded("GameGUI::init", fillMapList);
    runGuarded("GameGUI::init", [] {
        fillWeaponLists();
        loadLoadoutLists();
    });
}
}  // namespace

// Takes the renderer with the function that frees it; with a null function, destroy leaves the
// renderer alone. With drawsGL false, render does not touch the GL state.
bool initWith(CEGUI::Renderer& renderer, void (*destroyRenderer)(CEGUI::Renderer*), bool drawsGL)
{
    initLocked(renderer, destroyRenderer, drawsGL);
    // Outside the mutex: installing the song-title hook waits for a running title call.
    installHooks();
    return true;
}

}  // namespace detail

using namespace detail;

std::recursive_mutex& mutex() { return NetGui::mutex(); }

bool init()
{
    CEGUI::OpenGLRenderer* renderer = nullptr;
    try {
        renderer = &CEGUI::OpenGLRenderer::create();
        // The game leaves texture units, fog and lighting as its scene needs them.
        renderer->enableExtraStateSettings(true);
    } catch (const CEGUI::Exception& e) {
        traceException("GameGUI::init", e.what());
        return true;
    }
    return initWith(*renderer, destroyOpenGL, true);
}

// Also false after an init that could not create the system, although init itself returned true.
bool isInitialised()
{
    Lock lock;
    return state().system != nullptr;
}

void destroyMutex()
{
    // The mutex is a static object of the process: threads that still run at teardown
    // (the music thread) find it valid, and find no GUI behind it.
}

void destroy()
{
    removeHooks();  // the song-title hook waits for a running call: not under the mutex
    Lock lock;
    State& s = state();
    // The renderer is tested too, because a failed init can leave one without a system. A second
    // destroy finds neither and returns.
    if (!s.system && !s.renderer)
        return;
    try {
        // Slide records point at windows, so they go while the windows still exist. The renderer
        // goes last because the system uses it up to its own end.
        s.deferred.clear();
        s.animated.clear();
        s.loginTabs.clear();
        s.joinTabs.clear();
        s.hostTabs.clear();
        if (s.system)
            CEGUI::System::destroy();
        if (s.script)
            CEGUI::LuaScriptModule::destroy(*s.script);
        if (s.renderer && s.destroyRenderer)
            s.destroyRenderer(s.renderer);
    } catch (const CEGUI::Exception& e) {
        traceException("GameGUI::destroy", e.what());
    }
    // Runs after a caught exception as well, and nulls the cached window pointers with the rest,
    // so later calls find no system.
    s = State();
}

// Each part is sought at any depth below the window found before it, so levels may be left out:
// "MessageInput/InputField" works although MessageInput lies in GameGUI. The lock ends on return,
// so a caller that uses the pointer should hold the mutex around both.
CEGUI::Window* win(const std::string& name)
{
    Lock lock;
    State& s = state();
    if (!s.system || name.empty())
        return nullptr;
    CEGUI::Window* w = nullptr;
    try {
        w = s.system->getDefaultGUIContext().getRootWindow();
        std::size_t pos = 0;
        // For "JoinPanel/HostField" the first pass takes characters 0 to 8 and moves pos to 10,
        // and the second takes the rest and leaves the loop. The test allows pos to equal the size
        // so that a trailing slash yields an empty part, and thus null.
        while (w && pos <= name.size()) {
            const std::size_t slash = name.find('/', pos);
            const std::string part = name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
            w = part.empty() ? nullptr : w->getChildRecursive(fromUtf8(part));
            if (slash == std::string::npos)
                break;
            pos = slash + 1;
        }
    } catch (const CEGUI::Exception&) {
        w = nullptr;
    }
    // A name is traced on its first miss only, and after 1000 different names no more are
    // recorded, so look-ups repeated every step cannot flood the trace or grow the set without
    // end.
    if (!w && s.reportedMissing.size() < 1000 && s.reportedMissing.insert(name).second) {
        TraceScope trace("GameGUI::win");
        trace << "no window " << cleanUtf8(name) << std::endl;
    }
    return w;
}

// ---- per step -----------------------------------------------------------------------

namespace {

// SDL key codes that CEGUI takes as keys; every other key gives its character.
struct KeyMap {
    int sdl;
    unsigned scan;
};
constexpr KeyMap KEY_MAP[] = {
    {8, 14},    {13, 28},   {127, 211}, {273, 200}, {274, 208}, {275, 205}, {276, 203},
    {277, 210}, {278, 199}, {279, 207}, {303, 54},  {304, 42},  {305, 157}, {306, 29},
};
// In KEY_MAP only key code 13 leads to this scan code, so that key alone ends a chat line.
constexpr unsigned RETURN_SCAN = 28;

// Mapped keys send down and up but no character; other keys send their character on the way down
// and nothing on release. It uses the system without a test, so it must run inside runNow.
bool injectOne(const Engine::GuiEvent& ev)
{
    const bool down = ev.type == SDL_KEYDOWN;
    for (const KeyMap& k : KEY_MAP)
        if (k.sdl == static_cast<int>(ev.keysym.sym)) {
            injectKey(k.scan, down);
            return down && k.scan == RETURN_SCAN;
        }
    if (down && ev.keysym.unicode != 0) {
        CEGUI::GUIContext& ctx = state().system->getDefaultGUIContext();
        ctx.injectChar(ev.keysym.unicode);
    }
    return false;
}

// Records are null when setUpAnimatedWindows did not find the window, hence the test here and in
// show.
void slide(AnimatedWin* w, int target)
{
    if (w)
        w->start(target);
}
void show(CEGUI::Window* w, bool visible)
{
    if (w)
        w->setVisible(visible);
}

void injectMouse()
{
    State& s = state();
    CEGUI::GUIContext& ctx = s.system->getDefaultGUIContext();
    ctx.getMouseCursor().show();
    // The position goes in before the buttons, so a click reaches the window under the current
    // position.
    ctx.injectMousePosition(Engine::guiMouseX, Engine::guiMouseY);
    struct Button {
        int engineIndex;
        CEGUI::MouseButton cegui;
    };
    // The engine numbers the middle button 1 and the right one 2, so the indexes are not in
    // CEGUI's order.
    constexpr Button BUTTONS[3] = {{0, CEGUI::LeftButton}, {2, CEGUI::RightButton}, {1, CEGUI::MiddleButton}};
    for (int i = 0; i < 3; ++i) {
        int& button = Engine::mouseButtons[BUTTONS[i].engineIndex];
        const bool held = (button & 1) != 0;
        // CEGUI wants changes, not states, so the held bit is compared with the last one sent. The
        // release case below also needs mouseFed, so a release left from a time when the GUI had
        // no mouse does not become a click.
        if (held != s.mouseDown[i]) {
            s.mouseDown[i] = held;
            if (held)
                ctx.injectMouseButtonDown(BUTTONS[i].cegui);
            else
                ctx.injectMouseButtonUp(BUTTONS[i].cegui);
        } else if (button == Engine::KEY_RELEASED && s.mouseFed) {
            // Pressed and let go between two steps (a quick click on a slow frame).
            ctx.injectMouseButtonDown(BUTTONS[i].cegui);
            ctx.injectMouseButtonUp(BUTTONS[i].cegui);
        }
        // The windows have had this release.
        if (!held)
            button = Engine::consumedState(button);
    }
    s.mouseFed = true;
    constexpr int WHEEL_UP = 3, WHEEL_DOWN = 4;
    if (Engine::mouseButtons[WHEEL_UP] & 2) {
        // Marked as consumed before the injection, so a handler that throws cannot leave the same
        // notch to be taken again.
        Engine::mouseButtons[WHEEL_UP] = Engine::consumedState(Engine::mouseButtons[WHEEL_UP]);
        ctx.injectMouseWheelChange(1.0f);
    }
    if (Engine::mouseButtons[WHEEL_DOWN] & 2) {
        Engine::mouseButtons[WHEEL_DOWN] = Engine::consumedState(Engine::mouseButtons[WHEEL_DOWN]);
        ctx.injectMouseWheelChange(-1.0f);
    }
}

// G is update's gameInput and L its loadoutShown. The other flags are copied once for the step,
// but C is a reference, so setting it changes Game::chatActive and the tests further down see the
// new value.
void updateSteps(bool G, bool L)
{
    State& s = state();
    CEGUI::GUIContext& ctx = s.system->getDefaultGUIContext();
    const bool S = Game::showFragList, Z = Game::cursorWhileHeld, E = Game::chatRequested;
    bool& C = Game::chatActive;
    const bool D = NetClient::downloading.load();

    // A step counts as 1.0 whatever real time has passed. CEGUI needs both pulses: the system's
    // moves its animations, the context's updates the windows.
    s.system->injectTimePulse(1.0f);
    ctx.injectTimePulse(1.0f);

    if (s.mainMenuGUI)
        s.mainMenuGUI->setEnabled(!(G || Z || E || C || L || D));
    // Outside play the HUD still shows for Z, E or C, since the message input is a child of this
    // window and a child cannot show without its parent. During play it hides when the scoreboard
    // and the loadout are both on.
    show(s.gameGUI, (G && !(S && L)) || (!G && (Z || E || C)));
    show(s.fragListGUI, S && !E && !C);
    show(s.messageInput, E || C);
    show(s.downloadPanel, D);

    // Holds for a single step, because C is then true; otherwise the field would be emptied at
    // every step while the player types.
    if (E && !C) {
        if (s.inputField) {
            s.inputField->setText("");
            s.inputField->activate();
        }
        C = true;
    }

    slide(s.amp, (Z && !E && !C) ? 1 : -1);
    // While chat or Z is on, neither branch slides the loadout, so it keeps its last target.
    if (L && !G) {
        if (!C && !Z)
            slide(s.loadout, 1);
    } else if (!C && !Z) {
        slide(s.loadout, -1);
    }

    if (G || C || Z || E || L || D) {
        slide(s.mainMenu, -1);
        slide(s.masterPanel, -1);
        slide(s.connectedPanel, -1);
        // These panels are sent away here but not brought back below; just the main menu, the
        // master panel and, if wanted, the connected panel return by themselves.
        for (AnimatedWin* p : {s.joinPanel, s.hostPanel, s.optionsPanel})
            if (p && p->window->isVisible())
                p->start(-1);
    } else {
        slide(s.mainMenu, 1);
        slide(s.masterPanel, 1);
        if (s.connectedShown)
            slide(s.connectedPanel, 1);
    }

    // Runs after the targets are chosen, so a change of flags starts to move the windows in the
    // same step.
    for (auto& a : s.animated)
        a->update();

    // One of three input modes per step. In plain play the GUI gets neither mouse nor keys, and
    // only here do the message timers run, so messages do not age while chat or a menu is open.
    if (G && !Z && !E && !C) {
        s.mouseFed = false;
        ctx.getMouseCursor().hide();
        runMessageTimers();
    } else if (C) {
        s.mouseFed = false;
        // Return closes the chat line at once: the field loses focus, the input hides without
        // waiting for the next step, and the engine's input mode is switched on.
        if (injectQueuedKeys()) {
            if (s.inputField)
                s.inputField->deactivate();
            show(s.messageInput, false);
            C = false;
            Engine::setInputMode(true);
        }
    } else {
        injectMouse();
        injectQueuedKeys();
    }
}

}  // namespace

// Holds the mutex for the whole step, so no other thread's call comes between the parts. Waiting
// calls go first, so their changes count in this step.
void update(bool gameInput, bool loadoutShown)
{
    Lock lock;
    if (!state().system)
        return;
    runDeferred();
    runNow("GameGUI::update", [&] { updateSteps(gameInput, loadoutShown); });
}

void injectKey(unsigned scanCode, bool down)
{
    runNow("GameGUI::injectKey", [&] {
        CEGUI::GUIContext& ctx = state().system->getDefaultGUIContext();
        if (down)
            ctx.injectKeyDown(static_cast<CEGUI::Key::Scan>(scanCode));
        else
            ctx.injectKeyUp(static_cast<CEGUI::Key::Scan>(scanCode));
    });
}

bool injectQueuedKeys()
{
    Lock lock;
    bool returnDown = false;
    Engine::GuiEvent ev;
    // Events are taken from the queue even when there is no system; runNow then does nothing and
    // they are dropped.
    while (Engine::popGuiEvent(ev)) {
        // Each key on its own: a handler that fails leaves the next keys their turn.
        runNow("GameGUI::injectQueuedKeys", [&] {
            if (injectOne(ev))
                returnDown = true;
        });
    }
    return returnDown;
}

// Also null once MAX_ANIMATED records exist. The list holds unique_ptrs, so the returned pointer
// survives later additions and stays good until destroy clears the list.
AnimatedWin* installAnimatedWin(const std::string& windowName, int direction)
{
    if (direction < 0 || direction > 3)
        return nullptr;
    AnimatedWin* made = nullptr;
    runNow("GameGUI::installAnimatedWin", [&] {
        if (state().animated.size() >= MAX_ANIMATED) {
            TraceScope trace("GameGUI::installAnimatedWin");
            trace << "too many sliding windows, " << cleanUtf8(windowName) << " not installed" << std::endl;
            return;
        }
        if (CEGUI::Window* w = win(windowName)) {
            state().animated.push_back(std::make_unique<AnimatedWin>(w, direction));
            made = state().animated.back().get();
        }
    });
    return made;
}

void animateWin(const std::string& windowName, int windowState)
{
    // Copies its arguments because run may postpone the work. It matches the window's own name or
    // its full name path, so a partial path that win accepts may find nothing here.
    run("GameGUI::animateWin", [=] {
        for (auto& a : state().animated)
            if (toUtf8(a->window->getName()) == windowName || toUtf8(a->window->getNamePath()) == windowName) {
                a->start(windowState);
                return;
            }
    });
}

// ---- drawing ------------------------------------------------------------------------

namespace {

// What the fixed-function renderer could change and does not give back itself.
struct SavedGL {
    // The program and framebuffer bindings are not part of GL's attribute stacks, so they are read
    // here and bound again by hand.
    GLint arrayBuffer = 0, elementBuffer = 0, program = 0, framebuffer = 0;
    GLint activeTexture = GL_TEXTURE0, clientActiveTexture = GL_TEXTURE0, matrixMode = GL_MODELVIEW;
    GLint units = 1;

    // Each call needs one restore, since it pushes onto GL's attribute and matrix stacks. The
    // pushes come before the changes, so the pops undo them.
    void save()
    {
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer);
        if (GLEW_VERSION_2_0)
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        if (GLEW_EXT_framebuffer_object || GLEW_ARB_framebuffer_object)
            glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &framebuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
        glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &clientActiveTexture);
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        // Every texture unit has its own matrix stack, which glPushAttrib does not cover, so each
        // is pushed in turn.
        for (GLint u = 0; u < units; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glMatrixMode(GL_TEXTURE);
            glPushMatrix();
            glLoadIdentity();
            // Only unit 0 draws the GUI; the game's units stay out of it.
            glDisable(GL_TEXTURE_1D);
            glDisable(GL_TEXTURE_3D);
            glDisable(GL_TEXTURE_CUBE_MAP);
            glDisable(GL_TEXTURE_GEN_S);
            glDisable(GL_TEXTURE_GEN_T);
            glDisable(GL_TEXTURE_GEN_R);
            glDisable(GL_TEXTURE_GEN_Q);
            if (u > 0)
                glDisable(GL_TEXTURE_2D);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        }
        glActiveTexture(GL_TEXTURE0);
        glClientActiveTexture(GL_TEXTURE0);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        // With a buffer bound, GL would read client vertex pointers as offsets into that buffer.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        if (GLEW_VERSION_2_0)
            glUseProgram(0);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_FOG);
        glDisable(GL_LIGHTING);
        glDepthMask(GL_FALSE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    // Pops the matrices first, using the unit count read by save so that every push has its pop.
    // That loop changes the active unit and the matrix mode, so the attribute pops and the
    // explicit settings must follow it.
    void restore()
    {
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        for (GLint u = 0; u < units; ++u) {
            glActiveTexture(GL_TEXTURE0 + u);
            glMatrixMode(GL_TEXTURE);
            glPopMatrix();
        }
        glPopClientAttrib();
        glPopAttrib();
        glActiveTexture(static_cast<GLenum>(activeTexture));
        glClientActiveTexture(static_cast<GLenum>(clientActiveTexture));
        glMatrixMode(static_cast<GLenum>(matrixMode));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer));
        if (GLEW_VERSION_2_0)
            glUseProgram(static_cast<GLuint>(program));
        if (GLEW_EXT_framebuffer_object || GLEW_ARB_framebuffer_object)
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, static_cast<GLuint>(framebuffer));
    }
};

}  // namespace

void render()
{
    Lock lock;
    State& s = state();
    if (!s.system)
        return;
    SavedGL saved;
    if (s.drawsGL)
        saved.save();
    // runNow swallows CEGUI and standard exceptions, so a failed draw still reaches restore and
    // the GL stacks stay balanced.
    runNow("GameGUI::render", [&] { s.system->renderAllGUIContexts(); });
    if (s.drawsGL)
        saved.restore();
}

}  // namespace GameGUI
