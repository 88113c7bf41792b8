/*
 * Spawns short-lived particles from effect nodes and steps them, either as physics bodies or as
 * plain Verlet points. A ParticleEmitter gives each particle a body and a node, tied together by
 * the user data of the body's first shape. Without attach the particles go to the scene manager
 * and their controllers own the bodies; after attach the emitter keeps the bodies in ring and
 * runs, draws and frees the particles itself. SparkEmitter holds nodes without bodies, driven by
 * GravityController. In both, update spawns what has come due since nextSpawn and returns whether
 * the emitter is still needed.
 */
#include "objects/particles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/engine.h"
#include "core/trace.h"
#include "physics/collision_groups.h"
#include "objects/projectile.h"
#include "platform/physics/actor.h"
#include "platform/physics/scene.h"
#include "platform/physics/shape.h"
#include "render/controller_renderer.h"
#include "render/renderer.h"
#include "render/scene_manager.h"

// ---- random values ----

float ParticleRandom::r2000() { return static_cast<float>(std::rand() % 2000) * 0.001f - 1.0f; }

int ParticleRandom::r1000() { return std::rand() % 1000; }

// Adds base to a random direction whose length is the drawn speed. With minSpeed 2, maxSpeed 8 and
// a draw of 500 the speed is 2 + 500 * 6 * 0.001 = 5; base comes on top, so the result can be
// faster than maxSpeed.
Vec3 ParticleRandom::velocity(const Vec3& base, float minSpeed, float maxSpeed)
{
    Vec3 d{r2000(), r2000(), r2000()};
    // All three draws at the middle give no direction at all; draw again.
    for (int tries = 0; d.lengthSq() < 1e-12f && tries < 8; ++tries)
        d = {r2000(), r2000(), r2000()};
    // Ends the redraws with a fixed direction, since the division by the length below needs one
    // that is not zero.
    if (d.lengthSq() < 1e-12f)
        d = {0, 1, 0};
    const float speed = (minSpeed + static_cast<float>(r1000()) * (maxSpeed - minSpeed) * 0.001f) / d.length();
    return base + d * speed;
}

// ---- shared pieces ----

phys::Actor* createMarkerSphere(phys::Scene* scene, const Vec3& position, float radius, Node* node)
{
    if (!scene)
        return nullptr;
    phys::SphereShapeDesc sphere;
    sphere.radius = radius;
    sphere.group = static_cast<uint16_t>(CollisionGroups::getGroup("NC"));
    sphere.userData = node;
    phys::BodyDesc body;
    body.mass = 1;
    // Kinematic, so forces and hits do not move it; its owner does, with setGlobalPosition.
    body.flags |= phys::BODY_KINEMATIC;
    phys::ActorDesc desc;
    desc.shapes.push_back(&sphere);
    desc.body = &body;
    desc.globalPose.t = position;
    // desc holds sphere and body by pointer, so both must live until this call. The caller has to
    // release the actor.
    phys::Actor* actor = scene->createActor(desc);
    if (!actor) {
        TraceScope trace("createMarkerSphere() - refused");
        trace << position << " radius " << radius << std::endl;
    }
    return actor;
}

namespace {

float now() { return Engine::simTime; }

bool finite3(const float c[3]) { return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]); }

// A particle pose carries particle values where a rotation would be; a body made from
// it only keeps its place then.
Mat34 bodyPose(const Pose& p)
{
    Mat34 m = poseToNx(p);
    const Vec3 x = p.axis(0), y = p.axis(1), z = p.axis(2);
    const bool rigid = std::fabs(x.lengthSq() - 1) < 1e-3f && std::fabs(y.lengthSq() - 1) < 1e-3f &&
                       std::fabs(z.lengthSq() - 1) < 1e-3f && std::fabs(dot(x, y)) < 1e-3f &&
                       std::fabs(dot(x, z)) < 1e-3f && std::fabs(dot(y, z)) < 1e-3f && dot(cross(x, y), z) > 0;
    // An emitter node with its size 0.01 in m[0] has a first axis far shorter than 1, for example,
    // so its particles' bodies take only the place from the pose.
    if (!rigid) {
        m = Mat34();
        m.t = p.translation();
    }
    return m;
}

