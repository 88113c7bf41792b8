// Contact reports: events, force sums on the first actor, the contact stream, releases
// from inside a callback.

#include "tests/platform/physics/layer_fixture.h"

using namespace phystest;

namespace {

// Copied by value so a test can check a notification after the step is over. The two actor
// pointers are not owned and may name actors released since, so compare them rather than follow
// them.
struct Report {
    phys::Actor* first;
    phys::Actor* second;
    uint32_t events;
    Vec3 normal;
    Vec3 friction;
    size_t patches;
    size_t points;
    float pointForceSum;
    bool pointForces;
    Vec3 patchNormal;
};

struct Recorder : phys::UserContactReport {
    std::vector<Report> reports;
    std::function<void(phys::ContactPair&)> onPair;
    void onContactNotify(phys::ContactPair& pair, uint32_t events) override
    {
        Report r{pair.actors[0], pair.actors[1], events, pair.sumNormalForce, pair.sumFrictionForce,
                 pair.patches.size(), 0, 0, false, Vec3()};
        // Counts and forces add up over all patches, pointForces is true if at least one patch has
        // them, and patchNormal ends as the last patch's normal. With no patches they stay at
        // zero, false and Vec3().
        for (const phys::ContactPatch& p : pair.patches) {
            r.points += p.points.size();
            r.pointForces = r.pointForces || p.hasPointForces;
            r.patchNormal = p.normal;
            for (const phys::ContactPoint& pt : p.points)
                r.pointForceSum += pt.normalForce;
        }
        reports.push_back(r);
        // The hook runs after the report is stored, so what it releases cannot affect the recorded
        // copy.
        if (onPair)
            onPair(pair);
    }
};

class ContactTest : public LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        // The recorder is a fixture member, so it still exists when TearDown releases the sdk and
        // its scene.
        scene->setUserContactReport(&recorder);
        scene->setActorGroupPairFlags(1, 2, phys::NOTIFY_ALL | phys::NOTIFY_FORCES);
        // Centre -0.5 plus half height 0.5 puts the top face at y = 0, where a box with half
        // height 0.5 centred at y = 0.5 just touches it.
        floor = box(Vec3(0, -0.5f, 0), Vec3(10, 0.5f, 10), 0);
        floor->setGroup(1);
    }
    // The cube has sides of 1, so its mass equals the density: density 3 weighs 30 under the
    // fixture's gravity of 10.
    phys::Actor* restingBox(float density)
    {
        phys::Actor* b = box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), density);
        b->setGroup(2);
        return b;
    }
    // Steps once and returns the reports of that step.
    std::vector<Report> stepReports()
    {
        recorder.reports.clear();
        step(1);
        return recorder.reports;
    }
    Recorder recorder;
    phys::Actor* floor = nullptr;
};

TEST_F(ContactTest, RestingBoxReportsStartTouchEveryStepAndEndOnceAfterLifting)
{
    phys::Actor* b = restingBox(3);  // mass 3
    auto first = stepReports();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].events, uint32_t(phys::NOTIFY_ON_START_TOUCH | phys::NOTIFY_ON_TOUCH));
    // Start touch must not come back while the contact lasts, so each of these steps gives one
    // plain touch report.
    for (int i = 0; i < 40; ++i) {
        auto r = stepReports();
        ASSERT_EQ(r.size(), 1u) << "step " << i;
        EXPECT_EQ(r[0].events, uint32_t(phys::NOTIFY_ON_TOUCH));
    }
    auto r = stepReports();
    ASSERT_EQ(r.size(), 1u);
    // The force on the first actor: the weight pushed up on the box, or down on the floor.
    float sign = r[0].first == b ? 1.0f : -1.0f;
    EXPECT_NEAR(r[0].normal.y * sign, 3 * 10.0f, 1.5f);
    EXPECT_NEAR(r[0].normal.x, 0, 0.5f);
    EXPECT_GE(r[0].patches, 1u);
    EXPECT_GE(r[0].points, 1u);
    EXPECT_GT(r[0].patchNormal.y * sign, 0.99f);
    EXPECT_FALSE(r[0].pointForces);

    // The underside is now 4.5 above the floor, a fall of nearly a second, so the three steps
    // below cannot bring a new touch.
    b->setGlobalPosition(Vec3(0, 5, 0));
    auto end = stepReports();
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].events, uint32_t(phys::NOTIFY_ON_END_TOUCH));
    EXPECT_EQ(end[0].patches, 0u);
    EXPECT_EQ(end[0].normal, Vec3());
    EXPECT_TRUE(stepReports().empty());
    EXPECT_TRUE(stepReports().empty());
}

