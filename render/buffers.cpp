/*
 * Feeds vertex and index data to OpenGL, from buffer objects or from plain client memory. A
 * VertexBuffer holds floats, AttribArrays describe strided views into it, and a BufferRef draws a
 * range of an IndexBuffer; views and batches each hold a reference to their buffer. Binds go
 * through static records of the current GL names and slots, which have to change together with the
 * GL state. To draw, bind and enable the attribute arrays first, then call BufferRef::draw, which
 * binds only the index buffer.
 */
#include "render/buffers.h"

#include <cstdint>
#include <cstring>

#include "core/trace.h"

GLuint VertexBuffer::currentBinding = 0;
GLuint IndexBuffer::currentBinding = 0;
AttribArray* AttribArray::bound[AttribArray::SLOTS] = {};

namespace {
// Turns an offset counted in floats into the pointer-typed byte offset GL expects while a buffer
// object is bound: 6 floats become byte 24.
const void* byteOffset(long floats) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(floats) * 4u); }
}  // namespace

// ---- VertexBuffer ----

VertexBuffer::VertexBuffer(int count_, const float* data, int mode_) : count(count_ < 0 ? 0 : count_), mode(mode_)
{
    if (mode == CLIENT) {
        // The trailing parentheses zero the array, so null data leaves zeros rather than garbage.
        mapped = new float[static_cast<size_t>(count)]();
        if (data && count > 0)
            std::memcpy(mapped, data, static_cast<size_t>(count) * sizeof(float));
        return;
    }
    glGenBuffers(1, &glId);
    // An empty buffer gets a name but no storage; a later setData can supply it.
    if (count != 0) {
        bind();
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * 4, data,
                     mode == STREAM ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    }
}

VertexBuffer::~VertexBuffer()
{
    if (mode == CLIENT) {
        delete[] mapped;
        return;
    }
    // GL may hand out a deleted name again. Resetting the record keeps a later buffer of the same
    // name from passing for already bound.
    if (currentBinding == glId)
        bindName(0);
    glDeleteBuffers(1, &glId);
}

void VertexBuffer::bindName(GLuint name)
{
    glBindBuffer(GL_ARRAY_BUFFER, name);
    currentBinding = name;
}

void VertexBuffer::bind()
{
    if (mode == CLIENT) {
        // Attribute pointers must be client addresses.
        if (currentBinding != 0)
            bindName(0);
        return;
    }
    if (currentBinding != glId)
        bindName(glId);
}

// Replaces the whole contents, not a part. In client mode the array is reallocated only when the
// new count exceeds the current one; null data then gives zeros, but without growth it leaves the
// old values in place.
void VertexBuffer::setData(int count_, const float* data)
{
    if (count_ < 0)
        count_ = 0;
    if (mode == CLIENT) {
        if (count_ > count) {
            delete[] mapped;
            mapped = new float[static_cast<size_t>(count_)]();
        }
        if (data && count_ > 0)
            std::memcpy(mapped, data, static_cast<size_t>(count_) * sizeof(float));
        count = count_;
        return;
    }
    bind();
    // Null data still allocates a store of this size, with undefined contents.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count_) * 4, data,
                 mode == STREAM ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    count = count_;
}

// Only the outermost call passes its access to GL. Nested calls get the same pointer, so the first
// access must cover their use too. Each successful map needs one unmap.
float* VertexBuffer::map(GLenum access)
{
    if (mode == CLIENT) {
        ++mapCount;
        return mapped;
    }
    if (mapCount == 0) {
        bind();
        void* p = glMapBuffer(GL_ARRAY_BUFFER, access);
        if (!p) {
            TraceScope trace("VertexBuffer::map() - mapping failed");
            trace << count << std::endl;
            return nullptr;
        }
        mapped = static_cast<float*>(p);
    }
    ++mapCount;
    return mapped;
}

void VertexBuffer::unmap()
{
    if (mapCount <= 0)
        return;
    // With two maps open, the first unmap lowers the count to 1 and stops here; the second reaches
    // 0 and goes on. Client memory keeps its pointer throughout.
    if (--mapCount > 0 || mode == CLIENT)
        return;
    // Another buffer may have been bound since map, and glUnmapBuffer acts on the one currently
    // bound.
    bind();
    glUnmapBuffer(GL_ARRAY_BUFFER);
    mapped = nullptr;
}

// ---- AttribArray ----

AttribArray::AttribArray(VertexBuffer* buffer_, int count_, int slot_, int components_, int stride_, int offset_)
    : buffer(buffer_), count(count_), slot(slot_), components(components_), stride(stride_), offset(offset_)
{
    if (buffer)
        buffer->addRef();
}

// Stale records would be harmful: a later array allocated at the same address would pass for
// already bound.
AttribArray::~AttribArray()
{
    // Every slot it was bound to, not only its own: renderers bind arrays to other slots.
    for (auto& b : bound)
        if (b == this)
            b = nullptr;
    if (buffer)
        buffer->dropRef();
}

void AttribArray::resetBindings()
{
    for (auto& b : bound)
        b = nullptr;
}

