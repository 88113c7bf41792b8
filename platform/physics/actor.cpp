// Actors: bodies, mass frames, poses, velocities, forces and sleep.

#include <algorithm>

#include "platform/physics/internal.h"

namespace phys::detail {

namespace {
// Stands in as the only child of an actor without colliding shapes, so the compound
// always has a finite box; it has no owner and so never collides.
btEmptyShape& placeholderShape()
{
    // One instance is shared by every actor, and its address is what isPlaceholder() compares
    // against. A compound holds only a plain pointer to it, so removing it as a child frees
    // nothing.
    static btEmptyShape shape;
    return shape;
}

// Both tests matter: a compound with one real shape also has a single child, and only the address
// tells the two apart.
bool isPlaceholder(const btCompoundShape& c)
{
    return c.getNumChildShapes() == 1 && c.getChildShape(0) == &placeholderShape();
}

// Non-finite numbers fail here, and so do negative masses, inertias and damping. A negative
// maxAngularVelocity or sleep velocity passes on purpose, because init() reads it as a request for
// the default.
bool validBody(const BodyDesc& b)
{
    auto nonNeg = [](float f) { return std::isfinite(f) && f >= 0; };
    return validRotation(b.massLocalPose) && b.massSpaceInertia.isFinite() && b.massSpaceInertia.x >= 0 &&
           b.massSpaceInertia.y >= 0 && b.massSpaceInertia.z >= 0 && nonNeg(b.mass) && b.linearVelocity.isFinite() &&
           b.angularVelocity.isFinite() && nonNeg(b.wakeUpCounter) && nonNeg(b.linearDamping) &&
           nonNeg(b.angularDamping) && std::isfinite(b.maxAngularVelocity) && std::isfinite(b.sleepLinearVelocity) &&
           std::isfinite(b.sleepAngularVelocity);
}

}  // namespace

ActorImpl::~ActorImpl()
{
    // The world refers to the body by plain pointer, so the body has to leave it before the
    // members below are destroyed. An actor whose init() failed was not added and skips this.
    if (inWorld)
        scene->removeFromWorld(*this);
}

Scene& ActorImpl::getScene() const { return *scene; }
OutputStream* ActorImpl::out() const { return scene->out(); }
// Stamps come from one counter for the whole scene and are incremented before use, so each pose
// change gets a new value. A shape can then tell whether bounds it cached earlier are still
// current.
void ActorImpl::touchPose() { poseStamp = ++scene->stamp; }

// Checks the description, makes the shapes, settles the mass frame, then builds the compound and
// the body around it. Each refusal returns before addToWorld(), so a failed actor can simply be
// dropped.
bool ActorImpl::init(const ActorDesc& desc)
{
    OutputStream* o = out();
    if (!validRotation(desc.globalPose)) {
        PHYS_ERROR(o, ERR_INVALID_PARAMETER, "createActor: global pose is not a finite rigid pose");
        return false;
    }
    if (desc.group >= MAX_GROUPS) {
        PHYS_ERROR(o, ERR_INVALID_PARAMETER, "createActor: actor group %u beyond 31", desc.group);
        return false;
    }
    if (!std::isfinite(desc.density) || desc.density < 0) {
        PHYS_ERROR(o, ERR_INVALID_PARAMETER, "createActor: density not valid");
        return false;
    }
    hasBody = desc.body != nullptr;
    if (hasBody && !validBody(*desc.body)) {
        PHYS_ERROR(o, ERR_INVALID_PARAMETER, "createActor: body description not valid");
        return false;
    }
    if (desc.shapes.empty()) {
        PHYS_ERROR(o, ERR_INVALID_PARAMETER, "createActor: an actor needs at least one shape");
        return false;
    }
    // Together with hasBody this decides simulated(), so both must be set before the shapes are
    // made. A static actor gets no flags at all.
    bodyFlags = hasBody ? desc.body->flags : 0;
    group = desc.group;
    userData = desc.userData;
    actorName = desc.name;

    // False for static and for kinematic actors; makeShape() is told, since a shape may be
    // acceptable on one kind of actor and not on the other.
    bool dynamic = simulated();
    for (const ShapeDesc* sd : desc.shapes) {
        if (!sd) {
            PHYS_ERROR(o, ERR_INVALID_PARAMETER, "createActor: null shape description");
            return false;
        }
        auto s = makeShape(*this, *sd, dynamic);
        if (!s)
            return false;
        // The plain pointers are taken before the unique_ptr moves into the list. The shape itself
        // stays at the same address, so they remain valid after the move.
        if (s->type == ShapeType::Wheel)
            wheels.push_back(s.get());
        shapeList.push_back(s->self);
        shapes.push_back(std::move(s));
    }

    if (hasBody) {
        const BodyDesc& b = *desc.body;
        linearDamping = b.linearDamping;
        angularDamping = b.angularDamping;
        // Only negative values select the default: -1 gives 7, while 0 stays 0. The two sleep
        // thresholds below follow the same rule.
        maxAngularVelocity = b.maxAngularVelocity < 0 ? 7.0f : b.maxAngularVelocity;
        sleepLinear = b.sleepLinearVelocity < 0 ? 0.15f : b.sleepLinearVelocity;
        sleepAngular = b.sleepAngularVelocity < 0 ? 0.14f : b.sleepAngularVelocity;
        // A count of 0 becomes 1 and a count of 1000 becomes 255.
        solverIterations = std::clamp<uint32_t>(b.solverIterationCount, 1, 255);
        wakeCounter = b.wakeUpCounter;
        Vec3 i = b.massSpaceInertia;
        // The given mass frame is used only when there is a mass and at least one inertia
        // component above zero. A mass with zero inertia goes to the other branch, where the
        // shapes supply centre and inertia and massLocalPose is ignored.
        if (b.mass > 0 && (i.x > 0 || i.y > 0 || i.z > 0)) {
            mass = b.mass;
            inertia = bt(i);
            cmass = bt(b.massLocalPose);
        } else {
            float density = desc.density > 0 ? desc.density : 1.0f;
            // With neither a mass nor a density, only shapes carrying their own mass may count.
            // With a mass of 10 and no density, the shapes are weighed at density 1 and the result
            // is then scaled to 10.
            bool needsShapeMasses = !(b.mass > 0) && !(desc.density > 0);
            if (!computeMass(density, b.mass, needsShapeMasses)) {
                if (dynamic) {
                    PHYS_ERROR(o, ERR_INVALID_PARAMETER,
                               "createActor: a dynamic actor needs a body mass, a density or shapes with mass");
                    return false;
                }
                mass = b.mass > 0 ? b.mass : 1;  // kinematic: the mass only matters once it is let go
                // Equal non-zero moments, for example 1, 1, 1 for a mass of 1, so that Bullet gets
                // usable values if the kinematic flag is cleared later.
                inertia = btVector3(mass, mass, mass);
                cmass.setIdentity();
            }
        }
    }
    // Needed before the compound is filled and before any pose is read: children are placed
    // relative to the centre of mass, and poseBt() multiplies by this inverse. For a static actor
    // both transforms are the identity.
    cmassInverse = cmass.inverse();

    // The first argument turns on Bullet's tree over the children, the second only reserves room
    // for them.
    compound = std::make_unique<btCompoundShape>(true, int(shapes.size()));
    for (auto& s : shapes)
        if (s->collides()) {
            // The current child count is the index the next child will get, so it is read before
            // the add.
            s->childIndex = compound->getNumChildShapes();
            compound->addChildShape(s->childTransform(), s->btShape.get());
        }
    // Reached when no shape collides, for instance when the actor has only wheels.
    if (compound->getNumChildShapes() == 0)
        compound->addChildShape(btTransform::getIdentity(), &placeholderShape());

    // The body starts with zero mass and no motion state. applyBodyKind() gives it the real mass,
    // and its pose is written directly to the world transform.
    btRigidBody::btRigidBodyConstructionInfo info(0, nullptr, compound.get(), btVector3(0, 0, 0));
    body = std::make_unique<btRigidBody>(info);
    body->setUserPointer(this);
    // Bullet's body origin is the centre of mass, not the actor origin. With the actor at x = 10
    // and a centre offset of 1 along x, unrotated, the body sits at 11 and poseBt() gives back 10.
    btTransform t = bt(desc.globalPose) * cmass;
    body->setWorldTransform(t);
    body->setInterpolationWorldTransform(t);
    body->setFriction(0.5f);
    applyBodyKind();
    if (hasBody) {
        applyDamping();
        body->setSleepingThresholds(sleepLinear, sleepAngular);
        // Starting velocities of a kinematic actor are ignored.
        if (simulated()) {
            body->setLinearVelocity(bt(desc.body->linearVelocity));
            body->setAngularVelocity(bt(desc.body->angularVelocity));
        }
    }
    // Mask, serial and stamp are all in place before the scene receives the actor, which is the
    // last step.
    updateGroupMask();
    serial = scene->nextSerial++;
    touchPose();
    scene->addToWorld(*this);
    return true;
}

// Derives everything Bullet must know about the kind of body from hasBody, bodyFlags, mass and
// inertia, so callers change those first. It also wakes a simulated body, so even setMass() or a
// gravity flag ends its sleep.
void ActorImpl::applyBodyKind()
{
    bool sim = simulated();
    // Bullet takes zero mass as immovable. The members keep the real values, so clearing the
    // kinematic flag brings them back.
    body->setMassProps(sim ? mass : 0, sim ? inertia : btVector3(0, 0, 0));
    int cf = btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
    if (!hasBody)
        cf |= btCollisionObject::CF_STATIC_OBJECT;
    else if (isKinematic())
        cf |= btCollisionObject::CF_KINEMATIC_OBJECT;
    // Must follow setMassProps(), which marks a zero-mass body as static. Replacing the whole flag
    // set leaves a kinematic body with the kinematic bit and without the static one.
    body->setCollisionFlags(cf);
    if (isKinematic()) {
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
        // Both branches force the state because Bullet's ordinary setter does not leave
        // DISABLE_DEACTIVATION. Without that, a body once kinematic could not go to sleep after
        // being released.
        body->forceActivationState(DISABLE_DEACTIVATION);
    } else if (sim) {
        body->forceActivationState(ACTIVE_TAG);
        body->setDeactivationTime(0);
    }
    bool noGravity = !sim || (bodyFlags & BODY_DISABLE_GRAVITY);
    int rf = body->getFlags();
    // The flag keeps Bullet from giving the body the world's gravity when it is added to the world
    // or when the world's gravity changes.
    body->setFlags(noGravity ? (rf | BT_DISABLE_WORLD_GRAVITY) : (rf & ~BT_DISABLE_WORLD_GRAVITY));
    // Comes after setMassProps(), since Bullet turns this acceleration into a force with the mass
    // it holds at that moment.
    body->setGravity(noGravity ? btVector3(0, 0, 0) : bt(scene->desc.gravity));
    // setMassProps() changes only the inertia in the body's own axes; the world-space tensor that
    // addTorque() reads has to be refreshed separately.
    body->updateInertiaTensor();
}

void ActorImpl::applyDamping()
{
    // Bullet limits its own damping to the range 0 to 1, while these coefficients may be larger:
    // 60 at a step of 1/60 s halves the velocity each step. Leaving Bullet at zero also avoids
    // damping twice.
    body->setDamping(0, 0);  // the scene damps before each step: v / (1 + c h) holds for any c
}

void ActorImpl::updateGroupMask()
{
    // Rebuilt from nothing because two shapes may share a group, so releasing one does not show
    // whether its bit can go. Colliding shapes in groups 0 and 3 give 9; wheels add nothing.
    groupMask = 0;
    for (auto& s : shapes)
        if (s->collides())
            groupMask |= 1u << s->group;
}

void ActorImpl::refreshPairs()
{
    if (!inWorld)
        return;
    scene->removeFromWorld(*this);
    scene->addToWorld(*this);
    // A sleeping body is woken so that it reacts to pairs it gained or lost, such as a support
    // that no longer collides.
    if (simulated())
        body->activate(true);
}

void ActorImpl::rebuildChildTransforms()
{
    // The false postpones the compound's box, which is then computed once after the loop. The
    // placeholder belongs to no shape and keeps its identity transform.
    for (auto& s : shapes)
        if (s->childIndex >= 0)
            compound->updateChildTransform(s->childIndex, s->childTransform(), false);
    compound->recalculateLocalAabb();
}

// Takes a pose of the actor frame, not of the centre of mass, and uses the current cmass.
// Velocities are left alone.
void ActorImpl::placeBody(const btTransform& actorPose)
{
    btTransform t = actorPose * cmass;
    body->setWorldTransform(t);
    // With both transforms equal, Bullet sees no movement between old and new place, so the jump
    // is not taken for a velocity.
    body->setInterpolationWorldTransform(t);
    body->updateInertiaTensor();
    // Refreshes the broadphase box now instead of at the next step, so queries find the actor in
    // its new place. Outside the world there is no box to refresh.
    if (inWorld)
        scene->world->updateSingleAabb(body.get());
    if (simulated())
        body->activate(true);
    touchPose();
}

// Collects a mass, centre and inertia for each shape, joins them about the common centre and turns
// the result into principal axes. The members are written only at the end, so a false return
// leaves the old mass frame untouched.
bool ActorImpl::computeMass(float density, float totalMass, bool useShapeMasses)
{
    // Mass, centre in the actor frame, and inertia about that centre, before any scaling to
    // totalMass.
    struct Part {
        btScalar m;
        btVector3 c;
        btMatrix3x3 i;
    };
    std::vector<Part> parts;
    btScalar total = 0;
    for (auto& s : shapes) {
        btScalar v;
        btVector3 c;
        btMatrix3x3 i;
        bool solid = s->volumeProperties(v, c, i);
        btScalar m = 0;
        // A shape's own mass wins over its volume. Otherwise a volume of 2, a shape density of 3
        // and an actor density of 0.5 give 3; with useShapeMasses such a shape counts for nothing.
        if (s->massOverride > 0)
            m = s->massOverride;
        else if (solid && !useShapeMasses)
            m = v * s->density * density;
        if (!(m > 0) || !solid) {
            if (m > 0) {  // a mass on a shape without volume: a point mass
                parts.push_back({m, bt(vec(s->localBt.getOrigin())), btMatrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 0)});
                total += m;
            }
            continue;
        }
        // Shape inertia comes at unit density, so it is multiplied by the effective density: an
        // own mass of 6 on a volume of 2 gives 3.
        btScalar scale = s->massOverride > 0 ? m / v : s->density * density;
        parts.push_back({m, c, i * scale});
        total += m;
    }
    // Catches actors without any mass as well as sums that are NaN or have overflowed; the
    // divisions below need a positive total.
    if (!(total > 0) || !std::isfinite(total))
        return false;
    // Parts weighing 4 together with a totalMass of 10 give 2.5. The centre needs no scaling,
    // because a common factor cancels out of a weighted mean.
    btScalar scale = totalMass > 0 ? totalMass / total : 1;
    btVector3 com(0, 0, 0);
    for (auto& p : parts)
        com += p.c * p.m;
    // For example, mass 1 at x = 0 and mass 3 at x = 4 have their centre at x = 3.
    com /= total;
    btMatrix3x3 sum(0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (auto& p : parts) {
        btVector3 d = p.c - com;
        // Parallel axis theorem: moves each inertia from the part's own centre to the common one.
        // An offset of 2 along x with mass 3 adds 0 about x and 12 about y and z.
        btMatrix3x3 shift(d.dot(d) - d.x() * d.x(), -d.x() * d.y(), -d.x() * d.z(), -d.y() * d.x(),
                          d.dot(d) - d.y() * d.y(), -d.y() * d.z(), -d.z() * d.x(), -d.z() * d.y(),
                          d.dot(d) - d.z() * d.z());
        sum += p.i + shift * p.m;
    }
    sum = sum * scale;
    btMatrix3x3 rot;
    btMatrix3x3 diag = sum;
    // Works in place: diag ends up holding the principal moments and rot the axes they belong to.
    // The untouched sum remains for the fallback below.
    diag.diagonalize(rot, btScalar(1e-9), 32);
    btVector3 principal(diag[0][0], diag[1][1], diag[2][2]);
    // A non-finite result or a mirrored frame cannot serve as a body pose. The actor's own axes
    // are used instead, with the off-diagonal terms dropped.
    if (!finite(principal) || rot.determinant() < 0) {
        rot.setIdentity();
        principal = btVector3(sum[0][0], sum[1][1], sum[2][2]);
    }
    // A body that cannot turn about an axis (a point mass) still needs some inertia there.
    btScalar floor = std::max(principal.x(), std::max(principal.y(), principal.z())) * btScalar(1e-4);
    // All moments are zero when the only part is a point mass, so the floor comes from the mass
    // instead: 50 gives 0.005.
    if (!(floor > 0))
        floor = total * scale * btScalar(1e-4);
    // Moments of 0, 12 and 12 become 0.0012, 12 and 12. Bullet would read a zero moment as one
    // that cannot be turned at all.
    for (int k = 0; k < 3; ++k)
        principal[k] = std::max(principal[k], floor);
    mass = float(total * scale);
    inertia = principal;
    // The rotation has the principal axes as its columns, which is why three numbers are enough
    // for the inertia.
    cmass = btTransform(rot, com);
    return true;
}

// Expects cmass to be new already while cmassInverse still belongs to the old one.
void ActorImpl::applyMassToBody()
{
    // The old inverse recovers where the actor stands. With the body at 11 and the offset going
    // from 1 to 2, the actor is read as 10 and the body then moves to 12; with the new inverse the
    // actor itself would jump.
    btTransform pose = body->getWorldTransform() * cmassInverse;
    cmassInverse = cmass.inverse();
    rebuildChildTransforms();
    applyBodyKind();
    placeBody(pose);
    refreshPairs();
}

bool ActorImpl::updateMassFromShapes(float density, float totalMass)
{
    if (!hasBody || !std::isfinite(density) || density < 0 || !std::isfinite(totalMass) || totalMass < 0 ||
        (!(density > 0) && !(totalMass > 0))) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "updateMassFromShapes: refused (density %g, mass %g)",
                   double(density), double(totalMass));
        return false;
    }
    // Put back if the shapes yield no mass, so a refused call changes nothing.
    btTransform oldCmass = cmass;
    float oldMass = mass;
    btVector3 oldInertia = inertia;
    // A density of 0 is allowed when a total mass is given; 1 then only sets the proportions
    // between shapes. Shapes with their own mass keep using it here.
    if (!computeMass(density > 0 ? density : 1, totalMass, false)) {
        cmass = oldCmass;
        mass = oldMass;
        inertia = oldInertia;
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "updateMassFromShapes: the shapes have no volume");
        return false;
    }
    applyMassToBody();
    return true;
}

