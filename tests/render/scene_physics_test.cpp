// The scene graph on the real physics layer: the actor follower's skip rules, contact
// reports reaching node listeners, and a small scene of boxes hung on physics shapes
// drawn from a chase camera, with culling proved by pixels.
//
// CV_SCENE_SCREENSHOT=<file.png> writes the rendered frame for a person to look at.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "engine/engine.h"
#include "gl_fixture.h"
#include "physics/ageia_sim.h"
#include "platform/physics/phys.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/node_controllers.h"
#include "render/renderer.h"
#include "render/scene_contacts.h"
#include "render/scene_manager.h"
#include "render/view.h"
#include "tests/support/test_window.h"

namespace {

Mat34 at(Vec3 p)
{
    Mat34 m;
    m.t = p;
    return m;
}

// One physics world per case; actors are released with it.
class PhysicsWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = new AgeiaSim(nullptr);
        // Checked before the scene pointer is read. A failed ASSERT in SetUp skips the test body,
        // but TearDown still runs and deletes the world.
        ASSERT_TRUE(world->hasScene());
        scene = world->scene;
    }
    void TearDown() override { delete world; }

    // Makes a cube with sides of 1, since the dimensions are half extents. STATIC gives no body at
    // all, DYNAMIC a plain body and KINEMATIC a flagged one; local places the shape within the
    // actor.
    phys::Actor* box(Vec3 where, int kind, void* shapeData = nullptr, Mat34 local = Mat34())
    {
        phys::BoxShapeDesc shape;
        shape.dimensions = {0.5f, 0.5f, 0.5f};
        shape.userData = shapeData;
        shape.localPose = local;
        phys::BodyDesc body;
        if (kind == KINEMATIC)
            body.flags |= phys::BODY_KINEMATIC;
        phys::ActorDesc desc;
        // The descriptor holds the addresses of shape and body, so both locals have to live until
        // createActor returns.
        desc.shapes.push_back(&shape);
        desc.body = kind == STATIC ? nullptr : &body;
        desc.density = 1;
        desc.globalPose = at(where);
        return scene->createActor(desc);
    }

    enum { STATIC, DYNAMIC, KINEMATIC };
    AgeiaSim* world = nullptr;
    phys::Scene* scene = nullptr;
};

// ---- ActorFollower ----

using ActorFollowerTest = PhysicsWorld;

