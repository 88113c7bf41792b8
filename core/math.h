#pragma once
// Vectors, poses, matrices, quaternions and the shared constants.
// Pose operations take their output by reference and compute the whole result
// before writing it, so the output may be one of the inputs.

#include <bit>
#include <cmath>
#include <cstdint>
#include <ostream>

inline const float TIMESTEP = std::bit_cast<float>(0x3C888889u);  // 1/60 s
inline const float TIMESTEP_SQ = TIMESTEP * TIMESTEP;
inline const float TWO_PI = std::bit_cast<float>(0x40C90FDBu);
inline const float HALF_PI = std::bit_cast<float>(0x3FC90FDBu);
inline const float PI_F = std::bit_cast<float>(0x40490FDBu);
inline const float DEG2RAD = std::bit_cast<float>(0x3C8EFA35u);
inline const float RAD2DEG = std::bit_cast<float>(0x42652EE0u);

struct Vec3 {
    float x = 0, y = 0, z = 0;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    float length() const { return std::sqrt(x * x + y * y + z * z); }
    float lengthSq() const { return x * x + y * y + z * z; }
    // No guard for a zero vector: callers never pass one.
    void normalize()
    {
        float l = length();
        x /= l;
        y /= l;
        z /= l;
    }
    void setLength(float len)
    {
        float f = len / length();
        x *= f;
        y *= f;
        z *= f;
    }
    bool isZero() const
    {
        return x >= -1e-4f && x <= 1e-4f && y >= -1e-4f && y <= 1e-4f && z >= -1e-4f && z <= 1e-4f;
    }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    Vec3 operator/(float s) const { return {x / s, y / s, z / s}; }
    Vec3& operator+=(const Vec3& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    Vec3& operator-=(const Vec3& o)
    {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    Vec3& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    bool operator==(const Vec3& o) const = default;
};

inline Vec3 operator*(float s, const Vec3& v) { return v * s; }
inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// x, y and z separated by blanks, then " : " and the length.
std::ostream& operator<<(std::ostream& os, const Vec3& v);

// Unit quaternion for rotations, stored x, y, z, w.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
};
Quat quatMul(const Quat& a, const Quat& b);
Vec3 quatRotate(const Quat& q, const Vec3& v);
Quat quatFromAxisAngle(const Vec3& axis, float radians);
Quat quatConjugate(const Quat& q);
void quatNormalize(Quat& q);

// The physics layer's rigid transform: 3x3 rotation row by row, then the translation.
struct Mat34 {
    float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Vec3 t;
    Vec3 row(int r) const { return {m[r][0], m[r][1], m[r][2]}; }
    Vec3 column(int c) const { return {m[0][c], m[1][c], m[2][c]}; }
    Vec3 transform(const Vec3& v) const
    {
        return {dot(row(0), v) + t.x, dot(row(1), v) + t.y, dot(row(2), v) + t.z};
    }
    Vec3 rotate(const Vec3& v) const { return {dot(row(0), v), dot(row(1), v), dot(row(2), v)}; }
    bool isFinite() const;
};
Quat quatFromMat34(const Mat34& m);
void mat34FromQuat(const Quat& q, Mat34& out);
// a x b
void mulMat34(const Mat34& a, const Mat34& b, Mat34& out);
void invertMat34(const Mat34& in, Mat34& out);

// Twelve floats: rotation column by column (x axis, y axis, z axis), then translation.
struct Pose {
    float m[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

    Vec3 axis(int i) const { return {m[3 * i], m[3 * i + 1], m[3 * i + 2]}; }
    void setAxis(int i, const Vec3& v)
    {
        m[3 * i] = v.x;
        m[3 * i + 1] = v.y;
        m[3 * i + 2] = v.z;
    }
    Vec3 translation() const { return {m[9], m[10], m[11]}; }
    void setTranslation(const Vec3& v)
    {
        m[9] = v.x;
        m[10] = v.y;
        m[11] = v.z;
    }
    // R x v + t
    Vec3 transform(const Vec3& v) const { return rotate(v) + translation(); }
    // R x v
    Vec3 rotate(const Vec3& v) const { return axis(0) * v.x + axis(1) * v.y + axis(2) * v.z; }
    bool isFinite() const;
};

// 16 floats in OpenGL (column-major) order.
struct Matrix4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

Mat34 poseToNx(const Pose& p);
Pose poseFromNx(const Mat34& m);
void invertPose(Pose& out, const Pose& in);
void mulPose(const Pose& a, const Pose& b, Pose& out);
void offsetPose(const Pose& p, Pose& out, const Vec3& v);
// rotation a.R x r (r is 3x3 column by column), translation a.t
void mulRotation(const Pose& a, const float r[9], Pose& out);
void rotatePoseX(Pose& p, float degrees);
void rotatePoseY(Pose& p, float degrees);
void rotatePoseZ(Pose& p, float degrees);
void orthogonalizePose(Pose& p);
// every float t*a + (1-t)*b
void lerpPose(const Pose& a, float t, const Pose& b, Pose& out);
// t = 1 gives a, t = 0 gives b; rotation by the shorter arc
void slerpPose(const Pose& a, const Pose& b, float t, Pose& out);
Quat poseRotationToQuat(const Pose& p);
void poseRotationFromQuat(Pose& p, const Quat& q);

// out = m x P (P the pose as a 4x4 with last row 0 0 0 1)
void mulMatrixPose(const Pose& p, const Matrix4& m, Matrix4& out);
// out = b x a
void mulMatrix(const Matrix4& a, const Matrix4& b, Matrix4& out);

// 1234 numbers from rand() seeded 17935072, shared by every client (shots carry cursors).
namespace RandomTable {
constexpr uint32_t SIZE = 1234;
// cursor = (cursor + 1) % 1234, then the entry at the new cursor.
int next(uint32_t& cursor);
int at(uint32_t index);
}  // namespace RandomTable
