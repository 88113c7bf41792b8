// The actor builder's physics half on the real physics layer: actors, body kinds,
// shapes, groups, joints, heightfields, markers, meshes cooked once, and shapes the
// records cannot make. No scene manager: no nodes are made here (see the GL tests).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

#include "objects/actor_builder.h"
#include "physics/ageia_sim.h"
#include "physics/collision_groups.h"
#include "physics/mesh_handlers.h"
#include "tests/core/capture.h"

namespace {

// The name given here starts the registry keys of the meshes in the text, for example
// "maps/test.sdf/hull". Texts read under one name share cooked meshes, so a test that wants
// separate ones must pass another name.
std::unique_ptr<Datafile> read(const std::string& text, const std::string& name = "maps/test.sdf")
{
    std::istringstream in(text);
    return std::make_unique<Datafile>(name, in);
}

// A tetrahedron-ish hull and a two-triangle quad.
const char* const MESHES =
    "ConvexMesh { Name { hull } Verts { {0 0 0} {1 0 0} {0 1 0} {0 0 1} {1 1 1} } }\n"
    "TriMesh { Name { quad } Verts { {-1 0 -1} {1 0 -1} {1 0 1} {-1 0 1} } Tris { {0 2 1} {0 3 2} } }\n";

// A K x K grid over x, z in [-half, half] with heights from f, rows along z.
std::string gridMesh(const std::string& name, int k, float half, float (*f)(float, float))
{
    // The column runs fastest, so vertex r * k + c lies at column c along x and row r along z. For
    // k = 3 and half = 4 the coordinates are -4, 0 and 4. The division by k - 1 needs k of at
    // least 2, and every normal points up whatever f returns.
    std::ostringstream s;
    s << "TriMesh { Name { " << name << " } Verts { ";
    for (int r = 0; r < k; ++r)
        for (int c = 0; c < k; ++c) {
            const float x = -half + 2 * half * static_cast<float>(c) / static_cast<float>(k - 1);
            const float z = -half + 2 * half * static_cast<float>(r) / static_cast<float>(k - 1);
            s << "{" << x << " " << f(x, z) << " " << z << "} ";
        }
    s << "} Normals { ";
    for (int i = 0; i < k * k; ++i)
        s << "{0 1 0} ";
    s << "} }\n";
    return s.str();
}

// Within 64 of the centre the absolute value stays below 6 + 0.05 * 64 = 9.2, so a heightfield
// with dims.y 10 holds every height without clamping.
float hills(float x, float z) { return 6.0f * std::sin(x / 13.0f) * std::cos(z / 9.0f) + 0.05f * x; }
float flat(float, float) { return 0.0f; }

// Each test gets a new world and empty mesh registries. Tests turn text into a Datafile with read,
// pass it to build, and then look at the builder's list and at the scene itself.
class Builder : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<AgeiaSim>(nullptr);
        ASSERT_TRUE(world->hasScene());
        scene = world->scene;
        // Registries are static and outlive a fixture. A mesh left under the same key would be
        // reused in place of the one the test describes, and the reference counts would start too
        // high.
        clearRegistries();
    }
    void TearDown() override
    {
        // The world goes before the registries, because its shapes still refer to the meshes those
        // registries hold. The scene pointer is dead from here on.
        world.reset();
        clearRegistries();
    }
    static void clearRegistries()
    {
        ConvexMeshHandler::clear();
        TriangleMeshHandler::clear();
        HeightFieldHandler::clear();
    }

    // Runs the builder with no scene manager and returns it by value. The actors live in the
    // scene, so the builder may go away while they stay. It was given the address of df, so
    // callers keep df alive as long as they use it.
    ActorBuilder build(Datafile& df)
    {
        ActorBuilder b(&df);
        b.build(scene, nullptr);
        return b;
    }

    std::unique_ptr<AgeiaSim> world;
    // Borrowed from world, so it must be fetched again whenever world is replaced.
    phys::Scene* scene = nullptr;
};

}  // namespace

