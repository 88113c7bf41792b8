/*
 * Computes images instead of loading them: an XOR pattern written into an SDL surface, and a cube
 * of gradient noise with one lattice size per channel. The noise tables are shared by the whole
 * file; setNoiseLattice only marks them stale and the next noise3 call rebuilds them.
 * fillNoiseVolume therefore leaves its last lattice size set for later callers. The start-up
 * function registers generators, and textures that name them.
 */
#include "render/procedural.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/engine.h"
#include "core/byte_handler.h"
#include "render/gl.h"
#include "render/textures.h"

namespace {
constexpr int MAX_B = 256;
int B = 4;
int BM = 3;
bool restart = false;
int p[MAX_B + MAX_B + 2];
float g1[MAX_B + MAX_B + 2];
float g2[MAX_B + MAX_B + 2][2];
float g3[MAX_B + MAX_B + 2][3];

// Multiples of 1/B from -1 up to 1 - 1/B: with B = 4, -1 to 0.75 in steps of 0.25.
float randomComponent() { return static_cast<float>((std::rand() % (B + B)) - B) / static_cast<float>(B); }

void perlinInit()
{
    for (int i = 0; i < B; ++i) {
        p[i] = i;
        g1[i] = randomComponent();
        // A zero vector has no direction: draw again.
        do {
            g2[i][0] = randomComponent();
            g2[i][1] = randomComponent();
        } while (g2[i][0] == 0.0f && g2[i][1] == 0.0f);
        float l = std::sqrt(g2[i][0] * g2[i][0] + g2[i][1] * g2[i][1]);
        g2[i][0] /= l;
        g2[i][1] /= l;
        do {
            for (int k = 0; k < 3; ++k)
                g3[i][k] = randomComponent();
        } while (g3[i][0] == 0.0f && g3[i][1] == 0.0f && g3[i][2] == 0.0f);
        l = std::sqrt(g3[i][0] * g3[i][0] + g3[i][1] * g3[i][1] + g3[i][2] * g3[i][2]);
        for (int k = 0; k < 3; ++k)
            g3[i][k] /= l;
    }
    for (int i = B - 1; i > 0; --i)
        std::swap(p[i], p[std::rand() % B]);
    // Repeats the tables past B, so noise3 can add a masked index to a table entry without masking
    // the sum: both are at most B - 1, the sum 2B - 2.
    for (int i = 0; i < B + 2; ++i) {
        p[B + i] = p[i];
        g1[B + i] = g1[i];
        g2[B + i][0] = g2[i][0];
        g2[B + i][1] = g2[i][1];
        for (int k = 0; k < 3; ++k)
            g3[B + i][k] = g3[i][k];
    }
}

float sCurve(float t) { return t * t * (3.0f - 2.0f * t); }
float lerp(float t, float a, float b) { return a + t * (b - a); }

struct Axis {
    int b0, b1;
    float r0, r1;
};

Axis setup(float coordinate)
{
    // The offset keeps coordinates above -4096 positive, where the cast rounds down; being a
    // multiple of every power of two up to 256, it does not move the pattern. With B = 4, -0.25
    // becomes 4095.75: corners 3 and 0, offsets 0.75 and -0.25.
    const float t = coordinate + 4096.0f;
    const int it = static_cast<int>(t);
    Axis a;
    a.b0 = it & BM;
    a.b1 = (a.b0 + 1) & BM;
    a.r0 = t - static_cast<float>(it);
    a.r1 = a.r0 - 1.0f;
    return a;
}

float at3(int corner, float rx, float ry, float rz)
{
    const float* q = g3[corner];
    return rx * q[0] + ry * q[1] + rz * q[2];
}
}  // namespace

void setNoiseLattice(int b)
{
    b = std::clamp(b, 1, MAX_B);
    B = b;
    // Works as a mask only for a power of two: 16 gives 15, which wraps index 16 to 0.
    BM = b - 1;
    restart = true;
}

