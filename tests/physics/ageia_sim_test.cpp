// The physics world: scene set-up from the settings, materials, SDK sharing and failure,
// the output stream's traces, stepping, bindings, bounds, culling, contact forwarding and
// the two actor functions.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/config_file.h"
#include "physics/ageia_sim.h"
#include "tests/core/capture.h"

namespace {

// The SDK pointer and the contact hooks are static and shared by worlds. Each test declares its
// worlds as locals, so they are gone, along with their scenes, before TearDown releases the SDK.
class AgeiaSimTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The SDK lives for the run in the game; each test starts without one.
        if (AgeiaSim::sdk)
            AgeiaSim::sdk->release();
        // The null makes the next world create a new SDK; a stale pointer would be reused after
        // its release.
        AgeiaSim::sdk = nullptr;
        // Puts the default hooks back, so contacts in a later test do not run the lambdas of this
        // one.
        ContactReport::hooks = ContactReport::Hooks();
    }

    // Makes a cube with sides of 1, since the dimensions are half sizes. Without a body the actor
    // is static. The node is what culling returns, and the id is what the contact report looks up,
    // so a test sets the one it needs.
    static phys::Actor* box(AgeiaSim& w, const Vec3& p, bool dynamic, void* node = nullptr, uint32_t id = 0)
    {
        phys::BoxShapeDesc s;
        s.dimensions = Vec3(0.5f, 0.5f, 0.5f);
        s.userData = node;
        phys::BodyDesc body;
        phys::ActorDesc d;
        // The descriptor keeps the address of the shape, so the shape must live until createActor
        // has returned.
        d.shapes.push_back(&s);
        d.globalPose.t = p;
        if (dynamic) {
            d.body = &body;
            d.density = 1;
        }
        phys::Actor* a = w.scene->createActor(d);
        a->setUserId(id);
        return a;
    }
};

TEST_F(AgeiaSimTest, SceneIsSetUpFromTheSettings)
{
    struct Case {
        const char* what;
        float quadTree, multiThread;  // negative: key absent
        uint32_t flags;
        phys::PruningStructure dynamic;
        uint32_t threads, mask;
    };
    // A setting counts as on above 0.5, so exactly 0.5 is off and 0.6 is on. Multi-threading adds
    // 0x08 to the flags (0xC4 becomes 0xCC), asks for 2 threads and opens the whole mask; the quad
    // tree changes just the dynamic structure.
    const Case cases[] = {
        {"keys absent", -1, -1, 0xC4, phys::PruningStructure::None, 0, 0x55555554},
        {"both on", 1, 1, 0xCC, phys::PruningStructure::Quadtree, 2, 0xFFFFFFFF},
        {"half is off", 0.5f, 0.5f, 0xC4, phys::PruningStructure::None, 0, 0x55555554},
        {"quad tree only", 0.6f, 0, 0xC4, phys::PruningStructure::Quadtree, 0, 0x55555554},
    };
    for (const Case& c : cases) {
        ConfigFile settings;
        // A negative value leaves the key out altogether, which is a different path from a key set
        // to 0: it also leaves a trace.
        if (c.quadTree >= 0)
            settings.setFloat("quadTree", c.quadTree);
        if (c.multiThread >= 0)
            settings.setFloat("multiThread", c.multiThread);
        // Must exist before the world, because the missing-key trace is written while the world is
        // being built.
        CaptureTrace capture;
        AgeiaSim world(&settings);
        ASSERT_TRUE(world.hasScene()) << c.what;
        phys::SceneDesc d;
        // Reads the values back from the scene, so the check covers what the scene took over and
        // not just what was asked for.
        world.scene->saveToDesc(d);
        EXPECT_EQ(d.flags, c.flags) << c.what;
        EXPECT_EQ(d.dynamicStructure, c.dynamic) << c.what;
        EXPECT_EQ(d.internalThreadCount, c.threads) << c.what;
        EXPECT_EQ(d.threadMask, c.mask) << c.what;
        EXPECT_EQ(d.staticStructure, phys::PruningStructure::StaticAabbTree);
        EXPECT_EQ(d.gravity, Vec3(0, -12.8f, 0));
        EXPECT_EQ(d.maxTimestep, TIMESTEP);
        EXPECT_EQ(d.maxIter, 8u);
        EXPECT_EQ(d.timeStepMethod, phys::TimeStepMethod::Fixed);
        EXPECT_EQ(d.upAxis, 1u);
        EXPECT_EQ(d.subdivisionLevel, 10u);
        EXPECT_TRUE(d.hasMaxBounds);
        EXPECT_EQ(d.maxBounds.min, Vec3(-1000, -100, -1000));
        EXPECT_EQ(d.maxBounds.max, Vec3(1000, 100, 1000));
        EXPECT_FALSE(d.groundPlane || d.boundsPlanes);
        EXPECT_EQ(d.userContactReport, world.contactReport);
        bool traced = capture.text().find("could not find: quadTree") != std::string::npos;
        // The trace must appear when the key is absent and stay away when it is present.
        EXPECT_EQ(traced, c.quadTree < 0) << c.what;
    }
}

