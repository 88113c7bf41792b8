/*
 * Checks geometry from the packing of its vertices to drawing, and the registry that shares it by
 * name. allocAttribs places a Geom's arrays in a block of floats that several calls can share,
 * setTriangles or setBatches adds index ranges, and drawBatches draws those that fit the
 * positions. uniquePositions reads the positions back and merges near duplicates. GeomHandler
 * keeps a reference to an installed Geom and counts its users apart from that, so a name can
 * outlast its object. Refused calls are checked by their trace text and by the state they must
 * leave alone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gl_fixture.h"
#include "render/geom.h"
#include "tests/core/capture.h"

namespace {

class GeomTest : public GlTest {};

// The array expected for one slot. Stride and offset count floats, and the offset runs from the
// start of the block, not from this geometry's share of it.
struct Layout {
    int slot, components, stride, offset;
};

TEST_F(GeomTest, AllocAttribsPacksSlotsIntoSharedBlocks)
{
    // Each step: vertex count and slot mask in, then the block, its size, the used
    // count and the arrays' layout out.
    struct Step {
        unsigned vertices;
        int mask;
        bool newBlock;
        int blockFloats;
        // Floats taken in the current block after the call, earlier geometries included.
        unsigned used;
        std::vector<Layout> layout;
    };
    const int posNormTex1 = (1 << 0) | (1 << 2) | (1 << 9);
    // Slots 0, 2 and 9 take 3 + 3 + 2 = 8 floats, so 100 vertices use 800 and the second call
    // starts there. 2500 vertices need 20000, more than a usual block of 16384, and get a block of
    // exactly that size. It is then full, so the next call opens a usual one. The last mask names
    // slots 3, 1 and 5, but the layout follows slot numbers: 1 + 3 + 3 = 7 floats, from offset 30
    // to 100.
    const Step steps[] = {
        {100, posNormTex1, true, 16384, 800, {{0, 3, 8, 0}, {2, 3, 8, 3}, {9, 2, 8, 6}}},
        {100, posNormTex1, false, 16384, 1600, {{0, 3, 8, 800}, {2, 3, 8, 803}, {9, 2, 8, 806}}},
        {2500, posNormTex1, true, 20000, 20000, {{0, 3, 8, 0}, {2, 3, 8, 3}, {9, 2, 8, 6}}},
        {10, 1 << 0, true, 16384, 30, {{0, 3, 3, 0}}},
        {10, (1 << 3) | (1 << 1) | (1 << 5), false, 16384, 100, {{1, 1, 7, 30}, {3, 3, 7, 31}, {5, 3, 7, 34}}},
    };
    unsigned used = 0;
    VertexBuffer* block = nullptr;
    // The geometries stay alive for the whole loop because block is a bare pointer. If an earlier
    // block were freed, a new one could get the same address and the newBlock check would fail
    // wrongly.
    std::vector<Ref<Geom>> keep;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.vertices);
        Ref<Geom> g(new Geom);
        keep.push_back(g);
        VertexBuffer* before = block;
        Geom::allocAttribs(&used, g.get(), s.vertices, s.mask, &block);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block != before, s.newBlock);
        EXPECT_EQ(block->count, s.blockFloats);
        EXPECT_EQ(used, s.used);
        int arrays = 0;
        // The count catches arrays made for slots outside the mask, which the layout loop would
        // not see.
        for (int i = 0; i < AttribArray::SLOTS; ++i)
            arrays += g->attribs[i] != nullptr;
        EXPECT_EQ(arrays, static_cast<int>(s.layout.size()));
        for (const auto& l : s.layout) {
            AttribArray* a = g->attribs[l.slot];
            ASSERT_NE(a, nullptr) << l.slot;
            EXPECT_EQ(a->buffer, block);
            EXPECT_EQ(a->count, static_cast<int>(s.vertices));
            EXPECT_EQ(a->slot, l.slot);
            EXPECT_EQ(a->components, l.components);
            EXPECT_EQ(a->stride, l.stride);
            EXPECT_EQ(a->offset, l.offset);
        }
    }
}

TEST_F(GeomTest, AllocAttribsWithoutSlotsMakesNothing)
{
    unsigned used = 0;
    VertexBuffer* block = nullptr;
    Ref<Geom> g(new Geom);
    Geom::allocAttribs(&used, g.get(), 100, 0, &block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(used, 0u);
}

// The 24 vertices of a unit box with separate faces.
std::vector<float> boxVertices()
{
    std::vector<float> v;
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int corner = 0; corner < 4; ++corner) {
                // The face lies across axis at side; the low bit of corner moves along the next
                // axis and the high bit along the one after. Axis 1, side 1, corner 2 gives (1, 1,
                // 0). Each corner of the box comes up three times, once per axis.
                float p[3];
                p[axis] = static_cast<float>(side);
                p[(axis + 1) % 3] = static_cast<float>(corner & 1);
                p[(axis + 2) % 3] = static_cast<float>(corner >> 1);
                v.insert(v.end(), p, p + 3);
            }
    return v;
}

// Makes a geometry with a block of its own from packed x, y, z triples. A nonzero extraStride only
// adds slot 8, which spreads the positions apart; its value is not used as a distance.
Ref<Geom> geomWithPositions(const std::vector<float>& xyz, int extraStride = 0)
{
    unsigned used = 0;
    VertexBuffer* block = nullptr;
    Ref<Geom> g(new Geom);
    const int n = static_cast<int>(xyz.size() / 3);
    Geom::allocAttribs(&used, g.get(), static_cast<unsigned>(n), 1 | (extraStride ? (1 << 8) : 0), &block);
    g->attribs[0]->write(xyz.data(), 3, n);
    return g;
}

TEST_F(GeomTest, UniquePositionsOfABoxAreItsEightCorners)
{
    auto v = boxVertices();
    Ref<Geom> g = geomWithPositions(v, 1);
    // Both outputs have room for all 24 vertices, since the number of unique ones is known only
    // from the result.
    std::vector<Vec3> out(24);
    std::vector<uint16_t> map(24);
    EXPECT_EQ(g->uniquePositions(out.data(), map.data()), 8);
    for (int i = 0; i < 24; ++i) {
        // map leads from each original vertex to its entry in out, so going through it must give
        // back the vertex's own position.
        const Vec3& u = out[map[static_cast<size_t>(i)]];
        EXPECT_EQ(u, Vec3(v[static_cast<size_t>(i) * 3], v[static_cast<size_t>(i) * 3 + 1],
                          v[static_cast<size_t>(i) * 3 + 2]))
            << i;
    }
    // Whatever mapping the read needed has been closed again.
    EXPECT_EQ(g->attribs[0]->buffer->mapCount, 0);
}

TEST_F(GeomTest, UniquePositionsMergeWithinOneHundredth)
{
    // The tolerance holds for each axis by itself and includes 0.01. The first pair lies about
    // 0.015 apart in a straight line and still merges, while 0.011 on a single axis does not.
    struct Case {
        Vec3 a, b;
        int unique;
    } cases[] = {
        {{0, 0, 0}, {0.01f, -0.01f, 0.005f}, 1},
        {{0, 0, 0}, {0.011f, 0, 0}, 2},
        {{5, 5, 5}, {5, 5, 5.02f}, 2},
    };
    for (const auto& c : cases) {
        Ref<Geom> g = geomWithPositions({c.a.x, c.a.y, c.a.z, c.b.x, c.b.y, c.b.z});
        Vec3 out[2];
        uint16_t map[2];
        EXPECT_EQ(g->uniquePositions(out, map), c.unique) << c.b.x;
        EXPECT_EQ(map[0], 0);
        // The second vertex maps to 0 when merged and to 1 when kept.
        EXPECT_EQ(map[1], c.unique - 1);
    }
}

TEST_F(GeomTest, CopyToSharesAndCopyOntoItselfChangesNothing)
{
    Ref<Geom> a = geomWithPositions({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const uint16_t idx[3] = {0, 1, 2};
    ASSERT_TRUE(a->setTriangles(3, 3, idx));
    AttribArray* pos = a->attribs[0];
    BufferRef* batch = a->batches[0];
    const int posRefs = pos->refs(), batchRefs = batch->refs();

    // Source and target are the same object here; releasing the old arrays before taking the new
    // ones could destroy them.
    a->copyTo(a.get());
    EXPECT_EQ(a->attribs[0], pos);
    EXPECT_EQ(a->batches[0], batch);
    EXPECT_EQ(pos->refs(), posRefs);
    EXPECT_EQ(batch->refs(), batchRefs);

    Ref<Geom> b = geomWithPositions({0, 0, 0});
    b->copyTo(a.get() == b.get() ? nullptr : b.get());
    // The target's own positions give way to the source's array. Nothing is copied: both
    // geometries hold the same objects, so each count rises by one.
    a->copyTo(b.get());
    EXPECT_EQ(b->attribs[0], pos);
    EXPECT_EQ(b->batchCount, 1);
    EXPECT_EQ(b->batches[0], batch);
    EXPECT_EQ(pos->refs(), posRefs + 1);
    EXPECT_EQ(batch->refs(), batchRefs + 1);
    a->setBatches(a->batches, a->batchCount);  // the current array: nothing
    EXPECT_EQ(batch->refs(), batchRefs + 1);
}

TEST_F(GeomTest, SetTrianglesTakesTheRealIndexRange)
{
    Ref<Geom> g(new Geom);
    // The batch must record the range the indices use, 4 to 7, and not 0 to 9 from the 10 vertices
    // offered.
    const uint16_t idx[6] = {4, 7, 5, 5, 7, 6};
    ASSERT_TRUE(g->setTriangles(6, 10, idx));
    ASSERT_EQ(g->batchCount, 1);
    const BufferRef* b = g->batches[0];
    EXPECT_EQ(b->firstVertex, 4);
    EXPECT_EQ(b->lastVertex, 7);
    EXPECT_EQ(b->indexCount, 6);
    EXPECT_EQ(b->firstIndex, 0);
    EXPECT_EQ(b->mode, GL_TRIANGLES);
    EXPECT_EQ(b->indexBuffer->count, 6);
}

TEST_F(GeomTest, SetTrianglesRefusesIndicesThatTheVerticesCannotMeet)
{
    // Index 3 needs a fourth vertex where there are three. In the second case the indices are
    // fine, but 70000 vertices are more than the 65536 that 16-bit indices can reach.
    struct Case {
        int vertices;
        std::vector<uint16_t> indices;
        const char* trace;
    } cases[] = {
        {3, {0, 1, 3}, "Geom::setTriangles() - index out of range: entering function\n"
                       "Geom::setTriangles() - index out of range: 3 of 3 vertices\n"
                       "Geom::setTriangles() - index out of range: leaving function\n"},
        {70000, {0, 1, 2}, "Geom::setTriangles() - vertex count out of range: entering function\n"
                           "Geom::setTriangles() - vertex count out of range: 70000 vertices, 3 indices\n"
                           "Geom::setTriangles() - vertex count out of range: leaving function\n"},
    };
    for (const auto& c : cases) {
        Ref<Geom> g(new Geom);
        const uint16_t ok[3] = {0, 1, 2};
        // A good batch goes in first, so that the checks at the end can show a refused call keeps
        // it instead of leaving the geometry empty.
        ASSERT_TRUE(g->setTriangles(3, 3, ok));
        BufferRef* before = g->batches[0];
        CaptureTrace capture;
        EXPECT_FALSE(g->setTriangles(static_cast<int>(c.indices.size()), c.vertices, c.indices.data()));
        EXPECT_EQ(capture.text(), c.trace);
        ASSERT_EQ(g->batchCount, 1);
        EXPECT_EQ(g->batches[0], before);
    }
}

TEST_F(GeomTest, GeometryWithoutPositionsDrawsNothing)
{
    Ref<Geom> g(new Geom);
    const uint16_t idx[3] = {0, 1, 2};
    ASSERT_TRUE(g->setTriangles(3, 3, idx));
    // With culling off, a triangle of either winding would show, so a black pixel means that
    // nothing was drawn.
    glDisable(GL_CULL_FACE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, reinterpret_cast<void*>(16));  // would be a wild read
    g->drawBatches();
    glDisableClientState(GL_VERTEX_ARRAY);
    EXPECT_EQ(gltest::pixel(32, 32)[0], 0);
    glEnable(GL_CULL_FACE);
}

TEST_F(GeomTest, DrawBatchesDrawsTheTrianglesInRange)
{
    // A quad on the near plane, drawn as two batches of one index buffer, the second
    // naming a vertex range past the positions: it is skipped.
    const float z = -0.2f;
    Ref<Geom> g = geomWithPositions({-1, -1, z, 1, -1, z, 1, 1, z, -1, 1, z});
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    Ref<IndexBuffer> ib(new IndexBuffer(6, idx));
    // The second batch's indices 0, 2 and 3 do exist; only its declared last vertex 4 is too high
    // for four positions. It would have drawn visibly, so the black upper left shows that the
    // declared range decides.
    BufferRef* batches[2] = {new BufferRef(ib.get(), 0, 2, 3, GL_TRIANGLES, 0),
                             new BufferRef(ib.get(), 0, 4, 3, GL_TRIANGLES, 3)};
    g->setBatches(batches, 2);
    glColor4f(1, 0, 0, 1);
    g->attribs[0]->bind();
    g->attribs[0]->enable();
    g->drawBatches();
    g->attribs[0]->disable();
    EXPECT_EQ(gltest::pixel(60, 5)[0], 255);  // lower right: first triangle
    EXPECT_EQ(gltest::pixel(5, 60)[0], 0);    // upper left: the refused batch
}

TEST_F(GeomTest, RegistryTracesAndReferences)
{
    CaptureTrace capture;
    Geom* first = new Geom;
    Ref<Geom> second(new Geom);
    EXPECT_TRUE(GeomHandler::install("particleTexCoords", first));
    EXPECT_FALSE(GeomHandler::install("particleTexCoords", second.get()));
    // The registry holds the only reference to the first geometry; the test took none.
    EXPECT_EQ(first->refs(), 1);
    EXPECT_EQ(second->refs(), 1);  // not kept
    EXPECT_EQ(GeomHandler::aquire("particleTexCoords"), first);
    // With true a missing name is not reported, so only the next lookup leaves a trace.
    EXPECT_EQ(GeomHandler::aquire("nothing", true), nullptr);
    EXPECT_EQ(GeomHandler::aquire("nothing"), nullptr);
    // Installing counts as one use and the lookup as another, so two releases bring the count to
    // zero and only the third is reported as negative.
    GeomHandler::release(first);
    GeomHandler::release(first);
    GeomHandler::release(first);
    GeomHandler::release(nullptr);
    GeomHandler::release(second.get());
    EXPECT_EQ(GeomHandler::count(), 1);
    EXPECT_EQ(GeomHandler::generatorCount(), 1);
    EXPECT_EQ(capture.text(),
              "GeomHandler::install(bt) - taken name: entering function\n"
              "GeomHandler::install(bt) - taken name: particleTexCoords\n"
              "GeomHandler::install(bt) - taken name: leaving function\n"
              "GeomHandler::aquire() - no such name: entering function\n"
              "GeomHandler::aquire() - no such name: nothing\n"
              "GeomHandler::aquire() - no such name: leaving function\n"
              "GeomHandler::release(object) - negative references: entering function\n"
              "GeomHandler::release(object) - negative references: leaving function\n"
              "GeomHandler::release(object) - null object: entering function\n"
              "GeomHandler::release(object) - null object: leaving function\n"
              "GeomHandler::release(object) - no such object: entering function\n"
              "GeomHandler::release(object) - no such object: leaving function\n");
}

TEST_F(GeomTest, PurgeDropsUnheldGeometryAndKeepsTheName)
{
    Ref<Geom> held(new Geom);
    GeomHandler::install("hmap:maps/a.sdf:0:0", held.get());
    Geom* unheld = new Geom;
    GeomHandler::install("hmap:maps/a.sdf:0:1", unheld);
    // Releasing lowers the registry's count of users but not the object's references, so held
    // still has two: ours and the registry's.
    GeomHandler::release(held.get());
    GeomHandler::release(unheld);
    EXPECT_EQ(held->refs(), 2);
    // This destroys the second geometry, whose only reference was the registry's; its bare pointer
    // must not be used from here on.
    GeomHandler::purge();
    EXPECT_EQ(held->refs(), 1);  // the registry's reference gone, ours kept it alive
    EXPECT_EQ(GeomHandler::count(), 2);
    CaptureTrace capture;
    // The name is still known but has no object behind it, which is reported differently from an
    // unknown name.
    EXPECT_EQ(GeomHandler::aquire("hmap:maps/a.sdf:0:1"), nullptr);
    EXPECT_EQ(capture.text(),
              "GeomHandler::aquire(name) - no object or generator: entering function\n"
              "GeomHandler::aquire(name) - no object or generator: hmap:maps/a.sdf:0:1\n"
              "GeomHandler::aquire(name) - no object or generator: leaving function\n");
    GeomHandler::install("hmap:maps/b.sdf:0:0", new Geom);
    // Both names under the prefix go, emptied by the purge or not, and the remaining entry is
    // found at index 0.
    GeomHandler::removeByPrefix("hmap:maps/a.sdf");
    EXPECT_EQ(GeomHandler::count(), 1);
    EXPECT_EQ(GeomHandler::find("hmap:maps/b.sdf:0:0"), 0);
}

}  // namespace
