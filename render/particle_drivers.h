#pragma once
// The controllers that move a particle emitter's physics bodies. The projectile code
// owns the real ones; until it installs its makers here, the emitter uses the two
// small drivers below, which do for particles what those do:
//   DrivenParticle - pushes the body by an acceleration that changes with the age and
//                    writes the size and alpha curves into the node;
//   SweptParticle  - lets the body fly and follows it, without looking for hits.
// Each curve is three floats c0, c1, c2 of c0 + c1 t + c2 t^2, t the age in seconds.

#include "core/math.h"
#include "render/node.h"

namespace phys {
class Actor;
}

struct DrivenParticleSpec {
    phys::Actor* actor = nullptr;
    bool ownsActor = true;  // the controller's destructor releases the actor
    float lifetime = 0;
    float sizeCurve[3] = {};
    float alphaCurve[3] = {};
    float liftCurve[3] = {};
    Vec3 baseAcceleration;
    bool growSphere = false;  // the body's sphere radius follows the size
    bool copySpin = false;    // the body's spin goes into pose elements 3-5 (element 6 = 1)
};

namespace ParticleDrivers {
using DrivenMaker = NodeController* (*)(const DrivenParticleSpec& spec);
using SweptMaker = NodeController* (*)(phys::Actor* actor, bool ownsActor, float lifetime);
// Default: new DrivenParticle / new SweptParticle.
extern DrivenMaker makeDriven;
extern SweptMaker makeSwept;
}  // namespace ParticleDrivers

float evaluateQuadratic(const float c[3], float t);

// Common part: start time (Engine::simTime at creation), lifetime and the body.
class ParticleBodyController : public NodeController {
public:
    ParticleBodyController(phys::Actor* actor, bool ownsActor, float lifetime);
    // Releases the actor from its scene when it owns it.
    ~ParticleBodyController() override;
    ParticleBodyController(const ParticleBodyController&) = delete;
    ParticleBodyController& operator=(const ParticleBodyController&) = delete;

    float startTime = 0;
    float lifetime = 0;
    phys::Actor* actor = nullptr;
    bool ownsActor = true;
};

class DrivenParticle : public ParticleBodyController {
public:
    explicit DrivenParticle(const DrivenParticleSpec& spec);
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

class SweptParticle : public ParticleBodyController {
public:
    SweptParticle(phys::Actor* actor, bool ownsActor, float lifetime);
    // Hidden during its first update; keeps the node while now < start time + lifetime.
    bool update(Node* node) override;

    int32_t updateCount = 0;
};
