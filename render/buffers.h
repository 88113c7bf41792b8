#pragma once
// Reference-counted wrappers of GL buffer objects. Each remembers what is bound so
// that repeated binds of the same buffer or attribute array cost nothing; code that
// binds behind their back must reset the records (AttribArray::resetBindings, or
// write 0 to the recorded buffer bindings after binding 0).

#include <cstdint>

#include "core/refcounted.h"
#include "render/gl.h"

class VertexBuffer : public RefCounted {
public:
    enum Mode : int32_t { STATIC = 0, STREAM = 1, CLIENT = 2 };

    // Static unless told: count floats from data (data may be null).
    VertexBuffer(int count, const float* data, int mode = STATIC);
    ~VertexBuffer() override;

    void bind();
    void setData(int count, const float* data);

    // Nested mapping: the first map binds and maps, the last unmap unmaps.
    // Returns null (and counts nothing) when GL refuses the mapping.
    float* map(GLenum access);
    void unmap();

    int32_t count = 0;
    GLuint glId = 0;
    float* mapped = nullptr;
    int32_t mapCount = 0;
    int32_t mode = STATIC;

    // GL name bound to GL_ARRAY_BUFFER, shared with every other array-buffer user.
    static GLuint currentBinding;
    // Binds name to GL_ARRAY_BUFFER through the record.
    static void bindName(GLuint name);
};

// A strided view of one vertex buffer, fed to one attribute slot:
// 0 position, 2 normal, 3 colour, 4 secondary colour, 5 fog coordinate,
// 8-15 texture coordinates of units 0-7, any other a generic attribute.
class AttribArray : public RefCounted {
public:
    static constexpr int SLOTS = 16;

    AttribArray(VertexBuffer* buffer, int count, int slot, int components, int stride, int offset);
    ~AttribArray() override;

    // slot -1: the array's own slot.
    void bind(int slot = -1);
    void enable(int slot = -1);
    void disable(int slot = -1);
    // Copies count vertices of components floats each from src (advancing by
    // srcStride floats) into the buffer; refuses writes past the array or buffer.
    bool write(const float* src, int srcStride, int count);

    static void resetBindings();

    VertexBuffer* buffer = nullptr;
    int32_t count = 0;
    int32_t slot = 0;
    int32_t components = 0;  // 1 on slot 3: four unsigned bytes in one float's room
    int32_t stride = 0;      // in floats
    int32_t offset = 0;      // in floats

    static AttribArray* bound[SLOTS];
};

class IndexBuffer : public RefCounted {
public:
    IndexBuffer(int count, const uint16_t* indices);
    ~IndexBuffer() override;

    void bind();

    int32_t count = 0;
    bool dynamic = false;
    GLuint glId = 0;

    // GL name bound to GL_ELEMENT_ARRAY_BUFFER, shared with other index-buffer code.
    static GLuint currentBinding;
    static void bindName(GLuint name);
};

// One batch of a geometry: a range of an index buffer.
class BufferRef : public RefCounted {
public:
    BufferRef(IndexBuffer* indexBuffer, int firstVertex, int lastVertex, int indexCount, GLenum mode,
              int firstIndex);
    ~BufferRef() override;

    // The batch lies inside its index buffer and its vertex range inside vertexCount.
    bool fits(int vertexCount) const;
    // Range draw of the batch's 16-bit indices.
    void draw();

    IndexBuffer* indexBuffer = nullptr;
    int32_t firstVertex = 0;
    int32_t lastVertex = 0;
    int32_t indexCount = 0;
    int32_t mode = GL_TRIANGLES;
    int32_t firstIndex = 0;
};
