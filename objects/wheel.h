#pragma once
// One wheel of a car, in one of two forms the car chooses:
// - the jointed wheel of the local car: an actor of its own (a ring of eight spheres on
//   a material without friction along the rolling direction) held to the body by a D6
//   joint whose position drive is the suspension. It never turns about its axle; the
//   drive, brake and extra cornering forces are the ones updateForces applies, from the
//   contact forces its listener collects;
// - the wheel-shape wheel of a remote car: a raycast wheel on the car's carrier actor,
//   driven by motor and brake torques; the wheel reads its contact back.
// Both keep the grip state with hysteresis, steer, and roll their visual node.

#include <cstdint>

#include "core/math.h"
#include "render/node.h"

class ConfigFile;

namespace phys {
class Actor;
class D6Joint;
class Scene;
class WheelShape;
}  // namespace phys

// The grip state machine of one step (shared by both forms).
struct GripInput {
    bool contact = false;
    Vec3 lateralForce;
    float sideSpeed = 0;
    bool handbrake = false;
    bool back = false;
    float groundSpeedSq = 0;  // |vt|^2
    float now = 0;
    float gainGripVelocity = 0;
    float looseGripVelocity = 0;
    float maxFrictionForce = 0;
};
struct GripState {
    bool grip = false;
    bool sliding = false;
    float slideTime = 0;
};
// Grip changes only in steps with contact and a lateral force: lost above the loose
// speed or the friction bound, regained below the gain speed and the bound; a handbrake
// slide of a back wheel forces sliding for at least 0.1 s.
void updateGrip(GripState& state, const GripInput& in);

// What the jointed wheel's force law puts on the wheel actor in one step.
struct JointedForceInput {
    bool contact = false;
    bool grip = false;
    bool front = false;
    bool reversing = false;
    Vec3 normalForce;       // already clamped
    Vec3 lateralForce;      // already clamped
    Vec3 longitudinalForce; // already clamped
    Vec3 sideAxis;          // s' : the axle on the contact plane
    Vec3 groundVelocity;    // vt
    float motorInput = 0;
    float brakeInput = 0;
    float frictionFactor = 0;
    float slipFrictionFactor = 0;
    float tractionFactor = 0;
    float maxTractionForce = 0;
    // The mass that one step of braking may bring to rest at the wheel; 0: no bound.
    float brakeMass = 0;
};
struct JointedForces {
    Vec3 lateral;  // extra cornering force
    Vec3 drive;
    Vec3 brake;
};
// The friction of the wheel's material along the rolling direction is zero, so the
// contact report has almost no longitudinal force to brake with; the brake works on at
// least this fraction of the normal force instead (a residual rolling friction).
constexpr float BRAKE_RESIDUAL_FRICTION = 0.05f;
JointedForces jointedWheelForces(const JointedForceInput& in);

class Wheel {
public:
    // Builds the wheel on attach at *mount (attach's frame): a wheel shape on attach with
    // shapeMode (remote cars, attach the carrier), else a jointed wheel (attach the body).
    Wheel(ConfigFile* file, phys::Actor* attach, const Vec3* mount, bool shapeMode);
    Wheel(const Wheel&) = delete;
    Wheel& operator=(const Wheel&) = delete;

    // Once per game step from Car::update, after the car has set the inputs.
    void updateForces();
    // Whether the form's physics object was made (a refused description leaves none).
    bool built() const { return wheelShape != nullptr || (actor != nullptr && joint != nullptr); }

    float steerAngle = 0;  // degrees
    bool steerPending = true;
    float shockLength = 0;
    float wheelMass = 0;
    phys::Actor* actor = nullptr;  // the jointed wheel's own actor, or the carrier
    int32_t shapeIndex = -1;
    phys::WheelShape* wheelShape = nullptr;
    Node* node = nullptr;  // set by the car
    bool front = false;
    bool contact = false;
    bool onHeightfield = false;
    bool touchesDynamic = false;
    Vec3 normalForce;
    Vec3 lateralForce;
    Vec3 longitudinalForce;
    float rollAngle = 0;  // degrees
    float rollRate = 0;   // degrees per second
    float wheelRadius = 0;
    float wheelWidth = 0;
    Vec3 mountPosition;
    bool handbrakeInput = false;
    bool grip = false;
    bool sliding = false;
    float slideTime = 0;
    float sideSpeed = 0;
    phys::D6Joint* joint = nullptr;
    bool left = false;
    float motorInput = 0;
    float brakeInput = 0;
    bool reversing = false;
    float looseGripVelocity = 0;
    float gainGripVelocity = 0;
    float frictionFactor = 0;
    float slipFrictionFactor = 0;
    float tractionFactor = 0;
    float maxFrictionForce = 0;
    float maxTractionForce = 0;
    float maxNormalForce = 0;

    // The body the wheel hangs on (its mass bounds the brake of one step).
    phys::Actor* attachActor = nullptr;

private:
    void buildShape(const Pose& attachPose, float spring, float damper);
    void buildJointed(const Pose& attachPose, float spring, float damper, float turnMaxForce, float turnSpring,
                      float turnDamping);
};

// The contact listener of a jointed wheel's node: sums the contact forces of the step
// into the wheel's normal, lateral and longitudinal forces.
class WheelContactListener : public ContactListener {
public:
    explicit WheelContactListener(Wheel* w) : wheel(w) {}
    void onContact(const phys::ContactPair& pair, uint32_t events, Node* other, bool isFirst) override;

    Wheel* wheel = nullptr;  // not owned
};

// The rotation of a wheel's visual for its roll and (wheel shapes) its steering.
Pose wheelVisualRotation(bool left, float steerDegrees, float rollDegrees);
