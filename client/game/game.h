#pragma once
// Game: the running game. It applies the settings to the subsystems, creates the
// physics world with its collision rules, the game world and the packet handler,
// runs the fixed-step main loop and tears everything down in a fixed order.

#include <cstdint>

#include "client/gui/input_flags.h"

class AgeiaSim;
class GameWorld;
class GamePacketHandler;
class Texture2D;

namespace Game {

extern AgeiaSim* physics;  // replaced at every level change
extern GameWorld* world;
extern GamePacketHandler* packetHandler;

// The collision groups the game looks up, in the order it looks them up.
enum GroupIndex {
    GROUP_NC,
    GROUP_DYNAMIC,
    GROUP_NORMAL,
    GROUP_MY_CAR,
    GROUP_SPECIAL_PARTICLES,
    GROUP_MOVING,
    GROUP_EXPLOSION,
    GROUP_MY_AUX_OBJECTS,
    GROUP_AUX_OBJECTS,
    GROUP_DYNAMIC_NO_STATIC,
    NUM_GROUPS
};
extern const char* const GROUP_NAMES[NUM_GROUPS];
// Group numbers (the physics world's), -1 until it has given them; ray masks use them.
extern int groups[NUM_GROUPS];

struct GroupPair {
    GroupIndex a, b;
};
// Shape-group pairs that do not collide; every other pair does.
extern const GroupPair NON_COLLIDING[23];
// Actor-group pairs that report contacts (start and end of touch, touch, forces).
extern const GroupPair CONTACT_REPORTING[13];
constexpr unsigned CONTACT_REPORT_FLAGS = 0x8E;

// The cars built and removed once per run so that every kind's files are loaded.
struct PreloadCar {
    int type;  // 0 "Cop", 1 "Scavenger"
    const char* name;
    const char* weapons[3];
};
extern const PreloadCar PRELOAD_CARS[8];

extern Texture2D* crossHairs[2];  // "gunCrossHair", "cameraCrossHair"
extern Texture2D* zoomCrossHair;
extern int frames;       // rendered frames, from 1
extern int frameMillis;  // their summed wall-clock milliseconds, from 1
extern bool firstWorld;
extern bool guiVisible;  // the GUI and the aim marks are drawn

// The game step's input state; the rest of it, which the GUI reads, is in
// client/gui/input_flags.h.
extern bool loadoutRequested;  // the loadout panel was opened with l
// Ray masks of the game step, from the group numbers: what blocks the chase camera's
// view (the static world, "moving" and unnamed groups), and what the aim rays stop at.
uint32_t cameraRayMask();
uint32_t aimRayMask();

// Where the gun points and where the turret is told to aim, on the near plane (x, y).
extern float crossHairPoints[2][2];

void init();
void applySettings();
// A new physics world with the game's collision rules (the old one and its level go).
void createPhysics();
// The game world on the physics world, into world and GameWorld::luaWorld; and its end,
// with its physics world.
void createGameWorld();
void deleteGameWorld();
// The physics step: started at the end of a game step, its results fetched at the start
// of the next (contact reports reach their listeners then).
void startPhysicsStep();
void fetchPhysicsResults();
void createWorld();
// The main loop; returns when Engine::quit is set.
void run();
void shutdown();
void destroyWorld();
void destroySystems();

// One fixed game step and one frame between the last two steps.
void update();
void render(float alpha);

}  // namespace Game
