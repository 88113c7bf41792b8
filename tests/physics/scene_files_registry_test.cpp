// The three mesh registries on the real SDK: install, aquire, removal by prefix,
// purge, debug and clear, and meshes that live shapes still use.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "physics/ageia_sim.h"
#include "physics/memory_stream.h"
#include "physics/mesh_handlers.h"
#include "tests/core/capture.h"

namespace {

// Gives each test a fresh simulation world and three empty registries, and records how many convex
// meshes and height fields the SDK already holds. Tests compare against those two baselines
// instead of absolute counts, so objects the SDK keeps for other reasons do not disturb them. The
// helpers make real SDK objects; a mesh belongs to the test until a registry accepts it.
class MeshRegistries : public ::testing::Test {
protected:
    void SetUp() override
    {
        world = std::make_unique<AgeiaSim>(nullptr);
        ASSERT_TRUE(world->hasScene());
        ASSERT_TRUE(initCooking());
        // Emptied before the counts below are taken, so meshes left by earlier tests do not end up
        // in the baselines.
        clearAll();
        sdk = AgeiaSim::sdk;
        convex0 = sdk->getNbConvexMeshes();
        hf0 = sdk->getNbHeightFields();
    }
    void TearDown() override
    {
        // The world goes first: a mesh that a shape still uses is not released at once, so the
        // scene's shapes must be gone before the registries are cleared.
        world.reset();
        clearAll();
    }
    static void clearAll()
    {
        ConvexMeshHandler::clear();
        TriangleMeshHandler::clear();
        HeightFieldHandler::clear();
    }

    // Cooks a corner tetrahedron with legs of the given size into memory, then reads the same
    // bytes back to create the mesh. Each call makes a separate SDK object, even for equal sizes.
    phys::ConvexMesh* cookHull(float size)
    {
        const Vec3 pts[] = {{0, 0, 0}, {size, 0, 0}, {0, size, 0}, {0, 0, size}};
        phys::ConvexMeshDesc d;
        d.numVertices = 4;
        // Three floats of 4 bytes: the stride holds only while Vec3 is tightly packed.
        d.pointStrideBytes = 12;
        d.points = pts;
        // Only points are given, no faces, so the cooker has to compute the hull itself.
        d.flags = phys::CONVEX_COMPUTE_CONVEX;
        MemoryWriteStream out;
        EXPECT_TRUE(AgeiaSim::cooking->cookConvexMesh(d, out));
        MemoryReadStream in(out);
        return sdk->createConvexMesh(in);
    }

    phys::HeightField* field()
    {
        phys::HeightFieldSample samples[4];
        phys::HeightFieldDesc d;
        d.nbRows = d.nbColumns = 2;
        d.samples = samples;
        return sdk->createHeightField(d);
    }

    phys::Actor* hullActor(phys::ConvexMesh* mesh)
    {
        phys::ConvexShapeDesc shape;
        shape.meshData = mesh;
        phys::ActorDesc desc;
        desc.shapes.push_back(&shape);
        return world->scene->createActor(desc);
    }

    std::unique_ptr<AgeiaSim> world;
    phys::PhysicsSdk* sdk = nullptr;
    uint32_t convex0 = 0, hf0 = 0;
};

// Builds the exact trace of one traced call: scope("f", "x") gives "f: entering function", "f: x"
// and "f: leaving function", each on its own line. Without a message the middle line is left out.
std::string scope(const std::string& name, const std::string& msg = "")
{
    std::string s = name + ": entering function\n";
    if (!msg.empty())
        s += name + ": " + msg + "\n";
    return s + name + ": leaving function\n";
}

}  // namespace

TEST_F(MeshRegistries, InstallKeepsTheFirstAndAquireCounts)
{
    phys::ConvexMesh* first = cookHull(1);
    phys::ConvexMesh* second = cookHull(2);
    CaptureTrace capture;
    EXPECT_TRUE(ConvexMeshHandler::install("maps/a.sdf/rock", first));
    EXPECT_FALSE(ConvexMeshHandler::install("maps/a.sdf/rock", second));
    EXPECT_EQ(capture.text(), scope("ConvexMeshHandler::install(bt) - taken name", "maps/a.sdf/rock"));
    capture.reset();
    EXPECT_EQ(ConvexMeshHandler::aquire("maps/a.sdf/rock"), first);
    // An unknown name gives null without a trace, unlike a known name whose object is gone.
    EXPECT_EQ(ConvexMeshHandler::aquire("maps/a.sdf/nothing"), nullptr);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(ConvexMeshHandler::find("maps/a.sdf/rock"), 0);
    EXPECT_EQ(ConvexMeshHandler::find("maps/a.sdf/nothing"), -1);
    // One reference from install and one from the successful aquire; the refused install and the
    // failed lookup add none.
    EXPECT_EQ(ConvexMeshHandler::refsOf("maps/a.sdf/rock"), 2);
    // Counts only grow: purge releases nothing.
    ConvexMeshHandler::purge();
    EXPECT_EQ(sdk->getNbConvexMeshes(), convex0 + 2);
    // The registry refused this mesh and never owned it, so the test has to release it.
    sdk->releaseConvexMesh(*second);
}

