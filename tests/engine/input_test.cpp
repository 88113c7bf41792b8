// Input pumping, the GUI queue, the mode switch and the mouse model, on SDL's dummy
// video driver (no display), where pointer warps are exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/engine.h"

namespace {

// Feeds made-up SDL events and pointer positions to Engine::pollEvents and checks the global state
// it leaves: key and button tables, the GUI queue, the quit flag and two mouse cursors. SDL and
// the 640x480 screen are set up once for the suite, and SetUp brings the engine's globals back to
// a known start before each test. A test pushes events or warps the pointer, polls, then reads the
// state; nothing pushed shows before the poll. setInputMode decides which cursor moves and whether
// key events are queued.
class EngineInput : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // SDL picks its video driver during SDL_Init, so the variable has to be set before that
        // call.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Surface* screen = SDL_SetVideoMode(640, 480, 32, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        Engine::init(screen);
    }
    static void TearDownTestSuite() { SDL_Quit(); }

    void SetUp() override
    {
        // Game mode comes first because setMousePos below sets the cursor of the mode that is
        // active.
        Engine::setInputMode(true);
        for (int& k : Engine::keys)
            k = 0;
        for (int& k : Engine::specialKeys)
            k = 0;
        for (int& b : Engine::mouseButtons)
            b = 0;
        Engine::lookFactorX = 1.0f;
        Engine::lookFactorY = 4.0f;
        Engine::guiFactorX = 1.5f;
        Engine::guiFactorY = 1.5f;
        Engine::setMousePos(320, 240);
        poll();
        Engine::GuiEvent e;
        while (Engine::popGuiEvent(e)) {
        }
        // Cleared after the poll, which may have taken a quit event left in the SDL queue.
        Engine::quit = false;
    }

    // The event goes straight into SDL's queue and changes nothing in the engine until poll(). A
    // failed assertion leaves only this helper, not the test that called it.
    static void key(Uint8 type, int sym, Uint16 unicode = 0)
    {
        SDL_Event ev = {};
        ev.type = type;
        ev.key.type = type;
        ev.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        ev.key.keysym.sym = static_cast<SDLKey>(sym);
        ev.key.keysym.unicode = unicode;
        ASSERT_EQ(SDL_PushEvent(&ev), 0);
    }
    static void button(Uint8 type, int b)
    {
        SDL_Event ev = {};
        ev.type = type;
        ev.button.type = type;
        ev.button.button = static_cast<Uint8>(b);
        ASSERT_EQ(SDL_PushEvent(&ev), 0);
    }
    static void poll() { Engine::pollEvents(); }
    // The casts need coordinates that are not negative; the offsets used here go down to 170 and
    // 90.
    static void pointerAt(int x, int y) { SDL_WarpMouse(static_cast<Uint16>(x), static_cast<Uint16>(y)); }
    static std::pair<int, int> pointer()
    {
        int x = 0, y = 0;
        // Pumping lets SDL take in the last warp before the position is read, without removing
        // events from the queue.
        SDL_PumpEvents();
        SDL_GetMouseState(&x, &y);
        return {x, y};
    }
};

TEST_F(EngineInput, PressAndReleaseBetweenPollsIsSeenOnce)
{
    key(SDL_KEYDOWN, 'a');
    key(SDL_KEYUP, 'a');
    poll();
    // Down then up in one poll ends in KEY_RELEASED: no longer down, yet the press can still be
    // read until it is consumed.
    EXPECT_EQ(Engine::keys['a'], Engine::KEY_RELEASED);
    EXPECT_FALSE(Engine::isKeyDown('a'));
    EXPECT_TRUE(Engine::wasKeyPressed('a'));
    Engine::consumeKeyPress('a');
    EXPECT_EQ(Engine::keys['a'], Engine::KEY_UP);
    EXPECT_FALSE(Engine::wasKeyPressed('a'));
}

TEST_F(EngineInput, ConsumedHeldKeyStaysHeldThroughKeyRepeat)
{
    Engine::setInputMode(false);
    key(SDL_KEYDOWN, 'w');
    poll();
    Engine::consumeKeyPress('w');
    // A repeated down event must not turn KEY_HELD back into KEY_PRESSED, or a consumed press
    // would fire again.
    key(SDL_KEYDOWN, 'w');
    key(SDL_KEYDOWN, 'w');
    poll();
    EXPECT_EQ(Engine::keys['w'], Engine::KEY_HELD);
    EXPECT_TRUE(Engine::isKeyDown('w'));
    EXPECT_FALSE(Engine::wasKeyPressed('w'));
}

TEST_F(EngineInput, ConsumingRightControlLeavesLeftControlPending)
{
    key(SDL_KEYDOWN, SDLK_RCTRL);
    key(SDL_KEYDOWN, SDLK_LCTRL);
    poll();
    Engine::consumeKeyPress(SDLK_RCTRL);
    EXPECT_EQ(*Engine::keyState(SDLK_RCTRL), Engine::KEY_HELD);
    EXPECT_EQ(*Engine::keyState(SDLK_LCTRL), Engine::KEY_PRESSED);
}

