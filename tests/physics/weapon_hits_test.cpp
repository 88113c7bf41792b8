// What a bullet does where it strikes (the surface's sound, dust or sparks, nothing right
// at the camera), which hits make a fireball, and the particle controller that drives
// blasts, dust and smoke by its curves.

#include <gtest/gtest.h>

#include <algorithm>

#include "audio/al.h"
#include "physics/hits.h"
#include "render/particles.h"
#include "weapon_fixture.h"

namespace weapontest {
namespace {

// Checks what follows a hit by handing BulletHitListener made-up hits, without firing, and reading
// its answer from two places: the sound requests in AL::delayed and the nodes added to the scene
// manager. A further test fires one real shot per weapon to see which listener type hangs on its
// node. The last two tests need no sound, so they run on the plain WeaponWorld and step particle
// controllers and emitters through the scene. The height field belongs to this fixture, which
// releases it before the base TearDown destroys the world.
class Hits : public SoundWeaponWorld {
protected:
    void TearDown() override
    {
        weapons.clear();
        // Null unless the test called terrain(). The field was created through the SDK and not the
        // scene, so it needs its own release.
        if (field)
            AgeiaSim::sdk->releaseHeightField(*field);
        SoundWeaponWorld::TearDown();
    }

    // Two by two samples make a single cell of 10 x 10 units. Placed at (-5, 0, -25), it spans x
    // from -5 to 5 and z from -25 to -15. Call it once per test, as the fixture keeps one handle
    // to release.
    phys::Actor* terrain()
    {
        phys::HeightFieldSample samples[4];
        phys::HeightFieldDesc desc;
        desc.nbRows = 2;
        desc.nbColumns = 2;
        desc.samples = samples;
        field = AgeiaSim::sdk->createHeightField(desc);
        phys::HeightFieldShapeDesc shape;
        shape.heightField = field;
        shape.rowScale = 10;
        shape.columnScale = 10;
        phys::ActorDesc a;
        a.shapes.push_back(&shape);
        a.globalPose.t = Vec3(-5, 0, -25);
        return scene->createActor(a);
    }

    // The bullet listener's answer to a hit on that actor at the point.
    struct Outcome {
        const SoundObj* sound = nullptr;  // the one asked to play
        int dust = 0, sparks = 0;
    };
    // Calls the listener directly, so the outcome depends on the struck actor and the point alone.
    // The queue is emptied first, so that its front entry can only come from this hit.
    Outcome strike(Weapon* w, phys::Actor* a, const Vec3& at)
    {
        AL::delayed.clear();
        phys::RaycastHit hit;
        hit.shape = a->getShapes()[0];
        hit.worldImpact = at;
        hit.worldNormal = Vec3(0, 1, 0);
        // Effects are recognised as the nodes from this index on, which relies on new nodes going
        // to the end of dynamicNodes.
        const size_t before = sm->dynamicNodes.size();
        BulletHitListener(w).onHit(hit, nullptr, a, true);
        Outcome o;
        if (!AL::delayed.empty())
            o.sound = AL::delayed.front().object;
        for (size_t i = before; i < sm->dynamicNodes.size(); ++i) {
            // The spark cases expect no dust, so this cast must fail for a SparkEmitter; deriving
            // that class from ParticleEmitter would count each spark as dust too.
            if (dynamic_cast<ParticleEmitter*>(sm->dynamicNodes[i]->controller))
                ++o.dust;
            if (dynamic_cast<SparkEmitter*>(sm->dynamicNodes[i]->controller))
                ++o.sparks;
        }
        return o;
    }

    // An explosion factor of 0 keeps the shots plain bullets, and three different sound names let
    // the tests tell the sounds apart. The file is a member, so the pointer given to the weapon
    // outlives this call.
    Weapon* bulletGun()
    {
        gunFile = file({{"explosionFactor", 0}});
        gunFile.setString("hitSound", "hit");
        gunFile.setString("hitGroundSound", "hitground");
        gunFile.setString("hitSandSound", "hitsand");
        return makeWeapon(&gunFile);
    }

