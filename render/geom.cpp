/*
 * Manages the batches and attribute arrays that make up a drawable geometry, and builds them from
 * raw indices and shared vertex blocks. A Geom holds a reference to each batch and array it lists,
 * so several geometries can share them. Indices are checked before a batch is built, and
 * drawBatches checks each batch again against the current vertex count. allocAttribs packs several
 * geometries into one vertex buffer, with the caller carrying the fill level and the block between
 * calls.
 */
#include "render/geom.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/trace.h"

// Floats per vertex for each slot; allocAttribs derives its interleaved layout from these.
const int Geom::componentCounts[AttribArray::SLOTS] = {3, 1, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2};

Geom::~Geom()
{
    setBatches(nullptr, 0);
    for (auto& a : attribs)
        if (a) {
            a->dropRef();
            a = nullptr;
        }
}

// Copies the list and takes a reference to each non-null entry; the caller keeps its own array.
// Passing the geometry's own list changes nothing, whatever the count. A null list or a count of 0
// or less clears the batches.
void Geom::setBatches(BufferRef* const* newBatches, int count)
{
    if (newBatches == batches && newBatches)
        return;
    // Take the new references first: the new list may share batches with the old.
    BufferRef** fresh = nullptr;
    if (newBatches && count > 0) {
        fresh = new BufferRef*[static_cast<size_t>(count)];
        for (int i = 0; i < count; ++i) {
            fresh[i] = newBatches[i];
            if (fresh[i])
                fresh[i]->addRef();
        }
    } else {
        count = 0;
    }
    for (int i = 0; i < batchCount; ++i)
        if (batches[i])
            batches[i]->dropRef();
    delete[] batches;
    batches = fresh;
    batchCount = count;
}

// A null array empties the slot. An out-of-range slot is ignored, and no reference is taken then.
void Geom::setAttrib(int slot, AttribArray* array)
{
    if (slot < 0 || slot >= AttribArray::SLOTS || attribs[slot] == array)
        return;
    if (array)
        array->addRef();
    if (attribs[slot])
        attribs[slot]->dropRef();
    attribs[slot] = array;
}

// Shares batches and arrays instead of duplicating vertex data, so a write through one geometry
// shows in the other. Slots empty here become empty there as well.
void Geom::copyTo(Geom* other)
{
    if (!other || other == this)
        return;
    other->setBatches(batches, batchCount);
    for (int i = 0; i < AttribArray::SLOTS; ++i)
        other->setAttrib(i, attribs[i]);
}