void ActorImpl::setCMassOffsetLocalPosition(const Vec3& p)
{
    if (!hasBody || !p.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setCMassOffsetLocalPosition: refused");
        return;
    }
    // Only the origin moves; the principal axes and the moments stay as they are.
    cmass.setOrigin(bt(p));
    applyMassToBody();
}

void ActorImpl::setCMassOffsetGlobalPosition(const Vec3& p)
{
    if (!hasBody || !p.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setCMassOffsetGlobalPosition: refused");
        return;
    }
    // Converts the world point into the actor frame, using the pose from before the change.
    setCMassOffsetLocalPosition(vec(poseBt().invXform(bt(p))));
}

void ActorImpl::setMass(float m)
{
    if (!hasBody || !std::isfinite(m) || !(m > 0)) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setMass: refused %g", double(m));
        return;
    }
    // Inertia is proportional to mass for a fixed form, so going from 2 to 6 triples it. The old
    // mass is needed for the ratio and is overwritten only afterwards.
    inertia *= m / mass;
    mass = m;
    applyBodyKind();
}

void ActorImpl::setGroup(uint16_t g)
{
    if (g >= MAX_GROUPS) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "Actor::setGroup: group %u beyond 31; refused", g);
        return;
    }
    // No pairs need refreshing: groupMask is built from the groups of the shapes, not from this
    // number.
    group = g;
}