    ConfigFile gunFile;
    phys::HeightField* field = nullptr;
};

TEST_F(Hits, EachSurfaceHasItsSoundAndEffect)
{
    Weapon* w = bulletGun();
    phys::Actor* ground = terrain();
    ASSERT_NE(ground, nullptr);
    phys::Actor* crate = box(Vec3(0, 1, -8), Vec3(1, 1, 1), false);
    phys::Actor* car = box(Vec3(4, 1, -8), Vec3(1, 1, 1), true, group("moving"));
    phys::Actor* player = box(Vec3(-4, 1, -8), Vec3(1, 1, 1), true, group("myCar"));
    struct Case {
        const char* what;
        phys::Actor* actor;
        const SoundObj* sound;
        int dust, sparks;
    };
    // The static box has no body and the default group, which gives the ground sound. The two
    // boxes in the groups "moving" and "myCar" share the general hit sound, and the height field
    // alone raises dust.
    const Case cases[] = {
        {"terrain", ground, w->hitSandSound, 1, 0},
        {"static box", crate, w->hitGroundSound, 0, 1},
        {"moving thing", car, w->hitSound, 0, 1},
        {"a car", player, w->hitSound, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For the boxes, whose half height is 1, this is the middle of the top face: the crate at
        // y = 1 is struck at y = 2.
        const Vec3 at = c.actor->getGlobalPosition() + Vec3(0, 1, 0);
        const Outcome o = strike(w, c.actor, at);
        EXPECT_EQ(o.sound, c.sound);
        EXPECT_EQ(o.dust, c.dust);
        EXPECT_EQ(o.sparks, c.sparks);
        EXPECT_EQ(w->hitNode->currentPose.translation(), at) << "the sound is heard at the impact";
    }
}

TEST_F(Hits, NothingRightAtTheCamera)
{
    Weapon* w = bulletGun();
    phys::Actor* ground = terrain();
    Node* camera = new Node;
    sm->addNode(camera);
    sm->camera = camera;
    // The middle of the terrain cell.
    const Vec3 at(0, 0, -20);
    struct Case {
        float distance;
        bool effect;
    };
    // 0.75 x the near plane's distance (0.1).
    for (const Case& c : {Case{0.05f, false}, Case{0.1f, true}}) {
        SCOPED_TRACE(c.distance);
        // The camera stands straight above the impact. The limit is 0.075, so at 0.05 both sound
        // and dust are dropped and at 0.1 both appear.
        camera->currentPose.setTranslation(at + Vec3(0, c.distance, 0));
        const Outcome o = strike(w, ground, at);
        EXPECT_EQ(o.sound != nullptr, c.effect);
        EXPECT_EQ(o.dust, c.effect ? 1 : 0);
    }
}

TEST_F(Hits, OnlyExplosiveWeaponsMakeFireballs)
{
    struct Case {
        float explosionFactor;
        bool explosive;
    };
    // A factor of 0.001 still gives a bullet and 0.0011 a fireball, so the limit itself counts as
    // not explosive. A negative factor is no fireball either.
    for (const Case& c : {Case{0.001f, false}, Case{0.0011f, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.explosionFactor);
        ConfigFile f = file({{"explosionFactor", c.explosionFactor}});
        Weapon* w = makeWeapon(&f);
        EXPECT_EQ(w->explosive, c.explosive);
        step(w, true);
        ASSERT_EQ(w->liveShots().size(), 1u);
        Node* shot = nullptr;
        // The weapon lists its shots as controllers, while the listener sits on the node, so the
        // node is looked up by its controller.
        for (Node* n : sm->dynamicNodes)
            if (n->controller == w->liveShots()[0])
                shot = n;
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(dynamic_cast<ExplosiveHitListener*>(shot->listener) != nullptr, c.explosive);
        EXPECT_EQ(dynamic_cast<BulletHitListener*>(shot->listener) != nullptr, !c.explosive);
        // The weapon goes before the config file it was made from leaves scope.
        weapons.clear();
    }
}

// ---- the particle controller ------------------------------------------------------------

using Driven = WeaponWorld;

// Each curve is three coefficients of c0 + c1 t + c2 t², with t in seconds since the node was
// added. After 15 steps of 1/60 s, t is 0.25, so the size is 0.1 + 0.5 + 0.0625 = 0.6625 and the
// alpha is 0.5.
TEST_F(Driven, CurvesDriveSizeAlphaAndLiftAndTheSphereGrows)
{
    phys::SphereShapeDesc sphere;
    sphere.radius = 0.5f;
    sphere.group = group("explosion");
    phys::BodyDesc bodyDesc;
    bodyDesc.mass = 1;
    // Without gravity the velocity checked below comes from the controller's push alone.
    bodyDesc.flags |= phys::BODY_DISABLE_GRAVITY;
    phys::ActorDesc desc;
    desc.shapes.push_back(&sphere);
    desc.body = &bodyDesc;
    desc.globalPose.t = Vec3(20, 5, 20);
    phys::Actor* a = scene->createActor(desc);
    ASSERT_NE(a, nullptr);
    // Counted with the body already in the scene, so one fewer at the end means the body is gone.
    const uint32_t actors = scene->getNbActors();

    const float size[3] = {0.1f, 2, 1};
    const float alpha[3] = {1, -2, 0};
    const float lift[3] = {6, 0, 0};
    auto* p = new DrivenProjectile(a, true, 0.5f, size, alpha, lift, Vec3(2, 0, 0), true, true);
    Node* n = new Node(p);
    sm->addNode(n);
    const float start = Engine::simTime;
    for (int i = 0; i < 15; ++i)
        step();
    const float t = Engine::simTime - start;
    // The pose's matrix carries drawing values here and not a rotation: m[0] is the size and m[1]
    // the alpha.
    EXPECT_NEAR(n->currentPose.m[0], 0.1f + 2 * t + t * t, 1e-5f);
    EXPECT_NEAR(n->currentPose.m[1], 1 - 2 * t, 1e-5f);
    EXPECT_FLOAT_EQ(n->currentPose.m[6], 1.0f) << "spin copied";
    EXPECT_NEAR(p->radius, 0.1f + 2 * t + t * t, 1e-5f);
    EXPECT_NEAR(a->getShapes()[0]->isSphere()->getRadius(), p->radius, 1e-6f);
    // Pushed by (2, 6, 0) units a second squared for the steps so far.
    const Vec3 v = a->getLinearVelocity();
    // Fourteen and not fifteen steps, because step() starts the physics last and fetches its
    // results at the next call. The fifteenth push is not visible yet.
    EXPECT_NEAR(v.x, 2 * 14 * TIMESTEP, 0.05f);
    EXPECT_NEAR(v.y, 6 * 14 * TIMESTEP, 0.1f);
    EXPECT_EQ(n->currentPose.translation(), a->getGlobalPosition());

    // This brings the age to 35 steps, about 0.58 s, past the 0.5 s given to the controller.
    for (int i = 0; i < 20; ++i)
        step();
    // The node is compared by address only, since the scene may have deleted it by now.
    EXPECT_TRUE(sm->dynamicNodes.empty() || std::find(sm->dynamicNodes.begin(), sm->dynamicNodes.end(), n) ==
                                                 sm->dynamicNodes.end());
    EXPECT_EQ(scene->getNbActors(), actors - 1) << "the controller owned the body";
}

TEST_F(Driven, EmittersDriveTheirParticlesWithThese)
{
    auto* e = new ParticleEmitter(Vec3(), 0.01f, scene, nullptr, nullptr, 2, 1000, 0.01f, 1, 0, group("NC"));
    const float size[3] = {0.1f, 0, 0}, alpha[3] = {1, 0, 0}, lift[3] = {0, 0, 0};
    e->setOptions(Vec3(), lift, 0, size, alpha, false, false);
    Node* n = new Node(e);
    n->currentPose.setTranslation(Vec3(0, 10, 0));
    n->previousPose = n->currentPose;
    sm->addNode(n);
    auto* plain = new ParticleEmitter(Vec3(), 0.01f, scene, nullptr, nullptr, 1, 1000, 0.01f, 1, 0, group("NC"));
    Node* m = new Node(plain);
    sm->addNode(m);
    for (int i = 0; i < 3; ++i)
        step();
    // The emitter given options makes two DrivenProjectiles, the plain one a single
    // SweptProjectile. The two types must stay unrelated, or the driven ones would be counted as
    // swept as well.
    int driven = 0, swept = 0;
    for (Node* node : sm->dynamicNodes) {
        driven += dynamic_cast<DrivenProjectile*>(node->controller) != nullptr;
        if (auto* s = dynamic_cast<SweptProjectile*>(node->controller)) {
            ++swept;
            EXPECT_FALSE(s->raycasting) << "particles look for no hits";
        }
    }
    EXPECT_EQ(driven, 2);
    EXPECT_EQ(swept, 1);
}

}  // namespace
}  // namespace weapontest
