/*
 * Starts, wires, steps and shuts down the GUI, network, audio, physics and game world through
 * small free functions. They share the globals Game::physics, Game::world and Game::packetHandler,
 * and those that call into the physics or the world do nothing while that pointer is null. Order
 * matters: replacePhysicsWorld() comes before createGameWorld(), which hands the physics pointer
 * to the world, and a later replacement needs givePhysicsToWorld(). At the end deleteGameWorld()
 * frees world and physics together, ahead of releasePhysicsSdk().
 */
#include "audio/al.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "client/game/car_links.h"
#include "engine/settings.h"
#include "client/game/game.h"
#include "client/gui/game_gui.h"
#include "client/game/game_world.h"
#include "client/net/net_client.h"
#include "client/game/option_texts.h"
#include "client/net/packet_handler.h"
#include "client/game/steps.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "physics/mesh_handlers.h"
#include "render/scene_contacts.h"
#include "render/textures.h"

// Each body below is filled by the subsystem its declaration names.

namespace {
phys::Scene* currentScene() { return Game::physics ? Game::physics->scene : nullptr; }
}  // namespace

void startGui() { GameGUI::init(); }
void startNetworking() { NetClient::init(); }
void startAudio() { AL::init(); }
void showOptionWidget(const OptionWidget& w)
{
    // The kind decides which one field counts: text, selected or value. A kind without a case
    // changes nothing.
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
void setPlayerInfo(const std::string& callsign, float clientPort)
{
    // The cast cuts off a fraction, so 7777.9 becomes 7777. A float holds whole numbers up to
    // 16777216 exactly, so no port number loses digits.
    NetClient::setInfo(callsign, static_cast<int>(clientPort));
}
void startMusicThread() { AL::startMusic(); }
void setVolumes(float master, float effects, float music)
{
    setMasterVol(master);
    AL::effectsVolume = effects;
    modifyMusic(VOLUME, music);
}
void acquireCrossHairs()
{
    Game::crossHairs[0] = TexHandler::aquire("gunCrossHair");
    Game::crossHairs[1] = TexHandler::aquire("cameraCrossHair");
    Game::zoomCrossHair = TexHandler::aquire("zoomCrossHair");
}
void playMusic() { modifyMusic(PLAY, 0.0f); }
void preloadSounds() { SoundHandler::preloadAll(); }

void unloadLevel()
{
    if (Game::world)
        Game::world->changeLevel("");
}
void replacePhysicsWorld()
{
    // Unload the level first, as its cars and scene belong to the old physics world. An existing
    // Game::world keeps the old pointer until givePhysicsToWorld() runs.
    delete Game::physics;
    Game::physics = new AgeiaSim(settings);
}
int collisionGroup(const char* name) { return CollisionGroups::getGroup(name); }
void disableGroupCollision(int a, int b)
{
    // Negative ids are skipped because the cast to uint16_t would turn -1 into 65535, a different
    // group.
    if (phys::Scene* scene = currentScene(); scene && a >= 0 && b >= 0)
        scene->setGroupCollisionFlag(static_cast<uint16_t>(a), static_cast<uint16_t>(b), false);
}
void setContactReportFlags(int a, int b, unsigned flags)
{
    if (phys::Scene* scene = currentScene(); scene && a >= 0 && b >= 0)
        scene->setActorGroupPairFlags(static_cast<uint16_t>(a), static_cast<uint16_t>(b), flags);
}
void givePhysicsToWorld()
{
    if (Game::world)
        Game::world->physics = Game::physics;
}
void setPhysicsVisualization()
{
    if (Game::physics)
        Game::physics->setVisualization();
}

void createGameWorld()
{
    installSceneContactHooks();  // before the first physics step
    installCarLinks();           // before the first car
    Game::world = new GameWorld(Game::physics);
    GameWorld::luaWorld = Game::world;
}
void createPacketHandler()
{
    Game::packetHandler = new GamePacketHandler();
    NetClient::setHandler(Game::packetHandler);
}
void preloadCar(int type, const char* name, const char* const weapons[3])
{
    if (!Game::world)
        return;
    // A string_view built from a C string measures its length, so none of the three weapon
    // pointers may be null.
    const std::string_view names[3] = {weapons[0], weapons[1], weapons[2]};
    Game::world->addCar(0, type, name, names);
}
void removePreloadedCar()
{
    if (Game::world)
        Game::world->removeCar(0);
}
void showLoginPopup() { GameGUI::showLoginPopup(); }

void startPhysicsStep()
{
    if (Game::physics)
        Game::physics->simulate(TIMESTEP);
}
void fetchPhysicsResults()
{
    if (Game::physics)
        Game::physics->getResults();
}

void stopMusic() { modifyMusic(STOP, 0.0f); }
void disconnectFromServer() { NetClient::disconnect(); }
void deletePacketHandler()
{
    // After this the receive thread cannot reach the handler any more.
    NetClient::setHandler(nullptr);
    delete Game::packetHandler;
    Game::packetHandler = nullptr;
}
void deleteGameWorld()
{
    // The world's destructor deletes its own physics pointer, which is the same object as
    // Game::physics, so deleting both here would free it twice.
    if (Game::world)
        delete Game::world;  // with its physics world
    else
        delete Game::physics;
    Game::world = nullptr;
    GameWorld::luaWorld = nullptr;
    Game::physics = nullptr;
}
void freeMeshRegistries() { teardownMeshRegistries(); }
void releasePhysicsSdk()
{
    // Both pointers are cleared after release, so a second call does nothing.
    if (AgeiaSim::cooking)
        AgeiaSim::cooking->closeCooking();
    AgeiaSim::cooking = nullptr;
    if (AgeiaSim::sdk)
        AgeiaSim::sdk->release();
    AgeiaSim::sdk = nullptr;
}
void stopReceiveThread() { NetClient::stopReceiveThread(); }
void destroyPeers() { NetClient::destroyPeers(); }
// The receive thread takes the GUI lock, so stopReceiveThread() has to come first.
void destroyGuiMutex() { GameGUI::destroyMutex(); }
void destroyGui() { GameGUI::destroy(); }
void shutdownAudio() { AL::shutdown(); }
