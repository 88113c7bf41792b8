// Queries: culling against planes, closest-hit rays with group masks, sphere overlap,
// world bounds.

#include <cmath>
#include <set>

#include "tests/platform/physics/layer_fixture.h"

using namespace phystest;

namespace {

// Asks a scene about shapes at hand-computed places and compares the answers with exact
// expectations. Shapes are placed through the fixture or createActor and queried straight away: no
// test here runs a simulation step, so queries must see new actors at once. The cull tests share
// the unit box and a wrapper that turns the result buffer into a set, while the ray and overlap
// tests call the scene or the shape directly. Group masks have one bit per group, with a set bit
// letting that group through.
class QueryTest : public LayerTest {
protected:
    phys::Actor* staticShape(const phys::ShapeDesc& s, const Vec3& pos) { return actor(s, pos, 0, false); }

    // The box -1 <= x, y, z <= 1 as six planes facing out of it.
    std::vector<phys::Plane> unitBox() const
    {
        std::vector<phys::Plane> planes;
        for (int axis = 0; axis < 3; ++axis)
            for (float sign : {1.0f, -1.0f}) {
                phys::Plane p;
                p.normal = Vec3();
                p.normal[axis] = sign;
                // A point is inside when normal * p + d <= 0: for +x that is x - 1 <= 0, and for
                // -x it is -x - 1 <= 0, or x >= -1.
                p.d = -1;
                planes.push_back(p);
            }
        return planes;
    }
    std::set<phys::Shape*> cull(std::span<const phys::Plane> planes, uint32_t groups = 0xFFFFFFFF)
    {
        phys::Shape* buffer[64];
        // The scene writes at most 64 pointers and returns how many, so a test that needs more
        // shapes has to enlarge the buffer or lose the rest.
        uint32_t n = scene->cullShapes(planes, phys::ALL_SHAPES, buffer, groups);
        return std::set<phys::Shape*>(buffer, buffer + n);
    }
};

TEST_F(QueryTest, CullingReturnsExactlyTheShapesInsideOrTouchingThePlanes)
{
    struct Case {
        const char* what;
        phys::Shape* shape;
        bool inside;
    };
    std::vector<Case> cases;
    // Each case puts its shape into the same scene, so a single cull answers for all of them. The
    // expected flag covers touching as well as inside.
    auto sph = [&](const char* what, const Vec3& p, float r, bool in) {
        phys::SphereShapeDesc s;
        s.radius = r;
        cases.push_back({what, staticShape(s, p)->getShapes()[0], in});
    };
    auto bx = [&](const char* what, const Mat34& pose, const Vec3& half, bool in) {
        phys::BoxShapeDesc s;
        s.dimensions = half;
        phys::ActorDesc d;
        d.shapes.push_back(&s);
        d.globalPose = pose;
        cases.push_back({what, scene->createActor(d)->getShapes()[0], in});
    };
    sph("centre inside", Vec3(0.5f, 0, 0), 0.1f, true);
    // 1.5 - 0.5 is exactly 1 in floating point, so this really tests contact; the next sphere ends
    // at 1.01 and is out.
    sph("touching a face", Vec3(1.5f, 0, 0), 0.5f, true);
    sph("just off a face", Vec3(1.51f, 0, 0), 0.5f, false);
    sph("far away", Vec3(0, 10, 0), 1, false);
    bx("straddling a face", at(Vec3(1.2f, 0, 0)), Vec3(0.3f, 0.3f, 0.3f), true);
    // Turned 45 degrees about z its corner reaches 0.2 sqrt 2 = 0.283 toward the volume.
    bx("turned, corner poking in", rotated(Vec3(0, 0, 1), PI_F / 4, Vec3(1.25f, 0, 0)), Vec3(0.2f, 0.2f, 0.2f), true);
    // Here the corner stops at 1.3 - 0.283 = 1.017. The box at 1.25 reaches 0.967, though without
    // its turn the face would stay out at 1.05, so the rotation has to be taken into account.
    bx("turned, just outside", rotated(Vec3(0, 0, 1), PI_F / 4, Vec3(1.3f, 0, 0)), Vec3(0.2f, 0.2f, 0.2f), false);
    {
        phys::CapsuleShapeDesc s;
        s.radius = 0.2f;
        s.height = 2;  // along y, from y = 0.5 to 2.5 (plus the radius)
        cases.push_back({"capsule end inside", staticShape(s, Vec3(0, 1.5f, 0))->getShapes()[0], true});
        // The side is at 1.25 - 0.2 = 1.05, just off the face at x = 1.
        cases.push_back({"capsule beside", staticShape(s, Vec3(1.25f, 0, 0))->getShapes()[0], false});
    }
    auto planes = unitBox();
    auto found = cull(planes);
    for (const Case& c : cases)
        EXPECT_EQ(found.count(c.shape) == 1, c.inside) << c.what;
    size_t expected = std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.inside; });
    // The loop above checks only shapes in the table; the total also catches a result that belongs
    // to none of them.
    EXPECT_EQ(found.size(), expected);
}

