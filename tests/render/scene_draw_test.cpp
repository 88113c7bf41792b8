// The scene manager's frame: the order of drawing for opaque, decal and blended
// nodes, the GL state it leaves, interpolation between two steps, repeats and children.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/node.h"
#include "render/renderer.h"
#include "render/scene_manager.h"
#include "render/view.h"
#include "scene_fakes.h"

using scenetest::FakeCuller;
using scenetest::RecordingMaterial;
using scenetest::RecordingRenderer;

namespace {

// The tests set up a small scene through the SceneDraw fixture, call SceneManager::render and
// compare the outcome with what is expected. Backgrounds, renderers and materials append to one
// shared log, so its order is the order of the calls across all of them, and materials also note
// the blend and depth-write state at apply. FakeCuller returns just the nodes a test lists, so
// adding a node to the manager does not by itself get it drawn. Other tests read back GL state,
// poses or the culler's planes, and the fog test calls its functions without a frame.
struct RecordingBackground : BackgroundObject {
    explicit RecordingBackground(std::vector<std::string>* log_) : log(log_) {}
    void draw() override { log->push_back("background"); }
    std::vector<std::string>* log;
};

class SceneDraw : public GlTest {
protected:
    void SetUp() override
    {
        GlTest::SetUp();
        // A fatal failure in the base SetUp only returns from that call, so it has to be checked
        // here before a scene is built on it. sm then stays null, and the delete in TearDown does
        // nothing.
        if (HasFatalFailure())
            return;
        sm = new SceneManager(&culler);
        camera = new Node;
        // Adding the camera hands it to the manager, which deletes it; the fixture never does.
        sm->addNode(camera);
        sm->camera = camera;
    }
    void TearDown() override
    {
        // The nodes die here, before the base class tears down. The references in keep and
        // keepMaterials last longer, until the fixture object itself is destroyed.
        delete sm;
        GlTest::TearDown();
    }

    RecordingRenderer* renderer(const std::string& name)
    {
        auto* r = new RecordingRenderer(&log, name);
        // The name is looked up when a node is drawn, not now, so nodes entered in the map later
        // are still found. An unknown node is logged as "draw ?".
        r->nodeName = [this](const Node* n) { return names.count(n) ? names.at(n) : std::string("?"); };
        keep.push_back(Ref<Renderer>(r));
        return r;
    }
    RecordingMaterial* material(const std::string& name, int blend)
    {
        auto* m = new RecordingMaterial(&log, name, blend);
        // RecordingMaterial runs the probe after Material::apply, so it sees the state that the
        // following draws will use. A second apply of the same material overwrites the entry.
        m->probe = [this, name] {
            GLboolean depth = GL_TRUE;
            glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
            state[name] = std::string(glIsEnabled(GL_BLEND) ? "blend" : "opaque") + (depth ? " depth" : " no-depth");
        };
        keepMaterials.push_back(Ref<Material>(m));
        return m;
    }
    // A node at view depth z (the camera stays at the origin looking along -z).
    Node* node(const std::string& name, Material* m, Renderer* r, Vec3 at)
    {
        auto* n = new Node;
        n->setMaterial(m);
        n->setRenderer(r);
        n->currentPose.setTranslation(at);
        // With both poses equal, interpolation gives the same place for any alpha. Tests that need
        // motion change one of the two afterwards.
        n->previousPose = n->currentPose;
        sm->addNode(n);
        names[n] = name;
        return n;
    }

