#pragma once
// Shapes: what an actor is made of. Each shape has its own local pose, collision group,
// material, skin width, flags and user data (the game hangs its scene node there).

#include <cstdint>

#include "platform/physics/mesh.h"
#include "platform/physics/types.h"

namespace phys {

class Actor;

enum class ShapeType { Sphere, Box, Capsule, Convex, TriangleMesh, HeightField, Wheel };

enum ShapeFlag : uint32_t {
    SHAPE_VISUALIZATION = 1 << 0,
    // Contact reports of this shape's pairs carry the force of every contact point.
    SHAPE_POINT_CONTACT_FORCE = 1 << 1,
};

// Common part of every shape description.
struct ShapeDesc {
    explicit ShapeDesc(ShapeType t) : type(t) {}
    virtual ~ShapeDesc() = default;
    ShapeDesc(const ShapeDesc&) = default;
    ShapeDesc& operator=(const ShapeDesc&) = default;

    ShapeType type;
    Mat34 localPose;  // in the actor's frame
    uint32_t shapeFlags = SHAPE_VISUALIZATION;
    uint16_t group = 0;          // collision group 0..31
    uint16_t materialIndex = 0;  // index of a material of the scene
    float mass = -1;             // above 0: this shape's mass; else density x volume
    float density = 1;           // relative to the actor's density
    float skinWidth = -1;        // below 0: the SDK's skin width
    void* userData = nullptr;
    const char* name = nullptr;
};

struct SphereShapeDesc : ShapeDesc {
    SphereShapeDesc() : ShapeDesc(ShapeType::Sphere) {}
    float radius = 1;
};

struct BoxShapeDesc : ShapeDesc {
    BoxShapeDesc() : ShapeDesc(ShapeType::Box) {}
    Vec3 dimensions{1, 1, 1};  // half extents
};

// Capsule along local y: two hemispheres of `radius` whose centres lie `height` apart.
struct CapsuleShapeDesc : ShapeDesc {
    CapsuleShapeDesc() : ShapeDesc(ShapeType::Capsule) {}
    float radius = 1;
    float height = 1;
};

struct ConvexShapeDesc : ShapeDesc {
    ConvexShapeDesc() : ShapeDesc(ShapeType::Convex) {}
    ConvexMesh* meshData = nullptr;
};

// Triangle meshes and heightfields collide only on static or kinematic actors.
struct TriangleMeshShapeDesc : ShapeDesc {
    TriangleMeshShapeDesc() : ShapeDesc(ShapeType::TriangleMesh) {}
    TriangleMesh* meshData = nullptr;
};

// The heightfield's origin is sample (0, 0) at local (0, 0, 0); y = height x heightScale.
struct HeightFieldShapeDesc : ShapeDesc {
    HeightFieldShapeDesc() : ShapeDesc(ShapeType::HeightField) {}
    HeightField* heightField = nullptr;
    float heightScale = 1;
    float rowScale = 1;
    float columnScale = 1;
    uint16_t materialIndexHighBits = 0;
    uint16_t holeMaterial = 0;  // holes are not cut: no sample here carries that material
};

// A spring: force = spring x (target - position) - damper x velocity.
struct SpringDesc {
    float spring = 0;
    float damper = 0;
    float targetValue = 0;
};

// Tyre force as a fraction of the load over slip: rises to (extremumSlip, extremumValue),
// falls to (asymptoteSlip, asymptoteValue) and stays there. A stiffness factor of 0 turns
// that direction's force off; any other value leaves the curve as it is.
struct TireFunctionDesc {
    float extremumSlip = 1.0f;
    float extremumValue = 0.02f;
    float asymptoteSlip = 2.0f;
    float asymptoteValue = 0.01f;
    float stiffnessFactor = 1000000.0f;
    // The curve's value at |slip|.
    float evaluate(float slip) const;
};

enum WheelShapeFlag : uint32_t {
    // The suspension pushes along the wheel's suspension axis, not the contact normal.
    WHEEL_AXIS_CONTACT_NORMAL = 1 << 0,
};

// A raycast wheel. Its local pose is the top of the suspension: the wheel hangs along
// local -y, its axle is local x, it rolls along local z (positive motor torque drives
// toward +z). The steer angle turns it about local y, right-handed.
struct WheelShapeDesc : ShapeDesc {
    WheelShapeDesc() : ShapeDesc(ShapeType::Wheel) {}
    float radius = 1;
    float suspensionTravel = 1;
    SpringDesc suspension;  // targetValue 0: no force at full extension
    TireFunctionDesc longitudinalTireForceFunction;
    TireFunctionDesc lateralTireForceFunction;
    float inverseWheelMass = 1;  // the wheel's spin inertia is radius^2 / inverseWheelMass
    uint32_t wheelFlags = 0;
    float motorTorque = 0;
    float brakeTorque = 0;
    float steerAngle = 0;  // radians
};

// What a wheel touched in the last step. Directions are unit vectors; impulses are those
// of one step; forces and impulses act on the wheel's actor.
struct WheelContactData {
    Vec3 contactPoint;
    Vec3 contactNormal;
    Vec3 longitudinalDirection;
    Vec3 lateralDirection;
    float contactForce = 0;  // suspension force
    float longitudinalSlip = 0;
    float lateralSlip = 0;  // radians
    float longitudinalImpulse = 0;
    float lateralImpulse = 0;
    uint16_t otherShapeMaterialIndex = 0;
    float contactPosition = 0;  // distance of the wheel centre below the suspension top
};

class SphereShape;
class BoxShape;
class CapsuleShape;
class ConvexShape;
class TriangleMeshShape;
class HeightFieldShape;
class WheelShape;

class Shape {
public:
    virtual Actor& getActor() const = 0;
    virtual ShapeType getType() const = 0;
    // The shape as its own kind, or null.
    virtual SphereShape* isSphere() { return nullptr; }
    virtual BoxShape* isBox() { return nullptr; }
    virtual CapsuleShape* isCapsule() { return nullptr; }
    virtual ConvexShape* isConvexMesh() { return nullptr; }
    virtual TriangleMeshShape* isTriangleMesh() { return nullptr; }
    virtual HeightFieldShape* isHeightField() { return nullptr; }
    virtual WheelShape* isWheel() { return nullptr; }

