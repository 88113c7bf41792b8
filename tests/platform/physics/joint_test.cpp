// D6 joints: drives against the damped oscillator, limits, limit planes, breaking, the
// descriptor round trip and refused descriptions.

#include <cmath>

#include "tests/platform/physics/layer_fixture.h"

using namespace phystest;

namespace {

class JointTest : public LayerTest {
protected:
    // A cube of mass 6 and inertia 1 about every axis, held without gravity.
    phys::Actor* cube(const Vec3& pos, bool gravity = false)
    {
        phys::BoxShapeDesc s;
        s.dimensions = Vec3(0.5f, 0.5f, 0.5f);
        phys::BodyDesc body;
        body.mass = 6;
        body.massSpaceInertia = Vec3(1, 1, 1);
        body.angularDamping = 0;
        body.maxAngularVelocity = 100;
        if (!gravity)
            body.flags |= phys::BODY_DISABLE_GRAVITY;
        phys::ActorDesc d;
        d.shapes.push_back(&s);
        d.body = &body;
        d.globalPose = at(pos);
        return scene->createActor(d);
    }
    // Joint to the world at the body's centre, primary axis along world x.
    phys::D6JointDesc toWorld(phys::Actor* a)
    {
        phys::D6JointDesc d;
        d.actor[0] = a;
        phys::setJointGlobalAnchor(d, a->getGlobalPosition());
        phys::setJointGlobalAxis(d, Vec3(1, 0, 0));
        d.xMotion = d.yMotion = d.zMotion = phys::D6Motion::Locked;
        d.swing1Motion = d.swing2Motion = phys::D6Motion::Locked;
        d.twistMotion = phys::D6Motion::Free;
        return d;
    }
    static float twistOf(const phys::Actor* a)
    {
        Quat q = a->getGlobalOrientationQuat();
        return 2 * std::atan2(q.x, q.w);
    }
};

TEST_F(JointTest, TwistDriveStepResponseMatchesTheDampedOscillator)
{
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::D6JointDesc d = toWorld(a);
    const float k = 40, zeta = 0.2f, inertia = 1, target = 0.5f;
    const float c = 2 * zeta * std::sqrt(k * inertia);
    d.twistDrive.driveType = phys::DRIVE_POSITION;
    d.twistDrive.spring = k;
    d.twistDrive.damping = c;
    phys::D6Joint* j = scene->createJoint(d);
    ASSERT_NE(j, nullptr);
    // Joint 0 is on actor 0 and the world frame is actor 1's: the drive turns the world
    // relative to the cube, so the cube turns the other way.
    j->setDriveOrientation(quatFromAxisAngle(Vec3(1, 0, 0), -target));

    const float w = std::sqrt(k / inertia), wd = w * std::sqrt(1 - zeta * zeta);
    float worst = 0, peak = 0;
    for (int i = 1; i <= 180; ++i) {
        step(1);
        float t = i / 60.0f;
        float expected = target * (1 - std::exp(-zeta * w * t) * (std::cos(wd * t) + zeta / std::sqrt(1 - zeta * zeta) * std::sin(wd * t)));
        worst = std::max(worst, std::fabs(twistOf(a) - expected));
        peak = std::max(peak, twistOf(a));
    }
    EXPECT_LT(worst, 0.04f * target);  // about half a step of phase
    float overshoot = std::exp(-zeta * PI_F / std::sqrt(1 - zeta * zeta));
    EXPECT_NEAR(peak, target * (1 + overshoot), 0.02f * target);
    EXPECT_NEAR(a->getGlobalPosition().y, 5, 1e-3f);  // the locked motions held
}

TEST_F(JointTest, DriveForceLimitBoundsTheTorque)
{
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::D6JointDesc d = toWorld(a);
    d.twistDrive.driveType = phys::DRIVE_POSITION;
    d.twistDrive.spring = 1e6f;
    d.twistDrive.damping = 1e3f;
    d.twistDrive.forceLimit = 5;
    ASSERT_NE(scene->createJoint(d), nullptr);
    // A steady torque of 8 about x: the drive can only hold back 5 of it.
    for (int i = 0; i < 60; ++i) {
        a->addTorque(Vec3(8, 0, 0));
        step(1);
    }
    EXPECT_NEAR(a->getAngularVelocity().x, 3.0f, 0.15f);
}

TEST_F(JointTest, StiffSnappedDriveStaysStable)
{
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::D6JointDesc d = toWorld(a);
    d.twistDrive.driveType = phys::DRIVE_POSITION;
    d.twistDrive.spring = 5000.0f * 10000;
    d.twistDrive.damping = 200 * 0.1f;
    d.twistDrive.forceLimit = 4000 * 100;
    phys::D6Joint* j = scene->createJoint(d);
    j->setDriveOrientation(quatFromAxisAngle(Vec3(1, 0, 0), -1.0f));
    for (int i = 0; i < 600; ++i) {
        step(1);
        ASSERT_TRUE(std::isfinite(twistOf(a)));
    }
    EXPECT_NEAR(twistOf(a), 1.0f, 0.01f);
    EXPECT_LT(a->getAngularVelocity().length(), 0.1f);
}

TEST_F(JointTest, TwistLimitAndLimitPlanesHold)
{
    // Twist limited to +-0.3 under a steady torque.
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::D6JointDesc d = toWorld(a);
    d.twistMotion = phys::D6Motion::Limited;
    d.twistLimit.low.value = -0.3f;
    d.twistLimit.high.value = 0.3f;
    ASSERT_NE(scene->createJoint(d), nullptr);
    for (int i = 0; i < 120; ++i) {
        a->addTorque(Vec3(20, 0, 0));
        step(1);
    }
    EXPECT_NEAR(std::fabs(twistOf(a)), 0.3f, 0.02f);

    // A wheel-like body free along the vertical axis, falling onto the lower limit plane.
    phys::Actor* w = cube(Vec3(5, 5, 0), true);
    phys::D6JointDesc v;
    v.actor[0] = w;
    phys::setJointGlobalAnchor(v, w->getGlobalPosition());
    phys::setJointGlobalAxis(v, Vec3(0, 1, 0));
    v.yMotion = v.zMotion = phys::D6Motion::Locked;
    v.swing1Motion = v.swing2Motion = v.twistMotion = phys::D6Motion::Locked;
    phys::D6Joint* j = scene->createJoint(v);
    ASSERT_NE(j, nullptr);
    // The point rides on the cube (actor 0 here), the planes on the world.
    j->setLimitPoint(Vec3(5, 5, 0), false);
    ASSERT_TRUE(j->addLimitPlane(Vec3(0, 1, 0), Vec3(5, 4.75f, 0)));
    ASSERT_TRUE(j->addLimitPlane(Vec3(0, -1, 0), Vec3(5, 5.25f, 0)));
    step(90);
    EXPECT_NEAR(w->getGlobalPosition().y, 4.75f, 0.02f);
    EXPECT_NEAR(w->getGlobalPosition().x, 5, 1e-3f);
}

TEST_F(JointTest, AForceAboveTheLimitBreaksTheJoint)
{
    // Two cubes hanging from the world by welds; only the weaker weld breaks.
    phys::Actor* weak = cube(Vec3(0, 5, 0), true);
    phys::Actor* strong = cube(Vec3(3, 5, 0), true);
    phys::D6Joint* joints[2];
    phys::Actor* cubes[2] = {weak, strong};
    for (int i = 0; i < 2; ++i) {
        phys::D6JointDesc d = toWorld(cubes[i]);
        d.twistMotion = phys::D6Motion::Locked;
        joints[i] = scene->createJoint(d);
        ASSERT_NE(joints[i], nullptr);
    }
    joints[0]->setBreakable(6 * 10 * 0.5f, phys::MAX_REAL);  // half the weight
    joints[1]->setBreakable(6 * 10 * 2.0f, phys::MAX_REAL);  // twice the weight
    step(30);
    EXPECT_EQ(joints[0]->getState(), phys::JointState::Broken);
    EXPECT_EQ(joints[1]->getState(), phys::JointState::Simulating);
    EXPECT_LT(weak->getGlobalPosition().y, 4);
    EXPECT_NEAR(strong->getGlobalPosition().y, 5, 0.01f);
    float f, t;
    joints[0]->getBreakable(f, t);
    EXPECT_FLOAT_EQ(f, 30);
    EXPECT_EQ(scene->getNbJoints(), 2u);  // broken joints stay until released
    scene->releaseJoint(*joints[0]);
    EXPECT_EQ(scene->getNbJoints(), 1u);

    // A twisting load beyond the torque limit breaks a weld whose force limit holds.
    phys::Actor* twisted = cube(Vec3(6, 5, 0));
    phys::D6JointDesc d = toWorld(twisted);
    d.twistMotion = phys::D6Motion::Locked;
    phys::D6Joint* weld = scene->createJoint(d);
    weld->setBreakable(phys::MAX_REAL, 5);
    for (int i = 0; i < 3; ++i) {
        twisted->addTorque(Vec3(2, 0, 0));
        step(1);
    }
    EXPECT_EQ(weld->getState(), phys::JointState::Simulating);
    for (int i = 0; i < 3; ++i) {
        twisted->addTorque(Vec3(20, 0, 0));
        step(1);
    }
    EXPECT_EQ(weld->getState(), phys::JointState::Broken);
}

TEST_F(JointTest, JointBetweenTwoBodiesAndTheirRelease)
{
    phys::Actor* base = cube(Vec3(0, 5, 0));
    phys::Actor* arm = cube(Vec3(0, 6.2f, 0), true);
    phys::D6JointDesc d;
    d.actor[0] = base;
    d.actor[1] = arm;
    phys::setJointGlobalAnchor(d, Vec3(0, 5.6f, 0));
    phys::setJointGlobalAxis(d, Vec3(0, 1, 0));
    d.xMotion = d.yMotion = d.zMotion = phys::D6Motion::Locked;
    d.swing1Motion = d.swing2Motion = d.twistMotion = phys::D6Motion::Locked;
    ASSERT_NE(scene->createJoint(d), nullptr);
    base->raiseBodyFlag(phys::BODY_KINEMATIC);
    step(60);
    EXPECT_NEAR(arm->getGlobalPosition().y, 6.2f, 0.01f);  // welded onto the held base
    scene->releaseActor(*base);                            // its joints go with it
    EXPECT_EQ(scene->getNbJoints(), 0u);
    step(30);
    EXPECT_LT(arm->getGlobalPosition().y, 6);
}

TEST_F(JointTest, DescriptorRoundTripKeepsTargets)
{
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::D6JointDesc d = toWorld(a);
    d.twistDrive.driveType = phys::DRIVE_POSITION;
    d.twistDrive.spring = 10;
    phys::D6Joint* j = scene->createJoint(d);
    Quat q = quatFromAxisAngle(Vec3(1, 0, 0), 0.3f);
    j->setDriveOrientation(q);
    phys::D6JointDesc saved;
    j->saveToDesc(saved);
    EXPECT_NEAR(saved.driveOrientation.x, q.x, 1e-6f);
    saved.twistDrive.spring = 1000;
    ASSERT_TRUE(j->loadFromDesc(saved));
    phys::D6JointDesc again;
    j->saveToDesc(again);
    EXPECT_FLOAT_EQ(again.twistDrive.spring, 1000);
    EXPECT_NEAR(again.driveOrientation.w, q.w, 1e-6f);
    EXPECT_EQ(again.actor[0], a);

    saved.twistDrive.spring = -1;  // refused, nothing changes
    EXPECT_FALSE(j->loadFromDesc(saved));
    j->saveToDesc(again);
    EXPECT_FLOAT_EQ(again.twistDrive.spring, 1000);
}

TEST_F(JointTest, BadDescriptionsAreRefused)
{
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::Actor* s = box(Vec3(3, 0, 0), Vec3(1, 1, 1), 0);
    struct Case {
        const char* what;
        std::function<void(phys::D6JointDesc&)> spoil;
    };
    const Case cases[] = {
        {"no actors", [](phys::D6JointDesc& d) { d.actor[0] = nullptr; }},
        {"same actor twice", [&](phys::D6JointDesc& d) { d.actor[1] = a; }},
        {"static only", [&](phys::D6JointDesc& d) { d.actor[0] = s; }},
        {"negative spring", [](phys::D6JointDesc& d) { d.xDrive.spring = -5; }},
        {"negative damping", [](phys::D6JointDesc& d) { d.twistDrive.damping = -1; }},
        {"negative force limit", [](phys::D6JointDesc& d) { d.slerpDrive.forceLimit = -1; }},
        {"nan anchor", [](phys::D6JointDesc& d) { d.localAnchor[0].x = NAN; }},
        {"axis along normal", [](phys::D6JointDesc& d) { d.localNormal[0] = d.localAxis[0]; }},
        {"zero drive quaternion", [](phys::D6JointDesc& d) { d.driveOrientation = Quat{0, 0, 0, 0}; }},
        {"twist range inverted", [](phys::D6JointDesc& d) { d.twistLimit.low.value = 1; }},
    };
    for (const Case& c : cases) {
        phys::D6JointDesc d = toWorld(a);
        c.spoil(d);
        out.errors.clear();
        EXPECT_EQ(scene->createJoint(d), nullptr) << c.what;
        EXPECT_FALSE(out.errors.empty()) << c.what;
    }
    EXPECT_EQ(scene->getNbJoints(), 0u);
}

}  // namespace

