#pragma once
// A scene: gravity, materials, actors, joints, the group tables, stepping, contact
// reports and queries.
//
// Stepping: simulate(dt) records a step; fetchResults runs exactly one step of the
// description's maxTimestep (1/60 s) on the calling thread, then calls the contact
// report. Queries between the two see the state after the last fetch. Releases asked
// for inside a contact callback take effect when the dispatch has ended.

#include <cstdint>
#include <span>

#include "platform/physics/actor.h"
#include "platform/physics/contact.h"
#include "platform/physics/joint.h"
#include "platform/physics/material.h"
#include "platform/physics/types.h"

namespace phys {

class PhysicsSdk;

enum SceneFlag : uint32_t {
    SCENE_DISABLE_SSE = 1 << 0,
    SCENE_DISABLE_COLLISIONS = 1 << 1,
    SCENE_SIMULATE_SEPARATE_THREAD = 1 << 2,
    SCENE_ENABLE_MULTITHREAD = 1 << 3,
    SCENE_DISABLE_SCENE_MUTEX = 1 << 6,
    SCENE_FORCE_CONE_FRICTION = 1 << 7,
};

enum class PruningStructure { None, Octree, Quadtree, DynamicAabbTree, StaticAabbTree };
enum class TimeStepMethod { Fixed, Variable };
enum class SimulationType { Software, Hardware };
enum class SimulationStatus { RigidBodyFinished };

constexpr uint32_t DEFAULT_THREAD_MASK = 0x55555554;

// Pruning, subdivision, bounds, thread and flag values are kept and read back; the
// stepping is always the one described above.
struct SceneDesc {
    Vec3 gravity;
    float maxTimestep = 1.0f / 60.0f;
    uint32_t maxIter = 8;
    TimeStepMethod timeStepMethod = TimeStepMethod::Fixed;
    SimulationType simType = SimulationType::Software;
    bool groundPlane = false;
    bool boundsPlanes = false;
    bool hasMaxBounds = false;
    Bounds3 maxBounds;
    uint32_t upAxis = 0;
    uint32_t subdivisionLevel = 5;
    uint32_t flags = 0;
    PruningStructure staticStructure = PruningStructure::StaticAabbTree;
    PruningStructure dynamicStructure = PruningStructure::None;
    uint32_t internalThreadCount = 0;
    uint32_t threadMask = DEFAULT_THREAD_MASK;
    UserContactReport* userContactReport = nullptr;
};

class Scene {
public:
    virtual PhysicsSdk& getPhysicsSDK() const = 0;
    virtual void saveToDesc(SceneDesc& desc) const = 0;
    virtual uint32_t getFlags() const = 0;

    virtual void setGravity(const Vec3& g) = 0;
    virtual Vec3 getGravity() const = 0;

    // Material 0 exists from the start; new ones take the next index. Null for an
    // unknown index or a refused description.
    virtual Material* getMaterialFromIndex(uint16_t index) const = 0;
    virtual Material* createMaterial(const MaterialDesc& desc) = 0;
    virtual uint16_t getNbMaterials() const = 0;

    // Null when the description is refused (the reason goes to the output stream).
    virtual Actor* createActor(const ActorDesc& desc) = 0;
    // Also releases the actor's joints and shapes.
    virtual void releaseActor(Actor& actor) = 0;
    virtual uint32_t getNbActors() const = 0;
    virtual Actor* const* getActors() const = 0;

    virtual D6Joint* createJoint(const D6JointDesc& desc) = 0;
    virtual void releaseJoint(D6Joint& joint) = 0;
    virtual uint32_t getNbJoints() const = 0;

    // Whether shapes of two collision groups collide (symmetric, all true at first).
    virtual void setGroupCollisionFlag(uint16_t group1, uint16_t group2, bool enable) = 0;
    virtual bool getGroupCollisionFlag(uint16_t group1, uint16_t group2) const = 0;
    // Contact report flags of two actor groups (symmetric, all 0 at first).
    virtual void setActorGroupPairFlags(uint16_t group1, uint16_t group2, uint32_t flags) = 0;
    virtual uint32_t getActorGroupPairFlags(uint16_t group1, uint16_t group2) const = 0;

    virtual void setUserContactReport(UserContactReport* report) = 0;
    virtual UserContactReport* getUserContactReport() const = 0;

    // Records a step of `elapsed` seconds (a non-finite or non-positive value is refused).
    virtual void simulate(float elapsed) = 0;
    virtual void flushStream() = 0;
    // Runs the recorded step and dispatches contact reports; false when no step was
    // recorded. errorState, when given, is set to 0.
    virtual bool fetchResults(SimulationStatus status, bool block = true, uint32_t* errorState = nullptr) = 0;
    virtual bool checkResults(SimulationStatus status, bool block = false) const = 0;
    virtual void shutdownWorkerThreads() = 0;

    // The nearest shape hit by the ray within maxDist whose collision group's bit is in
    // `groups`; null when none. Rays starting inside a solid shape do not hit it. Wheel
    // shapes are never hit.
    virtual Shape* raycastClosestShape(const Ray& ray, ShapesType type, RaycastHit& hit, uint32_t groups = 0xFFFFFFFF,
                                       float maxDist = MAX_REAL, uint32_t hintFlags = 0xFFFFFFFF) const = 0;
    // Whether any such shape is hit.
    virtual bool raycastAnyShape(const Ray& ray, ShapesType type, uint32_t groups = 0xFFFFFFFF,
                                 float maxDist = MAX_REAL) const = 0;
    // Shapes overlapping the sphere, up to out.size(); returns how many were written.
    virtual uint32_t overlapSphereShapes(const Sphere& sphere, ShapesType type, std::span<Shape*> out,
                                         uint32_t activeGroups = 0xFFFFFFFF) const = 0;
    // Shapes of the active groups that lie at least partly inside all planes (see Plane),
    // up to out.size() of them; returns how many were written.
    virtual uint32_t cullShapes(std::span<const Plane> planes, ShapesType type, std::span<Shape*> out,
                                uint32_t activeGroups = 0xFFFFFFFF) const = 0;

protected:
    Scene() = default;
    virtual ~Scene() = default;
};

}  // namespace phys
