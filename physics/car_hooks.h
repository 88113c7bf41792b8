#pragma once
// What a car asks of pieces that are not in the build yet: weapons, particle effects and
// tyre tracks, the HUD, the game connection, the dents of the body mesh and the debug
// overlay. Each is one small function that does nothing (or answers as if the piece had
// nothing to offer) until that piece fills its body; the car code calls them where they
// belong, so filling a body is all it takes.

#include <cstdint>
#include <string>

#include "core/math.h"
#include "render/gl.h"

class AgeiaSim;
class Car;
class Material;
class Node;
class Renderer;
class SceneManager;
class Weapon;
class TyreTrack;
class ActorFollower;
class ConfigFile;
class DeformableMesh;

namespace phys {
class Actor;
class Scene;
}  // namespace phys

// ---- weapons -------------------------------------------------------------------------

// Everything a weapon is built with (its hardpoint on the turret's gun).
struct WeaponBuild {
    SceneManager* sceneManager = nullptr;
    phys::Actor* gun = nullptr;
    phys::Actor* base = nullptr;
    phys::Actor* body = nullptr;
    Renderer* particleRenderer = nullptr;
    Renderer* dustRenderer = nullptr;
    Renderer* smokeRenderer = nullptr;
    Material* explosionMaterial = nullptr;
    Material* gunpuffMaterial = nullptr;
    Car* car = nullptr;
    ConfigFile* file = nullptr;
    Vec3 muzzlePoint;
    ActorFollower* follower = nullptr;
    int hudSlot = -1;  // 1, 2 for the local car, -1 for a remote one
};

// weapons: Weapon::Weapon; null until weapons exist.
Weapon* createWeapon(const WeaponBuild& build);
void deleteWeapon(Weapon* weapon);                              // weapons: Weapon::~Weapon
void attachWeapon(Weapon* weapon, phys::Actor* body, Car* car);  // weapons: its body actor and car
void updateWeapon(Weapon* weapon, bool trigger);                // weapons: Weapon::update
bool weaponReloading(const Weapon* weapon);                     // weapons: reloading
void setWeaponReloading(Weapon* weapon, bool reloading);
int weaponShotCount(const Weapon* weapon);  // weapons: shotCount
void setWeaponShotCount(Weapon* weapon, int count);
int weaponAmmo(const Weapon* weapon);                  // weapons: ammo
uint32_t weaponRandomCursor(const Weapon* weapon);     // weapons: randomCursor
// weapons: Weapon::applySpread, the muzzle origin and velocity of the next slug.
void weaponApplySpread(Weapon* weapon, Vec3& origin, Vec3& velocity);

// ---- particle effects and tyre tracks -----------------------------------------------

// particles: a ParticleRenderer (with or without vertex colours) with that blend
// destination factor; null until particles exist.
Renderer* createParticleRenderer(bool colours, GLenum blendFactor);
// particles: the tyre-smoke system of one wheel, attached at position; null until then.
Node* createTyreSmoke(AgeiaSim* world, Car& car, const Vec3& position);
// particles: the system of a smoke node stops making particles and ends by itself.
void endSmoke(Node* smoke);
bool isSmokePaused(const Node* smoke);           // particles: the system's paused
void setSmokePaused(Node* smoke, bool paused);   // particles
void restartSmoke(Node* smoke, float now);       // particles: nextSpawn = now - interval
void setSmokeLifetime(Node* smoke, float lifetime);   // particles: lifetime
void setSmokeRecycle(Node* smoke, bool recycle);      // particles: recycle (off in the gun sight)
// particles: the system's material and that of its node.
void setSmokeMaterial(Node* smoke, Material* material);

// One wheel's tyre tracks.
struct TrackLayer {
    phys::Scene* scene = nullptr;
    Renderer* renderer = nullptr;
    Material* material = nullptr;
    TyreTrack* track = nullptr;  // the open track, or null
};
void startTrack(TrackLayer& layer, const Vec3& start);  // tracks: TrackLayer::startTrack
// tracks: TyreTrack::addPoint; false when the track is full or left its radius.
bool addTrackPoint(TrackLayer& layer, const Vec3& point, const Vec3& across, float alpha);
void endTrack(TrackLayer& layer);  // tracks: the open track ends now

// ---- HUD ------------------------------------------------------------------------------

// GUI: GameGUI::setAmmoCounter.
void setAmmoCounter(int slot, int ammo, int maxAmmo, bool reloading, bool visible, const std::string& name);
// GUI: GameGUI::setCenterMessage.
void setCenterMessage(const std::string& first, const std::string& second);

// ---- game connection -----------------------------------------------------------------

// One shot message of a hardpoint (ID_SHOT).
struct ShotMessage {
    bool firing = false;
    int32_t shotCount = 0;
    uint32_t randomCursor = 0;
    int32_t hardpoint = 0;
    Vec3 origin;
    Vec3 velocity;
};
// networking: ID_SHOT, timestamped, broadcast high priority reliable ordered, when the
// game connection is active and started.
void sendShot(const ShotMessage& shot);
// networking: ID_BREAK of that part (0 the turret), likewise.
void sendBreak(int part);
// networking: ID_DAMAGE of the local car, low priority unreliable sequenced.
void sendDamage(float amount);
// networking: NetClient::onLocalDeath, with the attacker's index or -1.
void reportLocalDeath(int attackerIndex);

// ---- car damage and the deformable body -----------------------------------------------

// damage: the damage smoke made or its lifetime set from the car's health.
void updateDamageSmoke(Car& car);
// deformation: the per-step update of the dents and the upload into the body geometry.
void updateDeformation(Car& car);
// deformation: DeformableMesh::~DeformableMesh.
void deleteDeformableMesh(DeformableMesh* mesh);

// ---- debug overlay --------------------------------------------------------------------

// debug overlay: the "wheel forces" tweakable (registered on first use), 0 until then.
float wheelForcesTweak();
// debug overlay: DebugOverlay::addArrow.
void addDebugArrow(const Vec3& from, const Vec3& to, const Vec3& colour);
