// Scene nodes without GL: counted references, subtree deletion, pose interpolation,
// the identity test and the chase camera.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/node_controllers.h"
#include "scene_fakes.h"

using scenetest::CountingController;
using scenetest::CountingListener;
using scenetest::RecordingRenderer;

namespace {

void expectVec(const Vec3& v, float x, float y, float z, float tol = 1e-4f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// The place is set after the turn, so it is exactly the one given. A yaw of 90 sends the x axis to
// (0, 0, -1) and the z axis to (1, 0, 0), which the expected values below build on.
Pose yawed(float degrees, Vec3 at = {})
{
    Pose p;
    rotatePoseY(p, degrees);
    p.setTranslation(at);
    return p;
}

// ---- references ----

TEST(SceneNode, ConstructorCountsTheControllerAndNullIsFine)
{
    int deaths = 0;
    // The controller must come from the heap: the node takes the first reference, and dropping the
    // last one deletes the object.
    auto* c = new CountingController(&deaths);
    {
        Node withController(c);
        EXPECT_EQ(c->refs(), 1);
        Node without(nullptr);
        EXPECT_EQ(without.controller, nullptr);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(SceneNode, AssigningAReferenceDropsTheOldOneAndKeepsTheSameOne)
{
    int rendererDeaths = 0, listenerDeaths = 0;
    auto* first = new RecordingRenderer(nullptr, "first", &rendererDeaths);
    auto* second = new RecordingRenderer(nullptr, "second", &rendererDeaths);
    second->addRef();  // a registry's reference
    auto* listener = new CountingListener(&listenerDeaths);
    {
        Node n;
        n.setRenderer(first);
        // Setting the same renderer again must not pass through zero references. Dropping the old
        // one before counting the new would delete the object while the node still points to it.
        n.setRenderer(first);
        EXPECT_EQ(first->refs(), 1);
        n.setRenderer(second);
        EXPECT_EQ(rendererDeaths, 1) << "the first lost its last holder";
        // One reference is the registry's and one the node's; the node's goes at the end of the
        // block and the last dropRef deletes the renderer.
        EXPECT_EQ(second->refs(), 2);
        n.setListener(listener);
        n.setListener(nullptr);
        EXPECT_EQ(listenerDeaths, 1);
    }
    EXPECT_EQ(second->refs(), 1) << "the node let go, the registry still holds it";
    EXPECT_EQ(rendererDeaths, 1);
    second->dropRef();
    EXPECT_EQ(rendererDeaths, 2);
}

// The controller, renderer and listener belong to the node alone, so their three deaths are
// counted. Material and geometry have no death counter; the test holds a reference to each, so
// they outlive the node and show the drop as a count going from 2 to 1.
TEST(SceneNode, DeletionDropsAllFiveReferences)
{
    int deaths = 0;
    auto* material = new Material(1, 1, 1, 1);
    material->addRef();
    auto* geom = new Geom;
    geom->addRef();
    {
        Node n(new CountingController(&deaths));
        n.setRenderer(new RecordingRenderer(nullptr, "r", &deaths));
        n.setMaterial(material);
        n.setGeom(geom);
        n.setListener(new CountingListener(&deaths));
        EXPECT_EQ(material->refs(), 2);
        EXPECT_EQ(geom->refs(), 2);
    }
    EXPECT_EQ(deaths, 3);
    EXPECT_EQ(material->refs(), 1);
    EXPECT_EQ(geom->refs(), 1);
    material->dropRef();
    geom->dropRef();
}

// Only the parent is deleted by hand. Each of the five nodes has its own controller and listener,
// so five deaths of each kind prove that siblings and deeper levels are all reached, and the exact
// count that none is released twice.
TEST(SceneNode, DeletingAParentDeletesItsWholeSubtree)
{
    int controllers = 0, listeners = 0;
    auto make = [&] {
        auto* n = new Node(new CountingController(&controllers));
        n->setListener(new CountingListener(&listeners));
        return n;
    };
    Node* parent = make();
    Node* a = make();
    Node* b = make();
    Node* grandchild = make();
    Node* greatGrandchild = make();
    parent->addChild(a);
    parent->addChild(b);
    b->addChild(grandchild);
    grandchild->addChild(greatGrandchild);
    // New children go in front.
    EXPECT_EQ(parent->firstChild, b);
    EXPECT_EQ(b->nextSibling, a);
    EXPECT_EQ(a->nextSibling, nullptr);

    delete parent;
    EXPECT_EQ(controllers, 5);
    EXPECT_EQ(listeners, 5);
}

// ---- identity and interpolation ----

TEST(SceneNode, IdentityPoseTolerance)
{
    struct Case {
        int element;
        float delta;
        bool identity;
    };
    // The limit applies to single elements and to both signs: 9e-5 still passes, 2e-4 does not.
    // Element -1 leaves the pose untouched. NaN must count as different, though a check of the
    // form "difference greater than the limit" would let it through.
    const Case cases[] = {
        {-1, 0, true},       {11, 5e-5f, true},  {11, 2e-4f, false}, {0, -5e-5f, true},
        {4, 2e-4f, false},   {8, -2e-4f, false}, {3, 9e-5f, true},   {1, -2e-4f, false},
        {9, std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        Pose p;
        if (c.element >= 0)
            p.m[c.element] += c.delta;
        EXPECT_EQ(isIdentityPose(p), c.identity) << "element " << c.element << " + " << c.delta;
    }
}

TEST(SceneNode, InterpolationByModeAndFraction)
{
    // From the identity at the origin to a quarter turn about y at (2, 0, -4).
    const Pose previous;
    const Pose current = yawed(90, {2, 0, -4});
    // Sine and cosine of 45 degrees, the x axis halfway through the quarter turn.
    const float h = std::sqrt(0.5f);
    struct Case {
        int mode;
        bool interpolate;
        float alpha;
        Vec3 x;  // expected x axis
        Vec3 t;  // expected translation
    };
    // All modes move the translation in a straight line and differ in the axes. Rigid blends them
    // and restores unit length: at 0.25 the x axis (0.75, 0, -0.25) divided by its length 0.7906
    // gives (0.9487, 0, -0.3162). Particle mode leaves out the division, since its elements hold
    // sizes and alphas that must not be rescaled.
    const Case cases[] = {
        {NODE_RIGID, true, 0, {1, 0, 0}, {0, 0, 0}},
        {NODE_RIGID, true, 0.5f, {h, 0, -h}, {1, 0, -2}},
        {NODE_RIGID, true, 1, {0, 0, -1}, {2, 0, -4}},
        {NODE_PARTICLE, true, 0, {1, 0, 0}, {0, 0, 0}},
        {NODE_PARTICLE, true, 0.5f, {0.5f, 0, -0.5f}, {1, 0, -2}},  // not normalised
        {NODE_PARTICLE, true, 1, {0, 0, -1}, {2, 0, -4}},
        {NODE_SLERP, true, 0, {1, 0, 0}, {0, 0, 0}},
        {NODE_SLERP, true, 0.5f, {h, 0, -h}, {1, 0, -2}},
        {NODE_SLERP, true, 1, {0, 0, -1}, {2, 0, -4}},
        // A quarter of the way rigid and spherical interpolation part: 18.4 against 22.5 degrees.
        {NODE_RIGID, true, 0.25f, {0.948683f, 0, -0.316228f}, {0.5f, 0, -1}},
        {NODE_SLERP, true, 0.25f, {0.923880f, 0, -0.382683f}, {0.5f, 0, -1}},
        // Not interpolated: always the current pose.
        {NODE_RIGID, false, 0, {0, 0, -1}, {2, 0, -4}},
        {NODE_RIGID, false, 0.5f, {0, 0, -1}, {2, 0, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " interpolate " << c.interpolate << " alpha "
                                        << c.alpha);
        Node n;
        n.mode = c.mode;
        n.interpolate = c.interpolate;
        n.previousPose = previous;
        n.currentPose = current;
        n.interpolatePose(c.alpha);
        expectVec(n.worldPose.axis(0), c.x.x, c.x.y, c.x.z);
        expectVec(n.worldPose.translation(), c.t.x, c.t.y, c.t.z);
    }
}

TEST(SceneNode, RigidHalfWayThroughAHalfTurnStaysFinite)
{
    Node n;
    // previousPose stays the identity, so halfway the x axis is 0.5 * 1 + 0.5 * -1 = 0. Dividing
    // by that length would give NaN, so normalising has to leave such an axis alone.
    n.currentPose = yawed(180);
    n.interpolatePose(0.5f);
    // The x and z axes cancel out; they stay zero rather than become NaN.
    EXPECT_TRUE(n.worldPose.isFinite());
    expectVec(n.worldPose.axis(1), 0, 1, 0);
}

// ---- chase camera ----

class ChaseCameraTest : public ::testing::Test {
protected:
    // The Engine's input is static and shared by all tests. The mouse starts in the middle of the
    // 800 by 600 window, where it adds no angle, and the middle button starts up.
    void SetUp() override
    {
        Engine::width = 800;
        Engine::height = 600;
        Engine::mouseX = 400;
        Engine::mouseY = 300;
        Engine::mouseButtons[1] = Engine::KEY_UP;
    }
    void TearDown() override { Engine::mouseButtons[1] = Engine::KEY_UP; }
};

TEST_F(ChaseCameraTest, TargetHeadingFromTheTargetPose)
{
    struct Case {
        const char* what;
        Pose pose;
        float heading;
    };
    // Within a degree of vertical the x axis decides; past vertical the car lies on its
    // back and faces the other way.
    Pose noseUp = yawed(30);
    rotatePoseX(noseUp, 89.5f);
    Pose overTheTop = yawed(30);
    rotatePoseX(overTheTop, 90.5f);
    // Headings are given from 0 to 360, so a yaw of -60 has to come out as 300.
    Pose noseDown = yawed(-60);
    rotatePoseX(noseDown, -89.5f);
    // The roll is about the car's own z axis, which keeps its direction, so the heading stays 30
    // although the up axis points down.
    Pose onRoof = yawed(30);
    rotatePoseZ(onRoof, 180);
    const Case cases[] = {
        {"identity gives 0, not 360", Pose(), 0},
        {"a quarter turn left", yawed(90), 90},
        {"just short of a full turn", yawed(350), 350},
        {"on its roof", onRoof, 30},
        {"nose up: from the x axis", noseUp, 30},
        {"nose just past vertical", overTheTop, 210},
        {"nose down", noseDown, 300},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(targetHeadingOf(c.pose), c.heading, 1e-3f) << c.what;
}

TEST_F(ChaseCameraTest, UpdateByTable)
{
    struct Case {
        const char* what;
        float mouseX, mouseY;
        int middleButton;
        float lag;
        float startHeading;
        float targetYaw;
        Vec3 targetAt;
        bool usePivot;
        Vec3 offset;
        float heading;  // expected after one update
        Vec3 at;        // expected camera position
        Vec3 z;         // expected camera z axis (it looks along -z)
        bool lookBack;
    };
    // Each update covers a share of the remaining angle that grows with lag and stops at the
    // whole. Lag 4 covers a fifteenth, 90 / 15 = 6 degrees, and lag 1000 arrives at once. From 10
    // to 350 the short way is -20, so the step is -1.33; the heading is counted on from 370 and
    // ends at 368.67, the same direction as 8.67.
    const Case cases[] = {
        {"behind and above the pivot", 400, 300, 0, 1000, 0, 0, {10, 0, 5}, true, {0, 0.6f, 4}, 0, {10, 1.6f, 9},
         {0, 0, 1}, false},
        {"follows a turned target at once with lag 1000", 400, 300, 0, 1000, 0, 90, {}, false, {0, 0, 4}, 90,
         {4, 0, 0}, {1, 0, 0}, false},
        {"lag 4 moves a fifteenth of the way", 400, 300, 0, 4, 0, 90, {}, false, {0, 0, 4}, 6,
         {4 * std::sin(6 * DEG2RAD), 0, 4 * std::cos(6 * DEG2RAD)}, {std::sin(6 * DEG2RAD), 0, std::cos(6 * DEG2RAD)},
         false},
        {"the short way round from 10 to 350", 400, 300, 0, 4, 10, 350, {}, false, {0, 0, 4}, 370 - 20.0f / 15,
         {4 * std::sin(8.6666667f * DEG2RAD), 0, 4 * std::cos(8.6666667f * DEG2RAD)},
         {std::sin(8.6666667f * DEG2RAD), 0, std::cos(8.6666667f * DEG2RAD)}, false},
        {"middle button held looks back", 400, 300, Engine::KEY_HELD, 1000, 0, 0, {}, false, {0, 0, 4}, 0,
         {0, 0, -4}, {0, 0, -1}, true},
        {"middle button pressed looks back too", 400, 300, Engine::KEY_PRESSED, 1000, 0, 0, {}, false, {0, 0, 4}, 0,
         {0, 0, -4}, {0, 0, -1}, true},
        {"released does not", 400, 300, Engine::KEY_RELEASED, 1000, 0, 0, {}, false, {0, 0, 4}, 0, {0, 0, 4},
         {0, 0, 1}, false},
    };
    const Vec3 pivot{0, 1, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine::mouseX = c.mouseX;
        Engine::mouseY = c.mouseY;
        Engine::mouseButtons[1] = c.middleButton;
        const Pose target = yawed(c.targetYaw, c.targetAt);
        // The camera keeps the target's address, so the target must outlive it. It is declared
        // before the node, which owns the camera, and is therefore destroyed after it.
        auto* cam = new ChaseCamera(c.offset, &target, c.usePivot ? &pivot : nullptr);
        cam->lag = c.lag;
        cam->heading = c.startHeading;
        Node node(cam);
        // A start place away from every expected one shows that update saves the current pose as
        // the previous one before moving the camera; interpolation needs both.
        node.currentPose.setTranslation({7, 7, 7});
        EXPECT_TRUE(cam->update(&node));
        EXPECT_NEAR(cam->heading, c.heading, 1e-3f);
        EXPECT_EQ(cam->lookBack, c.lookBack);
        expectVec(node.currentPose.translation(), c.at.x, c.at.y, c.at.z);
        expectVec(node.currentPose.axis(2), c.z.x, c.z.y, c.z.z);
        expectVec(node.previousPose.translation(), 7, 7, 7);
    }
}

// The edges of the window give the full angles: the top 30 and the left 180, the opposite edges
// the same with a minus sign. The angles in use close a tenth of the gap per update, so the pitch
// goes from 0 to 3 and then by -33 * 0.1 to -0.3.
TEST_F(ChaseCameraTest, MouseAnglesAreSmoothedAndCanBeSwitchedOff)
{
    const Pose target;
    auto* cam = new ChaseCamera({0, 0, 4}, &target, nullptr);
    Node node(cam);
    Engine::mouseX = 0;  // left edge
    Engine::mouseY = 0;  // top edge
    cam->update(&node);
    EXPECT_NEAR(cam->targetAngles[0], 30, 1e-4f);
    EXPECT_NEAR(cam->targetAngles[1], 180, 1e-4f);
    EXPECT_NEAR(cam->angles[0], 3, 1e-4f) << "a tenth of the way per step";
    EXPECT_NEAR(cam->angles[1], 18, 1e-4f);
    Engine::mouseX = 800;
    Engine::mouseY = 600;
    cam->update(&node);
    EXPECT_NEAR(cam->targetAngles[0], -30, 1e-4f);
    EXPECT_NEAR(cam->targetAngles[1], -180, 1e-4f);
    EXPECT_NEAR(cam->angles[0], 3 + (-30 - 3) * 0.1f, 1e-4f);

    cam->mouseLook = false;
    cam->lookBack = true;
    // The centre would give a target angle of 0, so a value still at -30 shows that the position
    // was ignored. lookBack was set by hand with the button up, and must not be overwritten
    // either.
    Engine::mouseX = 400;
    Engine::mouseY = 300;
    cam->update(&node);
    EXPECT_NEAR(cam->targetAngles[0], -30, 1e-4f) << "the mouse is not read";
    EXPECT_TRUE(cam->lookBack);
}

// Each new heading is built on the old one, so a single NaN stored there would stay for good. A
// broken target must leave the heading finite, and the next good pose, at lag 1000, must bring it
// to 45 in one update.
TEST_F(ChaseCameraTest, ABrokenTargetPoseDoesNotStickToTheHeading)
{
    Pose target;
    auto* cam = new ChaseCamera({0, 0, 4}, &target, nullptr);
    cam->lag = 1000;
    Node node(cam);
    for (int i = 0; i < 9; ++i)
        target.m[i] = std::numeric_limits<float>::quiet_NaN();
    cam->update(&node);
    EXPECT_TRUE(std::isfinite(cam->heading));
    target = yawed(45);
    cam->update(&node);
    EXPECT_NEAR(cam->heading, 45, 1e-3f);
}

}  // namespace
