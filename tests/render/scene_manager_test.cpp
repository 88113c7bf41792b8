// The scene manager without GL: ids, the per-step update, ownership, the draw order's
// comparison, the frustum and the shadow-quality setting.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "render/material.h"
#include "render/node.h"
#include "render/scene_manager.h"
#include "render/view.h"
#include "scene_fakes.h"

using scenetest::CountingController;
using scenetest::FakeCuller;
using scenetest::RecordingRenderer;

namespace {

// The tests drive SceneManager with nodes whose controllers count their updates and deaths, and
// call the comparison, frustum and shadow-quality functions directly with chosen values. The
// counters are ints in the test, so they can still be read after the manager has deleted the nodes
// and their controllers. The fixture supplies just the culler; each test builds its own manager,
// because construction sets SceneManager::instance and destruction clears it. Nodes given to a
// manager are deleted by it, while the ordering tests own theirs and must detach materials and
// renderers before the nodes die.
class SceneManagerTest : public ::testing::Test {
protected:
    FakeCuller culler;
};

TEST_F(SceneManagerTest, IdsStartAtOneAndAreNeverReused)
{
    SceneManager sm(&culler);
    EXPECT_EQ(SceneManager::instance, &sm);
    Node* a = new Node;
    Node* b = new Node;
    Node* c = new Node;
    sm.addNode(a);
    sm.addNode(b);
    sm.addNode(c);
    sm.assignId(a);
    sm.assignId(b);
    sm.assignId(b);  // keeps its id
    EXPECT_EQ(a->id, 1);
    EXPECT_EQ(b->id, 2);
    EXPECT_EQ(sm.findNode(2), b);

    // This deletes b, so the pointer is not used again below.
    sm.removeNode(b);
    EXPECT_EQ(sm.findNode(2), nullptr);
    sm.assignId(c);
    EXPECT_EQ(c->id, 3) << "2 is not given again";

    sm.releaseId(1);
    // Releasing an id also resets the node's own field, while the node itself lives on in the
    // manager.
    EXPECT_EQ(a->id, 0);
    EXPECT_EQ(sm.findNode(1), nullptr);
    sm.releaseId(99);  // unknown: nothing happens
    EXPECT_EQ(sm.findNode(3), c);
    // a now carries id 0, and a lookup of 0 must still not find it.
    EXPECT_EQ(sm.findNode(0), nullptr);
    EXPECT_EQ(sm.findNode(-1), nullptr);
}

TEST_F(SceneManagerTest, NodesJoinTheListOfTheirKindAndDieWithTheManager)
{
    int deaths = 0;
    Node* stat;
    Node* dyn;
    {
        // The inner scope ends the manager's life before the deaths are counted.
        SceneManager sm(&culler);
        stat = new Node;
        dyn = new Node(new CountingController(&deaths));
        // The child has a controller, yet its parent still counts as static, and the child itself
        // appears in neither list.
        stat->addChild(new Node(new CountingController(&deaths)));
        sm.addNode(stat);
        sm.addNode(dyn);
        auto* light = new Node(new CountingController(&deaths));
        sm.lights.push_back(light);
        EXPECT_EQ(sm.staticNodes, std::vector<Node*>{stat});
        EXPECT_EQ(sm.dynamicNodes, std::vector<Node*>{dyn});
    }
    EXPECT_EQ(deaths, 3) << "the dynamic node, the static node's child and the light";
    EXPECT_EQ(SceneManager::instance, nullptr);
}

TEST_F(SceneManagerTest, RemoveNodeLeavesStrangersAlone)
{
    SceneManager sm(&culler);
    int deaths = 0;
    // The node lives on the stack, so the manager must not try to delete it.
    Node stranger(new CountingController(&deaths));
    sm.assignId(&stranger);
    sm.removeNode(&stranger);
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(sm.findNode(stranger.id), &stranger) << "not in a list: not touched at all";
    // stranger is destroyed before sm, so its id is released first and no entry is left pointing
    // at a dead node.
    sm.releaseId(stranger.id);
}

TEST_F(SceneManagerTest, RemovingANodeReleasesTheIdsOfItsChildren)
{
    SceneManager sm(&culler);
    Node* parent = new Node;
    Node* child = new Node;
    parent->addChild(child);
    sm.addNode(parent);
    sm.assignId(parent);
    sm.assignId(child);
    sm.removeNode(parent);
    EXPECT_EQ(sm.findNode(1), nullptr);
    EXPECT_EQ(sm.findNode(2), nullptr) << "no id may lead to a deleted node";
}

TEST_F(SceneManagerTest, UpdateRunsActiveControllersAndEndsFinishedNodes)
{
    SceneManager sm(&culler);
    int deaths = 0;
    int updates[4] = {};
    CountingController* c[4];
    Node* n[4];
    // The four nodes get ids 1 to 4, so n[1], which ends in the first step, is the one behind id 2
    // below.
    for (int i = 0; i < 4; ++i) {
        c[i] = new CountingController(&deaths, &updates[i]);
        n[i] = new Node(c[i]);
        sm.addNode(n[i]);
        sm.assignId(n[i]);
    }
    n[3]->active = false;
    c[1]->result = false;  // done after its first step
    Node* spawned = nullptr;
    int spawnedUpdates = 0;
    // onUpdate takes the place of result. Its first call adds a node while the manager is walking
    // dynamicNodes; the vector may reallocate then, so the walk cannot keep an iterator across a
    // controller call.
    c[2]->onUpdate = [&](Node*) {
        if (!spawned) {
            spawned = new Node(new CountingController(&deaths, &spawnedUpdates));
            sm.addNode(spawned);
        }
        return true;
    };

    sm.update();
    EXPECT_EQ(updates[0], 1);
    EXPECT_EQ(updates[1], 1);
    EXPECT_EQ(updates[2], 1) << "the node after the removed one is not skipped";
    EXPECT_EQ(updates[3], 0) << "inactive";
    EXPECT_EQ(spawnedUpdates, 1) << "a node added during the pass is reached in it";
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(sm.findNode(2), nullptr);
    // The survivors keep their order and the new node comes last. Filling the gap with the last
    // element would fail here.
    EXPECT_EQ(sm.dynamicNodes, (std::vector<Node*>{n[0], n[2], n[3], spawned}));

    sm.update();
    EXPECT_EQ(updates[0], 2);
    // c[1] died with its node, so only the test's own counter is read.
    EXPECT_EQ(updates[1], 1);
}

TEST_F(SceneManagerTest, AControllerEndingEveryNodeEmptiesTheList)
{
    SceneManager sm(&culler);
    int deaths = 0;
    for (int i = 0; i < 5; ++i) {
        auto* c = new CountingController(&deaths);
        // Each removal happens at the position being visited, so the pass must neither skip the
        // neighbour that moves up nor run past the shrinking end.
        c->result = false;
        sm.addNode(new Node(c));
    }
    sm.update();
    EXPECT_TRUE(sm.dynamicNodes.empty());
    EXPECT_EQ(deaths, 5);
}

// ---- order of drawing ----

struct ItemSpec {
    Material* material;
    Renderer* renderer;
    float z;  // view-space depth (negative in front)
    float x = 0;
};

TEST(RenderOrder, CompareByBlendClassMaterialRendererAndDistance)
{
    // Sort ids are expected to grow with construction. The cases below rely on that, so the
    // assertions check it first for the opaque materials and the renderers.
    Material opaqueA(1, 1, 1, 1), opaqueB(1, 1, 1, 1), decal(1, 1, 1, 1), glassA(1, 1, 1, 1), glassB(1, 1, 1, 1);
    decal.blend = Material::BLEND_DECAL;
    glassA.blend = Material::BLEND_BLENDED;
    glassB.blend = Material::BLEND_BLENDED;
    ASSERT_LT(opaqueA.sortId, opaqueB.sortId);
    RecordingRenderer r1(nullptr, "r1"), r2(nullptr, "r2");
    ASSERT_LT(r1.sortId, r2.sortId);
    auto node = [](Material* m, Renderer* r, float z, float x = 0) {
        auto* n = new Node;
        n->material = m;  // plain pointers: these nodes never drop them
        n->renderer = r;
        n->viewPose.setTranslation({x, 0, z});
        return n;
    };
    struct Case {
        const char* what;
        Node* a;
        Node* b;
        bool aFirst;
    };
    // The case for distance against depth compares (30, 0, -10) with (0, 0, -20). Their squared
    // lengths are 1000 and 400, so the first is farther away and goes first, although its depth is
    // smaller.
    const Case cases[] = {
        {"opaque before decal", node(&opaqueB, &r2, -50), node(&decal, &r1, -1), true},
        {"decal before blended", node(&decal, &r2, -1), node(&glassA, &r1, -50), true},
        {"blended: farther first", node(&glassB, &r1, -10), node(&glassA, &r1, -20), false},
        {"blended: farther first, whatever the materials", node(&glassA, &r2, -30), node(&glassB, &r1, -5, 1), true},
        {"blended: distance, not depth", node(&glassA, &r1, -10, 30), node(&glassA, &r1, -20), true},
        {"opaque: material sort id first", node(&opaqueB, &r1, -1), node(&opaqueA, &r2, -50), false},
        {"opaque: then renderer sort id", node(&opaqueA, &r2, -1), node(&opaqueA, &r1, -50), false},
        {"opaque: then nearer first", node(&opaqueA, &r1, -2), node(&opaqueA, &r1, -20), true},
        {"opaque: then nearer first (other way)", node(&opaqueA, &r1, -20), node(&opaqueA, &r1, -2), false},
        {"equal items: neither first", node(&opaqueA, &r1, -5), node(&opaqueA, &r1, -5), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareRenderItems(c.a, c.b), c.aFirst) << c.what;
        // No reference was taken when these fields were set, so they are cleared to leave the
        // node's destructor nothing to drop.
        c.a->material = nullptr;
        c.a->renderer = nullptr;
        c.b->material = nullptr;
        c.b->renderer = nullptr;
        delete c.a;
        delete c.b;
    }
}

TEST(RenderOrder, NaNPositionsKeepTheOrderStrict)
{
    Material glass(1, 1, 1, 1);
    glass.blend = Material::BLEND_BLENDED;
    Material solid(1, 1, 1, 1);
    RecordingRenderer r(nullptr, "r");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Node> nodes(64);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Odd nodes are blended and even ones opaque, and each third has a NaN depth. Nodes 0 and
        // 6 are thus opaque with NaN and 3 and 9 blended with NaN, so both distance rules meet it.
        nodes[i].material = i % 2 ? &glass : &solid;
        nodes[i].renderer = &r;
        nodes[i].viewPose.setTranslation({0, 0, i % 3 == 0 ? nan : -static_cast<float>(i)});
    }
    std::vector<Node*> items;
    for (Node& n : nodes)
        items.push_back(&n);
    // Irreflexive and asymmetric for every pair, so the sort's ordering holds.
    for (Node* a : items)
        for (Node* b : items) {
            EXPECT_FALSE(compareRenderItems(a, a));
            EXPECT_FALSE(compareRenderItems(a, b) && compareRenderItems(b, a));
        }
    std::sort(items.begin(), items.end(), compareRenderItems);
    // The pairs above cannot show transitivity, which std::sort needs too. Sorting the mixed list
    // and checking neighbours exercises it further.
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), compareRenderItems));
    for (Node& n : nodes) {
        n.material = nullptr;
        n.renderer = nullptr;
    }
}

