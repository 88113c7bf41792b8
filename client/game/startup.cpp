/*
 * Takes the client from process start to exit. runClient sends std::cout to game.log and calls
 * startAndRun, which brings up SDL, the settings, the window, GL, the resources and the game, runs
 * it, and then releases them. The order matters: framebuffer attributes precede the window, and GL
 * calls and textures need the context that the window brings. A failed start of SDL, the window or
 * GLEW returns 1.
 */
#include "client/game/startup.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

#include "client/game/client_settings.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "client/game/game.h"
#include "client/game/gl_info.h"
#include "client/game/loading_screen.h"
#include "audio/sound.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/particle_renderers.h"
#include "render/procedural.h"
#include "render/renderer.h"
#include "render/setup.h"
#include "render/textures.h"
#include "render/view.h"
#include "core/byte_handler.h"
#include "core/config_handler.h"
#include "core/config_file.h"
#include "core/trace.h"

namespace {

void setGLAttributes()
{
    // SDL applies these when the video mode is set, so they have to be in place before openWindow.
    // The sizes are requests; logGLInformation records what was obtained.
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, 0);
}

// Opens the window; one retry, without multisampling when it had been asked for.
SDL_Surface* openWindow(TraceScope& trace, const VideoRequest& req)
{
    const Uint32 flags = SDL_OPENGL | (req.fullscreen ? SDL_FULLSCREEN : 0u);
    // SDL reads this variable when it creates the window, so it must be set before the video mode.
    // The last argument overwrites a value already in the environment.
    if (!req.fullscreen)
        setenv("SDL_VIDEO_CENTERED", "center", 1);
    SDL_Surface* screen = SDL_SetVideoMode(req.width, req.height, 32, flags);
    if (screen)
        return screen;
    trace << "SDL error: " << SDL_GetError() << std::endl;
    SDL_ClearError();  // reported here, not again by the first frame
    if (req.fsaaSamples) {
        trace << "unable to initialize video mode, trying without FSAA" << std::endl;
        // The attributes from the first attempt stay in force until changed, so both are reset for
        // the retry.
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    }
    screen = SDL_SetVideoMode(req.width, req.height, 32, flags);
    if (!screen)
        trace << "SDL error: " << SDL_GetError() << std::endl;
    return screen;
}

void setIcon()
{
    SDL_WM_SetCaption("Cindervale", "Cindervale");
    // An icon that cannot be loaded is simply skipped; the start goes on.
    if (SDL_Surface* icon = Engine::loadSurf("data/icon.png")) {
        SDL_WM_SetIcon(icon, nullptr);
        SDL_FreeSurface(icon);
    }
}

// Extension entry points, swap interval and the anisotropy limit. False when the
// extension loader cannot start: nothing beyond GL 1.1 could be called then.
bool setUpGL(TraceScope& trace, int anisotropy)
{
    // GLEW looks up entry points in the current context, so the window has to be open by now.
    const GLenum glewResult = glewInit();
    if (glewResult != GLEW_OK) {
        trace << "unable to initialize GLEW, exiting: " << reinterpret_cast<const char*>(glewGetErrorString(glewResult))
              << std::endl;
        return false;
    }
    initGL();
    Engine::setSwapInterval(0);
    RenderSetup::setMaxAnisotropy(anisotropy);
    RenderSetup::limitAnisotropyToRenderer(trace);
    trace << std::endl;
    return true;
}

template <class Registry>
void purgeAndClear()
{
    Registry::purge();
    Registry::clear();
}

}  // namespace

// Must come before showLoadingScreen, which asks TexHandler for its texture by name.
void registerGameResources()
{
    RenderSetup::registerTextures();
    RenderSetup::registerMaterials();
    registerSoundResources("data/sounds.sfx");
    registerParticleTexCoords();
    registerStandardRenderers();
    registerParticleRenderers();
}

