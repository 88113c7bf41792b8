#pragma once
// One gun on a car's turret, built from its weapon file ("weapons/<name>" in the
// configuration registry): the magazine and its reload, a barrel that may spin up
// before it fires, spread and slugs per shot, the projectiles it launches (they fly and
// hit by themselves, see projectile.h and hits.h), the muzzle flash, the gun's sounds
// and the HUD ammunition counter. Main thread only; times are Engine::simTime seconds.
//
// Weapon files come from game servers too: every number is checked when the file is
// read, and one that could stop the game (no interval, no speed, no sound interval, a
// non-finite value) is replaced with a trace.

#include <cstdint>
#include <string>
#include <vector>

#include "core/math.h"

class ActorFollower;
class Car;
class ConfigFile;
class Material;
class Node;
class Renderer;
class SceneManager;
class SweptProjectile;
struct SoundObj;

namespace phys {
class Actor;
class Scene;
}  // namespace phys

// The HUD's ammunition counter: slot 1 or 2, capacity, used, reloading, visible, name (" "
// keeps the shown name). The GUI installs GameGUI::setAmmoCounter here; until then
// nothing is shown.
namespace WeaponHud {
using AmmoCounter = void (*)(int slot, int capacity, int used, bool reloading, bool visible, const std::string& name);
extern AmmoCounter setAmmoCounter;
}  // namespace WeaponHud

// The numbers of a weapon file after the checks (see readWeaponSettings).
struct WeaponSettings {
    // Bounds the checks hold every value to.
    static constexpr float MIN_FIRE_INTERVAL = 0.001f;
    static constexpr float MAX_TIME = 600.0f;  // reload, warm-up and cool-down
    static constexpr int32_t MAX_AMMO = 100000;
    static constexpr int32_t MAX_SLUGS = 32;
    static constexpr int32_t MAX_SOUND_INTERVAL = 100000;
    static constexpr float MIN_VELOCITY = 1.0f;
    static constexpr float MAX_VELOCITY = 5000.0f;
    static constexpr float MAX_SPREAD = 10.0f;
    static constexpr float MAX_EXPLOSION_FACTOR = 50.0f;
    static constexpr float MAX_SPIN_SPEED = 100000.0f;
    static constexpr float MAX_FLASH_SIZE = 20.0f;
    static constexpr float MAX_DAMAGE = 1e6f;

    float fireInterval = 1;
    int32_t ammo = 5;
    float damage = 5;
    float reloadTime = 5;
    float AP = 0;
    float explosionFactor = 5;
    float velocity = 500;
    float spread = 0;
    int32_t soundInterval = 1;
    int32_t slugsPerShot = 1;
    float maxSpinSpeed = 0;
    float warmUpTime = 0;
    float coolDownTime = 0;
    float muzzleFlashSize = 0;  // 0 or less: no flash
};

// The weapon keys of a file (null: every default) in the order the weapon reads them.
// A value that is not finite takes the default; one out of its bounds is clamped into
// them; each replacement is traced. "muzzleFlashSize" has no default (a missing key is
// logged and means no flash). Returns how many values were replaced.
int readWeaponSettings(const ConfigFile* file, WeaponSettings& out);

class Weapon {
public:
    // Shots one update may fire; a weapon that would fire more (the clock jumped) keeps
    // its rhythm from now on.
    static constexpr int MAX_SHOTS_PER_UPDATE = 32;
    static constexpr float PROJECTILE_LIFETIME = 5.0f;
    // A remote shot further out than this, or faster, is not a shot of this game.
    static constexpr float MAX_REMOTE_COORDINATE = 100000.0f;
    static constexpr float MAX_REMOTE_SPEED = 20000.0f;