// The mass, centre and inertia stay as they were; updateMassFromShapes() has to be called for the
// new shape to count.
Shape* ActorImpl::createShape(const ShapeDesc& desc)
{
    auto s = makeShape(*this, desc, simulated());
    if (!s)
        return nullptr;
    if (s->collides()) {
        // The placeholder goes before the index is taken, otherwise the first real shape would be
        // recorded at 1 and sit beside it.
        if (isPlaceholder(*compound))
            compound->removeChildShapeByIndex(0);
        s->childIndex = compound->getNumChildShapes();
        compound->addChildShape(s->childTransform(), s->btShape.get());
    }
    if (s->type == ShapeType::Wheel)
        wheels.push_back(s.get());
    Shape* result = s->self;
    shapeList.push_back(result);
    shapes.push_back(std::move(s));
    updateGroupMask();
    touchPose();
    refreshPairs();
    return result;
}

// Takes the shape out of everything that points to it, then destroys it. As with createShape(),
// the mass is not recomputed.
void ActorImpl::releaseShape(Shape& shape)
{
    ShapeCore* s = coreOf(&shape);
    auto it = std::find_if(shapes.begin(), shapes.end(), [&](auto& p) { return p.get() == s; });
    if (!s || it == shapes.end()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "releaseShape: not a shape of this actor");
        return;
    }
    if (s->childIndex >= 0) {
        // With children A, B, C, removing A puts C at index 0, so C's childIndex changes from 2 to
        // 0. A stale index would make later updates move or remove the wrong child.
        int idx = s->childIndex;
        compound->removeChildShapeByIndex(idx);
        if (idx < compound->getNumChildShapes())  // the last child moved into the gap
            coreOf(compound->getChildShape(idx))->childIndex = idx;
        if (compound->getNumChildShapes() == 0)
            compound->addChildShape(btTransform::getIdentity(), &placeholderShape());
    }
    wheels.erase(std::remove(wheels.begin(), wheels.end(), s), wheels.end());
    shapeList.erase(std::find(shapeList.begin(), shapeList.end(), &shape));
    scene->forgetShape(s);
    // Destroys the ShapeCore, so neither s nor its Bullet shape may be used after this.
    shapes.erase(it);
    updateGroupMask();
    touchPose();
    refreshPairs();
}

