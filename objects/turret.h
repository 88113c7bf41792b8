#pragma once
// A car's turret: the base turns about the car's up axis (yaw), the gun tilts on the
// base about the car's side axis (pitch), each body held by a driven D6 joint. Aiming
// moves the drives' targets a little every step, so the bodies follow through the
// physics (they collide, wobble and can be shot off). The yaw joint of the local car is
// breakable; a broken or released yaw joint lets the turret fall off.

#include "core/math.h"
#include "platform/physics/joint.h"
#include "platform/physics/shape.h"

class ConfigFile;

namespace phys {
class Actor;
}  // namespace phys

// The per-step aim arithmetic (degrees), apart from the joints.
struct TurretAim {
    float yaw = 0;
    float pitch = 0;
    float targetYaw = 0;
    float targetPitch = 0;
};
// yaw brought into (-360, 360) and then within 180 of the target (the short way);
// targets that are not finite are replaced by where the turret points.
void wrapYaw(TurretAim& a);
// One step toward the targets with rate k per second, or at once when snapping.
void stepAim(TurretAim& a, float k, bool snap);

class Turret {
public:
    // description: five Vec3s; the second and third are the hardpoints (relative to the
    // mount, body frame), the fifth the gun offset. boxes: one per hardpoint.
    Turret(const float description[15], phys::Actor* carBody, const phys::BoxShapeDesc boxes[2], phys::Actor* baseActor,
           bool local, ConfigFile& config, const Vec3& mountPoint);
    Turret(const Turret&) = delete;
    Turret& operator=(const Turret&) = delete;

    // One game step of aiming; nothing while the yaw joint is gone.
    void aim();
    // Makes the yaw joint anew (after a spawn, and at construction).
    void fixJoint(phys::Actor* carBody);
    // Releases the yaw joint: the turret falls off.
    void breakJoint();
    // Releases both joints and both bodies.
    void release();
    // The targets as another player's car sends them; values that are not finite are
    // ignored.
    void setTargets(float yawDegrees, float pitchDegrees);
    // Where another player's turret points as its owner's game reports it: the drives turn
    // to it at once (the owner's turret already eased or snapped there), so the gun fires
    // where the owner's did. The pitch is held to the turret's range; values that are not
    // finite are ignored.
    void setAim(float yawDegrees, float pitchDegrees);

    float maxPitch = 0;
    float minPitch = 0;
    float breakForce = 0;
    float breakTorque = 0;
    float slowDown = 0;
    float spring = 0;
    float maxForce = 0;
    float damping = 0;
    float pitch = 0;
    float yaw = 0;
    phys::Actor* base = nullptr;
    phys::Actor* gun = nullptr;
    phys::D6JointDesc yawJointDesc;
    phys::D6Joint* yawJoint = nullptr;
    phys::D6Joint* pitchJoint = nullptr;
    float targetYaw = 0;
    float targetPitch = 0;
    Vec3 pivot;
    Vec3 mount;
    Vec3 gunPoint;
    bool broken = false;
    bool isLocal = false;

private:
    void rewriteDrive(phys::D6Joint* joint, float f, float g, float h);
};

// Lowest slow-down the aim rate divides by (a sum of weapon values can reach zero).
constexpr float MIN_SLOW_DOWN = 0.05f;