TEST_F(Builder, KindsGiveBodiesAndFlags)
{
    auto df = read(std::string("Scene { ") + MESHES +
                   "Static { Box { Name { wall } Dims { 2 1 1 } } Sphere { Name { ball } Radius { 0.5 } } }"
                   " Kinematic { Capsule { Name { lift } Radius { 0.5 } Height { 2 } } }"
                   " Dynamic { Convex { Name { rock } Mesh { hull } Pos { 0 5 0 } } }"
                   " Static { TriMesh { Name { floor } Mesh { quad } } } }");
    ActorBuilder b = build(*df);
    ASSERT_EQ(b.actors.size(), 5u);
    // A kinematic actor also has a body, so dynamic and kinematic are not opposites: "lift"
    // expects both to be true, "rock" only the first.
    struct Case {
        const char* name;
        bool dynamic;
        bool kinematic;
        phys::ShapeType type;
    };
    const Case cases[] = {
        {"wall", false, false, phys::ShapeType::Box},       {"ball", false, false, phys::ShapeType::Sphere},
        {"lift", true, true, phys::ShapeType::Capsule},     {"rock", true, false, phys::ShapeType::Convex},
        {"floor", false, false, phys::ShapeType::TriangleMesh},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        phys::Actor* a = b.getActor(c.name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->isDynamic(), c.dynamic);
        ASSERT_EQ(a->getNbShapes(), 1u);
        EXPECT_EQ(a->getShapes()[0]->getType(), c.type);
        // Static actors have no body, so the body flags are read for the others only.
        if (c.dynamic) {
            EXPECT_EQ(a->readBodyFlag(phys::BODY_KINEMATIC), c.kinematic);
            EXPECT_TRUE(a->readBodyFlag(phys::BODY_VISUALIZATION));
            EXPECT_TRUE(a->readBodyFlag(phys::BODY_ENERGY_SLEEP_TEST));
        }
    }
    EXPECT_EQ(b.getActor("nobody"), nullptr);
    EXPECT_EQ(scene->getNbActors(), 5u);
    phys::Actor* rock = b.getActor("rock");
    EXPECT_NEAR(rock->getGlobalPosition().y, 5.0f, 1e-5f);
}

TEST_F(Builder, ShapesKeepTheirPosesAndGroups)
{
    auto df = read(
        "Scene { Static { Box { Name { base } Pos { 10 0 0 } Group { scenery } }"
        " Sphere { Name { knob } Parent { base } Pos { 0 2 0 } Radius { 0.25 } Group { NC } } } }");
    ActorBuilder b = build(*df);
    phys::Actor* a = b.getActor("base");
    ASSERT_NE(a, nullptr);
    // The knob names base as its parent, so both records end in one actor, in file order: the box
    // is shape 0 and the sphere shape 1.
    ASSERT_EQ(a->getNbShapes(), 2u);
    EXPECT_EQ(a->getShapes()[0]->getGroup(), CollisionGroups::getGroup("scenery"));
    EXPECT_EQ(a->getShapes()[1]->getGroup(), CollisionGroups::getGroup("NC"));
    // The box made the actor at its position; the knob sits 2 above the actor.
    const Vec3 knob = a->getShapes()[1]->getGlobalPosition();
    EXPECT_NEAR(knob.x, 10.0f, 1e-5f);
    EXPECT_NEAR(knob.y, 2.0f, 1e-5f);
    EXPECT_EQ(a->getShapes()[0]->getMaterial(), 0);
}

