#pragma once
// D6 joints: six degrees of freedom between two actors (or an actor and the world), each
// locked, limited or free, with spring-damper drives, limit planes, projection and
// breaking.
//
// The joint frame of actor i: origin localAnchor[i], x axis localAxis[i] (the primary
// axis), y axis localNormal[i], z axis their cross product, all in that actor's frame
// (world frame for a null actor). Linear motions are along the axes of actor 0's frame;
// twist turns about x, swing 1 about y, swing 2 about z.

#include <cstdint>

#include "platform/physics/types.h"

namespace phys {

class Actor;
class Scene;

enum class D6Motion { Locked, Limited, Free };

enum D6DriveType : uint32_t {
    DRIVE_POSITION = 1 << 0,  // the spring pulls toward the drive position or orientation
    DRIVE_VELOCITY = 1 << 1,  // the damper pulls toward the drive velocity (else toward rest)
};

// A drive: force = spring x (target - position) + damping x (target velocity - velocity),
// bounded by forceLimit. Negative values are refused.
struct JointDriveDesc {
    uint32_t driveType = 0;
    float spring = 0;
    float damping = 0;
    float forceLimit = MAX_REAL;
};

// A limit; with spring above 0 it is soft (spring and damping push back when beyond it).
struct JointLimitSoftDesc {
    float value = 0;
    float restitution = 0;
    float spring = 0;
    float damping = 0;
};

struct JointLimitSoftPairDesc {
    JointLimitSoftDesc low;
    JointLimitSoftDesc high;
};

enum class JointProjectionMode { None, PointMinDist };

enum JointFlag : uint32_t {
    JOINT_COLLISION_ENABLED = 1 << 1,  // the two actors still collide with each other
    JOINT_VISUALIZATION = 1 << 2,
};

enum D6JointFlag : uint32_t {
    D6_SLERP_DRIVE = 1 << 0,  // the slerp drive replaces the swing and twist drives
    D6_GEAR_ENABLED = 1 << 1,  // kept, no effect
};

enum class JointState { Unbound, Simulating, Broken };

struct D6JointDesc {
    Actor* actor[2] = {nullptr, nullptr};
    Vec3 localNormal[2] = {{1, 0, 0}, {1, 0, 0}};
    Vec3 localAxis[2] = {{0, 0, 1}, {0, 0, 1}};
    Vec3 localAnchor[2];
    float maxForce = MAX_REAL;  // breaking force and torque; MAX_REAL: unbreakable
    float maxTorque = MAX_REAL;
    uint32_t jointFlags = JOINT_VISUALIZATION;
    void* userData = nullptr;
    const char* name = nullptr;

    D6Motion xMotion = D6Motion::Free;
    D6Motion yMotion = D6Motion::Free;
    D6Motion zMotion = D6Motion::Free;
    D6Motion swing1Motion = D6Motion::Free;
    D6Motion swing2Motion = D6Motion::Free;
    D6Motion twistMotion = D6Motion::Free;

    JointLimitSoftDesc linearLimit;  // distance along each limited linear axis
    JointLimitSoftDesc swing1Limit;  // radians
    JointLimitSoftDesc swing2Limit;
    JointLimitSoftPairDesc twistLimit;

    JointDriveDesc xDrive, yDrive, zDrive;
    JointDriveDesc swingDrive, twistDrive;
    JointDriveDesc slerpDrive;

    Vec3 drivePosition;     // in actor 0's joint frame
    Quat driveOrientation;  // of actor 1's joint frame relative to actor 0's
    Vec3 driveLinearVelocity;
    Vec3 driveAngularVelocity;

    JointProjectionMode projectionMode = JointProjectionMode::None;
    float projectionDistance = 0.1f;
    float projectionAngle = 0.0872f;
    float gearRatio = 1;
    uint32_t flags = 0;  // D6JointFlag
};

// Fill a description's local anchors (axes and normals) from one world anchor (axis),
// using its actors' current poses; a null actor takes the world value.
void setJointGlobalAnchor(D6JointDesc& desc, const Vec3& anchor);
void setJointGlobalAxis(D6JointDesc& desc, const Vec3& axis);
// Two unit vectors perpendicular to n and to each other; n need not be unit (zero: x and z).
void normalToTangents(const Vec3& n, Vec3& t1, Vec3& t2);

class D6Joint {
public:
    virtual Scene& getScene() const = 0;
    virtual void getActors(Actor** actor0, Actor** actor1) const = 0;
    // Replace every setting, the actors and anchors included; refused (joint unchanged)
    // when the description is not valid.
    virtual bool loadFromDesc(const D6JointDesc& desc) = 0;
    // The current settings, drive targets included.
    virtual void saveToDesc(D6JointDesc& desc) const = 0;

    virtual void setDrivePosition(const Vec3& p) = 0;
    virtual void setDriveOrientation(const Quat& q) = 0;  // normalised; zero refused
    virtual void setDriveLinearVelocity(const Vec3& v) = 0;
    virtual void setDriveAngularVelocity(const Vec3& w) = 0;

    // The joint breaks when its force exceeds maxForce or its torque maxTorque (about the
    // anchor); it then stops acting and reports Broken until released.
    virtual void setBreakable(float maxForce, float maxTorque) = 0;
    virtual void getBreakable(float& maxForce, float& maxTorque) const = 0;
    virtual JointState getState() const = 0;

    // The point, given in world space now, rides on actor 1 (or 0); each plane, given by a
    // world normal and a point on it, rides on the other actor. The point is kept on the
    // positive side (normal . (p - q) >= 0) of every plane.
    virtual void setLimitPoint(const Vec3& point, bool pointIsOnActor2 = true) = 0;
    virtual bool addLimitPlane(const Vec3& normal, const Vec3& pointInPlane, float restitution = 0) = 0;
    virtual void purgeLimitPlanes() = 0;

    void* userData = nullptr;

protected:
    D6Joint() = default;
    virtual ~D6Joint() = default;
};

}  // namespace phys
