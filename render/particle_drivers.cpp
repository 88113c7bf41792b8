/*
 * Moves particle nodes by physics bodies. Two replaceable function pointers choose which
 * controller is built and start out at the drivers defined here. On update a driver copies its
 * body's position into the node, after saving the old pose, and returns false once the lifetime is
 * over or when it has no body. The common base stamps the start time on construction and releases
 * an owned body on destruction.
 */
#include "render/particle_drivers.h"

#include <cmath>

#include "client/engine/engine.h"
#include "platform/physics/actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"

namespace {
NodeController* newDriven(const DrivenParticleSpec& spec) { return new DrivenParticle(spec); }
NodeController* newSwept(phys::Actor* actor, bool ownsActor, float lifetime)
{
    return new SweptParticle(actor, ownsActor, lifetime);
}
}  // namespace

namespace ParticleDrivers {
DrivenMaker makeDriven = newDriven;
SweptMaker makeSwept = newSwept;
}  // namespace ParticleDrivers

float evaluateQuadratic(const float c[3], float t) { return c[0] + c[1] * t + c[2] * t * t; }

ParticleBodyController::ParticleBodyController(phys::Actor* a, bool owns, float life)
    : startTime(Engine::simTime), lifetime(life), actor(a), ownsActor(owns)
{
}

ParticleBodyController::~ParticleBodyController()
{
    // The scene is reached through the actor, so both must still exist when an owning controller
    // is destroyed.
    if (ownsActor && actor)
        actor->getScene().releaseActor(*actor);
}

// ---- DrivenParticle ----

DrivenParticle::DrivenParticle(const DrivenParticleSpec& s)
    : ParticleBodyController(s.actor, s.ownsActor, s.lifetime), baseAcceleration(s.baseAcceleration),
      growSphere(s.growSphere), copySpin(s.copySpin)
{
    for (int i = 0; i < 3; ++i) {
        sizeCurve[i] = s.sizeCurve[i];
        alphaCurve[i] = s.alphaCurve[i];
        liftCurve[i] = s.liftCurve[i];
    }
}

bool DrivenParticle::update(Node* node)
{
    const float now = Engine::simTime;
    if (!actor)
        return false;
    const Vec3 p = actor->getGlobalPosition();
    Pose& current = node->currentPose;
    // Written before the copy to previousPose, so both poses carry the new spin; size and alpha
    // are written after it, so previousPose keeps their old values.
    if (copySpin) {
        const Vec3 w = actor->getAngularVelocity();
        current.m[3] = w.x;
        current.m[4] = w.y;
        current.m[5] = w.z;
        // A non-zero element 6 makes ParticleRenderer::draw choose the sprite turned by element 7
        // over the stretched quad.
        current.m[6] = 1.0f;
    }
    node->previousPose = current;
    current.setTranslation(p);
    const float t = now - startTime;
    const float size = evaluateQuadratic(sizeCurve, t);
    current.m[0] = size;
    current.m[1] = evaluateQuadratic(alphaCurve, t);
    // The lift acts on y alone: a curve of 4, -2, 0 adds 4 at birth and nothing at an age of 2
    // seconds.
    const Vec3 push{baseAcceleration.x, baseAcceleration.y + evaluateQuadratic(liftCurve, t), baseAcceleration.z};
    // A curve that runs to infinity or NaN must not reach the body's motion.
    if (push.isFinite())
        actor->addForce(push, phys::ForceMode::Acceleration, true);
    if (growSphere && actor->getNbShapes() > 0) {
        if (phys::SphereShape* sphere = actor->getShapes()[0]->isSphere()) {
            // The layer refuses radii that are no size; the sphere then keeps its last one.
            if (size > 0 && std::isfinite(size)) {
                sphere->setRadius(size);
                radius = size;
            }
        }
    }
    // Tested last, so a lifetime of 0 still gets one full update before it ends.
    return now < startTime + lifetime;
}

// ---- SweptParticle ----

SweptParticle::SweptParticle(phys::Actor* a, bool owns, float life) : ParticleBodyController(a, owns, life) {}

bool SweptParticle::update(Node* node)
{
    if (!actor)
        return false;
    const Vec3 p = actor->getGlobalPosition();
    node->previousPose = node->currentPose;
    node->currentPose.setTranslation(p);
    // From the second update on, previousPose holds a place where the body has been, not the pose
    // the node was spawned with.
    node->visible = updateCount > 0;
    ++updateCount;
    return Engine::simTime < startTime + lifetime;
}
