#include "client/car_calls.h"

// Filled by the cars: until they exist no car is made, and each call has nothing to act on.

Car* createCar(AgeiaSim*, const std::string&, const WeaponNames&, const Vec3&, const char*, int) { return nullptr; }
void deleteCar(Car*) {}

void buildCar(Car*, AgeiaSim*, const std::string&, const Vec3&) {}
void buildTurret(Car*, AgeiaSim*, const WeaponNames&) {}
void spawnCarAt(Car*, const Pose&) {}
void updateCar(Car*) {}
bool isCarNearPoint(const Car*, const Vec3&, float) { return false; }

CarView viewCar(const Car*) { return CarView{}; }
void setCarDead(Car*, bool) {}
void setCarDeathTime(Car*, float) {}
void setCarInputEnabled(Car*, bool) {}
void setCarRadiationRadius(Car*, float) {}
void clearCarControls(Car*) {}
void setTurretTargets(Car*, float, float) {}
void setDamageSmokeRecycle(Car*, bool) {}
