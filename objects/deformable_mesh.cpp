/*
 * Dents a car body on the CPU and sends the result to a position buffer that belongs to that body
 * alone. createDeformation checks the geometry, finds or builds the cached arrays, gives the node
 * its own positions and returns the mesh. After that impacts are queued, update() moves the mesh
 * one phase per call, and uploadDeformation must take the finished shape before the cycle can go
 * on. The state field is what update() and uploadDeformation hand to each other.
 */
#include "objects/deformable_mesh.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/byte_handler.h"
#include "core/trace.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/gl.h"
#include "render/node.h"

// ---- the mesh ----------------------------------------------------------------------------

DeformableMesh::DeformableMesh(uint16_t vertexCount_, uint16_t renderVertexCount_, uint16_t triangleCount_,
                               const Vec3* restPositions_, const uint16_t* triangleIndices_,
                               const uint16_t* vertexMap_)
    : vertexCount(vertexCount_), renderVertexCount(renderVertexCount_), triangleCount(triangleCount_),
      restPositions(restPositions_), currentPositions(restPositions_, restPositions_ + vertexCount_),
      restEdges(triangleCount_), output(renderVertexCount_), triangleIndices(triangleIndices_),
      vertexMap(vertexMap_)
{
    // Triangle indices name render vertices, so each goes through vertexMap to reach its shared
    // corner. The lengths stay squared, and their order AB, BC, CA must match the edge calls in
    // relax().
    for (size_t t = 0; t < triangleCount; ++t) {
        const Vec3& a = restPositions[vertexMap[triangleIndices[3 * t]]];
        const Vec3& b = restPositions[vertexMap[triangleIndices[3 * t + 1]]];
        const Vec3& c = restPositions[vertexMap[triangleIndices[3 * t + 2]]];
        restEdges[t] = Vec3((b - a).lengthSq(), (c - b).lengthSq(), (a - c).lengthSq());
    }
}

void DeformableMesh::queueImpact(const Impact& impact)
{
    // One NaN would spread through every edge it touches.
    if (!impact.vector.isFinite() || !impact.point.isFinite())
        return;
    impacts.push_back(impact);
}

void DeformableMesh::setMetal(float strength, float radius, float friction)
{
    TraceScope trace("DeformableMesh::setMetal");
    // The reciprocal is tested too, because a tiny positive strength can make it overflow. A
    // strength of 0.5 gives 1 / 5000 = 0.0002, the default scale.
    if (std::isfinite(strength) && strength > 0 && std::isfinite(1 / (strength * 10000)))
        dentScale = 1 / (strength * 10000);
    else
        trace << "metalStrength " << strength << " refused, dent scale stays " << dentScale << std::endl;
    // applyImpact divides by the squared radius, so a radius whose square underflows to 0 is
    // refused as well.
    if (std::isfinite(radius) && radius > 0 && std::isfinite(radius * radius) && radius * radius > 0)
        dentRadius = radius;
    else
        trace << "metalRadius " << radius << " refused, dent radius stays " << dentRadius << std::endl;
    if (std::isfinite(friction) && friction >= 0 && friction <= 1)
        relaxation = friction;
    else
        trace << "metalFriction " << friction << " refused, relaxation stays " << relaxation << std::endl;
}

void DeformableMesh::applyImpact(const Impact& impact)
{
    const float r = dentRadius;
    const float r2 = r * r;
    const Vec3& P = impact.point;
    for (Vec3& p : currentPositions) {
        // The box around the impact rejects most far corners with plain comparisons before a
        // squared distance is worked out.
        if (p.x < P.x - r || p.x > P.x + r || p.y < P.y - r || p.y > P.y + r || p.z < P.z - r || p.z > P.z + r)
            continue;
        const float d2 = (p - P).lengthSq();
        // Written as a negation so that a distance that is not a number is skipped too.
        if (!(d2 < r2))
            continue;
        // The weight is (1 - d2 / r2) x dentScale: full at the impact point, falling to 0 at the
        // radius. With radius 0.2 and a corner 0.1 away it is 2 - 0.05 / 0.04 = 0.75, times 0.0002
        // = 0.00015.
        const float w = (2 - (d2 + r2) / r2) * dentScale;
        Vec3 D = impact.vector * w;
        // One impact moves a corner by at most half the radius. In the example above a push of
        // 1000 would give 0.15 and is cut to 0.1. Several impacts still add up, since the limit
        // holds for each one alone.
        if (D.lengthSq() > r2 * 0.25f)
            D.setLength(r * 0.5f);
        p += D;
    }
}

