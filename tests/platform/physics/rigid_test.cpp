// Rigid bodies: resting, groups, kinematic moves, mass frames, damping and refused values.

#include <cmath>

#include "tests/platform/physics/layer_fixture.h"

using namespace phystest;

namespace {

// Puts bodies into a scene, runs a fixed number of steps and compares poses, velocities and mass
// properties with values worked out by hand. Sixty steps count as one second. Some tests switch
// gravity off so that the motion has a simple closed form, and others change a body between steps
// to show that the change acts without recreating it. Refused calls are recognised by the messages
// collected in the fixture's out and by state that did not change.
class RigidTest : public LayerTest {
protected:
    // A wide static slab whose top is at y = 0.
    phys::Actor* ground(uint16_t group = 0) { return box(Vec3(0, -0.5f, 0), Vec3(20, 0.5f, 20), 0, false, group); }
};

TEST_F(RigidTest, DroppedBoxComesToRestOnTheStaticBox)
{
    ground();
    phys::Actor* b = box(Vec3(0, 3, 0), Vec3(0.5f, 0.5f, 0.5f), 2);
    step(180);
    // The slab's top is at 0 and the half height is 0.5, so the centre rests at 0.5.
    EXPECT_NEAR(b->getGlobalPosition().y, 0.5f, 0.02f);
    EXPECT_LT(b->getLinearVelocity().length(), 0.05f);
    EXPECT_NEAR(b->getMass(), 2.0f, 1e-4f);  // 1 x 1 x 1 at density 2
}

TEST_F(RigidTest, GroupsSwitchedOffPassThroughAndAChangeActsAtOnce)
{
    // Set before any shape exists. It switches off only the pair 5 and 0; group 0 still collides
    // with itself, which keeps the solid box up.
    scene->setGroupCollisionFlag(5, 0, false);
    ground(0);
    phys::Actor* ghost = box(Vec3(-3, 2, 0), Vec3(0.5f, 0.5f, 0.5f), 1, false, 5);
    phys::Actor* solid = box(Vec3(3, 2, 0), Vec3(0.5f, 0.5f, 0.5f), 1, false, 0);
    step(90);
    EXPECT_LT(ghost->getGlobalPosition().y, -2.0f);
    EXPECT_NEAR(solid->getGlobalPosition().y, 0.5f, 0.02f);

    // The resting box's shape moves into the group that does not collide: it falls at once.
    solid->getShapes()[0]->setGroup(5);
    step(1);
    // The starting height is read one step after the change of group, so the drop of more than 0.5
    // has to happen within the next 30 steps. A contact that lived on would hold the box.
    float y = solid->getGlobalPosition().y;
    step(30);
    EXPECT_LT(solid->getGlobalPosition().y, y - 0.5f);

    // And back: the falling box stops on the next contact.
    phys::Actor* late = box(Vec3(0, 1.2f, 0), Vec3(0.5f, 0.5f, 0.5f), 1, false, 5);
    step(5);
    // The box starts with its underside at 0.7 and has fallen for only five steps, so the group
    // changes back before it reaches the slab.
    late->getShapes()[0]->setGroup(0);
    step(1);
    EXPECT_GT(late->getGlobalPosition().y, 0.3f);
    step(60);
    EXPECT_NEAR(late->getGlobalPosition().y, 0.5f, 0.05f);
    EXPECT_TRUE(scene->getGroupCollisionFlag(0, 0));
    // The flag was set as (5, 0) and is read as (0, 5): a pair has one flag, whatever the order of
    // its groups.
    EXPECT_FALSE(scene->getGroupCollisionFlag(0, 5));
}

TEST_F(RigidTest, KinematicTeleportLeavesARestingNeighbourAtRest)
{
    // A box resting on a kinematic platform; the platform is teleported sideways.
    phys::Actor* platform = box(Vec3(0, -0.5f, 0), Vec3(5, 0.5f, 5), 0, true);
    phys::Actor* b = box(Vec3(0, 0.6f, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    step(90);
    Vec3 rest = b->getGlobalPosition();
    ASSERT_NEAR(rest.y, 0.5f, 0.02f);
    // The platform reaches 5 to each side, so after a shift of 0.4 it is still under the box. The
    // jump must not count as velocity, or friction would drag the box along.
    platform->setGlobalPosition(Vec3(0.4f, -0.5f, 0));
    EXPECT_FLOAT_EQ(platform->getGlobalPosition().x, 0.4f);
    step(3);
    EXPECT_LT(b->getLinearVelocity().length(), 0.05f);
    EXPECT_NEAR(b->getGlobalPosition().x, rest.x, 0.01f);
    EXPECT_NEAR(b->getGlobalPosition().y, rest.y, 0.01f);
    EXPECT_TRUE(platform->readBodyFlag(phys::BODY_KINEMATIC));
    // A kinematic actor still counts as dynamic, even though forces and gravity do not move it.
    EXPECT_TRUE(platform->isDynamic());
}

TEST_F(RigidTest, KinematicSwitchStopsAndReleasesABody)
{
    phys::Actor* b = box(Vec3(0, 10, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    step(30);
    b->raiseBodyFlag(phys::BODY_KINEMATIC);
    float y = b->getGlobalPosition().y;
    step(30);
    // The body was falling when the flag was raised; it has to stop dead and hold its height for
    // all 30 steps.
    EXPECT_FLOAT_EQ(b->getGlobalPosition().y, y);
    b->clearBodyFlag(phys::BODY_KINEMATIC);
    step(30);
    EXPECT_LT(b->getGlobalPosition().y, y - 1);
}

TEST_F(RigidTest, ActorFrameIsKeptApartFromTheCentreOfMass)
{
    phys::BoxShapeDesc s;
    s.dimensions = Vec3(0.5f, 0.5f, 0.5f);
    s.localPose.t = Vec3(2, 0, 0);
    phys::BodyDesc body;
    body.flags |= phys::BODY_DISABLE_GRAVITY;
    phys::ActorDesc d;
    d.shapes.push_back(&s);
    d.body = &body;
    d.density = 1;
    d.globalPose = at(Vec3(1, 1, 1));
    phys::Actor* a = scene->createActor(d);
    ASSERT_NE(a, nullptr);
    EXPECT_NEAR(a->getGlobalPosition().x, 1, 1e-5f);
    // The only shape sits 2 along x in the actor's frame, so the centre of mass is at 1 + 2 = 3
    // while the actor's own position stays at 1.
    EXPECT_NEAR(a->getCMassGlobalPosition().x, 3, 1e-5f);
    EXPECT_NEAR(a->getShapes()[0]->getGlobalPosition().x, 3, 1e-5f);

    // Spinning about the centre of mass swings the actor frame around it.
    a->setAngularDamping(0);
    // With gravity and angular damping off, 60 steps turn the body by about one radian. The centre
    // of mass stays put and the actor's origin circles it at a distance of 2.
    a->setAngularVelocity(Vec3(0, 1, 0));
    step(60);
    Vec3 com = a->getCMassGlobalPosition();
    EXPECT_NEAR(com.x, 3, 1e-3f);
    EXPECT_NEAR((a->getGlobalPosition() - com).length(), 2, 1e-3f);

    // Moving the centre keeps the shapes where they are.
    Vec3 shapeAt = a->getShapes()[0]->getGlobalPosition();
    // Moves the centre of mass onto the actor's origin. Only the mass frame may change; the actor
    // and its shapes must not jump.
    a->setCMassOffsetLocalPosition(Vec3(0, 0, 0));
    EXPECT_NEAR((a->getShapes()[0]->getGlobalPosition() - shapeAt).length(), 0, 1e-4f);
    EXPECT_NEAR((a->getCMassGlobalPosition() - a->getGlobalPosition()).length(), 0, 1e-4f);

    // With density 0 and a total of 500, the mass is set to that total and the centre is computed
    // from the shapes again, which undoes the offset set above.
    ASSERT_TRUE(a->updateMassFromShapes(0, 500));
    EXPECT_FLOAT_EQ(a->getMass(), 500);
    EXPECT_NEAR((a->getCMassGlobalPosition() - shapeAt).length(), 0, 1e-3f);
}

TEST_F(RigidTest, MassAndInertiaFollowTheShapes)
{
    phys::BoxShapeDesc heavy, light;
    heavy.dimensions = light.dimensions = Vec3(0.5f, 0.5f, 0.5f);
    heavy.localPose.t = Vec3(-1, 0, 0);
    heavy.mass = 3;
    light.localPose.t = Vec3(1, 0, 0);
    light.mass = 1;
    phys::BodyDesc body;
    phys::ActorDesc d;
    d.shapes = {&heavy, &light};
    d.body = &body;
    phys::Actor* a = scene->createActor(d);
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->getMass(), 4);
    // The centre is the weighted mean (3 * -1 + 1 * 1) / 4 = -0.5.
    EXPECT_NEAR(a->getCMassLocalPose().t.x, -0.5f, 1e-5f);
    // About the centre: boxes m/6 each plus m d^2 along the axes across x.
    Vec3 i = a->getMassSpaceInertiaTensor();
    // The boxes are 0.5 and 1.5 from the common centre, so the squares are 0.25 and 2.25: 0.667 +
    // 0.75 + 2.25 = 3.667.
    float across = 4.0f / 6.0f + 3 * 0.25f + 1 * 2.25f;
    float values[3] = {i.x, i.y, i.z};
    // Sorted because the mass frame may name its axes in another order; the smallest value is the
    // one about the line through both boxes.
    std::sort(values, values + 3);
    EXPECT_NEAR(values[0], 4.0f / 6.0f, 1e-3f);
    EXPECT_NEAR(values[1], across, 1e-3f);
    EXPECT_NEAR(values[2], across, 1e-3f);
}

TEST_F(RigidTest, DampingIsAPerSecondCoefficient)
{
    phys::SphereShapeDesc s;
    phys::BodyDesc body;
    body.flags |= phys::BODY_DISABLE_GRAVITY;
    body.linearDamping = 2;
    body.linearVelocity = Vec3(10, 0, 0);
    phys::ActorDesc d;
    d.shapes.push_back(&s);
    d.body = &body;
    d.density = 1;
    phys::Actor* a = scene->createActor(d);
    step(60);
    // One second at a coefficient of 2 leaves 10 * exp(-2) = 1.35. The wide tolerance allows for
    // damping that is applied in discrete steps.
    EXPECT_NEAR(a->getLinearVelocity().x, 10 * std::exp(-2.0f), 0.5f);

    // A coefficient far above 1 per second still only slows the body down.
    a->setLinearDamping(300);
    // At 300 per second a step of 1/60 gives a factor of 5. Plain v -= v * 5 would turn 10 into
    // -40, so the checks ask for a speed that stays positive and shrinks.
    a->setLinearVelocity(Vec3(10, 0, 0));
    step(1);
    EXPECT_GT(a->getLinearVelocity().x, 0);
    EXPECT_LT(a->getLinearVelocity().x, 10);
}

TEST_F(RigidTest, SleepAndWake)
{
    phys::Actor* b = box(Vec3(0, 5, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    b->putToSleep();
    EXPECT_TRUE(b->isSleeping());
    step(10);
    // Asleep in mid-air, the body ignores gravity: nothing moves it until wakeUp.
    EXPECT_FLOAT_EQ(b->getGlobalPosition().y, 5);
    b->wakeUp(1000);
    EXPECT_FALSE(b->isSleeping());
    step(10);
    EXPECT_LT(b->getGlobalPosition().y, 5);
}

TEST_F(RigidTest, BadValuesAreRefusedWithAnError)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    phys::Actor* b = box(Vec3(0, 5, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    Mat34 before = b->getGlobalPose();
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    Mat34 nanPose = before;
    // A single bad entry in an otherwise valid pose, to show that the whole matrix is checked and
    // not just the position.
    nanPose.m[1][1] = nan;
    const Case cases[] = {
        {"position", [&] { b->setGlobalPosition(Vec3(nan, 0, 0)); }},
        {"pose", [&] { b->setGlobalPose(nanPose); }},
        {"zero quaternion", [&] { b->setGlobalOrientationQuat(Quat{0, 0, 0, 0}); }},
        {"velocity", [&] { b->setLinearVelocity(Vec3(0, inf, 0)); }},
        {"angular velocity", [&] { b->setAngularVelocity(Vec3(nan, 0, 0)); }},
        {"force", [&] { b->addForce(Vec3(inf, 0, 0)); }},
        {"damping", [&] { b->setLinearDamping(-1); }},
        {"mass", [&] { b->setMass(-3); }},
        {"group", [&] { b->getShapes()[0]->setGroup(32); }},
        {"actor group", [&] { b->setGroup(40); }},
        {"material", [&] { b->getShapes()[0]->setMaterial(9); }},
    };
    for (const Case& c : cases) {
        // Cleared before each call, so each refusal has to report for itself.
        out.errors.clear();
        c.call();
        ASSERT_FALSE(out.errors.empty()) << c.what;
        // Codes below DB_INFO are errors; a mere notice would not be enough for a refused value.
        EXPECT_LT(out.errors.back().code, phys::DB_INFO) << c.what;
    }
    Mat34 after = b->getGlobalPose();
    // Compared byte by byte, so a pose that was partly written before the refusal would show.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(b->getShapes()[0]->getGroup(), 0);
    // A stored NaN or infinity in velocity or force would reach the position only when the body is
    // stepped.
    step(5);
    EXPECT_TRUE(b->getGlobalPosition().isFinite());
    EXPECT_TRUE(b->getLinearVelocity().isFinite());

    phys::BoxShapeDesc bad;
    bad.dimensions = Vec3(1, -1, 1);
    phys::ActorDesc d;
    d.shapes.push_back(&bad);
    EXPECT_EQ(scene->createActor(d), nullptr);
    phys::BoxShapeDesc ok;
    phys::BodyDesc body;
    // Replaces the list, dropping the bad box, so the next refusal can only come from the missing
    // mass.
    d.shapes = {&ok};
    d.body = &body;  // a dynamic actor with neither mass nor density
    EXPECT_EQ(scene->createActor(d), nullptr);
    scene->simulate(nan);
    // No step was started by the NaN time, so there are no results to fetch.
    EXPECT_FALSE(scene->fetchResults(phys::SimulationStatus::RigidBodyFinished, true));
}

TEST_F(RigidTest, ReleasingAnActorRemovesItFromTheScene)
{
    phys::Actor* a = box(Vec3(0, 1, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    box(Vec3(3, 1, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    ASSERT_EQ(scene->getNbActors(), 2u);
    scene->releaseActor(*a);
    EXPECT_EQ(scene->getNbActors(), 1u);
    // Stepping on with the other box shows that the simulation no longer uses the released actor;
    // the pointer a must not be used after the release.
    step(2);
}

}  // namespace