TEST_F(AgeiaSimTest, TheFourMaterials)
{
    // Null settings are accepted, and the world still gets its scene and materials.
    AgeiaSim world(nullptr);
    ASSERT_EQ(world.scene->getNbMaterials(), 4);
    struct Row {
        float dynamic, stat, restitution, dynamicV, staticV;
        uint32_t flags;
    };
    // The order of the rows matters, because shapes choose a material by its index.
    const Row rows[] = {{0.5f, 0.5f, 0.1f, 0, 0, 0},
                        {0, 0, 1.0f, 0, 0, phys::MATERIAL_DISABLE_FRICTION},
                        {0.9f, 1.0f, 0, 0, 0, phys::MATERIAL_ANISOTROPIC},
                        {10, 10, 0, 0, 0, 0}};
    for (uint16_t i = 0; i < 4; ++i) {
        phys::MaterialDesc d;
        world.scene->getMaterialFromIndex(i)->saveToDesc(d);
        EXPECT_FLOAT_EQ(d.dynamicFriction, rows[i].dynamic) << i;
        EXPECT_FLOAT_EQ(d.staticFriction, rows[i].stat) << i;
        EXPECT_FLOAT_EQ(d.restitution, rows[i].restitution) << i;
        EXPECT_FLOAT_EQ(d.dynamicFrictionV, rows[i].dynamicV) << i;
        EXPECT_FLOAT_EQ(d.staticFrictionV, rows[i].staticV) << i;
        EXPECT_EQ(d.flags, rows[i].flags) << i;
        // The stored index must equal the position in the scene, or a shape's materialIndex would
        // pick another material.
        EXPECT_EQ(world.scene->getMaterialFromIndex(i)->getMaterialIndex(), i);
    }
    phys::MaterialDesc aniso;
    world.scene->getMaterialFromIndex(2)->saveToDesc(aniso);
    // The direction is along z, which decides the way the sliding test finds no friction.
    EXPECT_EQ(aniso.dirOfAnisotropy, Vec3(0, 0, 1));
}

