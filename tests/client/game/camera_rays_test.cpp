// The game step's geometry against a real physics scene: the chase camera pulled in front
// of walls, the aim points, their projection, and the turret's pitch and aim.
#include <gtest/gtest.h>

#include <cmath>

#include "client/game/camera_rays.h"
#include "client/game/game.h"
#include "physics/ageia_sim.h"
#include "platform/physics/phys.h"

namespace {

// The game's own physics world with its groups and collision rules.
class GamePhysics : public ::testing::Test {
protected:
    void SetUp() override
    {
        Game::createPhysics();
        ASSERT_NE(Game::physics, nullptr);
        ASSERT_TRUE(Game::physics->hasScene());
        scene = Game::physics->scene;
    }
    void TearDown() override { Game::deleteGameWorld(); }

    int group(Game::GroupIndex g) const { return Game::groups[g]; }

    // A static box by its centre and half extents.
    phys::Actor* box(const Vec3& centre, const Vec3& half, int shapeGroup)
    {
        phys::BoxShapeDesc shape;
        shape.dimensions = half;
        shape.group = static_cast<uint16_t>(shapeGroup);
        phys::ActorDesc desc;
        desc.shapes.push_back(&shape);
        desc.globalPose.t = centre;
        phys::Actor* a = scene->createActor(desc);
        EXPECT_NE(a, nullptr);
        return a;
    }
    // A wall across the view behind the pivot, its near face `distance` away along +z.
    void wall(float distance, int shapeGroup) { box({0, 1, distance + 0.05f}, {3, 3, 0.05f}, shapeGroup); }

    float cameraAt(const Vec3& pivot, float length)
    {
        return cameraDistance(nearestCameraHit(*scene, pivot, Pose(), {0, 0, 1}, length, Game::cameraRayMask()));
    }

    phys::Scene* scene = nullptr;
};

TEST_F(GamePhysics, TheGroupsHaveTheGamesNumbers)
{
    // Looked up first by the game, in its order, after the three built-in names.
    EXPECT_EQ(group(Game::GROUP_NORMAL), 0);
    EXPECT_EQ(group(Game::GROUP_NC), 1);
    EXPECT_EQ(group(Game::GROUP_DYNAMIC), 2);
    EXPECT_EQ(group(Game::GROUP_MY_CAR), 3);
    EXPECT_EQ(group(Game::GROUP_DYNAMIC_NO_STATIC), 9);
    EXPECT_FALSE(scene->getGroupCollisionFlag(group(Game::GROUP_SPECIAL_PARTICLES), group(Game::GROUP_MY_CAR)));
    EXPECT_TRUE(scene->getGroupCollisionFlag(group(Game::GROUP_SPECIAL_PARTICLES), group(Game::GROUP_NORMAL)));
    EXPECT_TRUE(scene->getGroupCollisionFlag(group(Game::GROUP_SPECIAL_PARTICLES),
                                             group(Game::GROUP_SPECIAL_PARTICLES)));
    EXPECT_EQ(scene->getActorGroupPairFlags(group(Game::GROUP_MY_CAR), group(Game::GROUP_NORMAL)), 0x8Eu);
    EXPECT_EQ(scene->getActorGroupPairFlags(group(Game::GROUP_NORMAL), group(Game::GROUP_NORMAL)), 0u);
}

TEST_F(GamePhysics, AWallBehindTheCarPullsTheCameraInFrontOfIt)
{
    const Vec3 pivot(0, 1, 0);
    EXPECT_NEAR(cameraAt(pivot, 6), 5.8f, 1e-4f);  // nothing in the way
    wall(3, group(Game::GROUP_NORMAL));
    EXPECT_NEAR(cameraAt(pivot, 6), 2.8f, 1e-3f);
}

TEST_F(GamePhysics, AWallRightBehindTheCarLeavesTheNearestDistance)
{
    wall(0.25f, group(Game::GROUP_NORMAL));
    EXPECT_FLOAT_EQ(cameraAt({0, 1, 0}, 6), 0.1f);
}

TEST_F(GamePhysics, OnlyTheStaticWorldMovingAndUnnamedGroupsBlockTheView)
{
    struct Case {
        Game::GroupIndex group;
        bool blocks;
    } cases[] = {
        {Game::GROUP_NORMAL, true},         {Game::GROUP_MOVING, true},
        {Game::GROUP_DYNAMIC, false},       {Game::GROUP_MY_CAR, false},
        {Game::GROUP_NC, false},            {Game::GROUP_EXPLOSION, false},
        {Game::GROUP_AUX_OBJECTS, false},   {Game::GROUP_MY_AUX_OBJECTS, false},
        {Game::GROUP_SPECIAL_PARTICLES, false}, {Game::GROUP_DYNAMIC_NO_STATIC, false},
    };
    float x = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(Game::GROUP_NAMES[c.group]);
        x += 20;  // each wall on a lane of its own
        box({x, 1, 2.05f}, {3, 3, 0.05f}, group(c.group));
        const float d = cameraAt({x, 1, 0}, 6);
        EXPECT_NEAR(d, c.blocks ? 1.8f : 5.8f, 1e-3f);
    }
    // A group of the level's own, named by its scene file, blocks too.
    x += 20;
    box({x, 1, 2.05f}, {3, 3, 0.05f}, 20);
    EXPECT_NEAR(cameraAt({x, 1, 0}, 6), 1.8f, 1e-3f);
}

