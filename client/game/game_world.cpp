/*
 * Loads levels and runs the world step: cars, camera, gun sight zoom and respawning. changeLevel()
 * strips the cars of their bodies, drops the old scene manager and builds a new one from the
 * level's settings and scene file, along with the spawn points. update() then moves the scene,
 * picks the zoom, sets camera and listener, handles a due respawn and updates the cars, and it
 * does nothing while no scene manager exists. The world owns its physics pointer and deletes it
 * last, because unloading cars still needs it. The local player record is shared with the receive
 * thread and is touched under the GUI lock.
 */
#include "client/game/game_world.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "audio/al.h"
#include "engine/engine.h"
#include "client/gui/game_gui.h"
#include "client/net/net_client.h"
#include "engine/settings.h"
#include "protocol/messages.h"
#include "client/game/world_rules.h"
#include "core/config_file.h"
#include "core/config_handler.h"
#include "core/strings.h"
#include "core/trace.h"
#include "objects/actor_builder.h"
#include "objects/car.h"
#include "objects/car_hooks.h"
#include "objects/turret.h"
#include "physics/collision_groups.h"
#include "physics/ageia_sim.h"
#include "physics/datafile.h"
#include "render/node.h"
#include "render/node_controllers.h"
#include "render/scene_manager.h"
#include "render/skybox.h"
#include "render/view.h"

// A reference, not a second pointer: assigning luaWorld changes MenuWorld::current itself.
MenuWorld*& GameWorld::luaWorld = MenuWorld::current;

namespace {

constexpr float NEAR_SPAWN_RADIUS = 5.0f;
constexpr float DEFAULT_DRAW_DISTANCE = 300.0f;

// A level value from outside: finite, else the default.
float levelFloat(const ConfigFile& level, const char* key, float def)
{
    const float v = level.getFloat(key, def);
    if (std::isfinite(v))
        return v;
    TraceScope trace("GameWorld::changeLevel() - not a number");
    trace << key << std::endl;
    return def;
}

// A colour of the level when it has a finite one; alpha 1.
void levelColor(const ConfigFile& level, const char* key, float out[4])
{
    // A missing or non-finite colour leaves the array untouched, so the value it held before the
    // call stays in force.
    if (!level.hasVec(key))
        return;
    const Vec3 c = level.getVec(key);
    if (!c.isFinite())
        return;
    out[0] = c.x;
    out[1] = c.y;
    out[2] = c.z;
    out[3] = 1.0f;
}

// The scene file of a level: a relative name of a regular file under the folder the
// level's content comes from (so a server cannot point it at a device or outside).
bool sceneFileAllowed(const std::string& folder, const std::string& name, std::string& path)
{
    if (!isSafeRelativeName(name))
        return false;
    path = folder + name;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable file as false instead of throwing.
    // The path is already filled in at this point, so the caller must clear it on refusal.
    return std::filesystem::is_regular_file(path, ec);
}

// The car's turret with the first two weapons of three names.
void buildTurret(Car& car, AgeiaSim* physics, const WeaponNames& weapons)
{
    const std::string names[2] = {weapons.names[0], weapons.names[1]};
    car.buildTurret(physics, names);
}

// Unloads the car's bodies and nodes, then frees its turret and the car.
void deleteCar(Car*& car, AgeiaSim* physics)
{
    if (!car)
        return;
    car->buildCar(physics, "", Vec3());
    const std::string none[2];
    car->buildTurret(nullptr, none);
    delete car;
    // The pointer is taken by reference so that the caller's slot becomes null too; a second call
    // on the same slot then returns at once.
    car = nullptr;
}

}  // namespace

// ---- construction ----

GameWorld::GameWorld(AgeiaSim* physicsWorld) : physics(physicsWorld), random([] { return std::rand(); })
{
    Pose first;
    first.setTranslation({0, 10, 0});
    // A spawn point has to exist before the car below is created, since its position is read from
    // entry 0. changeLevel() replaces this one when it loads a level.
    spawnPoints.push_back(first);
    cameraTarget = first;

    const WeaponNames none;
    // The car starts without a model so that changeLevel() can attach the chase camera to it. Its
    // real body comes from buildLocalCar() at the end.
    localCar = new Car(physics, "", none.names, spawnPoints[0].translation(), CollisionGroups::getGroup("myCar"), -1);

    ConfigFile game;
    game.load("data/game.cfg");
    // The level goes first: buildLocalCar() returns early without a scene manager and places the
    // car at the loaded level's first spawn point.
    changeLevel(game.getString("levelFile", ""));
    weaponNames.names[0] = "weapons/M2 Machine Gun";
    weaponNames.names[1] = "weapons/M79";
    carFile = game.getString("carFile", "");
    buildLocalCar(carFile);
}

