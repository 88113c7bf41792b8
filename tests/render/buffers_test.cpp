/*
 * Checks that the buffer wrappers agree with the GL state behind them. An AttribArray places one
 * attribute inside a VertexBuffer by count, slot, components, stride and offset, the last two in
 * floats, and a BufferRef names a run of indices in an IndexBuffer. The wrappers keep static
 * records of what is bound, so the tests compare those with GL queries and follow them through
 * deletion. Objects are reference counted: Ref holds them where lifetime is not the point, and the
 * deletion tests use bare pointers with addRef and dropRef to choose the moment of destruction.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gl_fixture.h"
#include "render/buffers.h"
#include "tests/core/capture.h"

namespace {

class BufferTest : public GlTest {};

// While a buffer is bound to GL_ARRAY_BUFFER, GL keeps a byte offset in place of the pointer, so
// the result compares with a plain number; for client memory it is a real address. A texture
// coordinate query answers for the active client unit, which the caller must select first.
uintptr_t pointerOf(GLenum which)
{
    void* p = nullptr;
    glGetPointerv(which, &p);
    return reinterpret_cast<uintptr_t>(p);
}

// Which pointer query belongs to a slot, and which client unit it needs.
struct SlotCase {
    int slot;
    GLenum pointerQuery;
    int clientUnit;  // -1: none
};

TEST_F(BufferTest, BindSkipsRepeatedPointerCallsUntilReset)
{
    // Texture coordinates start at slot 8 for unit 0, so slot 9 is unit 1 and slot 15 is unit 7.
    const SlotCase cases[] = {
        {0, GL_VERTEX_ARRAY_POINTER, -1},
        {2, GL_NORMAL_ARRAY_POINTER, -1},
        {3, GL_COLOR_ARRAY_POINTER, -1},
        {9, GL_TEXTURE_COORD_ARRAY_POINTER, 1},
        {15, GL_TEXTURE_COORD_ARRAY_POINTER, 7},
    };
    Ref<VertexBuffer> vb(new VertexBuffer(256, nullptr));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        // An offset of 5 floats has to reach GL as 5 x 4 = 20 bytes.
        Ref<AttribArray> a(new AttribArray(vb.get(), 10, c.slot, 3, 8, 5));
        a->bind();
        if (c.clientUnit >= 0)
            glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + c.clientUnit));
        EXPECT_EQ(pointerOf(c.pointerQuery), 20u);
        // Tamper behind the wrapper's back: a second bind must not repair it.
        switch (c.slot) {
        case 0: glVertexPointer(3, GL_FLOAT, 0, reinterpret_cast<void*>(64)); break;
        case 2: glNormalPointer(GL_FLOAT, 0, reinterpret_cast<void*>(64)); break;
        case 3: glColorPointer(3, GL_FLOAT, 0, reinterpret_cast<void*>(64)); break;
        default: glTexCoordPointer(3, GL_FLOAT, 0, reinterpret_cast<void*>(64)); break;
        }
        // If 64 survives this call, bind() trusted its own record and set no pointer; 20 would
        // mean that it had.
        a->bind();
        if (c.clientUnit >= 0)
            glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + c.clientUnit));
        EXPECT_EQ(pointerOf(c.pointerQuery), 64u);
        // With the records forgotten, the next bind() has to set the pointer again, which brings
        // back 20.
        AttribArray::resetBindings();
        a->bind();
        if (c.clientUnit >= 0)
            glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + c.clientUnit));
        EXPECT_EQ(pointerOf(c.pointerQuery), 20u);
    }
}

TEST_F(BufferTest, ColourOfOneComponentIsFourBytes)
{
    Ref<VertexBuffer> vb(new VertexBuffer(64, nullptr));
    // One component in the colour slot means a packed colour: the space of one float holds four
    // bytes, so GL is told size 4. The stride still counts floats, 4 x 4 = 16 bytes.
    Ref<AttribArray> bytes(new AttribArray(vb.get(), 4, 3, 1, 4, 3));
    Ref<AttribArray> floats(new AttribArray(vb.get(), 4, 3, 3, 6, 3));
    GLint type = 0, size = 0, stride = 0;
    bytes->bind();
    glGetIntegerv(GL_COLOR_ARRAY_TYPE, &type);
    glGetIntegerv(GL_COLOR_ARRAY_SIZE, &size);
    glGetIntegerv(GL_COLOR_ARRAY_STRIDE, &stride);
    EXPECT_EQ(type, GL_UNSIGNED_BYTE);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(stride, 16);
    // Both arrays use slot 3, so this also shows that a different array in a recorded slot is not
    // skipped.
    floats->bind();
    glGetIntegerv(GL_COLOR_ARRAY_TYPE, &type);
    glGetIntegerv(GL_COLOR_ARRAY_SIZE, &size);
    EXPECT_EQ(type, GL_FLOAT);
    EXPECT_EQ(size, 3);
}

TEST_F(BufferTest, EnableAndDisableSwitchTheSlotsArray)
{
    Ref<VertexBuffer> vb(new VertexBuffer(64, nullptr));
    // Slot 10 is client unit 2; unit 0 is queried too, to show that the switch did not land there.
    Ref<AttribArray> tex(new AttribArray(vb.get(), 4, 10, 2, 2, 0));
    tex->enable();
    glClientActiveTexture(GL_TEXTURE2);
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    glClientActiveTexture(GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    tex->disable();
    glClientActiveTexture(GL_TEXTURE2);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    // The argument replaces the array's own slot, so a texture coordinate array switches the
    // vertex array here.
    tex->enable(0);
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
    tex->disable(0);
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    glClientActiveTexture(GL_TEXTURE0);
}

TEST_F(BufferTest, NestedWritesMapOnceAndUnmapAfterTheOuter)
{
    Ref<VertexBuffer> vb(new VertexBuffer(12, nullptr));
    // Two vertices of six floats fill the buffer exactly, each with its position at 0 to 2 and its
    // normal at 3 to 5.
    Ref<AttribArray> pos(new AttribArray(vb.get(), 2, 0, 3, 6, 0));
    Ref<AttribArray> nrm(new AttribArray(vb.get(), 2, 2, 3, 6, 3));
    const float p[6] = {1, 2, 3, 4, 5, 6};
    const float n[6] = {-1, -2, -3, -4, -5, -6};

    ASSERT_NE(vb->map(GL_WRITE_ONLY), nullptr);
    float* first = vb->mapped;
    // Both writes run inside the outer map and must leave it open; a real unmap in the first would
    // leave the caller's pointer dead.
    EXPECT_TRUE(pos->write(p, 3, 2));
    EXPECT_TRUE(nrm->write(n, 3, 2));
    GLint mapped = 0;
    vb->bind();
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    EXPECT_EQ(mapped, GL_TRUE);
    EXPECT_EQ(vb->mapped, first);
    EXPECT_EQ(vb->mapCount, 1);
    // The count falls from 1 to 0 and GL unmaps. The read below has to wait for this, since GL
    // refuses glGetBufferSubData on a buffer mapped this way.
    vb->unmap();
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_MAPPED, &mapped);
    EXPECT_EQ(mapped, GL_FALSE);
    EXPECT_EQ(vb->mapCount, 0);

    float back[12] = {};
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof back, back);
    const float want[12] = {1, 2, 3, -1, -2, -3, 4, 5, 6, -4, -5, -6};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(back[i], want[i]) << i;
}

TEST_F(BufferTest, WritePastTheBufferIsRefused)
{
    CaptureTrace capture;
    Ref<VertexBuffer> vb(new VertexBuffer(8, nullptr));
    Ref<AttribArray> pos(new AttribArray(vb.get(), 4, 0, 3, 3, 0));  // 12 floats do not fit in 8
    std::vector<float> data(12, 1.0f);
    EXPECT_FALSE(pos->write(data.data(), 3, 4));
    EXPECT_EQ(vb->mapCount, 0);
    EXPECT_EQ(capture.text(),
              "AttribArray::write() - out of range: entering function\n"
              "AttribArray::write() - out of range: 4 of 4\n"
              "AttribArray::write() - out of range: leaving function\n");
    // Two vertices end at 2 x 3 = 6 floats, inside the 8, so the limit applies to what is written
    // and not to the 4 vertices the array declares.
    EXPECT_TRUE(pos->write(data.data(), 3, 2));
}

TEST_F(BufferTest, DeletingTheBoundVertexBufferLeavesNothingRecorded)
{
    VertexBuffer* a = new VertexBuffer(16, nullptr);
    // A new object has no references yet; taking one makes the dropRef() below the last, which
    // destroys the buffer.
    a->addRef();
    Ref<VertexBuffer> b(new VertexBuffer(16, nullptr));
    a->bind();
    EXPECT_EQ(VertexBuffer::currentBinding, a->glId);
    a->dropRef();
    // GL may give the freed name to a later buffer, and a stale record would make that one look
    // bound already.
    EXPECT_EQ(VertexBuffer::currentBinding, 0u);
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    b->bind();
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), b->glId);
}

TEST_F(BufferTest, DestroyedArrayLeavesNoBindingRecordBehind)
{
    Ref<VertexBuffer> vb(new VertexBuffer(64, nullptr));
    AttribArray* a = new AttribArray(vb.get(), 4, 8, 2, 2, 0);
    a->addRef();
    a->bind();
    a->bind(9);  // the way renderers reuse unit 0's coordinates on unit 1
    a->bind(12);
    EXPECT_EQ(AttribArray::bound[8], a);
    EXPECT_EQ(AttribArray::bound[9], a);
    a->dropRef();
    // The records are bare pointers, so all of them must go, not just the one for the array's own
    // slot 8. A later array at the same address could otherwise pass for bound.
    for (int s = 0; s < AttribArray::SLOTS; ++s)
        EXPECT_EQ(AttribArray::bound[s], nullptr) << s;
}

TEST_F(BufferTest, ClientMemoryArraysPointIntoTheClientArray)
{
    const float data[6] = {1, 2, 3, 4, 5, 6};
    Ref<VertexBuffer> gpu(new VertexBuffer(16, nullptr));
    Ref<VertexBuffer> client(new VertexBuffer(6, data, VertexBuffer::CLIENT));
    // Bound first so that the client array's bind() has something to undo: with a buffer bound, GL
    // would read the address as an offset into it.
    gpu->bind();
    Ref<AttribArray> a(new AttribArray(client.get(), 2, 0, 3, 3, 3));
    a->bind();
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(VertexBuffer::currentBinding, 0u);
    EXPECT_EQ(pointerOf(GL_VERTEX_ARRAY_POINTER), reinterpret_cast<uintptr_t>(client->mapped + 3));
    EXPECT_EQ(client->mapped[4], 5.0f);
    const float more[9] = {7, 8, 9, 10, 11, 12, 13, 14, 15};
    client->setData(9, more);
    EXPECT_EQ(client->count, 9);
    EXPECT_EQ(client->mapped[8], 15.0f);
}

TEST_F(BufferTest, IndexBufferBindingIsCachedAndClearedOnDelete)
{
    const uint16_t idx[3] = {0, 1, 2};
    IndexBuffer* ib = new IndexBuffer(3, idx);
    ib->addRef();
    // The constructor leaves the buffer bound, and the queries below depend on that. The size is 3
    // indices of 2 bytes.
    EXPECT_EQ(IndexBuffer::currentBinding, ib->glId);
    GLint size = 0;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 6);
    GLint usage = 0;
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    ib->dropRef();
    EXPECT_EQ(IndexBuffer::currentBinding, 0u);
    GLint bound = -1;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
}

TEST_F(BufferTest, BatchFitsOnlyInsideItsBufferAndVertexRange)
{
    const uint16_t idx[6] = {0, 1, 2, 2, 1, 3};
    Ref<IndexBuffer> ib(new IndexBuffer(6, idx));
    // In order: the whole buffer; the second triangle, indices 3 to 5; a run ending at 1 + 6 = 7
    // of 6 indices; a last vertex 4 where only 0 to 3 exist; a reversed range; a negative first
    // vertex.
    struct Case {
        int first, last, count, firstIndex, vertices;
        bool fits;
    } cases[] = {
        {0, 3, 6, 0, 4, true},  {0, 3, 3, 3, 4, true},   {0, 3, 6, 1, 4, false},
        {0, 4, 6, 0, 4, false}, {2, 1, 3, 0, 4, false},  {-1, 3, 6, 0, 4, false},
    };
    for (const auto& c : cases) {
        Ref<BufferRef> b(new BufferRef(ib.get(), c.first, c.last, c.count, GL_TRIANGLES, c.firstIndex));
        EXPECT_EQ(b->fits(c.vertices), c.fits) << c.first << " " << c.last << " " << c.count << " " << c.firstIndex;
    }
}

}  // namespace
