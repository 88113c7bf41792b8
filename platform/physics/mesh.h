#pragma once
// Cooked meshes and heightfields, and the cooking that makes them. Meshes belong to the
// SDK object, not to a scene; shapes of any scene share them.

#include <cstdint>

#include "platform/physics/types.h"

namespace phys {

enum ConvexFlag : uint32_t {
    CONVEX_FLIPNORMALS = 1 << 0,
    CONVEX_16_BIT_INDICES = 1 << 1,
    CONVEX_COMPUTE_CONVEX = 1 << 2,  // build the hull of the points (the only form cooked here)
};

enum MeshFlag : uint32_t {
    MESH_FLIPNORMALS = 1 << 0,
    MESH_16_BIT_INDICES = 1 << 1,
};

// Points (and optional triangles, which cooking ignores: the hull is computed).
struct ConvexMeshDesc {
    uint32_t numVertices = 0;
    uint32_t numTriangles = 0;
    uint32_t pointStrideBytes = 0;
    uint32_t triangleStrideBytes = 0;
    const void* points = nullptr;
    const void* triangles = nullptr;
    uint32_t flags = 0;
};

constexpr uint32_t NOT_HEIGHTFIELD = 0xFFFFFFFF;

struct TriangleMeshDesc {
    uint32_t numVertices = 0;
    uint32_t numTriangles = 0;
    uint32_t pointStrideBytes = 0;
    uint32_t triangleStrideBytes = 0;
    const void* points = nullptr;
    const void* triangles = nullptr;  // 3 unsigned 32-bit indices a triangle (16-bit with the flag)
    uint32_t flags = 0;
    uint32_t materialIndexStride = 0;
    const void* materialIndices = nullptr;  // not supported: must be null
    uint32_t heightFieldVerticalAxis = NOT_HEIGHTFIELD;
    float heightFieldVerticalExtent = 0;
    float convexEdgeThreshold = 0.001f;
};

enum class HeightFieldFormat { S16_TM };

// One 4-byte sample: the height, then two 7-bit material indices and the tessellation bit.
struct HeightFieldSample {
    int16_t height = 0;
    uint8_t materialIndex0 : 7 = 0;
    uint8_t tessFlag : 1 = 0;
    uint8_t materialIndex1 : 7 = 0;
    uint8_t unused : 1 = 0;
};
static_assert(sizeof(HeightFieldSample) == 4);

// nbRows x nbColumns samples, sample (r, c) at r x nbColumns + c. In a shape a row runs
// along local x (x = r x rowScale), a column along local z (z = c x columnScale). Each
// cell is split along its (r + 1, c)-(r, c + 1) diagonal whatever the tessellation bit.
struct HeightFieldDesc {
    uint32_t nbRows = 0;
    uint32_t nbColumns = 0;
    HeightFieldFormat format = HeightFieldFormat::S16_TM;
    uint32_t sampleStride = 4;
    const void* samples = nullptr;  // copied by createHeightField; the caller may free them after
    float verticalExtent = 0;
    float convexEdgeThreshold = 0;
    uint32_t flags = 0;
};

// Converts a height in sample units to a sample: false (and an error on the output stream
// when one is given) for a non-finite value or one beyond the 16-bit range, out then clamped.
bool toHeightSample(float value, int16_t& out, OutputStream* errors = nullptr);

class ConvexMesh {
public:
    virtual uint32_t getVertexCount() const = 0;  // hull vertices
    virtual Vec3 getVertex(uint32_t i) const = 0;
    virtual uint32_t getReferenceCount() const = 0;  // shapes using it
    virtual ~ConvexMesh() = default;
};

class TriangleMesh {
public:
    virtual uint32_t getVertexCount() const = 0;
    virtual uint32_t getTriangleCount() const = 0;
    virtual uint32_t getReferenceCount() const = 0;
    virtual ~TriangleMesh() = default;
};

class HeightField {
public:
    virtual uint32_t getNbRows() const = 0;
    virtual uint32_t getNbColumns() const = 0;
    virtual float getVerticalExtent() const = 0;
    virtual int16_t getHeight(uint32_t row, uint32_t column) const = 0;  // 0 outside the grid
    virtual uint32_t getReferenceCount() const = 0;
    virtual ~HeightField() = default;
};

// The cooking library: turns mesh descriptions into streams the SDK reads back.
class Cooking {
public:
    // Starts cooking; errors go to `out` (may be null). True on success.
    virtual bool initCooking(OutputStream* out) = 0;
    virtual void closeCooking() = 0;
    // The hull of the points into `stream`; false (nothing useful written) for fewer than
    // four non-coplanar finite points, more than 65536 points, or cooking not started.
    virtual bool cookConvexMesh(const ConvexMeshDesc& desc, Stream& stream) = 0;
    // Vertices and triangles into `stream`; false for non-finite points, indices out of
    // range, material indices, or cooking not started.
    virtual bool cookTriangleMesh(const TriangleMeshDesc& desc, Stream& stream) = 0;
    virtual ~Cooking() = default;
};

// The one cooking library of the run; null when the version is not 2.6.x.
Cooking* getCookingLib(uint32_t sdkVersion);

}  // namespace phys
