// The game step's own keys and input modes, on SDL's dummy video driver: Escape, the
// held z, the l key's loadout, Enter's chat request and Alt+b, with and without the chat
// input open.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "engine/engine.h"
#include "client/game/game.h"

namespace {

constexpr int ESCAPE = 27, ENTER = 13, B = 'b', L = 'l', Z = 'z', F = 'f', LEFT_ALT = 308;

class GameStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Surface* screen = SDL_SetVideoMode(640, 480, 32, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr);
        Engine::init(screen);  // game control
        Game::world = nullptr;
        Game::chatActive = Game::loadoutRequested = Game::cursorWhileHeld = Game::chatRequested = false;
        Game::guiVisible = true;
    }
    void TearDown() override { SDL_Quit(); }

    static void press(int key) { *Engine::keyState(key) = Engine::KEY_PRESSED; }
    static void hold(int key) { *Engine::keyState(key) = Engine::KEY_HELD; }
    static void release(int key) { *Engine::keyState(key) = Engine::KEY_UP; }
    static bool pending(int key) { return Engine::wasKeyPressed(key); }
};

TEST_F(GameStep, EscapeSwitchesToTheMenuAndBack)
{
    press(ESCAPE);
    Game::update();
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_FALSE(pending(ESCAPE));
    Game::loadoutRequested = true;
    press(ESCAPE);
    Game::update();
    EXPECT_TRUE(Engine::gameInput);
    EXPECT_FALSE(Game::loadoutRequested);
}

TEST_F(GameStep, HoldingZShowsTheCursorUntilItIsReleased)
{
    press(Z);
    Game::update();
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_TRUE(Game::cursorWhileHeld);
    hold(Z);
    press(F);  // other keys meanwhile change nothing
    press(L);
    Game::update();
    EXPECT_FALSE(Engine::gameInput);
    release(Z);
    Game::update();
    EXPECT_TRUE(Engine::gameInput);
    EXPECT_FALSE(Game::cursorWhileHeld);
}

TEST_F(GameStep, TheLKeyOpensAndClosesTheLoadout)
{
    press(L);
    Game::update();
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_TRUE(Game::loadoutRequested);
    EXPECT_FALSE(pending(L));
    press(L);
    Game::update();
    EXPECT_TRUE(Engine::gameInput);
    EXPECT_FALSE(Game::loadoutRequested);
    // In the menu, l that did not open the loadout is consumed and does nothing.
    Engine::setInputMode(false);
    press(L);
    Game::update();
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_FALSE(pending(L));
}

TEST_F(GameStep, WithTheChatOpenLAndZDoNotSwitch)
{
    Game::chatActive = true;
    press(L);
    press(Z);
    Game::update();
    EXPECT_TRUE(Engine::gameInput);
    EXPECT_FALSE(Game::loadoutRequested);
    EXPECT_FALSE(Game::cursorWhileHeld);
    EXPECT_TRUE(pending(L));  // left for the chat input

    Engine::setInputMode(false);
    Game::loadoutRequested = true;
    press(L);
    Game::update();
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_TRUE(Game::loadoutRequested);
}

TEST_F(GameStep, EnterAsksForTheChatAndLeavesTheKeyToTheGui)
{
    press(ENTER);
    Game::update();
    EXPECT_TRUE(Game::chatRequested);
    EXPECT_FALSE(Engine::gameInput);
    // The switch to GUI control consumed the keys of the game; the next step in game
    // control clears the request.
    Engine::setInputMode(true);
    Game::update();
    EXPECT_FALSE(Game::chatRequested);
}

TEST_F(GameStep, AltBTogglesTheGui)
{
    press(B);
    Game::update();
    EXPECT_TRUE(Game::guiVisible);  // b alone does nothing here
    hold(LEFT_ALT);
    press(B);
    Game::update();
    EXPECT_FALSE(Game::guiVisible);
    EXPECT_FALSE(pending(B));
    press(B);
    Game::update();
    EXPECT_TRUE(Game::guiVisible);
}

}  // namespace
