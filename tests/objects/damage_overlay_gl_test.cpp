// The debug overlay drawn under GL: arrows in world coordinates over whatever the scene
// left in the depth buffer, drawn once; the font loaded only once a tweakable exists.

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "objects/debug_overlay.h"
#include "render/font_cache.h"
#include "tests/render/gl_fixture.h"

namespace {

class OverlayGlTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        DebugOverlay::arrows.clear();
        DebugOverlay::tweaks.clear();
        for (int& k : Engine::keys)
            k = Engine::KEY_UP;
        for (int& k : Engine::specialKeys)
            k = Engine::KEY_UP;
    }
    void TearDown() override
    {
        DebugOverlay::arrows.clear();
        DebugOverlay::tweaks.clear();
        GlTest::TearDown();
    }
    // A near grey wall over the whole view that fills the depth buffer.
    static void drawWall()
    {
        glEnable(GL_DEPTH_TEST);
        glColor3f(0.2f, 0.2f, 0.2f);
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, -0.5f);
        glVertex3f(1, -1, -0.5f);
        glVertex3f(1, 1, -0.5f);
        glVertex3f(-1, 1, -0.5f);
        glEnd();
    }
};

TEST_F(OverlayGlTest, ArrowDrawnThroughTheSceneOnceThenGone)
{
    drawWall();
    // Behind the wall: only visible because the overlay turns depth testing off.
    DebugOverlay::addArrow(Vec3(-1, 0, -3), Vec3(1, 0, -3), Vec3(1, 0, 0));
    DebugOverlay::draw();
    const auto p = gltest::pixel(gltest::WIDTH / 2, gltest::HEIGHT / 2);
    EXPECT_GT(p[0], 200);
    EXPECT_LT(p[1], 30);
    EXPECT_LT(p[2], 30);
    EXPECT_TRUE(DebugOverlay::arrows.empty());
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1);
    EXPECT_EQ(colour[1], 1);
    EXPECT_EQ(colour[2], 1);
    glDisable(GL_LIGHTING);

    // The next frame has nothing left to draw.
    drawWall();
    DebugOverlay::draw();
    const auto q = gltest::pixel(gltest::WIDTH / 2, gltest::HEIGHT / 2);
    EXPECT_LT(q[0], 80);
}

TEST_F(OverlayGlTest, FontOnlyWithATweakableAndKeysStepPerFrame)
{
    FTGLFontManager::shutdown();
    DebugOverlay::draw();
    EXPECT_EQ(FTGLFontManager::instance().fontCount(), 0u) << "no tweakable: no font";

    float value = 1;
    DebugOverlay::addTweak({&value, "test value", 3});
    GLint depthBefore = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
    *Engine::keyState(49) = Engine::KEY_HELD;
    DebugOverlay::draw();
    DebugOverlay::draw();
    EXPECT_EQ(FTGLFontManager::instance().fontCount(), 1u);
    EXPECT_FLOAT_EQ(value, 1 + 2 * 3 * TIMESTEP) << "once per drawn frame";
    // The text stands at the upper left of the view, magenta.
    int lit = 0, litBelow = 0;
    for (int y = 0; y < gltest::HEIGHT; ++y)
        for (int x = 0; x < gltest::WIDTH; ++x) {
            const auto p = gltest::pixel(x, y);
            const bool magenta = p[0] > 60 && p[2] > 60 && p[1] < p[0];
            if (magenta && y > gltest::HEIGHT * 2 / 3 && x < gltest::WIDTH * 2 / 3)
                ++lit;
            else if (magenta)
                ++litBelow;
        }
    EXPECT_GT(lit, 3);
    EXPECT_EQ(litBelow, 0);
    GLint depthAfter = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    EXPECT_EQ(depthAfter, depthBefore) << "the modelview is given back";
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    glDisable(GL_LIGHTING);
}

}  // namespace
