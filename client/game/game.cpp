/*
 * Brings the game up, runs it and takes it down again. init starts the subsystems from the
 * settings, then builds the physics world, the game world and the packet handler; run starts a
 * first physics step and hands control to the main loop through GameLoop. Each loop step fetches
 * the results of the physics step started before it, then updates the game. The pointers and group
 * numbers here are shared with the game step, and createPhysics renews them at a level change.
 * Teardown frees the worlds before the libraries they were built on.
 */
#include "client/game/game.h"

#include <GL/glew.h>
#include <SDL.h>

#include <cstdlib>

#include "engine/engine.h"
#include "engine/settings.h"
#include "client/game/frame_log.h"
#include "client/game/main_loop.h"
#include "client/game/option_texts.h"
#include "audio/al.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "client/game/car_links.h"
#include "client/game/game_world.h"
#include "client/gui/game_gui.h"
#include "client/net/net_client.h"
#include "client/net/packet_handler.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "physics/mesh_handlers.h"
#include "platform/physics/scene.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/scene_contacts.h"
#include "render/textures.h"
#include "core/byte_handler.h"
#include "core/config_file.h"
#include "core/trace.h"

namespace Game {

// Once a GameWorld exists, deleting that world also frees this one; see deleteGameWorld.
AgeiaSim* physics = nullptr;
GameWorld* world = nullptr;
GamePacketHandler* packetHandler = nullptr;

// The order must match GroupIndex, since createPhysics stores the number of GROUP_NAMES[i] in
// groups[i].
const char* const GROUP_NAMES[NUM_GROUPS] = {"NC",     "dynamic",   "normal",       "myCar",      "specialParticles",
                                             "moving", "explosion", "myAuxObjects", "auxObjects", "dynamicNoStatic"};
// -1 marks a group without a number; the pair loops in createPhysics and groupMaskWithout skip
// such entries.
int groups[NUM_GROUPS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// NC is paired with all ten groups, itself included. Among the named groups, specialParticles is
// left to collide with normal and with itself.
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

// None of these pairs is listed in NON_COLLIDING. The aux groups appear crosswise, dynamic with
// myAuxObjects and myCar with auxObjects, because the two opposite pairs are switched off there.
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

// The four names come once under each type. The five weapons are spread over the type 0 cars, so
// that each is named once.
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

// Null until applySettings has fetched them; the drawing code tests for null.
Texture2D* crossHairs[2] = {nullptr, nullptr};
Texture2D* zoomCrossHair = nullptr;
// Both start at 1 so that the average in shutdown cannot divide by zero when no frame was drawn.
int frames = 1;
int frameMillis = 1;
bool firstWorld = true;
bool guiVisible = true;

// The settings come first because createWorld already uses the network client, the music and the
// GUI.
void init()
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    applySettings();
    createWorld();
}

namespace {
void showOptionWidget(const OptionWidget& w)
{
    switch (w.kind) {
    case OptionWidget::TEXT:
        GameGUI::setWindowTextUtf8(w.text, w.window);
        break;
    case OptionWidget::CHECKBOX:
        GameGUI::setWindowSelected(w.window, w.selected);
        break;
    case OptionWidget::SLIDER:
        GameGUI::setWindowValue(w.window, w.value);
        break;
    }
}

// Null while there is no physics world, which lets createPhysics skip its rules instead of
// failing.
phys::Scene* currentScene() { return physics ? physics->scene : nullptr; }
}  // namespace

void applySettings()
{
    // The settings must have been created before this call, as the pointer is dereferenced
    // untested.
    const ConfigFile& s = *settings;
    // GUI, network and sound are initialised before the widgets, the player info and the volumes
    // below are handed to them.
    GameGUI::init();
    NetClient::init();
    AL::init();
    for (const OptionWidget& w : optionWidgets(s))
        showOptionWidget(w);
    NetClient::setInfo(s.getString("callsign", "Player"), static_cast<int>(s.getFloat("clientport", 0.0f)));
    AL::startMusic();
    // Volumes are stored as percentages: 50 becomes a factor of 0.5.
    setMasterVol(s.getFloat("masterVolume", 50.0f) * 0.01f);
    AL::effectsVolume = s.getFloat("effectsVolume", 100.0f) * 0.01f;
    modifyMusic(VOLUME, s.getFloat("musicVolume", 50.0f) * 0.01f);
    crossHairs[0] = TexHandler::aquire("gunCrossHair");
    crossHairs[1] = TexHandler::aquire("cameraCrossHair");
    zoomCrossHair = TexHandler::aquire("zoomCrossHair");
    modifyMusic(PLAY, 0.0f);
    SoundHandler::preloadAll();
}

void createPhysics()
{
    if (world)
        world->changeLevel("");  // the old level goes with the old physics world
    delete physics;
    physics = new AgeiaSim(settings);
    // The rules belong to the scene just replaced, and the new world may number its groups
    // differently, so the numbers are looked up again and both tables applied again.
    for (int i = 0; i < NUM_GROUPS; ++i)
        groups[i] = CollisionGroups::getGroup(GROUP_NAMES[i]);
    phys::Scene* scene = currentScene();
    for (const GroupPair& p : NON_COLLIDING)
        if (scene && groups[p.a] >= 0 && groups[p.b] >= 0)
            scene->setGroupCollisionFlag(static_cast<uint16_t>(groups[p.a]), static_cast<uint16_t>(groups[p.b]), false);
    for (const GroupPair& p : CONTACT_REPORTING)
        if (scene && groups[p.a] >= 0 && groups[p.b] >= 0)
            scene->setActorGroupPairFlags(static_cast<uint16_t>(groups[p.a]), static_cast<uint16_t>(groups[p.b]),
                                          CONTACT_REPORT_FLAGS);
    // The game world outlives the old physics world and would keep a dangling pointer. On the
    // first call there is no game world yet; createGameWorld passes the pointer to its
    // constructor.
    if (world)
        world->physics = physics;
    physics->setVisualization();
}

void createGameWorld()
{
    installSceneContactHooks();  // before the first physics step
    installCarLinks();           // before the first car
    world = new GameWorld(physics);
    GameWorld::luaWorld = world;
}

void deleteGameWorld()
{
    // Deleting both would free the physics world twice.
    if (world)
        delete world;  // with its physics world
    else
        delete physics;
    // The null pointers turn the step functions into no-ops, and a second call here then has
    // nothing to free.
    world = nullptr;
    GameWorld::luaWorld = nullptr;
    physics = nullptr;
}

void startPhysicsStep()
{
    if (physics)
        physics->simulate(TIMESTEP);
}

void fetchPhysicsResults()
{
    if (physics)
        physics->getResults();
}

void createWorld()
{
    // The game world is constructed on the physics world, so this order is fixed.
    createPhysics();
    createGameWorld();
    packetHandler = new GamePacketHandler();
    NetClient::setHandler(packetHandler);
    modifyMusic(PLAY, 0.0f);
    // Done once per run; a later call of createWorld skips it.
    if (firstWorld) {
        // Remote slot 0 holds each kind once, so that every car's files are loaded.
        for (const PreloadCar& car : PRELOAD_CARS) {
            const std::string_view names[3] = {car.weapons[0], car.weapons[1], car.weapons[2]};
            world->addCar(0, car.type, car.name, names);
        }
        world->removeCar(0);
        firstWorld = false;
    }
    GameGUI::showLoginPopup();
}

namespace {
// The main loop's calls into the engine, the physics step, the game and GL.
class GameLoop : public LoopHost {
public:
    // Keeps a reference, so the log has to outlive the loop; run declares the log first.
    explicit GameLoop(FrameLog& log) : frameLog(log) {}
    uint32_t ticks() override { return Engine::ticks(); }
    void yield() override { SDL_Delay(1); }
    void swapBuffers() override { SDL_GL_SwapBuffers(); }
    bool quitRequested() override
    {
        // The stop signal is copied into Engine::quit, so both ways of ending go through one flag.
        if (Engine::stopSignalled())
            Engine::quit = true;
        return Engine::quit;
    }
    void step() override
    {
        Engine::pollEvents();
        // The running physics step is finished before update, which may move bodies or, at a level
        // change, delete the whole physics world.
        fetchPhysicsResults();
        update();
    }
    // Without the Game:: prefix this member would call itself without end.
    void startPhysicsStep() override { Game::startPhysicsStep(); }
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
        // The unsigned difference survives a wrap of the clock: from 4294967290 to 5 it gives 11.
        frameMillis += static_cast<int>(now - frameStart);
        frameLog.frame(now, Engine::framesDrawn);
    }

private:
    FrameLog& frameLog;
};
}  // namespace

