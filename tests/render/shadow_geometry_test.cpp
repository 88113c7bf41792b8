// The shadow map's geometry without GL: clipping and extruding convex bodies, ray exits
// from the scene box, projected bounds, and the focusing of the map for many views.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "render/scene_manager.h"
#include "render/shadows.h"
#include "render/view.h"

namespace {

// A plane is stored as a, b, c, d, and a point is inside when ax + by + cz + d is not negative: x
// = 2 gives 1, x = 0 gives -1.
const float X_AT_LEAST_1[4] = {1, 0, 0, -1};  // inside where x >= 1

// The corners run counterclockwise in the xy plane, starting at (lo, lo); tests that compare point
// by point rely on this order.
ConvexPolygon square(float lo, float hi)
{
    return {{lo, lo, 0}, {hi, lo, 0}, {hi, hi, 0}, {lo, hi, 0}};
}

// The six inward planes of an axis-aligned box, numbered as the shadow pass numbers them.
FrustumPlanes boxPlanes(const Vec3& lo, const Vec3& hi)
{
    // The ring at lo.z comes first, then the ring at hi.z in the same turn, so corner i + 4 lies
    // straight across from corner i.
    const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    FrustumPlanes planes;
    frustumPlanes(c, planes);
    return planes;
}

// The matrix is column-major, so the translation sits in elements 12 to 14. The result keeps its w
// undivided, which lets callers check the sign of w before they divide by it.
std::array<float, 4> apply(const Matrix4& m, const Vec3& p)
{
    std::array<float, 4> r{};
    for (int k = 0; k < 4; ++k)
        r[static_cast<size_t>(k)] = m.m[k] * p.x + m.m[4 + k] * p.y + m.m[8 + k] * p.z + m.m[12 + k];
    return r;
}

// Points shared by several polygons count once for each polygon, so a cube has 24 and not 8.
int pointCount(const ConvexBody& body)
{
    int n = 0;
    for (const ConvexPolygon& p : body)
        n += static_cast<int>(p.size());
    return n;
}

}  // namespace

// ---- clipping ----

TEST(ShadowClip, PolygonAgainstOnePlane)
{
    struct Case {
        const char* what;
        ConvexPolygon polygon;
        size_t outPoints;
        size_t crossings;
    };
    // The triangle keeps its corner at x = 1.5 and gains (1, 0) and (1, 0.5), where its two edges
    // from that corner meet x = 1. That makes three points, two of them crossings.
    const Case cases[] = {
        {"wholly inside stays", square(2, 3), 4, 0},
        {"wholly outside goes", square(-3, -2), 0, 0},
        {"across the plane: two crossings", square(0, 2), 4, 2},
        {"a corner across: a triangle", {{0, 0, 0}, {1.5f, 0, 0}, {0, 1.5f, 0}}, 3, 2},
        {"empty gives nothing", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConvexPolygon out{{9, 9, 9}};  // emptied first
        ConvexPolygon crossings;
        clipPolygon(X_AT_LEAST_1, c.polygon, out, crossings);
        // The point put into out beforehand lies inside the plane and would pass the x check
        // below, so only this size can reveal that it was left over.
        EXPECT_EQ(out.size(), c.outPoints);
        EXPECT_EQ(crossings.size(), c.crossings);
        for (const Vec3& p : out)
            EXPECT_GE(p.x, 1 - 1e-6f);
        for (const Vec3& p : crossings)
            EXPECT_NEAR(p.x, 1, 1e-6f);
    }
}

TEST(ShadowClip, CrossingPointsLieOnTheEdges)
{
    ConvexPolygon out, crossings;
    // The edges along y = 0 and y = 2 both run between x = 0 and x = 2, so each is cut at its
    // middle.
    clipPolygon(X_AT_LEAST_1, square(0, 2), out, crossings);
    // The boundary order is kept: (1, 0), (2, 0), (2, 2), (1, 2).
    const ConvexPolygon expected = {{1, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, 0}};
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_NEAR(out[i].x, expected[i].x, 1e-6f) << i;
        EXPECT_NEAR(out[i].y, expected[i].y, 1e-6f) << i;
    }
}

