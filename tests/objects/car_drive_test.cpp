// Drive tests of the shipped cars on the map "canyon", on the real physics layer: from
// rest full throttle reaches a speed in a plausible time, the brake stops the car within
// a distance, steering turns it, the remote twin settles on its wheel shapes, and a
// minute of driving over the canyon floor keeps the car on its wheels. Each test prints
// its figures (the note records them).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "objects/wheel.h"
#include "platform/physics/phys.h"
#include "tests/objects/car_fixture.h"

using namespace cartest;

namespace {

const char* const ALL_CARS[] = {"cars/CopScout",        "cars/CopInterceptor",        "cars/CopVanguard",
                                "cars/CopReaper",       "cars/ScavengerScout",        "cars/ScavengerInterceptor",
                                "cars/ScavengerVanguard", "cars/ScavengerReaper", "cars/RabbitCar"};

// The physics engine's pose (rows, then translation) of a pose.
void nxPose(const Pose& p, float out[12])
{
    const Mat34 m = poseToNx(p);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = m.m[r][c];
    out[9] = m.t.x;
    out[10] = m.t.y;
    out[11] = m.t.z;
}

// The ground's height under (x, z).
float groundAt(const World& w, float x, float z)
{
    phys::RaycastHit hit;
    phys::Ray ray;
    ray.orig = Vec3(x, 60, z);
    ray.dir = Vec3(0, -1, 0);
    const uint32_t normal = 1u << CollisionGroups::getGroup("normal");
    return w.scene->raycastClosestShape(ray, phys::STATIC_SHAPES, hit, normal, 200) ? hit.worldImpact.y : -1000.0f;
}

// A car rolls freely along its wheels (their material has no friction that way), so it
// waits on the handbrake, as a player would on a slope.
void settle(World& w, Car& car, int steps)
{
    if (car.inputEnabled)
        holdKey(' ', true);
    else
        car.handbrake = true;
    w.steps(steps);
    holdKey(' ', false);
    car.handbrake = false;
}

// Places the car at rest facing the heading (degrees, 0 along -z, positive to the
// left) a little above the ground, and lets it settle.
void placeAt(World& w, Car& car, float x, float z, float headingDegrees, int settleSteps = 120)
{
    Pose p;
    rotatePoseY(p, headingDegrees);
    p.setTranslation(Vec3(x, groundAt(w, x, z) + 0.6f, z));
    float nx[12];
    nxPose(p, nx);
    car.spawnAt(nx);
    settle(w, car, settleSteps);
}

bool finitePose(const Car& c) { return c.bodyPose.isFinite() && std::isfinite(c.forwardSpeed); }

class CanyonDrive : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        world = std::make_unique<World>(true);
        releaseAllKeys();
    }
    void TearDown() override
    {
        releaseAllKeys();
        world.reset();
    }

    Car* localCar(const char* name)
    {
        Car* car = world->addCar(name, -1);
        car->inputEnabled = true;
        return car;
    }
    // At the first Cop spawn point, facing up the canyon (north, +z).
    void atSpawn(Car& car)
    {
        float nx[12];
        nxPose(world->marker("MetaSpawnCop1"), nx);
        car.spawnAt(nx);
        settle(*world, car, 180);
    }

    std::unique_ptr<World> world;
};

}  // namespace

