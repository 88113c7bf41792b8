#include "objects/hits.h"

#include <algorithm>
#include <cmath>

#include "physics/collision_groups.h"
#include "objects/weapon.h"
#include "platform/physics/phys.h"
#include "objects/particles.h"
#include "render/scene_manager.h"
#include "render/view.h"

namespace {

// The effects must read from a fight's distances (10 to 60 units, a car a few dozen
// pixels wide at 1024x768), so they are larger, fuller and longer than a close look
// would need. The fireball's size is left alone: its spheres are the blast's reach.

// Bullet on a car or another surface: a burst of sparks.
constexpr int32_t SPARK_COUNT = 16;
constexpr float SPARK_MIN_SPEED = 2.0f, SPARK_MAX_SPEED = 8.0f;
constexpr float SPARK_LIFETIME = 0.3f;
// Their width follows the distance from the camera, a few pixels wide from near or far.
constexpr float SPARK_SIZE_PER_UNIT = 0.0025f, SPARK_SIZE_MIN = 0.03f, SPARK_SIZE_MAX = 0.15f;

// Bullet on the terrain: a puff of dust that rises a little and fades.
constexpr float DUST_RISE = 0.5f;
constexpr int DUST_PUFFS = 4;
constexpr float DUST_RATE = 30, DUST_SPREAD = 1.0f, DUST_LIFETIME = 1.0f;
constexpr float DUST_SIZE[3] = {0.4f, 1.6f, 0};
constexpr float DUST_ALPHA[3] = {0.9f, -0.9f, 0};
constexpr float DUST_LIFT[3] = {17, -3, 0};
constexpr float DUST_GREY = 0.85f, DUST_GREY_JITTER = 0.1f;

// Explosive shell: the fireball stays bright while it grows; its smoke billows and
// lingers over the blast instead of shooting away.
constexpr float FIREBALL_ALPHA[3] = {1.0f, -3, 0};
constexpr float FIREBALL_TERRAIN_LIFT = 0.16f;
constexpr float SMOKE_SIZE[3] = {0.4f, 1.2f, -0.25f};
constexpr float SMOKE_ALPHA[3] = {-0.3f, 1.6f, -0.65f};
constexpr float SMOKE_LIFT[3] = {20, 20, 0};

SceneManager* managerOf(const Weapon* weapon)
{
    return weapon->sceneManager ? weapon->sceneManager : SceneManager::instance;
}

float sparkSize(const SceneManager* sm, const Vec3& point)
{
    const float d = sm->camera ? (point - sm->camera->currentPose.translation()).length() : 0.0f;
    return std::isfinite(d) ? std::clamp(d * SPARK_SIZE_PER_UNIT, SPARK_SIZE_MIN, SPARK_SIZE_MAX) : SPARK_SIZE_MIN;
}

// A hit this close to the camera would fill the view with dust and ring in the ear.
bool atCamera(const SceneManager* sm, const Vec3& point)
{
    if (!sm || !sm->camera)
        return false;
    const float limit = 0.75f * -frustumNear;
    return (point - sm->camera->currentPose.translation()).length() < limit;
}

Node* effectNode(NodeController* controller, const Vec3& at, float size)
{
    Node* n = new Node(controller);
    n->currentPose.setTranslation(at);
    n->previousPose.setTranslation(at);
    n->currentPose.m[0] = size;
    return n;
}

void forget(Node* n, const Car* car)
{
    for (; n; n = n->nextSibling) {
        if (n->owner == car)
            n->owner = nullptr;
        forget(n->firstChild, car);
    }
}

}  // namespace

