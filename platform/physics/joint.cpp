// D6 joints as one Bullet constraint of our own: equality rows for locked motions,
// one-sided rows for limits and limit planes, and spring-damper rows for drives.
//
// A drive row realises F = k (x* - x) + c (v* - v), |F| <= limit, solved with the other
// rows and the contacts. The damper is implicit; the spring is explicit while it is soft
// enough for that to be accurate and stable (sqrt(k / m) h <= 1), implicit beyond, so very
// stiff drives stay stable. Soft limits use the same law on one side.

#include <algorithm>

#include "platform/physics/internal.h"

namespace phys {

void setJointGlobalAnchor(D6JointDesc& desc, const Vec3& anchor)
{
    for (int i = 0; i < 2; ++i)
        desc.localAnchor[i] =
            desc.actor[i] ? detail::vec(detail::bt(desc.actor[i]->getGlobalPose()).invXform(detail::bt(anchor))) : anchor;
}

// Both sides receive the same world axis and the same derived normal, so the two joint frames have
// equal orientation now and the joint starts with zero twist and swing. Like the anchor, this
// reads desc.actor.
void setJointGlobalAxis(D6JointDesc& desc, const Vec3& axis)
{
    Vec3 n, unused;
    normalToTangents(axis, n, unused);
    for (int i = 0; i < 2; ++i) {
        if (desc.actor[i]) {
            // The transpose of a rotation is its inverse, which takes world directions into the
            // actor frame.
            btMatrix3x3 rt = detail::bt(desc.actor[i]->getGlobalPose()).getBasis().transpose();
            desc.localAxis[i] = detail::vec(rt * detail::bt(axis));
            desc.localNormal[i] = detail::vec(rt * detail::bt(n));
        } else {
            desc.localAxis[i] = axis;
            desc.localNormal[i] = n;
        }
    }
}

namespace detail {

namespace {
// Share of a position error that a hard row tries to remove in one step.
constexpr btScalar LOCK_ERP = 0.5f;
// How close to a limit, in length units here and in radians below, the position must be before a
// row is built. A smaller margin would let a fast body pass the limit before the row exists.
constexpr btScalar LINEAR_MARGIN = 0.05f;
constexpr btScalar ANGULAR_MARGIN = 0.1f;

// rhs is the row's target rate; a soft row reaches u + gamma x impulse = rhs.
struct Row {
    // j1 belongs to body A and j2 to body B, l is the linear and a the angular part. The row's
    // rate u is the sum of their dot products with the bodies' velocities.
    btVector3 j1l{0, 0, 0}, j1a{0, 0, 0}, j2l{0, 0, 0}, j2a{0, 0, 0};
    // lo and hi bound the impulse of one step, not a force. With the defaults the row is hard and
    // pushes both ways.
    btScalar rhs = 0, gamma = 0, lo = -SIMD_INFINITY, hi = SIMD_INFINITY;
};

constexpr int D6_MARK = 0x44364A54;  // tells our constraints apart in the solver's rows

// Brings the difference of two twist angles to the short way round: a target of 3 and a twist of
// -3 differ by 6, which becomes about -0.283. Such differences stay within one turn either way, so
// one round is enough.
btScalar wrapAngle(btScalar a)
{
    while (a > SIMD_PI)
        a -= SIMD_2_PI;
    while (a < -SIMD_PI)
        a += SIMD_2_PI;
    return a;
}

// q = swing x twist, twist about x: the twist angle and the swing as angles about y and z.
void decompose(btQuaternion q, btScalar& twist, btScalar& s1, btScalar& s2, btScalar& swingAngle, btVector3& swingAxis)
{
    // q and -q are the same rotation; a w that is not negative keeps the twist within -pi to pi.
    if (q.w() < 0)
        q = -q;
    twist = 2 * std::atan2(q.x(), q.w());
    // Keeping only x and w leaves the twist part. It vanishes at a swing of half a turn, where the
    // twist is undefined and is taken as none.
    btQuaternion t(q.x(), 0, 0, q.w());
    if (t.length2() < 1e-12f)
        t = btQuaternion::getIdentity();
    else
        t.normalize();
    btQuaternion s = q * t.inverse();
    if (s.w() < 0)
        s = -s;
    // The twist is divided out, so s has only y and z left and v is the sine of half the swing
    // angle.
    btScalar v = std::sqrt(s.y() * s.y() + s.z() * s.z());
    swingAngle = 2 * std::atan2(v, s.w());
    if (v > 1e-9f) {
        // The angle is shared out along the axis: a swing of 0.2 about (0, 0.6, 0.8) gives s1 =
        // 0.12 and s2 = 0.16.
        swingAxis = btVector3(0, s.y() / v, s.z() / v);
        s1 = swingAngle * swingAxis.y();
        s2 = swingAngle * swingAxis.z();
    } else {
        // With almost no swing the division by v would fail. An arbitrary axis square to x serves,
        // and twice the component is the small-angle value.
        swingAxis = btVector3(0, 1, 0);
        s1 = 2 * s.y();
        s2 = 2 * s.z();
    }
}

// Makes a right-handed orthonormal frame with x along the axis and y as the part of the normal
// square to it. The axis must not be zero or parallel to the normal, which JointImpl::valid
// checks, or normalising would divide by zero.
btTransform frameOf(const Vec3& anchor, const Vec3& axis, const Vec3& normal)
{
    btVector3 x = bt(axis).normalized(), y = bt(normal);
    y = (y - x * x.dot(y)).normalized();
    btVector3 z = x.cross(y);
    // btMatrix3x3 takes its elements row by row, so x, y and z end up as columns, which buildRows
    // reads back with getColumn.
    btMatrix3x3 b(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
    return btTransform(b, bt(anchor));
}

// Refuses unknown drive bits as well as bad numbers. Infinity is not accepted as a force limit;
// drive() treats MAX_REAL and above as unbounded.
bool driveValid(const JointDriveDesc& d)
{
    return (d.driveType & ~uint32_t(DRIVE_POSITION | DRIVE_VELOCITY)) == 0 && std::isfinite(d.spring) &&
           std::isfinite(d.damping) && std::isfinite(d.forceLimit) && d.spring >= 0 && d.damping >= 0 &&
           d.forceLimit >= 0;
}

// The sign of the value is left open here because a low twist limit may be negative; valid()
// checks the ranges.
bool limitValid(const JointLimitSoftDesc& l)
{
    return std::isfinite(l.value) && std::isfinite(l.restitution) && std::isfinite(l.spring) &&
           std::isfinite(l.damping) && l.spring >= 0 && l.damping >= 0;
}
}  // namespace

// The solver's view of a JointImpl. Bullet asks for the number of rows, then for their contents,
// and SceneSolver::convertJoints looks at them once more, so `rows` must not change between these
// calls. The joint is held by reference and must outlive the constraint, which it owns.
class D6Constraint final : public btTypedConstraint {
public:
    D6Constraint(JointImpl& j, btRigidBody& a, btRigidBody& b) : btTypedConstraint(D6_CONSTRAINT_TYPE, a, b), joint(j)
    {
        // Bullet stores the solved forces and torques on each body here; JointImpl::afterStep
        // compares them with the break thresholds.
        setJointFeedback(&feedback);
        enableFeedback(true);
        // convertJoints tests this mark before it casts a constraint to D6Constraint.
        setUserConstraintType(D6_MARK);
    }

