#pragma once
// Intrusive reference count: holders add and drop references; the object deletes
// itself when the last one goes.

class RefCounted {
public:
    virtual ~RefCounted() = default;
    void addRef() { ++refCount; }
    void dropRef()
    {
        if (--refCount <= 0)
            delete this;
    }
    int refs() const { return refCount; }

protected:
    RefCounted() = default;
    RefCounted(const RefCounted&) : refCount(0) {}
    RefCounted& operator=(const RefCounted&) { return *this; }

private:
    int refCount = 0;
};

// Holds one reference for as long as it lives.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(T* p) : ptr(p) { if (ptr) ptr->addRef(); }
    Ref(const Ref& o) : Ref(o.ptr) {}
    Ref(Ref&& o) noexcept : ptr(o.ptr) { o.ptr = nullptr; }
    ~Ref() { if (ptr) ptr->dropRef(); }
    Ref& operator=(Ref o) noexcept
    {
        T* t = ptr;
        ptr = o.ptr;
        o.ptr = t;
        return *this;
    }
    T* get() const { return ptr; }
    T* operator->() const { return ptr; }
    T& operator*() const { return *ptr; }
    explicit operator bool() const { return ptr != nullptr; }

private:
    T* ptr = nullptr;
};
