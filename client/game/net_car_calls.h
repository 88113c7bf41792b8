#pragma once
// What the packet handler asks of a car beyond client/game/car_calls.h: the network's state,
// damage, turret, triggers and weapons of a remote car, and the own car's controls.
// Each does nothing for a null car.

#include <cstdint>

#include "core/math.h"
#include "physics/body_state.h"

class Car;

namespace phys {
class Actor;
}

phys::Actor* carCarrierActor(const Car* car);
// Places the car's body at the state (the parts follow by themselves).
void setCarBodyState(Car* car, const BodyState& state);
void applyCarDamage(Car* car, float amount);
// The turret breaks off (its joint breaks).
void breakCarTurret(Car* car);
void setCarTrigger(Car* car, int hardpoint, bool down);
bool carHasWeapon(const Car* car, int hardpoint);
void setCarWeaponCounters(Car* car, int hardpoint, int32_t shots, int32_t randomCursor);
void carRemoteShot(Car* car, int hardpoint, const Vec3& origin, const Vec3& velocity, const Vec3& advancedOrigin);
void sendCarCeaseFire(Car* car);
void setCarSteering(Car* car, bool left, bool right, bool handbrake);
// Turret::setAim on the car's turret, when it has one.
void setCarTurretAim(Car* car, float yaw, float pitch);
// The control bits of ID_POSITION: brake, throttle, left, right, handbrake.
uint8_t carControlBits(const Car* car);

// The debug overlay's arrow.
void addNetDebugArrow(const Vec3& from, const Vec3& to, const Vec3& colour);
