/*
 * Checks that start-up registration fills the texture and material tables from the shipped data,
 * and that the names found there build into usable GL objects. Textures are registered before
 * materials, and a lookup by name then goes through the handlers' tables. The log is part of the
 * result: a capture is opened around the calls of interest and its text compared as a whole, so an
 * extra line fails too. The anisotropy cases share the global maxAnisotropy, which has to be set
 * before textures are built for them to take it up.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "core/byte_handler.h"
#include "gl_fixture.h"
#include "render/material.h"
#include "render/procedural.h"
#include "render/setup.h"
#include "render/textures.h"
#include "tests/core/capture.h"

namespace {

// The fixture adds no registration of its own, so a case that looks names up calls the register
// functions first.
class SetupTest : public GlTest {};

TEST_F(SetupTest, StartUpRegistersTheShippedDefinitionsAndTracesTheCounts)
{
    CaptureTrace capture;
    installProceduralImages();
    RenderSetup::registerTextures();
    RenderSetup::registerMaterials();
    // 4 procedural, the loading screen and the 19 records of the file; "standard",
    // "simple" and the 25 records.
    EXPECT_EQ(capture.text(),
              "registerTextures: entering function\n"
              "registerTextures: textures registered: 24 (19 from data/textures.mat)\n"
              "registerTextures: leaving function\n"
              "registerMaterials: entering function\n"
              "registerMaterials: materials registered: 28 (26 from data/materials.mat)\n"
              "registerMaterials: leaving function\n");
    EXPECT_GE(SurfHandler::find("terraincolor"), 0);
    auto* standard = dynamic_cast<LitMaterial*>(MaterialHandler::aquire("standard"));
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->lightCount, 1);
    EXPECT_TRUE(standard->needs[2]);
    Material* simple = MaterialHandler::aquire("simple");
    ASSERT_NE(simple, nullptr);
    // The pointer was checked before this, because a dynamic_cast of null gives null too and would
    // pass for a plain material.
    EXPECT_EQ(dynamic_cast<LitMaterial*>(simple), nullptr);
}

TEST_F(SetupTest, EveryShippedTextureAndMaterialBuilds)
{
    RenderSetup::registerTextures();
    RenderSetup::registerMaterials();
    SDL_Surface* terrain = SurfHandler::aquire("terraincolor");
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->w, terrain->h);  // the terrain builder needs a square image
    SurfHandler::release(terrain, true);

    CaptureTrace capture;
    // auto without a reference takes a copy of the names, so the loop does not depend on the table
    // staying unchanged while textures are built.
    const auto texNames = TexHandler::tables().names;
    for (const auto& name : texNames)
        EXPECT_NE(TexHandler::aquire(name), nullptr) << name;
    const auto matNames = MaterialHandler::tables().names;
    for (const auto& name : matNames) {
        Material* m = MaterialHandler::aquire(name);
        ASSERT_NE(m, nullptr) << name;
        // The index of a name is also the index of its generator. Another kind of generator gives
        // null here, and the loop over the units is then skipped.
        auto* gen = dynamic_cast<MaterialGen*>(
            MaterialHandler::tables().generators[static_cast<size_t>(MaterialHandler::find(name))]);
        for (int u = 0; gen && u < Material::UNITS; ++u) {
            if (!gen->textureNames[u].empty()) {
                EXPECT_NE(m->textures[u], nullptr) << name << " unit " << u;
            }
        }
        // Unit 0 belongs to the shadow map while opaque and decal materials are drawn.
        if (m->blend < Material::BLEND_BLENDED) {
            EXPECT_EQ(m->textures[0], nullptr) << name;
        }
    }
    EXPECT_EQ(capture.text(), "");  // no missing file, no taken or unknown name
    for (const char* name : {"smoke", "gunpuff", "explosion", "tiretrack", "muzzleflash", "muzzleflash2"})
        EXPECT_GE(MaterialHandler::find(name), 0) << name;
    for (const char* name : {"gunCrossHair", "cameraCrossHair", "zoomCrossHair", "skybox", "loadingScreen"})
        EXPECT_GE(TexHandler::find(name), 0) << name;
}

// The sky box looks its cube up with y negated: what it shows above must be sky.
TEST_F(SetupTest, SkyIsAboveAndGroundBelowAsTheSkyBoxSamplesIt)
{
    RenderSetup::registerTextures();
    Texture2D* sky = TexHandler::aquire("skybox");
    ASSERT_NE(sky, nullptr);
    struct Case {
        float x, y, z;  // the direction seen, before the sky box negates y
        bool sky;
    } cases[] = {{0, 1, 0, true}, {0, -1, 0, false}, {1, 0.5f, 0, true}, {0, -0.5f, -1, false},
                 {-1, 0.6f, 0.3f, true}, {0.2f, 0.8f, 1, true}};
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, sky->glId);
    // With both matrices identity, the quad from -1 to 1 covers the whole viewport. Its four
    // corners share one texture coordinate, so the pixel read shows exactly one direction of the
    // cube.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    for (const auto& c : cases) {
        glBegin(GL_QUADS);
        glTexCoord3f(c.x, -c.y, c.z);
        glVertex2f(-1, -1);
        glVertex2f(1, -1);
        glVertex2f(1, 1);
        glVertex2f(-1, 1);
        glEnd();
        auto p = gltest::pixel(32, 32);
        // Sky counts as blue more than 40 above red; a direction toward the ground must fail that
        // same test.
        EXPECT_EQ(p[2] > p[0] + 40, c.sky) << c.x << " " << c.y << " " << c.z << ": " << p[0] << " " << p[2];
    }
    glDisable(GL_TEXTURE_CUBE_MAP);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
}

TEST_F(SetupTest, AnisotropyIsHeldToTheHardware)
{
    GLfloat most = 0;
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &most);
    // Three requests show the clamp: 1000 comes down to the hardware's limit, 2 is kept, and -5 is
    // raised to 1.
    RenderSetup::setMaxAnisotropy(1000);
    EXPECT_EQ(maxAnisotropy, static_cast<int>(most));
    RenderSetup::setMaxAnisotropy(2);
    EXPECT_EQ(maxAnisotropy, 2);
    RenderSetup::setMaxAnisotropy(-5);
    EXPECT_EQ(maxAnisotropy, 1);
}

TEST(RendererAnisotropy, OnlyRenderersThatCannotAffordItLoseIt)
{
    // These rows need no GL context, as the function works on the string alone. The radeonsi row
    // also contains "LLVM" and keeps its 16, so a match on that word would be too wide; llvmpipe
    // gets 1 whatever the limit.
    const struct {
        const char* renderer;
        int limit;
        int affordable;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 16, 1},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 2, 1},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", 1, 1},
        {"softpipe", 8, 8},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", 16, 16},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", 4, 4},
        {"", 8, 8},
        {nullptr, 8, 8},  // no current context
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderSetup::affordableAnisotropy(c.limit, c.renderer), c.affordable)
            << (c.renderer ? c.renderer : "(null)") << " " << c.limit;
}

// The shipped ground textures ask for 8; on a renderer that cannot afford it they
// must reach GL without anisotropy, and the log says why in one line.
TEST_F(SetupTest, ShippedAnisotropicTexturesGetWhatTheRendererAffords)
{
    ASSERT_TRUE(GLEW_EXT_texture_filter_anisotropic);
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // The expected value is worked out for the renderer at hand, 1 or 8, so the case holds on
    // software and on hardware GL.
    const int affordable = RenderSetup::affordableAnisotropy(8, renderer.c_str());
    RenderSetup::setMaxAnisotropy(8);
    ASSERT_EQ(maxAnisotropy, 8);
    CaptureTrace capture;
    {
        // The scope writes its leaving line when it is destroyed, so the block has to close before
        // the captured text is compared.
        TraceScope trace("main");
        EXPECT_EQ(RenderSetup::limitAnisotropyToRenderer(trace), affordable == 8);
    }
    EXPECT_EQ(maxAnisotropy, affordable);
    const std::string said = affordable == 8 ? ""
                                             : "main: anisotropy 8 limited to 1: the renderer " + renderer +
                                                   " cannot afford anisotropic filtering (a frame could take minutes)\n";
    EXPECT_EQ(capture.text(), "main: entering function\n" + said + "main: leaving function\n");

    RenderSetup::registerTextures();
    for (const char* name : {"sand", "grass", "camo"}) {
        Texture2D* t = TexHandler::aquire(name);
        ASSERT_NE(t, nullptr) << name;
        glBindTexture(GL_TEXTURE_2D, t->glId);
        // Starting from 0 shows whether the query wrote anything, since GL's own value is at least
        // 1.
        GLfloat a = 0;
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &a);
        EXPECT_LE(a, static_cast<float>(affordable)) << name;
        EXPECT_GT(a, 0.0f) << name;
    }
}

}  // namespace
