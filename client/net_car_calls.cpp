#include "client/net_car_calls.h"

// Filled when the car code offers these; until then a car has nothing to act on.

phys::Actor* carCarrierActor(const Car*) { return nullptr; }
void setCarBodyState(Car*, const BodyState&) {}
void applyCarDamage(Car*, float) {}
void breakCarTurret(Car*) {}
void setCarTrigger(Car*, int, bool) {}
bool carHasWeapon(const Car*, int) { return false; }
void setCarWeaponCounters(Car*, int, int32_t, int32_t) {}
void carRemoteShot(Car*, int, const Vec3&, const Vec3&, const Vec3&) {}
void sendCarCeaseFire(Car*) {}
void setCarSteering(Car*, bool, bool, bool) {}
uint8_t carControlBits(const Car*) { return 0; }

void addNetDebugArrow(const Vec3&, const Vec3&, const Vec3&) {}