float noise3(const Vec3& point)
{
    if (restart) {
        restart = false;
        perlinInit();
    }
    // Coordinates far outside the lattice offset are not meaningful; keep the
    // float-to-int conversions defined.
    if (!(std::fabs(point.x) < 1e6f && std::fabs(point.y) < 1e6f && std::fabs(point.z) < 1e6f))
        return 0.0f;
    const Axis x = setup(point.x), y = setup(point.y), z = setup(point.z);
    const int i = p[x.b0], j = p[x.b1];
    const int b00 = p[i + y.b0], b10 = p[j + y.b0], b01 = p[i + y.b1], b11 = p[j + y.b1];
    // The curve is flat at 0 and 1, so the slope does not jump where two cells meet.
    const float t = sCurve(x.r0), sy = sCurve(y.r0), sz = sCurve(z.r0);

    float u = at3(p[b00 + z.b0], x.r0, y.r0, z.r0);
    float v = at3(p[b10 + z.b0], x.r1, y.r0, z.r0);
    float a = lerp(t, u, v);
    u = at3(p[b01 + z.b0], x.r0, y.r1, z.r0);
    v = at3(p[b11 + z.b0], x.r1, y.r1, z.r0);
    float b = lerp(t, u, v);
    const float c = lerp(sy, a, b);

    u = at3(p[b00 + z.b1], x.r0, y.r0, z.r1);
    v = at3(p[b10 + z.b1], x.r1, y.r0, z.r1);
    a = lerp(t, u, v);
    u = at3(p[b01 + z.b1], x.r0, y.r1, z.r1);
    v = at3(p[b11 + z.b1], x.r1, y.r1, z.r1);
    b = lerp(t, u, v);
    const float d = lerp(sy, a, b);
    return lerp(sz, c, d);
}

void fillNoiseVolume(int n, unsigned char* out)
{
    if (n <= 0 || !out)
        return;
    for (int c = 0; c < 4; ++c) {
        setNoiseLattice(4 << c);
        // A volume smaller than the lattice samples it at whole cells.
        const int a = std::max(1, n / B);
        // For n = 64 the channels take 16, 8, 4 and 2 samples a cell, so each spans exactly its 4,
        // 8, 16 or 32 cells and tiles.
        const float step = 1.0f / static_cast<float>(a);
        Vec3 point;
        for (int x = 0; x < n; ++x) {
            for (int y = 0; y < n; ++y) {
                for (int z = 0; z < n; ++z) {
                    const float v = (noise3(point) + 1.0f) * 0.5f * 255.0f;
                    const size_t texel = (static_cast<size_t>(x) * static_cast<size_t>(n) + static_cast<size_t>(y)) *
                                             static_cast<size_t>(n) +
                                         static_cast<size_t>(z);
                    out[texel * 4 + static_cast<size_t>(c)] = static_cast<unsigned char>(std::clamp(v, 0.0f, 255.0f));
                    // Not set back after a row: for n = 64 a row advances z by exactly B cells,
                    // and the lattice index wraps to the same place. The same holds for y.
                    point.z += step;
                }
                point.y += step;
            }
            point.x += step;
        }
    }
}

unsigned char* NoiseVolumeGenerator::operator()()
{
    if (size <= 0 || size > 512)
        return nullptr;
    const size_t bytes = static_cast<size_t>(size) * static_cast<size_t>(size) * static_cast<size_t>(size) * 4u;
    auto* out = new unsigned char[bytes];
    fillNoiseVolume(size, out);
    return out;
}

unsigned xorPixel(int i, int j)
{
    const unsigned v = static_cast<unsigned>(i ^ j);
    // 5 ^ 3 is 6 and gives 0xFF00060C. From 256 up v spills into the third byte, but at 1024
    // pixels a side it stays below the top one.
    return 0xFF000000u | (v << 8) | (v << 1);
}

SDL_Surface* XorSurfGen::operator()()
{
    SDL_Surface* s = Engine::createSurf(width, height);
    if (!s)
        return nullptr;
    const bool lock = SDL_MUSTLOCK(s);
    if (lock && SDL_LockSurface(s) != 0) {
        SDL_FreeSurface(s);
        return nullptr;
    }
    auto* rows = static_cast<unsigned char*>(s->pixels);
    for (int i = 0; i < s->h; ++i) {
        // Rows are pitch bytes apart, which can exceed the width times 4.
        auto* row = reinterpret_cast<uint32_t*>(rows + static_cast<size_t>(i) * static_cast<size_t>(s->pitch));
        for (int j = 0; j < s->w; ++j)
            row[j] = xorPixel(i, j);
    }
    if (lock)
        SDL_UnlockSurface(s);
    return s;
}

void installProceduralImages()
{
    ByteHandler::install("perlin3D64", new NoiseVolumeGenerator(64));
    static const int sizes[3] = {256, 512, 1024};
    for (int size : sizes) {
        const std::string name = "xor" + std::to_string(size);
        SurfHandler::install(name, new XorSurfGen(size, size));
    }
    for (int size : sizes) {
        const std::string name = "xor" + std::to_string(size);
        TexHandler::install(name, new Tex2DGen(name, GL_REPEAT, GL_REPEAT, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, 1));
    }
    // The 64 has to agree with the generator's size above, and GL_REPEAT joins without a seam
    // because 64 is a multiple of 32.
    TexHandler::install("perlin3D64",
                        new Tex3DGen("perlin3D64", 64, GL_REPEAT, GL_REPEAT, GL_REPEAT, GL_LINEAR, GL_LINEAR));
}
