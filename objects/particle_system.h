#pragma once
// Particle systems: a node controller that emits weightless particles from its node,
// keeps them in a pool of its own, runs their controllers and draws them through its
// ControllerRenderer. Culling finds the system through one kinematic sphere in the
// group "NC" (attach). The car's exhaust and tyre smoke, damage and wreck smoke are
// such systems; the car switches them with paused, continuous and recycle.
//
// "Now" is Engine::simTime.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/math.h"
#include "render/node.h"

class Renderer;
class Material;
class LinearCurve;

namespace phys {
class Actor;
class Scene;
}  // namespace phys

class ParticleSystem : public NodeController {
public:
    // rate in particles per second. A rate below 1, a negative count or a value that is
    // not finite makes a system that emits nothing and ends (with a trace).
    ParticleSystem(const Vec3& velocity, float minSpeed, phys::Scene* scene, Renderer* renderer, Material* material,
                   int maxCount, int rate, float maxSpeed, float lifetime, float spawnOffset);
    // Deletes the pool's nodes and releases the sphere.
    ~ParticleSystem() override;
    ParticleSystem(const ParticleSystem&) = delete;
    ParticleSystem& operator=(const ParticleSystem&) = delete;

    bool update(Node* node) override;
    // The controller of a particle spawned at spawnPose: a new one when a new node is
    // needed, else the controller of the node at the cursor, restarted.
    virtual NodeController* createController(const Pose& spawnPose) = 0;
    virtual void onSpawn(Node* node) = 0;
    virtual void onDeath(Node* node) = 0;
    // The visible particles, and with recycle the sprites between every two of them.
    virtual void render(const Pose& view);
    void draw(const Pose& view) { render(view); }

    // node is the system's own node (its controller is system): it takes the system's
    // material and a renderer that hands the draw to the system, and culling finds it
    // through a sphere of the given radius at position.
    static void attach(Node* node, const Vec3& position, ParticleSystem* system, float radius);

    // Whether the next emission appends a node rather than reusing one.
    bool newNodeNeeded() const { return (!continuous && !recycle) || spawned < maxCount; }
    bool cursorAtEnd() const { return cursor >= pool.size(); }

    phys::Scene* scene = nullptr;
    Renderer* renderer = nullptr;  // not owned; the registry keeps it
    Material* material = nullptr;  // not owned; the registry keeps it
    float nextSpawn = 0;
    float interval = 0;
    int32_t spawned = 0;
    int32_t maxCount = 0;
    float minSpeed = 0, maxSpeed = 0;
    Vec3 velocity;
    float lifetime = 0;
    float spawnOffset = 0;
    bool continuous = true;
    std::vector<Node*> pool;  // owned, in creation order
    size_t cursor = 0;        // the slot used last; pool.size() = the end
    bool recycle = false;
    phys::Actor* ownActor = nullptr;
    float actorRadius = 0;
    Vec3 actorPosition;
    bool paused = false;
    float damping = 1.0f;
    const LinearCurve* sizeCurve = nullptr;  // not owned; null = none
    const LinearCurve* alphaCurve = nullptr;
    const LinearCurve* liftCurve = nullptr;
    float particleValue = 1.0f;
    float particleValueJitter = 0;
    float drift = 0;
};

// Moves one particle by a Verlet step whose lift follows a curve of its age, and writes
// its size (curve of the age) and alpha (curve of the age over the lifetime).
class CurveController : public NodeController {
public:
    CurveController(float startTime, float lifetime, float damping, const LinearCurve* sizeCurve,
                    const LinearCurve* alphaCurve, const LinearCurve* liftCurve);
    // Keeps the particle while now < startTime + lifetime.
    bool update(Node* node) override;

    float startTime = 0;
    float lifetime = 0;
    float damping = 1.0f;  // share of the last step's movement kept
    const LinearCurve* sizeCurve = nullptr;
    const LinearCurve* alphaCurve = nullptr;
    const LinearCurve* liftCurve = nullptr;
};

class CurveParticleSystem : public ParticleSystem {
public:
    CurveParticleSystem(int rate, int maxCount, float minSpeed, phys::Scene* scene, Renderer* renderer,
                        Material* material, const Vec3& velocity, float maxSpeed, float lifetime, float spawnOffset);
    NodeController* createController(const Pose& spawnPose) override;
    void onSpawn(Node*) override {}
    void onDeath(Node*) override {}
};
