// Car damage, death and contacts: the smoke of a damaged car, the explosion and wreck,
// projectile hits and contacts of the body (collision damage, crash and grinding
// sounds, dents), the deformable body's set-up and per-step upload, and the debug
// overlay's calls for the wheels.

#include "objects/car_damage.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/al.h"
#include "engine/engine.h"
#include "core/config_file.h"
#include "core/config_handler.h"
#include "core/trace.h"
#include "objects/car.h"
#include "objects/car_hooks.h"
#include "physics/collision_groups.h"
#include "objects/debug_overlay.h"
#include "objects/deformable_mesh.h"
#include "objects/weapon.h"
#include "platform/physics/phys.h"
#include "render/curves.h"
#include "render/node.h"
#include "objects/particle_system.h"
#include "objects/particles.h"
#include "render/scene_manager.h"

namespace {

// Example: a body of mass 1000 divides by 160000, so a normal force of 1600000 gives an impact of
// exactly 10. CONTACT_THRESHOLD has to be exceeded, so that contact still costs nothing.
constexpr float IMPACT_MASS_FACTOR = 160;
constexpr float CONTACT_THRESHOLD = 10;
// Compared after onContact has doubled the impact of an explosion, so the undoubled value has to
// pass 0.25 when no ram factor applies.
constexpr float EXPLOSION_THRESHOLD = 0.5f;
constexpr float DENT_SPEED = 10;
constexpr float CRASH_FORCE = 200000;
constexpr float MAX_POINT_FORCE = 1000000;
constexpr float MIN_DENT_SQ = 1e8f;   // impacts below 10000 do not dent
constexpr float MAX_DENT_SQ = 1e12f;  // nor push harder than 1000000
constexpr float STEP_SQ = 0.04f;      // points within 0.2 need no run between them
constexpr uint32_t START_TOUCH = 2;
constexpr uint32_t END_TOUCH = 4;

// The smoke of a damaged car and of a wreck.
const SmokeCurves& damageSmokeCurves()
{
    // setSmokeCurves stores the addresses of these curves in the particle system, so they have to
    // outlive the smoke nodes. The static object does, and the empty() test fills it on the first
    // call only.
    static SmokeCurves c;
    if (c.size.empty()) {
        c.size.insert(0, 0.05f);
        c.size.insert(0.4f, 0.3f);
        c.size.insert(1, 1);
        c.alpha.insert(0, 0);
        c.alpha.insert(0.1f, 0.2f);
        c.alpha.insert(1, 0);
        c.lift.insert(0, 30);
        c.lift.insert(1, 20);
    }
    return c;
}

const SmokeCurves& wreckSmokeCurves()
{
    // Static for the same reason as damageSmokeCurves: particle systems keep pointers into it.
    static SmokeCurves c;
    if (c.size.empty()) {
        c.size.insert(0, 0.05f);
        c.size.insert(0.05f, 0.2f);
        c.size.insert(0.4f, 0);
        c.alpha.insert(0, 0);
        c.alpha.insert(0.1f, 0.7f);
        c.alpha.insert(1, 0);
        c.lift.insert(0, 20);
        c.lift.insert(0.4f, 20);
    }
    return c;
}


// The damage smoke lives longer as health falls; a car file without a usable maxHealth
// smokes as a wreck would rather than dividing by it.
float damageSmokeLifetime(const Car& car)
{
    // Health below zero counts as zero, so the lifetime of a destroyed car stops at 1.1. Example:
    // health 25 of 100 gives (1 - 0.25) * 1.1 = 0.825.
    const float h = std::max(car.health, 0.0f);
    // Written as !(x > 0) so that a NaN is caught together with zero and negative values.
    if (!(car.maxHealth > 0) || !std::isfinite(car.maxHealth)) {
        TraceScope trace("Car::applyDamage");
        trace << "maxHealth " << car.maxHealth << " is not a health: smoke as destroyed" << std::endl;
        return 1.1f;
    }
    const float lifetime = (1 - h / car.maxHealth) * 1.1f;
    // A system made with a lifetime that is not a number ends at once, and the scene
    // manager would free the node the car still names.
    if (!std::isfinite(lifetime)) {
        TraceScope trace("Car::applyDamage");
        trace << "smoke lifetime of health " << car.health << " of " << car.maxHealth << " is not finite" << std::endl;
        return 1.1f;
    }
    return lifetime;
}

// The smoke, explosion and contact effects need the scene manager that draws the car.
SceneManager* sceneOf(const Car& car) { return car.bodyNode && car.bodyActor ? SceneManager::instance : nullptr; }

}  // namespace

