/*
 * Forwards plain function calls to Car and its Turret, so that callers can work with a
 * forward-declared Car. Calls on an existing car test the pointer before they touch it. viewCar
 * gathers what the game reads into one CarView, part copies and part pointers, so a view must not
 * be kept beyond the life of the car it came from.
 */
#include "client/game/car_calls.h"

#include "objects/car.h"
#include "objects/car_hooks.h"
#include "physics/collision_groups.h"
#include "objects/turret.h"

Car* createCar(AgeiaSim* physics, const std::string& name, const WeaponNames& weapons, const Vec3& position,
               const char* group, int playerIndex)
{
    return new Car(physics, name, weapons.names, position, CollisionGroups::getGroup(group), playerIndex);
}

void deleteCar(Car* car)
{
    if (!car)
        return;
    // The turret call needs a living car, so it comes before the delete; it gets no physics world
    // and no weapon names.
    const std::string none[2];
    car->buildTurret(nullptr, none);
    delete car;
}

void buildCar(Car* car, AgeiaSim* physics, const std::string& name, const Vec3& position)
{
    if (car)
        car->buildCar(physics, name, position);
}

void buildTurret(Car* car, AgeiaSim* physics, const WeaponNames& weapons)
{
    if (!car)
        return;
    // The turret takes two names, so the third entry of WeaponNames is not passed on here, while
    // createCar hands over the whole array.
    const std::string names[2] = {weapons.names[0], weapons.names[1]};
    car->buildTurret(physics, names);
}

void spawnCarAt(Car* car, const Pose& pose)
{
    if (!car)
        return;
    // Flattens the pose into twelve floats: the rotation row by row, then the position. Row 1,
    // column 2 lands in p[5], and the position fills p[9] to p[11].
    const Mat34 m = poseToNx(pose);
    float p[12];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p[3 * r + c] = m.m[r][c];
    p[9] = m.t.x;
    p[10] = m.t.y;
    p[11] = m.t.z;
    car->spawnAt(p);
}

void updateCar(Car* car)
{
    if (car)
        car->update();
}

bool isCarNearPoint(const Car* car, const Vec3& point, float radius)
{
    return car && car->isNearPoint(point, radius);
}

CarView viewCar(const Car* car)
{
    CarView v;
    // The defaults stand: exists is false and the pointers are null.
    if (!car)
        return v;
    v.exists = true;
    v.dead = car->dead;
    v.deathTime = car->deathTime;
    v.zoomLevels = car->zoomLevels;
    // Without a turret hasTurret stays false, the angles stay 0, and turretBase and gun stay null.
    if (const Turret* t = car->turret) {
        v.hasTurret = true;
        v.turretBroken = t->broken;
        v.turretYaw = t->yaw;
        v.turretPitch = t->pitch;
        v.targetYaw = t->targetYaw;
        v.targetPitch = t->targetPitch;
        v.turretBase = t->base;
        v.gun = t->gun;
    }
    v.bodyActor = car->bodyActor;
    v.bodyNode = car->bodyNode;
    v.damageSmokeNode = car->damageSmokeNode;
    v.turretPivot = car->turretPivot;
    v.sightPoint = car->sightPoint;
    // These two point into the car and so follow its later changes, unlike the copy in
    // turretPivot; they dangle once the car is deleted.
    v.nodePose = &car->nodePose;
    v.turretPivotRef = &car->turretPivot;
    return v;
}

void setCarDead(Car* car, bool dead)
{
    if (car)
        car->dead = dead;
}

void setCarDeathTime(Car* car, float time)
{
    if (car)
        car->deathTime = time;
}

void setCarInputEnabled(Car* car, bool enabled)
{
    if (car)
        car->inputEnabled = enabled;
}

void setCarRadiationRadius(Car* car, float radius)
{
    if (car)
        car->setRadiationRadius(radius);
}

// The triggers stay: only the driving controls go.
void clearCarControls(Car* car)
{
    if (!car)
        return;
    car->brake = car->throttle = car->steerLeft = car->steerRight = car->handbrake = false;
}

void setTurretTargets(Car* car, float yaw, float pitch)
{
    // A car can be without a turret, so both pointers are tested.
    if (car && car->turret)
        car->turret->setTargets(yaw, pitch);
}

void setDamageSmokeRecycle(Car* car, bool recycle)
{
    if (car)
        setSmokeRecycle(car->damageSmokeNode, recycle);
}
