/*
 * Uploads one picture as an OpenGL texture and shows it centred in the window at its own pixel
 * size. showLoadingScreen gets the texture and its size from acquireLoadingScreen, has loadingQuad
 * turn the size into half extents, and draws one polygon under identity matrices. Without a
 * picture it draws nothing but still swaps the buffers. A current GL context is needed, and
 * Engine::width and Engine::height must already be set.
 */
#include "client/loading_screen.h"

#include <GL/glew.h>
#include <SDL.h>

#include "client/engine/engine.h"
#include "core/trace.h"

bool acquireLoadingScreen(LoadingImage& out)
{
    // Until the texture registry exists, the image is uploaded here with the settings
    // its registration will give it: clamped, linear, no anisotropy. The texture is kept.
    SDL_Surface* surface = Engine::loadSurf("data/tex/presents.png");
    if (!surface) {
        TraceScope trace("showLoadingScreen");
        trace << "no loading screen texture, nothing drawn" << std::endl;
        return false;
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    SDL_LockSurface(surface);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The pitch counts bytes and GL wants pixels, 4 bytes each here, so padding at the end of a
    // row is skipped.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, surface->pitch / 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, surface->w, surface->h, 0, GL_BGRA, GL_UNSIGNED_BYTE, surface->pixels);
    // Unpack state outlives this call; left set, it would skew the next upload of another width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    SDL_UnlockSurface(surface);
    out.texture = id;
    out.width = surface->w;
    out.height = surface->h;
    SDL_FreeSurface(surface);
    return true;
}

LoadingQuad loadingQuad(const LoadingImage& image, int windowWidth, int windowHeight)
{
    if (windowWidth <= 0 || windowHeight <= 0)
        return {0.0f, 0.0f};
    // The view spans 2 units, so this ratio is half the picture's extent: 512 pixels in a 1024
    // window give 0.5, drawn from -0.5 to 0.5.
    return {static_cast<float>(image.width) / static_cast<float>(windowWidth),
            static_cast<float>(image.height) / static_cast<float>(windowHeight)};
}

void showLoadingScreen()
{
    LoadingImage image;
    if (acquireLoadingScreen(image)) {
        const LoadingQuad q = loadingQuad(image, Engine::width, Engine::height);
        // Our own view from -1 to 1 keeps the image at its pixel size whatever the
        // projection holds at this point.
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadIdentity();
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, image.texture);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glBegin(GL_POLYGON);
        glTexCoord2f(1.0f, 1.0f);
        glVertex3f(q.right, q.top, -1.0f);
        glTexCoord2f(0.0f, 1.0f);
        glVertex3f(-q.right, q.top, -1.0f);
        glTexCoord2f(0.0f, 0.0f);
        glVertex3f(-q.right, -q.top, -1.0f);
        glTexCoord2f(1.0f, 0.0f);
        glVertex3f(q.right, -q.top, -1.0f);
        glEnd();
        glDisable(GL_TEXTURE_2D);
        glPopMatrix();
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    SDL_GL_SwapBuffers();
}