// Corrects the edges one after another in place, so a later edge sees corners that earlier ones
// have moved, and the result depends on the triangle order. An edge shared by two triangles is
// corrected once for each.
void DeformableMesh::relax()
{
    auto edge = [this](Vec3& first, Vec3& second, float rest) {
        const float L = (first - second).lengthSq();
        // The tolerance applies to squared lengths: an edge with rest length 0.1 (0.01 squared) is
        // left alone up to about 0.105. An edge with both lengths 0 also leaves here, before the
        // division below would become 0 / 0.
        if (!(std::fabs(L - rest) > 0.001f))
            return;
        // Brings the edge near its rest length without a square root. A stretched edge gives a
        // negative k, which draws both ends together; a shortened one pushes them apart. With rest
        // 1, length 1.2 (L = 1.44) and relaxation 0.95, k is about -0.086, each end moves about
        // 0.103 and the new length is about 0.994.
        const float k = (rest / (rest + L) - 0.5f) * relaxation;
        const Vec3 delta = (first - second) * k;
        first += delta;
        second -= delta;
    };
    for (size_t t = 0; t < triangleCount; ++t) {
        Vec3& a = currentPositions[vertexMap[triangleIndices[3 * t]]];
        Vec3& b = currentPositions[vertexMap[triangleIndices[3 * t + 1]]];
        Vec3& c = currentPositions[vertexMap[triangleIndices[3 * t + 2]]];
        edge(a, b, restEdges[t].x);
        edge(b, c, restEdges[t].y);
        edge(c, a, restEdges[t].z);
    }
}

void DeformableMesh::copyOut()
{
    for (size_t i = 0; i < renderVertexCount; ++i)
        output[i] = currentPositions[vertexMap[i]];
}

void DeformableMesh::reset()
{
    currentPositions.assign(restPositions, restPositions + vertexCount);
    copyOut();
    // Skips the remaining phases, so the next upload shows the rest shape. Impacts still queued
    // start a new cycle after that upload.
    state = READY;
}

// A single impact queued while idle needs six calls: one to leave IDLE, one to dent, one to find
// the queue empty, two to relax and one to copy out. In READY nothing happens until
// uploadDeformation sets the state back to IDLE, and impacts wait in the queue meanwhile.
void DeformableMesh::update()
{
    switch (state) {
    case IDLE:
        if (!impacts.empty())
            state = DENTING;
        break;
    case DENTING:
        if (impacts.empty()) {
            state = RELAX_FIRST;
            break;
        }
        while (!impacts.empty()) {
            applyImpact(impacts.front());
            impacts.pop_front();
        }
        break;
    case RELAX_FIRST:
    case RELAX_SECOND:
        if (!impacts.empty()) {
            // Relaxation already done stays in the positions; both passes run again after the new
            // dents.
            state = DENTING;
            break;
        }
        relax();
        // Relies on the phase values being consecutive: 2 goes to 3, and 3 to COPYING.
        ++state;
        break;
    case COPYING:
        if (!impacts.empty()) {
            state = DENTING;
            break;
        }
        copyOut();
        state = READY;
        break;
    default:
        break;
    }
}

// ---- the cache and the body geometry -----------------------------------------------------

std::string deformationCacheKey(const std::string& carName, const std::string& meshName, int renderVertexCount,
                                int indexCount)
{
    // For example, car "a" with mesh "b", 1200 vertices and 3600 indices gives "a[b 1200 3600]".
    return carName + "[" + meshName + " " + std::to_string(renderVertexCount) + " " + std::to_string(indexCount) +
           "]";
}

namespace {

// The first batch's indices, read back from its index buffer; empty when GL gives none.
std::vector<uint16_t> readIndices(const BufferRef& batch)
{
    std::vector<uint16_t> out(static_cast<size_t>(batch.indexCount));
    IndexBuffer::bindName(batch.indexBuffer->glId);
    // Indices are 16 bits wide, so the offset and size in bytes are twice the index counts.
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(batch.firstIndex) * 2,
                       static_cast<GLsizeiptr>(out.size()) * 2, out.data());
    if (glGetError() != GL_NO_ERROR)
        out.clear();
    return out;
}

// Makes and caches the three arrays of a mesh; false (nothing cached) when it cannot dent.
bool buildCache(Geom& geom, const BufferRef& batch, int n, const std::string& key, DeformationCache& cache)
{
    TraceScope trace("createDeformation");
    // One entry more than there are vertices: the last holds the unique count, so a later car that
    // finds the arrays cached can read it without counting again.
    auto* map = new unsigned char[static_cast<size_t>(n + 1) * sizeof(uint16_t)];
    auto* pos = new unsigned char[static_cast<size_t>(n) * sizeof(Vec3)];
    auto* tris = new unsigned char[static_cast<size_t>(batch.indexCount) * sizeof(uint16_t)];
    auto* mapping = reinterpret_cast<uint16_t*>(map);
    auto* positions = reinterpret_cast<Vec3*>(pos);
    const int unique = geom.uniquePositions(positions, mapping);
    mapping[n] = static_cast<uint16_t>(unique);
    const std::vector<uint16_t> indices = readIndices(batch);
    bool ok = unique > 0 && indices.size() == static_cast<size_t>(batch.indexCount);
    // An index of n would read the stored count as if it were a corner, and a larger one would
    // read past the map.
    for (size_t i = 0; ok && i < indices.size(); ++i)
        ok = indices[i] < n;
    if (!ok) {
        trace << "body mesh cannot dent: " << unique << " positions, indices outside " << n << " vertices"
              << std::endl;
        delete[] map;
        delete[] pos;
        delete[] tris;
        return false;
    }
    std::memcpy(tris, indices.data(), indices.size() * sizeof(uint16_t));
    ByteHandler::install(key + "mappings", map);
    ByteHandler::acquire(map);
    ByteHandler::install(key + "positions", pos);
    ByteHandler::acquire(pos);
    ByteHandler::install(key + "triangles", tris);
    ByteHandler::acquire(tris);
    cache = {mapping, positions, reinterpret_cast<uint16_t*>(tris)};
    return true;
}

}  // namespace