void ActorImpl::raiseBodyFlag(BodyFlag flag)
{
    if (!hasBody) {
        PHYS_ERROR(out(), ERR_INVALID_OPERATION, "raiseBodyFlag: the actor has no body");
        return;
    }
    if (bodyFlags & flag)
        return;
    // Set first, because applyBodyKind() reads the flags to decide what the body becomes.
    bodyFlags |= flag;
    if (flag == BODY_KINEMATIC || flag == BODY_DISABLE_GRAVITY) {
        applyBodyKind();
        // Becoming kinematic changes which pairs matter; switching gravity off does not, so the
        // body then stays in the world undisturbed.
        if (flag == BODY_KINEMATIC)
            refreshPairs();
    }
}

void ActorImpl::clearBodyFlag(BodyFlag flag)
{
    if (!hasBody) {
        PHYS_ERROR(out(), ERR_INVALID_OPERATION, "clearBodyFlag: the actor has no body");
        return;
    }
    if (!(bodyFlags & flag))
        return;
    // Checked before the bit is cleared, so a refusal leaves the actor fully kinematic.
    if (flag == BODY_KINEMATIC)
        for (auto& s : shapes)
            if (s->type == ShapeType::TriangleMesh || s->type == ShapeType::HeightField) {
                PHYS_ERROR(out(), ERR_INVALID_OPERATION,
                           "clearBodyFlag: an actor with mesh or heightfield shapes stays kinematic");
                return;
            }
    bodyFlags &= ~uint32_t(flag);
    if (flag == BODY_KINEMATIC || flag == BODY_DISABLE_GRAVITY) {
        applyBodyKind();
        if (flag == BODY_KINEMATIC) {
            // The solver starts from the present pose, with no difference left over from kinematic
            // moves.
            body->setInterpolationWorldTransform(body->getWorldTransform());
            refreshPairs();
        }
    }
}

