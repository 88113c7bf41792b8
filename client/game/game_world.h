#pragma once
// GameWorld: the game being played. It holds the current level (its scene manager,
// physics world, spawn points, fog, sun and cameras), the local car and the remote
// cars by player index, the level change, the view zoom and the local car's respawn
// timeline with its spawn-point negotiation. Game creates the one instance; the
// packet handler and the menu script reach it through Game::world and luaWorld.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/gui/menu_world.h"
#include "core/math.h"

class AgeiaSim;
class Car;
class ChaseCamera;
class Datafile;
class Node;
class SceneManager;

// The three weapon files of a car ("weapons/" + name, or empty).
struct WeaponNames {
    std::string names[3];
};

class GameWorld : public MenuWorld {
public:
    static constexpr int MAX_CARS = 32;
    // The camera's offset behind the car at the start of a level.
    static constexpr float CHASE_HEIGHT = 0.6f;
    static constexpr float CHASE_DISTANCE = 4.0f;

    // Takes the physics world. Creates the local car, then loads the level and builds
    // the car that "data/game.cfg" names.
    explicit GameWorld(AgeiaSim* physics);
    ~GameWorld() override;
    GameWorld(const GameWorld&) = delete;
    GameWorld& operator=(const GameWorld&) = delete;

    // Builds the local car from a car file ("cars/" + family + model) at the first spawn
    // point, with the world's weapons; nothing without a level.
    void buildLocalCar(const std::string& carFile);
    // Frees every car's bodies and nodes (the cars themselves stay).
    void unloadCars();
    // Unloads the level, then loads the named one ("maps/" + name); an empty name only
    // unloads. False (and no level) when the level cannot be loaded.
    bool changeLevel(const std::string& levelName);
    // One game step: scene controllers, zoom, camera, respawn, cars.
    void update();
    // A spawn point to respawn at now, or -1.
    int chooseSpawn();
    // A remote car of the player with that index (0-31) and type (0 Cop, 1 Scavenger,
    // 2 none), from a model name and three weapon names as they come in fixed-width
    // fields. Refused with a trace for an index outside 0-31 or a name that cannot be
    // a file name.
    bool addCar(int index, int type, std::string_view name, const std::string_view weapons[3]);
    bool removeCar(int index);

    // The world for the menu script's functions: the GUI's MenuWorld::current.
    static MenuWorld*& luaWorld;
    void setCameraLag(bool on) override;
    void setNextLoadout(const std::string& carFile, const std::string weapons[2], bool ready) override;

    std::vector<Pose> spawnPoints;
    std::vector<int32_t> copSpawns;
    std::vector<int32_t> scavengerSpawns;
    float radiationRadius = 1000.0f;
    AgeiaSim* physics = nullptr;  // owned; Game::createPhysics replaces it
    float turretBasePitch = 0;    // degrees, written by the game step
    float gravity = -16.0f;
    SceneManager* sceneManager = nullptr;  // owned; null without a level
    Car* localCar = nullptr;               // owned
    Car* cars[MAX_CARS] = {};              // owned, by player index
    std::string carFile;
    WeaponNames weaponNames;
    std::string pendingLevel;
    ChaseCamera* chaseCamera = nullptr;  // owned by its node
    bool respawnEnabled = true;
    bool levelChangeDue = false;
    bool loadoutOpen = false;
    bool loadoutConfirmed = false;
    bool loadoutShown = false;
    float fogColor[4] = {0, 0, 0, 1};
    float sunAmbientColor[4] = {0.1f, 0.1f, 0.1f, 0};
    float sunColor[4] = {0.8f, 0.8f, 0.8f, 0};
    float fogStart = 0;
    int32_t zoomIndex = 1;
    int32_t grantedSpawn = -1;
    int32_t requestedSpawn = -1;
    Node* cameraNode = nullptr;  // owned by the scene manager
    Node* scopeNode = nullptr;   // owned

    // What the chase camera follows while the local car has no body: the first spawn point.
    Pose cameraTarget;
    Vec3 cameraPivot;
    // The spawn choice's random numbers (rand unless replaced).
    std::function<int()> random;

private:
    void clearSpawnPoints();
    void readSpawnPoints(const Datafile& file);
    void updateView(Car* car, bool indexChanged);
    void updateRespawn(const Car& car);
    void respawnAt(int point);
    void forgetListener(const Node* node);

    float lastCursorX = -1, lastCursorY = -1;
};