TEST_F(GamePhysics, ARingOfRaysSeesWhatLiesBesideTheLineOfSight)
{
    // A thin pole 0.15 to 0.25 to the side: only the ray from the ring's +x point hits it.
    box({0.2f, 1, 2.05f}, {0.05f, 3, 0.05f}, group(Game::GROUP_NORMAL));
    EXPECT_NEAR(cameraAt({0, 1, 0}, 6), 1.8f, 1e-3f);

    // A beam 0.15 to 0.25 above the line of sight of another lane: the ring's top ray
    // sees it while the ring lies in the frame's x-y plane, none does when the frame is
    // turned so that the ring lies flat.
    box({20, 1.2f, 2.05f}, {3, 0.05f, 0.05f}, group(Game::GROUP_NORMAL));
    const Vec3 pivot(20, 1, 0);
    EXPECT_NEAR(nearestCameraHit(*scene, pivot, Pose(), {0, 0, 1}, 6, Game::cameraRayMask()), 2.0f, 1e-3f);
    Pose flat;
    rotatePoseX(flat, 90);
    EXPECT_NEAR(nearestCameraHit(*scene, pivot, flat, {0, 0, 1}, 6, Game::cameraRayMask()), 6.0f, 1e-4f);
}

TEST_F(GamePhysics, AimPointsStopAtWhatTheyHitOrAtThreeQuartersOfTheDrawDistance)
{
    const float reach = 0.75f * 300.0f;
    const Vec3 origin(0, 2, 0);
    const Vec3 sky = aimPoint(*scene, origin, {0, 1, 0}, reach, Game::aimRayMask());
    EXPECT_NEAR(sky.y, 2 + reach, 1e-2f);

    box({0, 2, -10.5f}, {2, 2, 0.5f}, group(Game::GROUP_DYNAMIC));  // another car: stops the aim
    const Vec3 ahead = aimPoint(*scene, origin, {0, 0, -1}, reach, Game::aimRayMask());
    EXPECT_NEAR(ahead.z, -10.0f, 1e-3f);
    box({5, 2, -10.5f}, {2, 2, 0.5f}, group(Game::GROUP_MY_CAR));  // the own car does not
    const Vec3 through = aimPoint(*scene, {5, 2, 0}, {0, 0, -1}, reach, Game::aimRayMask());
    EXPECT_NEAR(through.z, -reach, 1e-2f);
}

TEST(AimProjection, PointsLandOnTheNearPlane)
{
    Pose camera;  // at the origin, looking along -z
    float out[2] = {7, 7};
    ASSERT_TRUE(projectToNearPlane(camera, {1, 2, -10}, -0.1f, out));
    EXPECT_NEAR(out[0], 0.01f, 1e-6f);
    EXPECT_NEAR(out[1], 0.02f, 1e-6f);
    // Moved and turned: a camera at (0, 0, 5) turned half round looks along +z.
    rotatePoseY(camera, 180);
    camera.setTranslation({0, 0, 5});
    ASSERT_TRUE(projectToNearPlane(camera, {-1, 0, 15}, -0.1f, out));
    EXPECT_NEAR(out[0], 0.01f, 1e-5f);
    EXPECT_NEAR(out[1], 0.0f, 1e-5f);
    // A point in the camera's own plane has no projection.
    out[0] = out[1] = 7;
    EXPECT_FALSE(projectToNearPlane(Pose(), {3, 0, 0}, -0.1f, out));
    EXPECT_EQ(out[0], 7);
}

TEST(TurretAim, BasePitchFollowsTheSlopeUnderTheTurret)
{
    struct Case {
        float bodyPitch;  // nose up, degrees
        float turretYaw;
        float expected;
    } cases[] = {{0, 0, 0}, {10, 0, 10}, {10, 180, -10}, {10, 90, 0}, {-20, 0, -20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bodyPitch << " " << c.turretYaw);
        Pose body;
        rotatePoseX(body, c.bodyPitch);
        body.setTranslation({4, 5, 6});
        EXPECT_NEAR(turretBasePitch(body, c.turretYaw), c.expected, 1e-3f);
    }
}

TEST(TurretAim, YawFollowsTheCameraAndPitchIsHeldWithinThirtyDegrees)
{
    CameraAim aim = turretAimFromCamera(100, 90, 15, 45, 0);
    EXPECT_FLOAT_EQ(aim.yaw, 25);
    EXPECT_FLOAT_EQ(aim.pitch, 30);
    aim = turretAimFromCamera(0, 0, 0, 10, 25);  // climbing: the base pitch is taken off
    EXPECT_FLOAT_EQ(aim.pitch, -15);
    aim = turretAimFromCamera(0, 0, 0, -45, 0);
    EXPECT_FLOAT_EQ(aim.pitch, -30);
    EXPECT_FLOAT_EQ(limitTurretPitch(NAN), 0);
}

TEST(RayMasks, GroupsOutsideThePhysicsLayerAreIgnored)
{
    EXPECT_EQ(groupMaskWithout({}), 0xFFFFFFFFu);
    EXPECT_EQ(groupMaskWithout({0, 31}), 0x7FFFFFFEu);
    EXPECT_EQ(groupMaskWithout({-1, 32, 400}), 0xFFFFFFFFu);
}

}  // namespace
