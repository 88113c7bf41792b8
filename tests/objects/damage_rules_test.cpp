// Car damage without GL: the hit, ram and impact rules, the dents laid from a contact
// stream, and the body's contact listener on a car whose body is a plain box (synthetic
// contact pairs, as the physics world would report them).

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

#include "audio/al.h"
#include "engine/engine.h"
#include "core/config_handler.h"
#include "physics/ageia_sim.h"
#include "objects/car.h"
#include "objects/car_damage.h"
#include "physics/collision_groups.h"
#include "objects/deformable_mesh.h"
#include "objects/weapon.h"
#include "platform/physics/phys.h"
#include "render/material.h"
#include "render/renderer.h"
#include "tests/core/capture.h"

namespace {

// Checks how a car takes damage, first through pure functions and then through the listener that
// feeds them. The rule tests compare tables of inputs with expected numbers. The dent tests build
// a contact stream by hand, pass it to queueContactDents and read the impacts queued on a
// one-vertex mesh. The listener tests share a fixture that puts a car with a plain box for a body
// into a real physics world, sends made-up contact pairs or hits to the listener, and reads the
// result from the car's fields. Those tests must point the listener at the car before the first
// report.
int group(const char* name) { return CollisionGroups::getGroup(name); }

// ---- rules -------------------------------------------------------------------------------

TEST(DamageRules, HitsTakeWhatTheArmourLetsThrough)
{
    struct Case {
        float armour, AP, damage, taken;
    };
    // The numbers fit damage * (1 - (armour - AP)), with the factor held at 1 from above but not
    // at 0 from below. The first row gives 10 * (1 - 0.3) = 7; the last gives 10 * (1 - 1.3) = -3,
    // so a negative result is expected and must not be clamped away.
    const Case cases[] = {
        {0.4f, 0.1f, 10, 7},    // 70 % through
        {0.4f, 0.4f, 10, 10},   // AP as high as the armour: all
        {0.2f, 0.9f, 10, 10},   // higher: still all, never more
        {0, 0, 5, 5},
        {1.5f, 0.2f, 10, -3},   // armour above AP + 1: the hit heals
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CarDamage::hitDamage(c.armour, c.AP, c.damage), c.taken, 1e-5f)
            << c.armour << " vs " << c.AP;
}

TEST(DamageRules, RamFactorByTheRammersBack)
{
    Pose rammer;  // z axis (0, 0, 1)
    struct Case {
        Vec3 force;
        float factor;
    };
    // The expected factor is (1 + cosine)^2, where the cosine is taken between the force and the
    // rammer's z axis and a negative one counts as 0. That gives 4 straight along the axis and 1
    // from the side or against it. The zero vector has no length to divide by and must come out as
    // 1, not as NaN.
    const Case cases[] = {
        {{0, 0, 5}, 4},          // along the rammer's z axis
        {{0, 0, -5}, 1},         // against it
        {{3, 0, 0}, 1},          // across
        {{0, 3, 3}, 2.9142137f},  // 45 degrees: (1 + 0.7071)^2
        {{0, 0, 0}, 1},          // no force: no direction to judge
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CarDamage::ramFactor(c.force, rammer), c.factor, 1e-4f) << c.force;
    Pose turned;
    rotatePoseY(turned, 90);  // z axis now along +x (or -x): the factor follows the axis
    // The force is seven times the unit axis and still yields 4, so only its direction counts, not
    // its size. Taking the axis from the pose itself keeps the check independent of which way a
    // positive turn goes.
    EXPECT_NEAR(CarDamage::ramFactor(turned.axis(2) * 7, turned), 4, 1e-4f);
}

TEST(DamageRules, ImpactFromForceAndMass)
{
    // Both values fit force / (160 * mass): 1600000 / 160000 = 10, and twice the force on half the
    // mass gives 40. The listener tests below choose their forces by this scale.
    EXPECT_FLOAT_EQ(CarDamage::contactImpact(1600000, 1000), 10);
    EXPECT_FLOAT_EQ(CarDamage::contactImpact(3200000, 500), 40);
    CaptureTrace quiet(false);
    EXPECT_EQ(CarDamage::contactImpact(1e6f, 0), 0) << "no mass: nothing to divide by";
    EXPECT_EQ(CarDamage::contactImpact(1e6f, -5), 0);
    // An infinite force yields 0, so a broken contact report cannot carry a non-finite number into
    // a car's health.
    EXPECT_EQ(CarDamage::contactImpact(std::numeric_limits<float>::infinity(), 1000), 0);
}

// ---- dents from a contact stream -------------------------------------------------------------

struct Stream {
    std::vector<std::vector<phys::ContactPoint>> points;
    std::vector<phys::ContactPatch> patches;
    phys::ContactPair pair;

