// Scenes: the Bullet world, group tables, stepping, contact reports and queries.

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/physics/internal.h"

namespace phys::detail {

namespace {
constexpr btScalar TOUCH_DISTANCE = 0.01f;  // contact points closer than this count as touching
constexpr int SOLVER_ITERATIONS = 20;

// Every collision object in the world must carry its ActorImpl, or null, as its user pointer: the
// cast has no check. Callers have to expect null back.
ActorImpl* actorOf(const btCollisionObject* o) { return o ? static_cast<ActorImpl*>(o->getUserPointer()) : nullptr; }

// Contact points carry a child index that can be -1 or stale, so anything outside the compound's
// range gives null and not a wild read.
ShapeCore* childOf(const ActorImpl* a, int index)
{
    if (!a || index < 0 || index >= a->compound->getNumChildShapes())
        return nullptr;
    return coreOf(a->compound->getChildShape(index));
}

// An actor without a body counts as not awake, so a static actor does not by itself keep a contact
// pair reporting.
bool awake(const ActorImpl* a) { return a->hasBody && a->body->isActive(); }

// Bullet takes plain function pointers here, so the scene comes back through the world's user
// info, which the constructor sets together with these hooks.
void preTickHook(btDynamicsWorld* w, btScalar h) { static_cast<SceneImpl*>(w->getWorldUserInfo())->preTick(h); }
void postTickHook(btDynamicsWorld* w, btScalar h) { static_cast<SceneImpl*>(w->getWorldUserInfo())->postTick(h); }

// Where a ray enters a box, if it does within maxDist.
bool rayHitsBox(const btVector3& o, const btVector3& invDir, const Bounds3& b, btScalar maxDist)
{
    // Slab test: lo to hi is the part of the ray inside every slab seen so far. With the origin at
    // x = 0 heading +x, a box from x = 2 to 5 and maxDist 10, it narrows to 2..5; with maxDist 1
    // it would be 2..1, which is empty. An origin inside the box keeps lo at 0 and counts as a
    // hit.
    btScalar lo = 0, hi = maxDist;
    const float mn[3] = {b.min.x, b.min.y, b.min.z}, mx[3] = {b.max.x, b.max.y, b.max.z};
    for (int i = 0; i < 3; ++i) {
        btScalar t1 = (mn[i] - o[i]) * invDir[i], t2 = (mx[i] - o[i]) * invDir[i];
        if (std::isnan(t1) || std::isnan(t2)) {  // parallel and on a slab boundary
            if (o[i] < mn[i] || o[i] > mx[i])
                return false;
            continue;
        }
        // A negative direction component meets the max face first, so entry and exit swap.
        if (t1 > t2)
            std::swap(t1, t2);
        lo = std::max(lo, t1);
        hi = std::min(hi, t2);
        if (lo > hi)
            return false;
    }
    return true;
}

// Clamping the centre into the box gives the box point nearest to it. Centre (3, 0, 0), radius 2
// and a box of half-size 1 give (1, 0, 0): squared distance 4 against 4, a touch. A centre inside
// the box is at distance 0.
bool sphereTouchesBox(const btVector3& c, btScalar r, const Bounds3& b)
{
    btVector3 q(btClamped(c.x(), btScalar(b.min.x), btScalar(b.max.x)),
                btClamped(c.y(), btScalar(b.min.y), btScalar(b.max.y)),
                btClamped(c.z(), btScalar(b.min.z), btScalar(b.max.z)));
    return (q - c).length2() <= r * r;
}

// The owning actor decides, by having a body or not; whether that body is awake or simulated plays
// no part.
bool typeAccepts(ShapesType type, const ShapeCore& s)
{
    return s.actor->hasBody ? (type & DYNAMIC_SHAPES) : (type & STATIC_SHAPES);
}
}  // namespace

// ---- solver and filter -------------------------------------------------------------

// Anisotropic materials get their friction direction across the material's axis, fresh
// every step; every other contact lets Bullet pick its direction.
btScalar SceneSolver::solveGroup(btCollisionObject** bodies, int numBodies, btPersistentManifold** manifolds,
                                 int numManifolds, btTypedConstraint** constraints, int numConstraints,
                                 const btContactSolverInfo& info, btIDebugDraw* debugDrawer, btDispatcher* dispatcher)
{
    for (int m = 0; m < numManifolds; ++m) {
        btPersistentManifold* man = manifolds[m];
        const ActorImpl* a0 = actorOf(man->getBody0());
        const ActorImpl* a1 = actorOf(man->getBody1());
        for (int p = 0; p < man->getNumContacts(); ++p) {
            btManifoldPoint& cp = man->getContactPoint(p);
            // Manifold points live on from step to step, so last step's flag has to go first;
            // otherwise a point whose material or pose changed would keep an old direction.
            cp.m_contactPointFlags &= ~BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED;
            const ShapeCore* s = nullptr;
            // When both shapes are anisotropic, the one on body 0 wins.
            for (const ShapeCore* c : {childOf(a0, cp.m_index0), childOf(a1, cp.m_index1)})
                if (c && (c->actor->scene->materials[c->material]->desc.flags & MATERIAL_ANISOTROPIC)) {
                    s = c;
                    break;
                }
            if (!s)
                continue;
            const MaterialDesc& md = s->actor->scene->materials[s->material]->desc;
            btVector3 n = cp.m_normalWorldOnB;
            btVector3 along = s->globalBt().getBasis() * bt(md.dirOfAnisotropy);
            // Removing the part along the normal leaves the direction within the contact plane. If
            // almost nothing is left, the axis points into the surface and the contact keeps
            // Bullet's own friction direction.
            along -= n * n.dot(along);
            if (along.length2() < 1e-10f)
                continue;
            along.normalize();
            // For normal (0, 1, 0) and material axis (1, 0, 0), the first direction is (0, 0, -1),
            // across the axis, and the second is the axis itself.
            cp.m_lateralFrictionDir1 = n.cross(along);
            cp.m_lateralFrictionDir2 = along;
            cp.m_contactPointFlags |= BT_CONTACT_FLAG_LATERAL_FRICTION_INITIALIZED;
        }
    }
    // The base solver reads the friction directions while it sets up its rows, so they must all be
    // written before this call.
    return btSequentialImpulseConstraintSolver::solveGroup(bodies, numBodies, manifolds, numManifolds, constraints,
                                                           numConstraints, info, debugDrawer, dispatcher);
}

// With this callback installed, Bullet's own group and mask bits are not consulted. An object
// without an actor pairs with nothing.
bool SceneFilter::needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const
{
    const ActorImpl* a = actorOf(static_cast<btCollisionObject*>(p0->m_clientObject));
    const ActorImpl* b = actorOf(static_cast<btCollisionObject*>(p1->m_clientObject));
    return a && b && scene.actorsCollide(*a, *b);
}

// Actor-level test: one colliding pair of groups between the two actors is enough to let the pair
// through.
bool SceneImpl::actorsCollide(const ActorImpl& a, const ActorImpl& b) const
{
    if (&a == &b || (a.staticOrKinematic() && b.staticOrKinematic()) || (desc.flags & SCENE_DISABLE_COLLISIONS))
        return false;
    // m &= m - 1 drops the lowest set bit, so the loop visits each group once: mask 0b101 looks up
    // collideMask[0], then collideMask[2]. An actor whose mask is 0 collides with nothing.
    for (uint32_t m = a.groupMask; m; m &= m - 1)
        if (collideMask[std::countr_zero(m)] & b.groupMask)
            return true;
    return false;
}

// ---- scene -------------------------------------------------------------------------

SceneImpl::SceneImpl(SdkImpl& s, const SceneDesc& d) : sdk(&s), desc(d)
{
    // Bullet keeps bare pointers to these objects, so the scene owns them and each must outlive
    // the world.
    collisionConfig = std::make_unique<btDefaultCollisionConfiguration>();
    dispatcher = std::make_unique<btCollisionDispatcher>(collisionConfig.get());
    broadphase = std::make_unique<btDbvtBroadphase>();
    solver = std::make_unique<SceneSolver>();
    world = std::make_unique<btDiscreteDynamicsWorld>(dispatcher.get(), broadphase.get(), solver.get(),
                                                      collisionConfig.get());
    world->getPairCache()->setOverlapFilterCallback(&filter);
    world->setGravity(bt(desc.gravity));
    // Bullet then refreshes the bounds of active objects only. Code that moves a static or
    // sleeping object has to update that object's bounds itself.
    world->setForceUpdateAllAabbs(false);
    // The last argument picks the hook: true runs before Bullet's step, false after it.
    world->setInternalTickCallback(preTickHook, this, true);
    world->setInternalTickCallback(postTickHook, this, false);
    btContactSolverInfo& info = world->getSolverInfo();
    info.m_numIterations = SOLVER_ITERATIONS;
    // Without this mode bit Bullet ignores the directions SceneSolver writes and works out its
    // own.
    info.m_solverMode |= SOLVER_ENABLE_FRICTION_DIRECTION_CACHING;
    // Penetration is then corrected apart from the real velocities, so pushing bodies out of each
    // other adds no bounce.
    info.m_splitImpulse = true;
    currentStep = btScalar(desc.maxTimestep);
    // Every group starts out colliding with every group, while the pair flags start at 0, so no
    // contact is reported until flags are set for a group pair.
    for (uint32_t& m : collideMask)
        m = 0xFFFFFFFFu;
    std::memset(pairFlags, 0, sizeof pairFlags);
    // Index 0 must exist before any shape does, as the solver looks materials up without a range
    // check.
    materials.push_back(std::make_unique<MaterialImpl>(this, 0));
}

SceneImpl::~SceneImpl()
{
    // Joints go before the actors they point to. Clearing both here, and not leaving it to member
    // destruction, means the Bullet world still exists while they are torn down.
    joints.clear();
    actors.clear();
    actorList.clear();
}

PhysicsSdk& SceneImpl::getPhysicsSDK() const { return *sdk; }
OutputStream* SceneImpl::out() const { return sdk->output; }

void SceneImpl::setGravity(const Vec3& g)
{
    if (!g.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setGravity: not finite; refused");
        return;
    }
    desc.gravity = g;
    world->setGravity(bt(g));
    // Bullet's world call passes gravity on to awake bodies only. Sleeping ones are set and woken
    // here, or a resting body would ignore the change until something touched it.
    for (auto& a : actors)
        if (a->simulated() && !(a->bodyFlags & BODY_DISABLE_GRAVITY)) {
            a->body->setGravity(bt(g));
            a->body->activate(true);
        }
}

Material* SceneImpl::getMaterialFromIndex(uint16_t index) const
{
    return index < materials.size() ? materials[index].get() : nullptr;
}

Material* SceneImpl::createMaterial(const MaterialDesc& d)
{
    // Indices are 16-bit; this bound makes 0xFFFE the highest one handed out.
    if (!MaterialImpl::valid(d) || materials.size() >= 0xFFFF) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "createMaterial: refused description");
        return nullptr;
    }
    // The index is the position in the table, so entries must not be removed or reordered. Each
    // material has its own allocation, so pointers given out survive the table growing.
    materials.push_back(std::make_unique<MaterialImpl>(this, uint16_t(materials.size())));
    materials.back()->desc = d;
    return materials.back().get();
}