void ActorImpl::setGlobalPose(const Mat34& pose)
{
    if (!validRotation(pose)) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setGlobalPose: not a finite rigid pose; refused");
        return;
    }
    placeBody(bt(pose));
}

void ActorImpl::setGlobalPosition(const Vec3& p)
{
    if (!p.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setGlobalPosition: not finite; refused");
        return;
    }
    btTransform pose = poseBt();
    pose.setOrigin(bt(p));
    placeBody(pose);
}

void ActorImpl::setGlobalOrientationQuat(const Quat& q)
{
    btQuaternion b = bt(q);
    // The limit is on the squared length, so quaternions shorter than about 1e-6 are refused.
    // Writing the test as a negated comparison also refuses NaN.
    if (!q.isFinite() || !(b.length2() > 1e-12f)) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setGlobalOrientationQuat: not a usable quaternion; refused");
        return;
    }
    btTransform pose = poseBt();
    pose.setRotation(b.normalized());
    placeBody(pose);
}

Mat34 ActorImpl::getGlobalOrientation() const
{
    Mat34 m = getGlobalPose();
    m.t = Vec3();
    return m;
}

Quat ActorImpl::getGlobalOrientationQuat() const { return quat(poseBt().getRotation()); }

void ActorImpl::setLinearDamping(float c)
{
    if (!std::isfinite(c) || c < 0) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setLinearDamping: refused %g", double(c));
        return;
    }
    linearDamping = c;
    applyDamping();
}

