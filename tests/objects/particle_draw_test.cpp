// Particles drawn through the scene manager in a window of their own: a system's
// particles with their size and alpha, found through the system's sphere, emitter
// particles found through their bodies, and (for a person to look at) a frame of the
// game's own smoke, dust, sparks and glow.
//
// CV_PARTICLES_SCREENSHOT=<file.png> writes that frame.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "tests/render/gl_fixture.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "platform/physics/phys.h"
#include "render/buffers.h"
#include "render/curves.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/particle_renderers.h"
#include "objects/particle_system.h"
#include "objects/particles.h"
#include "render/scene_manager.h"
#include "render/setup.h"
#include "render/textures.h"
#include "render/view.h"
#include "tests/support/test_window.h"

namespace {

constexpr int W = 320;
constexpr int H = 240;

bool openWindow() { return testsupport::openWindow(W, H); }

// Builds a curve by inserting the points in the order given. The tests use a one-point curve such
// as {{0, 1}} for a value that stays the same over a particle's age.
LinearCurve curve(std::initializer_list<LinearCurve::Point> points)
{
    LinearCurve c;
    for (const auto& p : points)
        c.insert(p.x, p.y);
    return c;
}

// Gives each test its own physics world, scene manager, camera, renderer and white material. A
// test adds nodes, calls frame() to step and draw, then reads pixels back from the window.
class ParticleScene : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openWindow()) << "no GL context: is DISPLAY set to a running X server?";
        // A fixed seed makes whatever draws from std::rand repeat from run to run.
        std::srand(5);
        // The clock is shared by the whole program and frame() moves it on, so it is set back here
        // for every test.
        Engine::simTime = 40.0f;
        world = new AgeiaSim(nullptr);
        // The loop below reads world->scene, so a missing scene has to end the set-up here.
        ASSERT_TRUE(world->hasScene());
        const int nc = CollisionGroups::getGroup("NC");
        // Switches off contacts between NC and the groups 0 to 31, its own included, so bodies in
        // NC push nothing.
        for (int g = 0; g < 32; ++g)
            world->scene->setGroupCollisionFlag(static_cast<uint16_t>(nc), static_cast<uint16_t>(g), false);
        registerParticleTexCoords();
        sm = new SceneManager(world);
        camera = new Node;
        camera->currentPose.setTranslation({0, 0, 10});
        // Equal poses leave nothing to interpolate, so the camera stands still at z 10 and looks
        // towards negative z.
        camera->previousPose = camera->currentPose;
        sm->camera = camera;
        smoke = new ParticleRenderer(true, 0, false);
        // The fixture holds a reference of its own, so the renderer outlives the nodes that use
        // it. TearDown gives it back.
        smoke->addRef();
        white = new Material(1, 1, 1, 1);
        // Blended white over black turns alpha straight into brightness, which is what the tests
        // measure.
        white->blend = Material::BLEND_BLENDED;
        white->addRef();
    }
    void TearDown() override
    {
        // The scene manager was built on the world and uses the camera, so it goes before both.
        delete sm;
        delete camera;
        delete world;
        // Still null if SetUp stopped at a failed assertion. Deleting null is harmless, but a
        // method call on it is not.
        if (smoke)
            smoke->dropRef();
        if (white)
            white->dropRef();
        GeomHandler::clear();
        MaterialHandler::clear();
        TexHandler::clear();
        SurfHandler::clear();
        VertexBuffer::bindName(0);
        IndexBuffer::bindName(0);
        AttribArray::resetBindings();
        // GL keeps an error flag until it is read, so this one check also reports errors raised
        // earlier in the test.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A system holding one still particle of size 1 and the given alpha at `at`.
    CurveParticleSystem* stillParticle(Vec3 at, const LinearCurve* alpha)
    {
        auto* s = new CurveParticleSystem(30, 1, 0, world->scene, smoke, white, {0, 0, 0}, 0, 1000, 0);
        // The system keeps the addresses of its curves. These are fixture members, which are
        // destroyed only after TearDown has deleted the scene manager.
        s->sizeCurve = &sizeOne;
        s->alphaCurve = alpha;
        // This lift, with no damping, keeps the particle in place, and the pixel positions in the
        // tests depend on that.
        s->liftCurve = &lift13;
        s->damping = 0;
        auto* n = new Node(s);
        ParticleSystem::attach(n, at, s, 2);
        sm->addNode(n);
        return s;
    }
    void frame(int steps = 1)
    {
        // The order matters: the clock moves first, the physics step is finished and fetched, and
        // only then do the nodes update from it. However many steps are taken, one picture is
        // drawn at the end.
        for (int i = 0; i < steps; ++i) {
            Engine::simTime += TIMESTEP;
            world->simulate(TIMESTEP);
            world->getResults();
            sm->update();
        }
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        sm->render(1);
    }
    // Window column of a world x at depth 10 on the view axis (frustum 0.1 wide at 0.1).
    static int column(float x) { return static_cast<int>(W / 2.0f + x / 10.0f * (W / 2.0f)); }
    // Allows three levels of 255, since 0.5 and 0.25 of white are 127.5 and 63.75 and may round
    // either way.
    static bool near(int v, int want) { return std::abs(v - want) <= 3; }

    AgeiaSim* world = nullptr;
    SceneManager* sm = nullptr;
    Node* camera = nullptr;
    ParticleRenderer* smoke = nullptr;
    Material* white = nullptr;
    LinearCurve sizeOne = curve({{0, 1}});
    LinearCurve lift13 = curve({{0, 13}});
    LinearCurve half = curve({{0, 0.5f}});
    LinearCurve quarter = curve({{0, 0.25f}});
};

