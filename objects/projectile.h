#pragma once
// The controllers of bodies that fly by themselves and end with their node:
//   SweptProjectile  - a weapon's shot (or a plain particle): follows its body, and when
//                      raycasting, casts a ray along the path the body covered since the
//                      update before last; a hit goes to the listeners of both nodes and
//                      ends the shot.
//   DrivenProjectile - one particle of an emitter: pushed by an acceleration that changes
//                      with its age, size and alpha curves written into its node.
// "Now" is Engine::simTime. Curves are three floats c0, c1, c2 of c0 + c1 t + c2 t^2.

#include <cstdint>

#include "core/math.h"
#include "render/node.h"

class Weapon;

namespace phys {
class Actor;
}

class ProjectileController : public NodeController {
public:
    ProjectileController(phys::Actor* actor, bool ownsActor, float lifetime);
    // Releases the actor from its own scene when it owns it.
    ~ProjectileController() override;
    ProjectileController(const ProjectileController&) = delete;
    ProjectileController& operator=(const ProjectileController&) = delete;

    float startTime = 0;
    float lifetime = 0;
    phys::Actor* actor = nullptr;
    bool ownsActor = true;
};

class SweptProjectile : public ProjectileController {
public:
    // Hits on the excluded actors (null entries skipped) are not reported; the ray sees
    // the collision groups whose bits are in groupMask. With a start point the first ray
    // begins there instead of at the node's previous position.
    SweptProjectile(phys::Actor* actor, bool ownsActor, float lifetime, phys::Actor* const excluded[3], bool raycasting,
                    uint32_t groupMask, const Vec3* startPoint);
    // Leaves the firing weapon's list of live shots.
    ~SweptProjectile() override;

    // Keeps the node while now < start time + lifetime and nothing was hit.
    bool update(Node* node) override;
    // The weapon is going: the shot reads nothing of it any more and ends at its next
    // update; its actor no longer names the weapon.
    void detachWeapon();

    phys::Actor* excluded[3] = {nullptr, nullptr, nullptr};
    bool raycasting = false;
    uint32_t groupMask = 0;
    int32_t updateCount = 0;
    bool hasStartPoint = false;
    Vec3 startPoint;
    Weapon* weapon = nullptr;  // the firing weapon while it lives, not owned
    bool ended = false;
};

class DrivenProjectile : public ProjectileController {
public:
    DrivenProjectile(phys::Actor* actor, bool ownsActor, float lifetime, const float sizeCurve[3],
                     const float alphaCurve[3], const float liftCurve[3], const Vec3& baseAcceleration, bool growSphere,
                     bool copySpin);

    // Keeps the node while now < start time + lifetime.
    bool update(Node* node) override;

    float sizeCurve[3] = {};
    float alphaCurve[3] = {};
    float liftCurve[3] = {};
    Vec3 baseAcceleration;
    float radius = 0;  // the last sphere radius set
    bool growSphere = false;
    bool copySpin = false;
};

// c0 + c1 t + c2 t^2
float curveAt(const float c[3], float t);

// The group mask of a weapon's rays: every group but "specialParticles" and "NC".
uint32_t projectileRayMask();