TEST_F(Builder, JointedActorsSwayOnAJointToTheWorld)
{
    // The Jointed property stands on the child sphere only, yet it must change the whole actor:
    // group, mass, gravity flag and joint. The second actor has no such property and shows the
    // defaults.
    auto df = read(
        "Scene { Dynamic { Box { Name { post } Pos { 3 2 0 } Dims { 0.25 2 0.25 } }"
        " Sphere { Name { top } Parent { post } Pos { 0 2 0 } Radius { 0.3 } Property { Int Jointed 1 } } }"
        " Dynamic { Box { Name { loose } Pos { -3 1 0 } } } }");
    ActorBuilder b = build(*df);
    phys::Actor* post = b.getActor("post");
    ASSERT_NE(post, nullptr);
    const int g = CollisionGroups::getGroup("dynamicNoStatic");
    EXPECT_EQ(post->getGroup(), g);
    for (uint32_t i = 0; i < post->getNbShapes(); ++i)
        EXPECT_EQ(post->getShapes()[i]->getGroup(), g);
    EXPECT_NEAR(post->getMass(), 500.0f, 0.5f);
    EXPECT_TRUE(post->readBodyFlag(phys::BODY_DISABLE_GRAVITY));
    // Two dynamic actors but one joint, so "loose" got none.
    EXPECT_EQ(scene->getNbJoints(), 1u);
    phys::Actor* loose = b.getActor("loose");
    EXPECT_EQ(loose->getGroup(), 0);
    EXPECT_FALSE(loose->readBodyFlag(phys::BODY_DISABLE_GRAVITY));

    // Held at its foot and weightless: pushed along its length it stays where it is.
    post->addForce(Vec3(0, 2000, 0), phys::ForceMode::Impulse);
    // Each simulate is paired with a fetchResults, so that the poses read after the loop are those
    // of the finished steps. An unheld body of mass 500 would leave this impulse of 2000 at 4
    // units per second, far beyond the tolerance below.
    for (int i = 0; i < 60; ++i) {
        scene->simulate(TIMESTEP);
        scene->fetchResults(phys::SimulationStatus::RigidBodyFinished);
    }
    const Vec3 p = post->getGlobalPosition();
    EXPECT_NEAR(p.x, 3.0f, 0.05f);
    EXPECT_NEAR(p.y, 2.0f, 0.05f);

    // Hit at the top it leans, slowed by the drive and held near the swing limit of 30
    // degrees, its foot on the anchor.
    post->addForceAtPos(Vec3(4000, 0, 0), Vec3(3, 4, 0), phys::ForceMode::Impulse);
    // Four times as many steps as before, because the last check wants the swing to have nearly
    // died down.
    for (int i = 0; i < 240; ++i) {
        scene->simulate(TIMESTEP);
        scene->fetchResults(phys::SimulationStatus::RigidBodyFinished);
    }
    const Mat34 pose = post->getGlobalPose();
    // The box is 2 high on either side of the actor's origin, so local (0, -2, 0) is its foot.
    // Upright at (3, 2, 0) that point is (3, 0, 0), and it must still be there when the post
    // leans.
    const Vec3 foot = pose.transform(Vec3(0, -2, 0));
    EXPECT_NEAR(foot.x, 3.0f, 0.05f);
    EXPECT_NEAR(foot.y, 0.0f, 0.05f);
    // Column 1 is the post's own up axis, and its y is the cosine of the lean: about 0.866 at 30
    // degrees. Rounding can push it just past 1, where acos would give NaN and fail the
    // comparisons, hence the clamp.
    const float tilt = std::acos(std::clamp(pose.column(1).y, -1.0f, 1.0f)) * RAD2DEG;
    EXPECT_GT(tilt, 5.0f);
    // The bound leaves 6 degrees of slack over the swing limit.
    EXPECT_LT(tilt, 36.0f);
    EXPECT_LT(post->getAngularVelocity().length(), 0.5f);
}

TEST_F(Builder, HeightfieldShapeOfResolution65)
{
    auto df = read("Scene { " + gridMesh("g", 65, 100, flat) +
                   "Static { HMap { Name { ground } Mesh { g } Dims { 100 10 100 } Resolution { 65 } } } }");
    ActorBuilder b = build(*df);
    phys::Actor* a = b.getActor("ground");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->getNbShapes(), 1u);
    phys::HeightFieldShape* h = a->getShapes()[0]->isHeightField();
    ASSERT_NE(h, nullptr);
    // 65 samples span 64 cells, so 200 units across give 200 / 64 = 3.125 per cell. Dividing by 65
    // would shrink the terrain.
    EXPECT_FLOAT_EQ(h->getRowScale(), 200.0f / 64.0f);
    EXPECT_FLOAT_EQ(h->getColumnScale(), 200.0f / 64.0f);
    EXPECT_FLOAT_EQ(h->getHeightScale(), 10.0f / 32768.0f);
    const Mat34 local = h->getLocalPose();
    // A heightfield starts at its corner sample, so the shape is moved back by half its width to
    // centre it on the actor.
    EXPECT_FLOAT_EQ(local.t.x, -100.0f);
    EXPECT_FLOAT_EQ(local.t.z, -100.0f);
    EXPECT_FALSE(h->getFlag(phys::SHAPE_VISUALIZATION));
    EXPECT_EQ(h->getHeightField().getNbRows(), 65u);
    // The extent is minus twice dims.y, here -2 * 10, which gives the surface a solid depth below
    // it.
    EXPECT_FLOAT_EQ(h->getHeightField().getVerticalExtent(), -20.0f);
}