GameWorld::~GameWorld()
{
    // Cars are unloaded while the physics world is still alive, because buildCar() and
    // buildTurret() work on it.
    if (localCar) {
        localCar->buildCar(physics, "", Vec3());
        buildTurret(*localCar, physics, WeaponNames());
        const std::string none[2];
        localCar->buildTurret(nullptr, none);
        delete localCar;
        localCar = nullptr;
    }
    for (int i = 0; i < MAX_CARS; ++i)
        removeCar(i);
    // The scope node was never added to the scene manager, so it is deleted by hand. The camera
    // node was added, so below only its pointer is cleared once the manager is gone.
    forgetListener(scopeNode);
    delete scopeNode;
    scopeNode = nullptr;
    if (sceneManager) {
        forgetListener(cameraNode);
        delete sceneManager;
        sceneManager = nullptr;
    }
    cameraNode = nullptr;
    chaseCamera = nullptr;
    delete physics;
    physics = nullptr;
    if (luaWorld == this)
        luaWorld = nullptr;
}

// ---- the menu script's changes ----

void GameWorld::setCameraLag(bool on)
{
    // This lasts until the next level load, where changeLevel() creates a new chase camera and
    // reads the cameraLag setting again.
    if (chaseCamera)
        chaseCamera->lag = on ? 4.0f : 1000.0f;
}

void GameWorld::setNextLoadout(const std::string& file, const std::string weapons[2], bool ready)
{
    // Nothing is rebuilt here. The names wait until respawnAt() uses them, and the ready flag goes
    // to respawnStep() through updateRespawn().
    carFile = file;
    weaponNames.names[0] = weapons[0];
    weaponNames.names[1] = weapons[1];
    loadoutConfirmed = ready;
    loadoutOpen = false;
}

// ---- cars ----

void GameWorld::buildLocalCar(const std::string& file)
{
    if (!sceneManager)
        return;
    TraceScope trace("building local car");
    {
        // The receive thread reads and writes the player record under the GUI lock.
        GameGUI::Lock lock;
        protocol::PlayerInfo& me = NetClient::localPlayer;
        for (int i = 0; i < 3; ++i) {
            me.weapons[i] = fixedName(weaponNames.names[i]);
            trace << "weapon " << i << ": " << weaponNames.names[i] << std::endl;
        }
        me.team = static_cast<int8_t>(carTypeOf(file));
        me.car = fixedName(file);
        trace << "team: " << static_cast<int>(me.team) << " car type: " << file << std::endl;
    }
    // The player record above is filled in even when there is no car to build.
    if (!localCar)
        return;
    localCar->buildCar(physics, file, spawnPoints[0].translation());
    localCar->setRadiationRadius(radiationRadius);
    buildTurret(*localCar, physics, weaponNames);
    localCar->inputEnabled = true;
}

void GameWorld::unloadCars()
{
    if (localCar) {
        localCar->buildCar(physics, "", Vec3());
        buildTurret(*localCar, physics, WeaponNames());
        // The death time lies two seconds ahead, so the elapsed time that updateRespawn() computes
        // starts negative: unloaded at 10, it is 12, and at 11 the elapsed time is -1.
        localCar->deathTime = Engine::simTime + 2.0f;
    }
    for (Car* car : cars) {
        if (!car)
            continue;
        car->buildCar(physics, "", Vec3());
        buildTurret(*car, physics, WeaponNames());
    }
}

