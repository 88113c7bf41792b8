#pragma once
// What the game world and the game step ask of a car. Every call does nothing for a
// null car (readers give a CarView of a car that does not exist).

#include <string>

#include "core/math.h"

class AgeiaSim;
class Car;
class Node;

namespace phys {
class Actor;
}

// The three weapon files of a car ("weapons/" + name, or empty).
struct WeaponNames {
    std::string names[3];
};

// What the world and the step read of a car in one step.
struct CarView {
    bool exists = false;
    bool dead = false;
    float deathTime = 0;
    int zoomLevels = 0;
    bool hasTurret = false;
    bool turretBroken = false;
    float turretYaw = 0;    // degrees, where the turret points now
    float turretPitch = 0;
    float targetYaw = 0;    // degrees, what it was told
    float targetPitch = 0;
    phys::Actor* bodyActor = nullptr;
    phys::Actor* turretBase = nullptr;  // the body that turns in yaw
    phys::Actor* gun = nullptr;
    Node* bodyNode = nullptr;
    Node* damageSmokeNode = nullptr;
    Vec3 turretPivot;  // in the body's frame
    Vec3 sightPoint;   // in the gun's frame
    const Pose* nodePose = nullptr;       // what the chase camera follows, lives with the car
    const Vec3* turretPivotRef = nullptr;  // the camera's pivot, lives with the car
};

// A car with its player index (-1 the local car) in a collision group, built at
// position with the name and weapons (an empty name builds nothing yet).
Car* createCar(AgeiaSim* physics, const std::string& name, const WeaponNames& weapons, const Vec3& position,
               const char* group, int playerIndex);
// Frees what the car built, then the car.
void deleteCar(Car* car);

// Rebuilds the car's bodies and nodes for that car file at position; an empty name
// frees them.
void buildCar(Car* car, AgeiaSim* physics, const std::string& name, const Vec3& position);
void buildTurret(Car* car, AgeiaSim* physics, const WeaponNames& weapons);
// Places the car at rest at the pose and makes it whole.
void spawnCarAt(Car* car, const Pose& pose);
void updateCar(Car* car);
bool isCarNearPoint(const Car* car, const Vec3& point, float radius);

CarView viewCar(const Car* car);
void setCarDead(Car* car, bool dead);
void setCarDeathTime(Car* car, float time);
void setCarInputEnabled(Car* car, bool enabled);
void setCarRadiationRadius(Car* car, float radius);
// Brake, throttle, both steering directions and the handbrake off.
void clearCarControls(Car* car);
void setTurretTargets(Car* car, float yaw, float pitch);
// Whether the car's damage smoke keeps making particles (off in the gun sight).
void setDamageSmokeRecycle(Car* car, bool recycle);