TEST_F(Builder, DownwardRaysHitTheTerrainVerticesAtTheirHeight)
{
    // Heights up to about 8.5 against dims.y 10: one sample step is 10 / 32768.
    const int k = 33;
    const float half = 64;
    auto df = read("Scene { " + gridMesh("g", k, half, hills) +
                   "Static { HMap { Name { ground } Mesh { g } Dims { 64 10 64 } Resolution { 33 } Pos { 5 1 -7 } } } }");
    ActorBuilder b = build(*df);
    ASSERT_NE(b.getActor("ground"), nullptr);
    // 128 / 32 = 4 units per cell.
    const float step = 2 * half / static_cast<float>(k - 1);
    // Pairs are row, then column, so the second number goes with x: {7, 19} is x = -64 + 4 * 19 =
    // 12 and z = -64 + 4 * 7 = -36. The four corners, the centre and three inner vertices are
    // probed. Swapped rows and columns would show at the uneven pairs.
    const int probes[][2] = {{0, 0}, {0, 32}, {32, 0}, {32, 32}, {7, 19}, {16, 16}, {25, 3}, {11, 30}};
    for (const auto& p : probes) {
        const float x = -half + step * static_cast<float>(p[1]), z = -half + step * static_cast<float>(p[0]);
        // Inside the edge a little, so that the ray meets the grid there.
        const float ex = std::clamp(x, -half + 0.01f, half - 0.01f), ez = std::clamp(z, -half + 0.01f, half - 0.01f);
        SCOPED_TRACE(testing::Message() << "row " << p[0] << " column " << p[1]);
        phys::Ray ray;
        // The probe is in grid coordinates, so the actor's offset of 5 and -7 is added. A start at
        // 50 is above every height.
        ray.orig = Vec3(5 + ex, 50, -7 + ez);
        ray.dir = Vec3(0, -1, 0);
        phys::RaycastHit hit;
        ASSERT_NE(scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit), nullptr);
        // The expected height is taken at the vertex itself, although an edge ray lands 0.01
        // beside it. The slopes of hills make that at most about 0.012, which the tolerance covers
        // together with the sample step.
        EXPECT_NEAR(hit.worldImpact.y, 1 + hills(x, z), 0.02f);
    }
}

TEST_F(Builder, HeightsBeyondTheSampleRangeAreClamped)
{
    auto df = read(
        "Scene { TriMesh { Name { g } Verts { {0 50 0} {1 0 0} {0 -50 1} {1 3 1} } }"
        " Static { HMap { Name { ground } Mesh { g } Dims { 1 5 1 } Resolution { 2 } } } }");
    CaptureTrace capture;
    ActorBuilder b = build(*df);
    phys::Actor* a = b.getActor("ground");
    ASSERT_NE(a, nullptr);
    // The mesh lists its vertices with x fastest, while the samples run along z fastest, so the
    // grid is transposed on the way. The third vertex, at x 0 and z 1, must come out as sample (0,
    // 1).
    const phys::HeightField& h = a->getShapes()[0]->isHeightField()->getHeightField();
    // Sample (r, c): r along x, c along z.
    EXPECT_EQ(h.getHeight(0, 0), 32767);
    EXPECT_EQ(h.getHeight(0, 1), -32768);
    // Heights are scaled against 5.01, slightly more than dims.y. 3 * 32767.5 / 5.01 is about
    // 19621.26, and the cast cuts it to 19621.
    EXPECT_EQ(h.getHeight(1, 1), static_cast<int16_t>(3 * 32767.5f / 5.01f));
    EXPECT_NE(capture.text().find("heights beyond the sample range clamped: maps/test.sdf/g: 2 samples"),
              std::string::npos);
    bool clamped = false;
    // The cast cuts toward zero on the negative side too: about -26161.68 becomes -26161. A height
    // in range must leave the flag as it was, so one flag can gather the result of many samples.
    EXPECT_EQ(heightSample(-4.0f, 5, clamped), static_cast<int16_t>(-4 * 32767.5f / 5.01f));
    EXPECT_FALSE(clamped);
    // A float this large does not fit int16_t and casting it directly is undefined, so the limit
    // has to be applied while the value is still a float.
    EXPECT_EQ(heightSample(1e30f, 5, clamped), 32767);
    EXPECT_TRUE(clamped);
}

