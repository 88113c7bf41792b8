/*
 * Emits particles from a moving node at a steady rate, steps them and draws them, all out of one
 * pool that the system owns. Each update first spawns the particles that have come due, then runs
 * the controllers of the live ones and parks those that end, and last decides whether the system
 * itself goes on. Spawning and createController both read spawned and cursor, so the order in
 * which update changes these two matters. CurveController moves one particle without a physics
 * body; the curve system chooses between making such a controller and restarting one.
 */
#include "objects/particle_system.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/engine.h"
#include "core/trace.h"
#include "platform/physics/actor.h"
#include "platform/physics/scene.h"
#include "render/controller_renderer.h"
#include "render/curves.h"
#include "objects/particles.h"
#include "render/renderer.h"

// ---- ParticleSystem ----

ParticleSystem::ParticleSystem(const Vec3& velocity_, float minSpeed_, phys::Scene* scene_, Renderer* renderer_,
                               Material* material_, int maxCount_, int rate, float maxSpeed_, float lifetime_,
                               float spawnOffset_)
    : scene(scene_), renderer(renderer_), material(material_), maxCount(maxCount_), minSpeed(minSpeed_),
      maxSpeed(maxSpeed_), velocity(velocity_), lifetime(lifetime_), spawnOffset(spawnOffset_)
{
    // The division needs a positive rate. Refused values clear both maxCount and continuous,
    // because either one alone would keep the spawn loop in update going.
    const bool valid = rate > 0 && maxCount >= 0 && std::isfinite(minSpeed) && std::isfinite(maxSpeed) &&
                       velocity.isFinite() && std::isfinite(lifetime) && std::isfinite(spawnOffset);
    interval = valid ? 1.0f / static_cast<float>(rate) : 1.0f;
    if (!valid) {
        TraceScope trace("ParticleSystem() - refused values, nothing is emitted");
        trace << "rate " << rate << " count " << maxCount_ << std::endl;
        maxCount = 0;
        continuous = false;
    }
    // The first particle comes due once more than one TIMESTEP has passed since construction, as
    // only then does now - nextSpawn exceed interval.
    nextSpawn = Engine::simTime - interval + TIMESTEP;
    cursor = pool.size();
}

ParticleSystem::~ParticleSystem()
{
    for (Node* n : pool)
        delete n;
    pool.clear();
    if (ownActor)
        scene->releaseActor(*ownActor);
}

void ParticleSystem::attach(Node* node, const Vec3& position, ParticleSystem* system, float radius)
{
    if (!node || !system)
        return;
    node->setMaterial(system->material);
    node->setRenderer(new ControllerRendererFor<ParticleSystem>);
    // A second attach replaces the sphere; the first would otherwise stay in the scene with no
    // pointer left to release it.
    if (system->ownActor)
        system->scene->releaseActor(*system->ownActor);
    system->ownActor = createMarkerSphere(system->scene, position, radius, node);
    system->actorRadius = radius;
    system->actorPosition = position;
    node->currentPose.setTranslation(position);
    node->previousPose.setTranslation(position);
}

bool ParticleSystem::update(Node* E)
{
    const float now = Engine::simTime;

    // Carries the node on by its last movement times drift: if nothing else moves it, a step of
    // 0.2 with drift 0.5 is followed by 0.1, then 0.05.
    if (drift != 0 && E->interpolate) {
        const Vec3 step = E->currentPose.translation() - E->previousPose.translation();
        E->previousPose = E->currentPose;
        E->currentPose.setTranslation(E->currentPose.translation() + step * drift);
    }
    const Vec3 here = E->currentPose.translation();
    const Vec3 D = here - E->previousPose.translation();

    if (!paused) {
        while ((spawned < maxCount || continuous) && interval < now - nextSpawn) {
            const Vec3 v = ParticleRandom::velocity(velocity, minSpeed, maxSpeed);
            Pose P = E->currentPose;
            // The particle's previousPose will be the node's place and its currentPose this point,
            // so D + v * spawnOffset is its first Verlet step. It thus inherits the node's
            // movement; v = (2, 0, 0) with spawnOffset 0.01 adds 0.02 along x per update.
            P.setTranslation(here + D + v * spawnOffset);

            // createController asks newNodeNeeded() and reads the cursor again, so the cursor is
            // placed before that call and spawned is raised only after it.
            const bool fresh = newNodeNeeded();
            if (fresh) {
                cursor = pool.size();
            } else {
                if (pool.empty())
                    break;  // nothing to reuse: a pool of no particles
                // Goes round the pool: with 3 slots the cursor moves from the end to 0, 1, 2 and
                // back to 0.
                cursor = (cursorAtEnd() || cursor + 1 >= pool.size()) ? 0 : cursor + 1;
            }
            NodeController* controller = createController(P);
            Node* n;
            if (fresh) {
                n = new Node(controller);
                n->mode = NODE_PARTICLE;
                pool.push_back(n);
                cursor = pool.size();
            } else {
                n = pool[cursor];
                n->setController(controller);  // the same one, unless a kind gives a new one
            }

            n->interpolate = true;
            n->visible = true;
            n->setRenderer(renderer);
            n->setMaterial(material);
            n->previousPose = E->currentPose;
            n->currentPose = P;
            n->currentPose.m[1] = 1.0f;
            n->currentPose.m[8] = particleValue + particleValueJitter * ParticleRandom::r2000();
            n->owner = E->owner;
            onSpawn(n);

            nextSpawn += interval;
            // A continuous system counts on without limit, so the count stops at the largest
            // int32_t; a negative one would make newNodeNeeded() true again and let the pool grow.
            if (spawned < std::numeric_limits<int32_t>::max())
                ++spawned;
            // onSpawn may set paused, which the test outside the loop would not notice until the
            // next update.
            if (paused)
                break;
        }
    }

    bool updated = false;
    // Particles spawned just above take their first step here too. One that ends keeps its slot
    // and node for reuse, marked by interpolate = false.
    for (size_t i = 0; i < pool.size(); ++i) {
        Node* n = pool[i];
        if (!n->interpolate)
            continue;  // parked
        updated = true;
        const bool keep = n->controller && n->controller->update(n);
        n->worldPose = n->currentPose;
        if (keep)
            continue;
        n->interpolate = false;
        n->visible = false;
        onDeath(n);
        if (!cursorAtEnd() && pool[cursor]->visible)
            cursor = i;
    }

    // The culling sphere follows only when the node is more than a quarter of the radius away from
    // it, over 1 unit for a radius of 4.
    if (ownActor && updated && here.isFinite() && (here - actorPosition).length() > actorRadius * 0.25f) {
        actorPosition = here;
        ownActor->setGlobalPosition(actorPosition);
    }

    // A pause alone does not keep a system whose emission has ended: the car ends its
    // systems by clearing continuous, paused or not.
    if (spawned < maxCount || continuous)
        return true;
    if (!recycle)
        return false;
    // nextSpawn is now the time the last particle was due, so a recycling system stays one
    // lifetime plus a TIMESTEP beyond that.
    return now <= lifetime + nextSpawn + TIMESTEP;
}