Actor* SceneImpl::createActor(const ActorDesc& d)
{
    auto a = std::make_unique<ActorImpl>(*this);
    // On failure the unique_ptr destroys the half-built actor, and neither list has seen it.
    if (!a->init(d))
        return nullptr;
    // actorList holds bare pointers in the same order as the owning list. It is filled first
    // because the move on the next line empties a.
    actorList.push_back(a.get());
    actors.push_back(std::move(a));
    return actorList.back();
}

void SceneImpl::releaseActor(Actor& actor)
{
    auto* a = static_cast<ActorImpl*>(&actor);
    if (a->scene != this) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "releaseActor: not an actor of this scene");
        return;
    }
    // Contact callbacks are being run over buffers that point at actors, so a release now only
    // marks and queues the actor; flushReleases destroys it after the last callback. The mark
    // keeps a second release from queueing it twice, which would free it twice.
    if (dispatching) {
        if (!a->releasePending) {
            a->releasePending = true;
            deferredActors.push_back(a);
        }
        return;
    }
    destroyActor(a);
}

void SceneImpl::destroyActor(ActorImpl* a)
{
    // destroyJoint takes the joint off this actor's list, and that is what ends the loop.
    while (!a->joints.empty())
        destroyJoint(a->joints.back());
    // The touch list holds bare actor pointers and reads their serials, so the actor must leave it
    // while still alive. No end-of-touch event follows for a released actor.
    forgetPairs(a);
    for (auto& s : a->shapes)
        forgetShape(s.get());
    auto it = std::find_if(actors.begin(), actors.end(), [&](auto& p) { return p.get() == a; });
    actorList.erase(std::find(actorList.begin(), actorList.end(), a));
    // This frees the actor, so it comes after every step that still uses the pointer.
    actors.erase(it);
}

