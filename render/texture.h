#pragma once
// GL textures: 2D (also cube maps and depth textures) and 3D.

#include <cstdint>

#include "render/gl.h"

struct SDL_Surface;

// Upper bound for every texture's anisotropy; 1 until the client's start-up sets it.
extern int32_t maxAnisotropy;

class Texture2D {
public:
    Texture2D();
    virtual ~Texture2D();
    Texture2D(const Texture2D&) = delete;
    Texture2D& operator=(const Texture2D&) = delete;

    // Binds to target and sets wrap modes, filters and anisotropy.
    virtual void apply();

    // 32-bit surfaces with the engine's ARGB masks (bytes B, G, R, A).
    bool upload(SDL_Surface* surface);
    bool uploadFace(GLenum face, SDL_Surface* surface);
    void allocDepth(int width, int height);

    GLuint glId = 0;
    GLenum minFilter = GL_LINEAR;
    GLenum magFilter = GL_LINEAR;
    GLenum wrapS = GL_REPEAT;
    GLenum wrapT = GL_REPEAT;
    int32_t width = 0;
    int32_t height = 0;
    int32_t anisotropy = 1;
    GLenum target = GL_TEXTURE_2D;

protected:
    bool uploadTo(GLenum imageTarget, SDL_Surface* surface);
};

class Texture3D : public Texture2D {
public:
    Texture3D();
    void apply() override;

    GLenum wrapR = GL_REPEAT;
};