    void getInfo1(btConstraintInfo1* info) override
    {
        // The number of rows changes from step to step as limits come into reach, so they are
        // rebuilt here and only copied in getInfo2.
        buildRows();
        info->m_numConstraintRows = int(rows.size());
        info->nub = 0;
    }

    void getInfo2(btConstraintInfo2* info) override
    {
        // rowskip is the distance in scalars between the same field of successive rows.
        int s = info->rowskip;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            int o = int(i) * s;
            for (int k = 0; k < 3; ++k) {
                info->m_J1linearAxis[o + k] = r.j1l[k];
                info->m_J1angularAxis[o + k] = r.j1a[k];
                info->m_J2linearAxis[o + k] = r.j2l[k];
                info->m_J2angularAxis[o + k] = r.j2a[k];
            }
            info->m_constraintError[o] = r.rhs;
            // Zero for soft rows too: convertJoints enters their gamma after Bullet has set the
            // row up.
            info->cfm[o] = 0;
            info->m_lowerLimit[o] = r.lo;
            info->m_upperLimit[o] = r.hi;
        }
    }

    // Bullet's generic parameters have no effect; the joint description alone decides the rows.
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0; }

    // Frames and body data of the current step.
    struct State {
        // Joint frames in world space. The centres of mass below are the points from which lever
        // arms are measured.
        btTransform fa, fb;
        btVector3 ca, cb;
        btScalar invMassA, invMassB;
        btMatrix3x3 invIA, invIB;
    };
    State state() const;
    void buildRows();