TEST_F(AgeiaSimTest, MaterialsActInContacts)
{
    AgeiaSim world(nullptr);
    // Slide boxes along the default material at 5 m/s: frictionless ones keep going.
    phys::BoxShapeDesc floorShape;
    // Half sizes again: centred at y = -0.5, the slab has its top at y = 0, where the boxes rest.
    floorShape.dimensions = Vec3(100, 0.5f, 100);
    phys::ActorDesc f;
    f.shapes.push_back(&floorShape);
    f.globalPose.t = Vec3(0, -0.5f, 0);
    world.scene->createActor(f);
    phys::Actor* boxes[4];
    for (uint16_t m = 0; m < 4; ++m) {
        phys::BoxShapeDesc flat;  // too flat to tip over, even on the grippy material
        flat.dimensions = Vec3(1, 0.1f, 1);
        flat.materialIndex = m;
        phys::BodyDesc body;
        phys::ActorDesc d;
        d.shapes.push_back(&flat);
        d.body = &body;
        d.density = 1;
        // The half height is 0.1, so each box starts exactly on the floor. The boxes are 2 wide
        // and 5 apart, which leaves 3 between neighbours.
        d.globalPose.t = Vec3(m * 5.0f, 0.1f, 0);
        boxes[m] = world.scene->createActor(d);
        boxes[m]->setLinearVelocity(Vec3(0, 0, 5));
    }
    // 30 steps of 1/60 make half a second, the last factor in the expected speeds below.
    for (int i = 0; i < 30; ++i) {
        world.simulate(TIMESTEP);
        world.getResults();
    }
    float v[4];
    for (int m = 0; m < 4; ++m)
        v[m] = boxes[m]->getLinearVelocity().z;
    EXPECT_NEAR(v[1], 5, 0.05f);                   // no friction at all
    // Friction of the two touching materials is averaged: 0.5 and 0.5 give 0.5. The loss is 0.5 *
    // 12.8 * 0.5 = 3.2, which leaves 1.8 m/s.
    EXPECT_NEAR(v[0], 5 - 0.5f * 12.8f * 0.5f, 0.3f);  // average 0.5
    // The average of 0.5 and 10 is 5.25, a braking of about 67 m/s2, so 5 m/s is gone in under a
    // tenth of a second.
    EXPECT_LT(v[3], 0.05f);                        // high friction: stopped
    // Sliding along its own z: the anisotropic material has no friction that way...
    EXPECT_NEAR(v[2], 5, 0.05f);
    // ...but across it, it grips: the same box sliding along x stops like a 0.7 one.
    boxes[2]->setLinearVelocity(Vec3(5, 0, 0));
    // The box slides about 1.4 along x in this time, less than the gap of 3 to its neighbour, so
    // friction alone slows it.
    for (int i = 0; i < 30; ++i) {
        world.simulate(TIMESTEP);
        world.getResults();
    }
    // 0.5 and 0.9 average 0.7, so the loss is 4.48 and about 0.52 m/s is left.
    EXPECT_NEAR(boxes[2]->getLinearVelocity().x, 5 - 0.7f * 12.8f * 0.5f, 0.3f);
}

TEST_F(AgeiaSimTest, SdkIsMadeOnceWithItsVersionLines)
{
    CaptureTrace capture;
    {
        // Lives in its own block, so the first world is destroyed before the second is made while
        // the shared SDK stays.
        AgeiaSim first(nullptr);
        ASSERT_NE(AgeiaSim::sdk, nullptr);
        EXPECT_EQ(first.sdkRef, AgeiaSim::sdk);
        EXPECT_FLOAT_EQ(AgeiaSim::sdk->getParameter(phys::SdkParameter::SkinWidth), 0.001f);
        EXPECT_NE(AgeiaSim::cooking, nullptr);
    }
    std::string text = capture.text();
    EXPECT_NE(text.find("AgeiaSim(): SDK internal version: 3.24.0"), std::string::npos) << text;
    EXPECT_NE(text.find("AgeiaSim(): SDK external version: 2.6.2"), std::string::npos);
    phys::PhysicsSdk* shared = AgeiaSim::sdk;
    // Drops the first world's text. The version lines could come back only if the SDK were made
    // again.
    capture.reset();
    AgeiaSim second(nullptr);
    EXPECT_EQ(second.sdkRef, shared);
    EXPECT_EQ(capture.text().find("SDK internal version"), std::string::npos);
    EXPECT_EQ(shared->getNbScenes(), 1u);  // the first world's scene went with it
}

TEST_F(AgeiaSimTest, WithoutAnSdkTheWorldHasNoSceneAndTheNextTriesAgain)
{
    CaptureTrace capture;
    // Makes the next creation fail once; the world after it gets a working SDK without any reset.
    phys::failNextSdkCreate();
    {
        AgeiaSim broken(nullptr);
        EXPECT_FALSE(broken.hasScene());
        EXPECT_EQ(AgeiaSim::sdk, nullptr);
        EXPECT_NE(capture.text().find("AgeiaSim() error: could not create sdk."), std::string::npos);
        // A world without a scene must still accept the ordinary calls: stepping does nothing,
        // culling reports 0 and the bounds stay the unit box.
        broken.simulate(TIMESTEP);
        broken.getResults();
        // Starts at -1 to prove that cull writes the count itself.
        int n = -1;
        float planes[24] = {};
        broken.cull(&n, planes, 0xFFFFFFFF);
        EXPECT_EQ(n, 0);
        Vec3 lo, hi;
        broken.getBounds(lo, hi);
        EXPECT_EQ(hi, Vec3(1, 1, 1));
    }
    AgeiaSim next(nullptr);
    // The failed attempt left the shared pointer null, so this constructor tries again instead of
    // living with the failure.
    EXPECT_TRUE(next.hasScene());
}

