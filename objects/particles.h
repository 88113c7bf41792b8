#pragma once
// Particle emitters: node controllers that spawn particles at their node's position
// at a fixed rate until their count is reached, and end when their particles are done.
//   ParticleEmitter - particles are small physics spheres driven by the projectile
//                     controllers (objects/projectile.h); an attached emitter keeps and
//                     runs its particles itself and draws sprites between them.
//   SparkEmitter    - weightless sparks moved by a GravityController, kept and drawn
//                     by the emitter.
// "Now" is Engine::simTime. The emitters draw through a ControllerRenderer.

#include <cstdint>
#include <vector>

#include "core/math.h"
#include "render/node.h"

class Renderer;
class Material;

namespace phys {
class Actor;
class Scene;
}  // namespace phys

namespace ParticleRandom {
// (rand() mod 2000) x 0.001 - 1: from -1 to 0.999.
float r2000();
// rand() mod 1000.
int r1000();
// base + a random direction times a speed from minSpeed to maxSpeed.
Vec3 velocity(const Vec3& base, float minSpeed, float maxSpeed);
}  // namespace ParticleRandom

// A kinematic body (mass 1) with one sphere in the collision group "NC" whose shape
// carries node: culling finds the node through it, and it collides with nothing.
// Null (with a trace) when the scene refuses it.
phys::Actor* createMarkerSphere(phys::Scene* scene, const Vec3& position, float radius, Node* node);

// The sprite drawn between particles a and b: halfway between their current (and
// previous) places, of their mean size and grey value and the lower of their alphas;
// its view pose is view x its world pose.
void particleBetween(const Node& a, const Node& b, const Pose& view, Node& out);

class ParticleEmitter : public NodeController {
public:
    // renderer and material are given to every particle node (not owned; the
    // registries keep them). A rate that is not a positive number, a negative count or
    // a value that is not finite makes an emitter that spawns nothing (with a trace).
    ParticleEmitter(const Vec3& velocity, float minSpeed, phys::Scene* scene, Renderer* renderer, Material* material,
                    int maxCount, float rate, float maxSpeed, float lifetime, float spawnOffset, int group);
    // Deletes the ring's nodes and releases its bodies, then the own sphere.
    ~ParticleEmitter() override;
    ParticleEmitter(const ParticleEmitter&) = delete;
    ParticleEmitter& operator=(const ParticleEmitter&) = delete;

    // Particles get driven controllers with these curves (a DrivenProjectile each);
    // resets the particle value and switches the jitters off.
    void setOptions(const Vec3& baseAcceleration, const float liftCurve[3], float damping, const float sizeCurve[3],
                    const float alphaCurve[3], bool growSphere, bool copySpin);
    // The emitter keeps its particles: node is the emitter's own node (already in the
    // scene manager with this emitter as controller), found through a sphere of radius 5.
    void attach(Node* node, const Vec3& position);

    bool update(Node* node) override;
    // The sprites between the ring's particles (the particles are drawn as nodes).
    void draw(const Pose& view);

    // A body for a particle at pose P (appended to the ring when attached).
    phys::Actor* spawn(const Pose& P);

    Renderer* renderer = nullptr;
    Material* material = nullptr;
    float nextSpawn = 0;
    float interval = 0;
    int32_t spawned = 0;
    int32_t maxCount = 0;
    int32_t group = 0;
    phys::Scene* scene = nullptr;
    float minSpeed = 0, maxSpeed = 0;
    Vec3 velocity;
    float lifetime = 0;
    float spawnOffset = 0;
    bool hasOptions = false;
    bool growSphere = false;
    bool copySpin = false;
    float sizeCurve[3] = {}, alphaCurve[3] = {}, liftCurve[3] = {};
    Vec3 baseAcceleration;
    float sizeJitter[3] = {}, alphaJitter[3] = {}, liftJitter[3] = {};
    bool sizeJitterOn = false, alphaJitterOn = false, liftJitterOn = false;
    float particleValue = 1.0f;
    float particleValueJitter = 0;
    float damping = 0;
    bool attached = false;
    std::vector<phys::Actor*> ring;  // attached emitters' particle bodies, in spawn order
    phys::Actor* ownActor = nullptr;
    float drift = 0;
};

class SparkEmitter : public NodeController {
public:
    // renderer draws the sparks (not owned).
    SparkEmitter(const Vec3& velocity, Renderer* renderer);
    ~SparkEmitter() override;
    SparkEmitter(const SparkEmitter&) = delete;
    SparkEmitter& operator=(const SparkEmitter&) = delete;

    // A sphere at position makes culling find node, the emitter's own: of radius 0.5,
    // or as far as the sparks can fly when that is farther.
    void attach(const Vec3& position, phys::Scene* scene, Node* node, Material* material);
    bool update(Node* node) override;
    void draw(const Pose& view);

    Renderer* renderer = nullptr;
    float nextSpawn = 0;
    float interval = 0.01f;
    int32_t spawned = 0;
    int32_t maxCount = 3;
    float minSpeed = 1.0f, maxSpeed = 5.0f;
    Vec3 velocity;
    float lifetime = 0.1f;
    float spawnOffset = 0;
    std::vector<Node*> sparks;  // owned
    phys::Actor* ownActor = nullptr;
};

// A weightless point falling at 13 units/s^2 by a Verlet step of its translation.
class GravityController : public NodeController {
public:
    explicit GravityController(float endTime_ = 0) : endTime(endTime_) {}
    // Keeps the node while endTime > now.
    bool update(Node* node) override;

    float endTime = 0;
};
