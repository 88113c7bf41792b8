// The sky box in GL: which cube face each direction shows, that the box follows its
// target rather than the camera and is as large as the far plane, the GL state it
// leaves, its texture's count in the registry, and the shipped sky the right way up.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "gl_fixture.h"
#include "render/gl.h"
#include "render/scene_manager.h"
#include "render/setup.h"
#include "render/skybox.h"
#include "render/textures.h"
#include "render/view.h"
#include "scene_fakes.h"

namespace {

using Rgb = std::array<int, 3>;

// Faces +X, -X, +Y, -Y, +Z, -Z in GL's order, each one solid colour.
const Rgb FACE_COLOURS[6] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
enum Face { POS_X, NEG_X, POS_Y, NEG_Y, POS_Z, NEG_Z };

struct SolidCubeGen : Generator<Texture2D> {
    Texture2D* operator()() override
    {
        auto* t = new Texture2D;
        t->target = GL_TEXTURE_CUBE_MAP;
        t->wrapS = t->wrapT = GL_CLAMP_TO_EDGE;
        t->minFilter = t->magFilter = GL_NEAREST;
        t->apply();
        for (int f = 0; f < 6; ++f) {
            unsigned char px[4 * 4 * 4];
            for (int i = 0; i < 16; ++i) {
                px[i * 4 + 0] = static_cast<unsigned char>(FACE_COLOURS[f][0]);
                px[i * 4 + 1] = static_cast<unsigned char>(FACE_COLOURS[f][1]);
                px[i * 4 + 2] = static_cast<unsigned char>(FACE_COLOURS[f][2]);
                px[i * 4 + 3] = 255;
            }
            glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGBA8, 4, 4, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, px);
        }
        return t;
    }
};

// A camera at eye looking along dir.
Pose facing(Vec3 eye, Vec3 dir)
{
    Vec3 z = -dir;
    z.normalize();
    const Vec3 hint = std::fabs(z.y) > 0.9f ? Vec3{0, 0, -1} : Vec3{0, 1, 0};
    Vec3 x = cross(hint, z);
    x.normalize();
    Pose p;
    p.setAxis(0, x);
    p.setAxis(1, cross(z, x));
    p.setAxis(2, z);
    p.setTranslation(eye);
    return p;
}

class SkyboxTest : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        sm = new SceneManager(&culler);
    }
    void TearDown() override
    {
        delete sm;
        GlTest::TearDown();
    }

    // Draws the backgrounds from a camera at eye looking along dir; the centre pixel.
    Rgb look(Vec3 eye, Vec3 dir)
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        Pose view;
        invertPose(view, facing(eye, dir));
        glMatrixMode(GL_MODELVIEW);
        loadPoseMatrix(view);
        for (BackgroundObject* b : sm->backgrounds)
            if (b->visible)
                b->draw();
        const auto p = gltest::pixel(gltest::WIDTH / 2, gltest::HEIGHT / 2);
        return {p[0], p[1], p[2]};
    }

    scenetest::FakeCuller culler;
    SceneManager* sm = nullptr;
    Pose car;
};

}  // namespace