// Wheels remember the shape they rest on. Any wheel in the scene standing on this one is reset to
// no contact, so nobody can read a dead shape through it.
void SceneImpl::forgetShape(const ShapeCore* s)
{
    for (auto& a : actors)
        for (ShapeCore* w : a->wheels)
            if (w->wheel->contactShape == s->self) {
                w->wheel->contactShape = nullptr;
                w->wheel->contact = WheelContactData();
            }
}

void SceneImpl::addToWorld(ActorImpl& a)
{
    world->addRigidBody(a.body.get());
    a.inWorld = true;
}

void SceneImpl::removeFromWorld(ActorImpl& a)
{
    world->removeRigidBody(a.body.get());
    a.inWorld = false;
}

D6Joint* SceneImpl::createJoint(const D6JointDesc& d)
{
    if (!JointImpl::valid(d, *this, out()))
        return nullptr;
    auto j = std::make_unique<JointImpl>(*this);
    j->desc = d;
    // The stored orientation is kept at unit length, whatever scale the caller passed.
    j->desc.driveOrientation = quat(bt(d.driveOrientation).normalized());
    for (int i = 0; i < 2; ++i) {
        // Each non-null actor lists the joint too. destroyActor relies on that list to take joints
        // down first, and the wheels use it to ignore bodies joined to their own.
        j->actors[i] = static_cast<ActorImpl*>(d.actor[i]);
        if (j->actors[i])
            j->actors[i]->joints.push_back(j.get());
    }
    j->attach();
    joints.push_back(std::move(j));
    return joints.back().get();
}

void SceneImpl::releaseJoint(D6Joint& joint)
{
    auto* j = static_cast<JointImpl*>(&joint);
    if (j->scene != this) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "releaseJoint: not a joint of this scene");
        return;
    }
    // The same deferral as in releaseActor: the joint stays alive until the callbacks are over.
    if (dispatching) {
        if (!j->releasePending) {
            j->releasePending = true;
            deferredJoints.push_back(j);
        }
        return;
    }
    destroyJoint(j);
}

void SceneImpl::destroyJoint(JointImpl* j)
{
    j->detach();
    for (ActorImpl* a : j->actors)
        if (a)
            a->joints.erase(std::remove(a->joints.begin(), a->joints.end(), j), a->joints.end());
    // A queued joint that goes down some other way must leave the queue, or flushReleases would
    // destroy it again.
    std::erase(deferredJoints, j);
    joints.erase(std::find_if(joints.begin(), joints.end(), [&](auto& p) { return p.get() == j; }));
}

void SceneImpl::setGroupCollisionFlag(uint16_t a, uint16_t b, bool enable)
{
    if (a >= MAX_GROUPS || b >= MAX_GROUPS) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setGroupCollisionFlag: group beyond 31; refused");
        return;
    }
    if (enable) {
        // The table is kept symmetric, so either order of lookup gives the same answer: groups 1
        // and 3 set bit 3 of collideMask[1] and bit 1 of collideMask[3].
        collideMask[a] |= 1u << b;
        collideMask[b] |= 1u << a;
    } else {
        collideMask[a] &= ~(1u << b);
        collideMask[b] &= ~(1u << a);
    }
    // Bullet asks the filter when two bounds begin to overlap, not each step, so pairs already
    // cached would go on using the old answer.
    for (auto& actor : actors)
        actor->refreshPairs();
}

bool SceneImpl::getGroupCollisionFlag(uint16_t a, uint16_t b) const
{
    return a < MAX_GROUPS && b < MAX_GROUPS && collidesGroups(a, b);
}

void SceneImpl::setActorGroupPairFlags(uint16_t a, uint16_t b, uint32_t flags)
{
    if (a >= MAX_GROUPS || b >= MAX_GROUPS) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setActorGroupPairFlags: group beyond 31; refused");
        return;
    }
    // The new flags replace the old ones and are stored both ways round. Reporting looks them up
    // afresh each step, so no pairs need refreshing.
    pairFlags[a][b] = pairFlags[b][a] = flags;
}

uint32_t SceneImpl::getActorGroupPairFlags(uint16_t a, uint16_t b) const
{
    return a < MAX_GROUPS && b < MAX_GROUPS ? pairFlags[a][b] : 0;
}

void SceneImpl::forgetPairs(const ActorImpl* a)
{
    std::erase_if(touching, [&](const TouchPair& p) { return p.actors[0] == a || p.actors[1] == a; });
    // touchIndex maps a pair to its position in touching, and erasing shifts those positions, so
    // the whole map is rebuilt.
    touchIndex.clear();
    for (size_t i = 0; i < touching.size(); ++i) {
        uint32_t s0 = touching[i].actors[0]->serial, s1 = touching[i].actors[1]->serial;
        // The smaller serial goes in the high 32 bits, so both orders of a pair share one key:
        // serials 7 and 3 give (3 << 32) | 7 either way.
        touchIndex[(uint64_t(std::min(s0, s1)) << 32) | std::max(s0, s1)] = i;
    }
}

// ---- stepping ----------------------------------------------------------------------

void SceneImpl::simulate(float elapsed)
{
    if (!std::isfinite(elapsed) || !(elapsed > 0)) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "simulate: elapsed time %g refused", double(elapsed));
        return;
    }
    // This only records the request; fetchResults does the stepping. A second call before the
    // fetch replaces the elapsed time and does not add to it.
    stepPending = true;
    pendingElapsed = elapsed;
}

