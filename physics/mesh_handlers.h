#pragma once
// Registries of cooked physics meshes and heightfields by name (the scene file's path,
// "/" and the mesh name), so that every later build of the same file reuses them. They
// have no generators: an entry whose object was purged cannot be rebuilt.
//
// Objects are released through AgeiaSim::sdk. A mesh that live shapes still use is not
// released by remove or purge: it waits, and the next purge releases it once its last
// shape has gone. clear hands every waiting mesh to the SDK, which frees it when its
// last shape goes.

#include <string>
#include <vector>

#include "core/registry.h"
#include "platform/physics/mesh.h"

namespace mesh_registry_detail {
// Releases the object when no shape uses it, else keeps it for a later flush.
template <class T>
struct Releaser {
    static std::vector<T*>& waiting()
    {
        static std::vector<T*> list;
        return list;
    }
    static void release(T* object, const char* registry);
    // Releases every waiting object that no shape uses any more; with force, all of them.
    static void flush(bool force);
};
}  // namespace mesh_registry_detail

template <class Derived, class T>
class MeshRegistry : public ResourceHandler<Derived, T> {
    using Base = ResourceHandler<Derived, T>;

public:
    static void freeObject(T* object, Generator<T>*)
    {
        mesh_registry_detail::Releaser<T>::release(object, Derived::NAME);
    }

    static bool install(const std::string& name, T* object) { return Base::install(name, object); }
    static bool install(const std::string&, Generator<T>*) = delete;

    // An unknown name gives null without a message (the builder then cooks the mesh).
    static T* aquire(const std::string& name)
    {
        const int i = Base::find(name);
        return i < 0 ? nullptr : Base::aquireAt(i, name);
    }

    static void purge()
    {
        Base::purge();
        mesh_registry_detail::Releaser<T>::flush(false);
    }
    static void clear()
    {
        Base::clear();
        mesh_registry_detail::Releaser<T>::flush(true);
    }
    // Objects taken out of the registry while shapes still used them.
    static std::size_t waitingCount() { return mesh_registry_detail::Releaser<T>::waiting().size(); }
};

class ConvexMeshHandler : public MeshRegistry<ConvexMeshHandler, phys::ConvexMesh> {
public:
    static constexpr const char* NAME = "ConvexMeshHandler";
};

class TriangleMeshHandler : public MeshRegistry<TriangleMeshHandler, phys::TriangleMesh> {
public:
    static constexpr const char* NAME = "TriangleMeshHandler";
};

class HeightFieldHandler : public MeshRegistry<HeightFieldHandler, phys::HeightField> {
public:
    static constexpr const char* NAME = "HeightFieldHandler";
};

// The game's teardown, before the SDK is released: purge, debug and clear of the
// convex-mesh, triangle-mesh and heightfield registries, in that order.
void teardownMeshRegistries();
