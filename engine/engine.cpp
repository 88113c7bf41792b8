/*
 * Holds the program-wide window, clock and input state and the functions that move it forward.
 * init has to run once the window exists, because centring and clamping work from width and
 * height. Each pollEvents applies a mode switch asked for elsewhere, turns the stop flag into
 * quit, drains SDL's queue into the key and button slots, and then moves the active mode's cursor
 * by the pointer's offset from the window centre. updateFrame derives frame time and fps from
 * ticks(). The mode request and the stop flag are atomics; the other state is plain data without
 * locks.
 */
#include "engine/engine.h"

#include <SDL_image.h>
#include <SDL_syswm.h>

#include <atomic>
#include <cstring>
#include <deque>

#include <GL/gl.h>
#include <GL/glu.h>
// X11 macros (None, Bool, ...) stay in this file.
#include <GL/glx.h>

#include "core/trace.h"

namespace Engine {

SDL_Surface* screen = nullptr;
int width = 0;
int height = 0;

float simTime = 0.0f;
float realTime = 0.0f;
float startTime = 0.0f;
float frameTime = 0.0f;
float fps = 0.0f;
int framesDrawn = 0;

int keys[NUM_KEYS] = {};
int specialKeys[NUM_SPECIAL_KEYS] = {};
int mouseButtons[NUM_MOUSE_BUTTONS] = {};

bool quit = false;
bool gameInput = true;
bool queueGuiKeys = false;

float mouseX = 0, mouseY = 0, mouseTargetX = 0, mouseTargetY = 0;
float guiMouseX = 0, guiMouseY = 0, guiMouseTargetX = 0, guiMouseTargetY = 0;
float lookFactorX = 1.0f, lookFactorY = 4.0f, guiFactorX = 1.5f, guiFactorY = 1.5f;

namespace {

uint32_t lastTicks = 0;
int fpsFrames = 0;
float fpsWindowStart = 0.0f;

TickSource tickSource = nullptr;

std::deque<GuiEvent>& guiEvents()
{
    // Built on first use, so the queue exists however early the first caller comes.
    static std::deque<GuiEvent> q;
    return q;
}

// -1: no request; 0: GUI control; 1: game control.
std::atomic<int> pendingMode{-1};
// A signal handler may only touch a lock-free atomic.
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Slot of a key code as SDL reports it in events (never negative).
int* eventKeyState(int code)
{
    // Codes 0 to 255 index keys directly; a larger one such as 273 is looked up in the special
    // table. Other codes give null, so callers test the pointer.
    if (code >= 0 && code < NUM_KEYS)
        return &keys[code];
    int i = specialKeyIndex(code);
    return i >= 0 ? &specialKeys[i] : nullptr;
}

void warpPointer(int x, int y)
{
    // Negative values are cut before the cast, since -1 as a Uint16 would become 65535.
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    SDL_WarpMouse(static_cast<Uint16>(x), static_cast<Uint16>(y));
}

void consumeOrdinaryKeys()
{
    // Pending presses are dropped while the down bit stays. Special keys and mouse buttons keep
    // their presses.
    for (int& k : keys)
        k = consumedState(k);
}

// One axis of the mouse model. Returns true when the pointer must go back to the centre.
bool mouseAxis(int offset, float speed, float& target, float& newValue)
{
    // With speed 50 and target 400, an offset of 40 yields 420 and leaves the target alone,
    // because the pointer still holds that offset at the next call. An offset of 101 moves the
    // target itself to 450, and the pointer must then be centred or the same travel would count
    // again.
    if (offset > 100) {
        target += speed;
        newValue = target;
        return true;
    }
    if (offset < -100) {
        target -= speed;
        newValue = target;
        return true;
    }
    newValue = target + static_cast<float>(offset) * speed * 0.01f;
    return false;
}

// Holds a smoothed value and its target within 0 to limit - 1.
void clampAxis(float& value, float& target, int limit)
{
    // The target is pulled back together with the value; otherwise it would keep running past the
    // edge and the pointer would have to undo that distance before the cursor moved again.
    if (value < 0.0f) {
        value = 0.0f;
        target = 0.0f;
    } else if (value >= static_cast<float>(limit)) {
        value = static_cast<float>(limit - 1);
        target = value;
    }
}

bool hasWord(const char* list, const char* word)
{
    if (!list || !word || !*word)
        return false;
    const size_t n = std::strlen(word);
    for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += n) {
        // A hit counts only between blanks or the ends of the list, so "GLX_EXT_swap_control" is
        // not found inside "GLX_EXT_swap_control_tear".
        bool startOk = p == list || p[-1] == ' ';
        bool endOk = p[n] == '\0' || p[n] == ' ';
        if (startOk && endOk)
            return true;
    }
    return false;
}

// SDL retries a refused pointer grab for ever (another program holds the pointer,
// or the window is not viewable yet), where not even a stop signal reaches us. So
// the grab is tried here first, for a bounded time.
bool pointerGrabPossible()
{
    SDL_SysWMinfo info;
    // SDL_GetWMInfo needs the caller's version filled in first. Without X11 details there is
    // nothing to try, and the answer is yes.
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11)
        return true;
    Display* dpy = info.info.x11.display;
    const Window window = info.info.x11.window;
    // Twenty tries with 100 ms between them bound the wait to about two seconds; a stop signal
    // ends it sooner.
    for (int attempt = 0; attempt < 20; ++attempt) {
        info.info.x11.lock_func();
        const int result =
            XGrabPointer(dpy, window, True, 0, GrabModeAsync, GrabModeAsync, window, None, CurrentTime);
        // A successful trial grab is given back at once, so that SDL can take its own.
        if (result == GrabSuccess)
            XUngrabPointer(dpy, CurrentTime);
        info.info.x11.unlock_func();
        if (result == GrabSuccess)
            return true;
        if (stopSignalled())
            return false;
        SDL_Delay(100);
    }
    return false;
}