    void addPatch(const Vec3& normal, std::vector<phys::ContactPoint> pts, bool forces = true)
    {
        points.push_back(std::move(pts));
        phys::ContactPatch p;
        p.normal = normal;
        p.hasPointForces = forces;
        patches.push_back(p);
    }
    // Links the points to their patches and the patches to the pair. This waits until the last
    // addPatch, because a growing vector can move its elements and leave an earlier view pointing
    // at freed memory. Adding a patch afterwards would need another call.
    const phys::ContactPair& finish()
    {
        for (size_t i = 0; i < patches.size(); ++i)
            patches[i].points = points[i];
        pair.patches = patches;
        return pair;
    }
};

// Builds a point from its position and force; the middle member stays 0.
phys::ContactPoint at(float x, float y, float z, float force) { return {Vec3(x, y, z), 0, force}; }

// The smallest mesh that can collect impacts: one vertex at the origin. The arrays stand before
// the mesh because members are initialised in order of declaration and the mesh's constructor is
// handed both.
struct DentMeshHolder {
    Vec3 rest[1] = {Vec3(0, 0, 0)};
    uint16_t map[1] = {0};
    DeformableMesh mesh{1, 1, 0, rest, nullptr, map};
};

TEST(ContactDents, ImpactsPerPointAndRunsBetweenFarPoints)
{
    struct Case {
        const char* what;
        std::vector<phys::ContactPoint> points;
        bool forces;
        int queued;
    };
    // The runs fit one dent per 0.1 of distance, with the last on the second point, which is
    // therefore not counted twice: 1 apart gives 1 + 10 = 11, and 0.15 apart gives 1 + 1. In the
    // last row the force climbs by 4000 a step; 8 dents means that 12000 and up are kept while 0,
    // 4000 and 8000 are dropped, so weak steps are left out one by one.
    const Case cases[] = {
        {"one strong point", {at(0, 0, 0, 5e4f)}, true, 1},
        {"too weak to dent", {at(0, 0, 0, 5e3f)}, true, 0},
        {"no point forces in the stream", {at(0, 0, 0, 5e6f)}, false, 0},
        {"0.15 apart: one more at the second", {at(0, 0, 0, 5e4f), at(0.15f, 0, 0, 5e4f)}, true, 2},
        {"1 apart: ten more along the line", {at(0, 0, 0, 5e4f), at(1, 0, 0, 5e4f)}, true, 11},
        {"0.5 apart: five more", {at(0, 0, 0, 5e4f), at(0, 0.5f, 0, 5e4f)}, true, 6},
        {"weak ends: the run fades in", {at(0, 0, 0, 0), at(1, 0, 0, 4e4f)}, true, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stream s;
        s.addPatch(Vec3(0, 1, 0), c.points, c.forces);
        DentMeshHolder h;
        EXPECT_EQ(CarDamage::queueContactDents(h.mesh, s.finish(), Pose(), true), c.queued);
        // The returned count has to agree with what really landed in the mesh.
        EXPECT_EQ(static_cast<int>(h.mesh.impacts.size()), c.queued);
    }
}

TEST(ContactDents, RunLiesOnTheLineAndEndsAtTheSecondPoint)
{
    Stream s;
    s.addPatch(Vec3(0, 1, 0), {at(0, 0, 0, 2e4f), at(1, 0, 0, 6e4f)});
    DentMeshHolder h;
    CarDamage::queueContactDents(h.mesh, s.finish(), Pose(), true);
    ASSERT_EQ(h.mesh.impacts.size(), 11u);
    // Index 0 is the first point's own dent, so the run starts at index 1. Position and force are
    // both interpolated: at j = 5 the dent sits at x = 0.5 with a force of 2e4 * 0.5 + 6e4 * 0.5 =
    // 4e4.
    for (size_t j = 1; j <= 10; ++j) {
        const float t = static_cast<float>(j) / 10;
        EXPECT_NEAR(h.mesh.impacts[j].point.x, t, 1e-5f);
        EXPECT_NEAR(h.mesh.impacts[j].vector.y, 2e4f * (1 - t) + 6e4f * t, 1);
    }
}

TEST(ContactDents, ForcesHeldAndTurnedIntoTheBody)
{
    // Point forces above a million are held there.
    {
        Stream s;
        s.addPatch(Vec3(0, 1, 0), {at(0, 0, 0, 5e7f)});
        DentMeshHolder h;
        CarDamage::queueContactDents(h.mesh, s.finish(), Pose(), true);
        ASSERT_EQ(h.mesh.impacts.size(), 1u);
        EXPECT_NEAR(h.mesh.impacts[0].vector.length(), 1e6f, 1);
    }
    // The body second in the pair: the normal points at the other body, so it turns.
    {
        Stream s;
        s.addPatch(Vec3(0, 1, 0), {at(0, 0, 0, 5e4f)});
        DentMeshHolder h;
        CarDamage::queueContactDents(h.mesh, s.finish(), Pose(), false);
        ASSERT_EQ(h.mesh.impacts.size(), 1u);
        EXPECT_NEAR(h.mesh.impacts[0].vector.y, -5e4f, 1);
    }
    // A body turned and moved: points and normals in its own frame.
    {
        Pose body;
        rotatePoseY(body, 90);
        body.setTranslation(Vec3(10, 0, 0));
        Stream s;
        const Vec3 worldPoint = body.transform(Vec3(1, 2, 3));
        // Point and normal are given in world space but built from known values in the body's
        // frame, so the dent must come back as (1, 2, 3) and (0, 0, 5e4). The offset of 10 may
        // only affect the point: a normal is a direction and is turned, not moved.
        s.addPatch(body.rotate(Vec3(0, 0, 1)), {at(worldPoint.x, worldPoint.y, worldPoint.z, 5e4f)});
        DentMeshHolder h;
        CarDamage::queueContactDents(h.mesh, s.finish(), body, true);
        ASSERT_EQ(h.mesh.impacts.size(), 1u);
        EXPECT_NEAR((h.mesh.impacts[0].point - Vec3(1, 2, 3)).length(), 0, 1e-4f);
        EXPECT_NEAR((h.mesh.impacts[0].vector - Vec3(0, 0, 5e4f)).length(), 0, 1);
    }
    // Each patch starts afresh: no run between the last point of one and the next.
    {
        Stream s;
        s.addPatch(Vec3(0, 1, 0), {at(0, 0, 0, 5e4f)});
        s.addPatch(Vec3(0, 1, 0), {at(3, 0, 0, 5e4f)});
        DentMeshHolder h;
        // The two points are 3 apart, so a run carried over from one patch to the next would add
        // some thirty dents instead of one.
        EXPECT_EQ(CarDamage::queueContactDents(h.mesh, s.finish(), Pose(), true), 2);
    }
}

// ---- the listener on a box car -------------------------------------------------------------

class CarListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quiet = std::make_unique<CaptureTrace>(false);
        world = std::make_unique<AgeiaSim>(nullptr);
        for (const char* g : {"myCar", "dynamic", "explosion", "myAuxObjects", "auxObjects"})
            group(g);
        const std::string none[3];
        car = new Car(world.get(), "", none, Vec3(), group("myCar"), -1);
        car->bodyActor = box(group("myCar"), Vec3(0, 1, 0));
        car->bodyNode = new Node();
        car->bodyNode->owner = car;
        car->maxHealth = car->health = 100;
        car->baseDamping = car->linearDamping = 0.1f;
        // Kept apart from the base damping of 0.1 so that a test can tell when an explosion has
        // switched the car over.
        car->explosionDamping = 0.5f;
        other = box(group("normal"), Vec3(0, 1, 3));
        Engine::simTime = 10;
    }
    void TearDown() override
    {
        // Node, mesh and actor pointers are cleared before the car is deleted, so its destructor
        // does not meet parts that are already gone. The actor is only dropped here, since the
        // physics scene created it. The world goes after the cars, which were built with a pointer
        // to it.
        for (Car* c : {car, rammer})
            if (c) {
                delete c->bodyNode;
                c->bodyNode = nullptr;
                c->bodyActor = nullptr;
                // The mesh is deleted here, so a test that lends the car a mesh from its own stack
                // must take it back before it ends.
                delete c->deformableMesh;
                c->deformableMesh = nullptr;
                delete c;
            }
        world.reset();
        RendererHandler::clear();
        MaterialHandler::clear();
    }

