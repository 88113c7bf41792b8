// The car's laws as tables: steering, engine and brake, the axle hand-over, engine
// sound pitch, skid levels and radiation; the wheel's grip states, its force law and its
// contact listener; the turret's aim arithmetic. No GL; the listener's cases use actors
// of a real physics scene.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "physics/ageia_sim.h"
#include "objects/car_laws.h"
#include "objects/turret.h"
#include "objects/wheel.h"
#include "platform/physics/phys.h"
#include "render/node.h"
#include "tests/core/capture.h"

namespace {

// Calls the free functions for steering, drive, pitch, grip, wheel forces and aim directly with
// hand-filled inputs, mostly as tables whose expected values are written out as arithmetic, so
// that a failing row names its rule. These functions need no scene: state that lasts between
// steps, such as the steer angle, the pitch or the grip, goes in as an argument and is fed back by
// the test where several steps matter. The listener fixture differs, as it needs real actors to
// classify, yet it never steps the world: contact pairs are built by hand and the forces add up in
// one Wheel.
constexpr float EPS = 1e-5f;

// ---- steering ------------------------------------------------------------------------

TEST(CarLaws, Steering)
{
    struct Case {
        const char* what;
        SteerInput in;
        float expected;
    };
    // Positional builder that keeps a row on one line. The order is current angle, left, right,
    // handbrake, forward speed, maxTurn, minTurn, turnSpeed, turnDiminish; neighbouring arguments
    // of the same type can be swapped without a compile error.
    auto in = [](float steer, bool l, bool r, bool hb, float v, float maxT, float minT, float speed, float dim) {
        SteerInput s;
        s.steer = steer;
        s.left = l;
        s.right = r;
        s.handbrake = hb;
        s.forwardSpeed = v;
        s.maxTurn = maxT;
        s.minTurn = minT;
        s.turnSpeed = speed;
        s.turnDiminish = dim;
        return s;
    };
    // One step covers turnSpeed x dt of the way to the target, not a fixed angle. In the first row
    // 5/60 of the way from 0 to 40 gives 3.33 degrees; in the handbrake row the doubled rate gives
    // 32 x 10/60 = 5.33.
    const float dt = TIMESTEP;
    const Case cases[] = {
        // the larger of maxTurn and minTurn is the lock
        {"left toward 40", in(0, true, false, false, 0, 30, 40, 5, 0.08f), 40 * 5 * dt},
        {"right wins over left", in(0, true, true, false, 0, 32, 32, 5, 0.08f), -32 * 5 * dt},
        // back to straight four times as fast
        {"no key at rest", in(20, false, false, false, 0, 32, 32, 5, 0.08f), 20 - 20 * 5 * dt * 4},
        // slower at speed: rate = 5/60 - 10 x 0.08 x 0.01
        {"left at speed 10", in(0, true, false, false, 10, 32, 32, 5, 0.08f), 32 * (5 * dt - 0.008f)},
        {"reversing counts as speed", in(0, true, false, false, -10, 32, 32, 5, 0.08f), 32 * (5 * dt - 0.008f)},
        // the handbrake doubles the rate and ignores the speed
        {"handbrake", in(0, true, false, true, 30, 32, 32, 5, 0.08f), 32 * 5 * dt * 2},
        // the rate never falls below 0.01
        {"floor of the rate", in(0, true, false, false, 100, 32, 32, 5, 0.08f), 32 * 0.01f},
        {"floor, then four times", in(10, false, false, false, 100, 32, 32, 5, 0.08f), 10 - 10 * 0.04f},
        // a car file's wild turn speed never swings past the target
        {"rate at most 1", in(10, false, true, false, 0, 32, 32, 5000, 0), -32},
    };
    // The two floor rows follow from the speed of 100: 5/60 - 100 x 0.08 x 0.01 = 0.0033 is under
    // 0.01, so 0.01 is used. The factor of four for straightening comes after the floor, hence 10
    // - 10 x 0.04 = 9.6 and not a smaller change.
    for (const Case& c : cases)
        EXPECT_NEAR(steerStep(c.in), c.expected, 1e-4f) << c.what;
}

TEST(CarLaws, SteeringSettlesOnTheLock)
{
    SteerInput s;
    s.left = true;
    s.maxTurn = s.minTurn = 32;
    s.turnSpeed = 5;
    s.turnDiminish = 0.08f;
    for (int i = 0; i < 600; ++i)
        s.steer = steerStep(s);
    EXPECT_NEAR(s.steer, 32, 1e-3f);
}

// ---- engine and brake ----------------------------------------------------------------

TEST(CarLaws, DriveAndBrake)
{
    // The three flags are declared in the order brake, throttle, handbrake, and the rows fill them
    // by position.
    struct Case {
        const char* what;
        bool brake, throttle, handbrake;
        float speed;
        float brakeOut, motorOut;
        bool reversing;
    };
    // topSpeed 40, engineTorque 220, brakeTorque 4000, reverseTorque 120
    const Case cases[] = {
        {"rest, nothing", false, false, false, 0, 0, 0, false},
        {"throttle from rest", false, true, false, 0, 0, 220 * 0.004f, false},
        {"throttle at 20", false, true, false, 20, 0, 0.5f * 220 * 0.004f, false},
        {"throttle at top speed", false, true, false, 40, 0, 0, false},
        {"throttle above top speed", false, true, false, 41, 0, 0, false},
        {"brake at 5", true, false, false, 5, 4000 * 0.004f, 0, false},
        {"brake at 0.1 does not brake", true, false, false, 0.1f, 0, 0, false},
        {"brake below 0.1 reverses", true, false, false, 0.05f, 0, 120 * 0.004f, true},
        {"reversing up to a third of top speed", true, false, false, -13.3f, 0, 120 * 0.004f, true},
        {"not beyond it", true, false, false, -13.4f, 0, 0, false},
        {"handbrake alone", false, false, true, 10, 4000 * 0.004f, 0, false},
        {"handbrake and brake", true, false, true, 10, 2 * 4000 * 0.004f, 0, false},
        {"handbrake while throttling", false, true, true, 0, 4000 * 0.004f, 220 * 0.004f, false},
    };
    // Motor force fades linearly with speed: at 20 of 40 half is left, 0.5 x 220 x 0.004 = 0.44.
    // The foot brake changes role at 0.1: above it brakes, below it reverses, and at exactly 0.1
    // it does neither. Reverse ends at 40 / 3 = 13.33, which is why the rows use 13.3 and 13.4.
    // The handbrake works at any speed, even at 0 with the throttle down, and adds to the foot
    // brake: 16 + 16 = 32.
    for (const Case& c : cases) {
        DriveInput in;
        in.brake = c.brake;
        in.throttle = c.throttle;
        in.handbrake = c.handbrake;
        in.forwardSpeed = c.speed;
        in.topSpeed = 40;
        in.engineTorque = 220;
        in.brakeTorque = 4000;
        in.reverseTorque = 120;
        const DriveOutput out = driveLaw(in);
        EXPECT_NEAR(out.brake, c.brakeOut, EPS) << c.what;
        EXPECT_NEAR(out.motor, c.motorOut, EPS) << c.what;
        // The motor value is positive in reverse too, so this flag alone carries the direction;
        // jointedWheelForces takes the same flag to turn the drive force round.
        EXPECT_EQ(out.reversing, c.reversing) << c.what;
    }
}

// Each factor depends on the partner's contact, not on the wheel's own: with the first wheel up
// and the second down the result is 1 and 2. With both up both factors are 2.
TEST(CarLaws, AWheelInTheAirDoublesItsPartner)
{
    struct Case {
        bool first, second;
        float f1, f2;
    };
    const Case cases[] = {{true, true, 1, 1}, {false, true, 1, 2}, {true, false, 2, 1}, {false, false, 2, 2}};
    for (const Case& c : cases) {
        // Left unset on purpose of the call: axleFactors has to write both outputs for every
        // combination, since they are read right after it.
        float a, b;
        axleFactors(c.first, c.second, a, b);
        EXPECT_EQ(a, c.f1);
        EXPECT_EQ(b, c.f2);
    }
}

// ---- engine sound ----------------------------------------------------------------------

TEST(CarLaws, EnginePitchTargets)
{
    // The change from last to speed decides between accelerating and slowing, so the two must be
    // set as a pair. 5.1 and 25.1 lie equally far into their gears of 10, which leaves the gear as
    // the only difference: third gear sounds 0.6 higher than first.
    struct Case {
        const char* what;
        float speed, last;
        bool throttle, brake, grounded;
        float expected;
    };
    // topSpeed 60: gears of 10
    const Case cases[] = {
        {"at rest: the idle floor", 0, 0, false, false, true, 0.3f},
        {"revving in the air", 0, 0, true, false, false, 2.0f},
        {"braking in the air", 5, 6, false, true, false, 2.0f},
        {"accelerating in first gear", 5.1f, 5, true, false, true, 0.5f},
        {"accelerating in third gear", 25.1f, 25, true, false, true, 0.5f + 0.6f},
        // -6 / 60 = 0.1 is below 0.2: the floor r x 0.2 + 0.3 with r = -0.6
        {"accelerating backwards slowly", -6, -6.1f, true, false, true, -0.6f * 0.2f + 0.3f},
        {"slowing: the floor rising with speed", 30, 31, false, false, true, 3 * 0.2f + 0.3f},
        {"backwards faster than the floor", -30, -31, false, true, true, 0.5f},
    };
    // On the ground, when not accelerating forwards, the larger of |speed| / topSpeed and the
    // floor wins. Slowing at 30 gives 0.5 against 3 x 0.2 + 0.3 = 0.9, so 0.9. At -30 the floor is
    // -3 x 0.2 + 0.3 = -0.3, so 0.5 wins. The signed speed in the floor is what separates these
    // two rows.
    for (const Case& c : cases) {
        EngineInput in;
        in.forwardSpeed = c.speed;
        in.lastSpeed = c.last;
        in.throttle = c.throttle;
        in.brake = c.brake;
        in.grounded = c.grounded;
        in.topSpeed = 60;
        EXPECT_NEAR(enginePitchTarget(in), c.expected, 1e-4f) << c.what;
    }
}

// The pitch is fed back a hundred times until it stops moving. The rest value is 1.5 times the
// target, not the target itself: idle 0.3 settles at 0.45, and revving in the air, 2.0, settles at
// 3.0. A change to the smoothing weight therefore shifts the final pitch as well as the speed of
// the change.
TEST(CarLaws, EnginePitchSettles)
{
    struct Case {
        bool grounded, throttle;
        float expected;  // T x 0.6 / 0.4
    };
    const Case cases[] = {{true, false, 0.45f}, {false, true, 3.0f}};
    for (const Case& c : cases) {
        EngineInput in;
        in.grounded = c.grounded;
        in.throttle = c.throttle;
        in.topSpeed = 40;
        for (int i = 0; i < 100; ++i)
            in.pitch = enginePitchStep(in);
        EXPECT_NEAR(in.pitch, c.expected, 1e-4f);
    }
}

TEST(CarLaws, SkidLevels)
{
    // The numbers fit a running mean of (10 x level + input) / 11: 1.1 / 11 = 0.1 from silence,
    // and 10/11 left after one step without input. The last line would reach 120 / 11 = 10.9
    // without the cap.
    EXPECT_NEAR(skidStep(0, 1.1f), 0.1f, 1e-5f);
    EXPECT_NEAR(skidStep(1, 0), 10 / 11.0f, 1e-5f);
    EXPECT_EQ(skidStep(2, 100), 2.0f);  // at most 2
}

TEST(CarLaws, Radiation)
{
    struct Case {
        const char* what;
        float distance, radius, expected;
    };
    // Damage starts strictly outside the radius, so the border itself costs nothing. At twice the
    // radius one step costs 100 x 16 / 60 x 0.1 = 2.67. A radius of zero or less means no damage
    // at any distance, although every distance lies outside it.
    const Case cases[] = {
        {"inside", 100, 240, 0},
        {"at the border", 240, 240, 0},
        {"at twice the radius", 480, 240, 100 * 16 * TIMESTEP * 0.1f},
        {"a radius that is no radius", 10, 0, 0},
        {"a negative radius", 10, -5, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(radiationDamage(c.distance, c.radius, 100), c.expected, 1e-5f) << c.what;
}

// ---- the wheel's grip --------------------------------------------------------------------

TEST(WheelLaws, Grip)
{
    // The state before is grip, sliding and slide time, in that order. The two speed limits form a
    // hysteresis: at side speed 2 a gripping wheel keeps its grip and a loose one stays loose, so
    // grip does not flicker between steps.
    struct Case {
        const char* what;
        GripState before;
        bool contact;
        float lateral, sideSpeed;
        bool handbrake, back;
        float groundSq, now;
        bool grip, sliding;
    };
    // gain below 1.5, lose above 3, friction bound 3500
    const Case cases[] = {
        {"gains at a first qualifying contact", {false, false, 0}, true, 100, 1, false, true, 1, 5, true, false},
        {"no gain above the gain speed", {false, false, 0}, true, 100, 2, false, true, 1, 5, false, false},
        {"no gain at the bound", {false, false, 0}, true, 3500, 1, false, true, 1, 5, false, false},
        {"keeps grip between the speeds", {true, false, 0}, true, 100, 2, false, true, 1, 5, true, false},
        {"loses above the loose speed", {true, false, 0}, true, 100, 3.1f, false, true, 1, 5, false, false},
        {"keeps grip at the bound exactly", {true, false, 0}, true, 3500, 1, false, true, 1, 5, true, false},
        {"loses above the bound", {true, false, 0}, true, 3501, 1, false, true, 1, 5, false, false},
        {"no change without contact", {true, false, 0}, false, 100, 9, false, true, 1, 5, true, false},
        {"no change without lateral force", {true, false, 0}, true, 0, 9, false, true, 1, 5, true, false},
        {"handbrake slide of a back wheel", {true, false, 0}, true, 100, 1, true, true, 0.21f, 5, false, true},
        {"no slide of a front wheel", {true, false, 0}, true, 100, 1, true, false, 0.21f, 5, true, false},
        {"no slide at a crawl", {true, false, 0}, true, 100, 1, true, true, 0.2f, 5, true, false},
        {"no grip within 0.1 s of a slide", {false, true, 4.95f}, true, 100, 1, false, true, 1, 5, false, true},
        {"grip again after it", {false, true, 4.85f}, true, 100, 1, false, true, 1, 5, true, false},
    };
    // The friction bound is strict both ways: exactly 3500 neither gives grip back nor takes it. A
    // handbrake slide needs a back wheel and a squared ground speed above 0.2, about 0.45 in
    // speed. Regaining grip needs 0.1 s since the slide: at time 5 a slide stamped 4.95 still
    // blocks, one stamped 4.85 does not.
    for (const Case& c : cases) {
        GripState s = c.before;
        GripInput in;
        in.contact = c.contact;
        in.lateralForce = Vec3(c.lateral, 0, 0);
        in.sideSpeed = c.sideSpeed;
        in.handbrake = c.handbrake;
        in.back = c.back;
        in.groundSpeedSq = c.groundSq;
        in.now = c.now;
        in.gainGripVelocity = 1.5f;
        in.looseGripVelocity = 3;
        in.maxFrictionForce = 3500;
        updateGrip(s, in);
        EXPECT_EQ(s.grip, c.grip) << c.what;
        EXPECT_EQ(s.sliding, c.sliding) << c.what;
        // Only a slide held by the handbrake stamps the current time. The row that is still
        // sliding from 4.95 without the handbrake is left out, because a fresh stamp there would
        // push the 0.1 s wait along for ever.
        if (c.handbrake && c.sliding) {
            EXPECT_EQ(s.slideTime, c.now) << c.what;
        }
    }
}

// ---- the jointed wheel's forces ----------------------------------------------------------

JointedForceInput backWheel()
{
    // The common starting point: a gripping back wheel loaded with 4000 on flat ground, axle along
    // x, no motor, brake or velocity. The traction bound of 5000 lies above the load, so a force
    // reaches it only when an input multiplies the load. The slip factor is negative so that
    // losing grip shows as a change of sign.
    JointedForceInput in;
    in.contact = true;
    in.grip = true;
    in.normalForce = Vec3(0, 4000, 0);
    in.sideAxis = Vec3(1, 0, 0);
    in.frictionFactor = 0.2f;
    in.slipFrictionFactor = -0.3f;
    in.tractionFactor = 1;
    in.maxTractionForce = 5000;
    return in;
}

TEST(WheelLaws, Drive)
{
    // One input is changed step by step, so the order counts: reversing and front are put back
    // before the next check, and the motor input is still 0.5 when contact is removed, which makes
    // the missing contact the reason for zero drive.
    JointedForceInput in = backWheel();
    in.motorInput = 0.5f;
    JointedForces f = jointedWheelForces(in);
    // forward is -z: (x cross y) = +z, times -0.5
    EXPECT_NEAR(f.drive.z, -2000, 1e-2f);
    EXPECT_NEAR(f.drive.x, 0, 1e-3f);
    in.reversing = true;
    EXPECT_NEAR(jointedWheelForces(in).drive.z, 2000, 1e-2f);
    in.reversing = false;
    in.motorInput = 2;  // 8000 is more than the traction bound
    EXPECT_NEAR(jointedWheelForces(in).drive.length(), 5000, 1e-2f);
    in.motorInput = 0;
    EXPECT_TRUE(jointedWheelForces(in).drive.isZero());
    in.motorInput = 0.5f;
    in.front = true;
    EXPECT_TRUE(jointedWheelForces(in).drive.isZero()) << "front wheels never drive";
    in.front = false;
    in.contact = false;
    f = jointedWheelForces(in);
    EXPECT_TRUE(f.drive.isZero() && f.lateral.isZero() && f.brake.isZero());
}

TEST(WheelLaws, LateralFactorFollowsTheGrip)
{
    // The side force is scaled by frictionFactor with grip, 1000 x 0.2 = 200, and by
    // slipFrictionFactor without it, 1000 x -0.3 = -300, so a sliding wheel turns the force round.
    JointedForceInput in = backWheel();
    in.lateralForce = Vec3(1000, 0, 0);
    EXPECT_NEAR(jointedWheelForces(in).lateral.x, 200, 1e-3f);
    in.grip = false;
    EXPECT_NEAR(jointedWheelForces(in).lateral.x, -300, 1e-3f);
}

TEST(WheelLaws, Brake)
{
    struct Case {
        const char* what;
        Vec3 longitudinal;
        Vec3 ground;
        float brake;
        float brakeMass;
        Vec3 expected;
    };
    const Case cases[] = {
        // the material has no friction along the rolling direction: the residual 5 %
        {"no longitudinal friction", Vec3(), Vec3(0, 0, -10), 16, 0,
         Vec3(0, 0, BRAKE_RESIDUAL_FRICTION * 4000 * 16)},
        {"friction beyond the residual", Vec3(0, 0, 300), Vec3(0, 0, -10), 4, 0, Vec3(0, 0, 1200)},
        {"against a sideways slide too", Vec3(), Vec3(6, 0, -8), 1, 0, Vec3(-120, 0, 160)},
        {"bounded by the traction", Vec3(), Vec3(0, 0, -10), 100, 0, Vec3(0, 0, 5000)},
        {"no more than stops the wheel", Vec3(), Vec3(0, 0, -0.1f), 16, 250, Vec3(0, 0, 250 * 0.1f * 60)},
        {"nothing at rest", Vec3(0, 0, 300), Vec3(), 16, 250, Vec3()},
        {"nothing without brake", Vec3(0, 0, 300), Vec3(0, 0, -10), 0, 250, Vec3()},
    };
    // The brake force points against the ground velocity. Its size is the larger of the
    // longitudinal friction and 5 % of the load, times the brake input: max(300, 200) x 4 = 1200.
    // For the ground velocity (6, 0, -8), of length 10, a size of 200 splits into -120 and 160.
    for (const Case& c : cases) {
        JointedForceInput in = backWheel();
        in.longitudinalForce = c.longitudinal;
        in.groundVelocity = c.ground;
        in.brakeInput = c.brake;
        // With a brake mass the force is also held to what stops that mass within one step: 250 x
        // 0.1 x 60 = 1500, where 200 x 16 = 3200 would push the wheel backwards. A mass of 0
        // switches this bound off rather than making the force zero.
        in.brakeMass = c.brakeMass;
        const Vec3 b = jointedWheelForces(in).brake;
        EXPECT_NEAR(b.x, c.expected.x, 1e-2f) << c.what;
        EXPECT_NEAR(b.y, c.expected.y, 1e-2f) << c.what;
        EXPECT_NEAR(b.z, c.expected.z, 1e-2f) << c.what;
    }
}

TEST(WheelLaws, VisualRotation)
{
    struct Case {
        bool left;
        float steer;
        Vec3 axle;  // where the wheel's x axis points
    };
    // Turning x by 20 degrees about y gives (cos 20, 0, -sin 20). A left wheel has a further half
    // turn, which flips both signs.
    const float s20 = std::sin(20 * DEG2RAD), c20 = std::cos(20 * DEG2RAD);
    const Case cases[] = {
        {false, 0, Vec3(1, 0, 0)},
        {true, 0, Vec3(-1, 0, 0)},                 // turned 180 about y
        {false, 20, Vec3(c20, 0, -s20)},           // turned 20
        {true, 20, Vec3(-c20, 0, s20)},            // turned 200
    };
    for (const Case& c : cases) {
        // The roll of 33 turns about the wheel's own axle, so it must not show in axis 0. Applying
        // roll and steering in the other order would tilt the axle and fail the y check.
        const Pose r = wheelVisualRotation(c.left, c.steer, 33);
        EXPECT_NEAR(r.axis(0).x, c.axle.x, 1e-5f);
        EXPECT_NEAR(r.axis(0).y, c.axle.y, 1e-5f);
        EXPECT_NEAR(r.axis(0).z, c.axle.z, 1e-5f);
    }
}

// ---- the wheel's contact listener ---------------------------------------------------------

class WheelListener : public ::testing::Test {
protected:
    // Builds one actor of each kind that the listener tells apart: a static box, a dynamic box and
    // a static height field. A failed ASSERT leaves early with later members still null, and
    // TearDown runs all the same.
    void SetUp() override
    {
        world = std::make_unique<AgeiaSim>(nullptr);
        ASSERT_TRUE(world->hasScene());
        phys::BoxShapeDesc box;
        phys::ActorDesc d;
        d.shapes.push_back(&box);
        ground = world->scene->createActor(d);
        // The same descriptor is reused: without a body it made the static ground, with one it
        // makes the dynamic crate. It holds only the addresses of box and body, so both must live
        // until createActor has returned.
        phys::BodyDesc body;
        d.body = &body;
        d.density = 1;
        d.globalPose.t = Vec3(0, 5, 0);
        crate = world->scene->createActor(d);
        const int16_t samples[8] = {};
        phys::HeightFieldDesc hd;
        hd.nbRows = hd.nbColumns = 2;
        hd.samples = samples;
        hd.verticalExtent = -10;
        field = world->sdkRef->createHeightField(hd);
        ASSERT_NE(field, nullptr);
        phys::HeightFieldShapeDesc h;
        h.heightField = field;
        phys::ActorDesc hdesc;
        hdesc.shapes.push_back(&h);
        hdesc.globalPose.t = Vec3(50, 0, 0);
        terrain = world->scene->createActor(hdesc);
        ASSERT_TRUE(ground && crate && terrain);
        // The wheel has no actor or car behind it; the listener needs only the node for the axle.
        // A fresh Node leaves the axle along world x, which the expected force splits rely on.
        wheel = std::make_unique<Wheel>(nullptr, nullptr, nullptr, false);
        wheel->node = &node;
    }
    // The order matters: the wheel goes first as it points at the node, then the world with the
    // terrain actor that uses the height field, and only then the field. By then world is null, so
    // the release goes through the static sdk pointer.
    void TearDown() override
    {
        wheel.reset();
        world.reset();
        if (field)
            AgeiaSim::sdk->releaseHeightField(*field);
    }
    // Hands the listener one contact pair as the engine would. isFirst says that the wheel is the
    // first actor; its own slot stays null and the other actor takes the remaining one. The
    // listener lives for this call only, so whatever must last between calls is kept in the wheel.
    void contact(phys::Actor* other, const Vec3& normal, const Vec3& friction, bool isFirst,
                 uint32_t events = phys::NOTIFY_ON_TOUCH)
    {
        phys::ContactPair pair;
        pair.actors[0] = isFirst ? nullptr : other;
        pair.actors[1] = isFirst ? other : nullptr;
        pair.sumNormalForce = normal;
        pair.sumFrictionForce = friction;
        WheelContactListener listener(wheel.get());
        listener.addRef();
        listener.onContact(pair, events, nullptr, isFirst);
    }

    std::unique_ptr<AgeiaSim> world;
    phys::Actor* ground = nullptr;
    phys::Actor* crate = nullptr;
    phys::Actor* terrain = nullptr;
    phys::HeightField* field = nullptr;
    Node node;
    std::unique_ptr<Wheel> wheel;
};

TEST_F(WheelListener, SplitsTheForcesAlongAndAcrossTheAxle)
{
    // The axle is x, so the x part of the friction is lateral and the z part longitudinal.
    contact(ground, Vec3(0, 4000, 0), Vec3(300, 0, -200), true);
    EXPECT_EQ(wheel->normalForce, Vec3(0, 4000, 0));
    EXPECT_EQ(wheel->lateralForce, Vec3(300, 0, 0));
    EXPECT_EQ(wheel->longitudinalForce, Vec3(0, 0, -200));
    EXPECT_FALSE(wheel->onHeightfield);
    EXPECT_FALSE(wheel->touchesDynamic);
    // The wheel as the second actor: the forces are those on the first, negated.
    contact(crate, Vec3(0, -1000, 0), Vec3(-100, 0, 0), false);
    // Contacts add up instead of replacing each other: 4000 + 1000 for the normal force and 300 +
    // 100 for the lateral force, both after the change of sign. The wheel is not cleared between
    // the two calls.
    EXPECT_EQ(wheel->normalForce, Vec3(0, 5000, 0));
    EXPECT_EQ(wheel->lateralForce, Vec3(400, 0, 0));
    EXPECT_TRUE(wheel->touchesDynamic);
}

TEST_F(WheelListener, IgnoresFlankContactsAndEmptyPairs)
{
    struct Case {
        const char* what;
        Vec3 normal;
        bool counts;
    };
    // A contact counts when its normal is at least 60 degrees from the axle, that is when the axle
    // part is at most half the length. The row for 60 degrees takes 1e-5 off the cosine so that
    // rounding cannot tip it to the wrong side.
    const float c60 = 0.5f, s60 = std::sqrt(3.0f) / 2;
    const Case cases[] = {
        {"along the axle", Vec3(1000, 0, 0), false},
        {"59 degrees from the axle", Vec3(1000 * std::cos(59 * DEG2RAD), 1000 * std::sin(59 * DEG2RAD), 0), false},
        {"61 degrees from the axle", Vec3(1000 * std::cos(61 * DEG2RAD), 1000 * std::sin(61 * DEG2RAD), 0), true},
        {"60 degrees exactly", Vec3(1000 * (c60 - 1e-5f), 1000 * s60, 0), true},
        {"zero", Vec3(), false},
    };
    for (const Case& c : cases) {
        // Cleared for each row because the listener adds to it; otherwise one counting row would
        // make all later ones look counted.
        wheel->normalForce = Vec3();
        contact(terrain, c.normal, Vec3(), true);
        EXPECT_EQ(!wheel->normalForce.isZero(), c.counts) << c.what;
        EXPECT_TRUE(wheel->onHeightfield) << c.what << ": set whatever the force";
    }
    // The force would count if this were a touch, so only the event flag can keep it out. The
    // ground is no height field, yet the flag set by the terrain has to stay.
    wheel->normalForce = Vec3();
    contact(ground, Vec3(0, 1000, 0), Vec3(), true, phys::NOTIFY_ON_END_TOUCH);
    EXPECT_TRUE(wheel->normalForce.isZero()) << "an end of touch brings nothing";
    EXPECT_TRUE(wheel->onHeightfield) << "and changes nothing";
}

// ---- the turret's aim ---------------------------------------------------------------------

TEST(TurretAimLaws, ShortWayAndSteps)
{
    struct Case {
        const char* what;
        float yaw, target;
        float wrapped;
    };
    const Case cases[] = {
        {"350 toward 10", 350, 10, -10},
        {"-370 is -10", -370, -10, -10},
        {"10 toward 350", 10, 350, 370},
        {"exactly half a turn stays", 0, 180, 0},
        {"within reach stays", 100, 200, 100},
        {"far targets: one correction", 0, 7200 + 30, 7200},
    };
    // The yaw is moved by whole turns, never the target, until the two are at most 180 apart: 350
    // toward 10 becomes -10, leaving 20 to go. The target of 7230 takes twenty turns in a single
    // correction.
    for (const Case& c : cases) {
        TurretAim a{c.yaw, 0, c.target, 0};
        wrapYaw(a);
        EXPECT_NEAR(a.yaw, c.wrapped, 1e-3f) << c.what;
        EXPECT_LE(std::fabs(a.targetYaw - a.yaw), 180.0f + 1e-3f) << c.what;
    }
    TurretAim a{350, 0, 10, 0};
    wrapYaw(a);
    stepAim(a, 4, false);
    // A step covers rate x TIMESTEP of the remaining angle: 20 x 4/60 = 1.33, from -10 to -8.67.
    // With the last argument true the aim jumps to the target, hence the exact comparison.
    EXPECT_NEAR(a.yaw, -10 + 20 * 4 * TIMESTEP, 1e-4f);
    stepAim(a, 4, true);
    EXPECT_EQ(a.yaw, 10);
}

TEST(TurretAimLaws, HostileTargetsNeitherLoopNorPoison)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float target, pitch;
    };
    // Besides infinities and NaN there are finite targets too coarse for a float: near 3e9
    // neighbouring values are 256 apart, so no exact angle can be expected. The last row has a
    // sound yaw with an infinite pitch, as both parts must stay finite.
    const Case cases[] = {{inf, 0}, {-inf, 0}, {nan, nan}, {1e30f, 5}, {-3e9f, 5}, {0, inf}};
    for (const Case& c : cases) {
        TurretAim a{20, 3, c.target, c.pitch};
        wrapYaw(a);
        stepAim(a, 4, false);
        EXPECT_TRUE(std::isfinite(a.yaw) && std::isfinite(a.pitch)) << c.target;
        // One and a half turns is the widest result allowed, so a huge target cannot drag the yaw
        // along with it.
        EXPECT_LE(std::fabs(a.yaw), 540.0f) << c.target;
    }
    // A rate that would swing past the target goes at most the whole way.
    TurretAim a{0, 0, 90, 0};
    stepAim(a, 1e9f, false);
    EXPECT_EQ(a.yaw, 90);
}

}  // namespace