    FakeCuller culler;
    SceneManager* sm = nullptr;
    Node* camera = nullptr;
    std::vector<std::string> log;
    std::map<const Node*, std::string> names;
    std::map<std::string, std::string> state;
    std::vector<Ref<Renderer>> keep;
    std::vector<Ref<Material>> keepMaterials;
};

TEST_F(SceneDraw, OrderOfDrawingForOpaqueDecalAndBlendedNodes)
{
    RecordingRenderer* r1 = renderer("R1");
    RecordingRenderer* r2 = renderer("R2");
    RecordingMaterial* a = material("A", Material::BLEND_OPAQUE);
    RecordingMaterial* b = material("B", Material::BLEND_OPAQUE);
    RecordingMaterial* d = material("D", Material::BLEND_DECAL);
    RecordingMaterial* g1 = material("G1", Material::BLEND_BLENDED);
    RecordingMaterial* g2 = material("G2", Material::BLEND_BLENDED);
    // Handed to the culler in an order that is none of the answers.
    culler.nodes = {node("b2", g2, r1, {0, 0, -15}), node("o2", a, r1, {0, 0, -20}), node("d1", d, r1, {0, 0, -8}),
                    node("o3", b, r1, {0, 0, -5}),   node("b1", g1, r2, {0, 0, -30}), node("o1", a, r1, {0, 0, -10})};

    sm->render(1);
    // A was made before B and so has the lower sort id, which puts its nodes first although o3, at
    // depth 5, is the nearest of all. o1 and o2 share material and renderer and therefore sit
    // inside one begin and end. Blended nodes ignore that grouping: b1 at 30 goes before b2 at 15
    // even though this costs a change of material and renderer.
    const std::vector<std::string> want = {
        "apply A",    "begin R1", "draw o1", "draw o2",  "end R1",    "unapply A",                          // nearer first
        "apply B",    "begin R1", "draw o3", "end R1",   "unapply B",                                       // next material
        "apply D",    "begin R1", "draw d1", "end R1",   "unapply D",                                       // decal
        "apply G1",   "begin R2", "draw b1", "end R2",   "unapply G1", "apply G2", "begin R1", "draw b2",  // far to near
        "end R1",     "unapply G2"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(state["A"], "opaque depth");
    EXPECT_EQ(state["B"], "opaque depth");
    EXPECT_EQ(state["D"], "blend no-depth") << "blending starts with the first decal";
    EXPECT_EQ(state["G1"], "blend no-depth");
    // A frame calls the culler twice, and lastGroups keeps the argument of the second call, the
    // one for the view.
    EXPECT_EQ(culler.lastGroups, ALL_GROUPS);
}

TEST_F(SceneDraw, BackgroundAndLightsComeFirstAndAnEmptyCullDrawsOnlyThem)
{
    sm->backgrounds.push_back(new RecordingBackground(&log));
    // It logs the same word as the visible one, so a second "background" in the log would mean
    // that it was drawn.
    auto* hidden = new RecordingBackground(&log);
    hidden->visible = false;
    sm->backgrounds.push_back(hidden);
    // The manager deletes the nodes in lights as well, so the sun is not passed to addNode. Its
    // name is entered by hand because the node helper is not used.
    auto* sun = new Node;
    sun->setRenderer(renderer("RL"));
    sun->setMaterial(material("L", Material::BLEND_OPAQUE));
    names[sun] = "sun";
    sm->lights.push_back(sun);
    // An inactive light must leave no trace; a "begin RX" in the log would break the comparison
    // below.
    auto* off = new Node;
    off->setRenderer(renderer("RX"));
    off->active = false;
    sm->lights.push_back(off);

    sm->render(1);
    const std::vector<std::string> want = {"background", "apply L", "begin RL", "draw sun", "end RL", "unapply L"};
    EXPECT_EQ(log, want);
}

TEST_F(SceneDraw, GLStateAfterAFrame)
{
    // A real geometry so that buffers and arrays are bound while drawing.
    const float vertices[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
    const uint16_t indices[3] = {0, 1, 2};
    auto* geom = new Geom;
    geom->setAttrib(0, new AttribArray(new VertexBuffer(9, vertices), 3, 0, 3, 3, 0));
    auto* ib = new IndexBuffer(3, indices);
    auto* batch = new BufferRef(ib, 0, 2, 3, GL_TRIANGLES, 0);
    geom->setBatches(&batch, 1);
    auto* standard = new StandardRenderer;
    keep.push_back(Ref<Renderer>(standard));
    auto* glass = new Material(1, 1, 1, 0.5f);
    // A blended node makes the frame turn blending on and depth writes off, so the checks below
    // show that both are put back.
    glass->blend = Material::BLEND_BLENDED;
    Node* n = node("tri", glass, standard, {0, 0, -5});
    n->setGeom(geom);
    culler.nodes = {n};

    camera->currentPose = Pose();
    rotatePoseY(camera->currentPose, 30);
    camera->currentPose.setTranslation({1, 2, 3});
    camera->previousPose = camera->currentPose;
    // Selecting another unit first makes the GL_TEXTURE0 check meaningful: it fails if the frame
    // leaves the client unit as it was.
    glClientActiveTexture(GL_TEXTURE3);
    sm->render(1);

    // depth starts false and v at -1, values that their first checks reject, so a query that
    // writes nothing cannot pass there.
    GLboolean depth = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
    EXPECT_TRUE(depth);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    GLint v = -1;
    glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &v);
    EXPECT_EQ(v, GL_TEXTURE0);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &v);
    EXPECT_EQ(v, 0);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &v);
    EXPECT_EQ(v, 0);
    // The classes keep their own record of what is bound, and it has to agree with the zeros GL
    // has just reported.
    EXPECT_EQ(VertexBuffer::currentBinding, 0u);
    EXPECT_EQ(IndexBuffer::currentBinding, 0u);
    for (AttribArray* a : AttribArray::bound)
        EXPECT_EQ(a, nullptr);
    // The blend function stays set after the frame even though blending itself is off.
    glGetIntegerv(GL_BLEND_DST, &v);
    EXPECT_EQ(v, GL_ONE_MINUS_SRC_ALPHA);