TEST_F(ActorFollowerTest, SkipRulesAfterTheFirstUpdate)
{
    struct Case {
        const char* what;
        int kind;
        bool sleeping;
        bool interpolate;
        bool followsLater;  // the second update copies the pose again
    };
    const Case cases[] = {
        {"static body: once", STATIC, false, true, false},
        {"dynamic and awake: every step", DYNAMIC, false, true, true},
        {"dynamic and asleep: once", DYNAMIC, true, true, false},
        {"kinematic, even asleep: every step", KINEMATIC, true, true, true},
        {"not interpolated: once", DYNAMIC, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phys::Actor* a = box({1, 2, 3}, c.kind);
        ASSERT_NE(a, nullptr);
        // No simulation step runs in this test, so the body keeps the sleep state given here
        // through both updates.
        if (c.sleeping)
            a->putToSleep();
        auto* follower = new ActorFollower(a);
        Node node(follower);
        node.interpolate = c.interpolate;
        // The actor is never at this position: finding (9, 9, 9) in previousPose proves that the
        // update moved the old current pose there before it copied the actor's.
        node.currentPose.setTranslation({9, 9, 9});

        // The first update always copies, whatever the body.
        EXPECT_TRUE(follower->update(&node));
        EXPECT_EQ(node.previousPose.translation(), (Vec3{9, 9, 9}));
        EXPECT_EQ(node.currentPose.translation(), (Vec3{1, 2, 3}));
        EXPECT_TRUE(follower->started);

        // Two different marks tell the outcomes apart. An update that follows gives previous 7 and
        // current (1, 2, 3); one that skips leaves previous at 6 and current at 7.
        node.currentPose.setTranslation({7, 7, 7});
        node.previousPose.setTranslation({6, 6, 6});
        follower->update(&node);
        if (c.followsLater) {
            EXPECT_EQ(node.previousPose.translation(), (Vec3{7, 7, 7}));
            EXPECT_EQ(node.currentPose.translation(), (Vec3{1, 2, 3}));
        } else {
            EXPECT_EQ(node.previousPose.translation(), (Vec3{6, 6, 6})) << "left alone";
            EXPECT_EQ(node.currentPose.translation(), (Vec3{7, 7, 7}));
        }
        scene->releaseActor(*a);
    }
}

TEST_F(ActorFollowerTest, ShapesCarryTheirLocalPoseAndOffsetsComeLast)
{
    Mat34 local = at({0, 0, -2});
    phys::Actor* a = box({1, 0, 0}, KINEMATIC, nullptr, local);
    ASSERT_NE(a, nullptr);
    Quat q = quatFromAxisAngle({0, 1, 0}, HALF_PI);
    a->setGlobalOrientationQuat(q);

    Node byShape(new ActorFollower(a->getShapes()[0]));
    byShape.controller->update(&byShape);
    // The shape's own point (0, 0, -2) turned a quarter about y lands at x - 2.
    EXPECT_NEAR(byShape.currentPose.m[9], -1, 1e-5f);
    // The quarter turn takes (0, 0, -2) to (-2, 0, 0), and the actor's x of 1 is added: -1 in m[9]
    // and 0 in m[11]. Elements 9 to 11 hold the translation.
    EXPECT_NEAR(byShape.currentPose.m[11], 0, 1e-5f);

    Pose offset;
    // The offset lies along the axis of the turn, so the turn does not change it: the node ends at
    // the actor's x of 1, raised by 1.
    offset.setTranslation({0, 1, 0});
    Node byActor(new ActorFollower(a, &offset));
    byActor.controller->update(&byActor);
    EXPECT_NEAR(byActor.currentPose.m[9], 1, 1e-5f);
    EXPECT_NEAR(byActor.currentPose.m[10], 1, 1e-5f);

    const Pose identity;
    ActorFollower plain(a, &identity);
    EXPECT_FALSE(plain.hasOffset) << "an identity offset is not applied";
    Pose tiny;
    tiny.m[9] = 5e-5f;
    ActorFollower almost(a, &tiny);
    EXPECT_FALSE(almost.hasOffset);
    ActorFollower shifted(a, &offset);
    EXPECT_TRUE(shifted.hasOffset);
}

// ---- contacts reach node listeners ----

struct RecordingListener : ContactListener {
    // Sums up several steps: calls counts the reports and events gathers their bits, so a touch
    // seen early is not lost, while other and isFirst keep the latest report.
    void onContact(const phys::ContactPair&, uint32_t events_, Node* other_, bool isFirst_) override
    {
        ++calls;
        events |= events_;
        other = other_;
        isFirst = isFirst_;
    }
    int calls = 0;
    uint32_t events = 0;
    Node* other = nullptr;
    bool isFirst = false;
};

using SceneContacts = PhysicsWorld;

// Follows a contact from the actors through their user ids to the nodes with those ids, and on to
// the listener of one. The other node has no listener and appears as the partner.
TEST_F(SceneContacts, ActorIdsLeadToTheNodesListeners)
{
    installSceneContactHooks();
    SceneManager sm(world);
    auto* listener = new RecordingListener;
    Node* falling = new Node;
    falling->setListener(listener);
    Node* ground = new Node;
    sm.addNode(falling);
    sm.addNode(ground);
    sm.assignId(falling);
    sm.assignId(ground);

    phys::Actor* g = box({0, 0, 0}, STATIC);
    // The centres are 0.99 apart and the half heights add up to 1, so the boxes overlap by 0.01
    // and touch from the start without a fall to wait for.
    phys::Actor* f = box({0, 0.99f, 0}, DYNAMIC);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(f, nullptr);
    g->setUserId(static_cast<uint32_t>(ground->id));
    f->setUserId(static_cast<uint32_t>(falling->id));
    g->setGroup(1);
    f->setGroup(2);
    // Notifications are asked for by pair of groups, so the two setGroup calls above and this pair
    // have to agree.
    scene->setActorGroupPairFlags(1, 2, phys::NOTIFY_ALL);
    for (int i = 0; i < 3; ++i) {
        world->simulate(TIMESTEP);
        world->getResults();
    }
    ASSERT_GT(listener->calls, 0);
    EXPECT_EQ(listener->other, ground);
    EXPECT_TRUE(listener->events & phys::NOTIFY_ON_TOUCH);

    // An id that no longer resolves reaches nobody.
    const int before = listener->calls;
    sm.releaseId(falling->id);
    world->simulate(TIMESTEP);
    world->getResults();
    EXPECT_EQ(listener->calls, before);
}

// ---- a rendered scene ----

constexpr int W = 320;
constexpr int H = 240;

bool openWindow() { return testsupport::openWindow(W, H); }

// A box of half extents h whose faces are shaded from colour c (top brightest).
Geom* boxGeom(Vec3 h, Vec3 c)
{
    // n points out of the face and u and v span it, with u x v = n. That order makes the corners
    // below run counter-clockwise seen from outside, GL's default for a front face.
    struct Face {
        Vec3 n, u, v;
        float shade;
    };
    const Face faces[6] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.7f},   {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.6f},
                           {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, 1.0f},   {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 0.4f},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0.85f},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}, 0.5f}};
    std::vector<float> pos, col;
    std::vector<uint16_t> idx;
    auto scaled = [&](Vec3 v) { return Vec3{v.x * h.x, v.y * h.y, v.z * h.z}; };
    for (const Face& f : faces) {
        // Each face has four vertices of its own, so its shade is not shared with a neighbour. At
        // three floats a vertex, the third face finds 24 floats and starts at 8.
        const uint16_t base = static_cast<uint16_t>(pos.size() / 3);
        const Vec3 corners[4] = {f.n - f.u - f.v, f.n + f.u - f.v, f.n + f.u + f.v, f.n - f.u + f.v};
        for (const Vec3& k : corners) {
            const Vec3 p = scaled(k);
            pos.insert(pos.end(), {p.x, p.y, p.z});
            col.insert(col.end(), {c.x * f.shade, c.y * f.shade, c.z * f.shade});
        }
        for (int i : {0, 1, 2, 0, 2, 3})
            idx.push_back(static_cast<uint16_t>(base + i));
    }
    auto* g = new Geom;
    g->setAttrib(0, new AttribArray(new VertexBuffer(static_cast<int>(pos.size()), pos.data()), 24, 0, 3, 3, 0));
    g->setAttrib(3, new AttribArray(new VertexBuffer(static_cast<int>(col.size()), col.data()), 24, 3, 3, 3, 0));
    g->setTriangles(static_cast<int>(idx.size()), 24, idx.data());
    return g;
}

