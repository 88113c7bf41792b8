#pragma once
// Renderers: how a node is drawn. The scene manager brackets each run of nodes that
// share a renderer and a material with begin and end and calls draw for each node.
// RendererHandler shares them by name.

#include <cstdint>
#include <string>

#include "core/math.h"
#include "core/refcounted.h"
#include "core/registry.h"
#include "render/gl.h"

class Node;
class Texture2D;

class Renderer : public RefCounted {
public:
    // Takes the next sort id: the first renderer built gets 100, the next 110, ...
    Renderer();

    // The blend function's destination factor while the renderer runs (the source
    // factor is always GL_SRC_ALPHA); the default factor touches nothing.
    virtual void begin(const Pose& view, const Pose& camera);
    virtual void draw(Node* node) = 0;
    virtual void end();

    GLenum blendFactor = GL_ONE_MINUS_SRC_ALPHA;
    // Second sort key of the scene manager, after the material's.
    int32_t sortId = 0;

    static int32_t nextSortId;
};

// Geometry with the node's scale, the arrays its material needs; a missing texture
// coordinate array is fed from unit 0's (or unit 1's) coordinates.
class StandardRenderer : public Renderer {
public:
    void draw(Node* node) override;
};

// Geometry without scale, with the terrain's colour map projected from above onto
// x and z of the node's frame, which run from -size to size.
class TerrainRenderer : public Renderer {
public:
    // Takes colorMap (may be null).
    TerrainRenderer(float size, int unit, Texture2D* colorMap);
    ~TerrainRenderer() override;
    TerrainRenderer(const TerrainRenderer&) = delete;
    TerrainRenderer& operator=(const TerrainRenderer&) = delete;

    void begin(const Pose& view, const Pose& camera) override;
    void draw(Node* node) override;
    void end() override;

    float size = 1;
    int32_t unit = 1;
    Texture2D* colorMap = nullptr;  // owned
};

// A directional GL light along the node's z axis; the node's material is the Light.
class LightRenderer : public Renderer {
public:
    void draw(Node* node) override;
};

class RendererHandler : public ResourceHandler<RendererHandler, Renderer> {
public:
    static constexpr const char* NAME = "RendererHandler";
    static constexpr bool REF_COUNTED = true;
    static void freeObject(Renderer* r, Generator<Renderer>*) { r->dropRef(); }

    // Renderers are installed built; nothing is ever given back.
    static bool install(const std::string& name, Renderer* renderer) { return ResourceHandler::install(name, renderer); }
    static bool install(const std::string&, Generator<Renderer>*) = delete;
    static void release(Renderer*) = delete;
    // Counts one more user; the caller that stores it in a node adds the node's reference.
    static Renderer* aquire(const std::string& name, bool quiet = false);
    static int count() { return static_cast<int>(size()); }
};

// Start-up: the shared renderers every level uses ("standard").
void registerStandardRenderers();