// Points the GL attribute of a slot at this array's data. An invalid slot or a missing buffer
// leaves both GL and the record untouched. The slot must still be enabled separately.
void AttribArray::bind(int s)
{
    if (s < 0)
        s = slot;
    if (s < 0 || s >= SLOTS || !buffer || bound[s] == this)
        return;
    bound[s] = this;
    // The pointer calls below capture the current GL_ARRAY_BUFFER, so this must come first. For
    // client memory it binds 0, which makes GL read ptr as a real address.
    buffer->bind();
    const GLsizei bytes = stride * 4;
    const void* ptr = buffer->mode == VertexBuffer::CLIENT ? static_cast<const void*>(buffer->mapped + offset)
                                                           : byteOffset(offset);
    switch (s) {
    case 0:
        glVertexPointer(components, GL_FLOAT, bytes, ptr);
        break;
    case 2:
        glNormalPointer(GL_FLOAT, bytes, ptr);
        break;
    case 3:
        if (components == 1)
            glColorPointer(4, GL_UNSIGNED_BYTE, bytes, ptr);
        else
            glColorPointer(components, GL_FLOAT, bytes, ptr);
        break;
    case 4:
        glSecondaryColorPointer(3, GL_FLOAT, bytes, ptr);
        break;
    case 5:
        glFogCoordPointer(GL_FLOAT, bytes, ptr);
        break;
    default:
        // Slot 10 selects GL_TEXTURE2. Each unit has its own coordinate array, so the unit is
        // chosen before the pointer is set.
        if (s >= 8) {
            glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + s - 8));
            glTexCoordPointer(components, GL_FLOAT, bytes, ptr);
        } else {
            glVertexAttribPointer(static_cast<GLuint>(s), components, GL_FLOAT, GL_TRUE, bytes, ptr);
        }
        break;
    }
}

namespace {
void setArrayState(int s, bool on)
{
    GLenum state = 0;
    switch (s) {
    case 0: state = GL_VERTEX_ARRAY; break;
    case 2: state = GL_NORMAL_ARRAY; break;
    case 3: state = GL_COLOR_ARRAY; break;
    case 4: state = GL_SECONDARY_COLOR_ARRAY; break;
    case 5: state = GL_FOG_COORD_ARRAY; break;
    default:
        if (s >= 8) {
            glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + s - 8));
            state = GL_TEXTURE_COORD_ARRAY;
        } else {
            // Slots 1, 6 and 7 end up here: generic attributes have their own switches instead of
            // a client state, hence the early return.
            if (on)
                glEnableVertexAttribArray(static_cast<GLuint>(s));
            else
                glDisableVertexAttribArray(static_cast<GLuint>(s));
            return;
        }
    }
    if (on)
        glEnableClientState(state);
    else
        glDisableClientState(state);
}
}  // namespace

void AttribArray::enable(int s)
{
    if (s < 0)
        s = slot;
    if (s >= 0 && s < SLOTS)
        setArrayState(s, true);
}

void AttribArray::disable(int s)
{
    if (s < 0)
        s = slot;
    if (s >= 0 && s < SLOTS)
        setArrayState(s, false);
}

bool AttribArray::write(const float* src, int srcStride, int n)
{
    // Nothing to copy counts as success, so false means a refused range or a failed mapping.
    if (n <= 0 || !buffer)
        return true;
    // One past the last float written. With offset 3, stride 8, 3 components and 4 vertices it is
    // 3 + 24 + 3 = 30, so the buffer needs at least 30 floats.
    const long last = static_cast<long>(offset) + static_cast<long>(n - 1) * stride + components;
    if (!src || n > count || offset < 0 || stride < 0 || components < 1 || last > buffer->count) {
        TraceScope trace("AttribArray::write() - out of range");
        trace << n << " of " << count << std::endl;
        return false;
    }
    float* dst = buffer->map(GL_WRITE_ONLY);
    if (!dst)
        return false;
    for (int i = 0; i < n; ++i) {
        std::memcpy(dst + offset + static_cast<long>(i) * stride, src, static_cast<size_t>(components) * sizeof(float));
        src += srcStride;
    }
    buffer->unmap();
    return true;
}

// ---- IndexBuffer ----

IndexBuffer::IndexBuffer(int count_, const uint16_t* indices) : count(count_ < 0 ? 0 : count_)
{
    glGenBuffers(1, &glId);
    bind();
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * 2, indices,
                 dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
}

IndexBuffer::~IndexBuffer()
{
    if (currentBinding == glId)
        bindName(0);
    glDeleteBuffers(1, &glId);
}

void IndexBuffer::bindName(GLuint name)
{
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
    currentBinding = name;
}

void IndexBuffer::bind()
{
    if (currentBinding != glId)
        bindName(glId);
}

// ---- BufferRef ----

BufferRef::BufferRef(IndexBuffer* ib, int firstVertex_, int lastVertex_, int indexCount_, GLenum mode_,
                     int firstIndex_)
    : indexBuffer(ib), firstVertex(firstVertex_), lastVertex(lastVertex_), indexCount(indexCount_),
      mode(static_cast<int32_t>(mode_)), firstIndex(firstIndex_)
{
    if (indexBuffer)
        indexBuffer->addRef();
}

BufferRef::~BufferRef()
{
    if (indexBuffer)
        indexBuffer->dropRef();
}

// lastVertex is inclusive, hence the strict comparison, while the index range may end exactly at
// the buffer's end: firstIndex 6 with 12 indices fits 18. The indices themselves are not read.
bool BufferRef::fits(int vertexCount) const
{
    return indexBuffer && indexCount >= 0 && firstIndex >= 0 &&
           static_cast<long>(firstIndex) + indexCount <= indexBuffer->count && firstVertex >= 0 &&
           firstVertex <= lastVertex && lastVertex < vertexCount;
}

// Checks no ranges, so callers test fits first, as Geom::drawBatches does. With the index buffer
// bound, the last argument is a byte offset: firstIndex 6 becomes byte 12.
void BufferRef::draw()
{
    if (!indexBuffer)
        return;
    indexBuffer->bind();
    glDrawRangeElements(static_cast<GLenum>(mode), static_cast<GLuint>(firstVertex), static_cast<GLuint>(lastVertex),
                        indexCount, GL_UNSIGNED_SHORT,
                        reinterpret_cast<const void*>(static_cast<uintptr_t>(firstIndex) * 2u));
}