TEST_F(AgeiaSimTest, OutputStreamTraces)
{
    CaptureTrace capture;
    // Errors are logged with their code, while the info and warning calls below must leave no
    // text. The messages differ so that each can be searched for.
    ageiaOutputStream.reportError(1, "boom", "x.cpp", 3);
    ageiaOutputStream.reportError(phys::DB_INFO, "info", "x.cpp", 3);
    ageiaOutputStream.reportError(phys::DB_WARNING, "warn", "x.cpp", 3);
    // The answer tells the SDK to go on, so a failed assertion is logged without halting the
    // program.
    EXPECT_EQ(ageiaOutputStream.reportAssertViolation("msg", "file.cpp", 12), phys::AssertResponse::Continue);
    ageiaOutputStream.print("hello");
    std::string text = capture.text();
    EXPECT_NE(text.find("Ageia SDK Error: 1 boom\n"), std::string::npos);
    EXPECT_EQ(text.find("info"), std::string::npos);
    EXPECT_EQ(text.find("warn"), std::string::npos);
    EXPECT_NE(text.find("Ageia Assert Violation!: msg file.cpp:12\n"), std::string::npos);
    EXPECT_NE(text.find("Ageia Message: hello\n"), std::string::npos);

    // The layer's refusals reach the log through it.
    AgeiaSim world(nullptr);
    capture.reset();
    // NaN is refused by the setter, and the refusal travels through the output stream into the
    // trace.
    box(world, Vec3(), true)->setGlobalPosition(Vec3(NAN, 0, 0));
    EXPECT_NE(capture.text().find("Ageia SDK Error: 1 setGlobalPosition"), std::string::npos) << capture.text();
}

TEST_F(AgeiaSimTest, StepsAndBindings)
{
    AgeiaSim world(nullptr);
    phys::Actor* source = box(world, Vec3(0, 10, 0), true);
    phys::Actor* follower = box(world, Vec3(50, 0, 0), false);
    phys::Actor* kinematic = box(world, Vec3(60, 0, 0), true);
    // A kinematic actor has a body but is placed by code instead of being moved by forces, so it
    // can follow as the static one does.
    kinematic->raiseBodyFlag(phys::BODY_KINEMATIC);
    // The spin separates offsets in the source's own axes from world offsets: without rotation
    // both would give the same place.
    source->setAngularVelocity(Vec3(0, 2, 0));
    world.bindKinematic(source, follower, Vec3(1, 0, 0));
    world.bindKinematic(source, kinematic, Vec3(0, 2, 0));
    world.unbindKinematic(kinematic, follower);  // never bound that way: nothing changes
    ASSERT_EQ(world.bindings.size(), 2u);

    CaptureTrace capture;
    // With no step running this must report and return before the bindings are applied, so the
    // follower stays at x = 50.
    world.getResults();  // no step started
    EXPECT_NE(capture.text().find("Ageia Message: AgeiaSim::getResults() is not responding."), std::string::npos);
    EXPECT_NEAR(follower->getGlobalPosition().x, 50, 1e-5f);

    for (int i = 0; i < 10; ++i) {
        world.simulate(TIMESTEP);
        // The flag is up from simulate until getResults, and that pair must alternate.
        EXPECT_TRUE(world.simulating);
        world.getResults();
        EXPECT_FALSE(world.simulating);
    }
    Pose s = poseFromNx(source->getGlobalPose());
    // The offset is turned and moved by the source's pose after the step, so bindings have to be
    // applied once the new pose is known.
    EXPECT_NEAR((follower->getGlobalPosition() - s.transform(Vec3(1, 0, 0))).length(), 0, 1e-4f);
    EXPECT_NEAR((kinematic->getGlobalPosition() - s.transform(Vec3(0, 2, 0))).length(), 0, 1e-4f);
    // Proves that the source really fell; otherwise the followers would be compared with a pose
    // that never changed.
    EXPECT_LT(source->getGlobalPosition().y, 10);

    // The follower comes first here, while bindKinematic takes the source first.
    world.unbindKinematic(follower, source);
    EXPECT_EQ(world.bindings.size(), 1u);
    Vec3 kept = follower->getGlobalPosition();
    world.simulate(TIMESTEP);
    world.getResults();
    // Compared exactly: with its binding gone nothing moves the static actor, although the source
    // keeps falling.
    EXPECT_EQ(follower->getGlobalPosition(), kept);
}