void ActorImpl::setAngularDamping(float c)
{
    if (!std::isfinite(c) || c < 0) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setAngularDamping: refused %g", double(c));
        return;
    }
    angularDamping = c;
    applyDamping();
}

void ActorImpl::setMaxAngularVelocity(float w)
{
    if (!std::isfinite(w) || !(w > 0)) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setMaxAngularVelocity: refused %g", double(w));
        return;
    }
    maxAngularVelocity = w;
}

void ActorImpl::setLinearVelocity(const Vec3& v)
{
    if (!hasBody || !v.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setLinearVelocity: refused");
        return;
    }
    if (!simulated())
        return;  // a kinematic body's velocity comes from its moves
    body->setLinearVelocity(bt(v));
    body->activate(true);
}

void ActorImpl::setAngularVelocity(const Vec3& w)
{
    if (!hasBody || !w.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "setAngularVelocity: refused");
        return;
    }
    if (!simulated())
        return;
    body->setAngularVelocity(bt(w));
    body->activate(true);
}

Vec3 ActorImpl::getPointVelocity(const Vec3& p) const
{
    if (!hasBody || !p.isFinite())
        return Vec3();
    // Adds the spin to the linear velocity: turning at 2 rad/s about z, a point 3 along x from the
    // centre gains 6 along y.
    return vec(body->getVelocityInLocalPoint(bt(p) - body->getCenterOfMassPosition()));
}

