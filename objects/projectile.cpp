/*
 * Moves a flying body's node along with its physics actor, one update() per step, and ends the
 * node by returning false. One controller searches the path flown for hits and reports them to the
 * listeners of both nodes; the other turns its age into size, alpha and push. Both share the start
 * time, lifetime and optional ownership of the actor kept in the base class. A shot and its weapon
 * point at each other, so whichever goes first has to tell the other.
 */
#include "objects/projectile.h"

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "core/trace.h"
#include "physics/collision_groups.h"
#include "objects/weapon.h"
#include "platform/physics/phys.h"
#include "render/scene_manager.h"

namespace {
// A ray that meets one of the shooter's own bodies goes on behind it: at most this many
// casts per update (three excluded actors, then the shape behind them).
constexpr int MAX_CASTS = 4;
// How far behind an ignored hit the next cast starts.
constexpr float CAST_RESTART = 1e-3f;
}  // namespace

// With c = {1, 2, -4} and t = 0.5 this is 1 + 1 - 1 = 1.
float curveAt(const float c[3], float t) { return c[0] + c[1] * t + c[2] * t * t; }

uint32_t projectileRayMask()
{
    const int special = CollisionGroups::getGroup("specialParticles");
    const int nc = CollisionGroups::getGroup("NC");
    // Groups 3 and 5, say, would clear bits 8 and 32 and leave the others set. The shifts need
    // both group numbers to lie in 0 to 31.
    return ~((1u << special) | (1u << nc));
}

// ---- ProjectileController -------------------------------------------------------------

ProjectileController::ProjectileController(phys::Actor* a, bool owns, float life)
    : startTime(Engine::simTime), lifetime(life), actor(a), ownsActor(owns)
{
}

ProjectileController::~ProjectileController()
{
    // The scene is reached through the actor, so an owned actor must still be alive here; one that
    // is not owned is left alone.
    if (ownsActor && actor)
        actor->getScene().releaseActor(*actor);
}

// ---- SweptProjectile ------------------------------------------------------------------

SweptProjectile::SweptProjectile(phys::Actor* a, bool owns, float life, phys::Actor* const ex[3], bool cast,
                                 uint32_t mask, const Vec3* start)
    : ProjectileController(a, owns, life), raycasting(cast), groupMask(mask)
{
    // Without a list the three entries stay null, and a null never equals the address of an actor
    // that was hit.
    if (ex)
        std::copy(ex, ex + 3, excluded);
    if (start) {
        hasStartPoint = true;
        startPoint = *start;
    }
}

SweptProjectile::~SweptProjectile()
{
    // Null once detachWeapon() has run, so a shot that outlives its weapon does not call into it.
    if (weapon)
        weapon->forgetShot(this);
}

void SweptProjectile::detachWeapon()
{
    weapon = nullptr;
    ended = true;
    // The actor may outlive this call, so its pointer to the weapon is cleared at once and not at
    // the next update.
    if (actor)
        actor->setUserData(nullptr);
}

