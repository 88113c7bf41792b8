// Cooking, cooked streams, triangle meshes and heightfields.

#include <cmath>

#include "tests/platform/physics/layer_fixture.h"

using namespace phystest;

namespace {

// Takes raw points and indices through cooking into a byte stream, reads the stream back into a
// mesh, and puts shapes on that mesh into a scene where falling bodies and rays measure it.
// Cooking has to be opened before a mesh is cooked and is closed before the base fixture goes
// down. The heightfield tests need no cooking: they hand samples straight to the SDK and compare
// rays with a surface computed here from the same formula. The last two tests build what they need
// themselves, without a fixture.
class MeshTest : public LayerTest {
protected:
    void SetUp() override
    {
        LayerTest::SetUp();
        cooking = phys::getCookingLib(phys::SDK_VERSION);
        ASSERT_NE(cooking, nullptr);
        ASSERT_TRUE(cooking->initCooking(&out));
    }
    void TearDown() override
    {
        // Reverse order of SetUp: cooking was given the address of out, so it closes while the
        // base fixture is still up.
        cooking->closeCooking();
        LayerTest::TearDown();
    }

    // A hull of the given points, cooked and read back.
    phys::ConvexMesh* hull(const std::vector<Vec3>& points)
    {
        // The descriptor only points at the caller's vector, so points has to stay alive and
        // unchanged until the cook call returns.
        phys::ConvexMeshDesc d;
        d.numVertices = uint32_t(points.size());
        d.pointStrideBytes = sizeof(Vec3);
        d.points = points.data();
        d.flags = phys::CONVEX_COMPUTE_CONVEX;
        VectorStream s;
        if (!cooking->cookConvexMesh(d, s))
            return nullptr;
        return sdk->createConvexMesh(s);
    }

    phys::Cooking* cooking = nullptr;
};

std::vector<Vec3> cubePoints(float h)
{
    std::vector<Vec3> p;
    // The three low bits of i choose the signs of x, y and z: i = 5 is binary 101 and gives (h,
    // -h, h).
    for (int i = 0; i < 8; ++i)
        p.push_back(Vec3(i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h));
    p.push_back(Vec3(0, 0, 0));  // inner points are dropped by the hull
    // This point is inside only while h is above 0.3; the tests pass 1 and 0.5. A smaller h would
    // make it a ninth hull vertex.
    p.push_back(Vec3(0.1f, -0.2f, 0.3f));
    return p;
}

TEST_F(MeshTest, SphereRestsOnACookedHullAtTheHullsTrueHeight)
{
    phys::ConvexMesh* mesh = hull(cubePoints(1));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getVertexCount(), 8u);
    phys::ConvexShapeDesc shape;
    shape.meshData = mesh;
    actor(shape, Vec3(0, 0, 0), 0, false);  // top face at y = 1
    // One shape was built on the mesh, so the count is 1: the pointer held by the descriptor does
    // not count.
    EXPECT_EQ(mesh->getReferenceCount(), 1u);
    phys::Actor* ball = sphere(Vec3(0.2f, 3, 0.1f), 0.25f, 1);
    step(150);
    EXPECT_NEAR(ball->getGlobalPosition().y, 1.25f, 0.01f);

    // Mass properties of the hull as a dynamic body: a 2 x 2 x 2 cube.
    phys::BodyDesc body;
    phys::ActorDesc d;
    d.shapes.push_back(&shape);
    d.body = &body;
    d.density = 1;
    d.globalPose = at(Vec3(10, 5, 0));
    phys::Actor* cube = scene->createActor(d);
    ASSERT_NE(cube, nullptr);
    EXPECT_NEAR(cube->getMass(), 8, 1e-3f);
    // A solid box has m / 3 times the sum of two squared half extents: 8 * (1 + 1) / 3 = 5.33. All
    // three axes are equal for a cube, so checking x is enough.
    EXPECT_NEAR(cube->getMassSpaceInertiaTensor().x, 8 * (1 + 1) / 3.0f, 1e-2f);
    phys::RaycastHit hit;
    phys::Ray ray{Vec3(10, 10, 0), Vec3(0, -1, 0)};
    EXPECT_EQ(scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit), cube->getShapes()[0]);
    // The cube's centre is at y = 5 and its half extent is 1, so the top is at 6. No step runs
    // between createActor and the ray: a new actor must be visible to queries at once.
    EXPECT_NEAR(hit.worldImpact.y, 6, 1e-4f);
}