TEST_F(EngineInput, F4AndWindowCloseQuitFromBothModes)
{
    for (bool game : {true, false}) {
        SCOPED_TRACE(game);
        Engine::setInputMode(game);
        Engine::quit = false;
        key(SDL_KEYDOWN, SDLK_F4);
        poll();
        EXPECT_TRUE(Engine::quit);
        EXPECT_EQ(Engine::keyState(SDLK_F4), nullptr);

        Engine::quit = false;
        SDL_Event ev = {};
        ev.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&ev), 0);
        poll();
        EXPECT_TRUE(Engine::quit);
    }
}

TEST_F(EngineInput, KeysOutsideTheTablesChangeNothing)
{
    key(SDL_KEYDOWN, SDLK_KP5);  // 261
    key(SDL_KEYDOWN, SDLK_F12);
    poll();
    for (int k : Engine::keys)
        EXPECT_EQ(k, 0);
    for (int k : Engine::specialKeys)
        EXPECT_EQ(k, 0);
}

TEST_F(EngineInput, MouseButtonsUseTheKeyEncoding)
{
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    // Button numbers start at 1 and slots at 0, so the wheel's button 4 lands in slot 3, and
    // button 6 would fall in slot 5, past the table.
    button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_WHEELUP);
    button(SDL_MOUSEBUTTONDOWN, 6);  // not one of the five
    poll();
    EXPECT_EQ(Engine::mouseButtons[0], Engine::KEY_RELEASED);
    EXPECT_EQ(Engine::mouseButtons[3], Engine::KEY_PRESSED);
    EXPECT_EQ(Engine::mouseButtons[1], Engine::KEY_UP);
    EXPECT_EQ(Engine::mouseButtons[4], Engine::KEY_UP);
}

TEST_F(EngineInput, GuiControlQueuesKeyEventsInOrder)
{
    key(SDL_KEYDOWN, 'x', 'x');  // game control: not queued
    poll();
    Engine::GuiEvent e;
    EXPECT_FALSE(Engine::popGuiEvent(e));

    Engine::setInputMode(false);
    key(SDL_KEYDOWN, 'h', 'h');
    key(SDL_KEYUP, 'h');
    key(SDL_KEYDOWN, 'i', 'I');
    poll();
    ASSERT_TRUE(Engine::popGuiEvent(e));
    EXPECT_EQ(e.type, SDL_KEYDOWN);
    EXPECT_EQ(e.keysym.sym, 'h');
    EXPECT_EQ(e.keysym.unicode, 'h');
    ASSERT_TRUE(Engine::popGuiEvent(e));
    EXPECT_EQ(e.type, SDL_KEYUP);
    ASSERT_TRUE(Engine::popGuiEvent(e));
    EXPECT_EQ(e.keysym.sym, 'i');
    EXPECT_EQ(e.keysym.unicode, 'I');
    EXPECT_FALSE(Engine::popGuiEvent(e));

    // Returning to game control drops what the GUI has not taken.
    key(SDL_KEYDOWN, 'j', 'j');
    poll();
    Engine::setInputMode(true);
    EXPECT_FALSE(Engine::popGuiEvent(e));
}

TEST_F(EngineInput, ModeSwitchConsumesPendingPressesOfOrdinaryKeysOnly)
{
    key(SDL_KEYDOWN, 'x');
    key(SDL_KEYDOWN, 'y');
    key(SDL_KEYUP, 'y');
    key(SDL_KEYDOWN, SDLK_UP);
    poll();
    Engine::setInputMode(false);
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_TRUE(Engine::queueGuiKeys);
    // A pending press becomes KEY_HELD if the key is still down and KEY_UP if it was let go, while
    // the arrow key, from the special table, keeps its press.
    EXPECT_EQ(Engine::keys['x'], Engine::KEY_HELD);
    EXPECT_EQ(Engine::keys['y'], Engine::KEY_UP);
    EXPECT_EQ(*Engine::keyState(SDLK_UP), Engine::KEY_PRESSED);
}

TEST_F(EngineInput, ModeRequestedFromAnotherThreadIsAppliedAtTheNextPoll)
{
    std::thread t([] { Engine::requestInputMode(false); });
    // Joining first makes sure the request has been made, so gameInput still being true shows that
    // it waits for the poll.
    t.join();
    EXPECT_TRUE(Engine::gameInput);
    poll();
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_TRUE(Engine::queueGuiKeys);
}

struct MouseCase {
    bool game;
    int dx, dy;           // pointer offset from the centre before the poll
    float targetX, targetY;  // expected targets (both start at 100, 200)
    float valueX, valueY;    // expected smoothed values
    int pointerX, pointerY;  // expected pointer offset after the poll
};

