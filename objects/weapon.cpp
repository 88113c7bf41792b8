/*
 * Turns the numbers of a weapon file into a gun that reloads, spins up, fires and makes its
 * sounds. The constructor copies the checked settings into the object and creates the sounds and
 * flash nodes; after that update() drives everything once per step, calling applySpread() and
 * fire() for its slugs. Another player's gun runs through the same update(), with setShotState()
 * and setRemoteShot() feeding it the owner's counter, random cursor and first slug beforehand.
 * Launched projectiles keep a pointer back to the weapon, so the list of live shots must stay
 * correct until they end or the destructor detaches them.
 */
#include "objects/weapon.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/al.h"
#include "engine/engine.h"
#include "core/config_file.h"
#include "core/trace.h"
#include "physics/collision_groups.h"
#include "objects/hits.h"
#include "objects/projectile.h"
#include "platform/physics/phys.h"
#include "render/material.h"
#include "render/node.h"
#include "render/node_controllers.h"
#include "objects/particles.h"
#include "render/renderer.h"
#include "render/scene_manager.h"

namespace WeaponHud {
AmmoCounter setAmmoCounter = nullptr;
}

// ---- the weapon file --------------------------------------------------------------------

namespace {

void traceReplaced(const char* key, float value, float used)
{
    TraceScope trace("readWeaponSettings");
    trace << key << " " << value << " is refused: using " << used << std::endl;
}

// The finite test comes first because NaN fails both range comparisons and would pass through
// unchanged. A fireInterval of 0 becomes 0.001 and counts as replaced; a NaN becomes the default,
// which is not itself held to the bounds.
float checkedFloat(const ConfigFile* file, const char* key, float def, float lo, float hi, int& replaced)
{
    const float v = file ? file->getFloat(key, def) : def;
    float used = v;
    if (!std::isfinite(v))
        used = def;
    else if (v < lo)
        used = lo;
    else if (v > hi)
        used = hi;
    // NaN compares unequal to everything, so this one test also catches the values that were not
    // finite.
    if (used != v) {
        traceReplaced(key, v, used);
        ++replaced;
    }
    return used;
}

// The float truncated toward zero, held to lo..hi before the conversion.
int32_t checkedInt(const ConfigFile* file, const char* key, int32_t def, int32_t lo, int32_t hi, int& replaced)
{
    const float v = file ? file->getFloat(key, static_cast<float>(def)) : static_cast<float>(def);
    int32_t used = def;
    if (std::isfinite(v)) {
        const float t = std::trunc(v);
        // Clamping happens on the float because converting a float outside the int32_t range is
        // undefined behaviour.
        used = t < static_cast<float>(lo) ? lo : (t > static_cast<float>(hi) ? hi : static_cast<int32_t>(t));
    }
    // Losing a fraction is not a replacement: 3.7 gives 3, which equals its truncated value, and
    // nothing is traced. With a lower bound of 1, 0.5 truncates to 0, is raised to 1 and counts.
    if (!std::isfinite(v) || static_cast<float>(used) != std::trunc(v)) {
        traceReplaced(key, v, static_cast<float>(used));
        ++replaced;
    }
    return used;
}

}  // namespace

