#pragma once
// Actors: static (no body), dynamic or kinematic rigid bodies made of shapes. The actor
// frame (what getGlobalPose gives) is kept apart from the centre of mass.

#include <cstdint>
#include <vector>

#include "platform/physics/shape.h"
#include "platform/physics/types.h"

namespace phys {

class Scene;

enum BodyFlag : uint32_t {
    BODY_DISABLE_GRAVITY = 1 << 0,
    BODY_KINEMATIC = 1 << 7,  // moved only by pose sets; pushes dynamic bodies, is never pushed
    BODY_VISUALIZATION = 1 << 8,
    BODY_ENERGY_SLEEP_TEST = 1 << 11,
};

// The body of a dynamic or kinematic actor. Damping values are coefficients per second:
// each step a velocity v becomes v / (1 + c x step).
struct BodyDesc {
    Mat34 massLocalPose;   // centre of mass and principal axes in the actor frame (if massSpaceInertia set)
    Vec3 massSpaceInertia; // zero: computed from the shapes
    float mass = 0;        // above 0: the total mass; else from the shapes and the density
    Vec3 linearVelocity;
    Vec3 angularVelocity;
    float wakeUpCounter = 0.4f;  // seconds awake before sleep may start
    float linearDamping = 0;
    float angularDamping = 0.05f;
    float maxAngularVelocity = -1;  // below 0: the SDK's 7 rad/s
    uint32_t flags = BODY_VISUALIZATION | BODY_ENERGY_SLEEP_TEST;
    float sleepLinearVelocity = -1;   // below 0: the SDK's 0.15
    float sleepAngularVelocity = -1;  // below 0: the SDK's 0.14
    uint32_t solverIterationCount = 4;
};

struct ActorDesc {
    std::vector<const ShapeDesc*> shapes;  // the actor's shapes in this order
    const BodyDesc* body = nullptr;        // null: a static actor
    float density = 0;                     // mass per volume, when the body gives no mass
    uint32_t flags = 0;
    Mat34 globalPose;
    void* userData = nullptr;
    uint16_t group = 0;  // actor group 0..31 (selects contact reports)
    const char* name = nullptr;
};

class Actor {
public:
    virtual Scene& getScene() const = 0;

    // Actor group 0..31 for contact reports; larger values are refused.
    virtual void setGroup(uint16_t group) = 0;
    virtual uint16_t getGroup() const = 0;

    // Shapes in creation order (those of the description first).
    virtual uint32_t getNbShapes() const = 0;
    virtual Shape* const* getShapes() const = 0;
    // Adds a shape (a wheel on a body, for instance); null when the description is refused.
    virtual Shape* createShape(const ShapeDesc& desc) = 0;
    virtual void releaseShape(Shape& shape) = 0;

    // Has a body (dynamic or kinematic).
    virtual bool isDynamic() const = 0;
    virtual void raiseBodyFlag(BodyFlag flag) = 0;
    virtual void clearBodyFlag(BodyFlag flag) = 0;
    virtual bool readBodyFlag(BodyFlag flag) const = 0;

    // Poses of the actor frame. Setting one places the actor there at once (queries see
    // it); a kinematic or dynamic actor keeps its velocity, so a teleport flings nothing.
    // Non-finite values and a zero quaternion are refused.
    virtual void setGlobalPose(const Mat34& pose) = 0;
    virtual void setGlobalPosition(const Vec3& position) = 0;
    virtual void setGlobalOrientationQuat(const Quat& q) = 0;  // normalised before use
    virtual Mat34 getGlobalPose() const = 0;
    virtual Vec3 getGlobalPosition() const = 0;
    virtual Mat34 getGlobalOrientation() const = 0;  // rotation only, zero translation
    virtual Quat getGlobalOrientationQuat() const = 0;

    // Mass frame. The offsets move the centre of mass and keep the inertia.
    virtual void setCMassOffsetLocalPosition(const Vec3& p) = 0;
    virtual void setCMassOffsetGlobalPosition(const Vec3& p) = 0;
    virtual Mat34 getCMassLocalPose() const = 0;
    virtual Vec3 getCMassGlobalPosition() const = 0;
    // Sets the mass; the inertia scales with it.
    virtual void setMass(float mass) = 0;
    virtual float getMass() const = 0;
    virtual Vec3 getMassSpaceInertiaTensor() const = 0;
    // Mass, centre and inertia from the shapes: each shape's own mass, else its volume x
    // its density x `density`; with totalMass above 0 all is scaled to that total.
    virtual bool updateMassFromShapes(float density, float totalMass) = 0;

    // Per-second damping coefficients (see BodyDesc); negative values are refused.
    virtual void setLinearDamping(float c) = 0;
    virtual float getLinearDamping() const = 0;
    virtual void setAngularDamping(float c) = 0;
    virtual float getAngularDamping() const = 0;
    virtual void setMaxAngularVelocity(float w) = 0;
    virtual float getMaxAngularVelocity() const = 0;

    // Velocities of the centre of mass (angular in rad/s).
    virtual void setLinearVelocity(const Vec3& v) = 0;
    virtual void setAngularVelocity(const Vec3& w) = 0;
    virtual Vec3 getLinearVelocity() const = 0;
    virtual Vec3 getAngularVelocity() const = 0;
    virtual Vec3 getPointVelocity(const Vec3& worldPoint) const = 0;

    // Applied at the centre of mass (at the point) in the next step; dynamic bodies only.
    virtual void addForce(const Vec3& f, ForceMode mode = ForceMode::Force, bool wakeup = true) = 0;
    virtual void addTorque(const Vec3& t, ForceMode mode = ForceMode::Force, bool wakeup = true) = 0;
    virtual void addForceAtPos(const Vec3& f, const Vec3& worldPos, ForceMode mode = ForceMode::Force,
                               bool wakeup = true) = 0;

    // Sleep. wakeUp keeps the body awake for at least that many seconds.
    virtual void wakeUp(float wakeCounterValue = 0.4f) = 0;
    virtual void putToSleep() = 0;
    virtual bool isSleeping() const = 0;

    // Solver iterations for the body's joints (the scene's count is the floor).
    virtual void setSolverIterationCount(uint32_t count) = 0;
    virtual uint32_t getSolverIterationCount() const = 0;

    // User data: a pointer, or an integer id stored in the same place.
    void setUserData(void* data) { userData = data; }
    void* getUserData() const { return userData; }
    void setUserId(uint32_t id) { userData = reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
    uint32_t getUserId() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(userData)); }
    void setName(const char* n) { actorName = n; }
    const char* getName() const { return actorName; }

    void* userData = nullptr;

protected:
    Actor() = default;
    virtual ~Actor() = default;
    const char* actorName = nullptr;
};

}  // namespace phys
