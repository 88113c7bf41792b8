// Particle emitters with the scene manager and the physics world: spawn times and
// counts by game steps, particles as scene nodes with ids, owners and bodies, attached
// emitters and their ring, drift, the sprites between ring particles drawn through the
// controller renderer, sparks and their gravity.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/render/gl_fixture.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "objects/projectile.h"
#include "platform/physics/phys.h"
#include "render/controller_renderer.h"
#include "render/material.h"
#include "render/node.h"
#include "objects/particles.h"
#include "render/renderer.h"
#include "render/scene_manager.h"

namespace {

// Records what it is asked to draw.
struct RecordingRenderer : Renderer {
    // Keeps only the second pose, the camera's place in the world, and ignores the view.
    void begin(const Pose&, const Pose& c) override
    {
        ++begins;
        camera = c;
    }
    // Stores a copy of the pose, so the record stays valid when the node moves or is deleted.
    void draw(Node* n) override { drawn.push_back(n->worldPose); }
    void end() override { ++ends; }
    std::vector<Pose> drawn;
    Pose camera;
    int begins = 0, ends = 0;
};

// Runs emitters with a recording renderer in place of real drawing. step() moves the clock and
// updates the scene manager but does not call world->simulate, so what the tests see comes from
// the controllers and not from bodies in flight.
class EmitterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scene manager sets up GL state for its shadows.
        ASSERT_TRUE(gltest::ensureContext()) << "no GL context: is DISPLAY set to a running X server?";
        std::srand(11);
        // Spawn and end times are reckoned from this shared clock, so every test starts it at the
        // same value.
        Engine::simTime = 30.0f;
        world = new AgeiaSim(nullptr);
        ASSERT_TRUE(world->hasScene());
        scene = world->scene;
        // As the game sets up its world: the culling spheres collide with nothing.
        nc = CollisionGroups::getGroup("NC");
        for (int g = 0; g < 32; ++g)
            scene->setGroupCollisionFlag(static_cast<uint16_t>(nc), static_cast<uint16_t>(g), false);
        sm = new SceneManager(world);
        renderer = new RecordingRenderer;
        // The fixture's own reference keeps the recorder readable after the nodes that drew
        // through it are gone.
        renderer->addRef();
        material = new Material(1, 1, 1, 1);
        material->addRef();
        // Counted after the world and scene manager are made, so the tests compare only the bodies
        // they add themselves.
        baseActors = scene->getNbActors();
    }
    void TearDown() override
    {
        delete sm;
        delete world;
        // Null if SetUp stopped early, and a method cannot be called on that.
        if (renderer)
            renderer->dropRef();
        if (material)
            material->dropRef();
    }

    // An emitter of resting particles in group NC, in the scene manager on its own node.
    ParticleEmitter* emitter(int count, float rate, float lifetime, Node** nodeOut = nullptr)
    {
        // The returned pointer is good only while the node keeps the emitter. A test that reads it
        // after the emitter has ended must take a reference first.
        auto* e = new ParticleEmitter({0, 0, 0}, 0, scene, renderer, material, count, rate, 0, lifetime, 0, nc);
        auto* n = new Node(e);
        sm->addNode(n);
        if (nodeOut)
            *nodeOut = n;
        return e;
    }
    void options(ParticleEmitter* e)
    {
        // Size is 0.5 plus the age and alpha 0.8 minus half the age, so at 0.4 s a particle has
        // size 0.9 and alpha 0.6.
        const float size[3] = {0.5f, 1, 0}, alpha[3] = {0.8f, -0.5f, 0}, lift[3] = {12.8f, 0, 0};
        e->setOptions({0, 0, 0}, lift, 0, size, alpha, false, false);
    }
    void step(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            Engine::simTime += TIMESTEP;
            sm->update();
        }
    }
    bool inDynamicList(const Node* n) const
    {
        // Compares addresses and does not read through n, so it may be asked about a node that has
        // already been removed.
        for (const Node* d : sm->dynamicNodes)
            if (d == n)
                return true;
        return false;
    }
    // A body finds its node through the user data of its first shape, so it must have a shape. The
    // result is null once a ring particle has ended.
    static Node* nodeOf(phys::Actor* a) { return static_cast<Node*>(a->getShapes()[0]->getUserData()); }

    AgeiaSim* world = nullptr;
    phys::Scene* scene = nullptr;
    SceneManager* sm = nullptr;
    RecordingRenderer* renderer = nullptr;
    Material* material = nullptr;
    int nc = 1;
    uint32_t baseActors = 0;
};