TEST(ShadowClip, APolygonOutsideGoesAndItsNeighbourIsStillClipped)
{
    // The first square lies wholly outside and is removed, which moves the second one to its
    // index. A loop that stepped on after the removal would pass over that neighbour and leave it
    // reaching to x = 0.
    ConvexBody body = {square(-3, -2), square(0, 2), square(2, 3)};
    clipBody(body, X_AT_LEAST_1);
    ASSERT_EQ(body.size(), 3u) << "two polygons left and the cut";
    EXPECT_EQ(body[0].size(), 4u);
    EXPECT_NEAR(body[0][0].x, 1, 1e-6f) << "the neighbour of the removed one was clipped";
    EXPECT_EQ(body[1], square(2, 3));
    // Only square(0, 2) straddles the plane, so the cut gathers just its two crossings. It is
    // appended after the surviving polygons.
    EXPECT_EQ(body[2].size(), 2u) << "the cut holds the crossing points";
}

TEST(ShadowClip, ACubeCutInHalfIsClosedByTheCut)
{
    ConvexBody cube;
    const Vec3 corners[8] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2}, {0, 2, 2}};
    FrustumPlanes unused;
    // A box much bigger than the cube leaves the six faces as they are.
    viewBody(corners, {-10, -10, -10}, {10, 10, 10}, cube, unused);
    ASSERT_EQ(cube.size(), 6u);
    // Six faces of four points each prove that the big box clipped nothing away before the real
    // cut is made.
    EXPECT_EQ(pointCount(cube), 24);
    // The face at x = 0 disappears and the cut takes its place in the count, so the body has six
    // polygons before and after.
    clipBody(cube, X_AT_LEAST_1);
    // Four halved sides, the face at x = 2, and the cut at x = 1.
    ASSERT_EQ(cube.size(), 6u);
    for (const ConvexPolygon& poly : cube)
        for (const Vec3& p : poly)
            EXPECT_GE(p.x, 1 - 1e-6f);
    for (const Vec3& p : cube.back())
        EXPECT_NEAR(p.x, 1, 1e-6f);
}

// ---- ray exits and extrusion ----

