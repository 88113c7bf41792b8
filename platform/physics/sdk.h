#pragma once
// The SDK object: made once, owns the scenes and the meshes, reports to one output stream.

#include <cstdint>

#include "platform/physics/mesh.h"
#include "platform/physics/scene.h"
#include "platform/physics/types.h"

namespace phys {

// Kept and read back; no effect on the simulation.
struct SdkDesc {
    uint32_t hwPageSize = 65536;
    uint32_t hwMaxPages = 256;
    uint32_t hwConvexMax = 2048;
    uint32_t flags = 0;
};

enum class SdkParameter {
    SkinWidth,           // default skin width of new shapes (0.025 at first)
    VisualizationScale,  // kept; nothing is visualised
};

enum class SdkCreateError { NoError, WrongVersion, Internal };

class PhysicsSdk {
public:
    // Null for another version than 2.6.x; errors go to `out` (may be null).
    static PhysicsSdk* create(uint32_t version, OutputStream* out, const SdkDesc& desc = SdkDesc(),
                              SdkCreateError* error = nullptr);
    // Frees every scene and mesh, then the SDK object.
    virtual void release() = 0;

    virtual OutputStream* getOutputStream() const = 0;
    virtual SdkDesc getDesc() const = 0;
    // Refused (false) for a non-finite value or a negative skin width.
    virtual bool setParameter(SdkParameter p, float value) = 0;
    virtual float getParameter(SdkParameter p) const = 0;
    // The simulation library's version (Bullet's, as 3, 24, 0).
    virtual void getInternalVersion(uint32_t& major, uint32_t& minor, uint32_t& bugfix) const = 0;

    virtual Scene* createScene(const SceneDesc& desc) = 0;
    virtual void releaseScene(Scene& scene) = 0;
    virtual uint32_t getNbScenes() const = 0;

    // Meshes from cooked streams; null for an empty, short or damaged stream.
    virtual ConvexMesh* createConvexMesh(const Stream& stream) = 0;
    virtual TriangleMesh* createTriangleMesh(const Stream& stream) = 0;
    // Null when the description is refused; the samples are copied.
    virtual HeightField* createHeightField(const HeightFieldDesc& desc) = 0;
    // A mesh still used by shapes is freed when its last shape goes (with an error report).
    virtual void releaseConvexMesh(ConvexMesh& mesh) = 0;
    virtual void releaseTriangleMesh(TriangleMesh& mesh) = 0;
    virtual void releaseHeightField(HeightField& field) = 0;
    virtual uint32_t getNbConvexMeshes() const = 0;
    virtual uint32_t getNbTriangleMeshes() const = 0;
    virtual uint32_t getNbHeightFields() const = 0;

protected:
    PhysicsSdk() = default;
    virtual ~PhysicsSdk() = default;
};

// Makes the next PhysicsSdk::create fail as if the SDK could not start, so callers can
// exercise their failure path.
void failNextSdkCreate();

}  // namespace phys