// Null also marks a particle that has ended: an attached emitter clears the user data but leaves
// the body in ring.
Node* nodeOf(phys::Actor* body)
{
    if (!body || body->getNbShapes() == 0)
        return nullptr;
    return static_cast<Node*>(body->getShapes()[0]->getUserData());
}

}  // namespace

// Makes the sprite halfway between two particles. Size and m[8] are averaged, but alpha is the
// smaller of the two: 0.8 and 0.1 give 0.1, so a pair fades with its weaker member.
void particleBetween(const Node& a, const Node& b, const Pose& view, Node& m)
{
    m.mode = NODE_PARTICLE;
    m.previousPose.setTranslation((a.previousPose.translation() + b.previousPose.translation()) * 0.5f);
    Pose w;
    w.setTranslation((a.currentPose.translation() + b.currentPose.translation()) * 0.5f);
    w.m[0] = (a.currentPose.m[0] + b.currentPose.m[0]) * 0.5f;
    w.m[1] = std::fmin(a.currentPose.m[1], b.currentPose.m[1]);
    w.m[8] = (a.currentPose.m[8] + b.currentPose.m[8]) * 0.5f;
    m.worldPose = w;
    m.currentPose = w;
    mulPose(view, w, m.viewPose);
}

// ---- ParticleEmitter ----

ParticleEmitter::ParticleEmitter(const Vec3& velocity_, float minSpeed_, phys::Scene* scene_, Renderer* renderer_,
                                 Material* material_, int maxCount_, float rate, float maxSpeed_, float lifetime_,
                                 float spawnOffset_, int group_)
    : renderer(renderer_), material(material_), maxCount(maxCount_), group(group_), scene(scene_),
      minSpeed(minSpeed_), maxSpeed(maxSpeed_), velocity(velocity_), lifetime(lifetime_), spawnOffset(spawnOffset_)
{
    // The group is checked here because spawn narrows it to 16 bits. Refused values leave maxCount
    // at 0, so an emitter without attach ends at its first update.
    const bool valid = std::isfinite(rate) && rate > 0 && maxCount >= 0 && group >= 0 &&
                       group < static_cast<int>(phys::MAX_GROUPS) && std::isfinite(minSpeed) &&
                       std::isfinite(maxSpeed) && velocity.isFinite() && std::isfinite(lifetime) &&
                       std::isfinite(spawnOffset);
    interval = valid ? 1.0f / rate : 1.0f;
    if (!valid) {
        TraceScope trace("ParticleEmitter() - refused values, nothing is spawned");
        trace << "rate " << rate << " count " << maxCount_ << " group " << group_ << std::endl;
        maxCount = 0;
    }
    nextSpawn = now() - interval + TIMESTEP;
}

// Frees the particles in ring; those handed to the scene manager are not touched. An id is given
// back before its node is deleted, since forgetOwner follows the nodes in idMap. scene needs no
// test, because without one neither ring nor ownActor is ever filled.
ParticleEmitter::~ParticleEmitter()
{
    SceneManager* sm = SceneManager::instance;
    for (phys::Actor* body : ring) {
        if (Node* n = nodeOf(body)) {
            if (sm && n->id != 0)
                sm->releaseId(n->id);
            delete n;
        }
        scene->releaseActor(*body);
    }
    ring.clear();
    if (ownActor)
        scene->releaseActor(*ownActor);
}

