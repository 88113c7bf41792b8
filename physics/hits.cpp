/*
 * Turns a projectile's contact into sound and particles, and clears car references from the
 * scene's nodes. Each listener takes the point and normal from the hit, plays the weapon's hit
 * effect, builds emitters and adds their nodes to the scene manager. Only the fireball's node is
 * given an owner here, the weapon's car. forgetOwner() is the counterpart: it must run before that
 * car is deleted, or nodes would keep a dangling pointer.
 */
#include "physics/hits.h"

#include "physics/collision_groups.h"
#include "physics/weapon.h"
#include "platform/physics/phys.h"
#include "render/particles.h"
#include "render/scene_manager.h"
#include "render/view.h"

namespace {

SceneManager* managerOf(const Weapon* weapon)
{
    // The weapon's own manager wins over the global one. The result can still be null, which both
    // listeners test.
    return weapon->sceneManager ? weapon->sceneManager : SceneManager::instance;
}

// A hit this close to the camera would fill the view with dust and ring in the ear.
bool atCamera(const SceneManager* sm, const Vec3& point)
{
    if (!sm || !sm->camera)
        return false;
    // frustumNear is negative, so the sign is turned to get a distance: three quarters of the way
    // to the near plane.
    const float limit = 0.75f * -frustumNear;
    return (point - sm->camera->currentPose.translation()).length() < limit;
}

Node* effectNode(NodeController* controller, const Vec3& at, float size)
{
    Node* n = new Node(controller);
    // Both poses get the point, so the node does not seem to have come from elsewhere. The size
    // goes into the first matrix element, which therefore is not a plain rotation entry.
    n->currentPose.setTranslation(at);
    n->previousPose.setTranslation(at);
    n->currentPose.m[0] = size;
    return n;
}

void forget(Node* n, const Car* car)
{
    // Walks the siblings in a loop and goes into children by recursion, so the recursion is only
    // as deep as the tree. A null node ends it at once.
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
    // Comes before the sound and the emitters, so a hit this near has no effect at all.
    if (atCamera(sm, p))
        return;
    phys::Scene& scene = hit.shape->getActor().getScene();

    if (hit.shape->isHeightField()) {
        weapon->playHitEffect(p, 0);
        auto* dust = new ParticleEmitter(n * 0.5f, 0, &scene, weapon->smokeRenderer, weapon->gunpuffMaterial, 1, 10,
                                         0.1f, 0.75f, 0, CollisionGroups::getGroup("NC"));
        const float size[3] = {0.05f, 0.3f, 0};
        const float alpha[3] = {0.5f, -0.6666667f, 0};
        const float lift[3] = {17, -3, 0};
        dust->setOptions(Vec3(), lift, 0, size, alpha, false, false);
        Node* node = effectNode(dust, p, 0.02f);
        sm->addNode(node);
        return;
    }

    const int group = hit.shape->getGroup();
    const bool moving = group == CollisionGroups::getGroup("moving") || group == CollisionGroups::getGroup("myCar");
    // The second argument picks the surface: 0 for the height field above, 2 for shapes in the
    // groups "moving" and "myCar", 1 for the rest.
    weapon->playHitEffect(p, moving ? 2 : 1);
    auto* sparks = new SparkEmitter(n * 5.0f, weapon->particleRenderer);
    Node* node = effectNode(sparks, p, 0.02f);
    sm->addNode(node);
    sparks->attach(p, &scene, node, weapon->explosionMaterial);
    // Written again after attach(), so the size holds whatever that call did to the pose.
    node->currentPose.m[0] = 0.02f;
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
        const float alpha[3] = {0.75f, -3, 0};
        const float lift[3] = {13, -3, 0};
        // Only a dynamic actor passes on its velocity: one moving at 10 along x gives a base of
        // (110, 0, 0), while a static one gives zero.
        const Vec3 base = a.isDynamic() ? a.getLinearVelocity() * 11.0f : Vec3();
        fire->setOptions(base, lift, 10, size, alpha, true, false);
    }
    // Moved slightly off the surface along the normal; the smoke starts further out, at 0.2.
    Node* fireNode = effectNode(fire, p + n * 0.01f, 0.01f);
    fireNode->owner = weapon->car;
    sm->addNode(fireNode);

    auto* smoke = new ParticleEmitter(Vec3(), 0.01f, &scene, weapon->smokeRenderer, weapon->smokeMaterial, 10, 1000,
                                      0.01f, 2, 10, CollisionGroups::getGroup("specialParticles"));
    {
        const float size[3] = {0.1f, 1, -0.2f};
        const float alpha[3] = {0.8f, -0.5128205f, 0};
        const float lift[3] = {1000, 1000, 1000};
        smoke->setOptions(Vec3(), lift, 150, size, alpha, true, true);
    }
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
            // The listed node is tested here and only its children go to forget(), which would
            // otherwise walk the node's siblings too.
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