bool SceneImpl::fetchResults(SimulationStatus, bool, uint32_t* errorState)
{
    if (errorState)
        *errorState = 0;
    // False means there was nothing to fetch. A fetch from inside a contact callback is turned
    // away as well, since it would rebuild the buffers being walked.
    if (!stepPending || dispatching)
        return false;
    stepPending = false;
    // Fixed mode steps maxTimestep once, whatever time has elapsed. Otherwise the elapsed time is
    // used up to a cap: with maxTimestep 0.02 and maxIter 8, an elapsed 0.5 becomes 0.16 and the
    // rest is dropped, not carried over.
    btScalar h = desc.timeStepMethod == TimeStepMethod::Fixed
                     ? btScalar(desc.maxTimestep)
                     : std::min(btScalar(pendingElapsed), btScalar(desc.maxTimestep) * btScalar(desc.maxIter));
    currentStep = h;
    // Zero substeps makes Bullet take a single step of h with no time accumulator or
    // interpolation, so the impulses it leaves behind belong to exactly this h.
    world->stepSimulation(h, 0, h);
    for (auto& a : actors)
        if (a->simulated() && a->body->isActive())
            a->touchPose();
    // Reports come after the step, when the impulses are final, and queued releases come after the
    // reports that may have queued them.
    reportContacts(h);
    flushReleases();
    return true;
}

void SceneImpl::preTick(btScalar h)
{
    for (auto& a : actors) {
        if (!a->simulated())
            continue;
        // The counter runs in seconds and keeps the body awake while above 0. A value of 0.05 with
        // h = 0.02 wakes it on three steps, at 0.05, 0.03 and 0.01.
        if (a->wakeCounter > 0) {
            a->wakeCounter -= float(h);
            a->body->activate(true);
        }
        // Dividing by 1 + damping x h slows the body without reversing it, however large the
        // product. Damping 100 with h = 0.02 divides by 3, where multiplying by 1 - damping x h
        // would flip the velocity.
        if (a->linearDamping > 0)
            a->body->setLinearVelocity(a->body->getLinearVelocity() / (1 + a->linearDamping * h));
        if (a->angularDamping > 0)
            a->body->setAngularVelocity(a->body->getAngularVelocity() / (1 + a->angularDamping * h));
        btVector3 w = a->body->getAngularVelocity();
        btScalar limit = a->maxAngularVelocity;
        // Only the length is cut back and the axis of rotation stays: 20 rad/s under a limit of 5
        // is scaled by 0.25.
        if (w.length2() > limit * limit)
            a->body->setAngularVelocity(w * (limit / w.length()));
    }
    // Wheels come last, so they see damped and clamped velocities, and still ahead of Bullet's
    // solver, which then works with the impulses they add.
    simulateWheels(h);
}

void SceneImpl::postTick(btScalar h)
{
    // The loop walks the live joint list, so afterStep must not create or destroy joints.
    for (auto& j : joints)
        j->afterStep(h);
}

void SceneImpl::flushReleases()
{
    std::vector<JointImpl*> js;
    // The queue is swapped into a local because destroyJoint erases from deferredJoints, which
    // would upset a loop over it. Joints go before actors, since destroying an actor also destroys
    // its joints and would leave dead pointers in this list.
    js.swap(deferredJoints);
    for (JointImpl* j : js)
        destroyJoint(j);
    std::vector<ActorImpl*> as;
    as.swap(deferredActors);
    for (ActorImpl* a : as)
        destroyActor(a);
}

// ---- contact reports ---------------------------------------------------------------