    JointImpl& joint;
    btJointFeedback feedback;
    std::vector<Row> rows;

private:
    // How much the row's rate changes per unit of impulse. A purely linear row between two bodies
    // of mass 2 gives 0.5 + 0.5 = 1.
    btScalar inverseMass(const Row& r) const
    {
        return st.invMassA * r.j1l.length2() + r.j1a.dot(st.invIA * r.j1a) + st.invMassB * r.j2l.length2() +
               r.j2a.dot(st.invIB * r.j2a);
    }
    void hard(Row r, btScalar error)
    {
        // An error of 0.01 at a step of 1/60 asks for a rate of 0.5 x 60 x 0.01 = 0.3.
        r.rhs = LOCK_ERP / h * error;
        rows.push_back(r);
    }
    // A limit near or passed: one-sided, and present already within a margin so the body
    // may come up to the limit in a step but not cross it. `error` is the limit minus the
    // position. Soft when the limit has a spring.
    void upperLimit(Row r, btScalar error, btScalar margin, const JointLimitSoftDesc& l)
    {
        // The error is the room left. With a limit of 1 and a margin of 0.05, a position of 0.9
        // builds no row and 0.97 does.
        if (error >= margin)
            return;
        // Only negative impulses remain, so the limit can push the position down but not pull it
        // up.
        r.hi = 0;
        oneSided(r, error, error > 0, l);
    }
    void lowerLimit(Row r, btScalar error, btScalar margin, const JointLimitSoftDesc& l)
    {
        // Mirror image of upperLimit: inside the range the error is negative, for example -0.1 at
        // position -0.9 with a limit of -1.
        if (error <= -margin)
            return;
        r.lo = 0;
        oneSided(r, error, error < 0, l);
    }
    // Inside: the body may close the gap in this step but no more. Passed: pushed back,
    // by the limit's spring when it has one.
    void oneSided(Row& r, btScalar error, bool inside, const JointLimitSoftDesc& l)
    {
        if (!inside && l.spring > 0) {
            // The one-sided bounds go along, so the damper cannot hold back a body that is leaving
            // the limit.
            spring(r, error, 0, l.spring, l.damping, r.lo, r.hi);
            return;
        }
        // A gap of 0.02 at a step of 1/60 permits a rate of 1.2; a slower body is not sped up, as
        // the impulse has the wrong sign. When 0.02 past the limit, the rate asked for is 0.6
        // back.
        r.rhs = inside ? error / h : LOCK_ERP * error / h;
        rows.push_back(r);
    }
    void drive(const Row& r, btScalar error, btScalar targetVelocity, const JointDriveDesc& d)
    {
        // Without either flag there is no row, even if damping is set. With position alone the
        // damper works towards zero velocity; with velocity alone the spring is left out.
        bool pos = d.driveType & DRIVE_POSITION, vel = d.driveType & DRIVE_VELOCITY;
        if (!pos && !vel)
            return;
        // Rows are bounded by impulse, so a force limit of 600 at a step of 1/60 becomes 10.
        btScalar bound = d.forceLimit >= MAX_REAL ? SIMD_INFINITY : btScalar(d.forceLimit) * h;
        spring(r, error, vel ? targetVelocity : 0, pos ? d.spring : 0, d.damping, -bound, bound);
    }
    // The implicit spring-damper: u + gamma x impulse = target, with gamma = 1 / (h D).
    // A spring with no damping and soft enough to be explicit is a fixed impulse.
    void spring(Row r, btScalar error, btScalar targetVelocity, btScalar k, btScalar c, btScalar lo, btScalar hi)
    {
        // Without a usable inverse mass no impulse can move this row, and the comparison written
        // this way also skips NaN.
        btScalar a = inverseMass(r);
        if (!(a > 1e-12f))
            return;
        // Chooses between explicit and implicit spring. For an inverse mass of 1 and a step of
        // 1/60, k = 100 gives 0.17 and stays explicit, while k = 10000 gives 1.67 and becomes
        // implicit.
        btScalar beta = std::sqrt(k * a) * h > 1 ? 1 : 0;
        btScalar d = c + beta * h * k;
        r.lo = lo;
        r.hi = hi;
        if (d > 1e-12f) {
            // Follows from impulse / h = k x error + c x target - d x u. With k = 100, c = 10,
            // error 0.1, target 0, inverse mass 1 and a step of 1/60, rhs is 1 and gamma 6; at u =
            // 0 that is an impulse of 1/6, a force of 10.
            r.rhs = (k * error + c * targetVelocity) / d;
            r.gamma = 1 / (h * d);
        } else {
            // d is zero here, so the division above is impossible. Equal bounds make the solver
            // apply exactly this impulse whatever the rate is.
            r.lo = r.hi = btClamped(h * k * error, lo, hi);
            r.rhs = 0;
        }
        rows.push_back(r);
    }