bool GameWorld::addCar(int index, int type, std::string_view name, const std::string_view weapons[3])
{
    if (index < 0 || index >= MAX_CARS) {
        TraceScope trace("GameWorld::addCar() - player index out of range");
        trace << index << std::endl;
        return false;
    }
    const std::string model = fixedName(name);
    WeaponNames named;
    // An empty model is accepted and gives a car without one; a name that is not empty must pass
    // isContentName().
    bool safe = model.empty() || isContentName(model);
    for (int i = 0; i < 3; ++i) {
        const std::string weapon = weapons ? fixedName(weapons[i]) : "";
        if (!weapon.empty() && !isContentName(weapon))
            safe = false;
        // The folder is added only to real names: "M79" becomes "weapons/M79", while an empty name
        // stays empty and means no weapon. A null weapons array counts as three empty names.
        named.names[i] = weapon.empty() ? "" : "weapons/" + weapon;
    }
    if (!safe) {
        TraceScope trace("GameWorld::addCar() - refused car or weapon name");
        trace << "player " << index << ": " << model << std::endl;
        return false;
    }
    // All checks are done by now, so a refused call leaves the car already in the slot alone. An
    // accepted one replaces it, which makes adding the same index twice harmless.
    deleteCar(cars[index], physics);
    cars[index] = new Car(physics, carTypePrefix(type) + model, named.names, Vec3(0, 2, 0),
                          CollisionGroups::getGroup("dynamic"), index);
    return true;
}

bool GameWorld::removeCar(int index)
{
    if (index < 0 || index >= MAX_CARS) {
        TraceScope trace("GameWorld::removeCar() - player index out of range");
        trace << index << std::endl;
        return false;
    }
    // Removing from an empty slot also succeeds; only an index out of range returns false.
    deleteCar(cars[index], physics);
    return true;
}

// ---- level change ----

void GameWorld::forgetListener(const Node* node)
{
    // Call this before deleting a node, or the audio side keeps a dangling pointer. The comparison
    // leaves a listener that is some other node in place.
    if (node && AL::listener == node)
        AL::listener = nullptr;
}

void GameWorld::clearSpawnPoints()
{
    // The three lists are cleared together because the team lists hold indices into spawnPoints.
    spawnPoints.clear();
    copSpawns.clear();
    scavengerSpawns.clear();
}

void GameWorld::readSpawnPoints(const Datafile& file)
{
    clearSpawnPoints();
    for (const auto& actor : file.actors) {
        if (actor->name.find("MetaSpawn") == std::string::npos || !actor->globalPose.isFinite())
            continue;
        // The index is taken before the push, so it names the new entry. Actors MetaSpawnCop,
        // MetaSpawn and MetaSpawnScav give three points, with 0 in the Cop list and 2 in the
        // Scavenger list.
        const int index = static_cast<int>(spawnPoints.size());
        spawnPoints.push_back(actor->globalPose);
        if (actor->name.find("Cop") != std::string::npos)
            copSpawns.push_back(index);
        if (actor->name.find("Scav") != std::string::npos)
            scavengerSpawns.push_back(index);
    }
}