TEST_F(AgeiaSimTest, BoundsStartFromTheUnitBox)
{
    AgeiaSim world(nullptr);
    Vec3 lo, hi;
    world.getBounds(lo, hi);
    EXPECT_EQ(lo, Vec3(-1, -1, -1));
    EXPECT_EQ(hi, Vec3(1, 1, 1));
    box(world, Vec3(10, 0, 0), false);
    box(world, Vec3(0, -20, 0), true);
    world.getBounds(lo, hi);
    // The box at y = -20 reaches -20.5, while the other two lower limits still come from the unit
    // box. The box at x = 10 sets 10.5 in the same way, and its top at 0.5 is too low to raise the
    // limit of 1.
    EXPECT_EQ(lo, Vec3(-1, -20.5f, -1));
    EXPECT_EQ(hi, Vec3(10.5f, 1, 1));
}

// The box -1 <= x, y, z <= 1 as six planes in the scene manager's convention (inward).
void inwardUnitBox(float out[24])
{
    int k = 0;
    // Each plane is a normal and a distance, and a point is inside when normal . p + distance >=
    // 0. Axis 0 with sign 1 gives (-1, 0, 0, 1), which holds for x <= 1; sign -1 gives x >= -1.
    for (int axis = 0; axis < 3; ++axis)
        for (float sign : {1.0f, -1.0f}) {
            for (int i = 0; i < 3; ++i)
                out[k++] = i == axis ? -sign : 0;
            out[k++] = 1;
        }
}

TEST_F(AgeiaSimTest, CullReturnsEachNodeOnceSortedAndSkipsBareShapes)
{
    AgeiaSim world(nullptr);
    float planes[24];
    inwardUnitBox(planes);
    int n = -1;
    world.cull(&n, planes, 0xFFFFFFFF);
    // An empty world must overwrite the -1 with 0.
    EXPECT_EQ(n, 0);

    // These addresses are never read through. They serve as distinct values with a known order,
    // and a lies above b on purpose, although it is created first.
    Node* a = reinterpret_cast<Node*>(0x2000);
    Node* b = reinterpret_cast<Node*>(0x1000);
    phys::BoxShapeDesc s[3];
    phys::ActorDesc d;
    for (int i = 0; i < 3; ++i) {
        s[i].dimensions = Vec3(0.1f, 0.1f, 0.1f);
        // Places the three shapes at x = -0.5, 0 and 0.5, well inside the planes, so the same node
        // is hit three times.
        s[i].localPose.t = Vec3(-0.5f + 0.5f * i, 0, 0);
        s[i].userData = a;  // one node on three shapes
        d.shapes.push_back(&s[i]);
    }
    world.scene->createActor(d);
    box(world, Vec3(0, 0.5f, 0), false, b);
    box(world, Vec3(0, -0.5f, 0), false, nullptr);  // no node
    box(world, Vec3(5, 0, 0), false, reinterpret_cast<Node*>(0x3000));  // outside
    Node** nodes = world.cull(&n, planes, 0xFFFFFFFF);
    // Four shapes with a node are inside, three of them sharing a; repeats are merged, which
    // leaves two.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(nodes[0], b);
    EXPECT_EQ(nodes[1], a);
    // The mask selects shape groups, so 0 lets nothing through even though the shapes are still
    // inside.
    world.cull(&n, planes, 0);
    EXPECT_EQ(n, 0);
}