TEST_F(MeshTest, DamagedOrShortStreamsGiveNoMesh)
{
    phys::ConvexMeshDesc d;
    std::vector<Vec3> p = cubePoints(1);
    d.numVertices = uint32_t(p.size());
    d.pointStrideBytes = sizeof(Vec3);
    d.points = p.data();
    VectorStream good;
    ASSERT_TRUE(cooking->cookConvexMesh(d, good));

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> truncated(good.bytes.begin(), good.bytes.end() - 5);
    std::vector<uint8_t> wrongMagic = good.bytes;
    wrongMagic[0] ^= 0xFF;
    std::vector<uint8_t> hugeCount = good.bytes;
    // Read as a little-endian 32-bit number, bytes 8 to 11 now hold 0x7FFFFFFF, about 2.1 billion,
    // while the stream keeps its real length. A reader that believed it would run far past the
    // end.
    hugeCount[8] = 0xFF, hugeCount[9] = 0xFF, hugeCount[10] = 0xFF, hugeCount[11] = 0x7F;
    std::vector<uint8_t> nanPoint = good.bytes;
    const float nan = std::nanf("");
    // These fixed offsets tie the test to the cooked layout, with the count at byte 8 and the
    // first coordinate at 12. If that layout changes, they have to move with it.
    std::memcpy(nanPoint.data() + 12, &nan, 4);
    const Case cases[] = {{"empty", {}},
                          {"truncated", truncated},
                          {"wrong magic", wrongMagic},
                          {"huge count", hugeCount},
                          {"not finite", nanPoint}};
    for (const Case& c : cases) {
        VectorStream s;
        s.bytes = c.bytes;
        // Cleared for each case, so the error found below was raised by this stream and not by an
        // earlier one.
        out.errors.clear();
        EXPECT_EQ(sdk->createConvexMesh(s), nullptr) << c.what;
        EXPECT_FALSE(out.errors.empty()) << c.what;
        EXPECT_EQ(sdk->createTriangleMesh(s), nullptr) << c.what;
    }
    // The good stream was cooked but never turned into a mesh, so even one object left behind by a
    // refused stream would show here.
    EXPECT_EQ(sdk->getNbConvexMeshes(), 0u);

    // Degenerate input does not cook.
    std::vector<Vec3> flat = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    d.numVertices = 4;
    d.points = flat.data();
    VectorStream s;
    EXPECT_FALSE(cooking->cookConvexMesh(d, s));
    cooking->closeCooking();
    EXPECT_FALSE(cooking->cookConvexMesh(d, s));
    // Opened again because TearDown closes the library once more.
    EXPECT_TRUE(cooking->initCooking(&out));
}

