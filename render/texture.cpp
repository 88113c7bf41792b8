/*
 * Wraps GL texture objects: each instance owns one GL name from construction to destruction, so
 * both need a current context. Callers set the public fields first, then call apply to pass them
 * to the GL, then one of the upload or allocation methods, which also read the filter and wrap
 * fields.
 */
#include "render/texture.h"

#include <GL/glu.h>
#include <SDL.h>

#include "core/trace.h"

int32_t maxAnisotropy = 1;

Texture2D::Texture2D() { glGenTextures(1, &glId); }

Texture2D::~Texture2D() { glDeleteTextures(1, &glId); }

void Texture2D::apply()
{
    glBindTexture(target, glId);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrapS));
    glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    // The field itself is lowered to the limit, so it shows afterwards what was asked of the GL.
    // At 1 or below the parameter is left alone.
    if (anisotropy > 1 && GLEW_EXT_texture_filter_anisotropic) {
        if (anisotropy > maxAnisotropy)
            anisotropy = maxAnisotropy;
        glTexParameteri(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, anisotropy);
    }
}

bool Texture2D::uploadTo(GLenum imageTarget, SDL_Surface* surface)
{
    if (!surface || !surface->pixels || !surface->format || surface->format->BytesPerPixel != 4 || surface->w <= 0 ||
        surface->h <= 0 || surface->pitch % 4 != 0) {
        TraceScope trace("Texture2D::upload() - not a 32-bit surface");
        return false;
    }
    // The bind goes to target and the image to imageTarget; the two differ for a cube map, whose
    // faces are filled one by one.
    glBindTexture(target, glId);
    width = surface->w;
    height = surface->h;
    // Rows may be padded.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, surface->pitch / 4);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // A mip-map filter needs the whole chain of levels, or the texture counts as incomplete; the
    // other two filters need level 0 only.
    if (minFilter == GL_NEAREST || minFilter == GL_LINEAR)
        glTexImage2D(imageTarget, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, surface->pixels);
    else
        gluBuild2DMipmaps(imageTarget, GL_RGBA8, width, height, GL_BGRA, GL_UNSIGNED_BYTE, surface->pixels);
    // Pixel-store state is global and would skew the next upload made elsewhere.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    return true;
}

bool Texture2D::upload(SDL_Surface* surface) { return uploadTo(GL_TEXTURE_2D, surface); }

bool Texture2D::uploadFace(GLenum face, SDL_Surface* surface) { return uploadTo(face, surface); }

void Texture2D::allocDepth(int w, int h)
{
    glBindTexture(target, glId);
    width = w;
    height = h;
    // wrapS must be set before this call. The bordered image is one texel larger on each side, 514
    // for a width of 512, while width and height keep the inner size.
    if (wrapS != GL_CLAMP_TO_BORDER) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, w, h, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    } else {
        // Lookups outside the map read the far depth.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w + 2, h + 2, 1, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        const GLfloat far[4] = {1, 1, 1, 1};
        glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, far);
    }
}

Texture3D::Texture3D() { target = GL_TEXTURE_3D; }

// Replaces the base version to add the third wrap direction; anisotropy is not passed on here.
void Texture3D::apply()
{
    glBindTexture(GL_TEXTURE_3D, glId);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrapS));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrapT));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_WRAP_R, static_cast<GLint>(wrapR));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
}
