// The GUI's step: which groups show, sliding windows, mouse and keys reaching the windows
// through Engine's queue, Tab focus and the chat line.
#include <SDL.h>

#include "client/net/net_client.h"
#include "tests/client/gui/gui_fixture.h"

namespace {

using guitest::GuiTest;
using GameGUI::detail::state;

constexpr int SDL_RETURN = 13, SDL_TAB = 9, SDL_LSHIFT = 304, SDL_BACKSPACE = 8;

// Builds the event SDL would deliver for a key. The character goes with the press alone, so a
// release cannot type it again. SDL copies the event into its queue, so the local may go out of
// scope.
void pushKey(int sym, bool down, Uint16 unicode)
{
    SDL_Event ev{};
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.type = ev.type;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.sym = static_cast<SDLKey>(sym);
    ev.key.keysym.unicode = down ? unicode : 0;
    SDL_PushEvent(&ev);
}

// Keys as the player types them: Engine queues them for the GUI, the next step injects them.
void type(const std::string& text)
{
    // unsigned char keeps codes above 127 from turning negative on their way to the key number.
    // Nothing reaches a window until the test calls pollAndStep().
    for (unsigned char c : text) {
        pushKey(c, true, c);
        pushKey(c, false, 0);
    }
}

class GuiInput : public GuiTest {
protected:
    void SetUp() override
    {
        startGui();
        Engine::setInputMode(false);  // the GUI cursor, as at start with the login popup
        // About 0.67 s of game time, longer than the half second of a slide, so later clicks meet
        // windows that no longer move.
        steps(40);                    // the menus slide in
    }
    static void steps(int n, bool gameInput = false)
    {
        for (int i = 0; i < n; ++i)
            step(gameInput);
    }
    // The order matters: polling moves the SDL events into Engine, and the step hands them to the
    // windows. The other way round they would arrive one step late.
    static void pollAndStep()
    {
        Engine::pollEvents();
        step(false);
    }
    // Clicks the centre of a window by writing Engine's mouse state directly, past the SDL queue.
    // Press and release each get a step of their own, so the windows see two separate changes.
    static void clickOn(const std::string& name)
    {
        const CEGUI::Rectf r = w(name)->getUnclippedOuterRect().get();
        Engine::guiMouseX = Engine::guiMouseTargetX = (r.left() + r.right()) / 2;
        Engine::guiMouseY = Engine::guiMouseTargetY = (r.top() + r.bottom()) / 2;
        Engine::mouseButtons[0] = Engine::KEY_PRESSED;
        step(false);
        Engine::mouseButtons[0] = Engine::KEY_UP;
        step(false);
    }
    static void openJoinPanel()
    {
        GameGUI::animateWin("JoinPanel", 1);
        steps(40);
    }
};

TEST_F(GuiInput, WhichGroupsShow)
{
    struct Case {
        const char* what;
        // The conditions in order: game input, frag list, cursor held, chat requested, loadout.
        bool G, S, Z, E, L;
        bool gameGui, fragList, messageInput, menuEnabled;
        bool D = false;  // downloading
    };
    // The game GUI shows for driving, the held cursor or chat, but the loadout hides it even with
    // game input on. The frag list follows its own flag over either. The menu is enabled when none
    // of the conditions holds.
    const Case table[] = {
        {"menu", false, false, false, false, false, false, false, false, true},
        {"driving", true, false, false, false, false, true, false, false, false},
        {"driving with the frag list", true, true, false, false, false, true, true, false, false},
        {"frag list over the loadout", true, true, false, false, true, false, true, false, false},
        {"cursor while z is held", false, false, true, false, false, true, false, false, false},
        {"chat asked for", false, false, false, true, false, true, false, true, false},
        {"loadout", false, false, false, false, true, false, false, false, false},
        {"downloading", false, false, false, false, false, false, false, false, false, true},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        Game::showFragList = c.S;
        Game::cursorWhileHeld = c.Z;
        Game::chatRequested = c.E;
        // A request in one row makes chat active and would keep the message line open in the rows
        // after it.
        Game::chatActive = false;
        NetClient::downloading = c.D;
        step(c.G, c.L);
        // The flag is static and outlives the test, so it is cleared right after the step; the
        // windows keep their visibility for the checks.
        NetClient::downloading = false;
        EXPECT_EQ(visible("DownloadPanel"), c.D);
        EXPECT_EQ(visible("GameGUI"), c.gameGui);
        EXPECT_EQ(visible("FragListGUI"), c.fragList);
        EXPECT_EQ(visible("GameGUI/MessageInput"), c.messageInput);
        EXPECT_EQ(!w("MainMenuGUI")->isDisabled(), c.menuEnabled);
    }
}

TEST_F(GuiInput, DrivingHidesTheMenusAndTheMenuBringsThemBack)
{
    ASSERT_TRUE(visible("MainMenu"));
    // A sliding window stays visible until it has arrived outside, so the whole slide has to pass
    // before the check.
    steps(40, true);
    EXPECT_FALSE(visible("MainMenu"));
    EXPECT_FALSE(visible("MasterPanel"));
    steps(40);
    EXPECT_TRUE(visible("MainMenu"));
    // The menu must come to rest exactly where it started, 20 pixels from the left and the top,
    // with no remainder of the slide.
    EXPECT_EQ(w("MainMenu")->getPosition(), CEGUI::UVector2(CEGUI::UDim(0, 20), CEGUI::UDim(0, 20)));
}

TEST_F(GuiInput, ClickingAButtonRunsItsScript)
{
    ASSERT_FALSE(visible("JoinPanel"));
    clickOn("MainMenu/JoinButton");
    // The click starts a slide, and a panel on its way out still counts as visible, so each check
    // waits for the end.
    steps(40);
    EXPECT_TRUE(visible("JoinPanel"));
    clickOn("JoinPanel/CloseButton");
    steps(40);
    EXPECT_FALSE(visible("JoinPanel"));
}

// A press and its release within one frame (a quick click while frames are slow) is a
// click all the same; a release left over from driving is none.
TEST_F(GuiInput, AClickWithinOneFrameStillClicks)
{
    auto pointAt = [](const std::string& name) {
        const CEGUI::Rectf r = w(name)->getUnclippedOuterRect().get();
        Engine::guiMouseX = Engine::guiMouseTargetX = (r.left() + r.right()) / 2;
        Engine::guiMouseY = Engine::guiMouseTargetY = (r.top() + r.bottom()) / 2;
    };
    auto clickBetweenSteps = [] {
        // Both events are queued before a single poll, so press and release fall into the same
        // frame and Engine has to keep the press for the windows.
        for (Uint8 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event ev{};
            ev.type = type;
            ev.button.type = type;
            ev.button.button = SDL_BUTTON_LEFT;
            ev.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            SDL_PushEvent(&ev);
        }
    };
    ASSERT_FALSE(visible("JoinPanel"));
    pointAt("MainMenu/JoinButton");
    clickBetweenSteps();
    pollAndStep();
    EXPECT_EQ(Engine::mouseButtons[0], Engine::KEY_UP) << "the windows had the click";
    steps(40);
    EXPECT_TRUE(visible("JoinPanel"));
    pointAt("JoinPanel/CloseButton");
    clickBetweenSteps();
    pollAndStep();
    steps(40);
    EXPECT_FALSE(visible("JoinPanel"));

    // Fire pressed and let go while driving, then back in the menu over a button.
    steps(40, true);
    pointAt("MainMenu/JoinButton");
    // A release with no press over the button before it, as the windows would see it when driving
    // ends.
    Engine::mouseButtons[0] = Engine::KEY_RELEASED;
    steps(40);
    EXPECT_FALSE(visible("JoinPanel"));
}

TEST_F(GuiInput, TypingFillsTheActiveEditBox)
{
    openJoinPanel();
    w("JoinPanel/HostField")->activate();
    type("192.0.2.1x");
    // The keys share one poll, so this also tests their order: the backspace has to arrive after
    // the x to remove it.
    pushKey(SDL_BACKSPACE, true, 8);
    pushKey(SDL_BACKSPACE, false, 0);
    pollAndStep();
    EXPECT_EQ(text("JoinPanel/HostField"), "192.0.2.1");
}

// The focus order is host, port, password and round again. Starting at the port, Tab leads to the
// password and then wraps to the host.
TEST_F(GuiInput, TabMovesTheFocusAcrossTheJoinFields)
{
    openJoinPanel();
    w("JoinPanel/HostPortField")->activate();
    const auto tab = [] {
        type("\t");
        pollAndStep();
    };
    tab();
    EXPECT_TRUE(w("JoinPanel/PasswordField")->isActive());
    // The focused field is opaque and the others are dimmed to 0.8, so the alpha has to move along
    // with the focus.
    EXPECT_FLOAT_EQ(w("JoinPanel/PasswordField")->getAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(w("JoinPanel/HostPortField")->getAlpha(), 0.8f);
    tab();
    EXPECT_TRUE(w("JoinPanel/HostField")->isActive());
    // Shift is polled on its own and stays down until its release is sent, so it is already held
    // when the Tab arrives.
    pushKey(SDL_LSHIFT, true, 0);
    pollAndStep();
    tab();  // Shift+Tab goes back, around the start
    EXPECT_TRUE(w("JoinPanel/PasswordField")->isActive());
    pushKey(SDL_LSHIFT, false, 0);
    pollAndStep();
    w("JoinPanel/HostField")->setEnabled(false);
    tab();  // a disabled member is skipped
    EXPECT_TRUE(w("JoinPanel/HostPortField")->isActive());
    EXPECT_EQ(text("JoinPanel/HostPortField").find('\t'), std::string::npos);  // the Tab is not typed
}

TEST_F(GuiInput, TabIsNotHandledWhenNoOtherMemberCanHaveTheFocus)
{
    openJoinPanel();
    w("JoinPanel/HostField")->activate();
    // With the port disabled and the password hidden, the search comes back to the host field
    // itself and has to stop there.
    w("JoinPanel/HostPortField")->setEnabled(false);
    w("JoinPanel/PasswordField")->setVisible(false);
    CEGUI::KeyEventArgs args(w("JoinPanel/HostField"));
    args.codepoint = 9;
    // The handler is called directly, because its return value tells whether the key was used up
    // and that cannot be seen through the event queue.
    EXPECT_FALSE(state().joinTabs.onKey(args));
    args.codepoint = 'a';
    EXPECT_FALSE(state().joinTabs.onKey(args));
    EXPECT_TRUE(w("JoinPanel/HostField")->isActive());
}

TEST_F(GuiInput, ReturnClosesTheChatLineAndGoesBackToDriving)
{
    // The request lasts for one step. That step turns it into chatActive, which then holds the
    // line open by itself.
    Game::chatRequested = true;
    step(false);
    Game::chatRequested = false;
    ASSERT_TRUE(Game::chatActive);
    EXPECT_TRUE(visible("GameGUI/MessageInput"));
    EXPECT_TRUE(w("MessageInput/InputField")->isActive());
    EXPECT_EQ(w("MessageInput/InputField")->getProperty("MaxTextLength"), "128");
    // No window takes the mouse meanwhile.
    const CEGUI::Rectf r = w("MainMenu/QuitButton")->getUnclippedOuterRect().get();
    // Points at the quit button with the mouse pressed. If the click got through, its script would
    // run, so Engine::quit staying false shows that chat mode blocks the mouse.
    Engine::guiMouseX = r.left() + 5;
    Engine::guiMouseY = r.top() + 5;
    Engine::mouseButtons[0] = Engine::KEY_PRESSED;
    type("hello");
    pollAndStep();
    Engine::mouseButtons[0] = Engine::KEY_UP;
    step(false);
    EXPECT_FALSE(Engine::quit);
    EXPECT_EQ(text("MessageInput/InputField"), "hello");
    // Sent in a step of its own, so the typed text can be checked before Return closes the line.
    type("\r");
    pollAndStep();
    EXPECT_FALSE(Game::chatActive);
    EXPECT_FALSE(visible("GameGUI/MessageInput"));
    // SetUp had switched game input off, so closing the chat line must have switched it on.
    EXPECT_TRUE(Engine::gameInput);
}

TEST_F(GuiInput, ReturnInAnotherEditBoxClosesNothing)
{
    GameGUI::animateWin("OptionsPanel", 1);
    steps(40);
    w("OptionsPanel/NameField")->activate();
    // Return must neither close the panel nor end up in the text, which stays "Kim".
    type("Kim\r");
    pollAndStep();
    EXPECT_FALSE(Engine::gameInput);
    EXPECT_TRUE(visible("OptionsPanel"));
    EXPECT_EQ(text("OptionsPanel/NameField"), "Kim");
}

// ---- sliding windows --------------------------------------------------------------

class GuiSlide : public GuiTest {
protected:
    void SetUp() override
    {
        startGui();
        window = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "SlideTest");
        // Position parts are a share of the parent plus pixels: at a width of 1024, x is 0.25 *
        // 1024 + 50 = 306. Mixing both shows whether a slide blends the two parts separately.
        window->setPosition(CEGUI::UVector2(CEGUI::UDim(0.25f, 50), CEGUI::UDim(0, 60)));
        window->setSize(CEGUI::USize(CEGUI::UDim(0, 200), CEGUI::UDim(0, 100)));
        w("MainMenuGUI")->addChild(window);
    }
    // Sets the clock outright and updates this one animation, so a test can choose the exact times
    // instead of counting steps.
    static void at(AnimatedWin& a, float t)
    {
        Engine::simTime = t;
        a.update();
    }
    CEGUI::Window* window = nullptr;
};

TEST_F(GuiSlide, HiddenPositionByDirection)
{
    struct Case {
        int direction;
        CEGUI::UDim x, y;
    };
    // 0 is left, 1 top, 2 right, 3 bottom. To the left or top the window hides by its own size
    // (-200 or -100), to the right or bottom by the parent's (1024 or 768). The other axis keeps
    // its place.
    const Case table[] = {
        {0, {0, -200}, {0, 60}},
        {1, {0.25f, 50}, {0, -100}},
        {2, {0, 1024}, {0, 60}},
        {3, {0.25f, 50}, {0, 768}},
    };
    for (const Case& c : table) {
        AnimatedWin a(window, c.direction);
        EXPECT_EQ(a.hiddenX, c.x) << c.direction;
        EXPECT_EQ(a.hiddenY, c.y) << c.direction;
        EXPECT_EQ(a.shownX, CEGUI::UDim(0.25f, 50));
    }
    // Directions outside 0 to 3 and unknown window names install nothing and give null.
    EXPECT_EQ(GameGUI::installAnimatedWin("SlideTest", 4), nullptr);
    EXPECT_EQ(GameGUI::installAnimatedWin("SlideTest", -1), nullptr);
    EXPECT_EQ(GameGUI::installAnimatedWin("NoSuchWindow", 1), nullptr);
}

TEST_F(GuiSlide, ASlideTakesHalfASecondAndTrailsByOneStep)
{
    AnimatedWin a(window, 2);
    Engine::simTime = 10.0f;
    // Hides the window first, so that the slide in below starts from rest outside the screen.
    a.start(-1);
    at(a, 10.6f);  // past the end: at rest, hidden
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->getPosition().d_x, CEGUI::UDim(0, 1024));

