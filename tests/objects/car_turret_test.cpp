// The turret on a car on the real physics layer: its bodies follow the aim through the
// joint drives and settle at the target, the gun sight snaps it, the local car's turret
// breaks off under load (a remote one does not), and a spawn mounts it again.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "objects/turret.h"
#include "platform/physics/phys.h"
#include "tests/objects/car_fixture.h"

using namespace cartest;

namespace {

// Where a body's -z axis points relative to the car body: yaw about the body's y, and
// pitch up from the body's x-z plane, in degrees.
void aimOf(const Car& car, const phys::Actor& part, float& yaw, float& pitch)
{
    Pose inv;
    invertPose(inv, poseFromNx(car.bodyActor->getGlobalPose()));
    const Vec3 f = inv.rotate(poseFromNx(part.getGlobalPose()).axis(2) * -1.0f);
    yaw = std::atan2(-f.x, -f.z) * RAD2DEG;
    pitch = std::atan2(f.y, std::hypot(f.x, f.z)) * RAD2DEG;
}

class TurretOnCar : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!openWindow())
            GTEST_SKIP() << "needs an X display with GL";
        world = std::make_unique<World>(false);
        installTestWeapon("TestGun");
        currentZoom = 1;
    }
    void TearDown() override
    {
        currentZoom = 1;
        world.reset();
    }
    Car* carWithTurret(int index)
    {
        CaptureTrace capture;
        Car* car = world->addCar("cars/CopScout", index, "weapons/TestGun");
        if (!car->turret)
            ADD_FAILURE() << capture.text();
        car->handbrake = true;  // stands still (the local car's input is off)
        world->steps(60);
        return car;
    }
    std::unique_ptr<World> world;
};

}  // namespace

TEST_F(TurretOnCar, SettlesAtItsTarget)
{
    struct Case {
        float yaw, pitch;
    };
    // The pitch range of the car file is -10 to 30.
    const Case cases[] = {{90, 10}, {-135, -5}, {170, 25}, {0, 0}};
    Car* car = carWithTurret(-1);
    Turret* t = car->turret;
    ASSERT_NE(t, nullptr);
    for (const Case& c : cases) {
        t->targetYaw = c.yaw;
        t->targetPitch = c.pitch;
        world->steps(240);
        float yaw, pitch;
        aimOf(*car, *t->gun, yaw, pitch);
        float err = std::fmod(yaw - c.yaw + 540.0f, 360.0f) - 180.0f;
        EXPECT_LT(std::fabs(err), 2.0f) << "yaw " << c.yaw << " reached " << yaw;
        EXPECT_NEAR(pitch, c.pitch, 2.0f) << "pitch toward " << c.pitch;
        // at rest there on the car, not swinging
        float yaw2, pitch2;
        world->steps(30);
        aimOf(*car, *t->gun, yaw2, pitch2);
        EXPECT_NEAR(yaw2, yaw, 0.5f);
        EXPECT_LT((t->gun->getAngularVelocity() - car->bodyActor->getAngularVelocity()).length(), 0.05f) << c.yaw;
        // the base stays on its mount
        const Pose body = poseFromNx(car->bodyActor->getGlobalPose());
        EXPECT_LT((t->base->getGlobalPosition() - body.transform(t->mount)).length(), 0.05f);
    }
    // A pitch beyond the range is held at its end.
    t->targetPitch = 60;
    world->steps(240);
    EXPECT_EQ(t->targetPitch, 30);
    float yaw, pitch;
    aimOf(*car, *t->gun, yaw, pitch);
    EXPECT_NEAR(pitch, 30, 2.0f);
}

TEST_F(TurretOnCar, TakesTheShortWayAndTurnsAtItsRate)
{
    Car* car = carWithTurret(-1);
    Turret* t = car->turret;
    ASSERT_NE(t, nullptr);
    t->yaw = 350;
    t->targetYaw = 10;
    car->update();
    // yaw -10, then a step of 20 x k: k = spring / (slowDown x 1000) = 5000 / 1200
    EXPECT_NEAR(t->yaw, -10 + 20 * (5000.0f / 1200.0f) * TIMESTEP, 1e-3f);
}