// With 40 pixels at 50 per 100 the goal is 100 + 20 = 120, and one poll covers 80 percent of the
// way: 116. The target stays at 100 and the pointer keeps its offset. With 150 pixels the target
// itself moves one full step to 150, the pointer returns to the centre, and the value reaches 140.
TEST_F(EngineInput, MouseModelTable)
{
    // Game speeds 50 and 200 per 100 pixels, GUI speeds 112.5 on both axes.
    const MouseCase table[] = {
        {true, 150, 0, 150, 200, 140, 200, 0, 0},
        {true, 40, 0, 100, 200, 116, 200, 40, 0},
        {true, -150, 0, 50, 200, 60, 200, 0, 0},
        {true, 0, 150, 100, 400, 100, 360, 0, 0},
        {true, 40, -30, 100, 200, 116, 152, 40, -30},
        {true, 150, 150, 150, 400, 140, 360, 0, 0},
        {false, 150, 0, 212.5f, 200, 190, 200, 0, 0},
        {false, -40, 20, 100, 200, 64, 218, -40, 20},
    };
    for (const MouseCase& c : table) {
        SCOPED_TRACE(testing::Message() << "game " << c.game << " dx " << c.dx << " dy " << c.dy);
        Engine::setInputMode(c.game);
        // Resets target and value of the active cursor, so each row starts at rest; it has to
        // follow the mode change.
        Engine::setMousePos(100, 200);
        pointerAt(320 + c.dx, 240 + c.dy);
        poll();
        if (c.game) {
            EXPECT_FLOAT_EQ(Engine::mouseTargetX, c.targetX);
            EXPECT_FLOAT_EQ(Engine::mouseTargetY, c.targetY);
            EXPECT_FLOAT_EQ(Engine::mouseX, c.valueX);
            EXPECT_FLOAT_EQ(Engine::mouseY, c.valueY);
        } else {
            EXPECT_FLOAT_EQ(Engine::guiMouseTargetX, c.targetX);
            EXPECT_FLOAT_EQ(Engine::guiMouseTargetY, c.targetY);
            EXPECT_FLOAT_EQ(Engine::guiMouseX, c.valueX);
            EXPECT_FLOAT_EQ(Engine::guiMouseY, c.valueY);
        }
        auto [px, py] = pointer();
        EXPECT_EQ(px - 320, c.pointerX);
        EXPECT_EQ(py - 240, c.pointerY);
    }
}

TEST_F(EngineInput, GameCursorIsBoundedVerticallyOnly)
{
    Engine::setMousePos(600, 470);
    for (int i = 0; i < 20; ++i) {
        // Each poll brings the pointer back to the centre, so it must be pushed out again for the
        // next step.
        pointerAt(320 + 150, 240 + 150);
        poll();
        EXPECT_GE(Engine::mouseY, 0.0f);
        EXPECT_LE(Engine::mouseY, 479.0f);
    }
    EXPECT_FLOAT_EQ(Engine::mouseY, 479.0f);
    EXPECT_FLOAT_EQ(Engine::mouseTargetY, 479.0f);
    // Twenty steps of 50 take the target from 600 to 1600, and the smoothed value trails a little
    // behind.
    EXPECT_GT(Engine::mouseX, 1500.0f);  // a heading: grows without bound

    for (int i = 0; i < 20; ++i) {
        pointerAt(320, 240 - 150);
        poll();
        EXPECT_GE(Engine::mouseY, 0.0f);
    }
    EXPECT_FLOAT_EQ(Engine::mouseY, 0.0f);
}

TEST_F(EngineInput, GuiCursorIsBoundedOnBothAxes)
{
    Engine::setInputMode(false);
    Engine::setMousePos(600, 20);
    for (int i = 0; i < 20; ++i) {
        pointerAt(320 + 150, 240 - 150);
        poll();
        EXPECT_LE(Engine::guiMouseX, 639.0f);
        EXPECT_GE(Engine::guiMouseY, 0.0f);
    }
    EXPECT_FLOAT_EQ(Engine::guiMouseX, 639.0f);
    EXPECT_FLOAT_EQ(Engine::guiMouseTargetX, 639.0f);
    EXPECT_FLOAT_EQ(Engine::guiMouseY, 0.0f);
}

TEST_F(EngineInput, SwitchingModesKeepsEachCursor)
{
    Engine::setMousePos(123, 45);  // game cursor
    Engine::setInputMode(false);
    Engine::setMousePos(300, 200);  // GUI cursor
    // A centred pointer adds no movement, so the poll leaves the GUI cursor at 300.
    pointerAt(320, 240);
    poll();
    Engine::setInputMode(true);
    EXPECT_FLOAT_EQ(Engine::mouseX, 123);
    EXPECT_FLOAT_EQ(Engine::mouseTargetX, 123);
    EXPECT_FLOAT_EQ(Engine::guiMouseX, 300);
    auto [px, py] = pointer();
    EXPECT_EQ(px, 320);
    EXPECT_EQ(py, 240);
}

}  // namespace