TEST_F(EmitterTest, SpawnsByGameStepsAtItsRateUntilItsCount)
{
    // An emitter leaves the list when its count is reached or when it is refused, so alive is
    // false in both cases.
    struct Case {
        const char* what;
        float rate;
        int count;
        int steps;  // game steps after the step of its creation
        int spawned;
        bool alive;
    };
    // Step counts keep off the steps where rounding decides (a spawn exactly due).
    const Case cases[] = {
        {"the step of its creation: nothing", 1000, 10, 0, 0, true},
        {"1000 a second: all ten in one step", 1000, 10, 2, 10, false},
        {"30 a second: one every second step", 30, 5, 2, 1, true},
        {"30 a second after 4 steps", 30, 5, 4, 2, true},
        {"30 a second after 10 steps", 30, 5, 10, 5, false},
        {"a rate of 0 is refused", 0, 5, 10, 0, false},
        {"a count below 0 is refused", 30, -3, 10, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting every case at the same time gives them the same rounding in their spawn times.
        Engine::simTime = 30.0f;
        Node* node = nullptr;
        ParticleEmitter* e = emitter(c.count, c.rate, 10, &node);
        e->addRef();  // outlives its node
        // Updates without moving the clock, so no time has passed and nothing may spawn yet.
        sm->update();  // the step of its creation
        step(c.steps);
        EXPECT_EQ(e->spawned, c.spawned);
        EXPECT_EQ(inDynamicList(node), c.alive);
        EXPECT_EQ(scene->getNbActors(), baseActors + static_cast<uint32_t>(c.spawned)) << "one body a particle";
        // Given back before the clean-up. For an emitter that has ended this may be the last
        // reference, so e is not used again.
        e->dropRef();
        // Walks a copy of the list, because removeNode changes the list itself and would upset a
        // loop running over it.
        for (Node* n : std::vector<Node*>(sm->dynamicNodes))
            sm->removeNode(n);
        EXPECT_EQ(scene->getNbActors(), baseActors) << "the particles' controllers own their bodies";
    }
}

TEST_F(EmitterTest, ParticlesLiveOnAsSceneNodesWithIdsOwnerAndBodies)
{
    Node* node = nullptr;
    ParticleEmitter* e = emitter(3, 1000, 0.5f, &node);
    options(e);
    e->particleValue = 0.4f;
    // Only the address of this variable matters. It is compared below, and nothing may read a Car
    // through it.
    int ownerTag = 0;
    node->owner = reinterpret_cast<Car*>(&ownerTag);
    node->currentPose.setTranslation({1, 2, 3});
    node->previousPose = node->currentPose;
    // At 1000 a second a spawn falls due every millisecond, far less than a step, so two steps are
    // ample for three particles.
    step(2);
    EXPECT_FALSE(inDynamicList(node)) << "its count reached, it ends at once";
    ASSERT_EQ(sm->dynamicNodes.size(), 3u);
    for (Node* p : sm->dynamicNodes) {
        EXPECT_EQ(p->mode, NODE_PARTICLE);
        EXPECT_NE(p->id, 0);
        EXPECT_EQ(sm->findNode(p->id), p);
        EXPECT_EQ(p->renderer, renderer);
        EXPECT_EQ(p->material, material);
        // Element 8 of a particle's pose carries its value, element 0 its size and element 1 its
        // alpha.
        EXPECT_FLOAT_EQ(p->currentPose.m[8], 0.4f);
        EXPECT_EQ(p->owner, reinterpret_cast<Car*>(&ownerTag));
        auto* driven = dynamic_cast<DrivenProjectile*>(p->controller);
        ASSERT_NE(driven, nullptr);
        phys::Actor* body = driven->actor;
        // A free particle's controller owns the body, so the body leaves the scene together with
        // the particle. Ring particles differ in this.
        EXPECT_TRUE(driven->ownsActor);
        EXPECT_EQ(nodeOf(body), p);
        EXPECT_EQ(body->getUserId(), static_cast<uint32_t>(p->id)) << "contacts are credited to the owner";
        EXPECT_EQ(body->getShapes()[0]->getGroup(), nc);
        EXPECT_FLOAT_EQ(body->getShapes()[0]->isSphere()->getRadius(), 0.5f);
        EXPECT_NEAR(body->getMass(), 0.001f, 1e-6f);
        // Size and alpha follow the curves of the particle's age.
        const float age = Engine::simTime - driven->startTime;
        EXPECT_NEAR(p->currentPose.m[0], 0.5f + age, 1e-5f);
        EXPECT_NEAR(p->currentPose.m[1], 0.8f - 0.5f * age, 1e-5f);
    }
    // The ids are copied now because the nodes are gone after the next steps and can only be
    // looked up by number.
    const std::vector<int32_t> ids = {sm->dynamicNodes[0]->id, sm->dynamicNodes[1]->id};
    step(40);  // past their 0.5 s
    EXPECT_TRUE(sm->dynamicNodes.empty());
    EXPECT_EQ(sm->findNode(ids[0]), nullptr);
    EXPECT_EQ(scene->getNbActors(), baseActors);
}

TEST_F(EmitterTest, AttachedEmitterKeepsItsRingUntilItsLastParticle)
{
    Node* node = nullptr;
    ParticleEmitter* e = emitter(4, 1000, 0.5f, &node);
    options(e);
    e->attach(node, {5, 0, 0});
    ASSERT_NE(e->ownActor, nullptr);
    EXPECT_EQ(nodeOf(e->ownActor), node);
    // The sphere for culling has radius 5 here, although the particles have size 0.5.
    EXPECT_FLOAT_EQ(e->ownActor->getShapes()[0]->isSphere()->getRadius(), 5.0f);
    EXPECT_EQ(e->ownActor->getShapes()[0]->getGroup(), nc);
    // Attaching replaces the node's renderer with one that draws through the emitter, since ring
    // particles are not in the lists to be drawn by themselves.
    EXPECT_NE(dynamic_cast<ControllerRendererFor<ParticleEmitter>*>(node->renderer), nullptr);
    EXPECT_EQ(node->material, material);
    EXPECT_EQ(node->previousPose.translation(), (Vec3{5, 0, 0}));

    step(2);
    ASSERT_EQ(e->ring.size(), 4u);
    EXPECT_EQ(sm->dynamicNodes, std::vector<Node*>{node}) << "ring particles stay out of the lists";
    std::vector<int32_t> ids;
    for (phys::Actor* body : e->ring) {
        Node* p = nodeOf(body);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(sm->findNode(p->id), p);
        ids.push_back(p->id);
        // The emitter keeps the bodies of its ring, so a particle that ends must not release its
        // own.
        EXPECT_FALSE(static_cast<ProjectileController*>(p->controller)->ownsActor);
        EXPECT_EQ(p->worldPose.translation(), p->currentPose.translation());
    }
    // Four particle bodies and the emitter's sphere.
    EXPECT_EQ(scene->getNbActors(), baseActors + 5);

    // The sphere follows the node.
    node->currentPose.setTranslation({7, 1, 0});
    step();
    EXPECT_EQ(e->ownActor->getGlobalPosition(), (Vec3{7, 1, 0}));

    // Alive for its particles' lifetime after its last spawn time, then gone with them.
    const float end = e->nextSpawn + e->lifetime;
    // Stops a millisecond short of the end, where rounding would decide whether the emitter is
    // still there. The two steps after the loop go safely past it.
    while (Engine::simTime + TIMESTEP < end - 1e-3f) {
        step();
        ASSERT_TRUE(inDynamicList(node));
    }
    step(2);
    EXPECT_TRUE(sm->dynamicNodes.empty());
    EXPECT_EQ(scene->getNbActors(), baseActors);
    for (int32_t id : ids)
        EXPECT_EQ(sm->findNode(id), nullptr);
}

TEST_F(EmitterTest, RingParticleThatEndsStopsWhereItIsUntilTheEmitterGoes)
{
    // Two particles 0.25 s apart, each living 0.4 s: the first ends while the emitter
    // still waits for the second.
    Node* node = nullptr;
    ParticleEmitter* e = emitter(2, 4, 0.4f, &node);
    options(e);
    e->attach(node, {0, 0, 0});
    // The second particle is due after 0.25 s, about 15 steps. The limit of 60 only keeps a
    // failure from looping forever.
    for (int i = 0; i < 60 && e->ring.size() < 2; ++i)
        step();
    ASSERT_EQ(e->ring.size(), 2u);
    // Read while the first particle still has a node.
    const int32_t id = nodeOf(e->ring[0])->id;
    // The end of the particle shows as a null node on its body, while the body itself stays in the
    // ring.
    for (int i = 0; i < 60 && nodeOf(e->ring[0]); ++i)
        step();
    ASSERT_NE(nodeOf(e->ring[1]), nullptr) << "the second particle still flies";
    EXPECT_TRUE(e->ring[0]->readBodyFlag(phys::BODY_KINEMATIC)) << "it stops where it is";
    EXPECT_EQ(sm->findNode(id), nullptr);
    EXPECT_TRUE(inDynamicList(node)) << "the emitter waits out its lifetime";
    // Both particle bodies, the stopped one included, and the sphere. Removing the node below must
    // take out all three.
    EXPECT_EQ(scene->getNbActors(), baseActors + 3);
    sm->removeNode(node);
    EXPECT_EQ(scene->getNbActors(), baseActors);
}

TEST_F(EmitterTest, DriftKeepsTheNodeMoving)
{
    Node* node = nullptr;
    ParticleEmitter* e = emitter(1, 1, 1, &node);
    e->drift = 0.5f;
    node->previousPose.setTranslation({0, 0, 0});
    node->currentPose.setTranslation({1, 0, 2});
    // The last move was (1, 0, 2). Half of it is added to the current pose, giving (1.5, 0, 3),
    // and the old current pose becomes the previous one.
    e->update(node);
    EXPECT_EQ(node->previousPose.translation(), (Vec3{1, 0, 2}));
    EXPECT_EQ(node->currentPose.translation(), (Vec3{1.5f, 0, 3}));
    // With interpolation on, a second call would have moved the node on to (1.75, 0, 3.5).
    node->interpolate = false;
    e->update(node);
    EXPECT_EQ(node->currentPose.translation(), (Vec3{1.5f, 0, 3})) << "only for interpolated nodes";
}

TEST_F(EmitterTest, ControllerRendererDrawsTheSpritesBetweenRingParticles)
{
    Node* node = nullptr;
    ParticleEmitter* e = emitter(3, 1000, 5.0f, &node);
    options(e);
    e->attach(node, {0, 0, 0});
    step(2);
    ASSERT_EQ(e->ring.size(), 3u);
    // The last particle is invisible, so the two pairs it belongs to must drop out.
    const float alphas[3] = {0.6f, 0.3f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        Node* p = nodeOf(e->ring[static_cast<size_t>(i)]);
        p->currentPose.setTranslation({static_cast<float>(2 * i), 0, 0});
        // The previous poses lie 1 higher than the current ones. The sprite expected at y 0 shows
        // that the current poses are used.
        p->previousPose.setTranslation({static_cast<float>(2 * i), 1, 0});
        p->currentPose.m[0] = static_cast<float>(i + 1);
        p->currentPose.m[1] = alphas[i];
        p->currentPose.m[8] = 0.2f * static_cast<float>(i);
    }
    Pose view;
    view.setTranslation({0, 0, -20});
    // Differs from the view on purpose, so the check on the recorded camera shows that the two
    // poses are not swapped on the way.
    Pose cameraWorld;
    cameraWorld.setTranslation({0, 0, 20});
    node->renderer->begin(view, cameraWorld);
    node->renderer->draw(node);
    node->renderer->end();
    EXPECT_EQ(renderer->begins, 1);
    EXPECT_EQ(renderer->ends, 1);
    EXPECT_NEAR(renderer->camera.m[11], 20, 1e-5f);
    // Of the three pairs only (0, 1) keeps an alpha of 0.001 or more.
    ASSERT_EQ(renderer->drawn.size(), 1u);
    const Pose& m = renderer->drawn[0];
    // Halfway between the particles at x 0 and 2. Size 1.5 and value 0.1 are also averages, while
    // alpha 0.3 equals the lower of 0.6 and 0.3.
    EXPECT_EQ(m.translation(), (Vec3{1, 0, 0}));
    EXPECT_FLOAT_EQ(m.m[0], 1.5f);
    EXPECT_FLOAT_EQ(m.m[1], 0.3f);
    EXPECT_FLOAT_EQ(m.m[8], 0.1f);

    // A node of another controller kind draws nothing through it.
    struct Other : NodeController {
        bool update(Node*) override { return false; }
    };
    Node other(new Other);
    node->renderer->draw(&other);
    EXPECT_EQ(renderer->drawn.size(), 1u);
}

TEST_F(EmitterTest, SparksFallFromRestAndLiveTheirLifetime)
{
    auto* sparks = new SparkEmitter({0, 0, 0}, renderer);
    // With no velocity and no speed of its own a spark starts at rest, so gravity alone explains
    // where it is.
    sparks->minSpeed = sparks->maxSpeed = 0;
    auto* node = new Node(sparks);
    sm->addNode(node);
    sparks->attach({0, 4, 0}, scene, node, material);
    ASSERT_NE(sparks->ownActor, nullptr);
    EXPECT_FLOAT_EQ(sparks->ownActor->getShapes()[0]->isSphere()->getRadius(), 0.5f);
    EXPECT_EQ(nodeOf(sparks->ownActor), node);
    EXPECT_NE(dynamic_cast<ControllerRendererFor<SparkEmitter>*>(node->renderer), nullptr);
    EXPECT_EQ(node->material, material);

    sm->update();
    EXPECT_TRUE(sparks->sparks.empty()) << "the step of its creation";
    // One spark every 0.01 s from the next step or the one after (rounding decides).
    for (int i = 0; i < 2 && sparks->sparks.empty(); ++i)
        step();
    ASSERT_FALSE(sparks->sparks.empty());
    // Kept to follow one spark. Once it has ended the pointer may only be compared, not read.
    const Node* first = sparks->sparks[0];
    EXPECT_NEAR(first->currentPose.m[10], 4 - 13 * TIMESTEP_SQ, 1e-6f) << "spawned at rest and stepped once";
    EXPECT_EQ(first->worldPose.translation(), first->currentPose.translation());
    EXPECT_EQ(first->mode, NODE_PARTICLE);
    step();
    // Each step repeats the last move and adds one more unit of gravity, so the drops of 1 and 2
    // units make 3 in all.
    EXPECT_NEAR(first->currentPose.m[10], 4 - 3 * 13 * TIMESTEP_SQ, 1e-6f) << "Verlet: 1, then 2 x 1";
    step();
    EXPECT_EQ(sparks->spawned, 3) << "its count";
    ASSERT_EQ(sparks->sparks.size(), 3u);

    // Drawn by the emitter, in list order.
    Pose view;
    node->renderer->begin(view, view);
    node->renderer->draw(node);
    ASSERT_EQ(renderer->drawn.size(), 3u);
    EXPECT_EQ(renderer->drawn[0].translation(), first->currentPose.translation());

    // 0.1 s each (6 steps from its spawn, 2 of them taken), and the emitter lasts as
    // long as its last one.
    const uint32_t withSphere = scene->getNbActors();
    step(3);
    EXPECT_EQ(sparks->sparks[0], first) << "5 steps old";
    // Goes from 5 steps to 7 and skips the sixth, which falls on 0.1 s, where rounding decides.
    step(2);
    EXPECT_NE(sparks->sparks[0], first) << "7 steps old: gone";
    step(4);
    EXPECT_TRUE(sm->dynamicNodes.empty());
    EXPECT_EQ(scene->getNbActors(), withSphere - 1) << "its sphere went with it";
}

TEST_F(EmitterTest, SparksAreFoundByCullingAsFarAsTheyFly)
{
    struct Case {
        Vec3 velocity;
        float maxSpeed, lifetime, radius;
    };
    // Its sphere: 0.5, or the reach of the fastest spark in its lifetime.
    const Case cases[] = {{{0, 0, 0}, 0, 0.1f, 0.5f}, {{0, 5, 0}, 5, 0.1f, 1.0f}, {{3, 0, 4}, 8, 0.3f, 3.9f}};
    for (const Case& c : cases) {
        auto* sparks = new SparkEmitter(c.velocity, renderer);
        // Speed and lifetime have to be set before attach(), which makes the sphere from them.
        sparks->maxSpeed = c.maxSpeed;
        sparks->lifetime = c.lifetime;
        auto* node = new Node(sparks);
        sm->addNode(node);
        sparks->attach({0, 4, 0}, scene, node, material);
        ASSERT_NE(sparks->ownActor, nullptr);
        EXPECT_FLOAT_EQ(sparks->ownActor->getShapes()[0]->isSphere()->getRadius(), c.radius);
        sm->removeNode(node);
    }
    EXPECT_EQ(scene->getNbActors(), baseActors);
}

// Needs neither a window nor a physics scene, as the controller is called directly on a node
// outside any scene manager.
TEST(GravityController, VerletStepOfTheTranslation)
{
    const float g = 13 * TIMESTEP_SQ;
    struct Case {
        Vec3 previous, current, expected;
    };
    // The new place is twice the current one minus the previous one, less g in y. In the last row
    // x is 2 x 4 - 5 = 3 and z is 2 x 6 - 5 = 7.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, -g, 0}},
        {{0, 0, 0}, {1, 2, 3}, {2, 4 - g, 6}},
        {{5, 5, 5}, {4, 5, 6}, {3, 5 - g, 7}},
    };
    Engine::simTime = 3;
    for (const Case& c : cases) {
        GravityController gc(3.5f);
        Node n;
        n.previousPose.setTranslation(c.previous);
        n.currentPose.setTranslation(c.current);
        // The size shares the pose with the translation. The step must leave it alone and carry it
        // over into the world pose.
        n.currentPose.m[0] = 0.02f;
        EXPECT_TRUE(gc.update(&n));
        EXPECT_EQ(n.previousPose.translation(), c.current);
        EXPECT_NEAR(n.currentPose.m[9], c.expected.x, 1e-6f);
        EXPECT_NEAR(n.currentPose.m[10], c.expected.y, 1e-6f);
        EXPECT_NEAR(n.currentPose.m[11], c.expected.z, 1e-6f);
        EXPECT_EQ(n.worldPose.translation(), n.currentPose.translation());
        EXPECT_EQ(n.worldPose.m[0], 0.02f);
    }
    // The end time equals the clock, which already counts as ended. The controllers above end at
    // 3.5 and still run.
    GravityController ended(3.0f);
    Node n;
    EXPECT_FALSE(ended.update(&n)) << "at its end time";
}

}  // namespace