    State st;
    // Replaced by the scene's step at each buildRows; the rates and impulse bounds of the rows
    // depend on it.
    btScalar h = btScalar(1.0 / 60.0);
};

D6Constraint::State D6Constraint::state() const
{
    State s;
    ActorImpl* a = joint.actors[0];
    ActorImpl* b = joint.actors[1];
    const D6JointDesc& d = joint.desc;
    // Anchors are kept in the actor frame, not the centre-of-mass frame, so the actor's pose is
    // used and not the body's transform. A missing actor is the world, with the identity as its
    // pose.
    btTransform ta = a ? a->poseBt() : btTransform::getIdentity();
    btTransform tb = b ? b->poseBt() : btTransform::getIdentity();
    s.fa = ta * frameOf(d.localAnchor[0], d.localAxis[0], d.localNormal[0]);
    s.fb = tb * frameOf(d.localAnchor[1], d.localAxis[1], d.localNormal[1]);
    s.ca = getRigidBodyA().getCenterOfMassPosition();
    s.cb = getRigidBodyB().getCenterOfMassPosition();
    s.invMassA = getRigidBodyA().getInvMass();
    s.invMassB = getRigidBodyB().getInvMass();
    s.invIA = getRigidBodyA().getInvInertiaTensorWorld();
    s.invIB = getRigidBodyB().getInvInertiaTensorWorld();
    return s;
}

void D6Constraint::buildRows()
{
    rows.clear();
    // The step and the state must be set before the first row, because the helpers read h and st.
    // The order in which rows are added is also their index in the solver, on which convertJoints
    // relies.
    h = joint.scene->currentStep;
    st = state();
    const D6JointDesc& d = joint.desc;
    btVector3 pa = st.fa.getOrigin(), pb = st.fb.getOrigin();
    // Lever arms from each centre of mass to its own anchor.
    btVector3 ra = pa - st.ca, rb = pb - st.cb;
    const btMatrix3x3& ba = st.fa.getBasis();

    // Linear motions along actor 0's joint axes.
    const D6Motion lin[3] = {d.xMotion, d.yMotion, d.zMotion};
    const JointDriveDesc* linDrive[3] = {&d.xDrive, &d.yDrive, &d.zDrive};
    for (int i = 0; i < 3; ++i) {
        btVector3 ax = ba.getColumn(i);
        // How far B's anchor lies from A's along this axis; the Jacobian below gives the rate at
        // which x grows.
        btScalar x = (pb - pa).dot(ax);
        Row r;
        r.j1l = -ax;
        r.j1a = -ra.cross(ax);
        r.j2l = ax;
        r.j2a = rb.cross(ax);
        if (lin[i] == D6Motion::Locked) {
            hard(r, -x);
            // A locked motion takes neither limit nor drive, which would only work against the
            // equality row.
            continue;
        }
        if (lin[i] == D6Motion::Limited) {
            btScalar l = d.linearLimit.value;
            // Both rows can be present at once: with a limit of 0.03 and x = 0 each side is within
            // the 0.05 margin.
            upperLimit(r, l - x, LINEAR_MARGIN, d.linearLimit);
            lowerLimit(r, -l - x, LINEAR_MARGIN, d.linearLimit);
        }
        drive(r, d.drivePosition[i] - x, d.driveLinearVelocity[i], *linDrive[i]);
    }

    // Angular motions: the relative rotation as twist about x and swings about y and z.
    btQuaternion q = st.fa.getRotation().inverse() * st.fb.getRotation();
    btScalar twist, s1, s2, swing;
    btVector3 swingAxis;
    decompose(q, twist, s1, s2, swing, swingAxis);
    btVector3 xa = ba.getColumn(0), ya = ba.getColumn(1), za = ba.getColumn(2);
    // Once the bodies are swung apart their x axes differ, so the twist row acts about the
    // direction halfway between them. Opposite axes sum to zero, and A's own axis is used.
    btVector3 twistAxis = xa + st.fb.getBasis().getColumn(0);
    twistAxis = twistAxis.length2() > 1e-6f ? twistAxis.normalized() : xa;
    // No linear part and so no lever arm: the rate is B's angular velocity minus A's about the
    // axis.
    auto angular = [](const btVector3& axis) {
        Row r;
        r.j1a = -axis;
        r.j2a = axis;
        return r;
    };
    // The slerp drive replaces the separate twist and swing drives; limits and locks stay in
    // force.
    bool slerp = d.flags & D6_SLERP_DRIVE;
    btScalar dTwist, ds1, ds2, dSwing;
    btVector3 dAxis;
    // The target is split in the same way as the current rotation, so their angles can be
    // subtracted one by one.
    decompose(bt(d.driveOrientation), dTwist, ds1, ds2, dSwing, dAxis);

    switch (d.twistMotion) {
    case D6Motion::Locked:
        hard(angular(twistAxis), -twist);
        break;
    case D6Motion::Limited:
        lowerLimit(angular(twistAxis), d.twistLimit.low.value - twist, ANGULAR_MARGIN, d.twistLimit.low);
        upperLimit(angular(twistAxis), d.twistLimit.high.value - twist, ANGULAR_MARGIN, d.twistLimit.high);
        // A limited twist can be driven as well; only a locked one goes without.
        [[fallthrough]];
    case D6Motion::Free:
        if (!slerp)
            drive(angular(twistAxis), wrapAngle(dTwist - twist), d.driveAngularVelocity.x, d.twistDrive);
        break;
    }

    if (d.swing1Motion == D6Motion::Locked)
        hard(angular(ya), -s1);
    if (d.swing2Motion == D6Motion::Locked)
        hard(angular(za), -s2);
    // Two limited swings form one elliptical cone, so a single row about the present swing axis is
    // enough, softened by the spring of swing1Limit. The swing angle is not negative, hence no
    // lower limit.
    if (d.swing1Motion == D6Motion::Limited && d.swing2Motion == D6Motion::Limited) {
        btScalar l1 = d.swing1Limit.value, l2 = d.swing2Limit.value;
        btScalar uy = swingAxis.y(), uz = swingAxis.z();
        // Radius of the ellipse in the swing's direction. Limits of 0.5 and 1 with the axis (0,
        // 0.6, 0.8) give e = 1.44 + 0.64 = 2.08 and a cone of about 0.69. A zero limit makes e
        // huge for a swing with a part that way, closing the cone to almost nothing.
        btScalar e = (l1 > 0 ? uy * uy / (l1 * l1) : (uy != 0 ? BT_LARGE_FLOAT : 0)) +
                     (l2 > 0 ? uz * uz / (l2 * l2) : (uz != 0 ? BT_LARGE_FLOAT : 0));
        btScalar cone = e > 0 ? 1 / std::sqrt(e) : 0;
        upperLimit(angular(ba * swingAxis), cone - swing, ANGULAR_MARGIN, d.swing1Limit);
    } else {
        if (d.swing1Motion == D6Motion::Limited) {
            upperLimit(angular(ya), d.swing1Limit.value - s1, ANGULAR_MARGIN, d.swing1Limit);
            lowerLimit(angular(ya), -d.swing1Limit.value - s1, ANGULAR_MARGIN, d.swing1Limit);
        }
        if (d.swing2Motion == D6Motion::Limited) {
            upperLimit(angular(za), d.swing2Limit.value - s2, ANGULAR_MARGIN, d.swing2Limit);
            lowerLimit(angular(za), -d.swing2Limit.value - s2, ANGULAR_MARGIN, d.swing2Limit);
        }
    }
    if (!slerp) {
        if (d.swing1Motion != D6Motion::Locked)
            drive(angular(ya), ds1 - s1, d.driveAngularVelocity.y, d.swingDrive);
        if (d.swing2Motion != D6Motion::Locked)
            drive(angular(za), ds2 - s2, d.driveAngularVelocity.z, d.swingDrive);
    } else if (d.slerpDrive.driveType) {
        // The rotation that takes the current orientation to the target, in A's joint frame.
        // Flipping a negative w picks the shorter way round.
        btQuaternion e = bt(d.driveOrientation) * q.inverse();
        if (e.w() < 0)
            e = -e;
        btVector3 v(e.x(), e.y(), e.z());
        btScalar len = v.length();
        // Turns the quaternion into axis times angle; near zero, twice the vector part is the same
        // value without the division.
        btVector3 rot = len > 1e-9f ? v * (2 * std::atan2(len, e.w()) / len) : v * 2;
        btVector3 rotWorld = ba * rot, velWorld = ba * bt(d.driveAngularVelocity);
        // One row for each world axis, so the force limit bounds each component and not the length
        // of the total torque.
        for (int k = 0; k < 3; ++k) {
            btVector3 axis(0, 0, 0);
            axis[k] = 1;
            drive(angular(axis), rotWorld[k], velWorld[k], d.slerpDrive);
        }
    }

    // Limit planes: the limit point stays on their positive side.
    if (joint.hasLimitPoint && !joint.planes.empty()) {
        // The point sits on one actor and the planes on the other; a null one means the world, and
        // its data is in world space.
        ActorImpl* pointActor = joint.actors[joint.pointOnActor2 ? 1 : 0];
        ActorImpl* planeActor = joint.actors[joint.pointOnActor2 ? 0 : 1];
        btTransform tp = pointActor ? pointActor->poseBt() : btTransform::getIdentity();
        btTransform tq = planeActor ? planeActor->poseBt() : btTransform::getIdentity();
        btVector3 p = tp * joint.limitPoint;
        for (const JointImpl::LimitPlane& plane : joint.planes) {
            btVector3 n = tq.getBasis() * plane.normal;
            btScalar dist = n.dot(p - tq * plane.point);
            Row r;
            btScalar sign = joint.pointOnActor2 ? 1 : -1;  // the row's rate is that of body B minus body A
            r.j1l = -n * sign;
            r.j1a = -(p - st.ca).cross(n) * sign;
            r.j2l = n * sign;
            r.j2a = (p - st.cb).cross(n) * sign;
            // Only a push towards the positive side is possible.
            r.lo = 0;
            // At a distance of 0.05 and a step of 1/60 the point may approach at 3 per second;
            // 0.02 behind the plane it is sent back at 0.6. There is no margin test, so each plane
            // costs a row at any distance.
            r.rhs = dist >= 0 ? -dist / h : -dist * LOCK_ERP / h;
            rows.push_back(r);
        }
    }
}

// Bullet's row update is an over-relaxed Gauss-Seidel step that diverges once CFM passes
// 1; soft rows get the plain step instead: diagonal 1 / (A + gamma), CFM gamma times it.
void SceneSolver::convertJoints(btTypedConstraint** constraints, int numConstraints, const btContactSolverInfo& info)
{
    // The base class has to fill the row pool first; the loop then rewrites the soft rows in
    // place.
    btSequentialImpulseConstraintSolver::convertJoints(constraints, numConstraints, info);
    const void* current = nullptr;
    size_t index = 0;
    for (int i = 0; i < m_tmpSolverNonContactConstraintPool.size(); ++i) {
        btSolverConstraint& row = m_tmpSolverNonContactConstraintPool[i];
        // Rows of one constraint lie together and carry its pointer, so a change of pointer
        // restarts the count and k matches the index in D6Constraint::rows.
        if (row.m_originalContactPoint != current) {
            current = row.m_originalContactPoint;
            index = 0;
        }
        auto* c = static_cast<btTypedConstraint*>(row.m_originalContactPoint);
        size_t k = index++;
        if (!c || c->getUserConstraintType() != D6_MARK)
            continue;
        auto* d6 = static_cast<D6Constraint*>(c);
        if (k >= d6->rows.size() || !(d6->rows[k].gamma > 0) || !(row.m_jacDiagABInv > 0))
            continue;
        // Bullet holds 1 / A here. With A = 1 and gamma = 6 the new diagonal is 1/7 and the CFM
        // 6/7, below 1.
        btScalar plain = 1 / (1 / row.m_jacDiagABInv + d6->rows[k].gamma);
        // Needs the old diagonal, so it must come before m_jacDiagABInv is overwritten.
        row.m_rhs *= plain / row.m_jacDiagABInv;
        row.m_cfm = d6->rows[k].gamma * plain;
        row.m_jacDiagABInv = plain;
    }
}

// ---- the joint object --------------------------------------------------------------

void ConstraintDeleter::operator()(D6Constraint* c) const { delete c; }

JointImpl::~JointImpl() { detach(); }

Scene& JointImpl::getScene() const { return *scene; }

void JointImpl::getActors(Actor** a0, Actor** a1) const
{
    if (a0)
        *a0 = actors[0];
    if (a1)
        *a1 = actors[1];
}

// Makes its checks without changing anything, so loadFromDesc can refuse a description and leave
// the joint as it was.
bool JointImpl::valid(const D6JointDesc& d, const SceneImpl& scene, OutputStream* out)
{
    auto refuse = [&](const char* why) {
        PHYS_ERROR(out, ERR_INVALID_PARAMETER, "D6 joint: %s", why);
        return false;
    };
    auto* a = static_cast<ActorImpl*>(d.actor[0]);
    auto* b = static_cast<ActorImpl*>(d.actor[1]);
    // Also catches two null actors, a joint from the world to itself.
    if (a == b)
        return refuse("needs two different actors (one may be the world)");
    for (ActorImpl* x : {a, b})
        if (x && (x->scene != &scene || x->releasePending))
            return refuse("an actor is not a live actor of this scene");
    if (!(a && a->simulated()) && !(b && b->simulated()))
        return refuse("needs at least one dynamic actor");
    for (int i = 0; i < 2; ++i) {
        if (!d.localAnchor[i].isFinite() || !d.localAxis[i].isFinite() || !d.localNormal[i].isFinite())
            return refuse("anchor, axis or normal not finite");
        if (d.localAxis[i].lengthSq() < 1e-12f || cross(d.localAxis[i], d.localNormal[i]).lengthSq() < 1e-12f)
            return refuse("axis zero or parallel to the normal");
    }
    for (const JointDriveDesc* dr : {&d.xDrive, &d.yDrive, &d.zDrive, &d.swingDrive, &d.twistDrive, &d.slerpDrive})
        if (!driveValid(*dr))
            return refuse("drive with a negative or non-finite spring, damping or force limit");
    for (const JointLimitSoftDesc* l : {&d.linearLimit, &d.swing1Limit, &d.swing2Limit, &d.twistLimit.low,
                                        &d.twistLimit.high})
        if (!limitValid(*l))
            return refuse("limit with a negative or non-finite value");
    // Linear and swing limits are half-widths around zero and cannot be negative. Twist has
    // separate ends, which may be equal.
    if (d.linearLimit.value < 0 || d.swing1Limit.value < 0 || d.swing2Limit.value < 0 ||
        d.twistLimit.low.value > d.twistLimit.high.value)
        return refuse("limit range not valid");
    // A quaternion of zero length could not be normalised in loadFromDesc.
    if (!d.drivePosition.isFinite() || !d.driveOrientation.isFinite() || !d.driveLinearVelocity.isFinite() ||
        !d.driveAngularVelocity.isFinite() || !(bt(d.driveOrientation).length2() > 1e-12f))
        return refuse("drive target not valid");
    if (!std::isfinite(d.maxForce) || !std::isfinite(d.maxTorque) || d.maxForce < 0 || d.maxTorque < 0 ||
        !std::isfinite(d.projectionDistance) || !std::isfinite(d.projectionAngle) || d.projectionDistance < 0 ||
        d.projectionAngle < 0 || !std::isfinite(d.gearRatio))
        return refuse("break or projection value not valid");
    return true;
}

// Builds the constraint anew, because its bodies and the collision setting are fixed when it
// enters the world. A broken joint gets none.
void JointImpl::attach()
{
    detach();
    if (state == JointState::Broken)
        return;
    btRigidBody& a = actors[0] ? *actors[0]->body : btTypedConstraint::getFixedBody();
    btRigidBody& b = actors[1] ? *actors[1]->body : btTypedConstraint::getFixedBody();
    constraint.reset(new D6Constraint(*this, a, b));
    // The higher count of the two actors applies, and only when it exceeds the scene's own, so a
    // joint cannot lower the number of iterations.
    uint32_t iterations = 0;
    for (ActorImpl* x : actors)
        if (x)
            iterations = std::max(iterations, x->solverIterations);
    if (iterations > uint32_t(scene->world->getSolverInfo().m_numIterations))
        constraint->setOverrideNumSolverIterations(int(iterations));
    // Bullet's second argument disables collision between the linked bodies, the reverse of the
    // flag.
    scene->world->addConstraint(constraint.get(), !(desc.jointFlags & JOINT_COLLISION_ENABLED));
    inWorld = true;
    for (ActorImpl* x : actors)
        if (x && x->simulated())
            x->body->activate(true);
}

// May be called repeatedly. The world keeps a plain pointer, so the constraint must be removed
// from it before it is freed.
void JointImpl::detach()
{
    if (constraint && inWorld)
        scene->world->removeConstraint(constraint.get());
    inWorld = false;
    constraint.reset();
}

bool JointImpl::loadFromDesc(const D6JointDesc& d)
{
    if (!valid(d, *scene, scene->out()))
        return false;
    ActorImpl* na[2] = {static_cast<ActorImpl*>(d.actor[0]), static_cast<ActorImpl*>(d.actor[1])};
    // Both comparisons need the old actors and flags and so come before the new description is
    // stored.
    bool sameActors = na[0] == actors[0] && na[1] == actors[1];
    bool collisionChange = (d.jointFlags ^ desc.jointFlags) & JOINT_COLLISION_ENABLED;
    desc = d;
    desc.driveOrientation = quat(bt(d.driveOrientation).normalized());
    if (!sameActors) {
        for (ActorImpl* a : actors)
            if (a)
                std::erase(a->joints, this);
        actors[0] = na[0];
        actors[1] = na[1];
        for (ActorImpl* a : actors)
            if (a)
                a->joints.push_back(this);
    }
    // Other changes need no new constraint, since buildRows reads desc at each step.
    if (!sameActors || collisionChange)
        attach();
    for (ActorImpl* x : actors)
        if (x && x->simulated())
            x->body->activate(true);
    return true;
}

namespace {
// A sleeping body is not simulated, so without this a changed target could go unnoticed until
// something else woke it.
void wake(ActorImpl* const (&actors)[2])
{
    for (ActorImpl* x : actors)
        if (x && x->simulated())
            x->body->activate(true);
}
}  // namespace

// Like the other drive setters, refuses bad input and keeps the former target. A new one takes
// effect when the rows are next built.
void JointImpl::setDrivePosition(const Vec3& p)
{
    if (!p.isFinite()) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "setDrivePosition: not finite; refused");
        return;
    }
    desc.drivePosition = p;
    wake(actors);
}