    // The camera's view is left loaded.
    Pose view;
    invertPose(view, camera->currentPose);
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // A Pose holds three floats per column and GL's matrix four, so the table skips 3, 7, 11 and
    // 15. For example view.m[9], the x of the translation, is compared with m[12].
    const int poseToColumn[12] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14};
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(m[poseToColumn[i]], view.m[i], 1e-5f) << i;
    EXPECT_FLOAT_EQ(m[15], 1);
}

TEST_F(SceneDraw, InterpolatesBetweenTheStepsAndNeverBeyondTheCurrentPose)
{
    RecordingRenderer* r = renderer("R");
    RecordingMaterial* m = material("M", Material::BLEND_OPAQUE);
    Node* n = node("n", m, r, {2, 0, -10});
    // The node moves from x 0 to 2 while the camera moves from z 0 to 4. At alpha 0.5 the node is
    // at x 1 and the camera at z 2, so the view z is -10 - 2 = -12. Alphas of 1.7 and -0.5 must
    // give the same as 1 and 0.
    n->previousPose.setTranslation({0, 0, -10});
    camera->previousPose.setTranslation({0, 0, 0});
    camera->currentPose.setTranslation({0, 0, 4});
    culler.nodes = {n};
    struct Case {
        float alpha;
        float x;  // the node's view x
        float z;  // its view z: the camera moved back too
    };
    const Case cases[] = {{0, 0, -10}, {0.5f, 1, -12}, {1, 2, -14}, {1.7f, 2, -14}, {-0.5f, 0, -10}};
    for (const Case& c : cases) {
        sm->render(c.alpha);
        EXPECT_NEAR(n->viewPose.m[9], c.x, 1e-5f) << c.alpha;
        EXPECT_NEAR(n->viewPose.m[11], c.z, 1e-5f) << c.alpha;
        // The node's world z stays at -10, so its view z is -10 minus the camera's z. Turned
        // round, alpha 1 gives -10 + 14 = 4 for the camera.
        EXPECT_NEAR(camera->worldPose.m[11], -10 - c.z, 1e-5f) << "the camera too";
    }
}

TEST_F(SceneDraw, ANodeFoundTwiceIsDrawnOnceAndHiddenOnesNotAtAll)
{
    RecordingRenderer* r = renderer("R");
    RecordingMaterial* m = material("M", Material::BLEND_OPAQUE);
    Node* twice = node("twice", m, r, {0, 0, -5});
    Node* hidden = node("hidden", m, r, {0, 0, -6});
    hidden->visible = false;
    Node* inactive = node("inactive", m, r, {0, 0, -7});
    inactive->active = false;
    Node* bare = node("bare", nullptr, r, {0, 0, -8});
    // This node belongs to the manager but is left out of the culler's list, which must be enough
    // to keep it from being drawn.
    Node* notFound = node("not found", m, r, {0, 0, -9});
    (void)bare;
    (void)notFound;
    // The list mixes a repeated pointer, a null entry and a node without a material with the
    // switched-off ones. The null has to be passed over before anything reads through it.
    culler.nodes = {twice, hidden, nullptr, twice, inactive, bare};
    sm->render(1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "draw twice"), 1);
    for (const char* gone : {"draw hidden", "draw inactive", "draw bare", "draw not found"})
        EXPECT_EQ(std::count(log.begin(), log.end(), gone), 0) << gone;
}

TEST_F(SceneDraw, ChildrenHangOnTheirParentsWorldPoseEvenWhenItIsHidden)
{
    RecordingRenderer* r = renderer("R");
    RecordingMaterial* m = material("M", Material::BLEND_OPAQUE);
    Node* parent = node("parent", m, r, {100, 0, 0});
    parent->visible = false;
    // A hidden parent does not get a new world pose in the frame, so its children are placed from
    // this value. The 5 here against the 100 in currentPose lets the view x of the child tell
    // which of the two was used.
    parent->worldPose.setTranslation({5, 0, 0});  // as last computed
    auto* child = new Node;
    child->setMaterial(m);
    child->setRenderer(r);
    child->currentPose.setTranslation({0, 0, -10});
    child->previousPose = child->currentPose;
    names[child] = "child";
    auto* grandchild = new Node;
    grandchild->setMaterial(m);
    grandchild->setRenderer(r);
    grandchild->currentPose.setTranslation({0, 1, 0});
    grandchild->previousPose = grandchild->currentPose;
    names[grandchild] = "grandchild";
    child->addChild(grandchild);
    parent->addChild(child);
    // Only the parent is listed; the child and grandchild are reached through it.
    culler.nodes = {parent};

    sm->render(1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "draw parent"), 0);
    EXPECT_EQ(std::count(log.begin(), log.end(), "draw child"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "draw grandchild"), 1);
    EXPECT_NEAR(child->viewPose.m[9], 5, 1e-5f);
    EXPECT_NEAR(child->viewPose.m[11], -10, 1e-5f);
    // The grandchild's own offset is (0, 1, 0), so it adds 1 in y and inherits x 5 from the chain
    // above it.
    EXPECT_NEAR(grandchild->viewPose.m[10], 1, 1e-5f);
    EXPECT_NEAR(grandchild->viewPose.m[9], 5, 1e-5f);
}