bool checkIndices(const uint16_t* indices, int indexCount, int vertexCount, int* lowest, int* highest)
{
    // 16-bit indices reach 65535, so 65536 vertices are the most they can address.
    if (indexCount < 0 || vertexCount < 0 || vertexCount > 65536 || (indexCount > 0 && !indices)) {
        TraceScope trace("Geom::setTriangles() - vertex count out of range");
        trace << vertexCount << " vertices, " << indexCount << " indices" << std::endl;
        return false;
    }
    int lo = std::numeric_limits<int>::max(), hi = -1;
    for (int i = 0; i < indexCount; ++i) {
        int v = indices[i];
        if (v >= vertexCount) {
            TraceScope trace("Geom::setTriangles() - index out of range");
            trace << v << " of " << vertexCount << " vertices" << std::endl;
            return false;
        }
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // With no indices both bounds come out as 0 instead of the loop's start values.
    if (lowest)
        *lowest = indexCount > 0 ? lo : 0;
    if (highest)
        *highest = indexCount > 0 ? hi : 0;
    return true;
}

// Validation comes before any change, so a refused call leaves the old batches in place. The
// lowest and highest index become the batch's vertex range.
bool Geom::setTriangles(int indexCount, int vertexCount_, const uint16_t* indices)
{
    int lo = 0, hi = 0;
    if (!checkIndices(indices, indexCount, vertexCount_, &lo, &hi))
        return false;
    if (indexCount == 0) {
        setBatches(nullptr, 0);
        return true;
    }
    IndexBuffer* ib = new IndexBuffer(indexCount, indices);
    BufferRef* batch = new BufferRef(ib, lo, hi, indexCount, GL_TRIANGLES, 0);
    setBatches(&batch, 1);
    return true;
}

// Merges vertices lying within 0.01 of each other on every axis. Both out and map need room for
// one entry per vertex; map gives each vertex its index in out. Comparison is with the first point
// kept: x values 0, 0.008 and 0.016 give two points, as the third is too far from 0. The search is
// quadratic in the worst case. A result of 0 means no usable positions.
int Geom::uniquePositions(Vec3* out, uint16_t* map)
{
    AttribArray* a = attribs[0];
    if (!a || !a->buffer || a->count <= 0)
        return 0;
    if (a->count > 65536 || a->components < 3 ||
        static_cast<long>(a->offset) + static_cast<long>(a->count - 1) * a->stride + 3 > a->buffer->count) {
        TraceScope trace("Geom::uniquePositions() - positions out of range");
        return 0;
    }
    // Read back: the mapping must allow reads.
    const float* data = a->buffer->map(GL_READ_WRITE);
    if (!data)
        return 0;
    int unique = 0;
    for (int i = 0; i < a->count; ++i) {
        const float* p = data + a->offset + static_cast<long>(i) * a->stride;
        Vec3 v(p[0], p[1], p[2]);
        int found = -1;
        for (int u = 0; u < unique; ++u)
            if (std::fabs(out[u].x - v.x) <= 0.01f && std::fabs(out[u].y - v.y) <= 0.01f &&
                std::fabs(out[u].z - v.z) <= 0.01f) {
                found = u;
                break;
            }
        if (found < 0) {
            found = unique;
            out[unique++] = v;
        }
        map[i] = static_cast<uint16_t>(found);
    }
    a->buffer->unmap();
    return unique;
}

// Interleaves the slots of the mask: slots 0, 2 and 8 get offsets 0, 3 and 6 with a stride of 8,
// so 100 vertices take 800 floats and the next geometry starts at 800. Pass the same used and
// block again to continue filling a buffer.
void Geom::allocAttribs(unsigned* used, Geom* geom, unsigned vertexCount, int slotMask, VertexBuffer** block)
{
    if (!used || !geom || !block)
        return;
    int slotOffset[AttribArray::SLOTS] = {};
    int s = 0;
    for (int i = 0; i < AttribArray::SLOTS; ++i)
        if (slotMask & (1 << i)) {
            slotOffset[i] = s;
            s += componentCounts[i];
        }
    if (s == 0 || vertexCount == 0)
        return;
    const unsigned long long need = static_cast<unsigned long long>(vertexCount) * static_cast<unsigned>(s);
    if (need > static_cast<unsigned long long>(std::numeric_limits<int>::max())) {
        TraceScope trace("Geom::allocAttribs() - too many vertices");
        trace << vertexCount << std::endl;
        return;
    }
    const unsigned n = static_cast<unsigned>(need);
    unsigned start;
    // A block too full for the request is replaced, not extended; arrays already cut from the old
    // one keep it alive through their references. A request above BLOCK_FLOATS gets a block of its
    // own size.
    if (!*block || static_cast<unsigned long long>((*block)->count) < static_cast<unsigned long long>(*used) + n) {
        *block = new VertexBuffer(static_cast<int>(std::max(BLOCK_FLOATS, n)), nullptr);
        start = 0;
        *used = n;
    } else {
        start = *used;
        *used += n;
    }
    for (int i = 0; i < AttribArray::SLOTS; ++i)
        if (slotMask & (1 << i))
            geom->setAttrib(i, new AttribArray(*block, static_cast<int>(vertexCount), i, componentCounts[i], s,
                                               static_cast<int>(start) + slotOffset[i]));
}

// Skips a batch that is null or does not fit and still draws the others. Attribute arrays must
// already be bound and enabled.
void Geom::drawBatches()
{
    const int vertices = vertexCount();
    if (vertices == 0)
        return;
    for (int i = 0; i < batchCount; ++i)
        if (batches[i] && batches[i]->fits(vertices))
            batches[i]->draw();
}

// An unknown name gives null either way; quiet only suppresses the trace.
Geom* GeomHandler::aquire(const std::string& name, bool quiet)
{
    int i = find(name);
    if (i < 0) {
        if (!quiet) {
            TraceScope trace("GeomHandler::aquire() - no such name");
            trace << name << std::endl;
        }
        return nullptr;
    }
    return aquireAt(i, name);
}