namespace {

class JointDriveTest : public JointTest {};

TEST_F(JointDriveTest, LinearAndSlerpDrivesPullABodyToItsTarget)
{
    // As the remote-car pull: world to body, all motions free, position drives on x, y, z
    // and a slerp drive toward the target orientation.
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::D6JointDesc d;
    d.actor[1] = a;
    d.localNormal[0] = Vec3(0, 1, 0);
    d.localAxis[0] = Vec3(1, 0, 0);
    phys::setJointGlobalAnchor(d, a->getGlobalPosition());
    d.localAxis[1] = Vec3(1, 0, 0);
    d.localNormal[1] = Vec3(0, 1, 0);
    const float k = 142.85715f * 6;
    for (phys::JointDriveDesc* drive : {&d.xDrive, &d.yDrive, &d.zDrive})
        *drive = {phys::DRIVE_POSITION, k, 10 * 6, 1000000};
    d.slerpDrive = {phys::DRIVE_POSITION, 10 * k, 10 * 6, 1000000};
    d.flags = phys::D6_SLERP_DRIVE;
    d.drivePosition = Vec3(1, 0.5f, -2);
    Quat target = quatFromAxisAngle(Vec3(0, 1, 0), 0.8f);
    d.driveOrientation = target;
    ASSERT_NE(scene->createJoint(d), nullptr);
    step(240);
    EXPECT_NEAR((a->getGlobalPosition() - Vec3(1, 5.5f, -2)).length(), 0, 0.02f);
    Quat q = a->getGlobalOrientationQuat();
    float dotq = std::fabs(q.x * target.x + q.y * target.y + q.z * target.z + q.w * target.w);
    EXPECT_GT(dotq, 0.9995f);
}

TEST_F(JointDriveTest, SoftSwingConeHoldsNearItsAngle)
{
    // The "Jointed" objects: locked but for two swings limited to 30 degrees, soft, with a
    // velocity swing drive that damps their motion.
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::D6JointDesc d;
    d.actor[0] = a;
    phys::setJointGlobalAnchor(d, Vec3(0, 4.5f, 0));
    phys::setJointGlobalAxis(d, Vec3(0, 1, 0));
    d.xMotion = d.yMotion = d.zMotion = phys::D6Motion::Locked;
    d.twistMotion = phys::D6Motion::Locked;
    d.swing1Motion = d.swing2Motion = phys::D6Motion::Limited;
    d.swing1Limit = d.swing2Limit = {0.5235988f, 0, 1000000, 10000};
    d.swingDrive = {phys::DRIVE_VELOCITY, 100000, 100, phys::MAX_REAL};
    ASSERT_NE(scene->createJoint(d), nullptr);
    for (int i = 0; i < 180; ++i) {
        a->addTorque(Vec3(0, 0, 300));
        step(1);
    }
    // Tilted to the cone and a little beyond: 300 N m against a 1e6 N m / rad spring.
    Vec3 up = quatRotate(a->getGlobalOrientationQuat(), Vec3(0, 1, 0));
    float tilt = std::acos(std::clamp(up.y, -1.0f, 1.0f));
    EXPECT_NEAR(tilt, 0.5235988f, 0.02f);
    EXPECT_LT(a->getAngularVelocity().length(), 0.05f);
    Vec3 anchorNow = a->getGlobalPosition() + quatRotate(a->getGlobalOrientationQuat(), Vec3(0, -0.5f, 0));
    EXPECT_NEAR((anchorNow - Vec3(0, 4.5f, 0)).length(), 0, 0.01f);
}

TEST_F(JointDriveTest, ProjectionPullsAStrayBodyBackAtOnce)
{
    phys::Actor* a = cube(Vec3(0, 5, 0));
    phys::Actor* b = cube(Vec3(3, 5, 0));
    phys::D6Joint* joints[2];
    phys::Actor* cubes[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        phys::D6JointDesc d = toWorld(cubes[i]);
        std::swap(d.actor[0], d.actor[1]);  // the body second: it is the one projected
        std::swap(d.localAnchor[0], d.localAnchor[1]);
        std::swap(d.localAxis[0], d.localAxis[1]);
        std::swap(d.localNormal[0], d.localNormal[1]);
        d.twistMotion = phys::D6Motion::Locked;
        if (i == 0) {
            d.projectionMode = phys::JointProjectionMode::PointMinDist;
            d.projectionDistance = 0.001f;
            d.projectionAngle = 0.0017f;
        }
        joints[i] = scene->createJoint(d);
        ASSERT_NE(joints[i], nullptr);
    }
    a->setGlobalPosition(Vec3(0.5f, 5, 0));
    b->setGlobalPosition(Vec3(3.5f, 5, 0));
    step(1);
    EXPECT_NEAR(a->getGlobalPosition().x, 0, 0.002f);
    EXPECT_GT(b->getGlobalPosition().x, 3.1f);  // without projection it is pulled back over steps
}

}  // namespace