// Full throttle from rest to 15 units a second, then the brake to a stop, then a turn
// to the left: every car of the start-up preload and the pursuit car.
TEST_P(CanyonDrive, AcceleratesBrakesAndSteers)
{
    const char* name = GetParam();
    Car* car = localCar(name);
    ASSERT_TRUE(car->isBuilt()) << name;
    atSpawn(*car);
    for (Wheel* w : car->wheels)
        EXPECT_TRUE(w->contact) << name << ": a wheel in the air at rest";
    EXPECT_GT(upness(*car), 0.97f);
    EXPECT_LT(car->bodyActor->getLinearVelocity().length(), 0.1f);

    // Throttle: the time to 15 u/s.
    holdKey('w', true);
    const Vec3 start = car->bodyPose.translation();
    int steps = 0;
    float lastSpeed = 0;
    bool monotonic = true;  // over half seconds: bumps shake single steps
    while (car->forwardSpeed < 15.0f && steps < 600) {
        world->step();
        ++steps;
        if (steps % 30 == 0) {
            monotonic = monotonic && car->forwardSpeed > lastSpeed;
            lastSpeed = car->forwardSpeed;
        }
    }
    const float accelTime = static_cast<float>(steps) * TIMESTEP;
    const Vec3 travelled = car->bodyPose.translation() - start;
    EXPECT_TRUE(monotonic) << name;
    EXPECT_GT(accelTime, 1.5f) << name;
    EXPECT_LT(accelTime, 5.0f) << name;
    EXPECT_GT(travelled.z, 0.9f * travelled.length()) << name << ": it drives where it faces (north)";

    // Brake: the distance to a stop.
    holdKey('w', false);
    holdKey('s', true);
    const Vec3 brakeStart = car->bodyPose.translation();
    steps = 0;
    while (car->forwardSpeed > 0.1f && steps < 600) {
        world->step();
        ++steps;
    }
    const float brakeTime = static_cast<float>(steps) * TIMESTEP;
    const float brakeDistance = (car->bodyPose.translation() - brakeStart).length();
    holdKey('s', false);
    EXPECT_LT(brakeTime, 3.0f) << name;
    EXPECT_LT(brakeDistance, 22.0f) << name;
    EXPECT_GT(brakeDistance, 5.0f) << name;

    // Steering: 2 s of left at about 8 u/s (the left is east here, where the floor is open).
    holdKey('w', true);
    while (car->forwardSpeed < 8.0f && steps < 2000) {
        world->step();
        ++steps;
    }
    holdKey('w', false);
    const float before = heading(*car);
    holdKey('a', true);
    float minUp = 1;
    for (int i = 0; i < 120; ++i) {
        world->step();
        holdKey('w', car->forwardSpeed < 8.0f);
        minUp = std::min(minUp, upness(*car));
    }
    releaseAllKeys();
    float turned = heading(*car) - before;
    if (turned < -180)
        turned += 360;
    EXPECT_GT(turned, 45.0f) << name;
    EXPECT_GT(minUp, 0.9f) << name;
    EXPECT_TRUE(finitePose(*car));
    std::printf("[figures] %-26s 0-15 u/s %.2f s over %.1f u; 15-0 in %.2f s over %.1f u; left at 8 u/s: %.0f deg "
                "in 2 s, lowest up %.3f\n",
                name, accelTime, travelled.length(), brakeTime, brakeDistance, turned, minUp);
}

INSTANTIATE_TEST_SUITE_P(ShippedCars, CanyonDrive, ::testing::ValuesIn(ALL_CARS));

// The laws' own figures: top speed after 10 s, a stop from it, and reversing, on the long
// open floor of the canyon's middle (driving south-west to north-east along the floor).
TEST_F(CanyonDrive, TopSpeedStopAndReverse)
{
    Car* car = localCar("cars/CopScout");
    ASSERT_TRUE(car->isBuilt());
    placeAt(*world, *car, -20, -32, -145);  // facing north-east along the floor
    holdKey('w', true);
    float speedAt4 = 0;
    for (int i = 1; i <= 300; ++i) {
        world->step();
        if (i == 240)
            speedAt4 = car->forwardSpeed;
    }
    const float speedAt5 = car->forwardSpeed;
    EXPECT_GT(speedAt5, 12.0f);  // uphill over a bumpy floor
    EXPECT_LT(speedAt5, car->topSpeed);
    holdKey('w', false);
    holdKey('s', true);
    const Vec3 from = car->bodyPose.translation();
    int steps = 0;
    while (car->forwardSpeed > 0.1f && steps < 600) {
        world->step();
        ++steps;
    }
    const float stopDistance = (car->bodyPose.translation() - from).length();
    EXPECT_LT(steps * TIMESTEP, 3.5f);
    // Still on the brake: it reverses, no faster than a third of its top speed.
    float slowest = 0;
    for (int i = 0; i < 300; ++i) {
        world->step();
        slowest = std::min(slowest, car->forwardSpeed);
    }
    EXPECT_LT(slowest, -3.0f);
    EXPECT_GE(slowest, -car->topSpeed / 3 - 0.5f);
    releaseAllKeys();
    std::printf("[figures] CopScout: %.1f u/s after 4 s, %.1f u/s after 5 s; stop from there in %.2f s over %.1f u; "
                "reverse reaches %.1f u/s\n",
                speedAt4, speedAt5, steps * TIMESTEP, stopDistance, -slowest);
}

// The handbrake in a turn: the back wheels lose their grip.
TEST_F(CanyonDrive, HandbrakeSlidesTheBack)
{
    Car* car = localCar("cars/CopScout");
    ASSERT_TRUE(car->isBuilt());
    placeAt(*world, *car, -20, -32, -145);
    holdKey('w', true);
    world->steps(150);
    holdKey('w', false);
    holdKey('a', true);
    holdKey(' ', true);
    bool backSlid = false;
    for (int i = 0; i < 40; ++i) {
        world->step();
        backSlid = backSlid || (!car->wheels[2]->grip && !car->wheels[3]->grip && car->wheels[2]->sliding);
    }
    holdKey('a', false);
    EXPECT_TRUE(backSlid);
    world->steps(240);
    EXPECT_GT(upness(*car), 0.95f);
    EXPECT_LT(std::fabs(car->forwardSpeed), 0.2f) << "the handbrake stopped it";
    releaseAllKeys();
}