    Engine::simTime = 20.0f;
    a.start(1);
    at(a, 20.0f);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->getPosition().d_x, CEGUI::UDim(0, 1024));  // starts hidden
    at(a, 20.25f);
    EXPECT_EQ(window->getPosition().d_x, CEGUI::UDim(0, 1024));  // the previous step's time
    at(a, 20.5f);
    const CEGUI::UDim half = window->getPosition().d_x;
    // At 20.5 the window is placed for the update before, 20.25, which is half of the 0.5 s. Both
    // parts are halfway: (0.25 + 0) / 2 = 0.125 and (50 + 1024) / 2 = 537.
    EXPECT_FLOAT_EQ(half.d_scale, 0.125f);
    EXPECT_FLOAT_EQ(half.d_offset, 537.0f);
    at(a, 20.6f);
    EXPECT_EQ(window->getPosition().d_x, CEGUI::UDim(0.25f, 50));
    EXPECT_FALSE(a.active);
}

TEST_F(GuiSlide, TheSameStateDoesNotRestartAndTheOtherStartsAnew)
{
    AnimatedWin a(window, 1);
    Engine::simTime = 5.0f;
    a.start(1);
    at(a, 5.1f);
    at(a, 5.25f);
    a.start(1);  // already on its way in
    // An unchanged start time shows that asking again for the same direction does not begin the
    // slide anew.
    EXPECT_FLOAT_EQ(a.startTime, 5.0f);
    a.start(-1);  // halfway: the hide begins at the fully shown place
    // No time has passed since the reversal, so the window stands at its shown y of 60 and not at
    // the point it had reached on the way in.
    at(a, 5.25f);
    EXPECT_EQ(window->getPosition().d_y, CEGUI::UDim(0, 60));
    // 0.55 s after the reversal at 5.25, so the hide has run its full half second.
    at(a, 5.8f);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->getPosition().d_y, CEGUI::UDim(0, -100));
}

TEST_F(GuiSlide, AnimateWinFindsInstalledWindowsOnly)
{
    ASSERT_NE(GameGUI::installAnimatedWin("SlideTest", 0), nullptr);
    GameGUI::animateWin("SlideTest", 1);
    EXPECT_TRUE(state().animated.back()->active);
    // Has no check of its own: the call just has to return for a window without an animation.
    GameGUI::animateWin("MainMenuGUI", 1);  // never installed: nothing
}

}  // namespace
