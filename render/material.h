#pragma once
// Materials: the fixed-function GL state a node is drawn with, and their registry.

#include <cstdint>
#include <string>

#include "core/math.h"
#include "core/refcounted.h"
#include "core/registry.h"
#include "render/buffers.h"
#include "render/texture.h"

class Material : public RefCounted {
public:
    static constexpr int UNITS = 8;
    enum TexGen : int32_t { TEXGEN_NONE = 0, TEXGEN_PLANAR = 1, TEXGEN_REFLECTION = 2 };
    enum Blend : int32_t { BLEND_OPAQUE = 0, BLEND_DECAL = 1, BLEND_BLENDED = 2 };

    Material(float r, float g, float b, float a);
    ~Material() override = default;

    virtual void apply(const Pose& view, const Pose& camera);
    virtual void unapply();
    virtual Material* clone();

    int32_t sortId = 0;
    float color[4] = {1, 1, 1, 1};
    bool needs[AttribArray::SLOTS] = {};
    Texture2D* textures[UNITS] = {};  // counted in the texture registry, not owned
    int32_t texGen[UNITS] = {};
    Vec3 scale[UNITS];
    Vec3 offset[UNITS];
    int32_t blend = BLEND_OPAQUE;

    // Every construction adds 10 and takes the result: the first material gets 100.
    static int32_t nextSortId;

protected:
    Material(const Material& other);  // copies the base fields, takes a new sort id
};

class LitMaterial : public Material {
public:
    LitMaterial(float r, float g, float b, float a);
    void apply(const Pose& view, const Pose& camera) override;
    void unapply() override;
    Material* clone() override;

    float specular[4] = {0, 0, 0, 1};
    float shininess = 0;
    int32_t lightCount = 0;
};

// Blends the texture of mixUnit over the result of the units before it by the vertex colour.
class TextureMixMaterial : public Material {
public:
    TextureMixMaterial(float r, float g, float b, float a, int mixUnit = 1);
    void apply(const Pose& view, const Pose& camera) override;
    void unapply() override;
    Material* clone() override;

    void setMixUnit(int unit);
    int32_t mixUnit = 1;
};

// A GL light source; a clone is a plain material.
class Light : public Material {
public:
    Light(float r, float g, float b, float a);
    void apply(const Pose& view, const Pose& camera) override;
    void unapply() override {}

    float ambient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    float lightSpecular[4] = {1, 1, 1, 1};
    int32_t lightIndex = 0;
};

// Builds a copy of its prototype with the named textures attached.
class MaterialGen : public Generator<Material> {
public:
    explicit MaterialGen(Material* prototype);
    ~MaterialGen() override;
    Material* operator()() override;

    std::string textureNames[Material::UNITS];
    Material* prototype = nullptr;
};

class MaterialHandler : public ResourceHandler<MaterialHandler, Material> {
public:
    static constexpr const char* NAME = "MaterialHandler";
    static constexpr bool REF_COUNTED = true;
    static void freeObject(Material* m, Generator<Material>*) { m->dropRef(); }

    // A material once taken keeps its count until the registry is cleared.
    static void release(Material*) = delete;
    static int count() { return static_cast<int>(size()); }
    static int generatorCount() { return static_cast<int>(tables().generators.size()); }
};