TEST_F(MeshTest, TriangleMeshGroundAndIndexChecks)
{
    std::vector<Vec3> v = {{-5, 0, -5}, {5, 0, -5}, {5, 0, 5}, {-5, 0, 5}};
    // Both triangles are wound so that their normals point up: for 0, 2, 1 the edges (10, 0, 10)
    // and (10, 0, 0) have the cross product (0, 100, 0).
    std::vector<uint32_t> t = {0, 2, 1, 0, 3, 2};
    phys::TriangleMeshDesc d;
    d.numVertices = 4;
    d.numTriangles = 2;
    d.pointStrideBytes = 12;
    d.triangleStrideBytes = 12;
    d.points = v.data();
    d.triangles = t.data();
    VectorStream s;
    ASSERT_TRUE(cooking->cookTriangleMesh(d, s));
    phys::TriangleMesh* mesh = sdk->createTriangleMesh(s);
    ASSERT_NE(mesh, nullptr);
    phys::TriangleMeshShapeDesc shape;
    shape.meshData = mesh;
    actor(shape, Vec3(0, 1, 0), 0, false);
    phys::Actor* b = box(Vec3(0, 3, 0), Vec3(0.5f, 0.5f, 0.5f), 1);
    step(120);
    // The mesh lies at y = 1 through its actor's position, and the box's half height of 0.5 puts
    // its centre at 1.5.
    EXPECT_NEAR(b->getGlobalPosition().y, 1.5f, 0.02f);

    // A mesh on a dynamic body is refused; an index beyond the vertices does not cook.
    phys::BodyDesc body;
    phys::ActorDesc a;
    a.shapes.push_back(&shape);
    a.body = &body;
    a.density = 1;
    EXPECT_EQ(scene->createActor(a), nullptr);
    // The descriptor still points at t, so changing the array is enough. Four vertices allow
    // indices 0 to 3.
    t[4] = 7;
    VectorStream bad;
    EXPECT_FALSE(cooking->cookTriangleMesh(d, bad));
}

TEST_F(MeshTest, ReleasingAMeshInUseWaitsForItsLastShape)
{
    phys::ConvexMesh* mesh = hull(cubePoints(0.5f));
    ASSERT_NE(mesh, nullptr);
    phys::ConvexShapeDesc shape;
    shape.meshData = mesh;
    phys::Actor* a = actor(shape, Vec3(0, 0, 0), 0, false);
    out.errors.clear();
    sdk->releaseConvexMesh(*mesh);
    EXPECT_FALSE(out.errors.empty());
    EXPECT_EQ(sdk->getNbConvexMeshes(), 1u);  // still drawn from by the shape
    phys::Ray ray{Vec3(0, 5, 0), Vec3(0, -1, 0)};
    // Releasing early must not pull the geometry from under the shape: the ray still has to hit
    // it.
    EXPECT_TRUE(scene->raycastAnyShape(ray, phys::ALL_SHAPES));
    // This removes the last shape on the mesh, and the postponed release then takes effect without
    // a second releaseConvexMesh.
    scene->releaseActor(*a);
    EXPECT_EQ(sdk->getNbConvexMeshes(), 0u);
}

// A 5 x 5 grid whose cells are not planar, so the two diagonals give different heights.
class HeightFieldTest : public LayerTest {
protected:
    static constexpr int K = 5;
    // The r * c term twists every cell: h00 + h11 - h10 - h01 is 60, so at a cell's centre the two
    // diagonals differ by 30 units, or 0.3 after the height scale. On this grid the values run
    // from -120 to 1016, well within 16 bits.
    static int16_t sampleAt(int r, int c) { return int16_t(60 * r * c + 11 * r * r - 30 * c); }

