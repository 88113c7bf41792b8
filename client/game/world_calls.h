#pragma once
// What the game world and the game step ask of subsystems that are not in the build
// yet: client networking, the packet handler, the GUI, the sky and the debug overlay.
// Each is one small function whose comment names what fills it; until then it does
// nothing (or answers as an offline client with no GUI would).

#include <string>

#include "protocol/messages.h"
#include "protocol/player_info.h"

class SceneManager;
struct Pose;

// ---- networking ------------------------------------------------------------------

bool isConnected();       // networking: the game peer exists and is active, and NetClient::online
bool isOnline();          // networking: NetClient::online (where a level's scene file is read from)
int currentGameMode();    // networking: NetClient::gameMode
bool isMatchEnded();      // networking: NetClient::gameEnded
protocol::PlayerInfo& localPlayer();  // networking: NetClient::localPlayer
// networking: to the server with high priority, reliable and ordered, channel 0, when connected.
void sendToServer(const protocol::Bytes& message);
std::string timeLeftText();  // networking: NetClient::timeLeftText

// ---- packet handler ----------------------------------------------------------------

void processNetworkQueues();  // packet handler: GamePacketHandler::processQueues
void sendOwnPosition();       // packet handler: GamePacketHandler::sendPosition

// ---- GUI -------------------------------------------------------------------------

void updateGui(bool gameInput, bool showLoadout);  // GUI: GameGUI::update
void drawGui();                                    // GUI: the GUI drawn under GameGUI::mutex
void showCentreMessage(const std::string& first, const std::string& second);  // GUI: the centre message
void clearCentreMessage();                                                  // GUI: the centre message
void setGuiText(const char* window, const std::string& text);              // GUI: a window's text

// ---- sky and debug overlay --------------------------------------------------------

void addSkybox(SceneManager* scene, const Pose* follow);  // sky: a Skybox with texture "skybox" in the backgrounds
void clearDebugArrows();                                  // debug overlay: DebugOverlay arrows emptied
void drawDebugOverlay();                                  // debug overlay: DebugOverlay::draw
