// The bodies that later pieces fill (see car_hooks.h). Until then a car has no
// weapons, no particle effects or tyre tracks, no HUD, sends nothing, does not dent,
// does not explode and takes no damage from hits and contacts.

#include "physics/car_hooks.h"

#include "physics/car.h"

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
void endSmoke(Node*) {}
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

// ---- car damage and the deformable body -----------------------------------------------

void updateDamageSmoke(Car&) {}
void updateDeformation(Car&) {}
void deleteDeformableMesh(DeformableMesh*) {}

// damage: the blast, fireball, die sound, wreck material and wreck smoke.
void Car::explode() {}
// deformation: the deformable body mesh, keyed by bodyMeshName and bodyVertexCount.
void Car::setupDeformation(bool) {}
// damage: projectile hits on the body.
void CarListener::onHit(const phys::RaycastHit&, Node*, phys::Actor*, bool) {}
// damage: collision damage, crash and grind sounds, dents.
void CarListener::onContact(const phys::ContactPair&, uint32_t, Node*, bool) {}

// ---- debug overlay --------------------------------------------------------------------

float wheelForcesTweak() { return 0; }
void addDebugArrow(const Vec3&, const Vec3&, const Vec3&) {}