// Copies the curves, so callers may pass local arrays. It also resets particleValue, its jitter
// and the jitter switches, so these are set after this call, as ExplosiveHitListener does for its
// smoke.
void ParticleEmitter::setOptions(const Vec3& baseAcceleration_, const float liftCurve_[3], float damping_,
                                 const float sizeCurve_[3], const float alphaCurve_[3], bool growSphere_,
                                 bool copySpin_)
{
    hasOptions = true;
    baseAcceleration = baseAcceleration_;
    damping = damping_;
    for (int i = 0; i < 3; ++i) {
        liftCurve[i] = liftCurve_[i];
        sizeCurve[i] = sizeCurve_[i];
        alphaCurve[i] = alphaCurve_[i];
    }
    growSphere = growSphere_;
    copySpin = copySpin_;
    particleValue = 1.0f;
    particleValueJitter = 0;
    sizeJitterOn = alphaJitterOn = liftJitterOn = false;
    if (!baseAcceleration.isFinite() || !std::isfinite(damping) || !finite3(liftCurve) || !finite3(sizeCurve) ||
        !finite3(alphaCurve)) {
        TraceScope trace("ParticleEmitter::setOptions() - values that are no numbers, nothing is spawned");
        maxCount = 0;
    }
}

// Belongs before the first spawn: attached decides in spawn and update who owns a particle, and
// earlier particles are not taken over.
void ParticleEmitter::attach(Node* node, const Vec3& position)
{
    attached = true;
    node->setMaterial(material);
    node->setRenderer(new ControllerRendererFor<ParticleEmitter>);
    if (ownActor)
        scene->releaseActor(*ownActor);
    ownActor = createMarkerSphere(scene, position, 5.0f, node);
    node->currentPose.setTranslation(position);
    node->previousPose.setTranslation(position);
}

phys::Actor* ParticleEmitter::spawn(const Pose& P)
{
    if (!scene)
        return nullptr;
    phys::SphereShapeDesc sphere;
    sphere.radius = 0.5f;
    sphere.group = static_cast<uint16_t>(group);
    sphere.skinWidth = 0.01f;
    phys::BodyDesc body;
    // A growing sphere is heavy enough to shove what it meets; any other particle weighs next to
    // nothing and hardly disturbs it.
    body.mass = growSphere ? 1000.0f : 0.001f;
    phys::ActorDesc desc;
    desc.shapes.push_back(&sphere);
    desc.body = &body;
    desc.globalPose = bodyPose(P);
    phys::Actor* actor = scene->createActor(desc);
    if (!actor) {
        TraceScope trace("ParticleEmitter::spawn() - refused");
        trace << P.translation() << std::endl;
        return nullptr;
    }
    if (attached)
        ring.push_back(actor);
    return actor;
}

