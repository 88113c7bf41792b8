/*
 * Pins down the conventions of the vector, pose, matrix and random-table code: which operand acts
 * first, how the floats are laid out, and that an output may be the same object as an input. Most
 * poses come from samplePose and are compared float by float with expectPoseNear; a tolerance of 0
 * there demands equal values, which is how the aliasing checks show that no input was overwritten
 * too early. A pose keeps its three axes in floats 0 to 8 and its translation in 9 to 11.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/math.h"

namespace {

void expectPoseNear(const Pose& a, const Pose& b, float tol = 1e-5f)
{
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tol) << "float " << i;
}

Pose samplePose(float ax, float ay, float az, Vec3 t)
{
    // Each turn is about the pose's current own axis, so swapping two of these calls gives a
    // different pose.
    Pose p;
    rotatePoseX(p, ax);
    rotatePoseY(p, ay);
    rotatePoseZ(p, az);
    p.setTranslation(t);
    return p;
}

}  // namespace

TEST(Constants, BitPatterns)
{
    // Bits are compared because a decimal check would miss a change in the last place. The RAD2DEG
    // pattern is one step below the float nearest to 180/pi, so recomputing that constant another
    // way can fail here.
    EXPECT_EQ(std::bit_cast<uint32_t>(TIMESTEP), 0x3C888889u);
    EXPECT_EQ(std::bit_cast<uint32_t>(TWO_PI), 0x40C90FDBu);
    EXPECT_EQ(std::bit_cast<uint32_t>(DEG2RAD), 0x3C8EFA35u);
    EXPECT_EQ(std::bit_cast<uint32_t>(RAD2DEG), 0x42652EE0u);
    EXPECT_EQ(TIMESTEP_SQ, TIMESTEP * TIMESTEP);
}

TEST(Vec3, LengthZeroAndStream)
{
    EXPECT_TRUE(Vec3(1e-4f, 0, 0).isZero());
    // This vector is about 1.41e-4 long and still counts as zero, so a plain length limit of 1e-4
    // would fail.
    EXPECT_TRUE(Vec3(-1e-4f, 1e-4f, 0).isZero());
    EXPECT_FALSE(Vec3(1.5e-4f, 0, 0).isZero());
    std::ostringstream o;
    o << Vec3(3, 4, 0);
    EXPECT_EQ(o.str(), "3 4 0 : 5");
    Vec3 v(0, 3, 4);
    // The length is 5, so setting it to 10 doubles the vector and y goes from 3 to 6.
    v.setLength(10);
    EXPECT_NEAR(v.y, 6, 1e-5);
    v.normalize();
    EXPECT_NEAR(v.length(), 1, 1e-6);
}

TEST(Pose, RotationsTurnAboutOwnAxes)
{
    Pose p;
    rotatePoseY(p, 90);
    EXPECT_NEAR(p.axis(0).x, 0, 1e-6);
    EXPECT_NEAR(p.axis(0).z, -1, 1e-6);
    EXPECT_NEAR(p.axis(2).x, 1, 1e-6);
    EXPECT_NEAR(p.axis(2).z, 0, 1e-6);

    struct Case {
        void (*rot)(Pose&, float);
        int axis;       // the axis that stays
        int turned;     // axis whose image we check
        Vec3 expected;  // image of `turned` after +90 degrees
    };
    // A +90 degree turn carries each axis to the next in the cycle: X takes y to z, Y takes z to
    // x, Z takes x to y. A flipped sign would give the negative axis.
    const Case cases[] = {
        {rotatePoseX, 0, 1, {0, 0, 1}},
        {rotatePoseY, 1, 2, {1, 0, 0}},
        {rotatePoseZ, 2, 0, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        Pose q;
        c.rot(q, 90);
        Vec3 kept = q.axis(c.axis), img = q.axis(c.turned);
        Vec3 unit;
        unit[c.axis] = 1;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(kept[i], unit[i], 1e-6);
            EXPECT_NEAR(img[i], c.expected[i], 1e-6);
        }
    }
}

TEST(Pose, InverseMultiplyAndAliasing)
{
    Pose a = samplePose(30, -45, 10, {1, 2, 3});
    Pose b = samplePose(-5, 80, 33, {-4, 0.5f, 7});
    Pose inv, id;
    // invertPose takes its destination first, while mulPose takes it last.
    invertPose(inv, a);
    mulPose(inv, a, id);
    expectPoseNear(id, Pose());

    // The output is tried as the left and then as the right operand, since a product that writes
    // before it has read both inputs can break in either place.
    Pose sep, alias = a;
    mulPose(a, b, sep);
    mulPose(alias, b, alias);
    expectPoseNear(alias, sep, 0);
    Pose alias2 = b;
    mulPose(a, alias2, alias2);
    expectPoseNear(alias2, sep, 0);

    Pose selfInv = a;
    invertPose(selfInv, selfInv);
    expectPoseNear(selfInv, inv, 0);

    // mulPose translation is a.R * b.t + a.t
    Vec3 t = a.rotate(b.translation()) + a.translation();
    EXPECT_NEAR(sep.m[9], t.x, 1e-5);
    EXPECT_NEAR(sep.m[11], t.z, 1e-5);

    Pose off, offAlias = a;
    offsetPose(a, off, {0, 0, 2});
    offsetPose(offAlias, offAlias, {0, 0, 2});
    expectPoseNear(off, offAlias, 0);
    // The offset is measured along the pose's own axes, so 2 along z moves the pose by twice its
    // third axis.
    Vec3 expect = a.translation() + a.axis(2) * 2;
    EXPECT_NEAR(off.m[9], expect.x, 1e-5);
}

TEST(Pose, NxConversionTransposes)
{
    Pose a = samplePose(10, 20, 30, {1, 2, 3});
    Mat34 m = poseToNx(a);
    // Pose stores axis after axis and Mat34 is indexed row first, so m[2][1] must equal pose float
    // 5.
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r)
            EXPECT_EQ(m.m[r][c], a.m[3 * c + r]);
    expectPoseNear(poseFromNx(m), a, 0);
    Vec3 v(0.3f, -2, 5);
    Vec3 viaPose = a.transform(v), viaNx = m.transform(v);
    EXPECT_NEAR(viaPose.x, viaNx.x, 1e-5);
    EXPECT_NEAR(viaPose.y, viaNx.y, 1e-5);
}

TEST(Pose, OrthogonalizeAndLerp)
{
    Pose p = samplePose(10, 20, 30, {1, 2, 3});
    // Skews the x of axis 0 and the y of axis 1, so the axes are no longer unit length or
    // perpendicular. The translation must come through untouched.
    p.m[0] += 0.05f;
    p.m[4] -= 0.02f;
    orthogonalizePose(p);
    EXPECT_NEAR(dot(p.axis(0), p.axis(2)), 0, 1e-6);
    EXPECT_NEAR(p.axis(0).length(), 1, 1e-6);
    EXPECT_NEAR(p.axis(1).length(), 1, 1e-6);
    EXPECT_EQ(p.m[10], 2);

    Pose a = samplePose(0, 0, 0, {10, 0, 0}), b = samplePose(0, 90, 0, {0, 0, 0}), out;
    // The weight belongs to the first pose: 1 returns a exactly, and 0.25 leaves 0.25 * 10 = 2.5
    // of its x.
    lerpPose(a, 1, b, out);
    expectPoseNear(out, a, 0);
    lerpPose(a, 0.25f, b, a);  // aliasing
    EXPECT_NEAR(a.m[9], 2.5f, 1e-6);
}

TEST(Pose, Slerp)
{
    Pose a = samplePose(0, 40, 0, {0, 0, 0});
    Pose b = samplePose(0, 40, 0, {4, 8, 0});
    Pose out;
    // The weight again belongs to the first pose: 0.25 * 0 + 0.75 * (4, 8, 0) = (3, 6, 0). Equal
    // rotations also cover the case where the textbook slerp would divide by the sine of a zero
    // angle.
    slerpPose(a, b, 0.25f, out);
    expectPoseNear(out, samplePose(0, 40, 0, {3, 6, 0}));

    Pose c = samplePose(0, 0, 0, {});
    Pose d = samplePose(0, 90, 0, {});
    slerpPose(c, d, 1, out);
    expectPoseNear(out, c);
    slerpPose(c, d, 0, out);
    expectPoseNear(out, d);
    slerpPose(c, d, 0.5f, out);
    expectPoseNear(out, samplePose(0, 45, 0, {}));

    // 170 degrees apart: halfway is 85 degrees from either, not 95
    Pose e = samplePose(0, 0, 0, {}), f = samplePose(0, 170, 0, {});
    slerpPose(e, f, 0.5f, out);
    expectPoseNear(out, samplePose(0, 85, 0, {}), 1e-4f);
    Pose g = samplePose(0, -100, 0, {}), h = samplePose(0, 90, 0, {});  // 190 apart one way, 170 the other
    // The short way runs from -100 down past -180, so halfway is -185, which is 175. The long way
    // would end at -5.
    slerpPose(g, h, 0.5f, out);
    expectPoseNear(out, samplePose(0, 175, 0, {}), 1e-4f);
}

TEST(Matrix4, ProductsAndAliasing)
{
    Matrix4 a, b, out;
    // The two fills are not symmetric, so operand order shows: the first element is 2 for b x a
    // but would be 6.75 for a x b.
    for (int i = 0; i < 16; ++i) {
        a.m[i] = static_cast<float>(i % 5) - 1.5f;
        b.m[i] = static_cast<float>((i * 7) % 11) * 0.25f;
    }
    mulMatrix(a, b, out);  // b x a
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += b.m[k * 4 + row] * a.m[col * 4 + k];
            EXPECT_FLOAT_EQ(out.m[col * 4 + row], s);
        }
    Matrix4 alias = a;
    mulMatrix(alias, b, alias);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(alias.m[i], out.m[i]);

    // m x P applied to a point equals m applied to P applied to the point
    Pose p = samplePose(15, 25, -35, {1, -2, 3});
    Matrix4 mp;
    mulMatrixPose(p, b, mp);
    Vec3 v(0.5f, 1.5f, -2);
    Vec3 pv = p.transform(v);
    // The point has an implied fourth coordinate of 1, hence the bare last column. The fourth row
    // is compared too, because b does not end in 0 0 0 1.
    for (int row = 0; row < 4; ++row) {
        float direct = mp.m[row] * v.x + mp.m[4 + row] * v.y + mp.m[8 + row] * v.z + mp.m[12 + row];
        float stepwise = b.m[row] * pv.x + b.m[4 + row] * pv.y + b.m[8 + row] * pv.z + b.m[12 + row];
        EXPECT_NEAR(direct, stepwise, 1e-4);
    }
}

TEST(RandomTable, SameAsSeededRandAndWraps)
{
    // Both draws are taken before the table is touched, so nothing it does with rand can shift
    // them.
    std::srand(17935072u);
    int first = std::rand();
    int second = std::rand();
    uint32_t cursor = 1233;
    // next moves the cursor first and then reads there: 1233 wraps to 0 and returns entry 0.
    EXPECT_EQ(RandomTable::next(cursor), first);
    EXPECT_EQ(cursor, 0u);
    EXPECT_EQ(RandomTable::next(cursor), second);
    EXPECT_EQ(cursor, 1u);
    // pinned for glibc: every client on this platform holds the same table
    const int pinned[] = {882003779, 642867148, 1825656217, 1206537015};
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(RandomTable::at(i), pinned[i]) << i;
    uint32_t big = 0xFFFFFFFFu;
    RandomTable::next(big);
    EXPECT_LT(big, RandomTable::SIZE);
}
