#pragma once
// Turns the records of a scene file into live objects: physics actors and shapes (with
// their cooked meshes from the mesh registries), the nodes that draw visual meshes and
// follow their bodies, the terrain of heightfield visuals, joints for "Jointed" objects
// and glow markers. A builder lives on the caller's stack: fill in sceneFile, build
// once, look up what was made with getActor and getNode, drop the builder.
//
// Resources are named after the scene file's path: meshes, heightfields and visual
// geometry under meshPath(mesh name), terrain chunks and their renderer under
// "hmap:" + meshPath(mesh name) + ":row:column". Shapes the records cannot make (no
// mesh, a bad grid, invalid sizes) are skipped with a trace.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/math.h"
#include "physics/datafile.h"
#include "platform/physics/phys.h"

class Geom;
class Node;
class SceneManager;
class Texture2D;
class VertexBuffer;

class ActorBuilder {
public:
    // Vertices per side of a terrain block, and of a chunk.
    static constexpr int BLOCK_SIDE = 65;
    static constexpr int CHUNK_SIDE = 17;
    static constexpr int BLOCK_VERTICES = BLOCK_SIDE * BLOCK_SIDE;
    // Sixteen sub-grids of sixteen strips of 34 indices.
    static constexpr int TERRAIN_INDICES = 16 * 16 * 34;

    explicit ActorBuilder(Datafile* file = nullptr) : sceneFile(file) {}

    // Builds every actor record of the scene file, in order.
    void build(phys::Scene* scene, SceneManager* sceneManager);
    // The first actor (node) made under that name, else null.
    phys::Actor* getActor(const std::string& name) const;
    Node* getNode(const std::string& name) const;
    // The scene file's path, "/" and the mesh name.
    std::string meshPath(const std::string& meshName) const;
    // The descriptor's local pose from the shape and, when it names one, its group.
    void initShapeDesc(const Shape& shape, phys::ShapeDesc& desc) const;
    // Geometry of a visual mesh, packed into the builder's vertex block.
    Geom* createGeom(const TriMesh& mesh);

    // The drawn terrain of a heightfield visual, in chunks (see terrain.cpp).
    void buildTerrain(const Shape& visual, Shape& heightfield, const Actor& record, phys::Scene* scene,
                      SceneManager* sceneManager);
    // The colour map: the "terraincolor" image lit by the grid's normals. Null with a
    // trace when the image is missing, not square or not 4 bytes a pixel.
    Texture2D* createTerrainTexture(Shape& heightfield, int resolution, const Vec3& light);

    // The name of terrain chunk geometry (and, for 0, 0, of the terrain renderer).
    static std::string terrainName(const std::string& meshPath, int row, int column);
    // Drops every registry entry a scene file under that path made: meshes,
    // heightfields, geometry, and the terrain's chunks and renderer ("hmap:" + prefix).
    static void removeResources(const std::string& prefix);

    Datafile* sceneFile = nullptr;
    VertexBuffer* vertexBlock = nullptr;  // held by the arrays made in it
    uint32_t vertexBlockUsed = 0;
    std::vector<std::pair<std::string, phys::Actor*>> actors;
    std::vector<std::pair<std::string, Node*>> nodes;

private:
    void buildMarker(const Actor& record, phys::Scene* scene, SceneManager* sceneManager);
    void buildActor(Actor& record, phys::Scene* scene, SceneManager* sceneManager);
    phys::ConvexMesh* convexMeshFor(const ConvexMesh& mesh, phys::Scene* scene);
    phys::TriangleMesh* triangleMeshFor(const TriMesh& mesh, phys::Scene* scene);
    phys::HeightField* heightFieldFor(Shape& shape, phys::Scene* scene);
    void makeJointed(phys::Actor* actor, phys::Scene* scene);
    void buildVisual(const Shape& visual, const Shape& carrier, phys::Shape* carrierShape, phys::Actor* actor,
                     SceneManager* sceneManager);
};

// Whether a heightfield shape's record can be built: a mesh of resolution x resolution
// vertices (at least 2 x 2) and positive finite dims. Traces why not.
bool isValidGrid(const Shape& heightfield, const std::string& where);
// A vertex height as a 16-bit sample, y x 32767.5 / (dims.y + 0.01) truncated toward
// zero and clamped to the 16-bit range; clamped is set when it had to be.
int16_t heightSample(float y, float dimsY, bool& clamped);