bool ParticleEmitter::update(Node* E)
{
    const float t = now();
    SceneManager* sm = SceneManager::instance;

    if (drift != 0 && E->interpolate) {
        const Vec3 step = E->currentPose.translation() - E->previousPose.translation();
        E->previousPose = E->currentPose;
        E->currentPose.setTranslation(E->currentPose.translation() + step * drift);
    }

    // Catches up on everything due since the last update: with interval 0.001 and nextSpawn 0.0035
    // behind, three particles are spawned and 0.0005 is left over.
    while (spawned < maxCount && interval < t - nextSpawn) {
        // Counted before the body is made, so a refused body uses up its turn and cannot keep the
        // loop running.
        ++spawned;
        nextSpawn += interval;
        const Vec3 v = ParticleRandom::velocity(velocity, minSpeed, maxSpeed);
        const Vec3 here = E->currentPose.translation();
        Pose P = E->currentPose;
        P.setTranslation(here + v * spawnOffset);
        // Sums the emitter's own movement per second, the random velocity and a tenth of
        // baseAcceleration. ExplosiveHitListener passes 11 times the target's velocity there, so a
        // target moving at 20 adds 22.
        const Vec3 bodyVelocity = (here - E->previousPose.translation()) / TIMESTEP + v + baseAcceleration * 0.1f;
        phys::Actor* body = spawn(P);
        if (!body)
            continue;
        body->setLinearVelocity(bodyVelocity);
        if (growSphere && damping > 0.01f)
            body->setLinearDamping(damping);

        NodeController* controller;
        if (hasOptions) {
            float size[3], alpha[3], lift[3];
            for (int i = 0; i < 3; ++i) {
                // Each particle draws its own curve numbers: an alphaCurve[0] of -0.3 with a
                // jitter of 0.2 comes out between -0.5 and just under -0.1.
                size[i] = sizeCurve[i] + (sizeJitterOn ? sizeJitter[i] * ParticleRandom::r2000() : 0.0f);
                alpha[i] = alphaCurve[i] + (alphaJitterOn ? alphaJitter[i] * ParticleRandom::r2000() : 0.0f);
                lift[i] = liftCurve[i] + (liftJitterOn ? liftJitter[i] * ParticleRandom::r2000() : 0.0f);
            }
            controller = new DrivenProjectile(body, !attached, lifetime, size, alpha, lift, baseAcceleration,
                                              growSphere, copySpin);
        } else {
            controller = new SweptProjectile(body, !attached, lifetime, nullptr, false, 0, nullptr);
        }

        auto* n = new Node(controller);
        n->mode = NODE_PARTICLE;
        if (!sm && !attached) {
            // Nobody would ever run or free it; the controller takes its body along.
            delete n;
            continue;
        }
        if (sm) {
            if (!attached)
                sm->addNode(n);
            // Attached particles get an id too, although the emitter runs them. It must be
            // assigned before setUserId copies it to the body below.
            sm->assignId(n);
        }
        n->setRenderer(renderer);
        n->setMaterial(material);
        P.m[8] = particleValue + particleValueJitter * ParticleRandom::r2000();
        n->previousPose = P;
        n->currentPose = P;
        body->getShapes()[0]->setUserData(n);
        if (E->owner) {
            n->owner = E->owner;
            body->setUserId(static_cast<uint32_t>(n->id));
        }
    }

    if (attached) {
        // These nodes were not added to the scene manager, so their controllers are run and their
        // world poses set here.
        for (phys::Actor* body : ring) {
            Node* n = nodeOf(body);
            if (!n)
                continue;
            if (n->controller && n->controller->update(n)) {
                n->worldPose = n->currentPose;
                continue;
            }
            if (sm && n->id != 0)
                sm->releaseId(n->id);
            // The body outlives its node, so its user data is cleared at once; nodeOf would
            // otherwise hand a deleted node to draw and to the destructor.
            delete n;
            body->getShapes()[0]->setUserData(nullptr);
            // It stays where it stopped until the emitter goes.
            body->raiseBodyFlag(phys::BODY_KINEMATIC);
        }
    }

    if (ownActor) {
        const Vec3 here = E->currentPose.translation();
        if (here.isFinite())
            ownActor->setGlobalPosition(here);
    }

    if (spawned < maxCount)
        return true;
    // Without attach the particles live on in the scene manager, so the emitter can go once the
    // last is spawned. An attached one stays a lifetime beyond the time the last was due, because
    // its particles go with it.
    if (!attached)
        return false;
    return nextSpawn + lifetime > t;
}

// Draws only the sprites between pairs: up to 3 for three live particles, nothing for a single
// one. Particles spawned without attach are not in ring, so they are not drawn here.
void ParticleEmitter::draw(const Pose& view)
{
    if (!renderer)
        return;
    renderer->begin(view, cameraOfView(view));
    for (size_t i = 0; i < ring.size(); ++i) {
        const Node* a = nodeOf(ring[i]);
        if (!a)
            continue;
        for (size_t j = i + 1; j < ring.size(); ++j) {
            const Node* b = nodeOf(ring[j]);
            if (!b)
                continue;
            Node m;
            particleBetween(*a, *b, view, m);
            if (m.worldPose.m[1] >= 0.001f)
                renderer->draw(&m);
        }
    }
    renderer->end();
}

