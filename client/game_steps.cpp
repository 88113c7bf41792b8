/*
 * Carries out the audio steps of the game's set-up and teardown and fetches the cross-hair
 * textures. Music commands all go through modifyMusic, with the command first and a value second.
 * The results of the texture step are left in Game's shared fields for other code to use.
 */
#include "audio/al.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "client/game.h"
#include "client/option_texts.h"
#include "client/steps.h"
#include "render/textures.h"

// Each body below is filled by the subsystem its declaration names.

void startGui() {}
void startNetworking() {}
void startAudio() { AL::init(); }
void showOptionWidget(const OptionWidget&) {}
void setPlayerInfo(const std::string&, float) {}
void startMusicThread() { AL::startMusic(); }
void setVolumes(float master, float effects, float music)
{
    setMasterVol(master);
    // The effects level is a plain shared variable, while the master and music levels are handed
    // over by calls.
    AL::effectsVolume = effects;
    modifyMusic(VOLUME, music);
}
void acquireCrossHairs()
{
    // Slot 0 is the gun's and slot 1 the camera's, so code that indexes the array depends on this
    // order.
    Game::crossHairs[0] = TexHandler::aquire("gunCrossHair");
    Game::crossHairs[1] = TexHandler::aquire("cameraCrossHair");
    Game::zoomCrossHair = TexHandler::aquire("zoomCrossHair");
}
void playMusic() { modifyMusic(PLAY, 0.0f); }
void preloadSounds() { SoundHandler::preloadAll(); }

void unloadLevel() {}
void replacePhysicsWorld() {}
// Every name gives -1, which the two functions below accept because they ignore their arguments.
int collisionGroup(const char*) { return -1; }
void disableGroupCollision(int, int) {}
void setContactReportFlags(int, int, unsigned) {}
void givePhysicsToWorld() {}
void setPhysicsVisualization() {}

void createGameWorld() {}
void createPacketHandler() {}
void preloadCar(int, const char*, const char* const[3]) {}
void removePreloadedCar() {}
void showLoginPopup() {}

void startPhysicsStep() {}
void fetchPhysicsResults() {}

void stopMusic() { modifyMusic(STOP, 0.0f); }
void disconnectFromServer() {}
void deletePacketHandler() {}
void deleteGameWorld() {}
void freeMeshRegistries() {}
void releasePhysicsSdk() {}
void stopReceiveThread() {}
void destroyPeers() {}
void destroyGuiMutex() {}
void destroyGui() {}
void shutdownAudio() { AL::shutdown(); }
