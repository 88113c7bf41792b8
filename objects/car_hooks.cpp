// The bodies of the car's hooks (see car_hooks.h): weapons, particle effects, tyre
// tracks, and the HUD and game connection through the links the client sets.

#include "objects/car_hooks.h"

#include <algorithm>
#include <cmath>

#include "core/trace.h"
#include "physics/ageia_sim.h"
#include "objects/car.h"
#include "objects/hits.h"
#include "objects/weapon.h"
#include "render/curves.h"
#include "render/particle_renderers.h"
#include "objects/particle_system.h"
#include "render/scene_manager.h"
#include "render/tyre_track.h"

CarLinks carLinks;

namespace {

ParticleSystem* systemOf(const Node* smoke)
{
    return smoke ? dynamic_cast<ParticleSystem*>(smoke->controller) : nullptr;
}

const SmokeCurves& tyreSmokeCurves()
{
    static SmokeCurves c;
    if (c.size.empty()) {
        c.size.insert(0, 0.15f);
        c.size.insert(1, 1.5f);
        c.alpha.insert(0, 0);
        c.alpha.insert(0.1f, 0.25f);
        c.alpha.insert(1, 0);
        c.lift.insert(0, 20);
    }
    return c;
}

}  // namespace

// ---- weapons -------------------------------------------------------------------------

Weapon* createWeapon(const WeaponBuild& b)
{
    return new Weapon(b.sceneManager, b.gun, b.base, b.body, b.particleRenderer, b.dustRenderer, b.smokeRenderer,
                      b.explosionMaterial, b.gunpuffMaterial, b.car, b.file, b.muzzlePoint, b.follower, b.hudSlot);
}

void deleteWeapon(Weapon* weapon) { delete weapon; }

void attachWeapon(Weapon* weapon, phys::Actor* body, Car* car)
{
    if (!weapon)
        return;
    weapon->bodyActor = body;
    weapon->car = car;
}

void updateWeapon(Weapon* weapon, bool trigger)
{
    if (weapon)
        weapon->update(trigger);
}

bool weaponReloading(const Weapon* weapon) { return weapon && weapon->reloading; }

void setWeaponReloading(Weapon* weapon, bool reloading)
{
    if (weapon)
        weapon->reloading = reloading;
}

int weaponShotCount(const Weapon* weapon) { return weapon ? weapon->shotCount : 0; }

void setWeaponShotCount(Weapon* weapon, int count)
{
    if (weapon)
        weapon->shotCount = count;
}

int weaponAmmo(const Weapon* weapon) { return weapon ? weapon->ammo : 0; }

uint32_t weaponRandomCursor(const Weapon* weapon) { return weapon ? weapon->randomCursor : 0; }

void weaponApplySpread(Weapon* weapon, Vec3& origin, Vec3& velocity)
{
    // The message tells the others the shot the weapon is about to fire: the cursor
    // stays, so the weapon's own first slug is this one.
    if (weapon)
        weapon->applySpread(origin, velocity, false);
}

// ---- particle effects and tyre tracks -----------------------------------------------

Renderer* createParticleRenderer(bool colours, GLenum blendFactor)
{
    // Its vertex buffer is a GL object: without a context (physics-only programs) the
    // car goes without particle drawing.
    if (!glGenBuffers)
        return nullptr;
    auto* r = new ParticleRenderer(colours, 0, false);
    r->blendFactor = blendFactor;
    // The ones with colours draw the puffs of dust and smoke and the fireballs.
    r->ballFront = colours;
    return r;
}

Node* createTyreSmoke(AgeiaSim* world, Car& car, const Vec3& position)
{
    SceneManager* sm = SceneManager::instance;
    if (!world || !world->scene || !sm)
        return nullptr;
    auto* system = new CurveParticleSystem(30, 15, 0, world->scene, car.smokeRenderer, car.smokeMaterial, Vec3(),
                                           0.01f, 0.5f, 5.0f);
    Node* node = new Node(system);
    ParticleSystem::attach(node, position, system, 10);
    system->recycle = true;
    system->paused = true;  // the car starts it while the wheel slides
    setSmokeCurves(node, tyreSmokeCurves());
    sm->addNode(node);
    return node;
}

