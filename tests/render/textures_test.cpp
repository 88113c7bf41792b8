/*
 * Exercises the image and texture registries and the generators behind them against a real GL
 * context. A test installs a generator under a name, aquires the object, which runs the generator
 * on first need, then reads the result back through GL queries, reference counts, the registry
 * tables or the captured trace. Textures pull their pixels from the surface or byte registry by
 * name, so the source has to be aquired or installed before the texture that uses it is built. A
 * shared counter tells a cached object from a rebuilt one.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "core/byte_handler.h"
#include "gl_fixture.h"
#include "render/textures.h"
#include "render/view.h"
#include "tests/core/capture.h"

namespace {

// Counts the images it draws: a 4 x 4 surface of one colour.
class CountingSurfGen : public Generator<SDL_Surface> {
public:
    // The counter belongs to the test and must outlive each call the registry makes to this
    // generator.
    explicit CountingSurfGen(int* built_, uint32_t argb_ = 0xFF336699u) : built(built_), argb(argb_) {}
    SDL_Surface* operator()() override
    {
        ++*built;
        SDL_Surface* s = Engine::createSurf(4, 4);
        // Fills the 16 pixels as one run. This needs rows without padding: four 32-bit pixels make
        // a 16-byte row.
        for (int i = 0; i < 16; ++i)
            static_cast<uint32_t*>(s->pixels)[i] = argb;
        // The caller takes over the surface; in these tests that is the registry, which frees it
        // on release or purge.
        return s;
    }
    int* built;
    // Packed as 0xAARRGGBB: the default is opaque with red 0x33, green 0x66 and blue 0x99.
    uint32_t argb;
};

class TextureTest : public GlTest {
protected:
    // Reads the texture currently bound to the target, so the one under test must still be bound.
    // For a cube map the target is a single face.
    int levelWidth(GLenum target, int level)
    {
        // Starts at -1 so that a query that fails and writes nothing differs from 0, the width GL
        // gives for a level with no image.
        GLint w = -1;
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
        return w;
    }
};

// The minifying filter alone decides whether upload() builds smaller levels. Level 1 of a 4 x 4
// image is 2 wide when built and 0 when not.
TEST_F(TextureTest, MipMapsAreBuiltOnlyForMipMapFilters)
{
    struct Case {
        GLenum filter;
        bool mipmaps;
    } cases[] = {{GL_NEAREST, false},
                 {GL_LINEAR, false},
                 {GL_LINEAR_MIPMAP_LINEAR, true},
                 {GL_NEAREST_MIPMAP_NEAREST, true}};
    int built = 0;
    SurfHandler::install("img", new CountingSurfGen(&built));
    for (const auto& c : cases) {
        SDL_Surface* s = SurfHandler::aquire("img");
        ASSERT_NE(s, nullptr);
        Texture2D t;
        t.minFilter = c.filter;
        // apply() comes before upload(), and no explicit bind follows: the level queries below
        // rely on the texture being left bound.
        t.apply();
        ASSERT_TRUE(t.upload(s));
        SurfHandler::release(s, false);
        EXPECT_EQ(t.width, 4);
        EXPECT_EQ(levelWidth(GL_TEXTURE_2D, 0), 4);
        EXPECT_EQ(levelWidth(GL_TEXTURE_2D, 1), c.mipmaps ? 2 : 0) << c.filter;
        GLint internal = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        EXPECT_EQ(internal, GL_RGBA8);
    }
}

// apply() writes the lowered value back into the field. 16 under a limit of 4 becomes 4, and
// raising the limit to 8 does not bring the 16 back.
TEST_F(TextureTest, AnisotropyIsLoweredToTheLimitAndStaysLowered)
{
    // Without the extension GL does not know the anisotropy parameter queried below.
    ASSERT_TRUE(GLEW_EXT_texture_filter_anisotropic);
    maxAnisotropy = 4;
    Texture2D t;
    t.anisotropy = 16;
    t.apply();
    EXPECT_EQ(t.anisotropy, 4);
    GLfloat a = 0;
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, &a);
    EXPECT_EQ(a, 4.0f);
    maxAnisotropy = 8;
    t.apply();
    EXPECT_EQ(t.anisotropy, 4);
    // The wrap mode was not set here, so this checks what a new Texture2D starts with.
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(wrap, GL_REPEAT);
}

TEST_F(TextureTest, PngWithARedTopRowReadsRedAtTheTopOfTheWindow)
{
    const std::string dir = gltest::tempDir("png");
    // Pixels are written 0xRRGGBBAA: 0x0000FFFF has full blue and alpha, 0xFF0000FF full red and
    // alpha.
    std::vector<unsigned> rgba(16, 0x0000FFFFu);  // blue
    for (int x = 0; x < 4; ++x)
        rgba[static_cast<size_t>(x)] = 0xFF0000FFu;  // top row red
    ASSERT_TRUE(gltest::writePng(dir + "/top.png", 4, 4, rgba.data()));
    SurfHandler::install("top", new SurfLoader(dir + "/top.png"));
    // The image and the texture may share the name "top" because the two registries keep separate
    // tables. Nearest filtering keeps the red and blue rows from blending.
    TexHandler::install("top", new Tex2DGen("top", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST, 1));
    Texture2D* t = TexHandler::aquire("top");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, 4);
    // With the depth test off, the quad is drawn whatever the depth buffer holds.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, t->glId);
    drawNearQuad(1, 1);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    // GL window rows count from the bottom, so HEIGHT - 1 is the top row and 0 the lowest.
    const auto top = gltest::pixel(gltest::WIDTH / 2, gltest::HEIGHT - 1);
    const auto bottom = gltest::pixel(gltest::WIDTH / 2, 0);
    EXPECT_EQ(top[0], 255);
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(bottom[0], 0);
    EXPECT_EQ(bottom[2], 255);
}

// Tex2DGen frees its image as soon as it is uploaded, so a second texture made from the same name
// runs the surface generator again.
TEST_F(TextureTest, TwoTexturesOfOneImageLoadItTwice)
{
    int built = 0;
    SurfHandler::install("shared", new CountingSurfGen(&built));
    TexHandler::install("a", new Tex2DGen("shared", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1));
    TexHandler::install("b", new Tex2DGen("shared", GL_CLAMP, GL_REPEAT, GL_NEAREST, GL_LINEAR, 1));
    Texture2D* a = TexHandler::aquire("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(built, 1);
    // The entry outlives its surface: the name is still found, but its object slot is null.
    const int i = SurfHandler::find("shared");
    EXPECT_EQ(SurfHandler::tables().objects[static_cast<size_t>(i)], nullptr);  // freed at once
    EXPECT_EQ(SurfHandler::refsOf("shared"), 0);
    Texture2D* b = TexHandler::aquire("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(built, 2);
    // The wrap modes and filters of b differ within each pair, which pins the argument order:
    // wrapS before wrapT, minifying before magnifying.
    EXPECT_EQ(b->wrapS, static_cast<GLenum>(GL_CLAMP));
    EXPECT_EQ(b->minFilter, static_cast<GLenum>(GL_NEAREST));
    EXPECT_EQ(TexHandler::aquire("a"), a);  // built once
    EXPECT_EQ(TexHandler::refsOf("a"), 2);
}

// The free-now flag takes effect when the last user leaves. Two aquires give a count of 2; the
// first release leaves 1 and the surface, the second reaches 0 and frees it.
TEST_F(TextureTest, ReleaseWithFreeNowKeepsAnImageOthersStillHold)
{
    int built = 0;
    SurfHandler::install("img", new CountingSurfGen(&built));
    SDL_Surface* s = SurfHandler::aquire("img");
    EXPECT_EQ(SurfHandler::aquire("img"), s);
    SurfHandler::release(s, true);
    const size_t i = static_cast<size_t>(SurfHandler::find("img"));
    EXPECT_EQ(SurfHandler::tables().objects[i], s);
    SurfHandler::release(s, true);
    EXPECT_EQ(SurfHandler::tables().objects[i], nullptr);
    EXPECT_EQ(built, 1);
    // From here s points to freed memory and must not be used; the entry still has its generator,
    // so the count of builds rises to 2.
    ASSERT_NE(SurfHandler::aquire("img"), nullptr);  // the generator loads it again
    EXPECT_EQ(built, 2);
}

TEST_F(TextureTest, SurfaceRegistryTraces)
{
    int built = 0;
    SurfHandler::install("img", new CountingSurfGen(&built));
    SDL_Surface* s = SurfHandler::aquire("img");
    // Capturing starts after the first aquire, so the text holds just the misuse below, in call
    // order.
    CaptureTrace capture;
    SurfHandler::install("img", new CountingSurfGen(&built));
    SurfHandler::release(nullptr, true);
    // A surface the registry does not know stays with its caller, so the test frees it itself
    // after the refused release.
    SDL_Surface* stranger = Engine::createSurf(1, 1);
    SurfHandler::release(stranger, true);
    SDL_FreeSurface(stranger);
    // Brings the count from 1 to 0 without a trace. Passing false keeps the surface in its slot,
    // so the next release still finds it and reports negative references rather than an unknown
    // object.
    SurfHandler::release(s, false);
    SurfHandler::release(s, false);
    EXPECT_EQ(SurfHandler::aquire("nothing"), nullptr);
    EXPECT_EQ(capture.text(),
              "SurfHandler::install(bg) - taken name: entering function\n"
              "SurfHandler::install(bg) - taken name: img\n"
              "SurfHandler::install(bg) - taken name: leaving function\n"
              "SurfHandler::release(object) - null object: entering function\n"
              "SurfHandler::release(object) - null object: leaving function\n"
              "SurfHandler::release(object) - no such object: entering function\n"
              "SurfHandler::release(object) - no such object: leaving function\n"
              "SurfHandler::release(object) - negative references: entering function\n"
              "SurfHandler::release(object) - negative references: leaving function\n"
              "SurfHandler::aquire() - no such name: entering function\n"
              "SurfHandler::aquire() - no such name: nothing\n"
              "SurfHandler::aquire() - no such name: leaving function\n");
    // The second install under the taken name added no entry.
    EXPECT_EQ(SurfHandler::count(), 1);
}

// Releasing a texture lowers its count but leaves the GL object alive; purge() is what deletes it.
TEST_F(TextureTest, TextureRegistryTracesAndNeverFreesOnRelease)
{
    int built = 0;
    SurfHandler::install("img", new CountingSurfGen(&built));
    TexHandler::install("t", new Tex2DGen("img", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1));
    Texture2D* t = TexHandler::aquire("t");
    ASSERT_NE(t, nullptr);
    const GLuint id = t->glId;
    CaptureTrace capture;
    TexHandler::install("t", new Tex2DGen("img", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1));
    EXPECT_EQ(TexHandler::aquire("skybox"), nullptr);
    TexHandler::release(t);
    EXPECT_TRUE(glIsTexture(id));
    // The count is already 0, so this release is the one traced as negative.
    TexHandler::release(t);
    TexHandler::release(nullptr);
    EXPECT_EQ(capture.text(),
              "TexHandler::install(bg) - taken name: entering function\n"
              "TexHandler::install(bg) - taken name: t\n"
              "TexHandler::install(bg) - taken name: leaving function\n"
              "TexHandler::aquire() - no such name: entering function\n"
              "TexHandler::aquire() - no such name: skybox\n"
              "TexHandler::aquire() - no such name: leaving function\n"
              "TexHandler::release(object) - negative references: entering function\n"
              "TexHandler::release(object) - negative references: leaving function\n"
              "TexHandler::release(object) - null object: entering function\n"
              "TexHandler::release(object) - null object: leaving function\n");
    // Sets a known count of 0 after the unbalanced release, so purge() meets an unused entry.
    // Index 0 is "t", the sole entry.
    TexHandler::tables().refs[0] = 0;
    TexHandler::purge();
    // Checked before the next aquire, since GL may hand a deleted texture name out again.
    EXPECT_FALSE(glIsTexture(id));
    EXPECT_EQ(TexHandler::count(), 1);
    EXPECT_NE(TexHandler::aquire("t"), nullptr);  // the generator builds it again
    // The first image was freed after its upload, so rebuilding the texture also loads the image a
    // second time.
    EXPECT_EQ(built, 2);
}

// A failed load is not remembered: each aquire runs the loader again, so its line appears twice,
// and neither attempt adds a reference.
TEST_F(TextureTest, MissingImageGivesNoTextureAndIsTriedAgainEachTime)
{
    SurfHandler::install("gone.png", new SurfLoader("data/tex/no-such-image.png"));
    TexHandler::install("gone", new Tex2DGen("gone.png", GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1));
    CaptureTrace capture;
    EXPECT_EQ(TexHandler::aquire("gone"), nullptr);
    EXPECT_EQ(TexHandler::aquire("gone"), nullptr);
    const std::string text = capture.text();
    const std::string line = "loading file: data/tex/no-such-image.png\n";
    size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    // Searching from one past the first match finds a second, separate load.
    EXPECT_NE(text.find(line, first + 1), std::string::npos) << text;
    EXPECT_EQ(text.find("TexHandler::"), std::string::npos) << text;  // nothing more than the loader's lines
    EXPECT_EQ(TexHandler::refsOf("gone"), 0);
}

// Unlike Tex2DGen, the cube generator releases its images without freeing them: their counts drop
// to 0 but the surfaces stay until SurfHandler::purge().
TEST_F(TextureTest, CubeMapUploadsSixFacesAndKeepsThemUntilPurge)
{
    int built = 0;
    std::string names[6];
    for (int i = 0; i < 6; ++i) {
        names[i] = "face" + std::to_string(i);
        // The face number sets the blue byte in steps of 40, from 0 for face 0 to 200 for face 5,
        // so a swapped face shows.
        SurfHandler::install(names[i], new CountingSurfGen(&built, 0xFF000000u | (40u * static_cast<unsigned>(i))));
    }
    TexHandler::install("skybox",
                        new TexCubeGen(names, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR, 1));
    Texture2D* t = TexHandler::aquire("skybox");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->target, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    glBindTexture(GL_TEXTURE_CUBE_MAP, t->glId);
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(levelWidth(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0), 4) << f;
        unsigned char px[4 * 16];
        glGetTexImage(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        // Byte 2 of the first RGBA texel is its blue; face 3, for instance, must read 120.
        EXPECT_EQ(px[2], 40 * f) << f;  // each face from its own image, in face order
    }
    for (int i = 0; i < 6; ++i) {
        const size_t k = static_cast<size_t>(SurfHandler::find(names[i]));
        EXPECT_NE(SurfHandler::tables().objects[k], nullptr) << i;
        EXPECT_EQ(SurfHandler::tables().refs[k], 0) << i;
    }
    SurfHandler::purge();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(SurfHandler::tables().objects[static_cast<size_t>(SurfHandler::find(names[i]))], nullptr);
    EXPECT_EQ(built, 6);
}

// The generator stops at the first face it cannot get, so the trace holds one failed lookup, and
// the two faces already aquired go back to a count of 0.
TEST_F(TextureTest, CubeMapWithAMissingFaceGivesBackTheOthers)
{
    int built = 0;
    SurfHandler::install("px", new CountingSurfGen(&built));
    SurfHandler::install("nx", new CountingSurfGen(&built));
    const std::string names[6] = {"px", "nx", "", "", "", ""};
    TexHandler::install("cube", new TexCubeGen(names, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR, 1));
    CaptureTrace capture;
    EXPECT_EQ(TexHandler::aquire("cube"), nullptr);
    EXPECT_EQ(SurfHandler::refsOf("px"), 0);
    EXPECT_EQ(SurfHandler::refsOf("nx"), 0);
    EXPECT_EQ(capture.text(),
              "SurfHandler::aquire() - no such name: entering function\n"
              "SurfHandler::aquire() - no such name: \n"
              "SurfHandler::aquire() - no such name: leaving function\n");
}

// With a mipmap filter the generator still returns a texture object, but level 0 has no image and
// so a depth of 0.
TEST_F(TextureTest, VolumeTextureHasAnImageOnlyWithoutMipMapFilters)
{
    const int n = 8;
    struct Case {
        GLenum filter;
        int depth;
    } cases[] = {{GL_LINEAR, n}, {GL_NEAREST, n}, {GL_LINEAR_MIPMAP_LINEAR, 0}};
    auto* bytes = new unsigned char[n * n * n * 4];
    // 8 x 8 x 8 RGBA texels take 2048 bytes; the cast wraps the pattern every 256.
    for (int i = 0; i < n * n * n * 4; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    ByteHandler::install("vol", bytes);
    ByteHandler::release(bytes);  // install(bt) counted one user
    for (const auto& c : cases) {
        // The wrap modes go in the order S, T, R; the odd one in the middle shows up as wrapT.
        Tex3DGen gen("vol", n, GL_REPEAT, GL_CLAMP_TO_EDGE, GL_REPEAT, c.filter, GL_LINEAR);
        Texture2D* t = gen();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->target, static_cast<GLenum>(GL_TEXTURE_3D));
        EXPECT_EQ(t->width, n);
        GLint depth = -1, wrapR = 0, wrapT = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_3D, 0, GL_TEXTURE_DEPTH, &depth);
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, &wrapR);
        glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, &wrapT);
        EXPECT_EQ(depth, c.depth) << c.filter;
        EXPECT_EQ(wrapR, GL_REPEAT);
        EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);
        // The generator was called directly, not through TexHandler, so the test owns the texture.
        delete t;
        EXPECT_EQ(ByteHandler::refsOf("vol"), 0);  // given back
    }
    Tex3DGen missing("novol", n, GL_REPEAT, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    CaptureTrace capture;
    EXPECT_EQ(missing(), nullptr);
}

TEST_F(TextureTest, DepthTextureOfTheGivenSize)
{
    struct Case {
        GLenum wrap;
        int size;
    } cases[] = {{GL_CLAMP_TO_EDGE, 32}, {GL_CLAMP_TO_BORDER, 16}};
    for (const auto& c : cases) {
        Texture2D t;
        t.wrapS = t.wrapT = c.wrap;
        t.apply();
        t.allocDepth(c.size, c.size);
        EXPECT_EQ(t.width, c.size);
        EXPECT_EQ(t.height, c.size);
        GLint format = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_DEPTH_SIZE, &format);
        // A lower bound, because the driver may choose more depth bits than 16.
        EXPECT_GE(format, 16) << c.wrap;
        EXPECT_GE(levelWidth(GL_TEXTURE_2D, 0), c.size);
    }
}

// A 16-bit surface and a null one are both refused, and the texture's width stays 0.
TEST_F(TextureTest, UploadRefusesASurfaceThatIsNot32Bit)
{
    // The masks give red 5 bits, green 6 and blue 5, with no alpha.
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 4, 16, 0xF800, 0x07E0, 0x001F, 0);
    ASSERT_NE(s, nullptr);
    Texture2D t;
    CaptureTrace capture;
    EXPECT_FALSE(t.upload(s));
    EXPECT_FALSE(t.upload(nullptr));
    SDL_FreeSurface(s);
    EXPECT_EQ(t.width, 0);
}

}  // namespace