// Larger surfaces would overflow SDL 1.2's 16-bit row pitch.
constexpr int MAX_SURFACE_SIDE = 16383;

}  // namespace

int specialKeyIndex(int code)
{
    for (int i = 0; i < NUM_SPECIAL_KEYS; ++i)
        if (SPECIAL_KEY_CODES[i] == code)
            return i;
    return -1;
}

int* keyState(int code)
{
    // A signed byte of -28 becomes 228. Codes from events go to eventKeyState directly and skip
    // this step.
    if (code >= -128 && code < 0)
        code += 256;
    return eventKeyState(code);
}

uint32_t ticks()
{
    return tickSource ? tickSource() : SDL_GetTicks();
}

void setTickSource(TickSource source)
{
    tickSource = source;
}

void noteStopSignal()
{
    // Relaxed order is enough, since the flag announces no other data.
    stopFlag.store(true, std::memory_order_relaxed);
}

bool stopSignalled()
{
    return stopFlag.load(std::memory_order_relaxed);
}

void resetClocks()
{
    // One reading feeds every clock, so they agree exactly, and the next frameTime counts from
    // here and not from before the reset.
    uint32_t t = ticks();
    float now = static_cast<float>(t) * 0.001f;
    simTime = now;
    realTime = now;
    startTime = now;
    fpsWindowStart = now;
    lastTicks = t;
    framesDrawn = 0;
    frameTime = 0.0f;
    fpsFrames = 0;
    fps = 0.0f;
}

void init(SDL_Surface* screenSurface)
{
    screen = screenSurface;
    width = screenSurface ? screenSurface->w : 0;
    height = screenSurface ? screenSurface->h : 0;
    quit = false;
    resetClocks();

    if (pointerGrabPossible()) {
        SDL_WM_GrabInput(SDL_GRAB_ON);
    } else {
        TraceScope trace("Engine::init");
        trace << "input not grabbed: the pointer is held elsewhere" << std::endl;
    }
    SDL_ShowCursor(SDL_DISABLE);
    const int cx = width / 2;
    const int cy = height / 2;
    warpPointer(cx, cy);
    // Each cursor starts equal to its target with the pointer centred, so the first pollEvents has
    // no distance to smooth away.
    mouseX = mouseTargetX = guiMouseX = guiMouseTargetX = static_cast<float>(cx);
    mouseY = mouseTargetY = guiMouseY = guiMouseTargetY = static_cast<float>(cy);
    lookFactorX = 1.0f;
    lookFactorY = 4.0f;
    guiFactorX = 1.5f;
    guiFactorY = 1.5f;
    gameInput = true;
    queueGuiKeys = false;
    // Drops a mode request made before this point.
    pendingMode.store(-1);
}

void setInputMode(bool game)
{
    if (game == gameInput)
        return;
    if (game) {
        // Pulling the target to the smoothed value and centring the pointer stops leftover travel
        // from moving this cursor after the switch.
        mouseTargetX = mouseX;
        mouseTargetY = mouseY;
        warpPointer(width / 2, height / 2);
        // Key events the GUI has not read are discarded, so they cannot turn up when it is opened
        // again.
        guiEvents().clear();
        queueGuiKeys = false;
        SDL_EnableKeyRepeat(0, 30);
    } else {
        guiMouseTargetX = guiMouseX;
        guiMouseTargetY = guiMouseY;
        warpPointer(width / 2, height / 2);
        queueGuiKeys = true;
        SDL_EnableKeyRepeat(500, 30);
    }
    // The key press that caused the switch must not act a second time in the new mode; a key still
    // held stays down.
    consumeOrdinaryKeys();
    gameInput = game;
}

