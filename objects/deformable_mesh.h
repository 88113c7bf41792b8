#pragma once
// The dents of a car body. The mesh keeps its own copy of the body's unique corner
// positions (render vertices at one corner share one, so a dent never tears the
// surface), pushes them around each impact, relaxes the triangle edges back toward
// their rest lengths and hands out positions per render vertex for upload. The work is
// spread over game steps, one phase each:
//   0 idle -> 1 denting (every queued impact, each step until none is left)
//   -> 2, 3 one relaxation pass each -> 4 copy-out -> 5 ready (the car uploads, -> 0).
// An impact that arrives while relaxing or copying sends the cycle back to denting.
//
// The rest positions, the render-vertex map and the triangle list depend only on the
// body mesh; they are cached once per mesh in ByteHandler (see createDeformation) and
// are not owned here.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/math.h"

class Geom;
class Node;

struct Impact {
    Vec3 vector;  // push: direction and strength, in the body node's frame
    Vec3 point;   // where it acts, in the same frame
};

class DeformableMesh {
public:
    // Phases of the cycle.
    enum : int32_t { IDLE = 0, DENTING = 1, RELAX_FIRST = 2, RELAX_SECOND = 3, COPYING = 4, READY = 5 };

    // The arrays must hold: restPositions vertexCount entries, triangleIndices
    // 3 x triangleCount render-vertex indices below renderVertexCount, vertexMap
    // renderVertexCount unique indices below vertexCount (createDeformation checks them).
    DeformableMesh(uint16_t vertexCount, uint16_t renderVertexCount, uint16_t triangleCount, const Vec3* restPositions,
                   const uint16_t* triangleIndices, const uint16_t* vertexMap);
    DeformableMesh(const DeformableMesh&) = delete;
    DeformableMesh& operator=(const DeformableMesh&) = delete;

    // A copy waits for the next denting phase; an impact that is not finite is dropped.
    void queueImpact(const Impact& impact);
    // One phase of the cycle; once per game step.
    void update();
    // The rest shape, copied out and ready for upload; queued impacts stay queued.
    void reset();

    // The car file's metal values: dent scale 1 / (strength x 10000), dent radius and
    // relaxation. A value the mesh cannot work with (not finite, a strength or radius
    // not above 0, a relaxation outside 0..1) keeps the default with a trace.
    void setMetal(float strength, float radius, float friction);

    // The phases (update runs them).
    void applyImpact(const Impact& impact);
    void relax();
    void copyOut();

    int32_t state = IDLE;
    uint16_t vertexCount = 0;
    uint16_t renderVertexCount = 0;
    uint16_t triangleCount = 0;
    const Vec3* restPositions = nullptr;  // not owned
    std::vector<Vec3> currentPositions;
    std::vector<Vec3> restEdges;  // squared rest lengths of AB, BC, CA per triangle
    std::vector<Vec3> output;     // per render vertex
    const uint16_t* triangleIndices = nullptr;  // not owned
    const uint16_t* vertexMap = nullptr;        // not owned
    float dentScale = 0.0002f;
    float dentRadius = 0.2f;
    float relaxation = 0.95f;
    std::deque<Impact> impacts;
    bool metalSet = false;  // the car file's metal values were applied
};

// The three cached arrays of one body mesh, as ByteHandler holds them.
struct DeformationCache {
    uint16_t* mappings = nullptr;  // renderVertexCount + 1: unique index per render vertex, then the unique count
    Vec3* positions = nullptr;     // renderVertexCount entries, the first (unique count) used
    uint16_t* triangles = nullptr;  // the first batch's indices
};

// The ByteHandler names' common beginning for a body mesh: the car's configuration name,
// then the mesh's registry name and its vertex and index counts, so that another mesh
// under the same car name (a car file from a server) never meets arrays made for this
// one. The three names add "mappings", "positions" and "triangles".
std::string deformationCacheKey(const std::string& carName, const std::string& meshName, int renderVertexCount,
                                int indexCount);

// Gives the body node a geometry of its own whose positions it can dent, and the mesh
// that dents them (the cached arrays found or made and cached). Null, with a trace and
// the node untouched, when the geometry cannot dent: no positions, no triangle batch,
// more than 65535 vertices or triangles, or indices outside its vertices.
DeformableMesh* createDeformation(Node* bodyNode, const std::string& carName, const std::string& meshName);

// A ready mesh's shape into the body geometry's position buffer (state 5 -> 0); nothing
// in any other state or when the geometry's positions are not the mesh's size.
void uploadDeformation(DeformableMesh& mesh, Geom* geom);
