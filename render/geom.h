#pragma once
// Drawable shapes: up to 16 attribute arrays and a list of index batches, shared by
// reference counting; GeomHandler names them.

#include <cstdint>
#include <string>

#include "core/math.h"
#include "core/refcounted.h"
#include "core/registry.h"
#include "render/buffers.h"

class Geom : public RefCounted {
public:
    // Floats per vertex of each slot when attributes are packed.
    static const int componentCounts[AttribArray::SLOTS];
    // Smallest vertex block that allocAttribs creates, in floats.
    static constexpr unsigned BLOCK_FLOATS = 16384;

    Geom() = default;
    ~Geom() override;
    Geom(const Geom&) = delete;
    Geom& operator=(const Geom&) = delete;

    void setBatches(BufferRef* const* batches, int count);
    // other shares this geometry's batches and arrays.
    void copyTo(Geom* other);
    // One batch over all indices. Refused with a trace (and the geometry left as it
    // was) when vertexCount exceeds what 16-bit indices reach or an index is out of
    // range; the batch's vertex range is the real lowest and highest index.
    bool setTriangles(int indexCount, int vertexCount, const uint16_t* indices);
    // Merges positions within 0.01 on every axis; out and map hold one entry per vertex.
    int uniquePositions(Vec3* out, uint16_t* map);
    // Replaces the array of one slot (references moved).
    void setAttrib(int slot, AttribArray* array);

    // Packs the chosen slots of geom interleaved into a shared vertex block.
    static void allocAttribs(unsigned* used, Geom* geom, unsigned vertexCount, int slotMask, VertexBuffer** block);

    // Number of vertices the position array holds (0 without positions).
    int vertexCount() const { return attribs[0] ? attribs[0]->count : 0; }
    // Range-draws every batch whose range lies inside the position array, with the
    // arrays already bound; a geometry without positions draws nothing.
    void drawBatches();

    BufferRef** batches = nullptr;
    int32_t batchCount = 0;
    AttribArray* attribs[AttribArray::SLOTS] = {};
};

// Refuses 16-bit index lists that a vertex count cannot satisfy.
bool checkIndices(const uint16_t* indices, int indexCount, int vertexCount, int* lowest, int* highest);

class GeomHandler : public ResourceHandler<GeomHandler, Geom> {
public:
    static constexpr const char* NAME = "GeomHandler";
    static constexpr bool REF_COUNTED = true;
    static void freeObject(Geom* g, Generator<Geom>*) { g->dropRef(); }

    // Only install(bt): no code installs generators for geometry.
    static bool install(const std::string& name, Geom* geom) { return ResourceHandler::install(name, geom); }
    static Geom* aquire(const std::string& name, bool quiet = false);
    static int count() { return static_cast<int>(size()); }
    static int generatorCount() { return static_cast<int>(tables().generators.size()); }
};
