#include "client/game/game.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdlib>

#include "engine/engine.h"
#include "engine/settings.h"
#include "client/game/frame_log.h"
#include "client/game/main_loop.h"
#include "client/game/option_texts.h"
#include "client/game/steps.h"
#include "core/byte_handler.h"
#include "core/config_file.h"
#include "core/trace.h"

namespace Game {

AgeiaSim* physics = nullptr;
GameWorld* world = nullptr;
GamePacketHandler* packetHandler = nullptr;

const char* const GROUP_NAMES[NUM_GROUPS] = {"NC",     "dynamic",   "normal",       "myCar",      "specialParticles",
                                             "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"};
int groups[NUM_GROUPS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

const GroupPair NON_COLLIDING[23] = {
    {GROUP_NC, GROUP_NORMAL},
    {GROUP_NC, GROUP_DYNAMIC},
    {GROUP_NC, GROUP_NC},
    {GROUP_NC, GROUP_MY_CAR},
    {GROUP_NC, GROUP_SPECIAL_PARTICLES},
    {GROUP_NC, GROUP_MOVING},
    {GROUP_NC, GROUP_EXPLOSION},
    {GROUP_NC, GROUP_MY_AUX_OBJECTS},
    {GROUP_NC, GROUP_AUX_OBJECTS},
    {GROUP_NC, GROUP_DYNAMIC_NO_STATIC},
    {GROUP_SPECIAL_PARTICLES, GROUP_DYNAMIC},
    {GROUP_SPECIAL_PARTICLES, GROUP_MY_CAR},
    {GROUP_SPECIAL_PARTICLES, GROUP_MOVING},
    {GROUP_SPECIAL_PARTICLES, GROUP_EXPLOSION},
    {GROUP_SPECIAL_PARTICLES, GROUP_MY_AUX_OBJECTS},
    {GROUP_SPECIAL_PARTICLES, GROUP_AUX_OBJECTS},
    {GROUP_SPECIAL_PARTICLES, GROUP_DYNAMIC_NO_STATIC},
    {GROUP_DYNAMIC, GROUP_AUX_OBJECTS},
    {GROUP_DYNAMIC_NO_STATIC, GROUP_AUX_OBJECTS},
    {GROUP_DYNAMIC_NO_STATIC, GROUP_NORMAL},
    {GROUP_MY_CAR, GROUP_MY_AUX_OBJECTS},
    {GROUP_MY_AUX_OBJECTS, GROUP_MY_AUX_OBJECTS},
    {GROUP_AUX_OBJECTS, GROUP_AUX_OBJECTS},
};

const GroupPair CONTACT_REPORTING[13] = {
    {GROUP_DYNAMIC, GROUP_DYNAMIC},
    {GROUP_DYNAMIC, GROUP_NORMAL},
    {GROUP_DYNAMIC, GROUP_MY_CAR},
    {GROUP_DYNAMIC, GROUP_MOVING},
    {GROUP_DYNAMIC, GROUP_EXPLOSION},
    {GROUP_DYNAMIC, GROUP_MY_AUX_OBJECTS},
    {GROUP_DYNAMIC, GROUP_DYNAMIC_NO_STATIC},
    {GROUP_MY_CAR, GROUP_NORMAL},
    {GROUP_MY_CAR, GROUP_MY_CAR},
    {GROUP_MY_CAR, GROUP_MOVING},
    {GROUP_MY_CAR, GROUP_EXPLOSION},
    {GROUP_MY_CAR, GROUP_AUX_OBJECTS},
    {GROUP_MY_CAR, GROUP_DYNAMIC_NO_STATIC},
};

const PreloadCar PRELOAD_CARS[8] = {
    {0, "Scout", {"M79", "M2 Machine Gun", ""}},
    {0, "Interceptor", {"Sniper .50cal", "", ""}},
    {0, "Vanguard", {"Grenade Sniper", "", ""}},
    {0, "Reaper", {"Minigun", "", ""}},
    {1, "Scout", {"", "", ""}},
    {1, "Interceptor", {"", "", ""}},
    {1, "Vanguard", {"", "", ""}},
    {1, "Reaper", {"", "", ""}},
};

Texture2D* crossHairs[2] = {nullptr, nullptr};
Texture2D* zoomCrossHair = nullptr;
int frames = 1;
int frameMillis = 1;
bool firstWorld = true;
bool guiVisible = true;

void init()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    applySettings();
    createWorld();
}

void applySettings()
{
    const ConfigFile& s = *settings;
    startGui();
    startNetworking();
    startAudio();
    for (const OptionWidget& w : optionWidgets(s))
        showOptionWidget(w);
    setPlayerInfo(s.getString("callsign", "Player"), s.getFloat("clientport", 0.0f));
    startMusicThread();
    setVolumes(s.getFloat("masterVolume", 50.0f) * 0.01f, s.getFloat("effectsVolume", 100.0f) * 0.01f,
               s.getFloat("musicVolume", 50.0f) * 0.01f);
    acquireCrossHairs();
    playMusic();
    preloadSounds();
}

void createPhysics()
{
    unloadLevel();
    replacePhysicsWorld();
    for (int i = 0; i < NUM_GROUPS; ++i)
        groups[i] = collisionGroup(GROUP_NAMES[i]);
    for (const GroupPair& p : NON_COLLIDING)
        disableGroupCollision(groups[p.a], groups[p.b]);
    for (const GroupPair& p : CONTACT_REPORTING)
        setContactReportFlags(groups[p.a], groups[p.b], CONTACT_REPORT_FLAGS);
    givePhysicsToWorld();
    setPhysicsVisualization();
}

void createWorld()
{
    createPhysics();
    createGameWorld();
    createPacketHandler();
    playMusic();
    if (firstWorld) {
        for (const PreloadCar& car : PRELOAD_CARS)
            preloadCar(car.type, car.name, car.weapons);
        removePreloadedCar();
        firstWorld = false;
    }
    showLoginPopup();
}

namespace {
// The main loop's calls into the engine, the physics step, the game and GL.
class GameLoop : public LoopHost {
public:
    explicit GameLoop(FrameLog& log) : frameLog(log) {}
    uint32_t ticks() override { return Engine::ticks(); }
    void yield() override { SDL_Delay(1); }
    void swapBuffers() override { SDL_GL_SwapBuffers(); }
    bool quitRequested() override
    {
        if (Engine::stopSignalled())
            Engine::quit = true;
        return Engine::quit;
    }
    void step() override
    {
        Engine::pollEvents();
        fetchPhysicsResults();
        update();
    }
    void startPhysicsStep() override { ::startPhysicsStep(); }
    void finishDrawing() override { glFinish(); }
    void render(float alpha) override
    {
        Game::render(alpha);
        glFlush();
        Engine::updateFrame();
    }
    void frameDone(uint32_t frameStart) override
    {
        ++frames;
        const uint32_t now = Engine::ticks();
        frameMillis += static_cast<int>(now - frameStart);
        frameLog.frame(now, Engine::framesDrawn);
    }

private:
    FrameLog& frameLog;
};
}  // namespace

void run()
{
    purgeSoundHandler();
    purgeSoundDataHandler();
    purgeMaterialHandler();
    purgeTexHandler();
    purgeSurfHandler();
    ByteHandler::purge();
    purgeGeomHandler();
    purgeRendererHandler();

    ::startPhysicsStep();
    Engine::resetClocks();

    FrameLog frameLog(std::getenv("CV_FRAME_LOG"));
    GameLoop loop(frameLog);
    runMainLoop(loop, Engine::simTime);
}

void destroyWorld()
{
    stopMusic();
    disconnectFromServer();
    deletePacketHandler();
    deleteGameWorld();
    packetHandler = nullptr;
    world = nullptr;
    physics = nullptr;
}

void destroySystems()
{
    freeMeshRegistries();
    releasePhysicsSdk();
    stopReceiveThread();
    destroyPeers();
    destroyGuiMutex();
    destroyGui();
    shutdownAudio();
}

void shutdown()
{
    destroyWorld();
    destroySystems();
    TraceScope trace("Game::shutdown");
    trace << "Average msecs per frame: " << static_cast<float>(frameMillis) / static_cast<float>(frames) << std::endl;
}

}  // namespace Game