int readWeaponSettings(const ConfigFile* file, WeaponSettings& s)
{
    using W = WeaponSettings;
    int n = 0;
    if (!file) {
        TraceScope trace("readWeaponSettings");
        trace << "no weapon file: every value is the default" << std::endl;
    }
    s.fireInterval = checkedFloat(file, "fireInterval", 1, W::MIN_FIRE_INTERVAL, W::MAX_TIME, n);
    s.ammo = checkedInt(file, "ammo", 5, 1, W::MAX_AMMO, n);
    s.damage = checkedFloat(file, "damage", 5, -W::MAX_DAMAGE, W::MAX_DAMAGE, n);
    s.reloadTime = checkedFloat(file, "reloadTime", 5, 0, W::MAX_TIME, n);
    s.AP = checkedFloat(file, "AP", 0, -W::MAX_DAMAGE, W::MAX_DAMAGE, n);
    // Negative factors are let through; the constructor then treats the weapon as not explosive.
    s.explosionFactor = checkedFloat(file, "explosionFactor", 5, -W::MAX_EXPLOSION_FACTOR, W::MAX_EXPLOSION_FACTOR, n);
    s.velocity = checkedFloat(file, "velocity", 500, W::MIN_VELOCITY, W::MAX_VELOCITY, n);
    s.spread = checkedFloat(file, "spread", 0, 0, W::MAX_SPREAD, n);
    // The lower bound of 1 matters: fire() takes the shot counter modulo this value, and zero
    // would be an integer division by zero.
    s.soundInterval = checkedInt(file, "soundInterval", 1, 1, W::MAX_SOUND_INTERVAL, n);
    s.slugsPerShot = checkedInt(file, "slugsPerShot", 1, 1, W::MAX_SLUGS, n);
    s.maxSpinSpeed = checkedFloat(file, "maxSpinSpeed", 0, 0, W::MAX_SPIN_SPEED, n);
    s.warmUpTime = checkedFloat(file, "warmUpTime", 0, 0, W::MAX_TIME, n);
    s.coolDownTime = checkedFloat(file, "coolDownTime", 0, 0, W::MAX_TIME, n);
    // No default: a missing key is logged by the file and means no flash.
    const float flash = file ? file->getFloat("muzzleFlashSize") : 0.0f;
    s.muzzleFlashSize = flash;
    // Negative sizes stay as they are, since the constructor only builds a flash for sizes above
    // 0. A size of 25 becomes 20, while an infinite one becomes 0, not the maximum.
    if (!std::isfinite(flash) || flash > W::MAX_FLASH_SIZE) {
        s.muzzleFlashSize = std::isfinite(flash) ? W::MAX_FLASH_SIZE : 0.0f;
        traceReplaced("muzzleFlashSize", flash, s.muzzleFlashSize);
        ++n;
    }
    return n;
}

// ---- construction -------------------------------------------------------------------------

Weapon::Weapon(SceneManager* sm, phys::Actor* gun, phys::Actor* base, phys::Actor* body, Renderer* particles,
               Renderer* dust, Renderer* smoke, Material* explosion, Material* gunpuff, Car* owner,
               const ConfigFile* file, const Vec3& muzzle, ActorFollower* follow, int32_t slot)
    : hudSlot(slot), sceneManager(sm), gunActor(gun), bodyActor(body), baseActor(base), particleRenderer(particles),
      dustRenderer(dust), smokeRenderer(smoke), explosionMaterial(explosion), gunpuffMaterial(gunpuff), car(owner),
      muzzlePoint(muzzle), follower(follow)
{
    smokeMaterial = MaterialHandler::aquire("smoke");
    // The unturned offset is kept so that spinBarrel() can rebuild the pose from it each step and
    // no rounding errors pile up.
    if (follower)
        initialOffset = follower->localOffset;

    WeaponSettings s;
    readWeaponSettings(file, s);
    fireInterval = s.fireInterval;
    ammo = s.ammo;
    damage = s.damage;
    reloadTime = s.reloadTime;
    AP = s.AP;
    explosionFactor = s.explosionFactor;
    // This flag picks the hit listener in fire() and decides whether the ground and sand sounds
    // exist. The destructor tests it again, so it must not change during the weapon's life.
    explosive = explosionFactor > 0.001f;
    velocity = s.velocity;
    spread = s.spread;
    soundInterval = s.soundInterval;
    slugsPerShot = s.slugsPerShot;
    maxSpinSpeed = s.maxSpinSpeed;
    warmUpTime = s.warmUpTime;
    coolDownTime = s.coolDownTime;

    auto text = [file](const char* key) { return file ? file->getString(key, "") : std::string(); };
    Node* baseNode = nullptr;
    // The gun's sounds are attached to the node of the base's first shape; without a base or a
    // shape they get a null node.
    if (baseActor && baseActor->getNbShapes() > 0)
        baseNode = static_cast<Node*>(baseActor->getShapes()[0]->getUserData());
    // The destructor removes this sound under the same condition, so warmUpTime must keep its sign
    // after construction; the same holds for coolDownTime.
    if (warmUpTime > 0)
        warmUpSound = AL::addObject(baseNode, text("warmUpSound").c_str());
    if (coolDownTime > 0)
        coolDownSound = AL::addObject(baseNode, text("coolDownSound").c_str());

    randomCursor = static_cast<uint32_t>(std::rand());
    showAmmo(ammo, 0, false);

    // The node has to exist before the hit sounds are attached to it; playHitEffect() moves it to
    // each impact.
    hitNode = new Node;
    hitSoundName = text("hitSound");
    fireSound = AL::addObject(baseNode, text("fireSound").c_str());
    reloadSound = AL::addObject(baseNode, text("reloadSound").c_str());
    hitSound = AL::addObject(hitNode, hitSoundName.c_str());
    if (!explosive) {
        hitGroundSoundName = text("hitGroundSound");
        hitSandSoundName = text("hitSandSound");
        hitGroundSound = AL::addObject(hitNode, hitGroundSoundName.c_str());
        hitSandSound = AL::addObject(hitNode, hitSandSoundName.c_str());
    }

    muzzleFlashSize = s.muzzleFlashSize;
    phys::Scene* scene = shotScene();
    // With no size or no scene the flash pointers stay null, which update() and the destructor
    // check for.
    if (muzzleFlashSize > 0 && scene) {
        for (int i = 0; i < 2; ++i) {
            Node* n = new Node;
            n->setMaterial(MaterialHandler::aquire(i == 0 ? "muzzleflash" : "muzzleflash2"));
            n->setRenderer(i == 0 ? particleRenderer : RendererHandler::aquire("standardRotParticles"));
            n->mode = NODE_PARTICLE;
            n->visible = false;
            flashNodes[i] = n;
            flashActors[i] = createMarkerSphere(scene, Vec3(), 1.0f, n);
        }
    }
}