// A minute of driving laps of the open canyon floor with an autopilot: throttle, steering,
// braking and now and then the handbrake. The car stays on its wheels all the way.
TEST_F(CanyonDrive, StaysUprightForAMinute)
{
    Car* car = localCar("cars/CopScout");
    ASSERT_TRUE(car->isBuilt());
    const float cx = 21, cz = 35, radius = 15;
    placeAt(*world, *car, cx + radius, cz, 0);  // on the circle, facing along it
    float minUp = 1, distance = 0, fastest = 0;
    int airborneSteps = 0;
    Vec3 last = car->bodyPose.translation();
    for (int i = 0; i < 60 * 60; ++i) {
        const Vec3 p = car->bodyPose.translation();
        // A point a third of a radian ahead on the circle.
        const float a = std::atan2(p.z - cz, p.x - cx) - 0.35f;
        const Vec3 target(cx + radius * std::cos(a), p.y, cz + radius * std::sin(a));
        const Vec3 forward = car->bodyPose.axis(2) * -1.0f;
        const Vec3 to = target - p;
        const float cross = forward.z * to.x - forward.x * to.z;  // > 0: target to the left
        const float cosine = (forward.x * to.x + forward.z * to.z) /
                             std::max(1e-3f, std::hypot(forward.x, forward.z) * std::hypot(to.x, to.z));
        const float wanted = (i / 600) % 2 == 0 ? 9.0f : 14.0f;
        const bool slide = i % 900 > 840;
        holdKey('a', cross > 0.05f * to.length() || cosine < 0);
        holdKey('d', cross < -0.05f * to.length() && cosine >= 0);
        holdKey('w', car->forwardSpeed < wanted && !slide);
        holdKey('s', car->forwardSpeed > wanted + 4);
        holdKey(' ', slide);
        world->step();
        ASSERT_TRUE(finitePose(*car)) << "step " << i;
        minUp = std::min(minUp, upness(*car));
        fastest = std::max(fastest, car->forwardSpeed);
        distance += (car->bodyPose.translation() - last).length();
        last = car->bodyPose.translation();
        bool any = false;
        for (Wheel* w : car->wheels)
            any = any || w->contact;
        airborneSteps += any ? 0 : 1;
    }
    releaseAllKeys();
    const float fromCentre = std::hypot(last.x - cx, last.z - cz);
    EXPECT_GT(minUp, 0.8f);
    EXPECT_GT(distance, 400.0f);
    EXPECT_LT(airborneSteps, 30);
    EXPECT_LT(fromCentre, 2 * radius) << "it kept to its laps";
    std::printf("[figures] a minute of laps: %.0f u driven, fastest %.1f u/s, lowest up %.3f, %d steps without "
                "contact, ends %.1f u from the centre\n",
                distance, fastest, minUp, airborneSteps, fromCentre);
}

// The remote form of the same car settles on its wheel shapes and keeps a state it is
// given.
TEST_F(CanyonDrive, RemoteTwinSettlesAndHoldsItsState)
{
    Car* car = world->addCar("cars/CopScout", 4);
    ASSERT_TRUE(car->isBuilt());
    ASSERT_NE(car->carrierActor, nullptr);
    atSpawn(*car);
    car->handbrake = true;  // as its player's messages would have it
    for (Wheel* w : car->wheels) {
        ASSERT_NE(w->wheelShape, nullptr);
        EXPECT_TRUE(w->contact);
    }
    EXPECT_GT(upness(*car), 0.97f);
    EXPECT_LT(car->bodyActor->getLinearVelocity().length(), 0.2f);
    const float rest = car->bodyPose.translation().y - groundAt(*world, car->bodyPose.translation().x,
                                                                car->bodyPose.translation().z);
    EXPECT_GT(rest, 0.3f);
    EXPECT_LT(rest, 1.0f);

    BodyState s;
    s.position = car->bodyPose.translation() + Vec3(3, 0, 3);
    s.orientation = car->bodyActor->getGlobalOrientationQuat();
    car->setBodyState(s, false);
    const Vec3 placed = car->bodyActor->getGlobalPosition();
    world->steps(60);
    const Vec3 moved = car->bodyActor->getGlobalPosition() - placed;
    EXPECT_LT(std::hypot(moved.x, moved.z), 0.1f);
}