TEST_F(QueryTest, CullingHonoursGroupsAndTheBufferSize)
{
    phys::SphereShapeDesc s;
    s.radius = 0.1f;
    s.group = 3;
    // The centres run from x = -0.5 to 0.3, so all five lie well inside the unit box and only the
    // mask, the type or the buffer can remove them.
    for (int i = 0; i < 5; ++i)
        staticShape(s, Vec3(-0.5f + 0.2f * i, 0, 0));
    auto planes = unitBox();
    EXPECT_EQ(cull(planes).size(), 5u);
    EXPECT_EQ(cull(planes, ~(1u << 3)).size(), 0u);
    phys::Shape* two[2];
    // With room for two, the return value is the number written, not the five that match.
    EXPECT_EQ(scene->cullShapes(planes, phys::ALL_SHAPES, two, 0xFFFFFFFF), 2u);
    EXPECT_EQ(scene->cullShapes(planes, phys::DYNAMIC_SHAPES, two, 0xFFFFFFFF), 0u);
}

TEST_F(QueryTest, ClosestRayHitHonoursGroupsDistanceAndStartInside)
{
    phys::BoxShapeDesc near, far;
    near.dimensions = far.dimensions = Vec3(0.5f, 0.5f, 0.5f);
    near.group = 4;
    phys::Shape* nearShape = staticShape(near, Vec3(0, 0, 5))->getShapes()[0];
    phys::Shape* farShape = staticShape(far, Vec3(0, 0, 10))->getShapes()[0];
    phys::Ray ray{Vec3(0, 0, 0), Vec3(0, 0, 1)};
    phys::RaycastHit hit;
    EXPECT_EQ(scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit), nearShape);
    EXPECT_NEAR(hit.distance, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.worldImpact.z, 4.5f, 1e-4f);
    EXPECT_NEAR(hit.worldNormal.z, -1, 1e-4f);
    // Clearing bit 4 hides the near box, and the ray goes on to the far one, whose front face is
    // at 10 - 0.5 = 9.5.
    EXPECT_EQ(scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit, ~(1u << 4)), farShape);
    EXPECT_NEAR(hit.distance, 9.5f, 1e-4f);
    // The last argument limits the distance: 4.4 ends just before the near face at 4.5.
    EXPECT_EQ(scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit, 0xFFFFFFFF, 4.4f), nullptr);
    EXPECT_EQ(scene->raycastClosestShape(ray, phys::DYNAMIC_SHAPES, hit), nullptr);
    // From inside the near box: its walls are not hit, the far box is.
    phys::Ray inside{Vec3(0, 0, 5), Vec3(0, 0, 1)};
    EXPECT_EQ(scene->raycastClosestShape(inside, phys::ALL_SHAPES, hit), farShape);
    EXPECT_TRUE(scene->raycastAnyShape(ray, phys::ALL_SHAPES));
    EXPECT_FALSE(scene->raycastAnyShape(ray, phys::ALL_SHAPES, 0xFFFFFFFF, 1));
    // A ray that is not a ray.
    out.errors.clear();
    EXPECT_EQ(scene->raycastClosestShape(phys::Ray{Vec3(0, 0, 0), Vec3(0, 0, 0)}, phys::ALL_SHAPES, hit), nullptr);
    EXPECT_EQ(scene->raycastClosestShape(phys::Ray{Vec3(NAN, 0, 0), Vec3(0, 0, 1)}, phys::ALL_SHAPES, hit), nullptr);
    // One error for each bad ray: a direction of length zero and an origin that is not finite.
    // Both also return no shape.
    EXPECT_EQ(out.errors.size(), 2u);
}