Weapon::~Weapon()
{
    // The shots belong to their nodes, so they are detached here and not deleted.
    for (SweptProjectile* shot : shots)
        shot->detachWeapon();
    shots.clear();

    AL::removeObject(fireSound);
    AL::removeObject(reloadSound);
    AL::removeObject(hitSound);
    if (!explosive) {
        AL::removeObject(hitGroundSound);
        AL::removeObject(hitSandSound);
    }
    if (warmUpTime > 0)
        AL::removeObject(warmUpSound);
    if (coolDownTime > 0)
        AL::removeObject(coolDownSound);
    // Deleted only after the hit sounds attached to it have been removed.
    delete hitNode;
    for (int i = 0; i < 2; ++i) {
        delete flashNodes[i];
        flashNodes[i] = nullptr;
        if (flashActors[i])
            flashActors[i]->getScene().releaseActor(*flashActors[i]);
        flashActors[i] = nullptr;
    }
}

void Weapon::forgetShot(SweptProjectile* shot)
{
    shots.erase(std::remove(shots.begin(), shots.end(), shot), shots.end());
}

// The car body's scene is preferred, then the gun's. On null the constructor builds no flash and
// fire() launches nothing.
phys::Scene* Weapon::shotScene() const
{
    if (bodyActor)
        return &bodyActor->getScene();
    if (gunActor)
        return &gunActor->getScene();
    return nullptr;
}

void Weapon::showAmmo(int capacity, int used, bool isReloading) const
{
    if (WeaponHud::setAmmoCounter)
        WeaponHud::setAmmoCounter(hudSlot, capacity, used, isReloading, true, " ");
}

// ---- one game step ----------------------------------------------------------------------