    // Creates a box actor in the world's scene with the same group on actor and shape; a test that
    // needs them to differ changes one afterwards. The descriptors hold pointers to the locals,
    // which is enough because they are only needed until createActor returns. The default mass of
    // 1000 makes an impact equal to force / 160000.
    phys::Actor* box(int g, const Vec3& at, float mass = 1000)
    {
        phys::BoxShapeDesc shape;
        shape.group = static_cast<uint16_t>(g);
        phys::BodyDesc body;
        body.mass = mass;
        phys::ActorDesc d;
        d.shapes.push_back(&shape);
        d.body = &body;
        d.group = static_cast<uint16_t>(g);
        d.globalPose.t = at;
        return world->scene->createActor(d);
    }

    // A pair with the car's body first; the force on the car is given, the sum in the
    // pair is the force on its first actor.
    void contact(uint32_t events, const Vec3& forceOnCar, Node* otherNode = nullptr, const Vec3& friction = Vec3())
    {
        phys::ContactPair pair;
        pair.actors[0] = car->bodyActor;
        pair.actors[1] = other;
        pair.sumNormalForce = forceOnCar;
        pair.sumFrictionForce = friction;
        // The pair carries only force sums and no patches, so tests of dents have to build their
        // own pair.
        listener.onContact(pair, events, otherNode, true);
    }