void JointImpl::setDriveOrientation(const Quat& q)
{
    btQuaternion b = bt(q);
    if (!q.isFinite() || !(b.length2() > 1e-12f)) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "setDriveOrientation: not a usable quaternion; refused");
        return;
    }
    desc.driveOrientation = quat(b.normalized());
    wake(actors);
}

void JointImpl::setDriveLinearVelocity(const Vec3& v)
{
    if (!v.isFinite()) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "setDriveLinearVelocity: not finite; refused");
        return;
    }
    desc.driveLinearVelocity = v;
    wake(actors);
}

void JointImpl::setDriveAngularVelocity(const Vec3& w)
{
    if (!w.isFinite()) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "setDriveAngularVelocity: not finite; refused");
        return;
    }
    desc.driveAngularVelocity = w;
    wake(actors);
}

// Wakes nothing: the thresholds are only read in afterStep.
void JointImpl::setBreakable(float maxForce, float maxTorque)
{
    if (!std::isfinite(maxForce) || !std::isfinite(maxTorque) || maxForce < 0 || maxTorque < 0) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "setBreakable: refused");
        return;
    }
    desc.maxForce = maxForce;
    desc.maxTorque = maxTorque;
}

void JointImpl::getBreakable(float& maxForce, float& maxTorque) const
{
    maxForce = desc.maxForce;
    maxTorque = desc.maxTorque;
}

