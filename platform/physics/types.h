#pragma once
// The physics layer's small shared types: version, limits, error codes, the output
// stream the layer reports to, the byte stream cooked meshes travel in, bounds,
// planes, rays and raycast hits. No Bullet type appears in any public header.

#include <cstdint>
#include <limits>

#include "core/math.h"

namespace phys {

// The version the game asks for; any 2.6.x is accepted.
constexpr uint32_t SDK_VERSION = 0x02060200;
// Collision groups of shapes and actor groups of actors are 0..31.
constexpr uint32_t MAX_GROUPS = 32;
constexpr float MAX_REAL = std::numeric_limits<float>::max();

// Codes of OutputStream::reportError. Below DB_INFO a code is an error the game logs;
// from DB_INFO on it is information the game may drop.
enum ErrorCode : int {
    ERR_INVALID_PARAMETER = 1,  // a bad value was refused (non-finite, negative, out of range)
    ERR_INVALID_OPERATION = 2,  // a call that does not fit the object's state
    ERR_OUT_OF_MEMORY = 3,
    ERR_INTERNAL_ERROR = 4,
    DB_INFO = 205,
    DB_WARNING = 206,
    DB_PRINT = 208,
};

enum class AssertResponse { Continue, Ignore, Breakpoint };

// Where the layer sends its errors, assertion failures and messages.
class OutputStream {
public:
    // One error or note; code as ErrorCode, file and line of the layer's source.
    virtual void reportError(int code, const char* message, const char* file, int line) = 0;
    // An internal check failed; the layer goes on whatever is returned.
    virtual AssertResponse reportAssertViolation(const char* message, const char* file, int line) = 0;
    // A plain message.
    virtual void print(const char* message) = 0;
    virtual ~OutputStream() = default;
};

// Byte stream that cooked meshes are written to and read back from (little-endian).
// Reads are const, as a reader is handed around by constant reference.
class Stream {
public:
    virtual ~Stream() = default;
    virtual uint8_t readByte() const = 0;
    virtual uint16_t readWord() const = 0;
    virtual uint32_t readDword() const = 0;
    virtual float readFloat() const = 0;
    virtual double readDouble() const = 0;
    virtual void readBuffer(void* buffer, uint32_t size) const = 0;
    virtual Stream& storeByte(uint8_t b) = 0;
    virtual Stream& storeWord(uint16_t w) = 0;
    virtual Stream& storeDword(uint32_t d) = 0;
    virtual Stream& storeFloat(float f) = 0;
    virtual Stream& storeDouble(double f) = 0;
    virtual Stream& storeBuffer(const void* buffer, uint32_t size) = 0;
    // True once a read went past the end of the data; the mesh readers then give null.
    virtual bool readFailed() const { return false; }
};

// Axis-aligned box; empty when min > max on some axis.
struct Bounds3 {
    Vec3 min{MAX_REAL, MAX_REAL, MAX_REAL};
    Vec3 max{-MAX_REAL, -MAX_REAL, -MAX_REAL};

    void setEmpty() { *this = Bounds3(); }
    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }
    void include(const Vec3& p);
    void combine(const Bounds3& b);
    bool contains(const Vec3& p) const;
    bool intersects(const Bounds3& b) const;
    Vec3 center() const { return (min + max) * 0.5f; }
    Vec3 extents() const { return (max - min) * 0.5f; }
};

// A plane n.p + d = 0. For culling, a point lies inside a set of planes when
// normal . p + d <= 0 for every plane (normals point out of the volume).
struct Plane {
    Vec3 normal{0, 1, 0};
    float d = 0;
    float distance(const Vec3& p) const { return dot(normal, p) + d; }
};

struct Sphere {
    Vec3 center;
    float radius = 0;
};

// A ray: origin and unit direction.
struct Ray {
    Vec3 orig;
    Vec3 dir{0, 0, 1};
};

// Which shapes a query looks at: those of static actors (no body), of actors with a
// body (dynamic or kinematic), or both.
enum ShapesType : uint32_t { STATIC_SHAPES = 1, DYNAMIC_SHAPES = 2, ALL_SHAPES = 3 };

// Raycast hint bits; the layer always fills every field of the hit whatever is asked.
enum RaycastBit : uint32_t {
    RAYCAST_SHAPE = 1 << 0,
    RAYCAST_IMPACT = 1 << 1,
    RAYCAST_NORMAL = 1 << 2,
    RAYCAST_FACE_INDEX = 1 << 3,
    RAYCAST_DISTANCE = 1 << 4,
    RAYCAST_UV = 1 << 5,
    RAYCAST_FACE_NORMAL = 1 << 6,
    RAYCAST_MATERIAL = 1 << 7,
};

class Shape;

struct RaycastHit {
    Shape* shape = nullptr;
    Vec3 worldImpact;
    Vec3 worldNormal;  // unit surface normal at the impact, facing the ray's origin side
    uint32_t faceID = 0;  // triangle index for meshes and heightfields (2 per cell), else 0
    float distance = 0;
    uint16_t materialIndex = 0;
    uint32_t flags = 0;  // the RaycastBits that are valid: all of them
};

// How addForce's vector is taken: Force (N, for one step), Impulse (N s), VelocityChange
// (m/s), Acceleration (m/s^2, for one step). Smooth variants act like the plain ones.
enum class ForceMode { Force, Impulse, VelocityChange, SmoothImpulse, SmoothVelocityChange, Acceleration };

}  // namespace phys
