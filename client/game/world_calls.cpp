/*
 * Connects the game world to the network client, the packet handler, the GUI, the sky and the
 * debug overlay. Nothing is cached: each query reads the subsystem's current state when it is
 * called.
 */
#include "client/game/world_calls.h"

#include "client/game/game.h"
#include "client/gui/game_gui.h"
#include "client/net/net_client.h"
#include "client/net/packet_handler.h"
#include "objects/debug_overlay.h"
#include "render/skybox.h"

// Each body below is filled by the subsystem its declaration names.

bool isConnected() { return NetClient::isConnected(); }
bool isOnline() { return NetClient::online; }
int currentGameMode() { return NetClient::gameMode; }
bool isMatchEnded() { return NetClient::gameEnded; }

// Hands out the shared object itself, so a change made through the reference is seen by all other
// users of NetClient::localPlayer.
protocol::PlayerInfo& localPlayer() { return NetClient::localPlayer; }

void sendToServer(const protocol::Bytes& message) { NetClient::send(message); }
std::string timeLeftText() { return NetClient::timeLeftText(); }

void processNetworkQueues()
{
    // The handler exists for only part of the run, and its pointer is cleared on deletion; without
    // one the step is skipped.
    if (Game::packetHandler)
        Game::packetHandler->processQueues();
}
void sendOwnPosition()
{
    if (Game::packetHandler)
        Game::packetHandler->sendPosition();
}

void updateGui(bool gameInput, bool showLoadout) { GameGUI::update(gameInput, showLoadout); }
void drawGui() { GameGUI::render(); }
void showCentreMessage(const std::string& first, const std::string& second) { GameGUI::setCenterMessage(first, second); }
void clearCentreMessage() { GameGUI::clearCenterMessage(); }
// The arguments change places: the GUI call takes the text first and the window second.
void setGuiText(const char* window, const std::string& text) { GameGUI::setWindowTextUtf8(text, window); }

void addSkybox(SceneManager* scene, const Pose* target) { createSkybox(scene, target); }
void clearDebugArrows() { DebugOverlay::clearArrows(); }
void drawDebugOverlay() { DebugOverlay::draw(); }