TEST_F(AgeiaSimTest, ContactReportReachesBothNodesFirstActorFirst)
{
    // Static so that the lambdas below can use the lists without capturing them. Being static they
    // outlast one run of the test, hence the clearing.
    static std::vector<std::pair<uintptr_t, bool>> calls;
    static std::vector<uint32_t> asked;
    calls.clear();
    asked.clear();
    // Maps ids 7 and 9 to two made-up nodes that are only compared, never read through.
    ContactReport::hooks.findNode = [](uint32_t id) -> Node* {
        asked.push_back(id);
        return id == 7 ? reinterpret_cast<Node*>(0x70) : id == 9 ? reinterpret_cast<Node*>(0x90) : nullptr;
    };
    ContactReport::hooks.notify = [](Node* node, phys::ContactPair&, uint32_t, Node* other, bool isFirst) {
        calls.push_back({reinterpret_cast<uintptr_t>(node), isFirst});
        EXPECT_NE(node, other);
    };
    {
        AgeiaSim world(nullptr);
        // Turns on reports for pairs within group 0, the group of these boxes.
        world.scene->setActorGroupPairFlags(0, 0, phys::NOTIFY_ALL | phys::NOTIFY_FORCES);
        // The tops and bottoms meet at y = 0, so the pair touches from the first step.
        phys::Actor* floor = box(world, Vec3(0, -0.5f, 0), false, nullptr, 9);
        phys::Actor* top = box(world, Vec3(0, 0.5f, 0), true, nullptr, 7);
        box(world, Vec3(5, 0.5f, 0), true, nullptr, 0);  // no id: never looked up
        world.simulate(TIMESTEP);
        world.getResults();
        ASSERT_EQ(calls.size(), 2u);
        // One contact gives two calls, the first actor's node and then the second's. Which box is
        // first is left open, so the nodes are only required to differ.
        EXPECT_TRUE(calls[0].second);
        EXPECT_FALSE(calls[1].second);
        EXPECT_NE(calls[0].first, calls[1].first);
        for (uint32_t id : asked)
            EXPECT_NE(id, 0u);
        (void)floor;
        (void)top;
        calls.clear();
        world.simulate(TIMESTEP);  // deleting the world fetches this step first
    }
    // Checked after the block, because the second pair of calls arrives while the world is being
    // destroyed.
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(AgeiaSimTest, SetActorGroupAndState)
{
    AgeiaSim world(nullptr);
    phys::BoxShapeDesc s1, s2;
    phys::BodyDesc body;
    phys::ActorDesc d;
    // Two shapes, because the group has to reach each shape and not just the actor or its first
    // shape.
    d.shapes = {&s1, &s2};
    d.body = &body;
    d.density = 1;
    phys::Actor* a = world.scene->createActor(d);
    setActorGroup(a, 6);
    EXPECT_EQ(a->getGroup(), 6);
    EXPECT_EQ(a->getShapes()[0]->getGroup(), 6);
    EXPECT_EQ(a->getShapes()[1]->getGroup(), 6);
    {
        CaptureTrace capture;
        // A group outside the accepted range is refused with a trace, and the earlier 6 stays.
        setActorGroup(a, 40);
        EXPECT_NE(capture.text().find("setActorGroup"), std::string::npos);
    }
    EXPECT_EQ(a->getGroup(), 6);

    BodyState st;
    st.position = Vec3(1, 2, 3);
    st.linearVelocity = Vec3(0, 4, 0);
    st.orientation = quatFromAxisAngle(Vec3(0, 1, 0), 0.5f);
    st.angularVelocity = Vec3(0, 0, 1);
    setActorState(st, a);
    EXPECT_EQ(a->getGlobalPosition(), st.position);
    EXPECT_EQ(a->getLinearVelocity(), st.linearVelocity);
    EXPECT_EQ(a->getAngularVelocity(), st.angularVelocity);
    // Compared with a small tolerance, as the rotation may pass through another form before it is
    // read back.
    EXPECT_NEAR(a->getGlobalOrientationQuat().y, st.orientation.y, 1e-6f);

    const BodyState good = st;
    // Each copy has one bad field: a position that is not a number, a quaternion of length 0,
    // which describes no rotation, and an infinite spin. Any one of them must be refused with a
    // trace, leaving the actor as it was.
    BodyState bad[3] = {good, good, good};
    bad[0].position.x = NAN;
    bad[1].orientation = Quat{0, 0, 0, 0};
    bad[2].angularVelocity.z = INFINITY;
    for (const BodyState& b : bad) {
        CaptureTrace capture;
        setActorState(b, a);
        EXPECT_NE(capture.text().find("setActorState"), std::string::npos);
        EXPECT_EQ(a->getGlobalPosition(), good.position);
        EXPECT_EQ(a->getAngularVelocity(), good.angularVelocity);
    }
    // A null actor must simply be tolerated; the test passes if the call returns.
    setActorState(good, nullptr);
}

}  // namespace
