/*
 * Small functions that reach into a Car, its turret and its weapons, so that callers need only a
 * forward declaration of Car. The setters silently skip a null car, a missing turret or weapon and
 * a hardpoint outside 0-2, and the queries answer null, false or 0 instead.
 */
#include "client/game/net_car_calls.h"

#include "protocol/messages.h"
#include "objects/car.h"
#include "objects/debug_overlay.h"
#include "objects/turret.h"
#include "objects/weapon.h"

namespace {
bool hardpoint(int h) { return h >= 0 && h < 3; }
}  // namespace

phys::Actor* carCarrierActor(const Car* car) { return car ? car->carrierActor : nullptr; }

void setCarBodyState(Car* car, const BodyState& state)
{
    // A state with a value that is not finite is dropped whole, and the body keeps the one it has.
    if (car && state.isFinite())
        car->setBodyState(state, false);
}

void applyCarDamage(Car* car, float amount)
{
    if (car)
        car->applyDamage(amount, nullptr);
}

void breakCarTurret(Car* car)
{
    if (car && car->turret)
        car->turret->breakJoint();
}

void setCarTrigger(Car* car, int h, bool down)
{
    if (car && hardpoint(h))
        car->triggers[h] = down;
}

// The index is tested before the array is read. The weapon functions below rely on this one test
// for the null car, the bad index and the empty hardpoint.
bool carHasWeapon(const Car* car, int h) { return car && hardpoint(h) && car->weapons[h] != nullptr; }

void setCarWeaponCounters(Car* car, int h, int32_t shots, int32_t randomCursor)
{
    // The conversion to unsigned wraps, so a cursor of -1 becomes 4294967295.
    if (carHasWeapon(car, h))
        car->weapons[h]->setShotState(shots, static_cast<uint32_t>(randomCursor));
}

void carRemoteShot(Car* car, int h, const Vec3& origin, const Vec3& velocity, const Vec3& advancedOrigin)
{
    if (carHasWeapon(car, h))
        car->weapons[h]->setRemoteShot(origin, velocity, advancedOrigin);
}

void sendCarCeaseFire(Car* car)
{
    if (car)
        car->sendCeaseFire();
}

void setCarTurretAim(Car* car, float yaw, float pitch)
{
    if (car && car->turret)
        car->turret->setAim(yaw, pitch);
}

void setCarSteering(Car* car, bool left, bool right, bool handbrake)
{
    if (!car)
        return;
    car->steerLeft = left;
    car->steerRight = right;
    car->handbrake = handbrake;
}

uint8_t carControlBits(const Car* car)
{
    if (!car)
        return 0;
    // Brake suppresses throttle, and left and right together cancel out: with all four held only
    // the brake bit is set.
    uint8_t bits = 0;
    if (car->brake)
        bits |= protocol::CONTROL_BRAKE;
    if (car->throttle && !car->brake)
        bits |= protocol::CONTROL_THROTTLE;
    if (car->steerLeft && !car->steerRight)
        bits |= protocol::CONTROL_STEER_LEFT;
    if (car->steerRight && !car->steerLeft)
        bits |= protocol::CONTROL_STEER_RIGHT;
    if (car->handbrake)
        bits |= protocol::CONTROL_HANDBRAKE;
    return bits;
}

void addNetDebugArrow(const Vec3& from, const Vec3& to, const Vec3& colour)
{
    DebugOverlay::addArrow(from, to, colour);
}