void Weapon::update(bool trigger)
{
    const float now = Engine::simTime;

    // The magazine is checked at the start of a step, so the reload begins one update after the
    // shot that emptied it. Zeroing the counter at once keeps this from restarting the reload on
    // the next step.
    if (shotCount >= ammo) {
        modifySoundObj(reloadSound, PLAY, true);
        reloading = true;
        reloadStart = now;
        shotCount = 0;
    }

    // The flash follows the gun for 0.1 s after a shot. As this runs before the firing loop, it
    // first shows on the update after the shot.
    if (flashNodes[0] && now - lastFireTime < 0.1f)
        placeFlash();
    else
        for (Node* n : flashNodes)
            if (n)
                n->visible = false;

    if (!trigger || reloading) {
        // Makes the next shot set lastFireTime to the current time. Otherwise, with an interval of
        // 0.1 and a last shot at 10, pulling the trigger at 12 would fire about twenty shots at
        // once to catch up.
        firstShot = true;
        // Ending the reload before the firing loop lets a held trigger fire in this same step.
        if (reloading && now >= reloadStart + reloadTime) {
            reloading = false;
            showAmmo(ammo, shotCount, false);
        }
        // During a reload the counter shows milliseconds: total time as capacity, time left as
        // used. Two seconds into a 5 s reload it gets 5000 and 3000.
        if (reloading)
            showAmmo(static_cast<int>(reloadTime * 1000),
                     static_cast<int>((reloadTime - (now - reloadStart)) * 1000), true);
    }

    if (trigger) {
        int fired = 0;
        // Several shots can leave in one update when the interval is shorter than the step.
        while (now > lastFireTime + fireInterval && !reloading) {
            // With a maxSpinSpeed of 0 this holds at once and the gun needs no spin-up.
            if (spinSpeed >= maxSpinSpeed) {
                spinSpeed = maxSpinSpeed;
                for (int i = 0; i < slugsPerShot; ++i) {
                    if (remoteShotPending) {
                        fire(remoteRayStart, remoteVelocity, remoteSpawnPoint);
                        remoteShotPending = false;
                        // The owner drew this slug's spread from the cursor the message
                        // carried: pass those two draws, so the next slugs fly as the
                        // owner's did and not one slug behind.
                        RandomTable::next(randomCursor);
                        RandomTable::next(randomCursor);
                    } else {
                        Vec3 origin, v;
                        applySpread(origin, v, true);
                        fire(origin, v, origin);
                    }
                }
                // Counts shots, not slugs, and only after all slugs are launched, so they share
                // one counter value in fire().
                ++shotCount;
                showAmmo(ammo, shotCount, false);
                if (firstShot) {
                    lastFireTime = now;
                    firstShot = false;
                } else {
                    // Stepping by the interval, not to the current time, keeps the average rate
                    // exact: a shot due at 2.1 but fired at 2.12 leaves the next one due at 2.2,
                    // not 2.22.
                    lastFireTime += fireInterval;
                }
                if (++fired >= MAX_SHOTS_PER_UPDATE) {
                    // The clock jumped: keep the rhythm from now on instead of catching up.
                    if (now > lastFireTime + fireInterval)
                        lastFireTime = now;
                    break;
                }
            } else if (warmUpTime > 0) {
                modifySoundObj(coolDownSound, STOP, true);
                modifySoundObj(warmUpSound, PLAY, false);
                // One step's share of the warm-up: a top speed of 1000 reached in 2 s gains 500
                // per second. The break is needed because the clock stands still inside the loop,
                // which would otherwise finish the warm-up in one update.
                spinSpeed += maxSpinSpeed / warmUpTime * TIMESTEP;
                break;
            } else {
                // No warm-up time: nothing to wait for.
                spinSpeed = maxSpinSpeed;
            }
        }
    }

    if (!trigger && spinSpeed != 0) {
        if (coolDownTime > 0) {
            modifySoundObj(warmUpSound, STOP, true);
            modifySoundObj(coolDownSound, PLAY, false);
            spinSpeed -= maxSpinSpeed / coolDownTime * TIMESTEP;
        }
        // The last subtraction can overshoot, and a negative speed would turn the barrel
        // backwards.
        if (spinSpeed < 0)
            spinSpeed = 0;
    }

    if (spinSpeed != 0)
        spinBarrel();
}

void Weapon::spinBarrel()
{
    // Wraps the angle into -180 up to but not including 180: 170 plus a step of 20 gives 370, then
    // 10, then -170. The cap of 1000 limits only the visible turn, not spinSpeed.
    spinAngle = std::fmod(std::min(spinSpeed, 1000.0f) * TIMESTEP + spinAngle + 180.0f, 360.0f) - 180.0f;
    if (!follower)
        return;
    // A turn about the offset frame's local Z axis through its local point -t.
    Pose turned = initialOffset;
    rotatePoseZ(turned, spinAngle);
    const Vec3 t = initialOffset.translation();
    // Solves for the translation that leaves the point -t where the unturned offset put it, so the
    // barrel spins in place instead of swinging around the offset's origin.
    turned.setTranslation(t - initialOffset.rotate(t) + turned.rotate(t));
    follower->localOffset = turned;
    follower->hasOffset = true;
    follower->started = false;
}