    void SetUp() override
    {
        LayerTest::SetUp();
        std::vector<phys::HeightFieldSample> samples(K * K);
        for (int r = 0; r < K; ++r)
            for (int c = 0; c < K; ++c)
                samples[r * K + c].height = sampleAt(r, c);
        phys::HeightFieldDesc d;
        d.nbRows = d.nbColumns = K;
        d.samples = samples.data();
        field = sdk->createHeightField(d);
        ASSERT_NE(field, nullptr);
        // Read through to this vector, the surface would lie at 2 + 123.45, far from any height
        // the tests expect.
        for (auto& sample : samples)  // the field keeps its own copy
            sample.height = 12345;
        phys::HeightFieldShapeDesc s;
        s.heightField = field;
        s.heightScale = 0.01f;
        s.rowScale = 2;
        s.columnScale = 3;
        // Four cells of 2 along x and four of 3 along z make 8 by 12, and this offset is half of
        // each. With the actor at (1, 2, 0) the field covers x from -3 to 5 and z from -6 to 6.
        s.localPose.t = Vec3(-4, 0, -6);  // centred like the builder does
        ground = actor(s, Vec3(1, 2, 0), 0, false);
    }
    // Height of the surface at grid coordinates (r + fr, c + fc) over the render triangles:
    // each cell is split along its (r + 1, c)-(r, c + 1) diagonal.
    float surface(int r, int c, float fr, float fc) const
    {
        // Since sampleAt is a formula, r = 4 may be passed although row 5 is not in the field:
        // with fr and fc at 0 the neighbours have no weight.
        float h00 = sampleAt(r, c), h10 = sampleAt(r + 1, c), h01 = sampleAt(r, c + 1), h11 = sampleAt(r + 1, c + 1);
        // Example: cell (1, 1) has h00 = 41, h10 = 134 and h01 = 71. At (0.2, 0.3) the sum is
        // below 1, so h = 41 + 18.6 + 9 = 68.6 and the surface is at 2.686.
        float h = fr + fc <= 1 ? h00 + fr * (h10 - h00) + fc * (h01 - h00)
                               : h11 + (1 - fr) * (h01 - h11) + (1 - fc) * (h10 - h11);
        return 2 + h * 0.01f;
    }
    float rayHeight(float x, float z)
    {
        phys::RaycastHit hit;
        phys::Ray ray{Vec3(x, 50, z), Vec3(0, -1, 0)};
        // Restricted to static shapes because the ball test calls this with a dynamic ball between
        // the ray's start and the ground.
        EXPECT_EQ(scene->raycastClosestShape(ray, phys::STATIC_SHAPES, hit), ground->getShapes()[0]);
        return hit.worldImpact.y;
    }
    Vec3 gridPoint(float r, float c) const { return Vec3(1 - 4 + r * 2, 2, -6 + c * 3); }

    phys::HeightField* field = nullptr;
    phys::Actor* ground = nullptr;
};

TEST_F(HeightFieldTest, RayHitsAVertexAtItsHeight)
{
    for (int r : {0, 2, 4})
        for (int c : {0, 1, 3}) {
            Vec3 p = gridPoint(float(r), float(c));
            // The ray is moved 0.001 into the grid so that it does not run exactly along an edge;
            // at the last row that means backwards in x. The tolerance of 0.01 covers the slope
            // over that distance.
            EXPECT_NEAR(rayHeight(p.x + (r == 4 ? -1e-3f : 1e-3f), p.z + 1e-3f), surface(r, c, 0, 0), 0.01f)
                << r << " " << c;
        }
    // Row comes first: (3, 2) holds 399 while (2, 3) holds 314, so swapped arguments would fail.
    EXPECT_EQ(field->getHeight(3, 2), sampleAt(3, 2));
}

TEST_F(HeightFieldTest, RayHitsACellInteriorOnTheRenderTriangle)
{
    struct Case {
        int r, c;
        float fr, fc;
    };
    // The second case lies beyond the diagonal, where fr + fc is above 1, and the others before
    // it, so both triangles of a cell are used.
    const Case cases[] = {{1, 1, 0.2f, 0.3f}, {1, 1, 0.8f, 0.7f}, {2, 3, 0.6f, 0.3f}, {0, 2, 0.3f, 0.6f}};
    for (const Case& k : cases) {
        Vec3 p = gridPoint(k.r + k.fr, k.c + k.fc);
        float expected = surface(k.r, k.c, k.fr, k.fc);
        // The other diagonal would give a clearly different height here.
        float h00 = sampleAt(k.r, k.c), h11 = sampleAt(k.r + 1, k.c + 1), h10 = sampleAt(k.r + 1, k.c),
              h01 = sampleAt(k.r, k.c + 1);
        float other = k.fr >= k.fc ? h00 + k.fr * (h10 - h00) + k.fc * (h11 - h10)
                                   : h00 + k.fc * (h01 - h00) + k.fr * (h11 - h01);
        ASSERT_GT(std::fabs(2 + other * 0.01f - expected), 0.05f);
        EXPECT_NEAR(rayHeight(p.x, p.z), expected, 1e-3f) << k.r << " " << k.c;
    }
}