bool SweptProjectile::update(Node* node)
{
    if (ended || !node || !actor)
        return false;
    const Vec3 p = actor->getGlobalPosition();
    // Read before the poses shift, this is the place two updates back. With the body at 1, 2 and
    // now 3, the ray runs from 1 to 3, so successive rays overlap by one step.
    Vec3 from = node->previousPose.translation();
    if (hasStartPoint) {
        from = startPoint;
        hasStartPoint = false;
    }
    node->previousPose = node->currentPose;
    node->currentPose.setTranslation(p);
    // False on the first update and true from the second on.
    node->visible = updateCount > 0;
    ++updateCount;

    const Vec3 d = p - from;
    const float length = d.length();
    // A body that has not moved has no direction, and d / length would divide by zero.
    if (raycasting && length > 0 && std::isfinite(length)) {
        phys::Scene& scene = actor->getScene();
        const Vec3 dir = d / length;
        float travelled = 0;
        for (int cast = 0; cast < MAX_CASTS && travelled < length; ++cast) {
            phys::Ray ray{from + dir * travelled, dir};
            phys::RaycastHit hit;
            phys::Shape* shape = scene.raycastClosestShape(ray, phys::ALL_SHAPES, hit, groupMask, length - travelled,
                                                           phys::RAYCAST_NORMAL | phys::RAYCAST_DISTANCE |
                                                               phys::RAYCAST_FACE_NORMAL);
            if (!shape)
                break;
            phys::Actor* hitActor = &shape->getActor();
            if (std::find(std::begin(excluded), std::end(excluded), hitActor) != std::end(excluded)) {
                // The shooter's own gun, turret or body: fly on, and look behind it.
                travelled += hit.distance + CAST_RESTART;
                continue;
            }
            Node* other = nullptr;
            ContactListener* otherListener = nullptr;
            // A user id of 0 means no node; the shot's listener then gets a null node but still
            // the actor.
            if (hitActor->getUserId() != 0 && SceneManager::instance) {
                other = SceneManager::instance->findNode(static_cast<int32_t>(hitActor->getUserId()));
                if (other)
                    otherListener = other->listener;
            }
            // Held across the calls: a listener may replace the other's listener.
            Ref<ContactListener> own(node->listener);
            Ref<ContactListener> theirs(otherListener);
            if (own)
                own->onHit(hit, other, hitActor, true);
            if (theirs)
                theirs->onHit(hit, node, actor, false);
            // Any hit that is not excluded ends the shot, even when neither side has a listener.
            return false;
        }
    }
    return Engine::simTime < startTime + lifetime;
}

// ---- DrivenProjectile -----------------------------------------------------------------

DrivenProjectile::DrivenProjectile(phys::Actor* a, bool owns, float life, const float size[3], const float alpha[3],
                                   const float lift[3], const Vec3& base, bool grow, bool spin)
    : ProjectileController(a, owns, life), baseAcceleration(base), growSphere(grow), copySpin(spin)
{
    std::copy(size, size + 3, sizeCurve);
    std::copy(alpha, alpha + 3, alphaCurve);
    std::copy(lift, lift + 3, liftCurve);
}

bool DrivenProjectile::update(Node* node)
{
    if (!node || !actor)
        return false;
    const Vec3 p = actor->getGlobalPosition();
    if (copySpin) {
        const Vec3 w = actor->getAngularVelocity();
        node->currentPose.m[3] = w.x;
        node->currentPose.m[4] = w.y;
        node->currentPose.m[5] = w.z;
        node->currentPose.m[6] = 1.0f;
    }
    // Taken after the spin is written but before size and alpha, so the previous pose holds the
    // new spin with the last update's size and alpha.
    node->previousPose = node->currentPose;
    node->currentPose.setTranslation(p);
    const float t = Engine::simTime - startTime;
    const float size = curveAt(sizeCurve, t);
    node->currentPose.m[0] = size;
    node->currentPose.m[1] = curveAt(alphaCurve, t);

    const Vec3 push(baseAcceleration.x, baseAcceleration.y + curveAt(liftCurve, t), baseAcceleration.z);
    // A lift curve {2, -1, 0} gives 2 - 3 = -1 at age 3, so a particle can rise first and sink
    // later.
    if (actor->isDynamic() && !actor->readBodyFlag(phys::BODY_KINEMATIC) && push.isFinite())
        actor->addForce(push, phys::ForceMode::Acceleration, true);

    if (growSphere && actor->getNbShapes() > 0) {
        if (phys::SphereShape* sphere = actor->getShapes()[0]->isSphere()) {
            // A curve that falls through zero (or a wild one from a file) keeps a tiny sphere.
            const float r = std::isfinite(size) ? std::clamp(size, 0.001f, 1000.0f) : 0.001f;
            // Only the sphere gets the clamped radius; the node keeps the raw curve value.
            sphere->setRadius(r);
            radius = r;
        }
    }
    return Engine::simTime < startTime + lifetime;
}