bool GameWorld::changeLevel(const std::string& levelName)
{
    // The old level goes before the new name is checked, so a failed load leaves no scene manager
    // and update() idles. The Car objects themselves survive; only their bodies and turrets are
    // unloaded.
    unloadCars();
    TraceScope trace("changing level");
    if (sceneManager) {
        forgetListener(cameraNode);
        delete sceneManager;
        sceneManager = nullptr;
    }
    cameraNode = nullptr;
    chaseCamera = nullptr;
    // An empty name is a plain unload and counts as success.
    if (levelName.empty())
        return true;

    trace << "to: " << levelName << std::endl;
    if (!physics || !physics->hasScene()) {
        trace << "no physics world, level not loaded" << std::endl;
        return false;
    }
    ConfigFile* level = isSafeRelativeName(levelName) ? ConfigHandler::aquire(levelName) : nullptr;
    if (!level) {
        trace << "no such level: " << levelName << std::endl;
        return false;
    }

    sceneManager = new SceneManager(physics);
    physics->scene->setGravity({0, gravity, 0});

    std::string sceneName;
    float drawDistance, minShadowHeight, maxShadowHeight, levelRadiation;
    {
        // The receive thread may refresh a downloaded level's settings meanwhile.
        std::lock_guard<std::recursive_mutex> hold(ConfigHandler::lock());
        sceneName = level->getString("levelFile", "");
        fogStart = levelFloat(*level, "fogStart", 0.0f);
        levelColor(*level, "fogColor", fogColor);
        levelColor(*level, "sunColor", sunColor);
        levelColor(*level, "sunAmbientColor", sunAmbientColor);
        drawDistance = levelFloat(*level, "drawDistance", DEFAULT_DRAW_DISTANCE);
        minShadowHeight = levelFloat(*level, "minShadowHeight", -50.0f);
        maxShadowHeight = levelFloat(*level, "maxShadowHeight", 100.0f);
        levelRadiation = levelFloat(*level, "radiationRadius", 1000.0f);
    }
    // Written as a negated comparison so that NaN would fail it too. A value of 1 or less, such as
    // 0.5, becomes 300.
    if (!(drawDistance > 1.0f)) {
        trace << "draw distance out of range: " << drawDistance << std::endl;
        drawDistance = DEFAULT_DRAW_DISTANCE;
    }

    resetFrustum();
    // A zero size would divide by zero, so then the frustum from resetFrustum() stays. At 1280 by
    // 720 the aspect is 0.5625 and the limits are -0.05625 and 0.05625.
    if (Engine::width > 0 && Engine::height > 0) {
        const float aspect = static_cast<float>(Engine::height) / static_cast<float>(Engine::width);
        setFrustum(-0.1f * aspect, 0.1f * aspect, -drawDistance);
    }

    // The scene: actors, shapes, meshes, terrain and markers.
    const std::string folder = NetClient::online ? "OnlineContent/" : "data/";
    std::string scenePath;
    // A refused scene file does not abort the load. The path is emptied and the steps below still
    // run, so the level gets its camera, light and at least the fallback spawn point.
    if (!sceneFileAllowed(folder, sceneName, scenePath)) {
        trace << "refused scene file: " << folder << sceneName << std::endl;
        scenePath.clear();
    }
    Datafile file(scenePath.c_str());
    ActorBuilder builder(&file);
    builder.build(physics->scene, sceneManager);

    std::copy(sunAmbientColor, sunAmbientColor + 4, sceneManager->shadowColor);
    Vec3 low, high;
    physics->getBounds(low, high);
    // Only the height is limited, and only inwards: with the default limits, bounds from -200 to
    // 500 become -50 to 100, while bounds from 0 to 20 stay as they are.
    if (low.y < minShadowHeight)
        low.y = minShadowHeight;
    if (high.y > maxShadowHeight)
        high.y = maxShadowHeight;
    sceneManager->boundsMin = low;
    sceneManager->boundsMax = high;
    trace << "scene aabb, min: " << low << " max: " << high << std::endl;

    readSpawnPoints(file);
    // The list must not stay empty, since entry 0 is read just below and by buildLocalCar().
    if (spawnPoints.empty()) {
        Pose fallback;
        fallback.setTranslation({0, 10, 0});
        spawnPoints.push_back(fallback);
    }
    trace << "spawn points: " << spawnPoints.size() << " (Cop " << copSpawns.size() << ", Scavenger "
          << scavengerSpawns.size() << ")" << std::endl;

    // The chase camera follows the local car, or the first spawn point while it has none.
    cameraTarget = spawnPoints[0];
    cameraPivot = Vec3();
    // Camera and skybox receive addresses, so the fallbacks are members of the world and not
    // locals that would die with this call.
    const Pose* followed = localCar ? &localCar->nodePose : &cameraTarget;
    chaseCamera = new ChaseCamera(Vec3(0, CHASE_HEIGHT, CHASE_DISTANCE), followed,
                                  localCar ? &localCar->turretPivot : &cameraPivot);
    cameraNode = new Node(chaseCamera);
    // Both poses start equal, so the new node shows no movement between its previous and current
    // step.
    cameraNode->currentPose = cameraTarget;
    cameraNode->previousPose = cameraTarget;
    sceneManager->addNode(cameraNode);
    sceneManager->camera = cameraNode;
    AL::listener = cameraNode;

    forgetListener(scopeNode);
    delete scopeNode;
    scopeNode = new Node(nullptr);

    Pose sunPose;
    sunPose.setTranslation({0, 20, 0});
    rotatePoseX(sunPose, -80.0f);
    rotatePoseY(sunPose, 20.0f);
    sceneManager->lights.push_back(createSunNode(sunPose, sunColor, sunAmbientColor));

    createSkybox(sceneManager, followed);

    const float lagSetting = settings ? settings->getFloat("cameraLag", 1.0f) : 1.0f;
    // The setting acts as a switch with 0.5 as its threshold: the default 1 gives 4, and 0 gives
    // 1000, the same two values setCameraLag() uses.
    chaseCamera->lag = lagSetting > 0.5f ? 4.0f : 1000.0f;

    // Kept in a member as well, so that buildLocalCar() can apply it to the car it builds later.
    radiationRadius = levelRadiation;
    if (localCar)
        localCar->setRadiationRadius(radiationRadius);
    return true;
}

