#include "client/world_calls.h"

#include "render/skybox.h"

// Each body below is filled by the subsystem its declaration names.

bool isConnected() { return false; }
bool isOnline() { return false; }
int currentGameMode() { return protocol::DEATHMATCH; }
bool isMatchEnded() { return false; }

protocol::PlayerInfo& localPlayer()
{
    // The offline player's record until networking keeps it.
    static protocol::PlayerInfo record;
    return record;
}

void sendToServer(const protocol::Bytes&) {}
std::string timeLeftText() { return ""; }

void processNetworkQueues() {}
void sendOwnPosition() {}

void updateGui(bool, bool) {}
void drawGui() {}
void showCentreMessage(const std::string&, const std::string&) {}
void clearCentreMessage() {}
void setGuiText(const char*, const std::string&) {}

void addSkybox(SceneManager* scene, const Pose* target) { createSkybox(scene, target); }
void clearDebugArrows() {}
void drawDebugOverlay() {}
