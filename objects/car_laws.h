#pragma once
// The car's driving laws, apart from the physics: steering, engine and brake, the
// hand-over to an axle, the engine sound's pitch, skid sounds and radiation. Car::update
// applies them every step.

struct SteerInput {
    float steer = 0;  // degrees, the current angle
    bool left = false;
    bool right = false;
    bool handbrake = false;
    float forwardSpeed = 0;
    float maxTurn = 0, minTurn = 0, turnSpeed = 0, turnDiminish = 0;
};
// The steering angle after one step: toward the larger of maxTurn and minTurn (right
// wins over left), slower at speed, twice as fast with the handbrake, four times as
// fast back to straight.
float steerStep(const SteerInput& in);

struct DriveInput {
    bool brake = false;
    bool throttle = false;
    bool handbrake = false;
    float forwardSpeed = 0;
    float topSpeed = 1;
    float engineTorque = 0, brakeTorque = 0, reverseTorque = 0;
};
struct DriveOutput {
    float brake = 0;  // per wheel, already scaled for the wheels
    float motor = 0;
    bool reversing = false;
};
DriveOutput driveLaw(const DriveInput& in);

// The factors of an axle's two wheels: a wheel whose partner has no contact gets twice
// the inputs.
void axleFactors(bool firstContact, bool secondContact, float& first, float& second);

struct EngineInput {
    float pitch = 0;         // smoothed pitch of the step before
    float forwardSpeed = 0;
    float lastSpeed = 0;
    bool throttle = false;
    bool brake = false;
    bool grounded = false;   // a back wheel touches something
    float topSpeed = 1;
};
// The engine sound's pitch target of one step (through the gears, revving in the air,
// the idle floor rising with speed).
float enginePitchTarget(const EngineInput& in);
// The smoothed pitch after one step.
float enginePitchStep(const EngineInput& in);

// The smoothed skid level after one step, at most 2.
float skidStep(float level, float sum);

// Damage of one step at distance r from the centre of a safe zone of that radius; 0
// inside (and for a radius that is not positive).
float radiationDamage(float distance, float radius, float maxHealth);