class SceneScreenshot : public PhysicsWorld {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openWindow()) << "no GL context: is DISPLAY set to a running X server?";
        PhysicsWorld::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only, so the failure
        // is looked up here before world is used.
        if (HasFatalFailure())
            return;
        sm = new SceneManager(world);
        standard = new StandardRenderer;
        // The fixture's own reference keeps the renderer alive when nodes drop theirs; TearDown
        // gives it back. The material is held likewise.
        standard->addRef();
        colours = new Material(1, 1, 1, 1);
        colours->needs[3] = true;  // vertex colours
        colours->addRef();
    }
    void TearDown() override
    {
        // The scene manager goes before the world it was built on. After a set-up that stopped
        // early it is still null, which delete accepts.
        delete sm;
        if (standard)
            standard->dropRef();
        if (colours)
            colours->dropRef();
        PhysicsWorld::TearDown();
        VertexBuffer::bindName(0);
        IndexBuffer::bindName(0);
        AttribArray::resetBindings();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // A box drawn where its physics shape is (the follower copies the shape's pose).
    Node* hungBox(Vec3 where, Vec3 half, Vec3 colour, int kind)
    {
        auto* n = new Node;
        phys::BoxShapeDesc shape;
        shape.dimensions = half;
        // The shape's user data names the node, so that culling the shape decides whether the node
        // is drawn.
        shape.userData = n;
        phys::BodyDesc body;
        body.flags |= phys::BODY_KINEMATIC;
        phys::ActorDesc desc;
        desc.shapes.push_back(&shape);
        desc.body = kind == STATIC ? nullptr : &body;
        desc.density = 1;
        desc.globalPose = at(where);
        phys::Actor* a = scene->createActor(desc);
        EXPECT_NE(a, nullptr);
        n->setController(new ActorFollower(a->getShapes()[0]));
        n->setRenderer(standard);
        n->setMaterial(colours);
        n->setGeom(boxGeom(half, colour));
        sm->addNode(n);
        return n;
    }

    void frame()
    {
        sm->update();
        glClearColor(0.1f, 0.1f, 0.2f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        sm->render(1);
    }

    static bool near(std::array<int, 4> p, int r, int g, int b)
    {
        // Three steps of tolerance take up rounding, such as 0.85 x 255 = 216.75 against 217.
        // Alpha is not compared.
        return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
    }

    SceneManager* sm = nullptr;
    StandardRenderer* standard = nullptr;
    Material* colours = nullptr;
};

TEST_F(SceneScreenshot, BoxesOnShapesFromAChaseCameraAndCulledNodesNotDrawn)
{
    // The "car" at the origin facing -z; the camera 6 behind a pivot 1 up.
    Engine::width = W;
    Engine::height = H;
    Engine::mouseX = W / 2.0f;
    Engine::mouseY = H / 2.0f;
    Engine::mouseButtons[1] = Engine::KEY_UP;
    const Pose car;
    const Vec3 pivot{0, 1, 0};
    auto* chase = new ChaseCamera({0, 0, 6}, &car, &pivot);
    chase->lag = 1000;
    auto* cameraNode = new Node(chase);
    sm->addNode(cameraNode);
    sm->camera = cameraNode;

    // Centre -0.5 and half height 0.5 put the top at y = 0, where the boxes of centre 1 and half
    // height 1 stand.
    hungBox({0, -0.5f, 0}, {40, 0.5f, 40}, {0.6f, 0.6f, 0.6f}, STATIC);  // ground
    hungBox({0, 1, 0}, {1, 1, 1}, {1, 0, 0}, KINEMATIC);                 // red, straight ahead
    hungBox({-4, 1, -4}, {1, 1, 1}, {0, 1, 0}, STATIC);                  // green, left
    hungBox({4, 1, -4}, {1, 1, 1}, {0, 0, 1}, STATIC);                   // blue, right

    // A yellow node whose geometry would be in view, hung on a shape behind the camera.
    auto* marker = new Node;
    // The marker has no controller, so its pose stays as set here and its shape can be moved
    // without moving what is drawn.
    marker->interpolate = false;
    marker->currentPose.setTranslation({0, 3.5f, 0});
    marker->setRenderer(standard);
    marker->setMaterial(colours);
    marker->setGeom(boxGeom({0.5f, 0.5f, 0.5f}, {1, 1, 0}));
    sm->addNode(marker);
    // The camera at z = 6 looks toward -z, so z = 50 is behind it. The user data ties this shape
    // to the marker.
    phys::Actor* markerShape = box({0, 0, 50}, KINEMATIC, marker);
    ASSERT_NE(markerShape, nullptr);

    frame();
    // Camera at (0, 1, 6): the red box's front face (z = 1) fills the centre, its top
    // half bright red x 0.85; green and blue to the sides; the ground grey below.
    const auto centre = gltest::pixel(W / 2, H / 2 + 10);
    EXPECT_TRUE(near(centre, 217, 0, 0)) << centre[0] << " " << centre[1] << " " << centre[2];
    EXPECT_TRUE(near(gltest::pixel(96, 116), 0, 217, 0));
    EXPECT_TRUE(near(gltest::pixel(224, 116), 0, 0, 217));
    // Rows count from the bottom, so row 20 shows the ground. Its top face has shade 1.0: 0.6 x
    // 255 = 153.
    const auto ground = gltest::pixel(W / 2, 20);
    EXPECT_TRUE(near(ground, 153, 153, 153)) << ground[0];
    const auto sky = gltest::pixel(W / 2, 187);
    EXPECT_TRUE(near(sky, 26, 26, 51)) << "the marker's shape is behind the camera: culled, not drawn";

    if (const char* shot = std::getenv("CV_SCENE_SCREENSHOT")) {
        EXPECT_TRUE(gltest::saveScreenshot(shot, W, H));
    }

    // The same node drawn once its shape enters the view.
    markerShape->setGlobalPosition({0, 0, -20});
    frame();
    const auto yellow = gltest::pixel(W / 2, 187);
    EXPECT_TRUE(near(yellow, 217, 217, 0)) << yellow[0] << " " << yellow[1] << " " << yellow[2];
}

}  // namespace
