#include "tests/support/test_window.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/engine.h"
#include "render/view.h"

namespace testsupport {

bool openWindow(int width, int height, bool initEngine, int depthBits, int alphaBits)
{
    static int state = 0;  // 0 not tried, 1 open, 2 failed
    if (state != 0)
        return state == 1;
    state = 2;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "openWindow: DISPLAY is not set\n");
        return false;
    }
    // Without an X server SDL would fall back to a text-mode driver with no GL at all.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    // A busy X server can refuse a connection now and then: try a few times.
    bool up = false;
    for (int attempt = 0; attempt < 5 && !up; ++attempt) {
        up = SDL_Init(SDL_INIT_VIDEO) == 0;
        if (!up) {
            std::fprintf(stderr, "openWindow: SDL_Init: %s\n", SDL_GetError());
            SDL_Quit();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (!up)
        return false;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alphaBits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depthBits);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Surface* screen = SDL_SetVideoMode(width, height, 32, SDL_OPENGL);
    if (!screen) {
        std::fprintf(stderr, "openWindow: SDL_SetVideoMode: %s\n", SDL_GetError());
        return false;
    }
    if (initEngine) {
        Engine::init(screen);
    } else {
        Engine::screen = screen;
        Engine::width = width;
        Engine::height = height;
    }
    if (!initGL(width, height)) {
        std::fprintf(stderr, "openWindow: initGL failed\n");
        return false;
    }
    // The window stays open until the process ends: closing the display unloads the GL
    // driver, and the leak checker could then no longer tell its allocations from ours.
    state = 1;
    return true;
}

}  // namespace testsupport
