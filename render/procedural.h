#pragma once
// Images made by code: XOR test patterns and a tileable gradient-noise volume.

#include "core/math.h"
#include "core/registry.h"

struct SDL_Surface;

// Registers "perlin3D64", "xor256", "xor512" and "xor1024" as images and textures;
// nothing is drawn until a texture is first asked for.
void installProceduralImages();

class XorSurfGen : public Generator<SDL_Surface> {
public:
    XorSurfGen(int width_, int height_) : width(width_), height(height_) {}
    SDL_Surface* operator()() override;

    int width, height;
};

// n^3 RGBA bytes of noise, a lattice of 4, 8, 16 and 32 cells per channel.
class NoiseVolumeGenerator : public Generator<unsigned char> {
public:
    explicit NoiseVolumeGenerator(int size_) : size(size_) {}
    unsigned char* operator()() override;

    int size;
};

// The 32-bit pixel of row i, column j of an XOR pattern.
unsigned xorPixel(int i, int j);

// out holds n^3 x 4 bytes; n should be a multiple of 32 for every channel to tile.
void fillNoiseVolume(int n, unsigned char* out);
// Lattice gradient noise of the current lattice size, roughly in [-1, 1].
float noise3(const Vec3& point);
// Sets the lattice size (a power of two from 1 to 256) and asks for new random tables.
void setNoiseLattice(int b);
