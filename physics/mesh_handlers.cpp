/*
 * Frees physics meshes through the SDK, or parks them while shapes still use them. release either
 * passes an object to the SDK call for its type or puts it on that type's static waiting list, and
 * flush walks the list later. teardownMeshRegistries reaches both through the registries' purge
 * and clear, so it has to run while AgeiaSim::sdk is still set.
 */
#include "physics/mesh_handlers.h"

#include "core/trace.h"
#include "physics/ageia_sim.h"

namespace mesh_registry_detail {

namespace {
void releaseWith(phys::PhysicsSdk& sdk, phys::ConvexMesh& m) { sdk.releaseConvexMesh(m); }
void releaseWith(phys::PhysicsSdk& sdk, phys::TriangleMesh& m) { sdk.releaseTriangleMesh(m); }
void releaseWith(phys::PhysicsSdk& sdk, phys::HeightField& m) { sdk.releaseHeightField(m); }
}  // namespace

template <class T>
void Releaser<T>::release(T* object, const char* registry)
{
    if (!object)
        return;
    if (!AgeiaSim::sdk) {
        // Without the SDK its meshes are gone already.
        TraceScope trace(registry);
        trace << "no physics SDK to release a mesh with" << std::endl;
        return;
    }
    if (object->getReferenceCount() > 0) {
        TraceScope trace(registry);
        trace << "mesh still used by " << object->getReferenceCount() << " shapes, released later" << std::endl;
        waiting().push_back(object);
        return;
    }
    releaseWith(*AgeiaSim::sdk, *object);
}

template <class T>
void Releaser<T>::flush(bool force)
{
    auto& list = waiting();
    for (std::size_t i = 0; i < list.size();) {
        T* object = list[i];
        if (AgeiaSim::sdk && (force || object->getReferenceCount() == 0)) {
            // Erasing moves the next object into slot i, so i advances only past an object that
            // stays: with [A, B] and A unused, B is looked at next, again at index 0.
            list.erase(list.begin() + static_cast<long>(i));
            releaseWith(*AgeiaSim::sdk, *object);
        } else if (!AgeiaSim::sdk) {
            list.erase(list.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

// The member bodies live in this file, so a further mesh type needs its own instantiation here and
// a releaseWith overload.
template struct Releaser<phys::ConvexMesh>;
template struct Releaser<phys::TriangleMesh>;
template struct Releaser<phys::HeightField>;

}  // namespace mesh_registry_detail

void teardownMeshRegistries()
{
    ConvexMeshHandler::purge();
    ConvexMeshHandler::debug();
    ConvexMeshHandler::clear();
    TriangleMeshHandler::purge();
    TriangleMeshHandler::debug();
    TriangleMeshHandler::clear();
    HeightFieldHandler::purge();
    HeightFieldHandler::debug();
    HeightFieldHandler::clear();
}