void endSmoke(Node* smoke)
{
    // It stops making particles and ends once the last has faded. A paused system (the
    // tyre smoke of a wheel that grips) makes none again: what it has made is all it
    // makes, or it would wait for the rest of its count for ever.
    if (ParticleSystem* s = systemOf(smoke)) {
        s->continuous = false;
        if (s->paused)
            s->maxCount = std::min(s->maxCount, s->spawned);
    }
}

bool isSmokePaused(const Node* smoke)
{
    const ParticleSystem* s = systemOf(smoke);
    return !s || s->paused;
}

void setSmokePaused(Node* smoke, bool paused)
{
    if (ParticleSystem* s = systemOf(smoke))
        s->paused = paused;
}

void restartSmoke(Node* smoke, float now)
{
    // The next step makes one particle, not the burst a long pause would have saved up.
    if (ParticleSystem* s = systemOf(smoke))
        s->nextSpawn = now - s->interval;
}

void setSmokeLifetime(Node* smoke, float lifetime)
{
    ParticleSystem* s = systemOf(smoke);
    if (!s)
        return;
    // A lifetime that is not a number would end the system while the car still holds it.
    if (!std::isfinite(lifetime)) {
        TraceScope trace("setSmokeLifetime");
        trace << "kept lifetime " << s->lifetime << " instead of " << lifetime << std::endl;
        return;
    }
    s->lifetime = lifetime;
}

void setSmokeCurves(Node* smoke, const SmokeCurves& curves)
{
    if (ParticleSystem* s = systemOf(smoke)) {
        s->sizeCurve = &curves.size;
        s->alphaCurve = &curves.alpha;
        s->liftCurve = &curves.lift;
    }
}

void setSmokeRecycle(Node* smoke, bool recycle)
{
    if (ParticleSystem* s = systemOf(smoke))
        s->recycle = recycle;
}

void setSmokeMaterial(Node* smoke, Material* material)
{
    // The particles take the system's material when spawned, culling draws the node's.
    if (ParticleSystem* s = systemOf(smoke)) {
        s->material = material;
        smoke->setMaterial(material);
    }
}

void startTrack(TrackLayer& layer, const Vec3& start) { layer.startTrack(start); }

bool addTrackPoint(TrackLayer& layer, const Vec3& point, const Vec3& across, float alpha)
{
    // A sliding wheel too slow sideways to mark gets a darkness below none; none it is.
    return !layer.current || layer.current->addPoint(point, across, std::clamp(alpha, 0.0f, 1.0f));
}

void endTrack(TrackLayer& layer) { layer.endTrack(); }

// ---- HUD ------------------------------------------------------------------------------

void setAmmoCounter(int slot, int capacity, int used, bool reloading, bool visible, const std::string& name)
{
    // The weapons' counters and the car's names and visibility are one HUD function.
    if (WeaponHud::setAmmoCounter)
        WeaponHud::setAmmoCounter(slot, capacity, used, reloading, visible, name);
}

void setCenterMessage(const std::string& first, const std::string& second)
{
    if (carLinks.centerMessage)
        carLinks.centerMessage(first, second);
}

// ---- game connection -----------------------------------------------------------------

void sendShot(const ShotMessage& shot)
{
    if (carLinks.shot)
        carLinks.shot(shot);
}

void sendBreak(int part)
{
    if (carLinks.breakPart)
        carLinks.breakPart(part);
}

void sendDamage(float amount)
{
    if (carLinks.damage)
        carLinks.damage(amount);
}

void reportLocalDeath(int attackerIndex)
{
    if (carLinks.localDeath)
        carLinks.localDeath(attackerIndex);
}

// ---- a car going ----------------------------------------------------------------------

void forgetCar(const Car* car) { forgetOwner(SceneManager::instance, car); }

// ---- car damage, the deformable body and the debug overlay ------------------------------

// updateDamageSmoke, updateDeformation, deleteDeformableMesh, Car::explode,
// Car::setupDeformation, CarListener::onHit, CarListener::onContact, wheelForcesTweak
// and addDebugArrow: car_damage.cpp.