// Takes a world point and stores it in the chosen actor's frame. Call it before addLimitPlane,
// which uses pointOnActor2 to pick the frame for its planes; until a point is set, buildRows
// ignores the planes.
void JointImpl::setLimitPoint(const Vec3& point, bool onActor2)
{
    if (!point.isFinite()) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "setLimitPoint: not finite; refused");
        return;
    }
    ActorImpl* a = actors[onActor2 ? 1 : 0];
    limitPoint = a ? a->poseBt().invXform(bt(point)) : bt(point);
    pointOnActor2 = onActor2;
    hasLimitPoint = true;
}

bool JointImpl::addLimitPlane(const Vec3& normal, const Vec3& point, float)
{
    if (!normal.isFinite() || !point.isFinite() || normal.lengthSq() < 1e-12f) {
        PHYS_ERROR(scene->out(), ERR_INVALID_PARAMETER, "addLimitPlane: refused");
        return false;
    }
    ActorImpl* a = actors[pointOnActor2 ? 0 : 1];
    btTransform t = a ? a->poseBt() : btTransform::getIdentity();
    // Stored in the frame of the actor opposite the point. The unit normal makes the distance in
    // buildRows a true length.
    planes.push_back({t.getBasis().transpose() * bt(normal).normalized(), t.invXform(bt(point))});
    return true;
}