void BulletHitListener::onHit(const phys::RaycastHit& hit, Node*, phys::Actor*, bool)
{
    SceneManager* sm = weapon ? managerOf(weapon) : nullptr;
    if (!sm || !hit.shape)
        return;
    const Vec3 p = hit.worldImpact;
    const Vec3 n = hit.worldNormal;
    if (atCamera(sm, p))
        return;
    phys::Scene& scene = hit.shape->getActor().getScene();

    if (hit.shape->isHeightField()) {
        weapon->playHitEffect(p, 0);
        auto* dust = new ParticleEmitter(n * DUST_RISE, 0, &scene, weapon->smokeRenderer, weapon->gunpuffMaterial,
                                         DUST_PUFFS, DUST_RATE, DUST_SPREAD, DUST_LIFETIME, 0,
                                         CollisionGroups::getGroup("NC"));
        dust->setOptions(Vec3(), DUST_LIFT, 0, DUST_SIZE, DUST_ALPHA, false, false);
        dust->particleValue = DUST_GREY;
        dust->particleValueJitter = DUST_GREY_JITTER;
        Node* node = effectNode(dust, p, 0.02f);
        sm->addNode(node);
        return;
    }

    // Other players' cars are in "dynamic": a hit on them sounds like one on a car too.
    const int group = hit.shape->getGroup();
    const bool moving = group == CollisionGroups::getGroup("moving") || group == CollisionGroups::getGroup("myCar") ||
                        group == CollisionGroups::getGroup("dynamic");
    weapon->playHitEffect(p, moving ? 2 : 1);
    auto* sparks = new SparkEmitter(n * 5.0f, weapon->particleRenderer);
    sparks->maxCount = SPARK_COUNT;
    sparks->minSpeed = SPARK_MIN_SPEED;
    sparks->maxSpeed = SPARK_MAX_SPEED;
    sparks->lifetime = SPARK_LIFETIME;
    const float size = sparkSize(sm, p);
    Node* node = effectNode(sparks, p, size);
    sm->addNode(node);
    sparks->attach(p, &scene, node, weapon->explosionMaterial);
    node->currentPose.m[0] = size;
}

void ExplosiveHitListener::onHit(const phys::RaycastHit& hit, Node*, phys::Actor*, bool)
{
    SceneManager* sm = weapon ? managerOf(weapon) : nullptr;
    if (!sm || !hit.shape)
        return;
    const Vec3 p = hit.worldImpact;
    const Vec3 n = hit.worldNormal;
    phys::Actor& a = hit.shape->getActor();
    phys::Scene& scene = a.getScene();

    weapon->playHitEffect(p, 2);

    // The fireball: growing heavy spheres that push what they touch; a moving target
    // drags its blast along.
    auto* fire = new ParticleEmitter(Vec3(), 0.01f, &scene, weapon->dustRenderer, weapon->explosionMaterial, 1, 1000,
                                     0.01f, 0.25f, 15, CollisionGroups::getGroup("explosion"));
    {
        const float size[3] = {0.01f, weapon->explosionFactor, 1};
        const float lift[3] = {13, -3, 0};
        const Vec3 base = a.isDynamic() ? a.getLinearVelocity() * 11.0f : Vec3();
        fire->setOptions(base, lift, 10, size, FIREBALL_ALPHA, true, false);
    }
    // Its particle starts 0.15 from the node in a random direction (spawn offset 15 x
    // speed 0.01). Under the terrain's surface it would sink through it, light and blast
    // and all, so there it starts that much higher; a solid body pushes it out by itself.
    const float rise = hit.shape->isHeightField() ? FIREBALL_TERRAIN_LIFT : 0.01f;
    Node* fireNode = effectNode(fire, p + n * rise, 0.01f);
    fireNode->owner = weapon->car;
    sm->addNode(fireNode);

    auto* smoke = new ParticleEmitter(Vec3(), 0.01f, &scene, weapon->smokeRenderer, weapon->smokeMaterial, 10, 1000,
                                      0.01f, 2, 10, CollisionGroups::getGroup("specialParticles"));
    smoke->setOptions(Vec3(), SMOKE_LIFT, 150, SMOKE_SIZE, SMOKE_ALPHA, true, true);
    smoke->alphaJitter[0] = 0.2f;
    smoke->alphaJitter[1] = 0;
    smoke->alphaJitter[2] = 0;
    smoke->alphaJitterOn = true;
    smoke->particleValue = 0.2f;
    smoke->particleValueJitter = 0.2f;
    const Vec3 smokeAt = p + n * 0.2f;
    Node* smokeNode = effectNode(smoke, smokeAt, 0.01f);
    sm->addNode(smokeNode);
    smoke->attach(smokeNode, smokeAt);
    smokeNode->currentPose.m[0] = 0.01f;
}

void forgetOwner(SceneManager* sm, const Car* car)
{
    if (!sm || !car)
        return;
    for (auto* list : {&sm->staticNodes, &sm->dynamicNodes, &sm->lights})
        for (Node* n : *list) {
            if (n->owner == car)
                n->owner = nullptr;
            forget(n->firstChild, car);
        }
    // Particles that an emitter keeps itself are reached through their ids only.
    for (auto& [id, n] : sm->idMap)
        if (n) {
            if (n->owner == car)
                n->owner = nullptr;
            forget(n->firstChild, car);
        }
}