TEST(ShadowRay, ExitFaceAndParameter)
{
    const FrustumPlanes box = boxPlanes({0, 0, 0}, {4, 4, 4});
    struct Case {
        const char* what;
        Vec3 origin, direction;
        bool exits;
        float t;
        Vec3 exitPoint;
    };
    // In the slanted case x reaches 4 at t = 2 and y only at t = 3, so the smaller t wins. From
    // outside, the ray passes y = 0 at t = 4 on its way in, but the answer is the face it leaves
    // through, at t = 8.
    const Case cases[] = {
        {"up from the centre", {2, 2, 2}, {0, 1, 0}, true, 2, {2, 4, 2}},
        {"along -x", {3, 1, 1}, {-1, 0, 0}, true, 3, {0, 1, 1}},
        {"slanted leaves through the first face it meets", {2, 1, 2}, {1, 1, 0}, true, 2, {4, 3, 2}},
        {"from outside, through the far face", {2, -4, 2}, {0, 1, 0}, true, 8, {2, 4, 2}},
        {"on the face it leaves through: nothing", {2, 4, 2}, {0, 1, 0}, false, 0, {}},
        {"pointing away from a box ahead of it: nothing", {2, 10, 2}, {0, 1, 0}, false, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting at -1 shows that a miss really writes 0 to t and does not just leave the
        // variable alone.
        float t = -1;
        const int face = rayExitPoint(c.origin, c.direction, box, t);
        if (!c.exits) {
            EXPECT_EQ(face, -1);
            EXPECT_EQ(t, 0);
            continue;
        }
        ASSERT_GE(face, 0);
        EXPECT_NEAR(t, c.t, 1e-5f);
        const Vec3 q = c.origin + c.direction * t;
        EXPECT_NEAR(q.x, c.exitPoint.x, 1e-5f);
        EXPECT_NEAR(q.y, c.exitPoint.y, 1e-5f);
        EXPECT_NEAR(q.z, c.exitPoint.z, 1e-5f);
        // Putting the exit point into the plane of the returned index gives 0 only if that index
        // names the face that was hit, not merely some face with the right distance.
        const float* p = box.p[face];
        EXPECT_NEAR(p[0] * q.x + p[1] * q.y + p[2] * q.z + p[3], 0, 1e-5f) << "on the face it names";
    }
}

TEST(ShadowRay, ExtrusionAddsTheExitPointsPerFace)
{
    const FrustumPlanes box = boxPlanes({0, 0, 0}, {4, 4, 4});
    // One triangle inside, one point already on the top face.
    ConvexBody body = {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}, {{3, 4, 3}}};
    // Going straight up, the triangle's three points leave at y = 4 and form one new polygon. The
    // single point starts on that face, so its ray has no exit and contributes nothing.
    extrudeBody(body, box, {0, 1, 0});
    ASSERT_EQ(body.size(), 3u) << "one face list: the point on the top adds nothing";
    ASSERT_EQ(body[2].size(), 3u);
    for (const Vec3& p : body[2])
        EXPECT_NEAR(p.y, 4, 1e-5f);
    // The exit points keep the order of their source points: the second one comes from (2, 1, 1)
    // and lands at (2, 4, 1).
    EXPECT_NEAR(body[2][1].x, 2, 1e-5f);

    // Slanted toward +x and +y: points near the +x face leave through it.
    ConvexBody two = {{{3.5f, 1, 2}, {0.5f, 1, 2}}};
    // The first point needs 0.5 more in x but 3 more in y, so it leaves through x = 4 at y = 1.5.
    // The second reaches y = 4 after 3, when its x is 3.5 and still inside. Exit points are
    // grouped by face, so each new polygon holds one point.
    extrudeBody(two, box, Vec3{1, 1, 0} / std::sqrt(2.0f));
    ASSERT_EQ(two.size(), 3u) << "two faces, in face order";
    for (size_t i = 1; i < two.size(); ++i)
        ASSERT_EQ(two[i].size(), 1u);
    EXPECT_NEAR(two[1][0].x, 4, 1e-4f) << "the +x face comes before the top";
    EXPECT_NEAR(two[1][0].y, 1.5f, 1e-4f);
    EXPECT_NEAR(two[2][0].y, 4, 1e-4f);
    EXPECT_NEAR(two[2][0].x, 3.5f, 1e-4f);
}

TEST(ShadowBounds, EmptyBodyAndPerspectiveDivide)
{
    Vec3 lo, hi;
    // With no points the bounds come back inverted, lo above hi, and that is how an empty body can
    // be told from a small one.
    projectedBounds(Matrix4(), {}, lo, hi);
    EXPECT_EQ(lo, (Vec3{1000, 1000, 1000}));
    EXPECT_EQ(hi, (Vec3{-1000, -1000, -1000}));

    Matrix4 m;  // w = y
    // Element 7 feeds y into w, and clearing element 15 removes the constant part. So (2, 2, 4) is
    // divided by 2 and becomes (1, 1, 2), while (-3, 1, 1) is divided by 1 and stays.
    m.m[7] = 1;
    m.m[15] = 0;
    projectedBounds(m, {{{2, 2, 4}, {-3, 1, 1}}}, lo, hi);
    EXPECT_EQ(lo, (Vec3{-3, 1, 1}));
    EXPECT_EQ(hi, (Vec3{1, 1, 2}));
}

// ---- focusing ----

namespace {

// Angles are in degrees; a pitch of -90 looks straight down.
struct View {
    const char* what;
    float yaw, pitch;
    Vec3 eye;
};

Pose cameraPose(const View& v)
{
    Pose p;
    // Yaw goes in before pitch. Rotations do not commute, so swapping the two calls would turn
    // every case that uses both angles into another view.
    rotatePoseY(p, v.yaw);
    rotatePoseX(p, v.pitch);
    p.setTranslation(v.eye);
    return p;
}

// The corner order of frustumCorners is kept, because viewBody and focusShadowMap take the corners
// by index.
void cornersOf(const Pose& camera, Vec3 world[8])
{
    Vec3 local[8];
    frustumCorners(local);
    for (int i = 0; i < 8; ++i)
        world[i] = camera.transform(local[i]);
}

const Vec3 SCENE_MIN{-200, -50, -200};
const Vec3 SCENE_MAX{200, 100, 200};

}  // namespace