void JointImpl::afterStep(btScalar)
{
    if (state == JointState::Broken || !constraint)
        return;
    // Computed afresh from the poses after the step; the constraint's own copy dates from before
    // it.
    D6Constraint::State st = constraint->state();
    if (desc.maxForce < MAX_REAL || desc.maxTorque < MAX_REAL) {
        const btJointFeedback& fb = constraint->feedback;
        bool onB = actors[1] != nullptr;
        btVector3 f = onB ? fb.m_appliedForceBodyB : fb.m_appliedForceBodyA;
        btVector3 t = onB ? fb.m_appliedTorqueBodyB : fb.m_appliedTorqueBodyA;
        btVector3 c = onB ? st.cb : st.ca, p = onB ? st.fb.getOrigin() : st.fa.getOrigin();
        // Bullet gives the torque about the centre of mass, and this moves it to the anchor. A
        // force of 10 along y with the centre 2 along x from the anchor adds 20 about z.
        btVector3 torqueAtAnchor = t + (c - p).cross(f);
        if (f.length() > desc.maxForce || torqueAtAnchor.length() > desc.maxTorque) {
            // Set before detaching, so that a later attach() leaves the joint out. The bodies are
            // then woken, as they may have been resting on the joint.
            state = JointState::Broken;
            detach();
            wake(actors);
            return;
        }
    }
    if (desc.projectionMode != JointProjectionMode::PointMinDist)
        return;
    // Pull the second (else the first) dynamic body back onto its locked motions.
    bool moveB = actors[1] && actors[1]->simulated();
    bool moveA = !moveB && actors[0] && actors[0]->simulated();
    if (!moveA && !moveB)
        return;
    btVector3 pa = st.fa.getOrigin(), pb = st.fb.getOrigin();
    const D6Motion lin[3] = {desc.xMotion, desc.yMotion, desc.zMotion};
    // Collects the offset along locked axes only; movement along free or limited ones is
    // legitimate.
    btVector3 error(0, 0, 0);
    for (int i = 0; i < 3; ++i)
        if (lin[i] == D6Motion::Locked) {
            btVector3 ax = st.fa.getBasis().getColumn(i);
            error += ax * (pb - pa).dot(ax);
        }
    bool swingsLocked = desc.swing1Motion == D6Motion::Locked && desc.swing2Motion == D6Motion::Locked;
    btVector3 xa = st.fa.getBasis().getColumn(0), xb = st.fb.getBasis().getColumn(0);
    // Rounding can push the dot product of unit vectors just past 1, for which acos gives NaN.
    // Only the x axes are compared, so twist is not corrected.
    btScalar angle = swingsLocked ? std::acos(btClamped(xa.dot(xb), btScalar(-1), btScalar(1))) : 0;
    bool fixAngle = swingsLocked && angle > desc.projectionAngle;
    if (error.length() <= desc.projectionDistance && !fixAngle)
        return;
    ActorImpl* mover = moveB ? actors[1] : actors[0];
    btTransform pose = mover->poseBt();
    if (fixAngle) {
        // Turns the mover's x axis onto the other one. The cross product vanishes for parallel or
        // opposite axes, and then no turn is made.
        btVector3 axis = moveB ? xb.cross(xa) : xa.cross(xb);
        if (axis.length2() > 1e-12f) {
            btVector3 pivot = moveB ? pb : pa;
            btTransform turn(btQuaternion(axis.normalized(), angle), btVector3(0, 0, 0));
            // Turning about the mover's own anchor leaves that anchor in place, so the offset
            // measured earlier still holds.
            btTransform about = btTransform(btMatrix3x3::getIdentity(), pivot) * turn *
                                btTransform(btMatrix3x3::getIdentity(), -pivot);
            pose = about * pose;
        }
    }
    // Beyond the tolerance the whole offset is removed, not just the excess. It runs from A's
    // anchor to B's, hence the opposite signs.
    if (error.length() > desc.projectionDistance)
        pose.setOrigin(pose.getOrigin() + (moveB ? -error : error));
    mover->placeBody(pose);
}

}  // namespace detail
}  // namespace phys