TEST_F(Builder, MeshesAreCookedOncePerNameAndRun)
{
    auto df = read(std::string("Scene { ") + MESHES + gridMesh("g", 3, 4, flat) +
                   "Static { Convex { Name { a } Mesh { hull } } Convex { Name { b } Mesh { hull } Pos { 5 0 0 } }"
                   " TriMesh { Name { c } Mesh { quad } } TriMesh { Name { d } Mesh { quad } }"
                   " HMap { Name { e } Mesh { g } Dims { 4 1 4 } Resolution { 3 } } } }");
    phys::PhysicsSdk& sdk = scene->getPhysicsSDK();
    // The checks below use differences from these counts, so meshes the SDK already holds do not
    // matter.
    const uint32_t convex0 = sdk.getNbConvexMeshes(), tri0 = sdk.getNbTriangleMeshes(), hf0 = sdk.getNbHeightFields();
    // The second round expects the same totals as the first, because everything it needs is
    // already registered.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ActorBuilder b = build(*df);
        EXPECT_EQ(b.actors.size(), 5u);
        EXPECT_EQ(sdk.getNbConvexMeshes(), convex0 + 1);
        EXPECT_EQ(sdk.getNbTriangleMeshes(), tri0 + 1);
        EXPECT_EQ(sdk.getNbHeightFields(), hf0 + 1);
    }
    // Installed once (count 1), then taken by the three later uses.
    EXPECT_EQ(ConvexMeshHandler::refsOf("maps/test.sdf/hull"), 4);
    // Two shapes in each of two rounds make four uses. The counts stay up although each round's
    // builder is gone, so destroying a builder gives no references back.
    EXPECT_EQ(TriangleMeshHandler::refsOf("maps/test.sdf/quad"), 4);
    EXPECT_EQ(HeightFieldHandler::refsOf("maps/test.sdf/g"), 2);
    // Another file with the same mesh names cooks its own.
    auto other = read(std::string("Scene { ") + MESHES + "Static { Convex { Name { a } Mesh { hull } } } }", "cars/x.sdf");
    build(*other);
    EXPECT_EQ(sdk.getNbConvexMeshes(), convex0 + 2);
}