// ---- frustum ----

TEST(Frustum, CornersAndInwardPlanes)
{
    Vec3 c[8];
    frustumCorners(c);
    // By similar triangles the near plane's edge grows by the ratio of the two depths. Both are
    // negative, so the ratio is positive.
    const float farX = frustumRight * frustumFar / frustumNear;
    EXPECT_FLOAT_EQ(c[1].x, farX);
    EXPECT_FLOAT_EQ(c[1].z, frustumFar);
    EXPECT_FLOAT_EQ(c[7].x, frustumLeft);
    EXPECT_FLOAT_EQ(c[7].y, frustumTop);
    EXPECT_FLOAT_EQ(c[7].z, frustumNear);

    FrustumPlanes planes;
    frustumPlanes(c, planes);
    // The value is positive on the inner side of a plane, so a point is inside when all of them
    // give zero or more.
    auto side = [&](int i, const Vec3& p) {
        return planes.p[i][0] * p.x + planes.p[i][1] * p.y + planes.p[i][2] * p.z + planes.p[i][3];
    };
    struct Case {
        Vec3 p;
        bool inside;
    };
    // The points bracket the planes: at depth 10, x 9 is in while -11 and 15 are out, and y 6 is
    // in while 9 is out. Depths 299 and 301 lie on either side of the far plane.
    const Case cases[] = {
        {{0, 0, -10}, true},   {{0, 0, -299}, true},  {{0, 0, -0.05f}, false}, {{0, 0, -301}, false},
        {{0, 0, 10}, false},   {{15, 0, -10}, false}, {{0, 9, -10}, false},    {{9, 6, -10}, true},
        {{-9, -6, -10}, true}, {{-11, 0, -10}, false},
    };
    for (const Case& k : cases) {
        bool in = true;
        for (int i = 0; i < CULL_PLANES; ++i)
            in = in && side(i, k.p) >= 0;
        EXPECT_EQ(in, k.inside) << k.p;
    }
    for (int i = 0; i < CULL_PLANES; ++i) {
        // A normal of length 1 makes the plane's value a real distance and not just a sign.
        const float len = std::sqrt(planes.p[i][0] * planes.p[i][0] + planes.p[i][1] * planes.p[i][1] +
                                    planes.p[i][2] * planes.p[i][2]);
        EXPECT_NEAR(len, 1, 1e-5f) << "plane " << i;
    }
}

