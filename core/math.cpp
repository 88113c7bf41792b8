/*
 * Implements the rigid-transform, quaternion and matrix arithmetic, plus a fixed table of
 * pseudo-random numbers. Pose stores rotation by columns and Mat34 by rows, so poseToNx and
 * poseFromNx bridge the two, and the quaternion code for poses goes through them. Products build a
 * local result before writing, which lets the output alias an input. The rotation code relies on
 * unit quaternions and orthonormal axes and does not check for them.
 */
#include "core/math.h"

#include <cstdlib>
#include <mutex>
#include <vector>

std::ostream& operator<<(std::ostream& os, const Vec3& v)
{
    return os << v.x << ' ' << v.y << ' ' << v.z << " : " << v.length();
}

Quat quatMul(const Quat& a, const Quat& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

Quat quatConjugate(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }

// Computes q * v * conjugate(q). q must have unit length: a quaternion of length 2 would make the
// result four times as long.
Vec3 quatRotate(const Quat& q, const Vec3& v)
{
    Quat p{v.x, v.y, v.z, 0};
    Quat r = quatMul(quatMul(q, p), quatConjugate(q));
    return {r.x, r.y, r.z};
}

Quat quatFromAxisAngle(const Vec3& axis, float radians)
{
    float l = axis.length();
    if (l <= 0)
        return {};
    // Dividing by l here normalizes the axis in passing. Axis (0, 0, 2) with a quarter turn gives
    // s = 0.354, so z = 0.707 and w = 0.707.
    float s = std::sin(radians * 0.5f) / l;
    return {axis.x * s, axis.y * s, axis.z * s, std::cos(radians * 0.5f)};
}

void quatNormalize(Quat& q)
{
    float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A zero quaternion has no direction to keep, so it becomes the identity.
    if (l <= 0) {
        q = Quat{};
        return;
    }
    q.x /= l;
    q.y /= l;
    q.z /= l;
    q.w /= l;
}

bool Mat34::isFinite() const
{
    for (auto& r : m)
        for (float f : r)
            if (!std::isfinite(f))
                return false;
    return t.isFinite();
}

bool Pose::isFinite() const
{
    for (float f : m)
        if (!std::isfinite(f))
            return false;
    return true;
}

Quat quatFromMat34(const Mat34& mm)
{
    const auto& m = mm.m;
    Quat q;
    float tr = m[0][0] + m[1][1] + m[2][2];
    // For a rotation, trace + 1 equals 4w², so this branch has w of at least 0.5 and the division
    // below stays well-conditioned. The identity has trace 3, giving s = 2 and w = 1.
    if (tr >= 0) {
        float s = std::sqrt(tr + 1.0f);
        q.w = 0.5f * s;
        s = 0.5f / s;
        q.x = (m[2][1] - m[1][2]) * s;
        q.y = (m[0][2] - m[2][0]) * s;
        q.z = (m[1][0] - m[0][1]) * s;
    } else {
        // w may be near zero here, so the largest diagonal element picks the component to divide
        // by. A half turn about x has diagonal (1, -1, -1): i = 0, s = 2 and x = 1.
        int i = 0;
        if (m[1][1] > m[0][0])
            i = 1;
        if (m[2][2] > m[i][i])
            i = 2;
        // The other two axes in cyclic order, which keeps the signs right: i = 1 gives j = 2, k =
        // 0.
        int j = (i + 1) % 3, k = (i + 2) % 3;
        float s = std::sqrt(m[i][i] - m[j][j] - m[k][k] + 1.0f);
        float v[3];
        v[i] = 0.5f * s;
        s = 0.5f / s;
        v[j] = (m[j][i] + m[i][j]) * s;
        v[k] = (m[k][i] + m[i][k]) * s;
        q.w = (m[k][j] - m[j][k]) * s;
        q.x = v[0];
        q.y = v[1];
        q.z = v[2];
    }
    return q;
}

// Writes the rotation only; out.t keeps its value.
void mat34FromQuat(const Quat& q, Mat34& out)
{
    float x = q.x, y = q.y, z = q.z, w = q.w;
    out.m[0][0] = 1 - 2 * (y * y + z * z);
    out.m[0][1] = 2 * (x * y - w * z);
    out.m[0][2] = 2 * (x * z + w * y);
    out.m[1][0] = 2 * (x * y + w * z);
    out.m[1][1] = 1 - 2 * (x * x + z * z);
    out.m[1][2] = 2 * (y * z - w * x);
    out.m[2][0] = 2 * (x * z - w * y);
    out.m[2][1] = 2 * (y * z + w * x);
    out.m[2][2] = 1 - 2 * (x * x + y * y);
}

void mulMat34(const Mat34& a, const Mat34& b, Mat34& out)
{
    Mat34 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
    r.t = a.transform(b.t);
    out = r;
}

void invertMat34(const Mat34& in, Mat34& out)
{
    Mat34 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i][j] = in.m[j][i];
    // The inverse maps v to Rᵀ(v - t), so its translation is -Rᵀt. Using the transpose as the
    // inverse holds only for a pure rotation, without scale.
    r.t = -r.rotate(in.t);
    out = r;
}