// Called after the game has shut down but before SDL_Quit, so the GL context still exists while
// textures and geometry are released.
void freeResources()
{
    RenderSetup::shutdown();
    purgeAndClear<ByteHandler>();
    purgeAndClear<SurfHandler>();
    purgeAndClear<MaterialHandler>();
    purgeAndClear<TexHandler>();
    purgeAndClear<SoundDataHandler>();
    purgeAndClear<SoundHandler>();
    purgeAndClear<GeomHandler>();
    purgeAndClear<RendererHandler>();
    // Configuration files are kept for the whole run; nothing reads them after the game.
    std::lock_guard<std::recursive_mutex> hold(ConfigHandler::lock());
    // The lock is held until the function returns. The mutex is recursive, so code called here can
    // take it again on this thread without blocking itself.
    ConfigHandler::clear();
}

namespace {

int startAndRun(TraceScope& trace)
{
    trace << "initializing SDL" << std::endl;
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
        trace << "unable to initialize SDL, exiting: " << SDL_GetError() << std::endl;
        return 1;
    }
    SDL_EnableUNICODE(1);
    trace << std::endl;

    trace << "initializing GL attributes" << std::endl;
    setGLAttributes();

    trace << "reading config file" << std::endl;
    auto ownedSettings = std::make_unique<ConfigFile>();
    // The global only borrows the object, which dies with this function. Each return from here on
    // therefore sets it back to null first.
    settings = ownedSettings.get();
    // Defaults go in before the file is loaded, so that the file has the last word.
    setSettingDefaults(*settings);
    settings->load("data/config/settings.cfg");
    const VideoRequest req = videoRequestFrom(*settings);
    // Has to precede openWindow, because multisampling is fixed when the framebuffer is created.
    // With 0 samples the two attributes are left alone.
    if (req.fsaaSamples) {
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, req.fsaaSamples);
    }

    trace << "initializing video mode" << std::endl;
    SDL_Surface* screen = openWindow(trace, req);
    if (!screen) {
        trace << "unable to initialize video mode, exiting" << std::endl;
        SDL_Quit();
        settings = nullptr;
        return 1;
    }
    setIcon();

    trace << "initializing engine" << std::endl;
    Engine::init(screen);

    trace << "initializing basic GL stuff" << std::endl;
    if (!setUpGL(trace, req.anisotropy)) {
        // SDL is already running at this point, so an early return has to shut it down as well.
        SDL_Quit();
        settings = nullptr;
        return 1;
    }

    logGLInformation(trace);

    trace << "clearing framebuffer" << std::endl;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    trace << "initializing standard resources" << std::endl;
    installProceduralImages();

    trace << "initializing game resources" << std::endl;
    registerGameResources();

    showLoadingScreen();

    trace << "initializing game" << std::endl;
    Game::init();
    trace << "starting game" << std::endl;
    trace << std::endl;
    Game::run();

    trace << "exiting" << std::endl;
    trace << "average FPS: " << averageFps(Engine::framesDrawn, Engine::realTime - Engine::startTime) << std::endl;

    trace << "cleaning up after game" << std::endl;
    Game::shutdown();

    trace << "freeing resources" << std::endl;
    freeResources();

    trace << "freeing framebuffer" << std::endl;
    SDL_FreeSurface(screen);
    trace << "quitting SDL" << std::endl;
    trace << std::endl;
    SDL_Quit();

    settings = nullptr;
    return 0;
}

}  // namespace

int runClient()
{
    // Truncation makes each run start with an empty log.
    std::ofstream log("game.log", std::ios::out | std::ios::trunc);
    if (!log)
        std::cerr << "client: cannot write game.log" << std::endl;
    // From here std::cout writes into a buffer owned by the local log, so the old buffer must be
    // back before log is destroyed.
    std::streambuf* oldBuffer = std::cout.rdbuf(log.rdbuf());
    // The classic locale keeps numbers in the log in one form, with a decimal point and no digit
    // grouping.
    std::locale oldLocale = std::cout.imbue(std::locale::classic());
    TraceScope::setEnabled(true);
    int result;
    {
        // Its leaving line is the last line of the log, on every way out.
        TraceScope trace("main");
        result = startAndRun(trace);
    }
    // Flushed while the log's buffer is still attached, so pending text reaches the file. Only
    // then are the locale and buffer restored and the file closed.
    std::cout.flush();
    std::cout.imbue(oldLocale);
    std::cout.rdbuf(oldBuffer);
    log.close();
    return result;
}
