#pragma once
// A player's vehicle in the client: a dynamic body with its visible mesh, a kinematic
// proxy that the body node follows, four wheels, a turret with up to two weapons,
// sounds, smoke and tyre tracks. The game world owns one local car (index -1: jointed
// wheels, keyboard and mouse, radiation, messages to the others) and up to 32 remote
// cars (wheel shapes on a carrier sphere, steered by the network).
//
// A car is built from its car file ("cars/..." in the configuration registry) and the
// scene files it names; buildCar with another name tears the old car down first, with
// an empty name it only tears down. Every per-step operation does nothing on a car
// without body (unloaded, or its file was missing or refused).

#include <cstdint>
#include <string>

#include "core/math.h"
#include "physics/body_state.h"
#include "objects/car_hooks.h"
#include "render/node.h"

class AgeiaSim;
class ConfigFile;
class DeformableMesh;
class Material;
class Renderer;
class Turret;
class Weapon;
class Wheel;
struct SoundObj;

namespace phys {
class Actor;
}  // namespace phys

// The values a car file must hold for the car to be built at all: masses and speeds
// are divided by, the wheel lays spheres of its width inside its radius, and the
// clamps of the wheel forces need bounds that are not negative. Each refusal is traced.
bool validCarFile(const ConfigFile& file, const std::string& name);

class Car {
public:
    // The five controls, and the reload and self-destruct keys (SDL key codes).
    static constexpr int32_t DEFAULT_KEYS[7] = {115, 119, 97, 100, 32, 114, 103};
    static constexpr float NEAR_RADIUS = 5.0f;

    // Builds the named car at position with the first two weapons. bodyGroup is the
    // collision group of body, wheels and axle ("myCar" for the local car, index -1).
    Car(AgeiaSim* world, const std::string& carName, const std::string weaponNames[3], const Vec3& position,
        int32_t bodyGroup, int32_t index);
    // Unload first (buildCar with "", buildTurret with "", ""); shots and particles that
    // outlive the car stop naming it.
    ~Car();
    Car(const Car&) = delete;
    Car& operator=(const Car&) = delete;

    // Replaces the car by the named one (the same name only restores the body mesh);
    // an empty name unloads it. A car file that is missing or refused leaves it unloaded.
    void buildCar(AgeiaSim* world, const std::string& name, const Vec3& position);
    // Replaces the turret and weapons (two empty names remove them; the same two names
    // as now change nothing). Nothing while the car has no body.
    void buildTurret(AgeiaSim* world, const std::string names[2]);
    // The body mesh's dents, made (withNewGeometry) or restored.
    void setupDeformation(bool withNewGeometry);

    // One game step (see car_control.cpp).
    void update();
    // Places the car at a network or spawn state; withParts also places turret and wheels.
    void setBodyState(const BodyState& state, bool withParts);
    // At rest at the pose (twelve floats: rotation by rows, then translation) and whole.
    void spawnAt(const float pose[12]);
    void spawnAt(const Pose& pose);
    // Any body shape within the radius of the point.
    bool isNearPoint(const Vec3& point, float radius = NEAR_RADIUS) const;
    void clearControls();
    // Brake, throttle, both steering directions and the handbrake off; the triggers stay.
    void clearDrivingControls();
    void sendCeaseFire();
    float updateEnginePitch();
    // Damage from an attacker (null: none); true when it destroyed the car or the car has
    // no body.
    bool applyDamage(float amount, Car* attacker);
    void explode();
    // The level's safe zone; a radius that is not positive or not finite is refused.
    void setRadiationRadius(float radius);
    // Whether the build of the current name completed (the same-name test needs it).
    bool isBuilt() const { return bodyActor != nullptr && bodyNode != nullptr; }

    Renderer* particleRenderer = nullptr;
    Renderer* dustRenderer = nullptr;
    Renderer* smokeRenderer = nullptr;
    Material* explosionMaterial = nullptr;
    Material* gunpuffMaterial = nullptr;
    Material* smokeMaterial = nullptr;
    Material* trackMaterial = nullptr;
    Node* damageSmokeNode = nullptr;
    Node* wreckSmokeNode = nullptr;
    Vec3 smokePoint{0, 1, -2};
    Node* wheelSmokeNodes[4] = {};
    TrackLayer* trackLayers[4] = {};
    Renderer* trackRenderer = nullptr;
    Pose previousBodyPose;
    Pose bodyPose;
    Material* brokenMaterial = nullptr;
    Material* intactMaterial = nullptr;
    float brokenTime = 0;
    Node* axleNodes[4] = {};
    Node* gunNodes[3] = {};
    int32_t auxGroup = 0;
    int32_t ownAuxGroup = 0;
    Pose nodePose;
    Node* bodyNode = nullptr;
    phys::Actor* bodyActor = nullptr;
    phys::Actor* proxyActor = nullptr;
    Wheel* wheels[4] = {};
    Turret* turret = nullptr;
    float steer = 0;
    float forwardSpeed = 0;
    float maxTurn = 0, minTurn = 0, turnDiminish = 0, turnSpeed = 0;
    bool brake = false, throttle = false, steerLeft = false, steerRight = false, handbrake = false;
    int32_t keys[7] = {115, 119, 97, 100, 32, 114, 103};
    float engineTorque = 0, brakeTorque = 0, reverseTorque = 0;
    float maxHealth = 0;
    float health = 0;
    float armour = 0;
    float topSpeed = 0;
    float groundSkid = 0, sandSkid = 0;
    bool inputEnabled = false;
    bool triggers[3] = {};
    int32_t index = -1;
    int32_t slowGrindCount = 0;
    bool dead = false;
    bool grinding = false;
    Vec3 turretPivot;
    Vec3 turretPoint;
    Vec3 sightPoint;
    Weapon* weapons[3] = {};
    SoundObj* engineSound = nullptr;
    SoundObj* crashSound = nullptr;
    SoundObj* grindSound = nullptr;
    SoundObj* groundSkidSound = nullptr;
    SoundObj* sandSkidSound = nullptr;
    SoundObj* dieSound = nullptr;
    std::string crashSoundName;
    int32_t bodyGroup = 0;
    int32_t explosionGroup = 0;
    float deathTime = 0;
    float enginePitch = 0;
    float lastSpeed = 0;
    std::string weaponNames[3];
    std::string carName;
    int32_t zoomLevels = 0;
    Vec3 halfExtents;
    float linearDamping = 1;
    float baseDamping = 1;
    float explosionDamping = 1;
    DeformableMesh* deformableMesh = nullptr;
    float radiationRadius = 1000;
    phys::Actor* carrierActor = nullptr;

    // The body geometry's registry name (its scene file and mesh) and vertex count:
    // what caches of the body mesh are keyed by, so another mesh under the same car name
    // never meets a cache made for this one.
    std::string bodyMeshName;
    int32_t bodyVertexCount = 0;

    // Set while the local car's radiation warning is on screen (shared by all cars).
    static bool radiationWarningShown;

private:
    void tearDown(AgeiaSim* world);
    bool build(AgeiaSim* world, const std::string& name, const Vec3& position, ConfigFile& file);
    void updateWheelsAndEffects(float now);
};

// The body node's contact listener: hits and contacts of the car body.
class CarListener : public ContactListener {
public:
    explicit CarListener(Car* c) : car(c) {}
    void onHit(const phys::RaycastHit& hit, Node* other, phys::Actor* otherActor, bool shooter) override;
    void onContact(const phys::ContactPair& pair, uint32_t events, Node* other, bool isFirst) override;

    Car* car = nullptr;  // not owned
};