TEST_F(QueryTest, RaysHitEveryConvexKindAtItsSurface)
{
    struct Case {
        const char* what;
        phys::Shape* shape;
        float distance;
    };
    std::vector<Case> cases;
    phys::SphereShapeDesc sphere;
    sphere.radius = 1;
    cases.push_back({"sphere", staticShape(sphere, Vec3(0, 0, 5))->getShapes()[0], 4});
    phys::CapsuleShapeDesc capsule;
    capsule.radius = 0.5f;
    capsule.height = 2;
    cases.push_back({"capsule side", staticShape(capsule, Vec3(3, 0, 5))->getShapes()[0], 4.5f});
    phys::BoxShapeDesc turned;
    turned.dimensions = Vec3(1, 1, 1);
    phys::ActorDesc d;
    d.shapes.push_back(&turned);
    d.globalPose = rotated(Vec3(0, 1, 0), PI_F / 4, Vec3(6, 0, 5));
    // Turned by 45 degrees, the box points an edge at the ray, sqrt 2 from its centre, so the hit
    // comes at 5 - 1.414 = 3.586.
    cases.push_back({"turned box", scene->createActor(d)->getShapes()[0], 5 - std::sqrt(2.0f)});
    // Matched to cases by index: the order has to follow the push_back calls above, each x being
    // where that shape stands.
    float xs[] = {0, 3, 6};
    for (size_t i = 0; i < cases.size(); ++i) {
        phys::RaycastHit hit;
        phys::Ray ray{Vec3(xs[i], 0, 0), Vec3(0, 0, 1)};
        EXPECT_EQ(scene->raycastClosestShape(ray, phys::ALL_SHAPES, hit), cases[i].shape) << cases[i].what;
        EXPECT_NEAR(hit.distance, cases[i].distance, 1e-3f) << cases[i].what;
        // A head-on hit gives -1. At the turned box's edge either face may be reported, and both
        // have z = -cos 45 = -0.707, which the limit just lets through.
        EXPECT_LT(hit.worldNormal.z, -0.7f) << cases[i].what;
    }
}

TEST_F(QueryTest, SphereOverlapPerShape)
{
    phys::BoxShapeDesc b;
    b.dimensions = Vec3(1, 1, 1);
    phys::Shape* boxShape = staticShape(b, Vec3(0, 0, 0))->getShapes()[0];
    phys::CapsuleShapeDesc c;
    c.radius = 0.5f;
    // The height is the distance between the cap centres, here y = -1 and 1; the radius comes on
    // top of it.
    c.height = 2;
    phys::Shape* capsule = staticShape(c, Vec3(10, 0, 0))->getShapes()[0];
    struct Case {
        phys::Shape* shape;
        phys::Sphere sphere;
        bool overlaps;
    };
    // The edge cases measure from the box's edge at (1, 1): a centre at 1.7 is 0.7 * sqrt 2 = 0.99
    // away, within the radius of 1. The last sphere is 1.1 from the capsule's axis while the two
    // radii add up to 1.0.
    const Case cases[] = {
        {boxShape, {Vec3(2, 0, 0), 1.0f}, true},            // touching a face
        {boxShape, {Vec3(2.01f, 0, 0), 1.0f}, false},
        {boxShape, {Vec3(1.7f, 1.7f, 0), 1.0f}, true},      // near the edge: 0.99 away
        {boxShape, {Vec3(1.75f, 1.75f, 0), 1.0f}, false},   // 1.06 away
        {boxShape, {Vec3(0, 0, 0), 0.1f}, true},            // inside
        {capsule, {Vec3(10, 1.9f, 0), 0.5f}, true},         // over the cap: 0.4 into it
        {capsule, {Vec3(11.1f, 0, 0), 0.5f}, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.shape->checkOverlapSphere(k.sphere), k.overlaps) << k.sphere.center;
    phys::Shape* found[4];
    // The sphere only touches the box, and the scene query must count that just as
    // checkOverlapSphere does.
    EXPECT_EQ(scene->overlapSphereShapes({Vec3(2, 0, 0), 1.0f}, phys::ALL_SHAPES, found), 1u);
    EXPECT_EQ(found[0], boxShape);
}

TEST_F(QueryTest, WorldBoundsAreExact)
{
    phys::BoxShapeDesc b;
    b.dimensions = Vec3(1, 2, 3);
    phys::ActorDesc d;
    d.shapes.push_back(&b);
    // A quarter turn about y swaps the half extents of x and z: x becomes 5 - 3 to 5 + 3, z
    // becomes -1 to 1, and y stays at 2 either way.
    d.globalPose = rotated(Vec3(0, 1, 0), PI_F / 2, Vec3(5, 0, 0));
    phys::Bounds3 bounds;
    scene->createActor(d)->getShapes()[0]->getWorldBounds(bounds);
    EXPECT_NEAR(bounds.min.x, 2, 1e-5f);
    EXPECT_NEAR(bounds.max.x, 8, 1e-5f);
    EXPECT_NEAR(bounds.min.y, -2, 1e-5f);
    EXPECT_NEAR(bounds.max.z, 1, 1e-5f);
}

}  // namespace
