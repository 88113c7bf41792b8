// The GUI drawn with the game's GL renderer: the menu shows over the frame, and the GL
// state the game set before drawing the GUI is what it finds afterwards.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>

#include "engine/engine.h"
#include "client/game/game.h"
#include "client/gui/gui_internal.h"
#include "core/config_handler.h"
#include "render/view.h"
#include "tests/support/test_window.h"

namespace {

namespace fs = std::filesystem;
constexpr int WIDTH = 1024, HEIGHT = 768;

bool openWindow() { return testsupport::openWindow(WIDTH, HEIGHT, true); }

// Needs a real GL context, since the null renderer of the other GUI tests draws no pixels to read
// back. The GUI runs from a scratch directory and is torn down after each test.
class GuiGL : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp at once, but TearDown still runs, with home and dir empty.
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        home = fs::current_path();
        char tmpl[] = "/tmp/cv-guigl-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        const char* src = std::getenv("CV_SOURCE_DIR");
        // The source directory falls back to the directory the test started in, so home has to be
        // taken before the change to dir. From then on relative data/ paths resolve through the
        // link.
        fs::create_symlink((src ? fs::path(src) : home) / "data", dir / "data");
        fs::current_path(dir);
        ConfigHandler::clearForTests();
        Engine::setInputMode(false);
        Engine::simTime = 50.0f;
        ASSERT_TRUE(GameGUI::init());
        ASSERT_TRUE(GameGUI::isInitialised());
        // 40 steps of 1/60 s are about 0.67 s, longer than the half second a slide takes, so the
        // windows are at rest when their rectangles are read.
        for (int i = 0; i < 40; ++i) {  // the menus slide in
            Engine::simTime += 1.0f / 60;
            GameGUI::update(false, false);
        }
    }
    void TearDown() override
    {
        GameGUI::destroy();
        ConfigHandler::clearForTests();
        // dir is empty after a skipped SetUp, and then there is no directory to return to. Leaving
        // the scratch directory comes before removing it; remove_all deletes the data link itself
        // and not what it points to.
        if (!dir.empty()) {
            fs::current_path(home);
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }

    // A frame of one colour with the GUI over it; the colour at a window point (from the top).
    static void frame()
    {
        glViewport(0, 0, WIDTH, HEIGHT);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        GameGUI::render();
        glFinish();
    }
    // GL counts rows from the bottom and the windows from the top: y = 60 reads row 768 - 1 - 60 =
    // 707.
    static void pixel(int x, int y, unsigned char rgb[3])
    {
        unsigned char p[4];
        glReadPixels(x, HEIGHT - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        for (int c = 0; c < 3; ++c)
            rgb[c] = p[c];
    }
    // Pure green is the clear colour. The margin of about 10 per channel allows for rounding,
    // while anything the GUI paints visibly there fails the test.
    static bool green(int x, int y)
    {
        unsigned char p[3];
        pixel(x, y, p);
        return p[0] < 10 && p[1] > 245 && p[2] < 10;
    }
    // The window must exist, because the pointer is used without a check.
    static CEGUI::Rectf rect(const char* name) { return GameGUI::win(name)->getUnclippedOuterRect().get(); }

    fs::path home, dir;
};

TEST_F(GuiGL, TheMenuIsDrawnOverTheFrame)
{
    frame();
    const CEGUI::Rectf menu = rect("MainMenu");
    EXPECT_FALSE(green(static_cast<int>(menu.left() + 30), static_cast<int>(menu.top() + 60)));
    const CEGUI::Rectf join = rect("MainMenu/JoinButton");
    EXPECT_FALSE(green(static_cast<int>(join.left() + 8), static_cast<int>((join.top() + join.bottom()) / 2)));
    // Where no window is, the frame shows.
    EXPECT_TRUE(green(WIDTH - 20, HEIGHT / 2));
    EXPECT_TRUE(green(600, 60));
}

TEST_F(GuiGL, TheGameFindsItsGLStateAgain)
{
    // Sets up state that differs from what drawing a flat GUI needs, so whatever the GUI changes
    // and does not put back shows in the checks below.
    GLuint texture = 0, buffer = 0;
    glGenTextures(1, &texture);
    glGenBuffers(1, &buffer);
    // Texture state belongs to a unit. Unit 1 gets its own binding and unit 0 is made active
    // again, so both the active unit and the state of the other one are tested.
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_FOG);
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    // While a buffer is bound, GL takes vertex pointers as offsets into it, so the GUI has to
    // unbind it to draw and bind it again afterwards.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // An uneven projection and a shifted modelview: a matrix merely reset to identity would not
    // compare equal.
    glOrtho(-1, 1, -2, 2, 1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(1, 2, 3);
    GLfloat projection[16], modelview[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);

    frame();  // with a bound vertex buffer the GUI still draws from its own arrays
    const CEGUI::Rectf join = rect("MainMenu/JoinButton");
    EXPECT_FALSE(green(static_cast<int>(join.left() + 8), static_cast<int>((join.top() + join.bottom()) / 2)));

    GLint value = 0;
    // Asked before the test itself switches units further down, which would overwrite the answer.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE0);
    glGetIntegerv(GL_MATRIX_MODE, &value);
    EXPECT_EQ(value, GL_MODELVIEW);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(static_cast<GLuint>(value), buffer);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_GEN_S));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // Starts as false, so the check cannot pass unless the query really wrote a value.
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_TRUE(mask);
    glActiveTexture(GL_TEXTURE1);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
    EXPECT_EQ(static_cast<GLuint>(value), texture);
    glActiveTexture(GL_TEXTURE0);
    GLfloat after[16];
    glGetFloatv(GL_PROJECTION_MATRIX, after);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(after[i], projection[i]) << i;
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(after[i], modelview[i]) << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    // GL_TEXTURE_2D was enabled on unit 1 and has to be disabled there; unit 0 is then made active
    // again before the GUI is destroyed.
    glActiveTexture(GL_TEXTURE1);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace
