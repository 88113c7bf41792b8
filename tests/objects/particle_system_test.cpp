// Curves, the curve particles' Verlet step, particle systems (pool, cursor, pause,
// lifetimes, sprites between particles) and culling through a system's sphere. No GL:
// renderers here only record what they are given.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "platform/physics/phys.h"
#include "render/controller_renderer.h"
#include "render/curves.h"
#include "render/node.h"
#include "objects/particle_system.h"
#include "render/renderer.h"

namespace {

LinearCurve curve(std::initializer_list<LinearCurve::Point> points)
{
    LinearCurve c;
    for (const auto& p : points)
        c.insert(p.x, p.y);
    return c;
}

// ---- LinearCurve ----

TEST(LinearCurve, EvaluatesClampedAndLinearBetweenPoints)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        LinearCurve c;
        float x;
        float y;
    };
    const Case cases[] = {
        {"halfway", curve({{0, 1}, {1, 3}}), 0.5f, 2},
        {"before the first point", curve({{0, 1}, {1, 3}}), -1, 1},
        {"on the first point", curve({{0, 1}, {1, 3}}), 0, 1},
        {"on the last point", curve({{0, 1}, {1, 3}}), 1, 3},
        {"after the last point", curve({{0, 1}, {1, 3}}), 2, 3},
        {"inserted out of order", curve({{1, 3}, {0, 1}}), 0.25f, 1.5f},
        {"equal x: the later point is last", curve({{0, 1}, {1, 3}, {1, 5}}), 1, 5},
        {"equal x: the earlier still ends the segment", curve({{0, 1}, {1, 3}, {1, 5}}), 0.5f, 2},
        {"three segments", curve({{0, 0}, {0.1f, 0.25f}, {1, 0}}), 0.55f, 0.125f},
        {"one point", curve({{2, 7}}), -5, 7},
        {"NaN gives the last value", curve({{0, 1}, {1, 3}}), nan, 3},
        {"infinity", curve({{0, 1}, {1, 3}}), inf, 3},
        {"minus infinity", curve({{0, 1}, {1, 3}}), -inf, 1},
        {"empty", LinearCurve(), 0.5f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(c.c.evaluate(c.x), c.y, 1e-6f);
    }
}

TEST(LinearCurve, EqualXKeepsTheOrderOfInsertion)
{
    LinearCurve c = curve({{1, 3}, {0, 1}, {1, 5}, {1, 4}});
    ASSERT_EQ(c.points.size(), 4u);
    EXPECT_EQ(c.points[0].y, 1);
    EXPECT_EQ(c.points[1].y, 3);
    EXPECT_EQ(c.points[2].y, 5);
    EXPECT_EQ(c.points[3].y, 4);
}

// ---- CurveController: one Verlet step ----

TEST(CurveController, OneVerletStep)
{
    const float g = 13.0f * TIMESTEP_SQ;
    static const LinearCurve lift13 = curve({{0, 13}});
    static const LinearCurve liftDown = curve({{0, 20}, {1, 0}});
    static const LinearCurve size = curve({{0, 0.15f}, {1, 1.5f}});
    static const LinearCurve alpha = curve({{0, 0}, {0.1f, 0.25f}, {1, 0}});
    struct Case {
        const char* what;
        Vec3 previous, current;
        float damping;
        const LinearCurve* lift;
        float age, lifetime;
        Vec3 expected;
        bool keep;
    };
    const Case cases[] = {
        {"at rest it falls", {0, 0, 0}, {0, 0, 0}, 1, nullptr, 0, 1, {0, -g, 0}, true},
        {"motion kept whole", {0, 0, 0}, {0.1f, 0, -0.2f}, 1, nullptr, 0, 1, {0.2f, -g, -0.4f}, true},
        {"motion halved", {0, 1, 0}, {0.1f, 1.2f, 0}, 0.5f, nullptr, 0, 1, {0.15f, 1.3f - g, 0}, true},
        {"lift of 13 floats", {0, 0, 0}, {0, 0, 0}, 1, &lift13, 0, 1, {0, 0, 0}, true},
        {"lift 10 at half a second", {0, 0, 0}, {0, 0, 0}, 1, &liftDown, 0.5f, 1, {0, -3 * TIMESTEP_SQ, 0}, true},
        {"no damping: no motion kept", {0, 0, 0}, {1, 1, 1}, 0, nullptr, 0, 1, {1, 1 - g, 1}, true},
        {"at its lifetime it ends", {0, 0, 0}, {0, 0, 0}, 1, nullptr, 1, 1, {0, -g, 0}, false},
        {"no lifetime: ended at once", {0, 0, 0}, {0, 0, 0}, 1, nullptr, 0, 0, {0, -g, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine::simTime = 100.0f;
        CurveController cc(Engine::simTime - c.age, c.lifetime, c.damping, nullptr, nullptr, c.lift);
        Node n;
        n.previousPose.setTranslation(c.previous);
        n.currentPose.setTranslation(c.current);
        EXPECT_EQ(cc.update(&n), c.keep);
        EXPECT_EQ(n.previousPose.translation(), c.current);
        const Vec3 at = n.currentPose.translation();
        EXPECT_NEAR(at.x, c.expected.x, 1e-5f);
        EXPECT_NEAR(at.y, c.expected.y, 1e-5f);
        EXPECT_NEAR(at.z, c.expected.z, 1e-5f);
    }

    // Size by the age in seconds, alpha by the age over the lifetime.
    Engine::simTime = 100.0f;
    CurveController cc(Engine::simTime - 0.5f, 5.0f, 1, &size, &alpha, nullptr);
    Node n;
    cc.update(&n);
    EXPECT_NEAR(n.currentPose.m[0], 0.825f, 1e-5f);
    EXPECT_NEAR(n.currentPose.m[1], 0.25f, 1e-5f);
    // A particle without a lifetime (damage smoke of a car at full health) is at its end.
    CurveController none(Engine::simTime, 0.0f, 1, &size, &alpha, nullptr);
    Node m;
    m.currentPose.m[1] = 0.7f;
    EXPECT_FALSE(none.update(&m));
    EXPECT_EQ(m.currentPose.m[1], 0.0f);
}

TEST(CurveController, FallsAtThirteenWhileTheVelocityDecays)
{
    // Moving up at 1 unit per step with damping 0.9: after n steps the height is the sum
    // of the kept motion, 0.9^k each, minus the pull of every step kept the same way.
    Engine::simTime = 50.0f;
    CurveController cc(Engine::simTime, 10, 0.9f, nullptr, nullptr, nullptr);
    Node n;
    n.previousPose.setTranslation({0, -1, 0});
    double y = 0, v = 1;
    for (int i = 0; i < 60; ++i) {
        Engine::simTime += TIMESTEP;
        ASSERT_TRUE(cc.update(&n));
        v = v * 0.9 - 13.0 * TIMESTEP_SQ;
        y += v;
    }
    EXPECT_NEAR(n.currentPose.m[10], y, 1e-4);
    EXPECT_LT(n.currentPose.m[10] - n.previousPose.m[10], 0) << "falling by now";
}

// ---- ParticleSystem ----

struct Drawn {
    Vec3 at;
    float size, alpha, value;
};

// Records each drawn node's place and values, and the poses begin was given.
struct RecordingRenderer : Renderer {
    void begin(const Pose& v, const Pose& c) override
    {
        ++begins;
        view = v;
        camera = c;
    }
    void draw(Node* n) override
    {
        drawn.push_back({n->worldPose.translation(), n->worldPose.m[0], n->worldPose.m[1], n->worldPose.m[8]});
    }
    void end() override { ++ends; }
    std::vector<Drawn> drawn;
    Pose view, camera;
    int begins = 0, ends = 0;
};

class ParticleSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::srand(7);
        Engine::simTime = 20.0f;
        renderer = new RecordingRenderer;
        renderer->addRef();
    }
    void TearDown() override { renderer->dropRef(); }

    // A system at rest: particles start where the node is and keep still (lift 13).
    CurveParticleSystem* make(int rate, int count, float lifetime)
    {
        auto* s = new CurveParticleSystem(rate, count, 0, nullptr, renderer, nullptr, {0, 0, 0}, 0, lifetime, 0);
        s->liftCurve = &still;
        return s;
    }
    // Steps until the system has spawned `count` in all (at most `limit` steps).
    void stepUntil(ParticleSystem* s, Node* node, int count, int limit = 1000)
    {
        for (int i = 0; i < limit && s->spawned < count; ++i) {
            Engine::simTime += TIMESTEP;
            s->update(node);
        }
        ASSERT_EQ(s->spawned, count);
    }
    float startOf(Node* n) { return static_cast<CurveController*>(n->controller)->startTime; }

    RecordingRenderer* renderer = nullptr;
    LinearCurve still = curve({{0, 13}});
};

TEST_F(ParticleSystemTest, NothingInTheStepOfItsCreationThenAtItsRate)
{
    auto* s = make(30, 10, 100);
    Node node(s);
    s->update(&node);
    EXPECT_EQ(s->spawned, 0) << "the step of its creation";
    // 30 a second is one every second step; even step counts keep off the boundaries.
    for (int steps : {2, 4, 10}) {
        while (Engine::simTime < 20.0f + (steps - 0.5f) * TIMESTEP) {
            Engine::simTime += TIMESTEP;
            s->update(&node);
        }
        EXPECT_EQ(s->spawned, steps / 2) << steps << " steps";
    }
}

TEST_F(ParticleSystemTest, FullRecyclingPoolReusesItsSlotsInRingOrder)
{
    auto* s = make(30, 10, 100);
    s->recycle = true;
    Node node(s);
    stepUntil(s, &node, 10);
    ASSERT_EQ(s->pool.size(), 10u);
    EXPECT_TRUE(s->cursorAtEnd());
    const std::vector<Node*> slots = s->pool;

    stepUntil(s, &node, 11);
    EXPECT_EQ(s->pool, slots) << "the pool never grows past its count";
    EXPECT_EQ(s->cursor, 0u);
    EXPECT_FLOAT_EQ(startOf(slots[0]), Engine::simTime) << "slot 0 restarted for the eleventh";
    stepUntil(s, &node, 12);
    EXPECT_EQ(s->cursor, 1u);
    EXPECT_FLOAT_EQ(startOf(slots[1]), Engine::simTime);
    stepUntil(s, &node, 20);
    EXPECT_EQ(s->cursor, 9u);
    stepUntil(s, &node, 21);
    EXPECT_EQ(s->cursor, 0u) << "from the last slot back to the first";
}

TEST_F(ParticleSystemTest, ParticleStartsWithTheNodesMotionAndItsOwnVelocity)
{
    // The node moves by D a step; particles get velocity (0, 0, -1) and offset 0.05.
    auto* s = new CurveParticleSystem(30, 5, 0, nullptr, renderer, nullptr, {0, 0, -1}, 0, 10, 0.05f);
    s->liftCurve = &still;
    s->particleValue = 0.3f;
    Node node(s);
    const Vec3 D{0.1f, 0, 0};
    node.owner = reinterpret_cast<Car*>(&node);
    for (int i = 0; i < 100 && s->spawned == 0; ++i) {
        Engine::simTime += TIMESTEP;
        node.previousPose = node.currentPose;
        node.currentPose.setTranslation(node.currentPose.translation() + D);
        s->update(&node);
    }
    ASSERT_EQ(s->pool.size(), 1u);
    Node* p = s->pool[0];
    // Spawned at E + D + 0.05 v and stepped once in the same update by that motion.
    const Vec3 e = node.currentPose.translation();
    const Vec3 first = D + Vec3(0, 0, -1) * 0.05f;
    const Vec3 expected = e + first * 2.0f;
    EXPECT_NEAR(p->currentPose.m[9], expected.x, 1e-5f);
    EXPECT_NEAR(p->currentPose.m[10], expected.y, 1e-5f);
    EXPECT_NEAR(p->currentPose.m[11], expected.z, 1e-5f);
    EXPECT_EQ(p->mode, NODE_PARTICLE);
    EXPECT_EQ(p->currentPose.m[1], 1.0f) << "alpha 1 without an alpha curve";
    EXPECT_FLOAT_EQ(p->currentPose.m[8], 0.3f);
    EXPECT_EQ(p->owner, node.owner);
    EXPECT_EQ(p->renderer, renderer);
    EXPECT_EQ(p->worldPose.translation(), p->currentPose.translation());
}

TEST_F(ParticleSystemTest, PausedSystemEmitsNothingWhileItsParticlesLiveOn)
{
    static const LinearCurve fade = curve({{0, 1}, {1, 0}});
    auto* s = make(30, 10, 1.0f);
    s->recycle = true;
    s->alphaCurve = &fade;
    Node node(s);
    stepUntil(s, &node, 3);
    s->paused = true;
    const float alphaBefore = s->pool[0]->currentPose.m[1];
    for (int i = 0; i < 20; ++i) {
        Engine::simTime += TIMESTEP;
        EXPECT_TRUE(s->update(&node));
    }
    EXPECT_EQ(s->spawned, 3);
    EXPECT_EQ(s->pool.size(), 3u);
    EXPECT_LT(s->pool[0]->currentPose.m[1], alphaBefore) << "still fading";

    // Unpaused (the car restarts the time base), emission goes on.
    s->paused = false;
    s->nextSpawn = Engine::simTime - s->interval;
    stepUntil(s, &node, 4);
}

TEST_F(ParticleSystemTest, DeadParticlesAreParkedAndTheCursorMovesToThem)
{
    auto* s = make(30, 3, 0.1f);  // each lives 6 steps; one every second step
    s->recycle = true;
    s->continuous = false;
    Node node(s);
    stepUntil(s, &node, 3);
    ASSERT_TRUE(s->cursorAtEnd());
    for (int i = 0; i < 5; ++i) {
        Engine::simTime += TIMESTEP;
        s->update(&node);
    }
    Node* first = s->pool[0];
    EXPECT_FALSE(first->visible) << "the first has died by now";
    EXPECT_FALSE(first->interpolate);
    EXPECT_EQ(s->pool.size(), 3u) << "parked, not deleted";
}

TEST_F(ParticleSystemTest, EndsAfterItsEmissionByTheRules)
{
    struct Case {
        const char* what;
        bool continuous, recycle, paused;
        int aliveSteps;  // steps after the last spawn that it still lives; -1 forever
    };
    // Lifetime 0.1 s: a recycling system waits that long (plus one step) after its
    // last spawn time; a plain one ends at once.
    const Case cases[] = {
        {"plain: ends with its last spawn", false, false, false, 0},
        {"recycling: waits for its last particle", false, true, false, 7},
        {"continuous: never", true, true, false, -1},
        {"paused, emission ended: a pause alone keeps nothing", false, true, true, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine::simTime = 20.0f;
        auto* s = make(30, 3, 0.1f);
        s->continuous = c.continuous;
        s->recycle = c.recycle;
        Node node(s);
        for (int i = 0; i < 100 && s->spawned < 3; ++i) {
            Engine::simTime += TIMESTEP;
            if (!s->update(&node) && s->spawned < 3)
                ADD_FAILURE() << "ended while emitting";
        }
        s->paused = c.paused;
        int alive = 0;
        while (alive < 50) {
            Engine::simTime += TIMESTEP;
            if (!s->update(&node))
                break;
            ++alive;
        }
        if (c.aliveSteps < 0)
            EXPECT_EQ(alive, 50);
        else
            EXPECT_NEAR(alive, c.aliveSteps, 1);
    }
}

TEST_F(ParticleSystemTest, RefusedValuesMakeASystemThatEmitsNothing)
{
    for (int rate : {0, -5}) {
        SCOPED_TRACE(rate);
        auto* s = make(rate, 10, 1);
        Node node(s);
        Engine::simTime += 1;
        EXPECT_FALSE(s->update(&node));
        EXPECT_TRUE(s->pool.empty());
    }
    auto* notANumber =
        new CurveParticleSystem(10, 10, 0, nullptr, renderer, nullptr, {0, 0, 0}, 0, std::nanf(""), 0);
    Node node(notANumber);
    Engine::simTime += 1;
    EXPECT_FALSE(notANumber->update(&node));

    // A continuous system of no particles has nothing to reuse.
    auto* empty = make(30, 0, 1);
    Node other(empty);
    for (int i = 0; i < 10; ++i) {
        Engine::simTime += TIMESTEP;
        EXPECT_TRUE(empty->update(&other));
    }
    EXPECT_TRUE(empty->pool.empty());
}

TEST_F(ParticleSystemTest, RendersItsParticlesAndWithRecycleTheSpritesBetweenThem)
{
    auto* s = make(30, 3, 100);
    Node node(s);
    stepUntil(s, &node, 3);
    // Spread them out: sizes 1, 2, 3 and alphas 0.9, 0.5, 0 (the last faded out).
    const float alphas[3] = {0.9f, 0.5f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        Node* p = s->pool[static_cast<size_t>(i)];
        p->currentPose.setTranslation({static_cast<float>(i), 0, 0});
        p->currentPose.m[0] = static_cast<float>(i + 1);
        p->currentPose.m[1] = alphas[i];
        p->worldPose = p->currentPose;
    }
    Pose view;
    view.setTranslation({0, 0, -10});
    s->render(view);
    ASSERT_EQ(renderer->drawn.size(), 3u) << "no sprites between them without recycle";
    EXPECT_EQ(renderer->begins, 1);
    EXPECT_EQ(renderer->ends, 1);
    EXPECT_NEAR(renderer->camera.m[11], 10, 1e-6f) << "the camera is the view's inverse";

    renderer->drawn.clear();
    s->recycle = true;
    s->render(view);
    // Three particles and the one pair whose lower alpha is above 0.001.
    ASSERT_EQ(renderer->drawn.size(), 4u);
    const Drawn& between = renderer->drawn[1];
    EXPECT_EQ(between.at, (Vec3{0.5f, 0, 0}));
    EXPECT_FLOAT_EQ(between.size, 1.5f);
    EXPECT_FLOAT_EQ(between.alpha, 0.5f);

    // An invisible particle is drawn neither itself nor in pairs.
    renderer->drawn.clear();
    s->pool[1]->visible = false;
    s->render(view);
    EXPECT_EQ(renderer->drawn.size(), 2u);
}

// ---- the system's sphere ----

class SystemSphere : public ParticleSystemTest {
protected:
    void SetUp() override
    {
        ParticleSystemTest::SetUp();
        world = new AgeiaSim(nullptr);
        ASSERT_TRUE(world->hasScene());
    }
    void TearDown() override
    {
        delete world;
        ParticleSystemTest::TearDown();
    }

    // Nodes that culling finds in the box of half size h around c.
    std::vector<Node*> cullBox(Vec3 c, float h)
    {
        const float planes[24] = {1, 0, 0, h - c.x, -1, 0, 0, h + c.x, 0, 1, 0, h - c.y,
                                  0, -1, 0, h + c.y, 0, 0, 1, h - c.z, 0, 0, -1, h + c.z};
        int count = 0;
        Node** found = world->cull(&count, planes, 0xFFFFFFFFu);
        return std::vector<Node*>(found, found + count);
    }

    AgeiaSim* world = nullptr;
};

TEST_F(SystemSphere, CullingFindsTheSystemThroughItsSphereWhichFollowsItsParticles)
{
    auto* s = new CurveParticleSystem(30, 5, 0, world->scene, renderer, nullptr, {0, 0, 0}, 0, 100, 0);
    s->liftCurve = &still;
    auto* node = new Node(s);
    ParticleSystem::attach(node, {50, 0, 0}, s, 10);
    ASSERT_NE(s->ownActor, nullptr);
    const phys::Shape* shape = s->ownActor->getShapes()[0];
    EXPECT_EQ(shape->getGroup(), CollisionGroups::getGroup("NC"));
    EXPECT_TRUE(s->ownActor->readBodyFlag(phys::BODY_KINEMATIC));
    ASSERT_NE(shape->getType(), phys::ShapeType::Box);
    EXPECT_NE(dynamic_cast<ControllerRendererFor<ParticleSystem>*>(node->renderer), nullptr);
    EXPECT_EQ(node->currentPose.translation(), (Vec3{50, 0, 0}));

    // Its sphere reaches 10 from its centre: a box 8 beyond it still meets it.
    EXPECT_EQ(cullBox({50, 0, 0}, 1), std::vector<Node*>{node});
    EXPECT_EQ(cullBox({68, 0, 0}, 9), std::vector<Node*>{node});
    EXPECT_TRUE(cullBox({0, 0, 0}, 20).empty());

    // The node moves away; the sphere follows only once a particle lives and the node
    // is farther than a quarter of the radius from where the sphere was put.
    node->currentPose.setTranslation({52, 0, 0});
    node->previousPose = node->currentPose;
    Engine::simTime += TIMESTEP;
    s->update(node);
    EXPECT_EQ(s->actorPosition, (Vec3{50, 0, 0})) << "no particle yet";
    stepUntil(s, node, 1);
    EXPECT_EQ(s->actorPosition, (Vec3{50, 0, 0})) << "2 is within a quarter of 10";
    node->currentPose.setTranslation({0, 0, 0});
    node->previousPose = node->currentPose;
    Engine::simTime += TIMESTEP;
    s->update(node);
    EXPECT_EQ(s->actorPosition, (Vec3{0, 0, 0}));
    EXPECT_EQ(cullBox({0, 0, 0}, 1), std::vector<Node*>{node});

    const uint32_t actors = world->scene->getNbActors();
    delete node;  // the system with it, and its sphere
    EXPECT_EQ(world->scene->getNbActors(), actors - 1);
}

}  // namespace