TEST(ShadowFocus, EveryPointOfTheFocusedBodyLandsInTheMap)
{
    // Eight yaws times five pitches give 40 ordinary views, and the three added below make 43. The
    // steep and edge views are there to strain the focusing, not to be warped for certain.
    std::vector<View> views;
    for (float yaw = 0; yaw < 360; yaw += 45)
        for (float pitch : {-30.0f, -10.0f, 0.0f, 15.0f, 30.0f})
            views.push_back({"chase camera", yaw, pitch, {10, 5, -20}});
    views.push_back({"steep, down a slope", 30, -80, {0, 20, 0}});
    views.push_back({"straight down", 0, -90, {0, 20, 0}});
    views.push_back({"near the scene's edge", 200, -5, {190, 2, 190}});

    int warped = 0;
    for (const View& v : views) {
        SCOPED_TRACE(std::string(v.what) + " yaw " + std::to_string(v.yaw) + " pitch " + std::to_string(v.pitch));
        const Pose camera = cameraPose(v);
        Vec3 corners[8];
        cornersOf(camera, corners);
        ShadowFocus focus;
        focusShadowMap(corners, camera, SCENE_MIN, SCENE_MAX, focus);
        ASSERT_FALSE(focus.empty);
        warped += focus.warped;

        // The test builds the body again from the same corners and box, then extends it toward the
        // sun, where casters may stand. The map has to hold these added points as well as the
        // visible ones.
        ConvexBody body;
        FrustumPlanes box;
        viewBody(corners, SCENE_MIN, SCENE_MAX, body, box);
        extrudeBody(body, box, SUN_DIRECTION);
        // An empty body would let the loops below pass without checking a single point.
        ASSERT_GT(pointCount(body), 0);
        for (const ConvexPolygon& poly : body)
            for (const Vec3& p : poly) {
                // A positive w must be established first: dividing by a negative one could bring a
                // point from behind the map's centre back into the range of 0 to 1.
                const auto c = apply(focus.texture, p);
                ASSERT_GT(c[3], 0) << "in front of the map's centre";
                for (int k = 0; k < 3; ++k) {
                    const float s = c[static_cast<size_t>(k)] / c[3];
                    EXPECT_GE(s, -1e-3f) << k;
                    EXPECT_LE(s, 1 + 1e-3f) << k;
                }
                // The casters are looked for around the same body.
                for (const auto& q : focus.casterPlanes.p)
                    EXPECT_GE(q[0] * p.x + q[1] * p.y + q[2] * p.z + q[3], -1e-2f);
            }
    }
    EXPECT_GT(warped, 30) << "the usual views get the perspective map";
}

TEST(ShadowFocus, NearerToTheSunMeansNearerInTheMap)
{
    const View v{"level", 0, -10, {0, 5, 0}};
    const Pose camera = cameraPose(v);
    Vec3 corners[8];
    cornersOf(camera, corners);
    ShadowFocus focus;
    focusShadowMap(corners, camera, SCENE_MIN, SCENE_MAX, focus);
    ASSERT_FALSE(focus.empty);
    // The test only means something on the perspective map, where a line toward the sun has to
    // stay on one texel in spite of the warp. The view dips 10 degrees from height 5, so its
    // centre meets the ground near z = -28, close to the probe.
    ASSERT_TRUE(focus.warped);
    // A ground point and one straight toward the sun from it: same texel, smaller depth.
    const Vec3 ground{0, 0, -30};
    const Vec3 above = ground + SUN_DIRECTION * 10;
    const auto g = apply(focus.texture, ground);
    const auto a = apply(focus.texture, above);
    EXPECT_NEAR(g[0] / g[3], a[0] / a[3], 1e-4f);
    EXPECT_NEAR(g[1] / g[3], a[1] / a[3], 1e-4f);
    EXPECT_LT(a[2] / a[3], g[2] / g[3]);
}