// ---- game step ----

void GameWorld::update()
{
    if (!sceneManager)
        return;
    sceneManager->update();

    Car* car = localCar;
    const int before = zoomIndex;
    ZoomInput input;
    if (Engine::gameInput) {
        // These are references into the engine's button array. Both states are sampled before
        // their consumed form is written back; the other way round the input could be lost.
        int& wheelUp = Engine::mouseButtons[3];
        int& wheelDown = Engine::mouseButtons[4];
        input.wheelUp = (wheelUp & 2) != 0;
        input.wheelDown = (wheelDown & 2) != 0;
        wheelUp = Engine::consumedState(wheelUp);
        wheelDown = Engine::consumedState(wheelDown);
        input.sightKey = Engine::wasKeyPressed('f');
        if (input.sightKey)
            Engine::consumeKeyPress('f');
    }
    // Without a car, or with a missing or broken turret, no sight levels are offered to
    // nextZoomIndex().
    const int sightLevels = car && car->turret && !car->turret->broken ? car->zoomLevels : 0;
    zoomIndex = nextZoomIndex(zoomIndex, input, sightLevels);
    updateView(car, zoomIndex != before);

    if (car) {
        // Respawning comes before the car's own update, so a car rebuilt here is updated in the
        // same step.
        updateRespawn(*car);
        car->update();
    }
    for (Car* remote : cars)
        if (remote)
            remote->update();
}

void GameWorld::updateView(Car* car, bool indexChanged)
{
    const Turret* turret = car ? car->turret : nullptr;
    const ZoomView view = zoomView(zoomIndex);
    if (chaseCamera)
        chaseCamera->offset = Vec3(0, view.offsetHeight, view.offsetDistance);
    if (view.gunSight) {
        // The frustum is rebuilt only when the lens differs from the current one, not on every
        // step in the sight.
        if (currentZoom != view.lens)
            zoomFrustum(view.lens);
    } else if (isZoomed()) {
        resetFrustum();
    }

    if (Engine::gameInput && indexChanged) {
        zoomLookFactors(zoomIndex, Engine::lookFactorX, Engine::lookFactorY);
        Engine::setMousePos(Engine::mouseX, Engine::mouseY);
    }

    if (view.gunSight) {
        if (Engine::gameInput && std::fabs(Engine::mouseX - lastCursorX) < 0.01f &&
            std::fabs(Engine::mouseY - lastCursorY) < 0.01f) {
            // A resting mouse follows where the turret really points.
            const float w = static_cast<float>(Engine::width), h = static_cast<float>(Engine::height);
            const float yaw = turret ? turret->yaw : 0, pitch = turret ? turret->pitch : 0;
            // Yaw spans 360 degrees over the width and pitch 60 over the height, with zero in the
            // middle. On an 800 by 600 screen a yaw of 90 gives x 200, and a pitch plus base of 15
            // gives y 150.
            Engine::setMousePos((0.5f - yaw / 360.0f) * w, (0.5f - (pitch + turretBasePitch) / 60.0f) * h);
        }
        if (car && car->damageSmokeNode)
            setSmokeRecycle(car->damageSmokeNode, false);
        if (scopeNode) {
            sceneManager->camera = scopeNode;
            AL::listener = scopeNode;
            // The old pose is saved before the new one is written. Without a gun the current pose
            // stays put, so the scope view holds still.
            scopeNode->previousPose = scopeNode->currentPose;
            if (turret && turret->gun)
                offsetPose(poseFromNx(turret->gun->getGlobalPose()), scopeNode->currentPose, car->sightPoint);
        }
    } else {
        if (car && car->damageSmokeNode)
            setSmokeRecycle(car->damageSmokeNode, true);
        sceneManager->camera = cameraNode;
        AL::listener = cameraNode;
        // Velocity is the distance covered in one step divided by the step length, so 0.2 units in
        // a step of 0.01 would give 20 units per second.
        if (car && car->bodyNode)
            AL::listenerVelocity =
                (car->bodyNode->currentPose.translation() - car->bodyNode->previousPose.translation()) / TIMESTEP;
    }
    // Stored last, after the setMousePos() calls above, so that a position set by this method is
    // not taken for a mouse movement in the next step.
    lastCursorX = Engine::mouseX;
    lastCursorY = Engine::mouseY;
}