void SceneImpl::reportContacts(btScalar h)
{
    struct Found {
        uint64_t key;
        ActorImpl* a[2];
        btPersistentManifold* manifold;
        size_t pair;
    };
    // The static buffers keep their capacity between steps, so a settled scene stops allocating
    // here. They must be cleared on entry.
    static thread_local std::vector<Found> found;
    found.clear();
    int n = dispatcher->getNumManifolds();
    size_t pointCount = 0;
    for (int i = 0; i < n; ++i) {
        btPersistentManifold* m = dispatcher->getManifoldByIndexInternal(i);
        ActorImpl* a0 = actorOf(m->getBody0());
        ActorImpl* a1 = actorOf(m->getBody1());
        // Group pairs with no notification bits are dropped here and do not enter the touch list.
        // If flags are turned on during a contact, the next step therefore treats it as a new
        // touch.
        if (!a0 || !a1 || a0 == a1 || !(pairFlags[a0->group][a1->group] & NOTIFY_ALL))
            continue;
        bool touches = false;
        // A manifold can exist for bodies that are merely near each other, with no points or only
        // distant ones, so at least one point must be within the touch distance.
        for (int p = 0; p < m->getNumContacts(); ++p)
            if (m->getContactPoint(p).getDistance() <= TOUCH_DISTANCE)
                touches = true;
        if (!touches)
            continue;
        uint32_t s0 = a0->serial, s1 = a1->serial;
        found.push_back({(uint64_t(std::min(s0, s1)) << 32) | std::max(s0, s1), {a0, a1}, m, 0});
        pointCount += size_t(m->getNumContacts());
    }

    // Pairs still unseen after the grouping below have parted, and get the end event.
    for (TouchPair& t : touching)
        t.seen = false;
    // Group the manifolds by actor pair, pairs in the order first met.
    static thread_local std::unordered_map<uint64_t, size_t> local;
    static thread_local std::vector<std::vector<size_t>> members;
    local.clear();
    size_t pairsHere = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        // The first manifold of a pair claims the next slot and later ones join it. Keys K, L, K
        // get slots 0, 1, 0, so members[0] holds 0 and 2 and members[1] holds 1.
        auto [it, fresh] = local.try_emplace(found[i].key, pairsHere);
        if (fresh) {
            if (members.size() <= pairsHere)
                members.emplace_back();
            // Slots are reused from earlier steps and still hold old indices.
            members[pairsHere].clear();
            ++pairsHere;
        }
        found[i].pair = it->second;
        members[it->second].push_back(i);
    }

    pairBuffer.clear();
    pairEvents.clear();
    patchBuffer.clear();
    pointBuffer.clear();
    // These reserves are needed for correctness, not only speed: patches and pairs hold spans into
    // these buffers, and a reallocation would leave earlier spans dangling. The sizes are upper
    // bounds, at most one patch a manifold and every point counted.
    patchBuffer.reserve(found.size());
    pointBuffer.reserve(pointCount);
    std::vector<TouchPair> next;
    next.reserve(touching.size() + pairsHere);

    for (size_t p = 0; p < pairsHere; ++p) {
        const Found& first = found[members[p][0]];
        ActorImpl* order[2] = {first.a[0], first.a[1]};
        uint32_t events = NOTIFY_ON_TOUCH;
        auto known = touchIndex.find(first.key);
        if (known != touchIndex.end()) {
            touching[known->second].seen = true;
            // A known pair keeps the actor order of its first report, even if Bullet now lists the
            // bodies the other way round, so callers see stable roles throughout a touch.
            order[0] = touching[known->second].actors[0];
            order[1] = touching[known->second].actors[1];
        } else {
            events |= NOTIFY_ON_START_TOUCH;
        }
        // The pair is recorded before the sleep test, so one that falls asleep while touching gets
        // no false end event, and no second start when it wakes.
        next.push_back({{order[0], order[1]}, true});
        if (!awake(order[0]) && !awake(order[1]))
            continue;  // a sleeping pair reports nothing until it wakes
        uint32_t flags = pairFlags[order[0]->group][order[1]->group];
        // Only events asked for go out. A group pair that wants just the start gets 0 here on
        // later steps and is skipped.
        uint32_t ev = events & flags;
        if (!ev)
            continue;
        bool forces = flags & NOTIFY_FORCES;
        ContactPair pair;
        pair.actors[0] = order[0];
        pair.actors[1] = order[1];
        size_t firstPatch = patchBuffer.size();
        btVector3 normalSum(0, 0, 0), frictionSum(0, 0, 0);
        for (size_t idx : members[p]) {
            btPersistentManifold* m = found[idx].manifold;
            bool straight = found[idx].a[0] == order[0];
            // Bullet's normal points from its body B towards body A. Flipping it when the manifold
            // runs against the reported order makes each patch normal point towards actors[0], and
            // lets impulses from several manifolds be summed.
            btScalar sign = straight ? 1 : -1;
            ContactPatch patch;
            bool havePatch = false;
            size_t firstPoint = pointBuffer.size();
            for (int k = 0; k < m->getNumContacts(); ++k) {
                const btManifoldPoint& cp = m->getContactPoint(k);
                if (cp.getDistance() > TOUCH_DISTANCE)
                    continue;
                // One manifold makes one patch, whose shapes and normal come from its first
                // touching point.
                if (!havePatch) {
                    ShapeCore* s0 = childOf(found[idx].a[0], cp.m_index0);
                    ShapeCore* s1 = childOf(found[idx].a[1], cp.m_index1);
                    if (!straight)
                        std::swap(s0, s1);
                    patch.shapes[0] = s0 ? s0->self : nullptr;
                    patch.shapes[1] = s1 ? s1->self : nullptr;
                    patch.normal = vec(cp.m_normalWorldOnB * sign);
                    patch.hasPointForces = forces && ((s0 && (s0->flags & SHAPE_POINT_CONTACT_FORCE)) ||
                                                      (s1 && (s1->flags & SHAPE_POINT_CONTACT_FORCE)));
                    havePatch = true;
                }
                ContactPoint point;
                point.position = vec(cp.getPositionWorldOnB());
                point.separation = float(cp.getDistance());
                if (patch.hasPointForces)
                    point.normalForce = float(cp.getAppliedImpulse() / h);
                pointBuffer.push_back(point);
                // The sums take every touching point, including those of patches without per-point
                // forces.
                normalSum += cp.m_normalWorldOnB * (sign * cp.getAppliedImpulse());
                frictionSum += (cp.m_lateralFrictionDir1 * cp.m_appliedImpulseLateral1 +
                                cp.m_lateralFrictionDir2 * cp.m_appliedImpulseLateral2) *
                               sign;
            }
            if (havePatch) {
                // The span is taken once the patch's points are all in the buffer, and covers just
                // those.
                patch.points = std::span<const ContactPoint>(pointBuffer.data() + firstPoint,
                                                             pointBuffer.size() - firstPoint);
                patchBuffer.push_back(patch);
            }
        }
        if (forces) {
            pair.sumNormalForce = vec(normalSum / h);
            pair.sumFrictionForce = vec(frictionSum / h);
        }
        pair.patches = std::span<const ContactPatch>(patchBuffer.data() + firstPatch, patchBuffer.size() - firstPatch);
        pairBuffer.push_back(pair);
        // pairEvents runs parallel to pairBuffer, so every push to one needs a push to the other.
        pairEvents.push_back(ev);
    }
    // Both actors here are still alive, because destroyActor removes its pairs first. An end
    // report carries no patches or forces.
    for (const TouchPair& t : touching) {
        if (t.seen)
            continue;
        uint32_t ev = pairFlags[t.actors[0]->group][t.actors[1]->group] & NOTIFY_ON_END_TOUCH;
        if (!ev)
            continue;
        ContactPair pair;
        pair.actors[0] = t.actors[0];
        pair.actors[1] = t.actors[1];
        pairBuffer.push_back(pair);
        pairEvents.push_back(ev);
    }
    // The old list is needed up to the end-of-touch loop, so the swap waits until here. It happens
    // even when no report is installed, which keeps the touch state current.
    touching.swap(next);
    touchIndex.clear();
    for (size_t i = 0; i < touching.size(); ++i) {
        uint32_t s0 = touching[i].actors[0]->serial, s1 = touching[i].actors[1]->serial;
        touchIndex[(uint64_t(std::min(s0, s1)) << 32) | std::max(s0, s1)] = i;
    }

    UserContactReport* report = desc.userContactReport;
    if (!report || pairBuffer.empty())
        return;
    // From here until it is cleared, releases are queued and fetchResults refuses, which keeps the
    // pairs and their actors valid for each callback.
    dispatching = true;
    for (size_t i = 0; i < pairBuffer.size(); ++i) {
        ContactPair& pair = pairBuffer[i];
        // Read just before each call, so an actor released in one callback shows as deleted in the
        // pairs that follow.
        for (int k = 0; k < 2; ++k)
            pair.isDeletedActor[k] = static_cast<ActorImpl*>(pair.actors[k])->releasePending;
        report->onContactNotify(pair, pairEvents[i]);
    }
    dispatching = false;
}