void ActorImpl::addForce(const Vec3& f, ForceMode mode, bool wakeup)
{
    if (!f.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "addForce: not finite; refused");
        return;
    }
    if (!simulated())
        return;
    btVector3 v = bt(f);
    switch (mode) {
    case ForceMode::Force:
        body->applyCentralForce(v);
        break;
    case ForceMode::Acceleration:
        // Multiplied by the mass so that Bullet's later division cancels it. Forces gather until
        // the next step, whereas the impulse and velocity modes below change the velocity at once.
        body->applyCentralForce(v * mass);
        break;
    case ForceMode::Impulse:
    case ForceMode::SmoothImpulse:
        body->applyCentralImpulse(v);
        break;
    case ForceMode::VelocityChange:
    case ForceMode::SmoothVelocityChange:
        body->setLinearVelocity(body->getLinearVelocity() + v);
        break;
    }
    if (wakeup)
        body->activate(true);
}

void ActorImpl::addTorque(const Vec3& t, ForceMode mode, bool wakeup)
{
    if (!t.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "addTorque: not finite; refused");
        return;
    }
    if (!simulated())
        return;
    btVector3 v = bt(t);
    // Bullet stores the inverse tensor in world axes, so it is inverted back to turn an angular
    // acceleration into a torque: 3 rad/s² against an inertia of 4 needs 12.
    btMatrix3x3 worldInertia = body->getInvInertiaTensorWorld().inverse();
    switch (mode) {
    case ForceMode::Force:
        body->applyTorque(v);
        break;
    case ForceMode::Acceleration:
        body->applyTorque(worldInertia * v);
        break;
    case ForceMode::Impulse:
    case ForceMode::SmoothImpulse:
        body->applyTorqueImpulse(v);
        break;
    case ForceMode::VelocityChange:
    case ForceMode::SmoothVelocityChange:
        body->setAngularVelocity(body->getAngularVelocity() + v);
        break;
    }
    if (wakeup)
        body->activate(true);
}

