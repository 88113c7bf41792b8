#pragma once
// The game world's decisions that need neither GL nor physics: the view zoom, the
// respawn timeline and the choice of a spawn point (the names are protocol/names.h).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/math.h"
#include "protocol/names.h"

// ---- zoom -----------------------------------------------------------------------

// Pending presses of one step (each already consumed by the caller).
struct ZoomInput {
    bool wheelUp = false;    // one step nearer
    bool wheelDown = false;  // one step further
    bool sightKey = false;   // straight into the strongest sight
};

constexpr int MAX_ZOOM_INDEX = 4;
constexpr int SIGHT_KEY_ZOOM = -3;

// The next zoom index. sightLevels is the car's zoomLevels when it has a whole turret,
// else 0: the index runs from -1 - sightLevels to MAX_ZOOM_INDEX.
int nextZoomIndex(int index, const ZoomInput& input, int sightLevels);

// What a zoom index shows: the chase camera's offset and the lens.
struct ZoomView {
    bool gunSight = false;  // below -1: through the gun sight
    float offsetHeight = 0.6f;
    float offsetDistance = 4.0f;
    float lens = 1.0f;  // zoomFrustum factor
};
ZoomView zoomView(int index);

// Mouse look factors for a zoom index: (1, 4) in the chase view, (0.75^n, 4 x 0.75^n)
// in the sight, n = -1 - index.
void zoomLookFactors(int index, float& x, float& y);

// ---- respawn timeline ------------------------------------------------------------

// Seconds after death at which the timeline acts.
constexpr float LOADOUT_AFTER = 2.0f;
constexpr float RESPAWN_AFTER = 5.0f;
constexpr float FORCED_RESPAWN_AFTER = 15.0f;

struct RespawnFlags {
    bool respawnEnabled = true;    // cleared while a match has ended
    bool matchEnded = false;       // the server ended the match: no countdown shown
    bool loadoutOpen = false;      // the timeline opened the loadout panel
    bool loadoutConfirmed = false; // the player confirmed a car and weapons
    bool loadoutShown = false;     // the loadout was opened for this death
};

// What one step of a dead car's timeline asks for, t seconds after its death.
struct RespawnStep {
    bool showMessage = false;
    std::string message;       // the centre message, when showMessage
    bool openLoadout = false;  // open the loadout panel (and switch to GUI control)
    bool respawnDue = false;   // respawn now if a spawn point is granted
};
RespawnStep respawnStep(float t, const RespawnFlags& flags);

// ---- spawn point choice ----------------------------------------------------------

// What chooseSpawn needs to know of the world and the connection.
struct SpawnContext {
    bool connected = false;
    bool teamGame = false;  // team deathmatch: the car's team picks the points
    int team = 2;           // carTypeOf the car file
    const std::vector<Pose>* points = nullptr;
    const std::vector<int>* copPoints = nullptr;
    const std::vector<int>* scavengerPoints = nullptr;
    std::function<int()> random;                           // a non-negative random number
    std::function<bool(const Vec3& position)> nearOtherCar;  // a remote car within 5 units
    std::function<void(int point)> sendQuery;              // asks the server for the point
};

// A spawn point to use now, or -1 (try again next step). granted and requested are
// the negotiation's state: the server's answer is written into both.
int chooseSpawnPoint(int& granted, int& requested, const SpawnContext& context);