TEST(ShadowFocus, ViewsAlongTheSunGetAUniformMap)
{
    for (float sign : {1.0f, -1.0f}) {
        SCOPED_TRACE(sign > 0 ? "looking down the sun's rays" : "looking into the sun");
        // Camera z axis along the sun direction (or against it).
        const Vec3 z = SUN_DIRECTION * sign;
        // The camera looks along its own -z, so a z axis equal to the sun direction looks away
        // from the sun. Crossing with world up gives x, which needs a sun that is not straight
        // overhead, or the length would be 0; y then completes a right-handed basis.
        const Vec3 x = cross(Vec3{0, 1, 0}, z) / cross(Vec3{0, 1, 0}, z).length();
        const Vec3 y = cross(z, x);
        Pose camera;
        camera.setAxis(0, x);
        camera.setAxis(1, y);
        camera.setAxis(2, z);
        camera.setTranslation({0, 10, 0});
        Vec3 corners[8];
        cornersOf(camera, corners);
        ShadowFocus focus;
        focusShadowMap(corners, camera, SCENE_MIN, SCENE_MAX, focus);
        ASSERT_FALSE(focus.empty);
        EXPECT_FALSE(focus.warped);
        // When the view runs along the light there is no sideways direction to warp in, and a
        // perspective built anyway could divide by zero. The matrices must stay finite.
        for (float m : focus.texture.m)
            EXPECT_TRUE(std::isfinite(m));
        for (float m : focus.projection.m)
            EXPECT_TRUE(std::isfinite(m));
        // A point 50 units ahead on the view's centre line has to fall inside the map, depth
        // included.
        const auto c = apply(focus.texture, camera.transform({0, 0, -50}));
        EXPECT_GT(c[3], 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(c[static_cast<size_t>(k)] / c[3], 0);
            EXPECT_LE(c[static_cast<size_t>(k)] / c[3], 1);
        }
    }
}

TEST(ShadowFocus, AViewThatMissesTheSceneIsEmptyAndLit)
{
    // So high above the box that the far plane does not reach it.
    const View v{"above", 0, -60, {0, 1000, 0}};
    const Pose camera = cameraPose(v);
    Vec3 corners[8];
    cornersOf(camera, corners);
    ShadowFocus focus;
    focusShadowMap(corners, camera, SCENE_MIN, SCENE_MAX, focus);
    EXPECT_TRUE(focus.empty);
    // The matrix ignores its input, so an arbitrary point shows the constant result. Under a
    // less-or-equal depth comparison, depth 0 passes against whatever the map holds, and the point
    // stays lit.
    const auto c = apply(focus.texture, {12, 34, 56});
    EXPECT_EQ(c[0], 0.5f);
    EXPECT_EQ(c[1], 0.5f);
    EXPECT_EQ(c[2], 0.0f) << "depth 0 is never behind the map";
    EXPECT_EQ(c[3], 1.0f);
}

TEST(ShadowFocus, ABrokenCameraPoseCastsNothing)
{
    Pose camera;
    // Ordering comparisons with NaN are false, so a plain range check can let it through. The
    // focus must still come out as empty, with a texture matrix that is fit to load.
    camera.m[9] = NAN;
    Vec3 corners[8];
    cornersOf(camera, corners);
    ShadowFocus focus;
    focusShadowMap(corners, camera, SCENE_MIN, SCENE_MAX, focus);
    EXPECT_TRUE(focus.empty);
    for (float m : focus.texture.m)
        EXPECT_TRUE(std::isfinite(m));
}

TEST(ShadowFallback, SizeFitsTheWindow)
{
    struct Case {
        int w, h, size;
    };
    // The size is the largest power of two that fits the smaller side: 640 x 400 gives 256,
    // because 512 is more than 400. A side of zero or less gives 512.
    const Case cases[] = {{1024, 768, 512}, {512, 512, 512}, {640, 400, 256}, {300, 900, 256},
                          {64, 64, 64},     {0, 0, 512},     {-5, 100, 512}};
    for (const Case& c : cases)
        EXPECT_EQ(shadowFallbackSize(c.w, c.h), c.size) << c.w << " x " << c.h;
}