void requestInputMode(bool game)
{
    pendingMode.store(game ? 1 : 0);
}

void pollEvents()
{
    // Reading and clearing are one atomic step, so a request arriving just afterwards waits for
    // the next call. Of several requests between two calls, the last one wins.
    int mode = pendingMode.exchange(-1);
    if (mode >= 0)
        setInputMode(mode == 1);
    if (stopSignalled())
        quit = true;

    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            // Queued ahead of the state update, so the GUI gets the event and the key slots change
            // as well.
            if (queueGuiKeys)
                guiEvents().push_back(ev.key);
            const int code = ev.key.keysym.sym;
            if (ev.type == SDL_KEYDOWN && code == SDLK_F4) {
                quit = true;
                // Leaves only the switch; the remaining events are still drained.
                break;
            }
            // A press and release within one poll take a slot from 0 to 3 to 2, so wasKeyPressed
            // still reports the press.
            if (int* s = eventKeyState(code))
                *s = ev.type == SDL_KEYDOWN ? keyDownState(*s) : keyUpState(*s);
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const int b = ev.button.button;
            // SDL counts buttons from 1, so button 1 uses slot 0; higher buttons than the array
            // holds are ignored.
            if (b >= 1 && b <= NUM_MOUSE_BUTTONS) {
                int& s = mouseButtons[b - 1];
                s = ev.type == SDL_MOUSEBUTTONDOWN ? keyDownState(s) : keyUpState(s);
            }
            break;
        }
        case SDL_QUIT:
            quit = true;
            break;
        default:
            break;
        }
    }

    float speedX, speedY;
    float *valueX, *valueY, *targetX, *targetY;
    if (gameInput) {
        speedX = lookFactorX * 50.0f;
        speedY = lookFactorY * 50.0f;
        valueX = &mouseX;
        valueY = &mouseY;
        targetX = &mouseTargetX;
        targetY = &mouseTargetY;
    } else {
        speedX = guiFactorX * 75.0f;
        speedY = guiFactorY * 75.0f;
        valueX = &guiMouseX;
        valueY = &guiMouseY;
        targetX = &guiMouseTargetX;
        targetY = &guiMouseTargetY;
    }

    int px = 0, py = 0;
    SDL_GetMouseState(&px, &py);
    const int cx = width / 2;
    const int cy = height / 2;

    // These are the positions to head for. Each call covers 80% of the remaining distance: from
    // 400 towards 450 the value goes to 440, then 448.
    float newX, newY;
    if (mouseAxis(px - cx, speedX, *targetX, newX)) {
        // px must follow the warp, because a vertical warp below reuses it; the old px would put
        // the horizontal offset back and count it twice.
        px = cx;
        warpPointer(px, py);
    }
    if (mouseAxis(py - cy, speedY, *targetY, newY))
        warpPointer(px, cy);

    *valueX += (newX - *valueX) * 0.8f;
    *valueY += (newY - *valueY) * 0.8f;

    // The vertical value stays within the window in both modes. The horizontal one is bounded only
    // for the GUI, so in game control it can run on without end.
    clampAxis(*valueY, *targetY, height);
    if (!gameInput)
        clampAxis(*valueX, *targetX, width);
}

bool popGuiEvent(GuiEvent& event)
{
    auto& q = guiEvents();
    if (q.empty())
        return false;
    event = q.front();
    q.pop_front();
    return true;
}

void setMousePos(float x, float y)
{
    // Without centring, the pointer's present offset would be added to the new position at the
    // next poll.
    warpPointer(width / 2, height / 2);
    if (gameInput) {
        mouseX = mouseTargetX = x;
        mouseY = mouseTargetY = y;
    } else {
        guiMouseX = guiMouseTargetX = x;
        guiMouseY = guiMouseTargetY = y;
    }
}

bool isKeyDown(int key)
{
    const int* s = keyState(key);
    return s && (*s & 1);
}

bool wasKeyPressed(int key)
{
    // Reading does not clear the press: it is reported until consumeKeyPress, or for ordinary keys
    // a mode switch, takes it.
    const int* s = keyState(key);
    return s && (*s & 2);
}

void consumeKeyPress(int key)
{
    if (int* s = keyState(key))
        *s = consumedState(*s);
}