    // Collision group 0..31; a change acts on the next step; larger values are refused.
    virtual void setGroup(uint16_t group) = 0;
    virtual uint16_t getGroup() const = 0;
    // Material index of the scene; an unknown index is refused.
    virtual void setMaterial(uint16_t index) = 0;
    virtual uint16_t getMaterial() const = 0;
    // Contact tolerance; kept and reported back, the geometry is never inflated by it.
    virtual void setSkinWidth(float width) = 0;
    virtual float getSkinWidth() const = 0;
    virtual void setFlag(ShapeFlag flag, bool on) = 0;
    virtual bool getFlag(ShapeFlag flag) const = 0;

    // Pose in the actor's frame, and in the world.
    virtual void setLocalPose(const Mat34& pose) = 0;
    virtual Mat34 getLocalPose() const = 0;
    virtual Mat34 getGlobalPose() const = 0;
    virtual Vec3 getGlobalPosition() const = 0;
    // Exact world-space box of the shape (a wheel: the sphere at its current centre).
    virtual void getWorldBounds(Bounds3& out) const = 0;
    // True when the shape and the sphere overlap (touching counts). Wheels never overlap.
    virtual bool checkOverlapSphere(const Sphere& sphere) const = 0;

    void setUserData(void* data) { userData = data; }
    void* getUserData() const { return userData; }
    void setName(const char* n) { shapeName = n; }
    const char* getName() const { return shapeName; }

    void* userData = nullptr;

protected:
    Shape() = default;
    virtual ~Shape() = default;
    const char* shapeName = nullptr;
};

class SphereShape : public Shape {
public:
    // Takes effect at once, also for the actor's collisions of the next step; mass unchanged.
    virtual void setRadius(float radius) = 0;
    virtual float getRadius() const = 0;
};

class BoxShape : public Shape {
public:
    virtual void setDimensions(const Vec3& halfExtents) = 0;
    virtual Vec3 getDimensions() const = 0;
};

class CapsuleShape : public Shape {
public:
    virtual float getRadius() const = 0;
    virtual float getHeight() const = 0;
};

class ConvexShape : public Shape {
public:
    virtual ConvexMesh& getConvexMesh() const = 0;
};

class TriangleMeshShape : public Shape {
public:
    virtual TriangleMesh& getTriangleMesh() const = 0;
};

class HeightFieldShape : public Shape {
public:
    virtual HeightField& getHeightField() const = 0;
    virtual float getHeightScale() const = 0;
    virtual float getRowScale() const = 0;
    virtual float getColumnScale() const = 0;
};

class WheelShape : public Shape {
public:
    virtual void setRadius(float radius) = 0;
    virtual float getRadius() const = 0;
    virtual void setSuspensionTravel(float travel) = 0;
    virtual float getSuspensionTravel() const = 0;
    // Negative spring or damper values are refused.
    virtual void setSuspension(const SpringDesc& spring) = 0;
    virtual SpringDesc getSuspension() const = 0;
    virtual void setLongitudinalTireForceFunction(const TireFunctionDesc& f) = 0;
    virtual TireFunctionDesc getLongitudinalTireForceFunction() const = 0;
    virtual void setLateralTireForceFunction(const TireFunctionDesc& f) = 0;
    virtual TireFunctionDesc getLateralTireForceFunction() const = 0;
    virtual void setInverseWheelMass(float inverseMass) = 0;
    virtual float getInverseWheelMass() const = 0;
    virtual void setWheelFlags(uint32_t flags) = 0;
    virtual uint32_t getWheelFlags() const = 0;
    // Torques act from the next step on and wake the actor; non-finite values are refused.
    virtual void setMotorTorque(float torque) = 0;
    virtual float getMotorTorque() const = 0;
    virtual void setBrakeTorque(float torque) = 0;  // negative values are refused
    virtual float getBrakeTorque() const = 0;
    virtual void setSteerAngle(float radians) = 0;
    virtual float getSteerAngle() const = 0;
    // Spin speed of the wheel about its axle (rad/s).
    virtual void setAxleSpeed(float speed) = 0;
    virtual float getAxleSpeed() const = 0;
    // The shape the wheel touched in the last step with the contact's data, or null
    // (data then zero).
    virtual Shape* getContact(WheelContactData& data) const = 0;
};

}  // namespace phys