// ---- shadow quality ----

TEST(ShadowQuality, FromTheSettingsValue)
{
    struct Case {
        float value;
        int quality;
    };
    // Values are rounded to the nearest whole number and kept within 512..4096: 300 and -5 rise to
    // 512, and 512.6 becomes 513. 1e10 does not fit a 32-bit int, so it has to be limited before
    // the conversion. NaN gives 1024, the same as having no file.
    const Case cases[] = {{300, 512},  {700, 700},   {512.4f, 512}, {512.6f, 513},
                          {1024, 1024}, {1e10f, 4096}, {-5, 512},    {std::numeric_limits<float>::quiet_NaN(), 1024}};
    for (const Case& c : cases)
        EXPECT_EQ(shadowQualityFrom(c.value), c.quality) << c.value;
}

TEST(ShadowQuality, ReadFromTheSettingsFileAtConstruction)
{
    namespace fs = std::filesystem;
    // The settings are found relative to the working directory, so the test moves to its own one
    // and must come back.
    const fs::path old = fs::current_path();
    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("cv-scene-settings-" + std::to_string(getpid()));
    fs::create_directories(dir / "data/config");
    struct Case {
        const char* line;  // empty: no file
        int quality;
        bool fbo;
    };
    // useFbo is expected false in the rows that end at 512, even for 512.4, which is above 512 in
    // the file, and true for 700 and 1024.
    const Case cases[] = {{"", 1024, true}, {"shadowQuality = 300", 512, false}, {"shadowQuality = 700", 700, true},
                          {"shadowQuality = 512.4", 512, false}};
    FakeCuller culler;
    fs::current_path(dir);
    for (const Case& c : cases) {
        // Removing a file that does not exist is no error, so the first round passes through here
        // too.
        fs::remove(dir / "data/config/settings.cfg");
        if (*c.line)
            std::ofstream(dir / "data/config/settings.cfg") << c.line << "\n";
        // Built anew in each round because the constructor reads the file. The temporary stream
        // above is already closed by now, so the line is on disk.
        SceneManager sm(&culler);
        EXPECT_EQ(sm.shadowQuality, c.quality) << c.line;
        EXPECT_EQ(sm.useFbo, c.fbo) << c.line;
    }
    // The old directory is restored before the temporary one, until now the current directory, is
    // deleted.
    fs::current_path(old);
    fs::remove_all(dir);
}

}  // namespace