TEST_F(ParticleScene, SystemParticlesAreDrawnWithTheirSizeAndAlpha)
{
    CurveParticleSystem* a = stillParticle({0, 0, 0}, &half);
    CurveParticleSystem* b = stillParticle({5, 0, 0}, &quarter);
    // Waits for both spawns without fixing the step they fall on. The limit of four frames turns a
    // system that does not spawn into a failure instead of an endless loop.
    for (int i = 0; i < 4 && (a->spawned == 0 || b->spawned == 0); ++i)
        frame();
    ASSERT_EQ(a->spawned, 1);
    ASSERT_EQ(b->spawned, 1);
    // The measured frame is taken with both systems paused, and their particles must still be
    // drawn.
    a->paused = b->paused = true;
    frame();
    const int y = H / 2;
    // Half size 1 at distance 10 is 16 pixels; alpha 0.5 and 0.25 of white over black.
    EXPECT_TRUE(near(gltest::pixel(column(0), y)[0], 127)) << gltest::pixel(column(0), y)[0];
    // The square covers about columns 144 to 176. x 0.8 lands on 172, just inside, and x 1.25
    // below on 180, just outside.
    EXPECT_TRUE(near(gltest::pixel(column(0.8f), y)[0], 127)) << "inside its edge";
    EXPECT_TRUE(near(gltest::pixel(column(0), y + 12)[0], 127));
    EXPECT_EQ(gltest::pixel(column(1.25f), y)[0], 0) << "outside its edge";
    EXPECT_EQ(gltest::pixel(column(0), y + 20)[0], 0);
    EXPECT_TRUE(near(gltest::pixel(column(5), y)[0], 63)) << gltest::pixel(column(5), y)[0];
    // Column 200 is halfway between the squares, which end near 176 and begin near 224.
    EXPECT_EQ(gltest::pixel(column(2.5f), y)[0], 0) << "nothing between two systems without recycle";
}

TEST_F(ParticleScene, CullingFindsTheSystemThroughItsSphere)
{
    CurveParticleSystem* a = stillParticle({0, 0, 0}, &half);
    for (int i = 0; i < 4 && a->spawned == 0; ++i)
        frame();
    a->paused = true;
    frame();
    // The particle has to be visible first, or the black pixel further down would prove nothing.
    ASSERT_TRUE(near(gltest::pixel(W / 2, H / 2)[0], 127));
    // The particle stays in view; its system's sphere goes behind the camera.
    a->ownActor->setGlobalPosition({0, 0, 40});
    frame();
    EXPECT_EQ(gltest::pixel(W / 2, H / 2)[0], 0) << "not found, not drawn";
    // Bringing the sphere back must show the particle again, so it was only skipped and not lost.
    a->ownActor->setGlobalPosition({0, 0, 0});
    frame();
    EXPECT_TRUE(near(gltest::pixel(W / 2, H / 2)[0], 127));
}

TEST_F(ParticleScene, EmitterParticlesAreFoundThroughTheirBodies)
{
    // One particle of size 1 and alpha 0.5 whose lift holds it against gravity.
    auto* e = new ParticleEmitter({0, 0, 0}, 0, world->scene, smoke, white, 1, 1000, 0, 100, 0,
                                  CollisionGroups::getGroup("NC"));
    // The first number is the value at birth and the second its change per second of age, so size
    // and alpha stay constant here.
    const float size[3] = {1, 0, 0}, alpha[3] = {0.5f, 0, 0}, lift[3] = {12.8f, 0, 0};
    e->setOptions({0, 0, 0}, lift, 0, size, alpha, false, false);
    auto* n = new Node(e);
    n->currentPose.setTranslation({-4, 0, 0});
    n->previousPose = n->currentPose;
    sm->addNode(n);
    frame(3);
    // The emitter ends once its only particle is out, so e and n must not be used from here on.
    ASSERT_EQ(sm->dynamicNodes.size(), 1u) << "the emitter gone, its particle left";
    frame(10);
    EXPECT_TRUE(near(gltest::pixel(column(-4), H / 2)[0], 127)) << gltest::pixel(column(-4), H / 2)[0];
    EXPECT_EQ(gltest::pixel(column(-4) + 24, H / 2)[0], 0);
}