    // The file is read at once and not kept (null: the defaults). hudSlot 1 or 2 for the
    // local car's hardpoints, -1 for other players' cars.
    Weapon(SceneManager* sceneManager, phys::Actor* gunActor, phys::Actor* baseActor, phys::Actor* bodyActor,
           Renderer* particleRenderer, Renderer* dustRenderer, Renderer* smokeRenderer, Material* explosionMaterial,
           Material* gunpuffMaterial, Car* car, const ConfigFile* file, const Vec3& muzzlePoint, ActorFollower* follower,
           int32_t hudSlot);
    // Removes the sounds, deletes the hit and flash nodes, releases the flash actors, and
    // ends the projectiles still in flight (they would otherwise read a freed weapon).
    ~Weapon();
    Weapon(const Weapon&) = delete;
    Weapon& operator=(const Weapon&) = delete;

    // Once per game step with the hardpoint's trigger.
    void update(bool trigger);
    // Launches one projectile: its first ray starts at rayStart, the body at spawnPoint.
    void fire(const Vec3& rayStart, const Vec3& velocity, const Vec3& spawnPoint);
    // Origin and velocity of the next slug (two draws from the random table); with
    // advance false the random cursor stays where it was.
    void applySpread(Vec3& origin, Vec3& velocity, bool advance);
    // The first slug of the next shot, as another player's client saw it. A vector that
    // is not finite or out of range drops the shot with a trace (false).
    bool setRemoteShot(const Vec3& rayStart, const Vec3& velocity, const Vec3& spawnPoint);
    // Shot counter and random cursor from another player's shot message; the counter is
    // held to 0..ammo.
    void setShotState(int32_t count, uint32_t cursor);
    // Hit sound at a point: surface 0 terrain, 1 other surface, 2 car or moving thing.
    void playHitEffect(const Vec3& point, int32_t surface);

    // Shots in flight tell the weapon when they end.
    void forgetShot(SweptProjectile* shot);
    const std::vector<SweptProjectile*>& liveShots() const { return shots; }

    float lastFireTime = 0;
    float fireInterval = 1;
    float AP = 0;
    float spread = 0;
    float damage = 5;
    float reloadTime = 5;
    float reloadStart = 0;
    int32_t ammo = 5;
    int32_t shotCount = 0;
    int32_t soundInterval = 1;
    int32_t hudSlot = -1;
    int32_t slugsPerShot = 1;
    uint32_t randomCursor = 0;
    SceneManager* sceneManager = nullptr;
    phys::Actor* gunActor = nullptr;
    phys::Actor* bodyActor = nullptr;
    phys::Actor* baseActor = nullptr;
    Renderer* particleRenderer = nullptr;
    Renderer* dustRenderer = nullptr;
    Renderer* smokeRenderer = nullptr;
    Material* explosionMaterial = nullptr;
    Material* gunpuffMaterial = nullptr;
    Material* smokeMaterial = nullptr;
    Node* hitNode = nullptr;  // owned; not in the scene manager
    Node* flashNodes[2] = {nullptr, nullptr};  // owned; found by culling through flashActors
    phys::Actor* flashActors[2] = {nullptr, nullptr};
    float muzzleFlashSize = 0;
    Car* car = nullptr;
    SoundObj* fireSound = nullptr;
    SoundObj* reloadSound = nullptr;
    SoundObj* hitSound = nullptr;
    SoundObj* hitGroundSound = nullptr;
    SoundObj* hitSandSound = nullptr;
    SoundObj* warmUpSound = nullptr;
    SoundObj* coolDownSound = nullptr;
    std::string hitSoundName;
    std::string hitGroundSoundName;
    std::string hitSandSoundName;
    bool reloading = false;
    Vec3 muzzlePoint;
    bool explosive = false;
    float explosionFactor = 5;
    float velocity = 500;
    ActorFollower* follower = nullptr;  // not owned
    Pose initialOffset;
    float spinAngle = 0;
    float spinSpeed = 0;
    float maxSpinSpeed = 0;
    float warmUpTime = 0;
    float coolDownTime = 0;
    Vec3 remoteRayStart;
    Vec3 remoteVelocity;
    Vec3 remoteSpawnPoint;
    bool remoteShotPending = false;
    bool firstShot = true;

private:
    void showAmmo(int capacity, int used, bool reloading) const;
    void placeFlash();
    void spinBarrel();
    phys::Scene* shotScene() const;

    std::vector<SweptProjectile*> shots;  // in flight, not owned (their nodes own them)
};