// ---- queries -----------------------------------------------------------------------

template <class Accept>
bool SceneImpl::castRay(const btVector3& from, const btVector3& dir, btScalar maxDist, bool anyHit, Accept&& accept,
                        RayResult& result) const
{
    // A zero component gets a large finite inverse and not infinity, so an origin exactly on a
    // slab face gives 0 and not NaN. The direction must be of unit length for distances to come
    // out in world units.
    btVector3 inv(dir.x() != 0 ? 1 / dir.x() : BT_LARGE_FLOAT, dir.y() != 0 ? 1 / dir.y() : BT_LARGE_FLOAT,
                  dir.z() != 0 ? 1 / dir.z() : BT_LARGE_FLOAT);
    // The reach shrinks with each hit, so shapes whose boxes lie farther off are rejected before
    // their exact test.
    btScalar best = maxDist;
    bool found = false;
    for (auto& a : actors)
        for (auto& s : a->shapes) {
            if (s->type == ShapeType::Wheel || !accept(*s))
                continue;
            if (!rayHitsBox(from, inv, s->cachedBounds(), best))
                continue;
            btScalar d;
            btVector3 n;
            uint32_t face;
            // At equal distances the later shape wins. The result is left untouched when nothing
            // is hit.
            if (s->raycast(from, dir, best, d, n, face) && d <= best) {
                best = d;
                result = RayResult{s.get(), d, n, face};
                found = true;
                // The first hit found ends the search, so it need not be the nearest.
                if (anyHit)
                    return true;
            }
        }
    return found;
}

static bool validRay(const Ray& ray, float maxDist, btVector3& dir)
{
    // An infinite maxDist passes; the callers cap it at Bullet's large value.
    if (!ray.orig.isFinite() || !ray.dir.isFinite() || std::isnan(maxDist) || !(maxDist > 0))
        return false;
    dir = bt(ray.dir);
    // Directions shorter than about 1e-6 are refused, since normalising them would divide by
    // almost nothing.
    if (!(dir.length2() > 1e-12f))
        return false;
    dir.normalize();
    return true;
}

Shape* SceneImpl::raycastClosestShape(const Ray& ray, ShapesType type, RaycastHit& hit, uint32_t groups,
                                      float maxDist, uint32_t) const
{
    // Cleared before anything can fail, so a refused ray or a miss leaves an empty hit and not the
    // previous one.
    hit = RaycastHit();
    btVector3 dir;
    if (!validRay(ray, maxDist, dir)) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "raycastClosestShape: ray refused");
        return nullptr;
    }
    btScalar limit = std::min(btScalar(maxDist), btScalar(BT_LARGE_FLOAT));
    RayResult r;
    // Each bit of groups admits one shape group: 0b110 accepts groups 1 and 2.
    auto accept = [&](const ShapeCore& s) { return typeAccepts(type, s) && ((groups >> s.group) & 1u); };
    if (!castRay(bt(ray.orig), dir, limit, false, accept, r))
        return nullptr;
    hit.shape = r.shape->self;
    hit.distance = float(r.distance);
    // The direction was normalised above, so the distance is in world units even if the caller's
    // direction was not unit length.
    hit.worldImpact = vec(bt(ray.orig) + dir * r.distance);
    hit.worldNormal = vec(r.normal);
    hit.faceID = r.face;
    hit.materialIndex = r.shape->material;
    hit.flags = 0xFF;
    return hit.shape;
}

bool SceneImpl::raycastAnyShape(const Ray& ray, ShapesType type, uint32_t groups, float maxDist) const
{
    btVector3 dir;
    if (!validRay(ray, maxDist, dir)) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "raycastAnyShape: ray refused");
        return false;
    }
    btScalar limit = std::min(btScalar(maxDist), btScalar(BT_LARGE_FLOAT));
    RayResult r;
    auto accept = [&](const ShapeCore& s) { return typeAccepts(type, s) && ((groups >> s.group) & 1u); };
    return castRay(bt(ray.orig), dir, limit, true, accept, r);
}

uint32_t SceneImpl::overlapSphereShapes(const Sphere& sphere, ShapesType type, std::span<Shape*> out,
                                        uint32_t activeGroups) const
{
    // A radius of 0 is allowed and tests a single point. The span parameter hides the out()
    // method, hence this->out().
    if (!sphere.center.isFinite() || !std::isfinite(sphere.radius) || sphere.radius < 0) {
        PHYS_ERROR(this->out(), ERR_INVALID_PARAMETER, "overlapSphereShapes: sphere refused");
        return 0;
    }
    btVector3 c = bt(sphere.center);
    uint32_t count = 0;
    for (auto& a : actors)
        for (auto& s : a->shapes) {
            // A full span ends the search, so a count equal to its size may mean that more shapes
            // overlap.
            if (count >= out.size())
                return count;
            if (s->type == ShapeType::Wheel || !typeAccepts(type, *s) || !((activeGroups >> s->group) & 1u))
                continue;
            // The cheap box test comes first and the exact shape test runs only if it passes.
            if (sphereTouchesBox(c, sphere.radius, s->cachedBounds()) && s->overlapsSphere(c, sphere.radius))
                out[count++] = s->self;
        }
    return count;
}

uint32_t SceneImpl::cullShapes(std::span<const Plane> planes, ShapesType type, std::span<Shape*> out,
                               uint32_t activeGroups) const
{
    // All planes are checked before any result is written.
    for (const Plane& p : planes)
        if (!p.normal.isFinite() || !std::isfinite(p.d)) {
            PHYS_ERROR(this->out(), ERR_INVALID_PARAMETER, "cullShapes: plane refused");
            return 0;
        }
    uint32_t count = 0;
    for (auto& a : actors)
        for (auto& s : a->shapes) {
            if (count >= out.size())
                return count;
            // Wheel shapes are not left out here, unlike in the ray and sphere queries.
            if (!typeAccepts(type, *s) || !((activeGroups >> s->group) & 1u))
                continue;
            if (s->insidePlanes(planes))
                out[count++] = s->self;
        }
    return count;
}

}  // namespace phys::detail