TEST_F(HeightFieldTest, BallStaysOnTheFieldAndBoundsCoverIt)
{
    phys::Bounds3 b;
    ground->getShapes()[0]->getWorldBounds(b);
    EXPECT_NEAR(b.min.x, -3, 1e-4f);
    EXPECT_NEAR(b.max.x, 5, 1e-4f);
    EXPECT_NEAR(b.min.z, -6, 1e-4f);
    EXPECT_NEAR(b.max.z, 6, 1e-4f);
    // A ball dropped on the slope never sinks into it, and touches it.
    Vec3 p = gridPoint(2, 2);
    phys::Actor* ball = sphere(Vec3(p.x, 14, p.z), 0.3f, 1);
    bool touched = false;
    for (int i = 0; i < 120; ++i) {
        step(1);
        Vec3 at = ball->getGlobalPosition();
        // Stops 0.1 short of the field's border, since past it the ray in rayHeight would find no
        // ground and fail the test for the wrong reason.
        if (at.x < -2.9f || at.x > 4.9f || at.z < -5.9f || at.z > 5.9f)
            break;
        // Measured straight down from the ball's lowest point. On a slope a touching ball still
        // shows some gap: at a slope of 0.5 it is 0.3 * (1.118 - 1) = 0.035, hence the slack in
        // the touch check.
        float gap = at.y - 0.3f - rayHeight(at.x, at.z);
        EXPECT_GT(gap, -0.05f) << "step " << i;
        touched = touched || gap < 0.05f;
    }
    EXPECT_TRUE(touched);
}

TEST(HeightSample, SixteenBitRangeIsChecked)
{
    RecordingOutput out;
    struct Case {
        float value;
        bool ok;
        int16_t result;
    };
    // Values are cut toward zero, not rounded: -12.7 becomes -12. Beyond the range the result is
    // clamped and the call returns false, and NaN gives 0.
    const Case cases[] = {{0, true, 0},           {32767.9f, true, 32767}, {-32768.5f, true, -32768},
                          {40000, false, 32767},  {-1e9f, false, -32768},  {NAN, false, 0},
                          {-12.7f, true, -12}};
    for (const Case& c : cases) {
        // No row expects 99, so the checks prove that the output is written even when the call
        // returns false.
        int16_t v = 99;
        EXPECT_EQ(phys::toHeightSample(c.value, v, &out), c.ok) << c.value;
        EXPECT_EQ(v, c.result) << c.value;
    }
    EXPECT_EQ(out.errors.size(), 3u);
}

TEST(HeightSample, BadFieldDescriptionsAreRefused)
{
    RecordingOutput out;
    phys::PhysicsSdk* sdk = phys::PhysicsSdk::create(phys::SDK_VERSION, &out);
    std::vector<phys::HeightFieldSample> samples(4);
    phys::HeightFieldDesc d;
    d.nbRows = d.nbColumns = 2;
    d.samples = samples.data();
    // The valid description comes first as the baseline. Each refusal below changes one field of
    // it, and the earlier changes are undone before the next.
    EXPECT_NE(sdk->createHeightField(d), nullptr);
    d.nbRows = 1;
    EXPECT_EQ(sdk->createHeightField(d), nullptr);
    d.nbRows = 2;
    d.samples = nullptr;
    EXPECT_EQ(sdk->createHeightField(d), nullptr);
    d.samples = samples.data();
    d.sampleStride = 2;
    EXPECT_EQ(sdk->createHeightField(d), nullptr);
    sdk->release();
}

}  // namespace