void ActorImpl::addForceAtPos(const Vec3& f, const Vec3& p, ForceMode mode, bool wakeup)
{
    if (!f.isFinite() || !p.isFinite()) {
        PHYS_ERROR(out(), ERR_INVALID_PARAMETER, "addForceAtPos: not finite; refused");
        return;
    }
    if (!simulated())
        return;
    // Bullet expects the point relative to the centre of mass, in world axes.
    btVector3 r = bt(p) - body->getCenterOfMassPosition(), v = bt(f);
    switch (mode) {
    case ForceMode::Force:
        body->applyForce(v, r);
        break;
    case ForceMode::Acceleration:
        body->applyForce(v * mass, r);
        break;
    case ForceMode::Impulse:
    case ForceMode::SmoothImpulse:
        body->applyImpulse(v, r);
        break;
    case ForceMode::VelocityChange:
    case ForceMode::SmoothVelocityChange:
        // The mass cancels in the linear part, so the centre gains exactly f; the offset r adds
        // spin according to the inertia.
        body->applyImpulse(v * mass, r);
        break;
    }
    if (wakeup)
        body->activate(true);
}

void ActorImpl::wakeUp(float counter)
{
    if (!hasBody)
        return;
    // Zero, negative and non-finite values fall back to 0.4 s. A kinematic actor stores the
    // counter too, though there is nothing to wake.
    wakeCounter = std::isfinite(counter) && counter > 0 ? counter : 0.4f;
    if (simulated())
        body->activate(true);
}

void ActorImpl::putToSleep()
{
    if (!simulated())
        return;
    wakeCounter = 0;
    body->setLinearVelocity(btVector3(0, 0, 0));
    body->setAngularVelocity(btVector3(0, 0, 0));
    // The velocities are cleared first so that the body does not resume an old motion when it
    // wakes.
    body->forceActivationState(ISLAND_SLEEPING);
}

bool ActorImpl::isSleeping() const { return simulated() && !body->isActive(); }

void ActorImpl::setSolverIterationCount(uint32_t n)
{
    solverIterations = std::clamp<uint32_t>(n, 1, 255);
    // Remakes the constraint of each joint on this actor, so that a changed count reaches joints
    // that already exist.
    for (JointImpl* j : joints)
        j->attach();
}

}  // namespace phys::detail