// ---- wheel shapes ------------------------------------------------------------------

namespace phys::detail {

namespace {
// Inverse effective mass of a body at a point along a direction.
btScalar inverseMassAt(const ActorImpl* a, const btVector3& point, const btVector3& dir)
{
    // Zero stands for infinite mass: the world, and actors that are not simulated, take no impulse
    // and add nothing to the denominators below.
    if (!a || !a->simulated())
        return 0;
    btVector3 r = point - a->body->getCenterOfMassPosition();
    btVector3 rn = r.cross(dir);
    // The first term is the resistance to being pushed, the second to being turned. Mass 2 pushed
    // through its centre gives 0.5; with an arm of 1 across the push and an inverse inertia of 0.5
    // about that axis it gives 1.
    return a->body->getInvMass() + rn.dot(a->body->getInvInertiaTensorWorld() * rn);
}

void applyImpulseAt(ActorImpl* a, const btVector3& impulse, const btVector3& point)
{
    if (!a || !a->simulated())
        return;
    a->body->applyImpulse(impulse, point - a->body->getCenterOfMassPosition());
    // The receiving body is woken, so sleeping ground starts to react to a wheel pressing on it.
    a->body->activate();
}

btVector3 velocityAt(const ActorImpl* a, const btVector3& point)
{
    // The test is hasBody and not simulated(), so a body that takes no impulses still lends its
    // own velocity to a wheel standing on it.
    if (!a || !a->hasBody)
        return btVector3(0, 0, 0);
    return a->body->getVelocityInLocalPoint(point - a->body->getCenterOfMassPosition());
}

bool jointedTo(const ActorImpl& a, const ActorImpl* b)
{
    // Only direct joints count; a body reached through a chain of joints is not found.
    for (const JointImpl* j : a.joints)
        if (j->actors[0] == b || j->actors[1] == b)
            return true;
    return false;
}

// Grip available at a slip: the extremum value up to the extremum slip, then the curve.
float grip(const TireFunctionDesc& f, float slip)
{
    if (!(f.stiffnessFactor > 0))
        return 0;
    // There is no ramp up from zero slip: the full extremum value is on offer at once, and the
    // solver uses as much of it as it needs.
    return std::fabs(slip) <= f.extremumSlip ? f.extremumValue : f.evaluate(slip);
}
}  // namespace

void SceneImpl::simulateWheels(btScalar h)
{
    for (auto& a : actors) {
        if (a->wheels.empty() || !a->simulated() || !a->body->isActive())
            continue;  // asleep: the last contacts stand
        btTransform pose = a->poseBt();
        simulateWheelsOf(*a, pose, h);
    }
}

// Raycast wheels: each suspension is a spring-damper along the wheel's up axis, taken from
// the state at the start of the step for all wheels at once (so no wheel goes first); the
// tyres are friction contacts whose grip follows the tyre functions, solved together with
// the wheels' spin, motors and brakes over a few sweeps of clamped impulses.
void SceneImpl::simulateWheelsOf(ActorImpl& a, const btTransform& pose, btScalar h)
{
    // The force is per second, while the max and impulse fields are totals over the step. centre
    // is the distance from the suspension top to the wheel centre, spin is in rad/s and slipAngle
    // in radians.
    struct Contact {
        ShapeCore* shape;
        ShapeCore* hit;
        ActorImpl* ground;
        btVector3 point, normal, lng, lat;
        btScalar force, centre, spin, inertia, slip, slipAngle;
        btScalar maxLong, maxLat, longImpulse, latImpulse, brakeImpulse;
        bool touching;
    };
    static thread_local std::vector<Contact> contacts;
    contacts.clear();
    for (ShapeCore* s : a.wheels) {
        WheelState& w = *s->wheel;
        const WheelShapeDesc& d = w.desc;
        btTransform top = pose * s->localBt;
        btVector3 up = top.getBasis().getColumn(1), down = -up;
        // Steering turns about the wheel's own up axis, so it changes the rolling direction but
        // not the suspension line.
        btMatrix3x3 basis = top.getBasis() * btMatrix3x3(btQuaternion(btVector3(0, 1, 0), d.steerAngle));
        btScalar travel = d.suspensionTravel;
        Contact c{};
        c.shape = s;
        // Inertia is mass x radius squared: radius 0.5 and inverse mass 0.05 give 5. Both values
        // must be above 0, as the inertia is divided by below.
        c.inertia = d.radius * d.radius / d.inverseWheelMass;
        // Motor torque enters the spin before the slip is measured: torque 100 over 0.02 with
        // inertia 5 adds 0.4 rad/s.
        c.spin = w.axleSpeed + h * d.motorTorque / c.inertia;
        auto accept = [&](const ShapeCore& o) {
            return o.actor != &a && !jointedTo(a, o.actor) && collidesGroups(s->group, o.group);
        };
        RayResult hit;
        // The ray reaches as far as the bottom of the tyre with the suspension fully extended.
        c.touching = castRay(top.getOrigin(), down, travel + d.radius, false, accept, hit);
        if (!c.touching) {
            // A wheel in the air hangs at full travel. It stays in the list so that its spin and
            // brake are still worked out.
            c.centre = travel;
            contacts.push_back(c);
            continue;
        }
        c.hit = hit.shape;
        c.ground = hit.shape->actor;
        // With radius 0.5, travel 0.3 and a hit at 0.7, the centre sits at 0.2 and the compression
        // is 0.1. A hit at 0.4 would put it above the top, so it is held at 0, full compression.
        c.centre = btClamped(hit.distance - btScalar(d.radius), btScalar(0), travel);
        c.point = top.getOrigin() + down * hit.distance;
        c.normal = hit.normal;
        btVector3 vRel = velocityAt(&a, c.point) - velocityAt(c.ground, c.point);
        btScalar compression = travel - c.centre;
        // targetValue is the fraction of travel at which the spring rests. Compression 0.1, travel
        // 0.3, target 0.1 and spring 10000 give 700; closing at 0.1 with damper 1000 adds 100.
        c.force = d.suspension.spring * (compression - d.suspension.targetValue * travel) +
                  d.suspension.damper * vRel.dot(down);
        // The suspension may push but not pull, or a rebounding wheel would drag the car to the
        // ground.
        c.force = std::max(c.force, btScalar(0));
        // Rolling direction laid into the contact plane. If it runs straight into the surface
        // nothing is left of it, and up cross normal serves instead.
        btVector3 lng = basis.getColumn(2) - c.normal * c.normal.dot(basis.getColumn(2));
        if (lng.length2() < 1e-10f)
            lng = basis.getColumn(1).cross(c.normal);
        c.lng = lng.normalized();
        c.lat = c.normal.cross(c.lng).normalized();
        btScalar vLong = vRel.dot(c.lng), vLat = vRel.dot(c.lat);
        // The floor of 0.5 keeps slip finite near standstill. Spin 10, radius 0.5 and ground speed
        // 4 give (5 - 4) / 4 = 0.25.
        btScalar speed = std::max(std::fabs(vLong), btScalar(0.5));
        c.slip = (c.spin * d.radius - vLong) / speed;
        c.slipAngle = std::atan2(vLat, speed);
        // The friction limits are set once from the slip and load at the start of the step, and
        // stay fixed through the sweeps.
        c.maxLong = grip(d.longitudinalTireForceFunction, float(c.slip)) * c.force * h;
        c.maxLat = grip(d.lateralTireForceFunction, float(c.slipAngle)) * c.force * h;
        contacts.push_back(c);
    }
    // Suspension impulses wait until all wheels are measured, since each one changes the body's
    // velocity, and go in before the sweeps so that the tyres answer to the result.
    for (Contact& c : contacts)
        if (c.touching) {
            const WheelShapeDesc& d = c.shape->wheel->desc;
            btVector3 push = (d.wheelFlags & WHEEL_AXIS_CONTACT_NORMAL) ? (pose * c.shape->localBt).getBasis().getColumn(1)
                                                                        : c.normal;
            applyImpulseAt(&a, push * (c.force * h), c.point);
            applyImpulseAt(c.ground, -push * (c.force * h), c.point);
        }
    // Each wheel sees the velocities left by the others, so the sweeps let them share the load.
    // The running totals are clamped, not the single corrections, so a later sweep can take back
    // what an earlier one gave too much.
    for (int sweep = 0; sweep < 4; ++sweep)
        for (Contact& c : contacts) {
            const WheelShapeDesc& d = c.shape->wheel->desc;
            btScalar brakeLimit = d.brakeTorque * h;
            if (brakeLimit > 0) {
                // The brake asks for the impulse that stops the spin, within its limit. Spin 2,
                // inertia 5 and limit 4 want -10 and get -4, leaving 1.2; the next sweep reaches
                // the same limit and changes nothing. It cannot drive the wheel backwards.
                btScalar nb = btClamped(c.brakeImpulse - c.spin * c.inertia, -brakeLimit, brakeLimit);
                c.spin += (nb - c.brakeImpulse) / c.inertia;
                c.brakeImpulse = nb;
            }
            if (!c.touching)
                continue;
            btVector3 vRel = velocityAt(&a, c.point) - velocityAt(c.ground, c.point);
            btScalar invLong = inverseMassAt(&a, c.point, c.lng) + inverseMassAt(c.ground, c.point, c.lng);
            btScalar invLat = inverseMassAt(&a, c.point, c.lat) + inverseMassAt(c.ground, c.point, c.lat);
            // The wheel's spin gives way as well as the bodies; its share, radius squared over
            // inertia, equals the inverse wheel mass.
            btScalar denom = invLong + d.radius * d.radius / c.inertia;
            if (denom > 0) {
                btScalar slipVel = c.spin * d.radius - vRel.dot(c.lng);
                // A positive impulse drives the car forward and, through the spin update below,
                // slows the wheel. Rolling without slip is reached if the grip limit allows it.
                btScalar np = btClamped(c.longImpulse + slipVel / denom, -c.maxLong, c.maxLong);
                btScalar dp = np - c.longImpulse;
                c.spin -= dp * d.radius / c.inertia;
                c.longImpulse = np;
                applyImpulseAt(&a, c.lng * dp, c.point);
                applyImpulseAt(c.ground, -c.lng * dp, c.point);
            }
            if (invLat > 0) {
                // Sideways motion does not turn the wheel, so there is no spin term here; the
                // impulse just cancels the sideways velocity up to the grip limit.
                btScalar nq = btClamped(c.latImpulse - vRel.dot(c.lat) / invLat, -c.maxLat, c.maxLat);
                btScalar dq = nq - c.latImpulse;
                c.latImpulse = nq;
                applyImpulseAt(&a, c.lat * dq, c.point);
                applyImpulseAt(c.ground, -c.lat * dq, c.point);
            }
        }
    for (Contact& c : contacts) {
        WheelState& w = *c.shape->wheel;
        w.axleSpeed = float(c.spin);
        w.centreDistance = float(c.centre);
        // Reset first, so a wheel in the air reports no leftover contact, only its position.
        w.contact = WheelContactData();
        w.contact.contactPosition = float(c.centre);
        w.contactShape = nullptr;
        if (!c.touching)
            continue;
        // A bare pointer kept until the wheel is next simulated; forgetShape clears it if that
        // shape goes away earlier.
        w.contactShape = c.hit->self;
        WheelContactData& out = w.contact;
        out.contactPoint = vec(c.point);
        out.contactNormal = vec(c.normal);
        out.longitudinalDirection = vec(c.lng);
        out.lateralDirection = vec(c.lat);
        // This is the suspension load, while the two impulses below are the tyre totals over the
        // whole step.
        out.contactForce = float(c.force);
        out.longitudinalSlip = float(c.slip);
        out.lateralSlip = float(c.slipAngle);
        out.longitudinalImpulse = float(c.longImpulse);
        out.lateralImpulse = float(c.latImpulse);
        out.otherShapeMaterialIndex = c.hit->material;
    }
}

}  // namespace phys::detail
