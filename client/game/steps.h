#pragma once
// The start-up, set-up and teardown steps that hand work to the other subsystems.
// Each is one small function; a step whose subsystem is not in the build yet does
// nothing, and its comment names what fills it. The order of the calls lives in
// startup.cpp and game.cpp.

#include <string>

struct OptionWidget;
class TraceScope;

// ---- start-up (startup_steps.cpp) ---------------------------------------------

void setUpBasicGL();             // render: initGL (shading, culling, depth test, viewport, frustum)
void limitAnisotropy(TraceScope& trace, int wanted);  // render: maxAnisotropy = wanted, held to the hardware limit
                                                     // (1 without the extension) and to what the renderer affords,
                                                     // with a line on the trace when that lowers it
void makeProceduralImages();     // render: installProceduralImages
void registerTextures();         // render: "terraincolor" and "loadingScreen" surfaces and texture, data/textures.mat
void registerMaterials();        // render: "standard" and "simple" materials, data/materials.mat
void registerSounds();           // audio: "whnoise" data and sound, data/sounds.sfx
void registerParticleCoords();   // render: the "particleTexCoords" geometry of 1024 quads
void registerRenderers();        // render: "standard" and the four particle renderers

// Registries purged when the main loop starts and freed (purged, then cleared) at exit.
void purgeSoundHandler();        // audio: SoundHandler::purge
void purgeSoundDataHandler();    // audio: SoundDataHandler::purge
void purgeMaterialHandler();     // render: MaterialHandler::purge
void purgeTexHandler();          // render: TexHandler::purge
void purgeSurfHandler();         // render: SurfHandler::purge
void purgeGeomHandler();         // render: GeomHandler::purge
void purgeRendererHandler();     // render: RendererHandler::purge
void freeRenderCaches();         // render: the font cache, while the GL context exists
void freeSurfHandler();          // render: SurfHandler purge and clear
void freeMaterialHandler();      // render: MaterialHandler purge and clear
void freeTexHandler();           // render: TexHandler purge and clear
void freeSoundDataHandler();     // audio: SoundDataHandler purge and clear
void freeSoundHandler();         // audio: SoundHandler purge and clear
void freeGeomHandler();          // render: GeomHandler purge and clear
void freeRendererHandler();      // render: RendererHandler purge and clear

// ---- game set-up, loop and teardown (game_steps.cpp) ---------------------------

void startGui();                                 // GUI: GameGUI::init
void startNetworking();                          // networking: NetClient::init (starts the receive thread)
void startAudio();                               // audio: AL::init
void showOptionWidget(const OptionWidget& w);    // GUI: window text, check box or slider value
void setPlayerInfo(const std::string& callsign, float clientPort);  // networking: NetClient::setInfo
void startMusicThread();                         // audio: AL::startMusic
void setVolumes(float master, float effects, float music);  // audio: setMasterVol, AL::effectsVolume, modifyMusic VOLUME (fractions of 1)
void acquireCrossHairs();                        // render: TexHandler::aquire into Game::crossHairs and Game::zoomCrossHair
void playMusic();                                // audio: modifyMusic PLAY
void preloadSounds();                            // audio: SoundHandler::preloadAll

void unloadLevel();                              // game world: GameWorld::changeLevel with no level, when a world exists
void replacePhysicsWorld();                      // physics: delete Game::physics, create a new AgeiaSim
int collisionGroup(const char* name);            // physics: CollisionGroups::getGroup (-1 until then)
void disableGroupCollision(int a, int b);        // physics: shape-group collision off for the pair
void setContactReportFlags(int a, int b, unsigned flags);  // physics: actor-group pair flags
void givePhysicsToWorld();                       // game world: the world takes Game::physics, when a world exists
void setPhysicsVisualization();                  // physics: AgeiaSim::setVisualization

void createGameWorld();                          // game world: new GameWorld into Game::world and GameWorld::luaWorld
void createPacketHandler();                      // packet handler: new GamePacketHandler into Game::packetHandler and NetClient::handler
void preloadCar(int type, const char* name, const char* const weapons[3]);  // game world: GameWorld::addCar into remote slot 0
void removePreloadedCar();                       // game world: unload, delete and empty remote slot 0 when it holds a car
void showLoginPopup();                           // GUI: GameGUI::showLoginPopup

void startPhysicsStep();                         // physics: AgeiaSim::simulate with TIMESTEP
void fetchPhysicsResults();                      // physics: AgeiaSim::getResults (contact reports reach their listeners)

void stopMusic();                                // audio: modifyMusic STOP
void disconnectFromServer();                     // networking: NetClient::disconnect
void deletePacketHandler();                      // packet handler: delete it, clear Game::packetHandler
void deleteGameWorld();                          // game world: delete it (and its physics world), clear Game::world and Game::physics
void freeMeshRegistries();                       // physics: convex, triangle and heightfield registries: purge, debug, clear
void releasePhysicsSdk();                        // physics: close cooking, release the SDK
void stopReceiveThread();                        // networking: clear the run flag and join
void destroyPeers();                             // networking: the game peer and the master peer
void destroyGuiMutex();                          // GUI: GameGUI::mutex
void destroyGui();                               // GUI: the GUI system and its renderer
void shutdownAudio();                            // audio: AL::shutdown