// ---- the rules ---------------------------------------------------------------------------

namespace CarDamage {

float contactImpact(float normalForce, float mass)
{
    // A mass or force that can't be used yields an impact of 0, which passes neither threshold in
    // onContact, so such a contact does no damage.
    if (!(mass > 0) || !std::isfinite(mass) || !std::isfinite(normalForce))
        return 0;
    return normalForce / (mass * IMPACT_MASS_FACTOR);
}

float ramFactor(const Vec3& force, const Pose& attackerPose)
{
    const float N = force.length();
    // A zero or non-finite force has no direction to normalise; the neutral factor 1 leaves the
    // impact as it was.
    if (!(N > 0) || !std::isfinite(N))
        return 1;
    // dz is a cosine between -1 and 1. Negative values are cut to 0 below, so the factor never
    // reduces an impact. Example: dz = 0.5 gives 1.5 * 1.5 = 2.25.
    const float dz = dot(force / N, attackerPose.axis(2));
    const float f = std::max(dz, 0.0f) + 1;
    return f * f;
}

float hitDamage(float armour, float AP, float damage)
{
    // Piercing beyond the armour earns no bonus: the difference stops at 0 and the full damage
    // applies. Example: armour 0.6, AP 0.2 and damage 50 give (1 - 0.4) * 50 = 30.
    const float e = std::max(0.0f, armour - AP);
    return (1 - e) * damage;
}

bool isExplosion(const phys::Actor* other, int32_t explosionGroup)
{
    if (!other)
        return false;
    if (other->getGroup() == explosionGroup)
        return true;
    // Particle bodies carry the explosion group on their shape.
    return other->getNbShapes() > 0 && other->getShapes()[0]->getGroup() == explosionGroup;
}

int queueContactDents(DeformableMesh& mesh, const phys::ContactPair& pair, const Pose& bodyPose, bool isFirst)
{
    Pose inverse;
    // Points go through the whole inverse pose, while normals are only rotated, since a direction
    // must not pick up the translation.
    invertPose(inverse, bodyPose);
    int queued = 0;
    auto queue = [&mesh, &queued](Vec3 v, const Vec3& p) {
        const float sq = v.lengthSq();
        // The negated comparison also drops a NaN impulse, which a plain sq < MIN_DENT_SQ would
        // let through.
        if (!(sq >= MIN_DENT_SQ))
            return;
        if (sq > MAX_DENT_SQ)
            v.setLength(MAX_POINT_FORCE);
        // v is the lambda's own copy, so shortening it above leaves the caller's impulse, kept for
        // the next run, unchanged.
        mesh.queueImpact({v, p});
        ++queued;
    };
    for (const phys::ContactPatch& patch : pair.patches) {
        Vec3 ln = inverse.rotate(patch.normal);
        if (!isFirst)
            ln = -ln;
        // Reset for each patch, so a run of dents never joins points of two different patches.
        bool first = true;
        Vec3 lastPoint, lastImpulse;
        for (const phys::ContactPoint& point : patch.points) {
            const Vec3 lp = inverse.transform(point.position);
            float f = patch.hasPointForces ? point.normalForce : 0.0f;
            // The finite test has to come first, because std::clamp hands a NaN back unchanged. A
            // patch without point forces ends up with 0 everywhere and queues nothing.
            f = std::isfinite(f) ? std::clamp(f, 0.0f, MAX_POINT_FORCE) : 0.0f;
            const Vec3 iv = ln * f;
            // Meaningless for the first point of a patch, which has no predecessor; the test of
            // first below keeps it from being used.
            const float d2 = (lp - lastPoint).lengthSq();
            if (first || d2 <= STEP_SQ) {
                queue(iv, lp);
            } else if (std::isfinite(d2)) {
                // A long scrape: dents all along the line between the two points.
                const int k = static_cast<int>(std::min(std::sqrt(d2) * 10, 1000.0f));
                // One step per 0.1 of distance, at most 1000. It starts at 1 because the previous
                // point had its own turn, and ends at t = 1, the new point itself. Example: points
                // 0.5 apart give t = 0.2, 0.4, 0.6, 0.8 and 1. With the force falling from 20000
                // to 0 these carry 16000, 12000, 8000, 4000 and 0, and only the first two pass the
                // minimum and are queued.
                for (int j = 1; j <= k; ++j) {
                    const float t = static_cast<float>(j) / static_cast<float>(k);
                    queue(lastImpulse * (1 - t) + iv * t, lastPoint * (1 - t) + lp * t);
                }
            }
            first = false;
            // Stored even if the point was too weak to dent, so it still anchors the run to the
            // next one.
            lastPoint = lp;
            lastImpulse = iv;
        }
    }
    return queued;
}

}  // namespace CarDamage

