/*
 * Draws one textured rectangle in the middle of the window and swaps the buffers to show it.
 * showLoadingScreen gets the texture by name, loadingQuad turns its pixel size into half extents,
 * and the drawing runs under identity matrices that are pushed before and popped after. It needs a
 * GL context, registered textures and the window size in Engine.
 */
#include "client/game/loading_screen.h"

#include <GL/glew.h>
#include <SDL.h>

#include "engine/engine.h"
#include "core/trace.h"
#include "render/textures.h"

bool acquireLoadingScreen(LoadingImage& out)
{
    // The first use builds and binds the texture; it is kept for the whole run.
    Texture2D* texture = TexHandler::aquire("loadingScreen");
    if (!texture) {
        TraceScope trace("showLoadingScreen");
        trace << "no loading screen texture, nothing drawn" << std::endl;
        return false;
    }
    out.texture = texture->glId;
    out.width = texture->width;
    out.height = texture->height;
    return true;
}

LoadingQuad loadingQuad(const LoadingImage& image, int windowWidth, int windowHeight)
{
    // A window without area gives an empty quad instead of a division by zero.
    if (windowWidth <= 0 || windowHeight <= 0)
        return {0.0f, 0.0f};
    // The view is 2 units wide, so image/window is half the image's extent: 512 pixels in a 1024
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
        // Leaves the modelview matrix as the current one.
        glMatrixMode(GL_MODELVIEW);
    }
    SDL_GL_SwapBuffers();
}
