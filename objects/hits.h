#pragma once
// What a weapon's projectile does where it hits: the listeners Weapon::fire hangs on its
// projectile nodes. The damage a hit does to a car is the car's own listener's business.
//   BulletHitListener    - dust on the terrain, sparks elsewhere, and the hit sound of
//                          the surface; nothing right in front of the camera.
//   ExplosiveHitListener - the hit sound, a fireball of growing spheres in the group
//                          "explosion" that push what they touch (credited to the
//                          shooter's car), and smoke.

#include "render/node.h"

class Car;
class SceneManager;
class Weapon;

class BulletHitListener : public ContactListener {
public:
    explicit BulletHitListener(Weapon* w) : weapon(w) {}
    void onHit(const phys::RaycastHit& hit, Node* other, phys::Actor* otherActor, bool shooter) override;

    Weapon* weapon = nullptr;  // not owned; its shots end before it goes
};

class ExplosiveHitListener : public ContactListener {
public:
    explicit ExplosiveHitListener(Weapon* w) : weapon(w) {}
    void onHit(const phys::RaycastHit& hit, Node* other, phys::Actor* otherActor, bool shooter) override;

    Weapon* weapon = nullptr;  // not owned
};

// Fireballs and their particles name the shooter's car as their owner while they live.
// A car that is deleted calls this first, so that no node of the scene manager (nor any
// of their children) names it any more.
void forgetOwner(SceneManager* sceneManager, const Car* car);