bool applyNetworkDamage(Car* car, int32_t playerIndex, float amount)
{
    // The local car, which carries index -1, can't be reached from here, as negative player
    // indices are refused. The copies with indices 0-31 are the ones that onHit and onContact
    // leave undamaged.
    if (playerIndex < 0 || playerIndex > 31 || !car || car->index != playerIndex || !std::isfinite(amount)) {
        TraceScope trace("GamePacketHandler - damage dropped");
        trace << "player " << playerIndex << " damage " << amount << (car ? "" : " (no car)") << std::endl;
        return false;
    }
    return car->applyDamage(amount, nullptr);
}

// ---- damage smoke, explosion and wreck -----------------------------------------------------

void updateDamageSmoke(Car& car)
{
    // Later calls only refresh the lifetime, so the node has to stay valid for as long as the car
    // names it.
    if (car.damageSmokeNode) {
        setSmokeLifetime(car.damageSmokeNode, damageSmokeLifetime(car));
        return;
    }
    SceneManager* sm = sceneOf(car);
    if (!sm)
        return;
    auto* system = new CurveParticleSystem(10, 11, 0.01f, &car.bodyActor->getScene(), car.smokeRenderer,
                                           car.smokeMaterial, Vec3(), 0.02f, damageSmokeLifetime(car), 5.0f);
    Node* node = new Node(system);
    car.damageSmokeNode = node;
    ParticleSystem::attach(node, car.bodyNode->currentPose.translation(), system, 10);
    system->particleValue = 0.2f;
    system->particleValueJitter = 0.2f;
    system->recycle = true;
    // Works through the node's controller, so the node must already have been built around the
    // system.
    setSmokeCurves(node, damageSmokeCurves());
    system->damping = 0.9f;
    sm->addNode(node);
}

void Car::explode()
{
    if (!bodyActor || !bodyNode)
        return;
    // The sound and the time for the broken material are set before the scene manager is looked
    // up, so they take effect even if no effects can be made.
    modifySoundObj(dieSound, PLAY_DELAY, true);
    if (brokenMaterial)
        brokenTime = Engine::simTime + 0.05f;
    SceneManager* sm = sceneOf(*this);
    if (!sm)
        return;
    phys::Scene* scene = &bodyActor->getScene();
    const Vec3 E = bodyNode->currentPose.transform(smokePoint + Vec3(0, 0.2f, 0.5f));
    // The body's movement over one step. It gives the speed below and also sets the previous poses
    // of the new nodes, so that they start out with the car's movement instead of standing still.
    const Vec3 D = bodyNode->currentPose.translation() - bodyNode->previousPose.translation();
    Vec3 V = D / TIMESTEP;
    // Poses that are not finite give no speed at all, and a jump of the car can't fling the
    // fireball: the speed is held at 30, of which the fire takes a fifth, at most 6.
    if (!V.isFinite())
        V = Vec3();
    else if (V.lengthSq() > 30 * 30)
        V.setLength(30);

    // The blast: one growing heavy sphere that pushes what is near, credited to this car.
    auto* blast = new ParticleEmitter(Vec3(), 0.01f, scene, nullptr, nullptr, 1, 1000, 0.01f, 0.125f, 0,
                                      CollisionGroups::getGroup("explosion"));
    {
        const float lift[3] = {13, -3, 0};
        const float size[3] = {0.1f, 2, 2};
        const float alpha[3] = {0.5f, -4.16667f, 0};
        blast->setOptions(Vec3(), lift, 10, size, alpha, true, false);
    }
    Node* blastNode = new Node(blast);
    blastNode->currentPose.setTranslation(E);
    blastNode->previousPose.setTranslation(E - D);
    blastNode->currentPose.m[0] = 0.01f;
    // onContact of a car touched by the blast reads this owner as its attacker.
    blastNode->owner = this;
    sm->addNode(blastNode);

    // The fireball, carried on by the car's speed.
    auto* fire = new ParticleEmitter(Vec3(), 0.01f, scene, smokeRenderer, smokeMaterial, 10, 1000, 0.01f, 2, 10,
                                     CollisionGroups::getGroup("specialParticles"));
    {
        const float lift[3] = {10, 10, 0};
        const float size[3] = {0.1f, 1, -0.2f};
        const float alpha[3] = {0.8f, -0.55f, 0};
        fire->setOptions(V * 0.2f, lift, 3, size, alpha, true, true);
    }
    fire->alphaJitter[0] = 0.2f;
    fire->alphaJitter[1] = 0;
    fire->alphaJitter[2] = 0;
    fire->alphaJitterOn = true;
    fire->particleValue = 0.05f;
    fire->particleValueJitter = 0.05f;
    fire->drift = 0.9f;
    Node* fireNode = new Node(fire);
    fireNode->currentPose.setTranslation(E);
    sm->addNode(fireNode);
    fire->attach(fireNode, E);
    fireNode->previousPose.setTranslation(E - D);
    fireNode->currentPose.m[0] = 0.01f;

    // Made once: a further explosion adds a blast and a fireball but keeps the wreck smoke that is
    // already there.
    if (!wreckSmokeNode) {
        auto* system = new CurveParticleSystem(10, 11, 0.01f, scene, smokeRenderer, explosionMaterial, Vec3(), 0.02f,
                                               1.1f, 0.7f);
        system->damping = 0.9f;
        system->recycle = true;
        Node* node = new Node(system);
        setSmokeCurves(node, wreckSmokeCurves());
        wreckSmokeNode = node;
        const Vec3 at = bodyNode->currentPose.translation();
        ParticleSystem::attach(node, at, system, 1);
        node->previousPose.setTranslation(at - D);
        sm->addNode(node);
    }
}