void run()
{
    SoundHandler::purge();
    SoundDataHandler::purge();
    MaterialHandler::purge();
    TexHandler::purge();
    SurfHandler::purge();
    ByteHandler::purge();
    GeomHandler::purge();
    RendererHandler::purge();

    // The loop's step begins by fetching results, so one physics step has to be under way before
    // it.
    startPhysicsStep();
    Engine::resetClocks();

    // getenv gives null when the variable is not set, which leaves the log off.
    FrameLog frameLog(std::getenv("CV_FRAME_LOG"));
    GameLoop loop(frameLog);
    runMainLoop(loop, Engine::simTime);
}

void destroyWorld()
{
    modifyMusic(STOP, 0.0f);
    // Disconnects while the handler is still installed; it is detached next and freed last.
    NetClient::disconnect();
    // After this the receive thread cannot reach the handler any more.
    NetClient::setHandler(nullptr);
    delete packetHandler;
    packetHandler = nullptr;
    deleteGameWorld();
}

void destroySystems()
{
    // Call this after destroyWorld, because a physics scene must be gone before its SDK is
    // released.
    teardownMeshRegistries();
    if (AgeiaSim::cooking)
        AgeiaSim::cooking->closeCooking();
    AgeiaSim::cooking = nullptr;
    if (AgeiaSim::sdk)
        AgeiaSim::sdk->release();
    AgeiaSim::sdk = nullptr;
    // The receive thread ends before the peers and the GUI mutex are destroyed, so it cannot be
    // using them at that moment.
    NetClient::stopReceiveThread();
    NetClient::destroyPeers();
    GameGUI::destroyMutex();
    GameGUI::destroy();
    AL::shutdown();
}

void shutdown()
{
    destroyWorld();
    destroySystems();
    TraceScope trace("Game::shutdown");
    // The starting values of 1 hardly show: 1000 frames of 16 ms give 16001 / 1001, about 15.98.
    trace << "Average msecs per frame: " << static_cast<float>(frameMillis) / static_cast<float>(frames) << std::endl;
}

}  // namespace Game