TEST_F(SceneDraw, TheCullerIsAskedWithTheCameraFrustum)
{
    camera->currentPose.setTranslation({0, 0, 50});
    camera->previousPose = camera->currentPose;
    sm->render(1);
    ASSERT_EQ(culler.calls, 2) << "the shadow casters, then the view";
    // lastPlanes holds six planes of four floats, a normal and an offset. A point is inside when
    // no plane gives it a negative value.
    auto inside = [&](Vec3 p) {
        for (int i = 0; i < 6; ++i) {
            const float* q = culler.lastPlanes + 4 * i;
            if (q[0] * p.x + q[1] * p.y + q[2] * p.z + q[3] < 0)
                return false;
        }
        return true;
    };
    // With the camera at z 50, this point and the next lie 10 and 290 units ahead. The rejected
    // -260 would be 310 ahead, and x 20 is too far to the side at a depth of 10.
    EXPECT_TRUE(inside({0, 0, 40}));
    EXPECT_TRUE(inside({0, 0, -240}));
    EXPECT_FALSE(inside({0, 0, 60})) << "behind the camera";
    EXPECT_FALSE(inside({0, 0, -260})) << "beyond the far plane";
    EXPECT_FALSE(inside({20, 0, 40}));
}

TEST_F(SceneDraw, TheSunShinesAlongItsZAxisSeenFromTheCamera)
{
    Pose pose;
    pose.setTranslation({0, 20, 0});
    rotatePoseX(pose, -80);
    rotatePoseY(pose, 20);
    const float color[4] = {0.8f, 0.7f, 0.6f, 1};
    const float ambient[4] = {0.1f, 0.2f, 0.3f, 1};
    Node* sun = createSunNode(pose, color, ambient);
    sm->lights.push_back(sun);
    // Turning the camera makes world and eye directions differ, so a light direction left in world
    // space would fail.
    rotatePoseY(camera->currentPose, 90);
    camera->previousPose = camera->currentPose;

    sm->render(1);
    Pose view;
    invertPose(view, camera->currentPose);
    // Only the rotation is applied: a position with w 0 is a direction to GL, so the sun's height
    // of 20 plays no part. glGetLightfv returns the position in eye coordinates, which is why the
    // view is applied here too.
    const Vec3 eye = view.rotate(pose.axis(2));
    GLfloat p[4], diffuse[4], amb[4];
    glGetLightfv(GL_LIGHT0, GL_POSITION, p);
    glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glGetLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    EXPECT_NEAR(p[0], eye.x, 1e-5f);
    EXPECT_NEAR(p[1], eye.y, 1e-5f);
    EXPECT_NEAR(p[2], eye.z, 1e-5f);
    EXPECT_EQ(p[3], 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(diffuse[i], color[i]);
        EXPECT_FLOAT_EQ(amb[i], ambient[i]);
    }
}

TEST_F(SceneDraw, FogRunsFromItsStartToThreeQuartersOfTheDrawDistance)
{
    const float color[4] = {0.5f, 0.6f, 0.7f, 1};
    beginSceneFog(color, 12);
    EXPECT_TRUE(glIsEnabled(GL_FOG));
    GLfloat v[4];
    glGetFloatv(GL_FOG_START, v);
    EXPECT_FLOAT_EQ(v[0], 12);
    glGetFloatv(GL_FOG_END, v);
    // frustumFar is negative, as the view looks along -z, while GL measures fog as a positive
    // distance, hence the minus. A far plane at -300, for instance, gives an end of 225.
    EXPECT_FLOAT_EQ(v[0], 0.75f * -frustumFar);
    glGetFloatv(GL_FOG_COLOR, v);
    EXPECT_FLOAT_EQ(v[2], 0.7f);
    GLint mode = 0;
    glGetIntegerv(GL_FOG_MODE, &mode);
    EXPECT_EQ(mode, GL_LINEAR);
    endSceneFog();
    EXPECT_FALSE(glIsEnabled(GL_FOG));
}

}  // namespace