void Weapon::placeFlash()
{
    if (!gunActor)
        return;
    const Pose g = poseFromNx(gunActor->getGlobalPose());
    Pose p1;
    offsetPose(g, p1, muzzlePoint);
    Pose back = g;
    // Estimates where the gun was one step ago from its linear velocity alone; its rotation is
    // ignored.
    back.setTranslation(g.translation() - gunActor->getLinearVelocity() * TIMESTEP);
    Pose p0;
    offsetPose(back, p0, muzzlePoint);

    for (int i = 0; i < 2; ++i) {
        flashNodes[i]->visible = true;
        flashNodes[i]->currentPose = p1;
        flashNodes[i]->previousPose = p1;
        if (flashActors[i])
            flashActors[i]->setGlobalPose(gunActor->getGlobalPose());
    }

    Node* a = flashNodes[0];
    a->currentPose.setTranslation(p1.translation());
    a->previousPose.setTranslation(p0.translation());
    const float angle = static_cast<float>(std::rand() % 1000) * 0.36f;
    // Overwrites matrix entries with plain numbers, so these poses no longer hold a usable
    // rotation; the axis needed below is read from p1 instead. The angle lies between 0 and
    // 359.64.
    for (Pose* p : {&a->currentPose, &a->previousPose}) {
        p->m[0] = muzzleFlashSize * 0.17f;
        p->m[6] = 1.0f;
        p->m[7] = angle;
    }

    Node* b = flashNodes[1];
    const Vec3 mid = (p0.translation() + p1.translation()) * 0.5f;
    const Vec3 z = p1.axis(2);
    // A random factor from 0.9 to just under 1.1 makes the length flicker. For a size of 2 and a
    // factor of 1, the flash reaches 1.0 forward (shots leave along -Z) and 0.2 back from the
    // midpoint.
    const float f = 1.0f + 0.1f * (static_cast<float>(std::rand() % 2000) * 0.001f - 1.0f);
    b->currentPose.setTranslation(mid - z * (0.5f * muzzleFlashSize * f));
    b->previousPose.setTranslation(mid + z * (0.1f * muzzleFlashSize));
    b->currentPose.m[0] = 0.34f;
    b->previousPose.m[0] = 0.34f;
}

// ---- shots ------------------------------------------------------------------------------

void Weapon::applySpread(Vec3& origin, Vec3& v, bool advance)
{
    const uint32_t kept = randomCursor;
    // Both draws are made even when the spread is 0, because update() skips exactly two for a
    // remote slug and the cursors of both games must stay in step.
    const int a = RandomTable::next(randomCursor) % 1000;
    const int b = RandomTable::next(randomCursor) % 1000;
    // Sideways speed, proportional to the muzzle velocity so the cone's angle does not depend on
    // it. Spread 1 at velocity 500 gives at most 49.95, about 5.7 degrees.
    const float r = static_cast<float>(a) * spread * velocity * 0.0001f;
    const float theta = static_cast<float>(b) * TWO_PI * 0.001f;

    Pose g;
    Vec3 w;
    if (gunActor) {
        offsetPose(poseFromNx(gunActor->getGlobalPose()), g, muzzlePoint);
        w = gunActor->getLinearVelocity();
    } else {
        // Without a gun actor the muzzle point is used directly as a world position.
        g.setTranslation(muzzlePoint);
    }
    origin = g.translation();
    v = w - g.axis(2) * velocity + (g.axis(0) * std::cos(theta) + g.axis(1) * std::sin(theta)) * r;
    const float speed = v.length();
    // Moves the start 0.1 back along the flight path. The guard avoids dividing by zero when the
    // gun's own motion cancels the shot's speed.
    if (speed > 1e-6f)
        origin -= v * (0.1f / speed);
    if (!advance)
        randomCursor = kept;
}