TEST_F(MeshRegistries, RemovalByPrefixReleasesTheMapsMeshesOnly)
{
    ConvexMeshHandler::install("OnlineContent/maps/canyon.sdf/rock0", cookHull(1));
    ConvexMeshHandler::install("cars/CopRam.sdf/body", cookHull(1));
    ConvexMeshHandler::install("OnlineContent/maps/canyon.sdf/rock1", cookHull(1));
    HeightFieldHandler::install("OnlineContent/maps/canyon.sdf/ground", field());
    // The prefix stops before ".sdf" and still matches, so it is compared as plain leading text,
    // not as a whole path element.
    ConvexMeshHandler::removeByPrefix("OnlineContent/maps/canyon");
    HeightFieldHandler::removeByPrefix("OnlineContent/maps/canyon");
    EXPECT_EQ(ConvexMeshHandler::size(), 1u);
    // Installed between the two rocks, the car's hull is now the only entry and is found at index
    // 0.
    EXPECT_EQ(ConvexMeshHandler::find("cars/CopRam.sdf/body"), 0);
    EXPECT_EQ(sdk->getNbConvexMeshes(), convex0 + 1);
    EXPECT_EQ(HeightFieldHandler::size(), 0u);
    EXPECT_EQ(sdk->getNbHeightFields(), hf0);
}

TEST_F(MeshRegistries, ClearReleasesEveryObject)
{
    for (const char* n : {"a/x", "a/y", "b/z"})
        ConvexMeshHandler::install(n, cookHull(1));
    ConvexMeshHandler::clear();
    EXPECT_EQ(ConvexMeshHandler::size(), 0u);
    EXPECT_EQ(sdk->getNbConvexMeshes(), convex0);
}

TEST_F(MeshRegistries, DebugListsEntries)
{
    CaptureTrace capture;
    TriangleMeshHandler::debug();
    EXPECT_EQ(capture.text(), scope("TriangleMeshHandler::debug"));
    capture.reset();
    phys::HeightField* h = field();
    HeightFieldHandler::install("m/g", h);
    HeightFieldHandler::aquire("m/g");
    HeightFieldHandler::debug();
    std::ostringstream addr;
    addr << static_cast<const void*>(h);
    // An entry is printed as index, name, address and reference count; 2 is the install plus one
    // aquire.
    EXPECT_EQ(capture.text(), scope("HeightFieldHandler::debug", "0 m/g " + addr.str() + " 2"));
}

TEST_F(MeshRegistries, PurgedEntryCannotBeRebuilt)
{
    phys::HeightField* h = field();
    HeightFieldHandler::install("m/g", h);
    // The only way to a count of 0: the registry's own entry is dropped by hand.
    HeightFieldHandler::tables().refs[0] = 0;
    // Releases the object but keeps the name, so the later aquire finds an entry with nothing to
    // hand out and nothing to rebuild it from.
    HeightFieldHandler::purge();
    EXPECT_EQ(sdk->getNbHeightFields(), hf0);
    CaptureTrace capture;
    EXPECT_EQ(HeightFieldHandler::aquire("m/g"), nullptr);
    EXPECT_EQ(capture.text(), scope("HeightFieldHandler::aquire(name) - no object or generator", "m/g"));
}

TEST_F(MeshRegistries, AMeshInUseIsReleasedOnlyAfterItsLastShape)
{
    phys::ConvexMesh* m = cookHull(1);
    ConvexMeshHandler::install("OnlineContent/maps/canyon.sdf/rock", m);
    phys::Actor* a = hullActor(m);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(m->getReferenceCount(), 1u);

    // A map archive arrives while its level is still loaded.
    CaptureTrace capture;
    ConvexMeshHandler::removeByPrefix("OnlineContent/maps/canyon");
    EXPECT_NE(capture.text().find("mesh still used by 1 shapes, released later"), std::string::npos);
    EXPECT_EQ(ConvexMeshHandler::size(), 0u);
    // The name has left the table, but the object waits in a separate list until no shape refers
    // to it.
    EXPECT_EQ(ConvexMeshHandler::waitingCount(), 1u);
    EXPECT_EQ(sdk->getNbConvexMeshes(), convex0 + 1);
    // A purge while the shape still exists must leave the waiting mesh alone.
    ConvexMeshHandler::purge();
    EXPECT_EQ(ConvexMeshHandler::waitingCount(), 1u);

    // The shape still collides with its mesh.
    phys::Ray ray;
    // Straight down from height 5 over x = z = 0.2: the sloped face x + y + z = 1 is met at y =
    // 0.6, well inside the hull.
    ray.orig = Vec3(0.2f, 5, 0.2f);
    ray.dir = Vec3(0, -1, 0);
    phys::RaycastHit hit;
    EXPECT_NE(world->scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit), nullptr);

    // This drops the last shape's reference; the mesh itself goes only with the next purge.
    world->scene->releaseActor(*a);
    ConvexMeshHandler::purge();
    EXPECT_EQ(ConvexMeshHandler::waitingCount(), 0u);
    EXPECT_EQ(sdk->getNbConvexMeshes(), convex0);
}

TEST_F(MeshRegistries, TeardownEmptiesAllThree)
{
    ConvexMeshHandler::install("a/x", cookHull(1));
    HeightFieldHandler::install("a/g", field());
    CaptureTrace capture;
    teardownMeshRegistries();
    EXPECT_EQ(ConvexMeshHandler::size() + TriangleMeshHandler::size() + HeightFieldHandler::size(), 0u);
    EXPECT_EQ(sdk->getNbConvexMeshes(), convex0);
    EXPECT_EQ(sdk->getNbHeightFields(), hf0);
    const std::string log = capture.text();
    const auto c = log.find("ConvexMeshHandler::debug: 0 a/x");
    const auto t = log.find("TriangleMeshHandler::debug: entering");
    const auto h = log.find("HeightFieldHandler::debug: 0 a/g");
    EXPECT_NE(c, std::string::npos);
    // The listings must come in the order convex, triangle, height field. npos is the largest
    // value, so a missing convex entry fails here too.
    EXPECT_LT(c, t);
    EXPECT_LT(t, h);
    EXPECT_NE(h, std::string::npos);
}
