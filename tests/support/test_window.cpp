#include "tests/support/test_window.h"

#include <SDL.h>

#include <cstdlib>

#include "client/engine/engine.h"
#include "render/view.h"

namespace testsupport {

bool openWindow(int width, int height, bool initEngine)
{
    static int state = 0;  // 0 not tried, 1 open, 2 failed
    if (state != 0)
        return state == 1;
    state = 2;
    if (!std::getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Surface* screen = SDL_SetVideoMode(width, height, 32, SDL_OPENGL);
    if (!screen)
        return false;
    if (initEngine) {
        Engine::init(screen);
    } else {
        Engine::screen = screen;
        Engine::width = width;
        Engine::height = height;
    }
    if (!initGL(width, height))
        return false;
    // The window stays open until the process ends: closing the display unloads the GL
    // driver, and the leak checker could then no longer tell its allocations from ours.
    state = 1;
    return true;
}

}  // namespace testsupport