TEST_F(ParticleScene, FrameOfTheGamesOwnEffects)
{
    RenderSetup::registerTextures();
    RenderSetup::registerMaterials();
    Material* smokeMaterial = MaterialHandler::aquire("smoke");
    Material* explosion = MaterialHandler::aquire("explosion");
    Material* gunpuff = MaterialHandler::aquire("gunpuff");
    Material* glowMaterial = MaterialHandler::aquire("glow");
    ASSERT_TRUE(smokeMaterial && explosion && gunpuff && glowMaterial);
    auto* additive = new ParticleRenderer(false, 0, false);
    additive->blendFactor = GL_ONE;
    // Holds a reference until the test body returns, whatever the nodes do with theirs.
    Ref<Renderer> keepAdditive(additive);
    auto* glow = new StandardParticlesRenderer;
    Ref<Renderer> keepGlow(glow);
    camera->currentPose.setTranslation({0, 2, 12});
    camera->previousPose = camera->currentPose;

    // Tyre dust behind a node driving across the view, with the car's curves.
    static const LinearCurve size = curve({{0, 0.15f}, {1, 1.5f}});
    // Rises to 0.25 at x 0.1 and fades in a straight line to 0 at 1, passing 0.125 at 0.55.
    static const LinearCurve alpha = curve({{0, 0}, {0.1f, 0.25f}, {1, 0}});
    static const LinearCurve lift = curve({{0, 20}});
    auto* dust = new CurveParticleSystem(30, 15, 0, world->scene, smoke, gunpuff, {0, 0, 0}, 0.01f, 0.5f, 5.0f);
    dust->recycle = true;
    dust->sizeCurve = &size;
    dust->alphaCurve = &alpha;
    dust->liftCurve = &lift;
    auto* dustNode = new Node(dust);
    ParticleSystem::attach(dustNode, {-6, 0, 0}, dust, 10);
    sm->addNode(dustNode);

    // A smoke cloud as an explosive hit leaves it, attached to its emitter.
    auto* cloud = new ParticleEmitter({0, 0, 0}, 0.01f, world->scene, smoke, smokeMaterial, 10, 1000, 0.01f, 2, 10,
                                      CollisionGroups::getGroup("specialParticles"));
    const float cs[3] = {0.1f, 1, -0.2f}, ca[3] = {0.8f, -0.5128205f, 0}, cl[3] = {1000, 1000, 1000};
    cloud->setOptions({0, 0, 0}, cl, 150, cs, ca, true, true);
    cloud->alphaJitter[0] = 0.2f;
    cloud->alphaJitterOn = true;
    cloud->particleValue = 0.2f;
    cloud->particleValueJitter = 0.2f;
    auto* cloudNode = new Node(cloud);
    cloudNode->currentPose.m[0] = 0.01f;
    sm->addNode(cloudNode);
    // attach() also places the node, so no translation is set on it beforehand.
    cloud->attach(cloudNode, {3, 0, -4});

    // Sparks of a bullet on metal, and a lamp's glow.
    auto* sparks = new SparkEmitter({0, 5, 0}, additive);
    sparks->maxCount = 30;
    // Set before attach(), which sizes the culling sphere from the speed and lifetime it finds.
    sparks->lifetime = 0.5f;
    auto* sparkNode = new Node(sparks);
    sparkNode->currentPose.m[0] = 0.02f;
    sm->addNode(sparkNode);
    sparks->attach({0, 0, 2}, world->scene, sparkNode, explosion);
    auto* lamp = new Node;
    lamp->mode = NODE_PARTICLE;
    lamp->currentPose.setTranslation({-3, 4, -10});
    lamp->previousPose = lamp->currentPose;
    lamp->setRenderer(glow);
    lamp->setMaterial(glowMaterial);
    sm->addNode(lamp);
    // The lamp has no controller to make a sphere for it, so it gets one here for culling to find
    // it by.
    phys::Actor* lampSphere = createMarkerSphere(world->scene, {-3, 4, -10}, 1, lamp);
    ASSERT_NE(lampSphere, nullptr);

    // The car puts its tyre smoke node under the wheel, both poses alike.
    for (int i = 0; i < 24; ++i) {
        dustNode->currentPose.setTranslation(dustNode->currentPose.translation() + Vec3(0.25f, 0, 0));
        dustNode->previousPose = dustNode->currentPose;
        frame();
    }
    EXPECT_GT(dust->spawned, 5);
    EXPECT_EQ(cloud->ring.size(), 10u);
    EXPECT_GT(sparks->sparks.size(), 0u);
    int lit = 0;
    const std::vector<uint8_t> raw = testsupport::readWindow(W, H);
    for (size_t i = 0; i < raw.size(); i += 4)
        lit += raw[i] + raw[i + 1] + raw[i + 2] > 30;
    // One percent of the window, 768 pixels. This is a loose limit, as the picture itself is for a
    // person to judge.
    EXPECT_GT(lit, W * H / 100) << "something of it shows";

    if (const char* shot = std::getenv("CV_PARTICLES_SCREENSHOT")) {
        EXPECT_TRUE(gltest::saveScreenshot(shot, W, H));
    }
    // Nothing else releases the lamp's sphere, so it is done by hand. No frame may run between
    // these two calls, because the sphere was made with a pointer to the lamp.
    sm->removeNode(lamp);
    world->scene->releaseActor(*lampSphere);
}

}  // namespace