void Weapon::fire(const Vec3& rayStart, const Vec3& v, const Vec3& spawnPoint)
{
    // With an interval of 3 the sound plays at counts 0, 3 and 6. It comes before the scene check,
    // so it is heard even if no projectile can be made.
    if (shotCount % soundInterval == 0)
        modifySoundObj(fireSound, PLAY_DELAY, true);

    phys::Scene* scene = shotScene();
    if (!scene || !sceneManager)
        return;
    phys::SphereShapeDesc sphere;
    sphere.radius = 0.5f;
    sphere.group = static_cast<uint16_t>(CollisionGroups::getGroup("NC"));
    phys::BodyDesc body;
    body.mass = 0.001f;
    phys::ActorDesc desc;
    // The descriptor only points at sphere and body, so both must live until createActor()
    // returns.
    desc.shapes.push_back(&sphere);
    desc.body = &body;
    desc.globalPose.t = spawnPoint;
    desc.userData = this;
    phys::Actor* actor = scene->createActor(desc);
    if (!actor) {
        TraceScope trace("Weapon::fire");
        trace << "the scene refused the projectile at " << spawnPoint << std::endl;
        return;
    }
    actor->setLinearVelocity(v);

    // The gun, its base and the car body are passed as exclusions, since the shot starts right
    // beside them; any of them may be null.
    phys::Actor* const excluded[3] = {gunActor, baseActor, bodyActor};
    auto* shot = new SweptProjectile(actor, true, PROJECTILE_LIFETIME, excluded, true, projectileRayMask(), &rayStart);
    shot->weapon = this;
    // The destructor reaches shots in flight through this list, so each one must be taken off with
    // forgetShot() before it is freed.
    shots.push_back(shot);

    Node* node = new Node(shot);
    sceneManager->addNode(node);
    node->mode = NODE_PARTICLE;
    node->visible = false;
    node->setRenderer(particleRenderer);
    node->setMaterial(explosionMaterial);
    Pose pose;
    pose.m[0] = 0.05f;
    pose.setTranslation(spawnPoint);
    node->currentPose = pose;
    node->previousPose = pose;
    if (explosive)
        node->setListener(new ExplosiveHitListener(this));
    else
        node->setListener(new BulletHitListener(this));
    node->owner = car;
    actor->getShapes()[0]->setUserData(node);
}

bool Weapon::setRemoteShot(const Vec3& rayStart, const Vec3& v, const Vec3& spawnPoint)
{
    auto inWorld = [](const Vec3& p) {
        return p.isFinite() && std::fabs(p.x) <= MAX_REMOTE_COORDINATE && std::fabs(p.y) <= MAX_REMOTE_COORDINATE &&
               std::fabs(p.z) <= MAX_REMOTE_COORDINATE;
    };
    // The speed test is written negated so that a length that overflowed to infinity or became NaN
    // is refused too. Nothing is stored before all checks pass, so a refused message leaves an
    // earlier pending shot intact.
    if (!inWorld(rayStart) || !inWorld(spawnPoint) || !v.isFinite() || !(v.length() <= MAX_REMOTE_SPEED)) {
        TraceScope trace("Weapon::setRemoteShot");
        trace << "dropped a shot from " << rayStart << " at " << v << std::endl;
        return false;
    }
    // There is room for one shot only: a second message arriving before update() fires replaces
    // the first.
    remoteRayStart = rayStart;
    remoteVelocity = v;
    remoteSpawnPoint = spawnPoint;
    remoteShotPending = true;
    return true;
}

void Weapon::setShotState(int32_t count, uint32_t cursor)
{
    // A count equal to ammo is allowed and makes the next update() start a reload.
    shotCount = std::clamp(count, 0, ammo);
    randomCursor = cursor;
}

void Weapon::playHitEffect(const Vec3& point, int32_t surface)
{
    SoundObj* obj = nullptr;
    const std::string* name = nullptr;
    switch (surface) {
    case 0:
        obj = hitSandSound;
        name = &hitSandSoundName;
        break;
    case 1:
        obj = hitGroundSound;
        name = &hitGroundSoundName;
        break;
    case 2:
        obj = hitSound;
        name = &hitSoundName;
        break;
    default:
        return;
    }
    // Both poses are set so the node does not appear to travel from the previous impact. All hit
    // sounds share this node, so a new hit also moves one still playing.
    hitNode->currentPose.setTranslation(point);
    hitNode->previousPose.setTranslation(point);
    modifySoundObj(obj, CHANGE_SOUND, name->c_str());
    // Varies the pitch between 0.95 and just under 1.05 so repeated hits do not sound identical.
    modifySoundObj(obj, PITCH, 1.0f + 0.05f * (static_cast<float>(std::rand() % 2000) * 0.001f - 1.0f));
    modifySoundObj(obj, PLAY_DELAY, false);
}