Mat34 poseToNx(const Pose& p)
{
    Mat34 r;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r.m[row][c] = p.m[3 * c + row];
    r.t = p.translation();
    return r;
}

Pose poseFromNx(const Mat34& m)
{
    Pose p;
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            p.m[3 * c + row] = m.m[row][c];
    p.setTranslation(m.t);
    return p;
}

void invertPose(Pose& out, const Pose& in)
{
    Pose r;
    // transpose: column c of the result is row c of the input
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row)
            r.m[3 * c + row] = in.m[3 * row + c];
    Vec3 t = r.rotate(in.translation());
    r.setTranslation(-t);
    out = r;
}

void mulPose(const Pose& a, const Pose& b, Pose& out)
{
    Pose r;
    for (int c = 0; c < 3; ++c)
        r.setAxis(c, a.rotate(b.axis(c)));
    r.setTranslation(a.rotate(b.translation()) + a.translation());
    out = r;
}

// v is measured along the pose's own axes, not the world's.
void offsetPose(const Pose& p, Pose& out, const Vec3& v)
{
    Pose r = p;
    r.setTranslation(p.translation() + p.rotate(v));
    out = r;
}

// The new rotation multiplies from the right, so the pose turns about its own axes and stays in
// place.
void mulRotation(const Pose& a, const float rot[9], Pose& out)
{
    Pose r = a;
    for (int c = 0; c < 3; ++c)
        r.setAxis(c, a.rotate(Vec3(rot[3 * c], rot[3 * c + 1], rot[3 * c + 2])));
    out = r;
}