TEST_F(Builder, ShapesThatCannotBeMadeAreSkipped)
{
    // Each case lists what must survive: the number of actors made, the shapes on the first one,
    // and a piece of the message the skipped shape must leave.
    struct Case {
        const char* what;
        const char* group;
        std::size_t actors;
        uint32_t shapes;  // of the first actor
        const char* trace;
    };
    const std::string grid = gridMesh("g", 3, 4, flat);
    // A skipped record must not take its neighbours with it. In "flat hull" three points on a line
    // give no hull, yet the box that names it as parent still makes an actor. In "short grid" the
    // mesh has 9 vertices where resolution 4 needs 16.
    const Case cases[] = {
        {"convex without mesh", "Static { Box { Name { a } } Convex { Parent { a } Mesh { none } } }", 1, 1, "no mesh"},
        {"flat hull", "Static { Convex { Name { a } Mesh { line } } Box { Parent { a } } }", 1, 1,
         "could not be cooked"},
        {"zero radius", "Static { Sphere { Name { a } Radius { 0 } } }", 0, 0, "radius must be positive"},
        {"negative dims", "Static { Box { Name { a } Dims { 1 -1 1 } } }", 0, 0, "dims must be positive"},
        {"short grid", "Static { HMap { Name { a } Mesh { g } Resolution { 4 } } }", 0, 0,
         "vertex count is not resolution x resolution"},
        {"grid without mesh", "Static { HMap { Name { a } Mesh { none } Resolution { 3 } } }", 0, 0, "no mesh"},
        {"grid of resolution 1", "Static { HMap { Name { a } Mesh { one } Resolution { 1 } } }", 0, 0,
         "resolution below 2"},
        {"triangle mesh on a dynamic actor",
         "Static { TriMesh { Name { a } Mesh { quad } } } Dynamic { Box { Parent { a } } }", 1, 1,
         "only on static or kinematic"},
        {"visual on a skipped shape",
         "Static { Sphere { Name { a } } Convex { Name { b } Parent { a } Mesh { none } } }"
         " Visible { TriMesh { Name { v } Parent { b } Mesh { quad } } }",
         1, 1, "the shape it hangs on was not made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Actors of earlier cases stay in the scene, so each case counts from its own start.
        const uint32_t before = scene->getNbActors();
        // All cases read under the same file name and so share registry keys. That works because
        // every case defines the same meshes with the same contents.
        auto df = read(std::string("Scene { ") + MESHES + grid +
                       "ConvexMesh { Name { line } Verts { {0 0 0} {1 0 0} {2 0 0} } }"
                       " TriMesh { Name { one } Verts { {0 0 0} } } " +
                       c.group + " }");
        // Made before the build and anew for each case, so the search sees only this case's
        // messages.
        CaptureTrace capture;
        ActorBuilder b = build(*df);
        EXPECT_EQ(b.actors.size(), c.actors);
        EXPECT_EQ(scene->getNbActors(), before + c.actors);
        if (!b.actors.empty()) {
            EXPECT_EQ(b.actors[0].second->getNbShapes(), c.shapes);
        }
        EXPECT_NE(capture.text().find(c.trace), std::string::npos) << capture.text();
    }
}

TEST_F(Builder, MarkersOnlyParticleOnesAreBuilt)
{
    auto df = read(
        "Scene { Special { Meta { Name { MetaSpawnCop1 } Pos { 0 2 0 } } Meta { Name { MetaParticle3 } Pos { 1 2 3 } }"
        " Meta { Name { MetaSpawnScav1 } } } }");
    // The particle marker's actor is not listed by the builder. It is found through the scene
    // instead, as the first actor past this count.
    const uint32_t before = scene->getNbActors();
    ActorBuilder b = build(*df);
    EXPECT_TRUE(b.actors.empty());
    ASSERT_EQ(scene->getNbActors(), before + 1);
    phys::Actor* glow = scene->getActors()[before];
    EXPECT_FALSE(glow->isDynamic());
    EXPECT_EQ(glow->getGroup(), CollisionGroups::getGroup("NC"));
    ASSERT_EQ(glow->getNbShapes(), 1u);
    phys::SphereShape* s = glow->getShapes()[0]->isSphere();
    ASSERT_NE(s, nullptr);
    EXPECT_FLOAT_EQ(s->getRadius(), 0.5f);
    EXPECT_EQ(s->getGroup(), CollisionGroups::getGroup("NC"));
    const Vec3 p = glow->getGlobalPosition();
    EXPECT_NEAR(p.z, 3.0f, 1e-5f);
}

TEST_F(Builder, TheCanyonBuildsItsActorsAndMarkers)
{
    Datafile df("data/maps/canyon.sdf");
    int cops = 0, scavs = 0;
    for (const auto& a : df.actors)
        if (a->name.find("MetaSpawn") != std::string::npos) {
            // The comparison adds 1 or 0.
            cops += a->name.find("Cop") != std::string::npos;
            scavs += a->name.find("Scav") != std::string::npos;
        }
    EXPECT_EQ(cops, 4);
    EXPECT_EQ(scavs, 4);
    CaptureTrace capture;
    ActorBuilder b = build(df);
    // An empty trace means that no record of the shipped map was skipped or clamped.
    EXPECT_EQ(capture.text(), "");
    phys::Actor* ground = b.getActor("ground");
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->getShapes()[0]->isHeightField()->getHeightField().getNbRows(), 129u);
    // The 8 are the four Cop and four Scav spawn markers counted above, which make no actor.
    EXPECT_EQ(b.actors.size(), df.actors.size() - 8);
    EXPECT_EQ(scene->getNbJoints(), 2u);
    // Every spawn point stands above the ground it is on.
    for (const auto& a : df.actors) {
        if (a->name.find("MetaSpawn") == std::string::npos)
            continue;
        SCOPED_TRACE(a->name);
        phys::Ray ray;
        // The marker's own position is the start of the ray, so hit.distance is its height above
        // whatever static shape lies below it.
        ray.orig = a->globalPose.translation();
        ray.dir = Vec3(0, -1, 0);
        phys::RaycastHit hit;
        ASSERT_NE(scene->raycastClosestShape(ray, phys::STATIC_SHAPES, hit), nullptr);
        EXPECT_GT(hit.distance, 1.0f);
        EXPECT_LT(hit.distance, 3.0f);
    }
}