// ---- hits and contacts ---------------------------------------------------------------------

void CarListener::onHit(const phys::RaycastHit&, Node* other, phys::Actor* otherActor, bool)
{
    if (!car || car->index != -1 || !otherActor)
        return;
    // A live projectile's actor names its weapon; a shot whose weapon is gone names none.
    const auto* weapon = static_cast<const Weapon*>(otherActor->getUserData());
    // The cast from the user data checks nothing, so an actor reported here must carry either a
    // Weapon or null.
    if (!weapon)
        return;
    car->applyDamage(CarDamage::hitDamage(car->armour, weapon->AP, weapon->damage), other ? other->owner : nullptr);
}

void CarListener::onContact(const phys::ContactPair& pair, uint32_t events, Node* other, bool isFirst)
{
    if (!car || !car->bodyActor || !car->bodyNode)
        return;
    Car& c = *car;
    phys::Actor* own = pair.actors[isFirst ? 0 : 1];
    phys::Actor* otherActor = pair.actors[isFirst ? 1 : 0];
    if (!own)
        return;
    const int otherGroup = otherActor ? otherActor->getGroup() : -1;

    // Turning the sum round leaves its length N alone; the direction matters only for ramFactor
    // further down.
    Vec3 n = pair.sumNormalForce;
    if (isFirst)
        n = -n;
    const float N = n.length();
    float impact = CarDamage::contactImpact(N, c.bodyActor->getMass());

    float threshold = CONTACT_THRESHOLD;
    // Example: with mass 1000 a blast force of 48000 gives 0.3, doubled to 0.6, which passes 0.5.
    // An ordinary contact of that force would stay far below 10. The damping is changed for every
    // car, ahead of the index test near the end.
    const bool explosion = CarDamage::isExplosion(otherActor, c.explosionGroup);
    if (explosion) {
        impact *= 2;
        if (std::isfinite(c.explosionDamping) && c.explosionDamping >= 0) {
            c.linearDamping = c.explosionDamping;
        } else {
            TraceScope trace("CarListener::onContact");
            trace << "explosion damping " << c.explosionDamping << " refused" << std::endl;
        }
        threshold = EXPLOSION_THRESHOLD;
    }

    // Dents depend on the speed relative to the other body, and one that isn't dynamic counts as
    // standing still. Explosions skip the speed test, as a blast can reach a parked car.
    if (c.deformableMesh) {
        Vec3 r = own->getLinearVelocity();
        if (otherActor && otherActor->isDynamic())
            r -= otherActor->getLinearVelocity();
        if (explosion || r.lengthSq() > DENT_SPEED * DENT_SPEED)
            CarDamage::queueContactDents(*c.deformableMesh, pair, c.bodyNode->currentPose, isFirst);
    }

    const float F = pair.sumFrictionForce.length();
    const float v = c.bodyActor->getLinearVelocity().length();
    const bool start = (events & START_TOUCH) != 0;
    // A crash needs a new touch and takes precedence over grinding. Its gain starts just above 0.4
    // at the 200000 limit; a force of 300000 gives 0.6.
    if (start && N > CRASH_FORCE) {
        modifySoundObj(c.crashSound, CHANGE_SOUND, c.crashSoundName.c_str());
        modifySoundObj(c.crashSound, GAIN, N * 0.000002f);
        modifySoundObj(c.crashSound, PLAY_DELAY, true);
    } else if (F > 0 && v > 0.1f && otherGroup != c.bodyGroup) {
        // The gain reaches its ceiling of 0.3 from a friction force of 0.02 on; 0.01 gives 0.2.
        const float g = std::min(F * 10 + 0.1f, 0.3f);
        // Contacts with ownAuxGroup and explosions make no grinding sound, yet they still end in
        // this branch, so they don't advance the slow count either.
        if (otherGroup != c.ownAuxGroup && !explosion) {
            modifySoundObj(c.grindSound, GAIN, g);
            modifySoundObj(c.grindSound, PLAY, false);
            c.grinding = true;
            c.slowGrindCount = 0;
        }
    } else if (!start && v <= 0.1f) {
        // The sound pauses on the eleventh slow contact counted, not the first, so a brief halt
        // doesn't chop it up. Grinding again or the end of a touch restarts the count.
        if (++c.slowGrindCount > 10) {
            c.slowGrindCount = 0;
            modifySoundObj(c.grindSound, PAUSE, true);
            c.grinding = false;
        }
    }
    if (events & END_TOUCH) {
        modifySoundObj(c.grindSound, STOP, true);
        c.slowGrindCount = 0;
    }

    // Sounds and dents above run for every car, damage only for the one with index -1. A lasting
    // contact costs health once, when it starts, while an explosion counts at each reported
    // contact.
    if (c.index != -1 || otherGroup == c.bodyGroup || !(explosion || start))
        return;
    Car* attacker = other ? other->owner : nullptr;
    // An attacker that has been unloaded has no body to ram with.
    if (attacker && attacker->bodyNode)
        impact *= CarDamage::ramFactor(n, attacker->bodyNode->currentPose);
    // Example: an impact of 4 from a rammer with factor 4 becomes 16 and is applied in full; with
    // factor 1 it stays at 4 and is ignored.
    if (impact > threshold)
        c.applyDamage(impact, attacker);
}

