#pragma once
// Decoded images (SurfHandler) and GL textures (TexHandler), each built on demand by
// generators: images from files or drawn by code, textures from those images.

#include <string>

#include "core/registry.h"
#include "render/gl.h"
#include "render/texture.h"

struct SDL_Surface;

class SurfHandler : public ResourceHandler<SurfHandler, SDL_Surface> {
public:
    static constexpr const char* NAME = "SurfHandler";
    static void freeObject(SDL_Surface* s, Generator<SDL_Surface>*);

    // freeNow: an image nobody else holds is freed at once (its generator can load it again).
    static void release(SDL_Surface* surface, bool freeNow);
    static int count() { return static_cast<int>(size()); }
    static int generatorCount() { return static_cast<int>(tables().generators.size()); }
};

class TexHandler : public ResourceHandler<TexHandler, Texture2D> {
public:
    static constexpr const char* NAME = "TexHandler";
    static void freeObject(Texture2D* t, Generator<Texture2D>*) { delete t; }

    // Only install(bg): textures are always built by a generator.
    static bool install(const std::string& name, Generator<Texture2D>* generator)
    {
        return ResourceHandler::install(name, generator);
    }
    static int count() { return static_cast<int>(size()); }
    static int generatorCount() { return static_cast<int>(tables().generators.size()); }
};

// Loads an image file through the engine (rows bottom-up, 32-bit ARGB).
class SurfLoader : public Generator<SDL_Surface> {
public:
    explicit SurfLoader(std::string path_) : path(std::move(path_)) {}
    SDL_Surface* operator()() override;

    std::string path;
};

class Tex2DGen : public Generator<Texture2D> {
public:
    Tex2DGen(std::string surfaceName, GLenum wrapS, GLenum wrapT, GLenum minFilter, GLenum magFilter,
             int anisotropy);
    Texture2D* operator()() override;

    std::string surfaceName;
    GLenum wrapS, wrapT, minFilter, magFilter;
    int32_t anisotropy;
};

// surfaceName is the +X face; faces[] are -X, +Y, -Y, +Z, -Z.
class TexCubeGen : public Tex2DGen {
public:
    TexCubeGen(const std::string names[6], GLenum wrapS, GLenum wrapT, GLenum minFilter, GLenum magFilter,
               int anisotropy);
    Texture2D* operator()() override;

    std::string faces[5];
};

// A volume of size^3 RGBA bytes from ByteHandler.
class Tex3DGen : public Generator<Texture2D> {
public:
    Tex3DGen(std::string volumeName, int size, GLenum wrapS, GLenum wrapT, GLenum wrapR, GLenum minFilter,
             GLenum magFilter);
    Texture2D* operator()() override;

    std::string volumeName;
    int32_t size;
    GLenum wrapS, wrapT, wrapR, minFilter, magFilter;
};