namespace {

std::string fileText(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, which the caller has to check.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// A server sends its scene files: our own ones, damaged at random (bytes changed into the
// format's own characters, cut short, pieces repeated), read and built in a fresh world
// each time, end their records or files without harm.
TEST_F(Builder, DamagedShippedScenesAreReadAndBuiltWithoutHarm)
{
    const struct {
        const char* file;
        int rounds;
    } files[] = {{"data/cars/CopScout.sdf", 60}, {"data/cars/wheel_large.sdf", 60}, {"data/bas.sdf", 60},
                 {"data/wheelaxis.sdf", 60},     {"data/weapons/m79.sdf", 60},      {"data/maps/canyon.sdf", 12}};
    const std::string alphabet = "{}{} \n0123456789-.e+xnaifNT";
    // The fixed seed gives the same numbers on each run, so a failing round can be repeated.
    std::mt19937 rng(2026);
    // Returns 0 to n - 1. n must not be 0, so callers pass size + 1 or test for an empty text
    // first.
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    CaptureTrace quiet;
    std::size_t records = 0;
    uint32_t built = 0;
    for (const auto& [file, rounds] : files) {
        const std::string original = fileText(file);
        ASSERT_FALSE(original.empty()) << file;
        for (int round = 0; round < rounds; ++round) {
            std::string text = original;
            const std::size_t changes = 1 + below(12);
            for (std::size_t k = 0; k < changes; ++k) {
                // Case 0 cuts, case 1 repeats a piece, and 2 and 3 both overwrite one byte, so
                // about half of the changes are single bytes.
                switch (below(4)) {
                case 0:
                    // May cut down to nothing. The later changes of the round then work on an
                    // empty text.
                    text.resize(below(text.size() + 1));
                    break;
                case 1: {
                    // A start equal to the size is allowed and copies nothing. The piece is at
                    // most 199 bytes long and may land anywhere, even inside the record it came
                    // from.
                    const std::size_t from = below(text.size() + 1);
                    text.insert(below(text.size() + 1), text.substr(from, below(200)));
                    break;
                }
                default:
                    if (!text.empty())
                        text[below(text.size())] = alphabet[below(alphabet.size())];
                }
            }
            SCOPED_TRACE(std::string(file) + " round " + std::to_string(round));
            // The scene pointer belongs to the old world and has to be read again from the new
            // one.
            world = std::make_unique<AgeiaSim>(nullptr);
            scene = world->scene;
            std::istringstream in(text);
            Datafile df(file, in);
            records += df.actors.size() + df.triMeshes.size();
            build(df);
            built += scene->getNbActors();
            world.reset();
            // Every round of a file uses the same registry keys. Without this a mesh cooked from
            // one damaged text would serve the next round, whose own version would never be
            // cooked.
            clearRegistries();
        }
    }
    // Damaged files still hold records up to their first fault, and actors get built.
    EXPECT_GT(records, 300u);
    EXPECT_GT(built, 0u);
}
