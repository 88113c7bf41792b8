#pragma once
// Surface materials of a scene, numbered in creation order from 0 (the default material).
// Two shapes in contact take the average of their frictions and of their restitutions.

#include <cstdint>

#include "platform/physics/types.h"

namespace phys {

enum MaterialFlag : uint32_t {
    MATERIAL_ANISOTROPIC = 1 << 0,        // friction along dirOfAnisotropy uses the *V values
    MATERIAL_DISABLE_FRICTION = 1 << 4,   // no friction at all
    MATERIAL_DISABLE_STRONG_FRICTION = 1 << 5,
};

// Friction and restitution are at least 0 (restitution at most 1); others are refused.
// The simulation uses the dynamic friction; the static value is kept and reported.
struct MaterialDesc {
    float dynamicFriction = 0;
    float staticFriction = 0;
    float restitution = 0;
    float dynamicFrictionV = 0;  // along dirOfAnisotropy, for anisotropic materials
    float staticFrictionV = 0;
    Vec3 dirOfAnisotropy{1, 0, 0};  // in the shape's frame
    uint32_t flags = 0;
};

class Material {
public:
    virtual uint16_t getMaterialIndex() const = 0;
    virtual void loadFromDesc(const MaterialDesc& desc) = 0;
    virtual void saveToDesc(MaterialDesc& desc) const = 0;
    virtual void setDynamicFriction(float f) = 0;
    virtual float getDynamicFriction() const = 0;
    virtual void setStaticFriction(float f) = 0;
    virtual float getStaticFriction() const = 0;
    virtual void setRestitution(float r) = 0;
    virtual float getRestitution() const = 0;

protected:
    Material() = default;
    virtual ~Material() = default;
};

}  // namespace phys