TEST_F(SkyboxTest, EachDirectionShowsItsFace)
{
    TexHandler::install("skybox", new SolidCubeGen);
    Skybox* sky = createSkybox(sm, &car);
    ASSERT_NE(sky, nullptr);
    ASSERT_EQ(sm->backgrounds.size(), 1u);
    ASSERT_NE(sky->texture, nullptr);
    struct Case {
        const char* what;
        Vec3 dir;
        Rgb colour;
    };
    // Texture y is the vertex y negated: the top of the box shows the -Y face.
    const Case cases[] = {
        {"back", {0, 0, -1}, FACE_COLOURS[NEG_Z]}, {"right", {1, 0, 0}, FACE_COLOURS[POS_X]},
        {"front", {0, 0, 1}, FACE_COLOURS[POS_Z]}, {"left", {-1, 0, 0}, FACE_COLOURS[NEG_X]},
        {"up", {0, 1, 0}, FACE_COLOURS[NEG_Y]},    {"down: no bottom face", {0, -1, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(look({}, c.dir), c.colour) << c.what;

    sky->visible = false;
    EXPECT_EQ(look({}, {0, 0, -1}), (Rgb{0, 0, 0})) << "hidden";
}

TEST_F(SkyboxTest, ItFollowsTheCarAndIsAsLargeAsTheFarPlane)
{
    TexHandler::install("skybox", new SolidCubeGen);
    createSkybox(sm, &car);
    // The camera far from the car still sees the sky around the car.
    car.setTranslation({0, 0, -350});
    EXPECT_EQ(look({}, {0, 0, -1}), FACE_COLOURS[NEG_Z]) << "the far wall beyond the car";
    EXPECT_EQ(look({}, {0, 0, 1}), (Rgb{0, 0, 0})) << "behind the camera there is no sky: it is outside the box";

    struct Case {
        float far;
        float carZ;
        bool inside;
    };
    // Half size = 0.1 - far: 300.1 for a draw distance of 300, 100.1 for 100.
    const Case cases[] = {{-300, -299.5f, true}, {-300, -300.6f, false}, {-100, -99.5f, true}, {-100, -100.6f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.far) + " " + std::to_string(c.carZ));
        setFrustum(frustumBottom, frustumTop, c.far);
        car.setTranslation({0, 0, c.carZ});
        EXPECT_EQ(look({}, {0, 0, 1}), (c.inside ? FACE_COLOURS[POS_Z] : Rgb{0, 0, 0}));
    }
}

TEST_F(SkyboxTest, DrawingLeavesTheGlStateAndTheDepthBuffer)
{
    TexHandler::install("skybox", new SolidCubeGen);
    Skybox* sky = createSkybox(sm, &car);
    glEnable(GL_LIGHTING);
    glEnable(GL_FOG);
    GLfloat projection[16], modelview[16], after[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glClear(GL_DEPTH_BUFFER_BIT);
    Pose view;
    view.setTranslation({1, 2, 3});
    loadPoseMatrix(view);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    sky->draw();

    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_CUBE_MAP));
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_TRUE(depthWrites);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    glGetFloatv(GL_PROJECTION_MATRIX, after);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(after[i], projection[i]) << i;
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(after[i], modelview[i]) << i;
    // The sky hides nothing drawn after it.
    GLfloat depth = 0;
    glReadPixels(gltest::WIDTH / 2, gltest::HEIGHT / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
}

TEST_F(SkyboxTest, TheTextureIsGivenBackToTheRegistry)
{
    TexHandler::install("skybox", new SolidCubeGen);
    createSkybox(sm, &car);
    const auto& t = TexHandler::tables();
    const size_t i = static_cast<size_t>(TexHandler::find("skybox"));
    EXPECT_EQ(t.refs[i], 1);
    delete sm;
    sm = nullptr;
    EXPECT_EQ(t.refs[i], 0) << "the scene manager deleted the sky, which released its texture";
    EXPECT_EQ(createSkybox(nullptr, &car), nullptr);
}

TEST_F(SkyboxTest, WithoutItsTextureTheBoxIsPlain)
{
    // No "skybox" in the registry: the box is still drawn, untextured, so the frame
    // never shows what the last one left.
    createSkybox(sm, &car);
    ASSERT_EQ(sm->backgrounds.size(), 1u);
    EXPECT_EQ(look({}, {0, 0, -1}), (Rgb{255, 255, 255}));
}

TEST_F(SkyboxTest, TheShippedSkyIsBlueOverheadAndLighterAtTheHorizon)
{
    RenderSetup::registerTextures();
    createSkybox(sm, &car);
    ASSERT_NE(static_cast<Skybox*>(sm->backgrounds[0])->texture, nullptr) << "data/textures.mat has the cube map";
    const Rgb up = look({}, {0, 1, 0});
    const Rgb level = look({}, {0, 0, -1});
    EXPECT_GT(up[2], up[0] + 60) << "deep blue overhead";
    EXPECT_GT(level[0], up[0] + 40) << "paler toward the horizon";
    const Rgb down = look({}, Vec3{0.3f, -1, 0.2f});
    EXPECT_EQ(down, (Rgb{0, 0, 0})) << "nothing below: the ground covers it";
}
