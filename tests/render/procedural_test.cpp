/*
 * Checks the generated images: an xor pattern, lattice noise, the noise volume built from it, and
 * the handler entries that name them. The noise tests share state through rand and the current
 * lattice, so each one seeds first, then calls setNoiseLattice or fillNoiseVolume, and only then
 * samples. The last test inspects the installed generators without running them and clears the
 * handler tables when done.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/byte_handler.h"
#include "render/procedural.h"
#include "render/textures.h"

namespace {

struct Rgba {
    int r, g, b, a;
};
// Alpha needs no mask: p is unsigned, so the shift by 24 leaves just the top byte.
Rgba channels(unsigned p) { return {int((p >> 16) & 255), int((p >> 8) & 255), int(p & 255), int(p >> 24)}; }

TEST(XorPattern, PixelValues)
{
    // 5 ^ 3 is 6: green holds 6, blue its double 12, red the bits above the low byte, 0. 1023 ^ 0
    // overflows a byte: red 3, green 255, blue 2046 & 255 = 254.
    struct Case {
        int row, column;
        Rgba want;
    } cases[] = {
        {5, 3, {0, 6, 12, 255}},
        {0, 0, {0, 0, 0, 255}},
        {1023, 0, {3, 255, 254, 255}},
        {127, 0, {0, 127, 254, 255}},
    };
    for (const auto& c : cases) {
        Rgba got = channels(xorPixel(c.row, c.column));
        EXPECT_EQ(got.r, c.want.r) << c.row << "," << c.column;
        EXPECT_EQ(got.g, c.want.g) << c.row << "," << c.column;
        EXPECT_EQ(got.b, c.want.b) << c.row << "," << c.column;
        EXPECT_EQ(got.a, c.want.a) << c.row << "," << c.column;
    }
}

TEST(XorPattern, SurfaceRowsAreTheImageRows)
{
    XorSurfGen gen(256, 128);
    SDL_Surface* s = gen();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 256);
    EXPECT_EQ(s->h, 128);
    ASSERT_EQ(s->format->BytesPerPixel, 4);
    auto at = [&](int i, int j) {
        // The pitch counts bytes and may include padding, so the row offset is added to a char
        // pointer before the cast to pixels.
        return reinterpret_cast<const uint32_t*>(static_cast<const char*>(s->pixels) + i * s->pitch)[j];
    };
    EXPECT_EQ(at(5, 3), xorPixel(5, 3));
    EXPECT_EQ(at(127, 255), xorPixel(127, 255));
    // Decoding through the surface's own format shows that its masks agree with the channel layout
    // of xorPixel.
    Uint8 r, g, b, a;
    SDL_GetRGBA(at(5, 3), s->format, &r, &g, &b, &a);
    EXPECT_EQ(g, 6);
    EXPECT_EQ(b, 12);
    EXPECT_EQ(a, 255);
    // The generator hands over the surface, so the test frees it.
    SDL_FreeSurface(s);
}

class NoiseTest : public ::testing::Test {};

TEST_F(NoiseTest, LatticePointsAreZero)
{
    std::srand(7);
    setNoiseLattice(8);
    // x and z run to 8, one past the last cell, so the wrapped lattice points are covered too.
    for (int x = 0; x < 9; ++x)
        for (int z = 0; z < 9; z += 4)
            EXPECT_EQ(noise3(Vec3(float(x), 3.0f, float(z))), 0.0f);
    // Guards against noise that is zero everywhere, which would pass the loop above.
    EXPECT_NE(noise3(Vec3(0.5f, 0.25f, 0.125f)), 0.0f);
}

TEST_F(NoiseTest, RepeatsWithTheLatticeSize)
{
    std::srand(11);
    for (int b : {4, 32}) {
        setNoiseLattice(b);
        for (int i = 0; i < 20; ++i) {
            // x climbs to 7.03, so with a lattice of 4 some points already start beyond the first
            // period.
            Vec3 p(0.37f * float(i), 0.11f * float(i) + 0.2f, 1.9f - 0.07f * float(i));
            EXPECT_FLOAT_EQ(noise3(p), noise3(p + Vec3(float(b), 0, 0))) << b << " " << i;
            EXPECT_FLOAT_EQ(noise3(p), noise3(p + Vec3(0, float(b), float(b)))) << b << " " << i;
        }
    }
}

// A zero random gradient would be normalised into NaNs; across many tables one is
// always drawn somewhere (1 in 512 per gradient with a lattice of 4).
TEST_F(NoiseTest, NoTableGivesNonFiniteNoise)
{
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        std::srand(seed);
        setNoiseLattice(4);
        for (int c = 0; c < 64; ++c) {
            // The base 4 digits of c pick one of the 64 cells and 0.5 its centre: c = 27 gives
            // (3.5, 2.5, 1.5).
            float v = noise3(Vec3(float(c & 3) + 0.5f, float((c >> 2) & 3) + 0.5f, float(c >> 4) + 0.5f));
            ASSERT_TRUE(std::isfinite(v)) << "seed " << seed;
            ASSERT_LE(std::fabs(v), 1.5f) << "seed " << seed;
        }
    }
}

TEST_F(NoiseTest, VolumeIsTheNoiseSampledOnItsGridAndTiles)
{
    const int n = 32;
    std::vector<unsigned char> vol(n * n * n * 4);
    std::srand(3);
    fillNoiseVolume(n, vol.data());
    // x varies slowest and z fastest, with four bytes a texel: at(8, 16, 24, 0) is byte 34912.
    auto at = [&](int x, int y, int z, int c) { return int(vol[size_t(((x * n + y) * n + z) * 4 + c)]); };
    // Every lattice point of every channel reads 127.
    EXPECT_EQ(at(0, 0, 0, 0), 127);
    // Zero noise maps to 0.5 * 255 = 127.5, which truncates to 127. Here the point is (1, 2, 3).
    EXPECT_EQ(at(8, 16, 24, 0), 127);  // red: B = 4, a step of 1/8
    EXPECT_EQ(at(5, 7, 31, 3), 127);   // alpha: B = 32, every texel a lattice point

    // The same seed gives the same volume, and red is noise3 on the grid of step 1/8.
    std::vector<unsigned char> again(vol.size());
    std::srand(3);
    fillNoiseVolume(n, again.data());
    EXPECT_EQ(vol, again);
    std::srand(3);
    // Reseeding with 3 reproduces the red table only if fillNoiseVolume draws red first.
    setNoiseLattice(4);
    int mismatches = 0;
    for (int x = 0; x < n; x += 3)
        for (int y = 0; y < n; y += 5)
            for (int z = 0; z < n; ++z) {
                // The volume walks its point by repeated steps; the same sums here.
                Vec3 p;
                for (int i = 0; i < x; ++i)
                    p.x += 0.125f;
                for (int i = 0; i < y; ++i)
                    p.y += 0.125f;
                for (int i = 0; i < z; ++i)
                    p.z += 0.125f;
                // The cast must truncate as the volume does; rounding would turn 127.5 into 128.
                int want = int((noise3(p) + 1.0f) * 0.5f * 255.0f);
                mismatches += at(x, y, z, 0) != want;
            }
    EXPECT_EQ(mismatches, 0);

    // Across a face the jump is no bigger than the biggest jump inside the volume.
    for (int c = 0; c < 3; ++c) {
        // Alpha is left out because it is 127 throughout, so both jumps would be 0.
        int inside = 0, across = 0;
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) {
                for (int z = 0; z + 1 < n; ++z)
                    inside = std::max(inside, std::abs(at(x, y, z, c) - at(x, y, z + 1, c)));
                // Texels n - 1 and 0 become neighbours when the volume repeats along z.
                across = std::max(across, std::abs(at(x, y, n - 1, c) - at(x, y, 0, c)));
            }
        EXPECT_LE(across, inside) << "channel " << c;
    }
}

TEST(ProceduralImages, InstalledAsGeneratorsOnly)
{
    installProceduralImages();
    EXPECT_GE(ByteHandler::find("perlin3D64"), 0);
    for (const char* name : {"xor256", "xor512", "xor1024"}) {
        int s = SurfHandler::find(name);
        ASSERT_GE(s, 0) << name;
        // No object yet: installing registers the generator but builds no surface.
        EXPECT_EQ(SurfHandler::tables().objects[size_t(s)], nullptr);
        auto* xg = dynamic_cast<XorSurfGen*>(SurfHandler::tables().generators[size_t(s)]);
        ASSERT_NE(xg, nullptr);
        EXPECT_EQ(std::string("xor") + std::to_string(xg->width), name);
        EXPECT_EQ(xg->height, xg->width);
        int t = TexHandler::find(name);
        ASSERT_GE(t, 0);
        auto* tg = dynamic_cast<Tex2DGen*>(TexHandler::tables().generators[size_t(t)]);
        ASSERT_NE(tg, nullptr);
        // The texture finds its pixels by name, so this must match the surface entry checked
        // above.
        EXPECT_EQ(tg->surfaceName, name);
        EXPECT_EQ(tg->minFilter, GLenum(GL_LINEAR_MIPMAP_LINEAR));
        EXPECT_EQ(tg->wrapS, GLenum(GL_REPEAT));
    }
    int t = TexHandler::find("perlin3D64");
    ASSERT_GE(t, 0);
    auto* vg = dynamic_cast<Tex3DGen*>(TexHandler::tables().generators[size_t(t)]);
    ASSERT_NE(vg, nullptr);
    EXPECT_EQ(vg->size, 64);
    // Must equal the ByteHandler entry found at the start of the test.
    EXPECT_EQ(vg->volumeName, "perlin3D64");
    EXPECT_EQ(vg->minFilter, GLenum(GL_LINEAR));
    TexHandler::clear();
    SurfHandler::clear();
    ByteHandler::clear();
}

}  // namespace