TEST_F(ContactTest, FrictionSumOpposesAPushAndPointForcesAddUp)
{
    phys::Actor* b = restingBox(2);
    b->getShapes()[0]->setFlag(phys::SHAPE_POINT_CONTACT_FORCE, true);
    step(30);
    // Friction 0 x 0 by default: give the floor's material some.
    scene->getMaterialFromIndex(0)->setDynamicFriction(1.0f);
    step(5);
    std::vector<Report> r;
    for (int i = 0; i < 20; ++i) {
        // Added again before each step. Unopposed, 5 on a mass of 2 would reach about 0.83 in
        // these 20 steps, so the 0.05 bound below shows that friction holds the box.
        b->addForce(Vec3(5, 0, 0));  // below the friction limit of 20
        r = stepReports();
    }
    ASSERT_EQ(r.size(), 1u);
    float sign = r[0].first == b ? 1.0f : -1.0f;
    EXPECT_NEAR(r[0].friction.x * sign, -5.0f, 0.5f);
    EXPECT_LT(std::fabs(b->getLinearVelocity().x), 0.05f);
    EXPECT_TRUE(r[0].pointForces);
    EXPECT_NEAR(r[0].pointForceSum, std::fabs(r[0].normal.y), 0.5f);
}

TEST_F(ContactTest, PairsWithoutFlagsAndPairsWithoutForcesFlag)
{
    phys::Actor* b = box(Vec3(0, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), 1);  // actor group 0: no flags
    EXPECT_TRUE(stepReports().empty());
    // The box already touches the floor from the step before; the new flags must take effect on
    // that existing pair.
    scene->setActorGroupPairFlags(1, 0, phys::NOTIFY_ON_TOUCH);
    auto r = stepReports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].events, uint32_t(phys::NOTIFY_ON_TOUCH));
    EXPECT_EQ(r[0].normal, Vec3());  // no force flag, no sums
    // Set as (1, 0) and read as (0, 1): the order of the groups does not matter.
    EXPECT_EQ(scene->getActorGroupPairFlags(0, 1), uint32_t(phys::NOTIFY_ON_TOUCH));
    (void)b;
}

TEST_F(ContactTest, ReleasesFromACallbackWaitForTheEndOfTheDispatch)
{
    phys::Actor* a = restingBox(1);
    phys::Actor* c = box(Vec3(4, 0.5f, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    c->setGroup(2);
    // Run before the hook is set, so that calls counts the pairs of a single later step.
    step(1);
    int calls = 0;
    bool secondSawDeleted = false;
    recorder.onPair = [&](phys::ContactPair& pair) {
        ++calls;
        // Both boxes are released in the first call, so the second pair holds a released actor
        // whichever pair is reported first.
        if (calls == 1) {
            scene->releaseActor(*a);
            scene->releaseActor(*c);
            scene->releaseActor(*c);  // twice: still one release
            EXPECT_EQ(scene->getNbActors(), 3u);  // not yet
            EXPECT_FALSE(pair.isDeletedActor[0] || pair.isDeletedActor[1]);
        } else {
            secondSawDeleted = pair.isDeletedActor[0] || pair.isDeletedActor[1];
        }
    };
    stepReports();
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(secondSawDeleted);
    EXPECT_EQ(scene->getNbActors(), 1u);
    // The lambda refers to locals of this test, while the recorder lives on until the fixture is
    // destroyed.
    recorder.onPair = nullptr;
    EXPECT_TRUE(stepReports().empty());  // released actors end silently
}

TEST_F(ContactTest, ASleepingPairReportsNothingAndStaysTouching)
{
    phys::Actor* b = restingBox(1);
    step(30);
    b->putToSleep();
    EXPECT_TRUE(stepReports().empty());
    b->wakeUp();
    auto r = stepReports();
    ASSERT_EQ(r.size(), 1u);
    // Touch without start touch shows that sleeping did not end the contact.
    EXPECT_EQ(r[0].events, uint32_t(phys::NOTIFY_ON_TOUCH));
}

}  // namespace