DeformableMesh* createDeformation(Node* bodyNode, const std::string& carName, const std::string& meshName)
{
    TraceScope trace("createDeformation");
    Geom* g = bodyNode ? bodyNode->geom : nullptr;
    AttribArray* s = g ? g->attribs[0] : nullptr;
    const BufferRef* batch = g && g->batchCount > 0 && g->batches ? g->batches[0] : nullptr;
    if (!s || !s->buffer || !batch || !batch->indexBuffer) {
        trace << "body of " << carName << " has no positions or no triangles: no dents" << std::endl;
        return nullptr;
    }
    const int n = s->count;
    // The number of floats the buffer must hold to reach the last vertex's z. With offset 0,
    // stride 8 and 100 vertices that is 99 x 8 + 3 = 795; whatever follows z in the last vertex is
    // not required.
    const long lastFloat = static_cast<long>(s->offset) + static_cast<long>(n - 1) * s->stride + 3;
    // Vertex and triangle counts must fit the 16-bit fields of the mesh, and the batch must lie
    // within its index buffer.
    if (n <= 0 || n > 65535 || s->components < 3 || s->offset < 0 || s->stride < 3 || lastFloat > s->buffer->count ||
        batch->mode != GL_TRIANGLES || batch->indexCount < 3 || batch->indexCount / 3 > 65535 ||
        batch->firstIndex < 0 || static_cast<long>(batch->firstIndex) + batch->indexCount > batch->indexBuffer->count) {
        trace << "body of " << carName << " cannot dent: " << n << " vertices, " << batch->indexCount << " indices"
              << std::endl;
        return nullptr;
    }

    const std::string key = deformationCacheKey(carName, meshName, n, batch->indexCount);
    DeformationCache cache;
    cache.mappings = reinterpret_cast<uint16_t*>(ByteHandler::aquire(key + "mappings", true));
    cache.triangles = reinterpret_cast<uint16_t*>(ByteHandler::aquire(key + "triangles", true));
    cache.positions = reinterpret_cast<Vec3*>(ByteHandler::aquire(key + "positions", true));
    // The three arrays are used only as a full set: all found, or none found and all built. A
    // partial set is refused instead of being mixed with new arrays.
    if (!cache.mappings) {
        if (cache.triangles || cache.positions) {
            trace << "cache of " << key << " is incomplete: no dents" << std::endl;
            return nullptr;
        }
        if (!buildCache(*g, *batch, n, key, cache))
            return nullptr;
    } else if (!cache.triangles || !cache.positions) {
        trace << "cache of " << key << " is incomplete: no dents" << std::endl;
        return nullptr;
    }

    // The body's own positions, so that other cars of the model keep theirs.
    const float* src = s->buffer->map(GL_READ_WRITE);
    if (!src) {
        trace << "positions of " << carName << " cannot be read: no dents" << std::endl;
        return nullptr;
    }
    // The new buffer holds positions only, three floats per vertex without gaps, whatever the
    // source's stride. uploadDeformation counts on this layout when it replaces the whole buffer.
    auto* buffer = new VertexBuffer(n * 3, nullptr);
    auto* own = new AttribArray(buffer, n, 0, 3, 3, 0);
    own->write(src + s->offset, s->stride, n);
    s->buffer->unmap();
    Geom* mine = new Geom;
    g->copyTo(mine);
    mine->setAttrib(0, own);
    mine->setAttrib(6, s);  // the shared undamaged positions
    // Every early return lies above, so the node changes only once the new geometry is complete.
    bodyNode->setGeom(mine);

    return new DeformableMesh(cache.mappings[n], static_cast<uint16_t>(n),
                              static_cast<uint16_t>(batch->indexCount / 3), cache.positions, cache.triangles,
                              cache.mappings);
}

void uploadDeformation(DeformableMesh& mesh, Geom* geom)
{
    if (mesh.state != DeformableMesh::READY)
        return;
    // Set before the checks below, so that a geometry that does not fit loses this shape but does
    // not hold the mesh in READY, where update() does nothing.
    mesh.state = DeformableMesh::IDLE;
    AttribArray* a = geom ? geom->attribs[0] : nullptr;
    if (!a || !a->buffer || a->buffer->count != mesh.renderVertexCount * 3)
        return;
    static_assert(sizeof(Vec3) == 3 * sizeof(float));
    a->buffer->setData(mesh.renderVertexCount * 3, reinterpret_cast<const float*>(mesh.output.data()));
}
