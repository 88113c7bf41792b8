// The bodies that later pieces fill (see car_hooks.h). Until then a car has no
// weapons, no particle effects or tyre tracks, no HUD and sends nothing.

#include "physics/car_hooks.h"

#include "physics/car.h"
#include "render/particle_system.h"

// ---- weapons -------------------------------------------------------------------------

Weapon* createWeapon(const WeaponBuild&) { return nullptr; }
void deleteWeapon(Weapon*) {}
void attachWeapon(Weapon*, phys::Actor*, Car*) {}
void updateWeapon(Weapon*, bool) {}
bool weaponReloading(const Weapon*) { return false; }
void setWeaponReloading(Weapon*, bool) {}
int weaponShotCount(const Weapon*) { return 0; }
void setWeaponShotCount(Weapon*, int) {}
int weaponAmmo(const Weapon*) { return 0; }
uint32_t weaponRandomCursor(const Weapon*) { return 0; }
void weaponApplySpread(Weapon*, Vec3&, Vec3&) {}

// ---- particle effects and tyre tracks -----------------------------------------------

Renderer* createParticleRenderer(bool, GLenum) { return nullptr; }
Node* createTyreSmoke(AgeiaSim*, Car&, const Vec3&) { return nullptr; }
void endSmoke(Node* smoke)
{
    // It stops making particles and ends once the last has faded.
    if (auto* s = smoke ? dynamic_cast<ParticleSystem*>(smoke->controller) : nullptr)
        s->continuous = false;
}
bool isSmokePaused(const Node*) { return true; }
void setSmokePaused(Node*, bool) {}
void restartSmoke(Node*, float) {}
void setSmokeLifetime(Node*, float) {}
void setSmokeRecycle(Node*, bool) {}
void setSmokeMaterial(Node*, Material*) {}
void startTrack(TrackLayer&, const Vec3&) {}
bool addTrackPoint(TrackLayer&, const Vec3&, const Vec3&, float) { return true; }
void endTrack(TrackLayer&) {}

// ---- HUD ------------------------------------------------------------------------------

void setAmmoCounter(int, int, int, bool, bool, const std::string&) {}
void setCenterMessage(const std::string&, const std::string&) {}

// ---- game connection -----------------------------------------------------------------

void sendShot(const ShotMessage&) {}
void sendBreak(int) {}
void sendDamage(float) {}
void reportLocalDeath(int) {}

// ---- car damage, the deformable body and the debug overlay ------------------------------

// updateDamageSmoke, updateDeformation, deleteDeformableMesh, Car::explode,
// Car::setupDeformation, CarListener::onHit, CarListener::onContact, wheelForcesTweak
// and addDebugArrow: car_damage.cpp.
