#pragma once
// A duel in one world: a Cop Scout with one weapon stands on the flat floor facing -z and
// fires at a car that stands broadside 30 units ahead, its turret laid on the target's
// body (lobbed for slow shells), the trigger held from a fixed place in the shared random
// table until the target is destroyed. The target is the local car, the one that books
// hits; the shooter is another player's car, steered the way the network steers it.
// The network duel (tests/client/duel) stands the same way on a flat map of its own.

#include <cmath>
#include <string>

#include "objects/car.h"
#include "objects/turret.h"
#include "objects/weapon.h"
#include "render/view.h"
#include "tests/objects/car_fixture.h"

namespace dueltest {

constexpr float RANGE = 30.0f;
constexpr uint32_t CURSOR = 0;        // where in the random table the first burst starts
constexpr float TIME_LIMIT = 120.0f;  // seconds of fire before giving up

struct Outcome {
    bool destroyed = false;
    int rounds = 0;     // shots fired, the one that destroyed the target included
    int hits = 0;       // of them, the ones that took health
    float seconds = 0;  // from the first shot to the destruction
};

// The turret's target angles (degrees, relative to the shooter's body) that lay its gun
// on `target`; a shell slower than the distance needs is lobbed by the angle that carries
// it there under the game's gravity.
inline void layGun(Car& shooter, const Vec3& target, float gravity = 16.0f)
{
    const Pose body = poseFromNx(shooter.bodyActor->getGlobalPose());
    Pose inv;
    invertPose(inv, body);
    const Vec3 d = inv.rotate(target - body.transform(shooter.turret->pivot));
    float pitch = std::atan2(d.y, std::hypot(d.x, d.z)) * RAD2DEG;
    if (const Weapon* w = shooter.weapons[0]; w && w->velocity > 0) {
        const float reach = gravity * d.length() / (w->velocity * w->velocity);
        if (reach < 1.0f)
            pitch += 0.5f * std::asin(reach) * RAD2DEG;
    }
    shooter.turret->targetYaw = std::atan2(-d.x, -d.z) * RAD2DEG;
    shooter.turret->targetPitch = pitch;
}

// Shots fired by a weapon since the last call, across reloads.
class ShotCounter {
public:
    explicit ShotCounter(const Weapon& w) : weapon(w), last(w.shotCount) {}
    int fired()
    {
        const int now = weapon.shotCount;
        const int n = now >= last ? now - last : now;
        last = now;
        return n;
    }

private:
    const Weapon& weapon;
    int last;
};

// `weapon` a weapon file's name ("M2 Machine Gun"), `target` a car file ("cars/ScavengerScout").
inline Outcome duel(const std::string& weapon, const std::string& target)
{
    Outcome out;
    cartest::World world(false);
    currentZoom = 1;
    Car* shooter = world.addCar("cars/CopScout", 0, "weapons/" + weapon, "", Vec3(0, 1.5f, 0));
    Car* victim = world.addCar(target, -1, "", "", Vec3(0, 1.5f, -RANGE));
    const float broadside[12] = {0, 0, 1, 0, 1, 0, -1, 0, 0, 0, 1.5f, -RANGE};
    victim->spawnAt(broadside);
    shooter->handbrake = victim->handbrake = true;
    Weapon* w = shooter->weapons[0];
    if (!w || !shooter->turret)
        return out;
    for (int i = 0; i < 90; ++i) {  // settle, and turn the turret onto the target
        layGun(*shooter, victim->bodyActor->getGlobalPosition());
        world.step();
    }
    w->randomCursor = CURSOR;
    ShotCounter counter(*w);
    float start = -1;
    while (!victim->dead && (start < 0 || Engine::simTime - start < TIME_LIMIT)) {
        layGun(*shooter, victim->bodyActor->getGlobalPosition());
        shooter->triggers[0] = true;
        const float health = victim->health;
        world.step();
        const int fired = counter.fired();
        out.rounds += fired;
        if (fired > 0 && start < 0)
            start = Engine::simTime;
        if (victim->health < health)
            ++out.hits;
        if (start < 0 && Engine::simTime > TIME_LIMIT)
            break;  // never fired
    }
    out.destroyed = victim->dead;
    out.seconds = start < 0 ? 0 : Engine::simTime - start;
    return out;
}

}  // namespace dueltest