// ---- the deformable body -------------------------------------------------------------------

void Car::setupDeformation(bool withNewGeometry)
{
    // An existing mesh is only put back to its undented state, whatever withNewGeometry says; the
    // shape flags set when it was made are not touched again.
    if (deformableMesh) {
        deformableMesh->reset();
        return;
    }
    if (!withNewGeometry || !bodyNode || !bodyActor)
        return;
    deformableMesh = createDeformation(bodyNode, carName, bodyMeshName);
    if (!deformableMesh)
        return;
    // queueContactDents needs the force at each point: a patch that comes without them counts as
    // force 0 and leaves no dent.
    for (uint32_t s = 0; s < bodyActor->getNbShapes(); ++s)
        bodyActor->getShapes()[s]->setFlag(phys::SHAPE_POINT_CONTACT_FORCE, true);
}

void updateDeformation(Car& car)
{
    DeformableMesh* mesh = car.deformableMesh;
    if (!mesh || !car.bodyNode)
        return;
    // The metal values of the car file, once the car's name is known (it is kept when
    // the build has completed); before any impact is applied.
    if (!mesh->metalSet && !car.carName.empty()) {
        // Held until the three values have been read, since the file pointer belongs to the shared
        // ConfigHandler.
        std::lock_guard<std::recursive_mutex> lock(ConfigHandler::lock());
        if (ConfigFile* file = ConfigHandler::aquire(car.carName))
            mesh->setMetal(file->getFloat("metalStrength", 0.5f), file->getFloat("metalRadius", 0.2f),
                           file->getFloat("metalFriction", 0.95f));
        // Set even if no file was found, so the look-up happens once and the mesh then keeps the
        // values it has.
        mesh->metalSet = true;
    }
    // The update comes before the upload, so that the geometry receives this step's shape and not
    // the last one's.
    mesh->update();
    uploadDeformation(*mesh, car.bodyNode->geom);
}

// Other files see only a forward declaration of DeformableMesh in car_damage.h; deleting it here,
// where the full type is known, makes its destructor run. Null is allowed.
void deleteDeformableMesh(DeformableMesh* mesh) { delete mesh; }

// ---- debug overlay -------------------------------------------------------------------------

float wheelForcesTweak()
{
    // The overlay is given the address of this value, so it has to be static. It is registered on
    // the first call only, and stays 0 until something writes through that address.
    static float value = 0;
    static bool registered = false;
    if (!registered) {
        DebugOverlay::addTweak({&value, "wheel forces", 1});
        registered = true;
    }
    return value;
}

void addDebugArrow(const Vec3& from, const Vec3& to, const Vec3& colour) { DebugOverlay::addArrow(from, to, colour); }