TEST_F(TurretOnCar, TheGunSightSnapsTheLocalTurretOnly)
{
    Car* local = carWithTurret(-1);
    Car* remote = world->addCar("cars/CopScout", 3, "weapons/TestGun", "", Vec3(10, 2, 0));
    world->steps(30);
    ASSERT_NE(local->turret, nullptr);
    ASSERT_NE(remote->turret, nullptr);
    for (Car* c : {local, remote}) {
        c->turret->targetYaw = 45;
        c->turret->targetPitch = 5;
    }
    currentZoom = 1.5f;  // not yet a gun sight
    world->step();
    EXPECT_LT(local->turret->yaw, 45);
    currentZoom = 2;
    world->step();
    EXPECT_EQ(local->turret->yaw, 45);
    EXPECT_EQ(local->turret->pitch, 5);
    EXPECT_LT(remote->turret->yaw, 45);
    phys::D6JointDesc d;
    local->turret->pitchJoint->saveToDesc(d);
    EXPECT_NEAR(d.twistDrive.spring, 5000 * 10000.0f, 1);
    EXPECT_NEAR(d.twistDrive.forceLimit, 4000 * 100.0f, 1e-2f);
    remote->turret->pitchJoint->saveToDesc(d);
    EXPECT_NEAR(d.twistDrive.spring, 5000, 1e-3f) << "a remote turret keeps its drives";
    // Stiff drives stay stable.
    world->steps(120);
    EXPECT_TRUE(poseFromNx(local->turret->gun->getGlobalPose()).isFinite());
    EXPECT_LT(local->turret->gun->getAngularVelocity().length(), 1.0f);
    currentZoom = 1;
    world->step();
    local->turret->pitchJoint->saveToDesc(d);
    EXPECT_NEAR(d.twistDrive.spring, 5000, 1e-3f);
}

TEST_F(TurretOnCar, BreaksOffTheLocalCarUnderLoad)
{
    Car* local = carWithTurret(-1);
    Car* remote = world->addCar("cars/CopScout", 3, "weapons/TestGun", "", Vec3(10, 2, 0));
    remote->handbrake = true;
    world->steps(60);
    const int aux = CollisionGroups::getGroup("auxObjects");
    // A blow sideways on the turret base: far above what driving puts on it.
    for (Car* c : {local, remote})
        c->turret->base->addForce(Vec3(4.0e6f, 0, 0), phys::ForceMode::Force, true);
    CaptureTrace capture;
    world->steps(2);
    EXPECT_TRUE(local->turret->broken);
    EXPECT_EQ(local->turret->yawJoint, nullptr);
    EXPECT_EQ(local->turret->base->getGroup(), aux);
    EXPECT_EQ(local->turret->gun->getShapes()[0]->getGroup(), aux);
    EXPECT_NE(capture.text().find("breaking joint: local car? 1"), std::string::npos) << capture.text();
    EXPECT_FALSE(remote->turret->broken) << "a remote turret's joint does not break";
    EXPECT_NE(remote->turret->yawJoint, nullptr);

    // It falls off: the base leaves its mount.
    world->steps(90);
    const Pose body = poseFromNx(local->bodyActor->getGlobalPose());
    EXPECT_GT((local->turret->base->getGlobalPosition() - body.transform(local->turret->mount)).length(), 0.5f);
    const float yawBefore = local->turret->yaw;
    local->turret->targetYaw = yawBefore + 90;
    world->step();
    EXPECT_EQ(local->turret->yaw, yawBefore) << "a broken turret does not aim";

    // Breaking it again only says so.
    capture.reset();
    local->turret->breakJoint();
    EXPECT_TRUE(local->turret->broken);
    EXPECT_NE(capture.text().find("breaking joint"), std::string::npos);

    // A spawn mounts it again.
    const Pose at = poseFromNx(local->bodyActor->getGlobalPose());
    const Mat34 m = poseToNx(at);
    const float pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, m.t.x, m.t.y + 0.5f, m.t.z};
    capture.reset();
    local->spawnAt(pose);
    EXPECT_FALSE(local->turret->broken);
    EXPECT_NE(local->turret->yawJoint, nullptr);
    EXPECT_NE(capture.text().find("fixing joint: local car? 1"), std::string::npos);
    EXPECT_EQ(local->turret->base->getGroup(), CollisionGroups::getGroup("myAuxObjects"));
    float maxForce, maxTorque;
    local->turret->yawJoint->getBreakable(maxForce, maxTorque);
    EXPECT_EQ(maxForce, 150000);
    world->steps(120);
    const Pose body2 = poseFromNx(local->bodyActor->getGlobalPose());
    EXPECT_LT((local->turret->base->getGlobalPosition() - body2.transform(local->turret->mount)).length(), 0.05f);
}