void GameWorld::updateRespawn(const Car& car)
{
    if (!car.dead)
        return;
    RespawnFlags flags;
    flags.respawnEnabled = respawnEnabled;
    flags.matchEnded = NetClient::gameEnded;
    flags.loadoutOpen = loadoutOpen;
    flags.loadoutConfirmed = loadoutConfirmed;
    flags.loadoutShown = loadoutShown;
    const RespawnStep step = respawnStep(Engine::simTime - car.deathTime, flags);
    if (step.showMessage)
        GameGUI::setCenterMessage(step.message, " ");
    if (step.openLoadout) {
        // setNextLoadout() clears the open flag, while the shown flag stays set until respawnAt(),
        // so respawnStep() can tell that the screen has already appeared during this death.
        loadoutOpen = true;
        loadoutShown = true;
        Engine::setInputMode(false);
    }
    if (!step.respawnDue)
        return;
    // A result of -1 means no point is available yet. The car stays dead, so the choice is tried
    // again in the next step.
    const int point = chooseSpawn();
    if (point != -1)
        respawnAt(point);
}

void GameWorld::respawnAt(int point)
{
    // The index must be valid and localCar must exist; neither is checked here. updateRespawn()
    // filters out -1 and runs only for an existing car.
    const Pose& pose = spawnPoints[static_cast<std::size_t>(point)];
    GameGUI::clearCenterMessage();
    localCar->dead = false;
    loadoutShown = false;
    zoomIndex = 1;
    // buildCar() takes just the position, so spawnAt() follows once body and turret exist and
    // supplies the full pose with its rotation.
    localCar->buildCar(physics, carFile, pose.translation());
    buildTurret(*localCar, physics, weaponNames);
    localCar->spawnAt(pose);
    localCar->inputEnabled = true;

    protocol::SpawnPacket spawn;
    spawn.pose = pose;
    spawn.family = static_cast<uint8_t>(carTypeOf(carFile));
    spawn.car = fixedName(carBaseName(carFile));
    {
        GameGUI::Lock lock;
        protocol::PlayerInfo& me = NetClient::localPlayer;
        for (int i = 0; i < 3; ++i) {
            spawn.weapons[i] = fixedName(weaponBaseName(weaponNames.names[i]));
            me.weapons[i] = spawn.weapons[i];
        }
        me.team = static_cast<int8_t>(spawn.family);
        me.car = spawn.car;
    }
    // The packet was completed under the lock but is sent after its release, so the network call
    // does not hold up other users of the GUI lock.
    if (NetClient::isConnected())
        NetClient::send(spawn.build());
}

int GameWorld::chooseSpawn()
{
    SpawnContext context;
    context.connected = NetClient::isConnected();
    context.teamGame = NetClient::gameMode == protocol::TEAM_DEATHMATCH;
    context.team = carTypeOf(carFile);
    // The context points at this world's own lists, so the returned index refers to spawnPoints
    // and respawnAt() can use it directly.
    context.points = &spawnPoints;
    context.copPoints = &copSpawns;
    context.scavengerPoints = &scavengerSpawns;
    context.random = random ? random : [] { return std::rand(); };
    // Only the cars in the player slots are tested; the local car, which is waiting to respawn,
    // does not block a point.
    context.nearOtherCar = [this](const Vec3& p) {
        for (const Car* car : cars)
            if (car && car->isNearPoint(p, NEAR_SPAWN_RADIUS))
                return true;
        return false;
    };
    context.sendQuery = [](int point) {
        protocol::SpawnQueryPacket query;
        query.point = point;
        NetClient::send(query.build());
    };
    return chooseSpawnPoint(grantedSpawn, requestedSpawn, context);
}