void updateFrame()
{
    const char* sdlError = SDL_GetError();
    if (sdlError && *sdlError) {
        TraceScope trace("updateFrame");
        trace << "SDL error: " << sdlError << std::endl;
        // SDL keeps its error text until cleared, so it would otherwise be traced every frame.
        SDL_ClearError();
    }
    GLenum glError = glGetError();
    if (glError != GL_NO_ERROR) {
        TraceScope trace("updateFrame");
        trace << "GL error: " << reinterpret_cast<const char*>(gluErrorString(glError)) << std::endl;
        glGetError();
    }

    const uint32_t t = ticks();
    ++framesDrawn;
    ++fpsFrames;
    // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 4 is 10 ms,
    // giving 0.01 s.
    frameTime = static_cast<float>(t - lastTicks) * 0.001f;
    lastTicks = t;
    realTime = static_cast<float>(t) * 0.001f;
    const float elapsed = realTime - fpsWindowStart;
    if (elapsed >= 0.1f) {
        // Twelve frames in 0.12 s give 100; between windows the last figure stands.
        fps = static_cast<float>(fpsFrames) / elapsed;
        fpsWindowStart = realTime;
        fpsFrames = 0;
    }
}

SDL_Surface* createSurf(int w, int h)
{
    SDL_Surface* s = nullptr;
    // At four bytes a pixel, a width of 16383 makes a row of 65532 bytes, which still fits in 16
    // bits; 16384 would make 65536.
    if (w > 0 && h > 0 && w <= MAX_SURFACE_SIDE && h <= MAX_SURFACE_SIDE)
        s = SDL_CreateRGBSurface(SDL_SWSURFACE | SDL_SRCALPHA, w, h, 32, 0x00FF0000u, 0x0000FF00u, 0x000000FFu,
                                 0xFF000000u);
    if (!s) {
        TraceScope trace("createSurf");
        trace << "error: couldn't create surface" << std::endl;
    }
    return s;
}

SDL_Surface* loadSurf(const char* path)
{
    SDL_Surface* image = path ? IMG_Load(path) : nullptr;
    if (!image) {
        TraceScope trace("Engine::loadSurf");
        trace << "loading file: " << path << std::endl;
        trace << "error: " << (path ? IMG_GetError() : "no path") << std::endl;
        SDL_ClearError();  // reported here, not again by the next frame
        return nullptr;
    }
    // Created before the conversion because its format is the conversion's goal; later it receives
    // the flipped rows.
    SDL_Surface* out = createSurf(image->w, image->h);
    if (!out) {
        SDL_FreeSurface(image);
        return nullptr;
    }
    SDL_Surface* converted = SDL_ConvertSurface(image, out->format, SDL_SWSURFACE);
    SDL_FreeSurface(image);
    if (!converted) {
        TraceScope trace("Engine::loadSurf");
        trace << "loading file: " << path << std::endl;
        trace << "error: " << SDL_GetError() << std::endl;
        SDL_ClearError();
        SDL_FreeSurface(out);
        return nullptr;
    }

    SDL_LockSurface(converted);
    SDL_LockSurface(out);
    const size_t rowBytes = static_cast<size_t>(out->w) * 4;
    const auto* src = static_cast<const unsigned char*>(converted->pixels);
    auto* dst = static_cast<unsigned char*>(out->pixels);
    // In a four-row image, row 0 lands in row 3. Each side steps by its own pitch, since rows may
    // be padded, and only the pixel bytes are copied.
    for (int y = 0; y < out->h; ++y)
        std::memcpy(dst + static_cast<size_t>(out->h - 1 - y) * out->pitch,
                    src + static_cast<size_t>(y) * converted->pitch, rowBytes);
    SDL_UnlockSurface(out);
    SDL_UnlockSurface(converted);
    SDL_FreeSurface(converted);
    return out;
}

bool setSwapInterval(int interval)
{
    Display* dpy = glXGetCurrentDisplay();
    if (!dpy)
        return false;
    const char* ext = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    // The extension list is asked first because glXGetProcAddress can return a pointer even for a
    // function the driver does not support.
    if (hasWord(ext, "GLX_EXT_swap_control")) {
        using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
        auto f = reinterpret_cast<SwapIntervalExt>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT")));
        GLXDrawable drawable = glXGetCurrentDrawable();
        if (f && drawable) {
            f(dpy, drawable, interval);
            return true;
        }
    }
    if (hasWord(ext, "GLX_MESA_swap_control")) {
        using SwapIntervalMesa = int (*)(unsigned);
        auto f = reinterpret_cast<SwapIntervalMesa>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA")));
        // This variant takes an unsigned interval, so negative ones are refused; it returns 0 on
        // success.
        if (f && interval >= 0)
            return f(static_cast<unsigned>(interval)) == 0;
    }
    return false;
}

}  // namespace Engine