TEST_F(TurretOnCar, RemoteTargetsThatAreNotNumbers)
{
    Car* remote = carWithTurret(5);
    Turret* t = remote->turret;
    ASSERT_NE(t, nullptr);
    t->setTargets(30, 5);
    CaptureTrace capture;
    t->setTargets(std::numeric_limits<float>::quiet_NaN(), 5);
    t->setTargets(10, std::numeric_limits<float>::infinity());
    EXPECT_EQ(t->targetYaw, 30);
    EXPECT_EQ(t->targetPitch, 5);
    EXPECT_NE(capture.text().find("ignored a target that is not finite"), std::string::npos);
    // Written straight into the turret, a huge or endless value still ends the step.
    t->targetYaw = 1.0e30f;
    world->step();
    t->targetYaw = std::numeric_limits<float>::infinity();
    world->step();
    world->steps(30);
    EXPECT_TRUE(std::isfinite(t->yaw));
    EXPECT_TRUE(poseFromNx(t->gun->getGlobalPose()).isFinite());
}

TEST_F(TurretOnCar, ARemoteCopyPointsWhereItsOwnersTurretPoints)
{
    // The owner's turret sweeps at 30 degrees a second, eased toward its target or snapped
    // to it in the gun sight; its copy on another client is given the owner's aim each
    // step, as the owner's position messages report it, and must keep its gun with it.
    Car* owner = carWithTurret(-1);
    Car* copy = world->addCar("cars/CopScout", 3, "weapons/TestGun", "", Vec3(10, 2, 0));
    copy->handbrake = true;
    world->steps(60);
    ASSERT_NE(owner->turret, nullptr);
    ASSERT_NE(copy->turret, nullptr);
    for (float zoom : {1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        currentZoom = zoom;
        float worst = 0;
        for (int i = 0; i < 90; ++i) {
            owner->turret->targetYaw = -20 + 30 * static_cast<float>(i) * TIMESTEP;
            owner->turret->targetPitch = 5;
            world->step();
            copy->turret->setAim(owner->turret->yaw, owner->turret->pitch);
            float ownerYaw, ownerPitch, copyYaw, copyPitch;
            aimOf(*owner, *owner->turret->gun, ownerYaw, ownerPitch);
            aimOf(*copy, *copy->turret->gun, copyYaw, copyPitch);
            if (i >= 30)
                worst = std::max({worst, std::fabs(copyYaw - ownerYaw), std::fabs(copyPitch - ownerPitch)});
        }
        EXPECT_LT(worst, 1.5f) << "degrees between the owner's gun and its copy";
    }
    currentZoom = 1;

    // What a message can carry: the pitch is held to the turret's range, a huge yaw is
    // reduced to a turn, values that are not numbers change nothing.
    Turret* t = copy->turret;
    t->setAim(1.0e9f + 30, 80);
    EXPECT_LT(std::fabs(t->yaw), 360.0f);
    EXPECT_EQ(t->pitch, t->maxPitch);
    EXPECT_EQ(t->targetPitch, t->maxPitch);
    t->setAim(12, -3);
    CaptureTrace capture;
    t->setAim(std::numeric_limits<float>::quiet_NaN(), 5);
    t->setAim(20, -std::numeric_limits<float>::infinity());
    EXPECT_EQ(t->yaw, 12);
    EXPECT_EQ(t->targetYaw, 12);
    EXPECT_EQ(t->pitch, -3);
    EXPECT_NE(capture.text().find("ignored an aim that is not finite"), std::string::npos);
    world->steps(30);
    EXPECT_TRUE(poseFromNx(t->gun->getGlobalPose()).isFinite());
}

TEST_F(TurretOnCar, ARemoteCarPlacedFarAwayTakesItsGunAlong)
{
    // The network places another player's car directly when it is far from where its owner
    // reports it (a respawn, a long lag); its turret must arrive whole and keep aiming.
    Car* remote = carWithTurret(3);
    Turret* t = remote->turret;
    ASSERT_NE(t, nullptr);
    const Vec3 jump(60, 0, -45);
    BodyState s;
    s.position = remote->bodyActor->getGlobalPosition() + jump;
    s.orientation = remote->bodyActor->getGlobalOrientationQuat();
    remote->setBodyState(s, false);
    world->steps(60);
    t->setAim(20, 5);
    world->steps(120);
    const Pose body = poseFromNx(remote->bodyActor->getGlobalPose());
    EXPECT_LT((t->base->getGlobalPosition() - body.transform(t->mount)).length(), 0.05f);
    EXPECT_LT((t->gun->getGlobalPosition() - body.transform(t->pivot)).length(), 0.3f) << "the gun sits on its base";
    float yaw, pitch;
    aimOf(*remote, *t->gun, yaw, pitch);
    EXPECT_NEAR(yaw, 20, 2.0f);
    EXPECT_NEAR(pitch, 5, 2.0f);
}