void rotatePoseX(Pose& p, float degrees)
{
    float a = degrees * DEG2RAD, c = std::cos(a), s = std::sin(a);
    // Listed column by column. At 90 degrees the second column is (0, 0, 1), so the new y axis is
    // the old z axis.
    const float r[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    mulRotation(p, r, p);
}

void rotatePoseY(Pose& p, float degrees)
{
    float a = degrees * DEG2RAD, c = std::cos(a), s = std::sin(a);
    const float r[9] = {c, 0, -s, 0, 1, 0, s, 0, c};
    mulRotation(p, r, p);
}

void rotatePoseZ(Pose& p, float degrees)
{
    float a = degrees * DEG2RAD, c = std::cos(a), s = std::sin(a);
    const float r[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    mulRotation(p, r, p);
}

// The z direction is kept, x is made perpendicular to it and y is rebuilt from both. x and z must
// be neither zero nor parallel, because normalize divides by the length.
void orthogonalizePose(Pose& p)
{
    Vec3 z = p.axis(2);
    z.normalize();
    Vec3 x = p.axis(0);
    x -= z * dot(x, z);
    x.normalize();
    p.setAxis(0, x);
    p.setAxis(1, cross(z, x));
    p.setAxis(2, z);
}

// Blending the axes directly does not keep them unit length: halfway between the identity and a
// quarter turn about z, the x axis is (0.5, 0.5, 0).
void lerpPose(const Pose& a, float t, const Pose& b, Pose& out)
{
    Pose r;
    for (int i = 0; i < 12; ++i)
        r.m[i] = t * a.m[i] + (1 - t) * b.m[i];
    out = r;
}

Quat poseRotationToQuat(const Pose& p) { return quatFromMat34(poseToNx(p)); }

void poseRotationFromQuat(Pose& p, const Quat& q)
{
    Mat34 m;
    mat34FromQuat(q, m);
    // Saved first, because the pose built from m comes with a zero translation.
    Vec3 t = p.translation();
    p = poseFromNx(m);
    p.setTranslation(t);
}

void slerpPose(const Pose& a, const Pose& b, float t, Pose& out)
{
    Quat qa = poseRotationToQuat(a), qb = poseRotationToQuat(b);
    float c = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
    Pose r = b;
    // When the rotations nearly coincide, sin(w) would be close to zero as a divisor, so b's
    // rotation is kept. Rounding that pushes c past 1 lands here too.
    if (1 - c * c >= 1e-16f) {
        // w is half the angle between the rotations. For poses 90 degrees apart, w = 0.785, and t
        // = 0.5 gives both weights 0.541.
        float w = std::atan2(std::sqrt(1 - c * c), std::fabs(c));
        float sw = std::sin(w);
        float fb = std::sin((1 - t) * w) / sw;
        // q and -q are the same rotation; flipping the sign when c is negative takes the shorter
        // arc.
        float fa = (c < 0 ? -1.0f : 1.0f) * std::sin(t * w) / sw;
        Quat q{fb * qb.x + fa * qa.x, fb * qb.y + fa * qa.y, fb * qb.z + fa * qa.z, fb * qb.w + fa * qa.w};
        poseRotationFromQuat(r, q);
    }
    r.setTranslation(b.translation() * (1 - t) + a.translation() * t);
    out = r;
}

void mulMatrix(const Matrix4& a, const Matrix4& b, Matrix4& out)
{
    Matrix4 r;
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            // Element (row, col) sits at col * 4 + row, so this pairs a row of b with a column of
            // a.
            for (int k = 0; k < 4; ++k)
                s += b.m[k * 4 + row] * a.m[col * 4 + k];
            r.m[col * 4 + row] = s;
        }
    out = r;
}

void mulMatrixPose(const Pose& p, const Matrix4& m, Matrix4& out)
{
    Matrix4 pm;
    for (int c = 0; c < 3; ++c) {
        pm.m[c * 4 + 0] = p.m[3 * c];
        pm.m[c * 4 + 1] = p.m[3 * c + 1];
        pm.m[c * 4 + 2] = p.m[3 * c + 2];
        pm.m[c * 4 + 3] = 0;
    }
    pm.m[12] = p.m[9];
    pm.m[13] = p.m[10];
    pm.m[14] = p.m[11];
    pm.m[15] = 1;
    // m x P: with mulMatrix(a, b) = b x a, that is mulMatrix(P, m)
    mulMatrix(pm, m, out);
}

namespace RandomTable {
namespace {
const std::vector<int>& table()
{
    // Filled once, on the first lookup. The srand call also restarts the sequence for other users
    // of rand in the process.
    static std::vector<int> t = [] {
        std::vector<int> v(SIZE);
        std::srand(17935072u);
        for (auto& e : v)
            e = std::rand();
        return v;
    }();
    return t;
}
}  // namespace

int next(uint32_t& cursor)
{
    // Advances before reading: a cursor of 0 returns entry 1, and 1233 wraps to entry 0.
    cursor = (cursor + 1) % SIZE;
    return table()[cursor];
}

int at(uint32_t index) { return table()[index % SIZE]; }
}  // namespace RandomTable