void ParticleSystem::render(const Pose& view)
{
    if (!renderer)
        return;
    renderer->begin(view, cameraOfView(view));
    for (size_t i = 0; i < pool.size(); ++i) {
        Node* a = pool[i];
        if (!a->visible)
            continue;
        mulPose(view, a->worldPose, a->viewPose);
        renderer->draw(a);
        if (!recycle)
            continue;
        // One more sprite for each pair of visible particles: 10 particles give up to 45, so the
        // cost grows with the square of their number.
        for (size_t j = i + 1; j < pool.size(); ++j) {
            const Node* b = pool[j];
            if (!b->visible)
                continue;
            Node between;
            particleBetween(*a, *b, view, between);
            if (between.worldPose.m[1] >= 0.001f && between.worldPose.m[0] >= 0.001f)
                renderer->draw(&between);
        }
    }
    renderer->end();
}

// ---- CurveController ----

CurveController::CurveController(float startTime_, float lifetime_, float damping_, const LinearCurve* size,
                                 const LinearCurve* alpha, const LinearCurve* lift)
    : startTime(startTime_), lifetime(lifetime_), damping(damping_), sizeCurve(size), alphaCurve(alpha),
      liftCurve(lift)
{
}

// The velocity is not stored but read from the two poses, so both places are taken before
// previousPose is overwritten.
bool CurveController::update(Node* node)
{
    const float now = Engine::simTime;
    const Vec3 t0 = node->currentPose.translation();
    const Vec3 p0 = node->previousPose.translation();
    node->previousPose = node->currentPose;

    // Size and lift read the age in seconds, alpha the share of the lifetime: at age 0.5 of a
    // lifetime of 2 they read 0.5 and 0.25.
    const float age = now - startTime;
    if (sizeCurve && !sizeCurve->empty())
        node->currentPose.m[0] = sizeCurve->evaluate(age);
    if (alphaCurve && !alphaCurve->empty()) {
        // Over the normalised age; a particle without a lifetime is at its end.
        node->currentPose.m[1] = alphaCurve->evaluate(lifetime > 0 ? age / lifetime : 1.0f);
    }
    const float lift = liftCurve && !liftCurve->empty() ? liftCurve->evaluate(age) : 0.0f;

    // 13 is the downward pull: a lift of 13 cancels it, and a lift of 20 accelerates the particle
    // upwards at 7.
    const Vec3 step = t0 - p0;
    node->currentPose.setTranslation(
        {t0.x + step.x * damping, t0.y + step.y * damping + (lift - 13.0f) * TIMESTEP_SQ, t0.z + step.z * damping});
    return now < startTime + lifetime;
}

// ---- CurveParticleSystem ----

CurveParticleSystem::CurveParticleSystem(int rate, int maxCount_, float minSpeed_, phys::Scene* scene_,
                                         Renderer* renderer_, Material* material_, const Vec3& velocity_,
                                         float maxSpeed_, float lifetime_, float spawnOffset_)
    : ParticleSystem(velocity_, minSpeed_, scene_, renderer_, material_, maxCount_, rate, maxSpeed_, lifetime_,
                     spawnOffset_)
{
}

// Relies on update having moved the cursor to the slot to reuse. A restarted controller gets a new
// start time and lifetime but keeps the damping and curves it was created with, so changing those
// on the system reaches only controllers made afterwards.
NodeController* CurveParticleSystem::createController(const Pose&)
{
    const float now = Engine::simTime;
    if (newNodeNeeded() || cursorAtEnd())
        return new CurveController(now, lifetime, damping, sizeCurve, alphaCurve, liftCurve);
    NodeController* reused = pool[cursor]->controller;
    if (auto* c = dynamic_cast<CurveController*>(reused)) {
        c->startTime = now;
        c->lifetime = lifetime;
    }
    return reused;
}
