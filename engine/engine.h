#pragma once
// Engine: the window surface, the keyboard and mouse state, the clocks and image
// surfaces. One per program; its state belongs to the main thread, except for
// requestInputMode and noteStopSignal, which any thread (or a signal handler) may call.
//
// Key and button states use one encoding: bit 0 means down, bit 1 means a press
// that nobody has consumed yet, so a press is seen exactly once by a reader that
// consumes it, even when the key was released before the reader looked.

#include <SDL.h>

#include <cstdint>

namespace Engine {

// ---- key-state encoding -------------------------------------------------------

enum KeyState : int {
    KEY_UP = 0,        // up
    KEY_HELD = 1,      // down, its press already consumed
    KEY_RELEASED = 2,  // up again, its press not yet consumed
    KEY_PRESSED = 3,   // down, its press not yet consumed
};

// A down event: every state but HELD becomes PRESSED (key repeat of a consumed key stays HELD).
constexpr int keyDownState(int s) { return s == KEY_HELD ? KEY_HELD : KEY_PRESSED; }
// An up event: HELD -> UP, PRESSED -> RELEASED; UP and RELEASED stay.
constexpr int keyUpState(int s) { return s & 2; }
// Consuming: PRESSED -> HELD, RELEASED -> UP; UP and HELD stay.
constexpr int consumedState(int s) { return s & 1; }

constexpr int NUM_KEYS = 256;
constexpr int NUM_SPECIAL_KEYS = 11;
constexpr int NUM_MOUSE_BUTTONS = 5;

// SDL key codes kept in specialKeys, in its order: up, down, right, left, F1,
// right shift, left shift, right control, left control, right alt, left alt.
inline constexpr int SPECIAL_KEY_CODES[NUM_SPECIAL_KEYS] = {273, 274, 275, 276, 282, 303, 304, 305, 306, 307, 308};

// Index into specialKeys of an SDL key code, -1 when it is not one of them.
int specialKeyIndex(int code);
// The state slot of a key: a code 0-255 (-128..-1 taken as that code + 256, so a
// character passed as a signed byte works) or a special key code; null otherwise.
int* keyState(int code);

// ---- window -------------------------------------------------------------------

extern SDL_Surface* screen;  // not owned
extern int width;
extern int height;

// ---- clocks (seconds) ---------------------------------------------------------

extern float simTime;    // the game clock, advanced by TIMESTEP per game step
extern float realTime;   // wall clock of the current frame
extern float startTime;  // wall clock when the main loop began
extern float frameTime;  // wall-clock length of the last frame
extern float fps;        // measured over windows of at least 0.1 s
extern int framesDrawn;  // frames since the main loop began

// ---- input --------------------------------------------------------------------

extern int keys[NUM_KEYS];
extern int specialKeys[NUM_SPECIAL_KEYS];
extern int mouseButtons[NUM_MOUSE_BUTTONS];  // SDL buttons 1-5: left, middle, right, wheel up, wheel down

extern bool quit;          // the main loop ends when set
extern bool gameInput;     // true: game control (mouse steers the camera); false: GUI control
extern bool queueGuiKeys;  // key events are also queued for the GUI

// Game cursor: smoothed values (what readers use) and targets.
extern float mouseX, mouseY, mouseTargetX, mouseTargetY;
// GUI cursor.
extern float guiMouseX, guiMouseY, guiMouseTargetX, guiMouseTargetY;
// Cursor travel per 100 pixels of pointer travel is 50 x look factor (game) or 75 x GUI factor.
extern float lookFactorX, lookFactorY, guiFactorX, guiFactorY;

// A key event as queued for the GUI: type, state, scan code, key code, modifiers, Unicode.
using GuiEvent = SDL_KeyboardEvent;

// ---- operations ---------------------------------------------------------------

// Right after the window exists: stores the surface and its size, resets the clocks,
// grabs the input, hides the system cursor, centres both cursors, selects game control.
void init(SDL_Surface* screenSurface);

// Switches between game and GUI control (main thread). Nothing happens when the mode does not change.
void setInputMode(bool game);
// Asks for a mode switch from another thread; the main thread applies it at its next pollEvents.
void requestInputMode(bool game);

// Once per game step: key, button and quit events, then the mouse model.
void pollEvents();
// The oldest queued GUI key event; false when there is none.
bool popGuiEvent(GuiEvent& event);
// Warps the pointer to the centre and sets the current mode's cursor and its target to (x, y).
void setMousePos(float x, float y);

bool isKeyDown(int key);
bool wasKeyPressed(int key);
void consumeKeyPress(int key);

// Once per rendered frame: SDL and GL errors, frame time, fps.
void updateFrame();
// The main loop's start: all clocks to now, frame counters to 0.
void resetClocks();

// A new 32-bit RGBA software surface (masks R 0x00FF0000, G 0x0000FF00, B 0x000000FF,
// A 0xFF000000); null with a trace on failure. The caller owns it.
SDL_Surface* createSurf(int width, int height);
// An image file in that layout with its rows bottom-up (as OpenGL expects); null with
// a trace when it cannot be read. The caller owns it.
SDL_Surface* loadSurf(const char* path);

// Sets the GLX swap interval when the extension is present (0 = no vertical sync).
// Needs a current GL context; false when no swap-interval extension exists.
bool setSwapInterval(int interval);

// ---- clock source -------------------------------------------------------------

// Milliseconds (SDL_GetTicks unless replaced).
uint32_t ticks();
using TickSource = uint32_t (*)();
// Replaces the millisecond clock (tests); null restores SDL_GetTicks.
void setTickSource(TickSource source);

// ---- stop request -------------------------------------------------------------

// Async-signal-safe: records a stop request; pollEvents then sets quit.
void noteStopSignal();
bool stopSignalled();

}  // namespace Engine