    std::unique_ptr<CaptureTrace> quiet;
    std::unique_ptr<AgeiaSim> world;
    Car* car = nullptr;
    Car* rammer = nullptr;
    phys::Actor* other = nullptr;
    // Starts without a car because the car does not exist until SetUp has run.
    CarListener listener{nullptr};
    // The first report of a touch carries both flags, a continued touch only the second. Tests use
    // the two constants to tell a fresh blow from lasting contact.
    static constexpr uint32_t START = phys::NOTIFY_ON_START_TOUCH | phys::NOTIFY_ON_TOUCH;
    static constexpr uint32_t TOUCH = phys::NOTIFY_ON_TOUCH;
};

TEST_F(CarListenerTest, CollisionDamageByImpulseAndEvent)
{
    struct Case {
        const char* what;
        uint32_t events;
        float force;  // on the car, 1000 mass: impact = force / 160000
        bool remote;
        const char* otherGroup;
        float damage;
    };
    // A blow of 3.2e6 gives 3.2e6 / 160000 = 20. For explosions 8e4 gives 0.5, doubled to 1, while
    // 3e4 gives 0.1875, doubled to 0.375, which stays below 0.5. The own-group row would take 200
    // if the group were ignored. The explosion rows use a continued touch on purpose: they do not
    // need the start of one.
    const Case cases[] = {
        {"impact 10 is not above the threshold", START, 1.6e6f, false, "normal", 0},
        {"impact 20 at the start of a touch", START, 3.2e6f, false, "normal", 20},
        {"the same while touching on: nothing", TOUCH, 3.2e6f, false, "normal", 0},
        {"a body of the car's own group", START, 3.2e7f, false, "myCar", 0},
        {"a remote car's copy takes no collision damage", START, 3.2e6f, true, "normal", 0},
        {"an explosion doubles it, threshold 0.5", TOUCH, 8e4f, false, "explosion", 1},
        {"a weak explosion", TOUCH, 3e4f, false, "explosion", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Health and the dead flag are restored for each row, since the cases share one car and a
        // destroyed car takes no damage.
        car->health = 100;
        car->dead = false;
        // An index of -1 marks the local car; 4 makes it the copy of another player's car.
        car->index = c.remote ? 4 : -1;
        other->setGroup(static_cast<uint16_t>(group(c.otherGroup)));
        listener.car = car;
        contact(c.events, Vec3(0, 0, c.force));
        EXPECT_NEAR(100 - car->health, c.damage, 1e-3f);
    }
}

TEST_F(CarListenerTest, ExplosionKnownByItsShapeGroupAndRaisesDamping)
{
    listener.car = car;
    phys::Actor* particle = box(0, Vec3(0, 3, 0), 1);
    // The actor itself stays in group 0 and only its shape is marked, so the listener has to look
    // at the shape. The particle weighs 1, yet the expected loss is 1 health, which shows that the
    // impact is reckoned with the car's mass and not the particle's.
    particle->getShapes()[0]->setGroup(static_cast<uint16_t>(group("explosion")));
    other = particle;
    contact(TOUCH, Vec3(0, 0, 8e4f));
    EXPECT_NEAR(car->health, 99, 1e-3f);
    EXPECT_FLOAT_EQ(car->linearDamping, 0.5f);
}

TEST_F(CarListenerTest, RammersNoseCountsFourTimes)
{
    listener.car = car;
    const std::string none[3];
    rammer = new Car(world.get(), "", none, Vec3(), group("dynamic"), 2);
    rammer->bodyNode = new Node();  // z axis (0, 0, 1)
    Node particleOfRammer;
    // The listener gets from the touching node to the ramming car through this owner pointer.
    particleOfRammer.owner = rammer;

    // The pair's first actor is the car; n (the force on the other body) is the sum negated.
    contact(START, Vec3(0, 0, -3.2e6f), &particleOfRammer);  // n along the rammer's z
    // The plain impact of 20 times the head-on factor of 4. Health is then refilled, so that the
    // next blow is measured from 100 again.
    EXPECT_NEAR(100 - car->health, 80, 1e-2f);
    car->health = 100;
    contact(START, Vec3(0, 0, 3.2e6f), &particleOfRammer);  // against it
    EXPECT_NEAR(100 - car->health, 20, 1e-2f);

    // An unloaded attacker has no body: the plain impact.
    delete rammer->bodyNode;
    // Deleting the node is not enough: the pointer has to be null for the listener to notice that
    // the rammer has no body to take an axis from, and for TearDown not to delete it twice.
    rammer->bodyNode = nullptr;
    car->health = 100;
    contact(START, Vec3(0, 0, -3.2e6f), &particleOfRammer);
    EXPECT_NEAR(100 - car->health, 20, 1e-2f);
}

TEST_F(CarListenerTest, KillingContactOnceThenNothing)
{
    listener.car = car;
    car->health = 15;
    car->inputEnabled = true;
    car->throttle = car->steerLeft = car->handbrake = true;
    car->triggers[0] = true;
    contact(START, Vec3(0, 0, 3.2e6f));
    EXPECT_TRUE(car->dead);
    // 15 - 20 = -5: health is left below zero and not held at 0.
    EXPECT_FLOAT_EQ(car->health, -5);
    // The time of death is the simulation time, which SetUp put at 10.
    EXPECT_FLOAT_EQ(car->deathTime, 10);
    EXPECT_FALSE(car->inputEnabled);
    EXPECT_FALSE(car->throttle);
    EXPECT_FALSE(car->steerLeft);
    EXPECT_TRUE(car->handbrake) << "the handbrake stays as it was";
    EXPECT_FALSE(car->triggers[0]);
    // This blow would take 200, so unchanged health can only come from the car being dead already.
    contact(START, Vec3(0, 0, 3.2e7f));
    EXPECT_FLOAT_EQ(car->health, -5) << "a destroyed car takes no more";
    EXPECT_FALSE(car->applyDamage(5, nullptr));
}

TEST_F(CarListenerTest, GrindingWhileSlidingAlongOtherBodies)
{
    listener.car = car;
    car->bodyActor->setLinearVelocity(Vec3(3, 0, 0));
    struct Case {
        const char* otherGroup;
        bool grinds;
    };
    // Level and movable bodies grind; the car's own parts and explosions do not. For those the
    // slow count must stay at 5, which shows that the contact was passed over and not merely
    // judged too slow.
    const Case cases[] = {{"normal", true}, {"dynamic", true}, {"myAuxObjects", false}, {"myCar", false},
                          {"explosion", false}};
    for (const Case& c : cases) {
        car->grinding = false;
        car->slowGrindCount = 5;
        other->setGroup(static_cast<uint16_t>(group(c.otherGroup)));
        // A normal force of 100 is far too small to damage or crash, so friction and sliding speed
        // are all that is left to act on.
        contact(TOUCH, Vec3(0, 100, 0), nullptr, Vec3(10, 0, 0));
        EXPECT_EQ(car->grinding, c.grinds) << c.otherGroup;
        EXPECT_EQ(car->slowGrindCount, c.grinds ? 0 : 5) << c.otherGroup;
    }
}

TEST_F(CarListenerTest, SlowContactsStopTheGrindAfterTenSteps)
{
    listener.car = car;
    car->grinding = true;
    // The body is at rest and there is no friction, so each report counts as slow. Ten of them
    // only raise the count; the eleventh ends the grind and sets the count back to 0.
    for (int i = 1; i <= 10; ++i) {
        contact(TOUCH, Vec3(0, 100, 0));
        EXPECT_EQ(car->slowGrindCount, i);
        EXPECT_TRUE(car->grinding);
    }
    contact(TOUCH, Vec3(0, 100, 0));
    EXPECT_EQ(car->slowGrindCount, 0);
    EXPECT_FALSE(car->grinding);
    car->slowGrindCount = 4;
    // The end of a touch clears a partly filled count, so slow reports from one touch are not
    // added to those of the next.
    contact(phys::NOTIFY_ON_END_TOUCH, Vec3());
    EXPECT_EQ(car->slowGrindCount, 0);
}

TEST_F(CarListenerTest, CrashAndGrindSounds)
{
    AL::init();
    ASSERT_TRUE(AL::available) << "needs OpenAL (ALSOFT_DRIVERS=null)";
    Node listenerNode;
    // The listener node is a local, so this pointer is cleared again before the test returns.
    AL::listener = &listenerNode;
    car->crashSoundName = "crash";
    car->crashSound = AL::addObject(car->bodyNode, "crash");
    car->grindSound = AL::addObject(car->bodyNode, "grindsound");
    ASSERT_TRUE(car->crashSound && car->grindSound);
    listener.car = car;
    car->bodyActor->setLinearVelocity(Vec3(3, 0, 0));
    // Counts the delayed plays waiting for one sound, so that a second crash would show up as 2.
    auto delayedFor = [](const SoundObj* o) {
        int n = 0;
        for (const AL::DelayedPlay& d : AL::delayed)
            n += d.object == o;
        return n;
    };

    // A hard start of a touch crashes, with a gain by its force, heard with the delay.
    contact(START, Vec3(0, 0, 3e5f), nullptr, Vec3(10, 0, 0));
    EXPECT_NEAR(car->crashSound->gain, 0.6f, 1e-5f);
    EXPECT_EQ(delayedFor(car->crashSound), 1);
    EXPECT_FALSE(car->grinding) << "a crash does not grind as well";

    // A softer one grinds, at most 0.3 loud.
    contact(START, Vec3(0, 0, 1e5f), nullptr, Vec3(0.01f, 0, 0));
    EXPECT_NEAR(car->grindSound->gain, 0.2f, 1e-5f);
    EXPECT_TRUE(car->grinding);
    contact(TOUCH, Vec3(0, 0, 1e5f), nullptr, Vec3(50, 0, 0));
    EXPECT_NEAR(car->grindSound->gain, 0.3f, 1e-5f);
    // Still one: neither of the softer contacts queued another crash.
    EXPECT_EQ(delayedFor(car->crashSound), 1);

    // At rest it pauses after ten slow reports; the end of the touch stops it.
    car->bodyActor->setLinearVelocity(Vec3());
    // Eleven reports, because ten are tolerated and the next one acts. The count starts from 0
    // since the grinding contacts before it reset it.
    for (int i = 0; i < 11; ++i)
        contact(TOUCH, Vec3(0, 100, 0));
    EXPECT_TRUE(car->grindSound->paused);
    EXPECT_FALSE(car->grinding);
    // Set playing again, since the sound was just paused and the end of the touch needs a running
    // sound to stop.
    modifySoundObj(car->grindSound, PLAY, false);
    contact(phys::NOTIFY_ON_END_TOUCH, Vec3());
    EXPECT_FALSE(car->grindSound->playing);

    // The car lets go of its sounds before the shutdown, so no stale pointers are left on it when
    // TearDown deletes it.
    car->crashSound = car->grindSound = nullptr;
    AL::listener = nullptr;
    AL::shutdown();
}

TEST_F(CarListenerTest, DentsOnlyFromFastContactsOrExplosions)
{
    listener.car = car;
    // 5e4 is a force that dents on its own, so whether an impact appears depends on the speeds and
    // the group alone.
    std::vector<phys::ContactPoint> pts = {at(0, 1, 0.5f, 5e4f)};
    phys::ContactPatch patch;
    patch.normal = Vec3(0, 0, -1);
    patch.hasPointForces = true;
    patch.points = pts;
    struct Case {
        const char* what;
        Vec3 carVelocity, otherVelocity;
        const char* otherGroup;
        size_t impacts;
    };
    // What counts is the speed between the two bodies: 12 against a standing one dents, 12 against
    // 11 is a difference of 1 and does not. The limit lies between 8 and 12. An explosion skips
    // the speed check.
    const Case cases[] = {
        {"slow scrape", {0, 0, 8}, {}, "normal", 0},
        {"fast", {0, 0, 12}, {}, "normal", 1},
        {"fast but alongside a body as fast", {0, 0, 12}, {0, 0, 11}, "dynamic", 0},
        {"an explosion at rest", {}, {}, "explosion", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DentMeshHolder h;
        car->deformableMesh = &h.mesh;
        car->bodyActor->setLinearVelocity(c.carVelocity);
        other->setLinearVelocity(c.otherVelocity);
        other->setGroup(static_cast<uint16_t>(group(c.otherGroup)));
        phys::ContactPair pair;
        pair.actors[0] = car->bodyActor;
        pair.actors[1] = other;
        pair.patches = std::span<const phys::ContactPatch>(&patch, 1);
        listener.onContact(pair, TOUCH, nullptr, true);
        EXPECT_EQ(h.mesh.impacts.size(), c.impacts);
        // Taken back before the holder goes out of scope; TearDown would otherwise delete a mesh
        // that lives on the stack.
        car->deformableMesh = nullptr;
    }
}

TEST_F(CarListenerTest, HitsOnTheLocalCarOnly)
{
    Weapon weapon(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                  Vec3(), nullptr, -1);
    weapon.damage = 10;
    weapon.AP = 0.1f;
    car->armour = 0.4f;
    phys::Actor* shot = box(group("normal"), Vec3(0, 5, 0), 0.001f);
    // The listener reads damage and AP from the weapon behind the shot's actor. With armour 0.4
    // against AP 0.1, 70 % of 10 gets through and 93 health remains.
    shot->setUserData(&weapon);
    phys::RaycastHit hit;
    Node shotNode;
    shotNode.owner = nullptr;
    listener.car = car;

    listener.onHit(hit, &shotNode, shot, false);
    EXPECT_NEAR(car->health, 93, 1e-4f);

    car->index = 5;  // another player's car: its owner decides
    listener.onHit(hit, &shotNode, shot, false);
    EXPECT_NEAR(car->health, 93, 1e-4f);
    car->index = -1;

    shot->setUserData(nullptr);  // the weapon has gone
    listener.onHit(hit, &shotNode, shot, false);
    // A hit without any actor must be ignored just like one whose weapon is gone.
    listener.onHit(hit, &shotNode, nullptr, false);
    EXPECT_NEAR(car->health, 93, 1e-4f);
    shot->setUserData(nullptr);
}

TEST_F(CarListenerTest, NetworkDamageCheckedWhereItEnters)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    car->index = 7;
    struct Case {
        int32_t player;
        float amount;
        bool applied;
    };
    // The player number must match the car's index of 7 and the amount must be finite. A negative
    // amount is accepted and heals: after the first row health is 90, after the last 95.
    const Case cases[] = {{7, 10, true}, {7, nan, false}, {7, inf, false}, {7, -inf, false}, {8, 10, false},
                          {-1, 10, false}, {32, 10, false}, {1 << 30, 10, false}, {7, -5, true}};
    // Runs on across the rows without a reset, so an amount wrongly applied in one row also fails
    // those after it.
    float health = 100;
    for (const Case& c : cases) {
        applyNetworkDamage(car, c.player, c.amount);
        if (c.applied)
            health -= c.amount;
        EXPECT_FLOAT_EQ(car->health, health) << c.player << " " << c.amount;
    }
    // Without a car the call returns false and does nothing.
    EXPECT_FALSE(applyNetworkDamage(nullptr, 3, 10));
    // The owner's message that brings it to 0 destroys the copy.
    EXPECT_TRUE(applyNetworkDamage(car, 7, 200));
    EXPECT_TRUE(car->dead);
}

}  // namespace
