#pragma once
// What a car asks of the pieces around it: weapons, particle effects and tyre tracks,
// the HUD, the game connection, the dents of the body mesh and the debug overlay. Each
// is one small function; the car code calls them where they belong.
//
// The HUD and the game connection live in the client, which links this library: their
// hooks go through carLinks, which the client fills at its start-up (client/car_links.*).
// Until then (and in programs without a client, such as the physics tests) they do
// nothing.

#include <cstdint>
#include <string>

#include "core/math.h"
#include "render/curves.h"
#include "render/gl.h"

class AgeiaSim;
class Car;
class Material;
class Node;
class Renderer;
class SceneManager;
class Weapon;
class TrackLayer;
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

// weapons: Weapon::Weapon.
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
// destination factor; null without a GL context (its buffers need one).
Renderer* createParticleRenderer(bool colours, GLenum blendFactor);
// particles: the tyre-smoke system of one wheel, attached at position, paused, in the
// scene manager; null without a scene manager.
// Size, alpha and lift of one kind of smoke over a particle's life, shared by all cars.
struct SmokeCurves {
    LinearCurve size, alpha, lift;
};
// The smoke's particles follow these curves (kept by the caller).
void setSmokeCurves(Node* smoke, const SmokeCurves& curves);

Node* createTyreSmoke(AgeiaSim* world, Car& car, const Vec3& position);
// particles: the system of a smoke node stops making particles and ends by itself.
void endSmoke(Node* smoke);
bool isSmokePaused(const Node* smoke);           // particles: the system's paused
void setSmokePaused(Node* smoke, bool paused);   // particles
void restartSmoke(Node* smoke, float now);       // particles: nextSpawn = now - interval
void setSmokeLifetime(Node* smoke, float lifetime);   // particles: lifetime (not a number: kept)
void setSmokeRecycle(Node* smoke, bool recycle);      // particles: recycle (off in the gun sight)
// particles: the system's material and that of its node.
void setSmokeMaterial(Node* smoke, Material* material);

// One wheel's tyre tracks are a TrackLayer (render/tyre_track.h), owned by the car.
void startTrack(TrackLayer& layer, const Vec3& start);  // TrackLayer::startTrack
// TyreTrack::addPoint on the layer's current track, the darkness held to 0..1; false
// when the track jumped, is full or left its radius. Without a current track (no scene
// manager) true: there is nothing to start again.
bool addTrackPoint(TrackLayer& layer, const Vec3& point, const Vec3& across, float alpha);
void endTrack(TrackLayer& layer);  // the current track ends now

// ---- HUD ------------------------------------------------------------------------------

// The weapons' own counter hook, WeaponHud::setAmmoCounter (GameGUI::setAmmoCounter):
// slot 1 or 2, capacity, used, reloading, visible, name (" " keeps the shown name).
void setAmmoCounter(int slot, int capacity, int used, bool reloading, bool visible, const std::string& name);
// carLinks.centerMessage (GameGUI::setCenterMessage).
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
// carLinks.shot: ID_SHOT, timestamped, broadcast high priority reliable ordered, when
// the game connection is active and started.
void sendShot(const ShotMessage& shot);
// carLinks.breakPart: ID_BREAK of that part (0 the turret), likewise.
void sendBreak(int part);
// carLinks.damage: ID_DAMAGE of the local car, low priority unreliable sequenced.
void sendDamage(float amount);
// carLinks.localDeath: the local car died, with the attacker's index or -1.
void reportLocalDeath(int attackerIndex);

// What the client gives the hooks above. Null entries do nothing.
struct CarLinks {
    void (*centerMessage)(const std::string& first, const std::string& second) = nullptr;
    void (*shot)(const ShotMessage& shot) = nullptr;
    void (*breakPart)(int part) = nullptr;
    void (*damage)(float amount) = nullptr;
    void (*localDeath)(int attackerIndex) = nullptr;
};
extern CarLinks carLinks;

// ---- a car going ----------------------------------------------------------------------

// Shots, fireballs and their particles may outlive their car and name it as their owner:
// before a car is deleted no node of the current scene manager may name it any more.
void forgetCar(const Car* car);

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