// ---- SparkEmitter ----

SparkEmitter::SparkEmitter(const Vec3& velocity_, Renderer* renderer_) : renderer(renderer_), velocity(velocity_)
{
    if (!velocity.isFinite()) {
        TraceScope trace("SparkEmitter() - velocity is no number, nothing is spawned");
        maxCount = 0;
    }
    nextSpawn = now() - 0.01f + TIMESTEP;
}

// The emitter keeps no scene pointer, so the sphere is released through the scene the actor itself
// reports.
SparkEmitter::~SparkEmitter()
{
    for (Node* s : sparks)
        delete s;
    sparks.clear();
    if (ownActor)
        ownActor->getScene().releaseActor(*ownActor);
}

// velocity, maxSpeed and lifetime must be set before this call, since the sphere's radius is
// worked out from them here and not again.
void SparkEmitter::attach(const Vec3& position, phys::Scene* scene, Node* node, Material* material)
{
    if (ownActor)
        ownActor->getScene().releaseActor(*ownActor);
    // Culling finds the sparks through this sphere: it reaches as far as they fly.
    const float reach = (velocity.length() + std::fabs(maxSpeed)) * lifetime;
    // The sparks of BulletHitListener, with a unit normal, reach (5 + 8) * 0.3 = 3.9. A reach that
    // is not finite falls back to the lower bound.
    const float radius = std::isfinite(reach) ? std::clamp(reach, 0.5f, 50.0f) : 0.5f;
    ownActor = createMarkerSphere(scene, position, radius, node);
    node->setRenderer(new ControllerRendererFor<SparkEmitter>);
    node->setMaterial(material);
    node->currentPose.setTranslation(position);
    node->previousPose.setTranslation(position);
}

bool SparkEmitter::update(Node* E)
{
    const float t = now();
    while (spawned < maxCount && interval < t - nextSpawn) {
        const Vec3 v = ParticleRandom::velocity(velocity, minSpeed, maxSpeed);
        Pose P = E->currentPose;
        P.setTranslation(E->currentPose.translation() + v * spawnOffset);
        auto* s = new Node(new GravityController(t + lifetime));
        s->mode = NODE_PARTICLE;
        sparks.push_back(s);
        s->previousPose = P;
        s->currentPose = P;
        s->currentPose.setTranslation(P.translation() + v * TIMESTEP);  // it starts with velocity v
        ++spawned;
        nextSpawn += interval;
    }
    // i stays put after an erase, because the next spark has moved into that slot.
    for (size_t i = 0; i < sparks.size();) {
        Node* s = sparks[i];
        const bool keep = s->controller->update(s);
        s->worldPose = s->currentPose;
        if (keep) {
            ++i;
            continue;
        }
        delete s;
        sparks.erase(sparks.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Stays for one lifetime after the last spark was due; sparks still left then are deleted with
    // the emitter.
    return spawned < maxCount || lifetime + nextSpawn > t;
}

void SparkEmitter::draw(const Pose& view)
{
    if (!renderer)
        return;
    renderer->begin(view, cameraOfView(view));
    for (Node* s : sparks)
        renderer->draw(s);
    renderer->end();
}

// ---- GravityController ----

bool GravityController::update(Node* node)
{
    // The difference of the two places is the velocity, so both are read before previousPose moves
    // up. From rest the falls are 1, 2 and 3 times 13 * TIMESTEP_SQ, together 78 * TIMESTEP_SQ
    // after three updates.
    const Vec3 current = node->currentPose.translation();
    const Vec3 d = current - node->previousPose.translation();
    node->previousPose.setTranslation(current);
    node->currentPose.setTranslation(current + d + Vec3(0, -13.0f, 0) * TIMESTEP_SQ);
    node->worldPose = node->currentPose;
    return endTime > now();
}
