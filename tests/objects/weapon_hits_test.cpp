// What a bullet does where it strikes (the surface's sound, dust or sparks, nothing right
// at the camera), which hits make a fireball, and the particle controller that drives
// blasts, dust and smoke by its curves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "audio/al.h"
#include "audio/sound.h"
#include "objects/hits.h"
#include "objects/particles.h"
#include "weapon_fixture.h"

namespace weapontest {
namespace {

// Fixture for the hit tests. bulletGun() and terrain() or box() supply the two sides, and strike()
// plays one hit between them without flying a projectile, so a test sees the listener's reaction
// alone.
class Hits : public SoundWeaponWorld {
protected:
    void TearDown() override
    {
        // Guns go first, while the scene they were built in still exists. The height field is
        // released before the base class takes the world down, and it is null in tests that did
        // not call terrain().
        weapons.clear();
        if (field)
            AgeiaSim::sdk->releaseHeightField(*field);
        SoundWeaponWorld::TearDown();
    }

    // Builds one square cell from 2 x 2 samples scaled by 10, reaching from (-5, -25) to (5, -15)
    // in x and z. Call it once per test, because field remembers a single height field for
    // TearDown().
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
    // Fills in a hit by hand, hands it to a temporary listener and reads the reaction from two
    // places: the queue of delayed sounds, and the nodes added to the scene manager during the
    // call.
    Outcome strike(Weapon* w, phys::Actor* a, const Vec3& at)
    {
        // Emptied first so that front() below can only be a request made by this hit.
        AL::delayed.clear();
        phys::RaycastHit hit;
        hit.shape = a->getShapes()[0];
        hit.worldImpact = at;
        hit.worldNormal = Vec3(0, 1, 0);
        // New nodes are recognised by their index, which relies on them being appended and on
        // nothing being removed during the call.
        const size_t before = sm->dynamicNodes.size();
        BulletHitListener(w).onHit(hit, nullptr, a, true);
        Outcome o;
        // With an empty queue the sound stays null, which is how a caller recognises a silent hit.
        if (!AL::delayed.empty())
            o.sound = AL::delayed.front().object;
        for (size_t i = before; i < sm->dynamicNodes.size(); ++i) {
            if (dynamic_cast<ParticleEmitter*>(sm->dynamicNodes[i]->controller))
                ++o.dust;
            if (dynamic_cast<SparkEmitter*>(sm->dynamicNodes[i]->controller))
                ++o.sparks;
        }
        return o;
    }

    // An explosionFactor of 0 keeps the gun a bullet weapon, and only such a gun has the separate
    // ground and sand sounds compared below. The settings live in a member, so they last as long
    // as the fixture.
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

// Terrain gives dust and the sand sound, while a static box gives sparks and the ground sound. The
// three movable boxes differ only in collision group and must all give sparks and the plain hit
// sound.
TEST_F(Hits, EachSurfaceHasItsSoundAndEffect)
{
    Weapon* w = bulletGun();
    phys::Actor* ground = terrain();
    ASSERT_NE(ground, nullptr);
    phys::Actor* crate = box(Vec3(0, 1, -8), Vec3(1, 1, 1), false);
    phys::Actor* car = box(Vec3(4, 1, -8), Vec3(1, 1, 1), true, group("moving"));
    phys::Actor* player = box(Vec3(-4, 1, -8), Vec3(1, 1, 1), true, group("myCar"));
    phys::Actor* other = box(Vec3(8, 1, -8), Vec3(1, 1, 1), true, group("dynamic"));
    struct Case {
        const char* what;
        phys::Actor* actor;
        const SoundObj* sound;
        int dust, sparks;
    };
    // Each row holds the sound object of this very gun, so the comparison is by pointer and a
    // mixed-up sound fails even if both would sound alike.
    const Case cases[] = {
        {"terrain", ground, w->hitSandSound, 1, 0},
        {"static box", crate, w->hitGroundSound, 0, 1},
        {"moving thing", car, w->hitSound, 0, 1},
        {"a car", player, w->hitSound, 0, 1},
        {"another player's car", other, w->hitSound, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For a box centred at y = 1 this is y = 2, its top. For the terrain it is (-5, 1, -25),
        // one unit above its corner; the listener gets the hit ready-made, so the point need not
        // lie on the surface.
        const Vec3 at = c.actor->getGlobalPosition() + Vec3(0, 1, 0);
        const Outcome o = strike(w, c.actor, at);
        EXPECT_EQ(o.sound, c.sound);
        EXPECT_EQ(o.dust, c.dust);
        EXPECT_EQ(o.sparks, c.sparks);
        EXPECT_EQ(w->hitNode->currentPose.translation(), at) << "the sound is heard at the impact";
    }
}

// The limit works out at 0.75 x 0.1 = 0.075 units. A camera 0.05 from the impact suppresses both
// sound and dust, and one at 0.1 is already far enough for both.
TEST_F(Hits, NothingRightAtTheCamera)
{
    Weapon* w = bulletGun();
    phys::Actor* ground = terrain();
    Node* camera = new Node;
    sm->addNode(camera);
    sm->camera = camera;
    const Vec3 at(0, 0, -20);
    struct Case {
        float distance;
        bool effect;
    };
    // 0.75 x the near plane's distance (0.1).
    for (const Case& c : {Case{0.05f, false}, Case{0.1f, true}}) {
        SCOPED_TRACE(c.distance);
        // Straight above the impact, so the distance to the camera is exactly the one in the
        // table. The pose is set directly and needs no game step to take effect.
        camera->currentPose.setTranslation(at + Vec3(0, c.distance, 0));
        const Outcome o = strike(w, ground, at);
        EXPECT_EQ(o.sound != nullptr, c.effect);
        EXPECT_EQ(o.dust, c.effect ? 1 : 0);
    }
}

// The limit is exclusive: 0.001 is still a bullet, 0.0011 is explosive, and a negative factor
// counts as a bullet too. The flag on the weapon must agree with the listener its shots carry.
TEST_F(Hits, OnlyExplosiveWeaponsMakeFireballs)
{
    struct Case {
        float explosionFactor;
        bool explosive;
    };
    for (const Case& c : {Case{0.001f, false}, Case{0.0011f, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.explosionFactor);
        ConfigFile f = file({{"explosionFactor", c.explosionFactor}});
        Weapon* w = makeWeapon(&f);
        EXPECT_EQ(w->explosive, c.explosive);
        // One step with the trigger held launches exactly one shot here, because the default
        // interval of a second is far longer than a step.
        step(w, true);
        ASSERT_EQ(w->liveShots().size(), 1u);
        Node* shot = nullptr;
        // The weapon lists the controllers of its shots, not their nodes, so the node with the
        // listener is found by looking for that controller.
        for (Node* n : sm->dynamicNodes)
            if (n->controller == w->liveShots()[0])
                shot = n;
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(dynamic_cast<ExplosiveHitListener*>(shot->listener) != nullptr, c.explosive);
        EXPECT_EQ(dynamic_cast<BulletHitListener*>(shot->listener) != nullptr, !c.explosive);
        // The gun goes before its config file leaves scope, and the next round starts with no live
        // shots of this one.
        weapons.clear();
    }
}

TEST_F(Hits, AShellBurstingOnTheGroundBurnsAboveIt)
{
    // The fireball's sphere starts a little off the burst in a random direction; it must
    // never start under the terrain, through which it would sink with its blast.
    ConfigFile f = file({{"explosionFactor", 4}});
    Weapon* w = makeWeapon(&f);
    phys::Actor* ground = terrain();
    ASSERT_NE(ground, nullptr);
    phys::RaycastHit hit;
    hit.shape = ground->getShapes()[0];
    hit.worldNormal = Vec3(0, 1, 0);
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        // A fixed seed makes the random direction repeatable, so a failing seed can be run again.
        // Eight seeds try eight different bursts.
        std::srand(seed);
        // Seeds 1 to 8 give x from -3 to 4, inside the terrain's -5 to 5.
        hit.worldImpact = Vec3(static_cast<float>(seed) - 4, 0, -20);
        const size_t before = sm->dynamicNodes.size();
        ExplosiveHitListener(w).onHit(hit, nullptr, ground, true);
        Node* fireball = nullptr;
        float lowest = 1e9f;
        // Fourteen steps of 1/60 s are 0.233 s, so the last look comes just before the fireball's
        // lifetime is over and its node is still there to be read.
        for (int i = 0; i < 14; ++i) {  // its lifetime, 0.25 s
            step();
            // The search is repeated after every step because the fireball need not exist right
            // after the hit. Starting at the old size skips what was in the scene before this
            // burst.
            for (size_t k = before; k < sm->dynamicNodes.size(); ++k)
                if (dynamic_cast<DrivenProjectile*>(sm->dynamicNodes[k]->controller))
                    fireball = sm->dynamicNodes[k];
            // Element 10 of a pose is the y of its translation, and the lowest value over the
            // whole flight is kept, so a brief dip below ground is caught too.
            if (fireball)
                lowest = std::min(lowest, fireball->currentPose.m[10]);
        }
        ASSERT_NE(fireball, nullptr);
        EXPECT_GT(lowest, 0.0f) << "its centre went under the surface";
        // 150 steps are 2.5 s, enough for the smoke to end before the next seed takes its count of
        // nodes.
        for (int i = 0; i < 150; ++i)  // the smoke's two seconds
            step();
    }
}

// ---- hit sounds in a fight ----------------------------------------------------------------

// The shipped weapons and sounds, heard at the turret base while a fight goes on around.
class HitSounds : public Hits {
protected:
    void SetUp() override
    {
        SoundWeaponWorld::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function, so it has
        // to be asked for here before going on to load sounds.
        if (IsSkipped() || HasFatalFailure())
            return;
        registerSoundResources("data/sounds.sfx");
    }
    void TearDown() override
    {
        // The engine sounds are removed while the nodes they were attached to are still alive. The
        // sound registries are cleared last, after Hits::TearDown() has destroyed the guns that
        // use them.
        for (SoundObj* o : engines)
            AL::removeObject(o);
        Hits::TearDown();
        SoundHandler::clear();
        SoundDataHandler::clear();
    }

    // Fifteen cars' engines running 12 to 25 units away: as many sounds as the pool has
    // sources for them.
    void fightAround()
    {
        for (int i = 0; i < 15; ++i) {
            // Steps of 0.42 radians spread the cars over nearly a full circle, the last at 5.88.
            // The distance cycles through six values, from 12 to 12 + 5 x 2.6 = 25.
            const float a = static_cast<float>(i) * 0.42f, d = 12 + static_cast<float>(i % 6) * 2.6f;
            auto node = std::make_unique<Node>();
            node->currentPose.setTranslation(baseNode->currentPose.translation() + Vec3(std::sin(a), 0, std::cos(a)) * d);
            node->previousPose = node->currentPose;
            SoundObj* o = AL::addObject(node.get(), "buggyEngine");
            modifySoundObj(o, LOOPING, true);
            modifySoundObj(o, PLAY, true);
            engines.push_back(o);
            // The sound object was given the node's address. Moving the unique_ptr into the
            // vector, or growing the vector later, leaves that address unchanged.
            engineNodes.push_back(std::move(node));
        }
        tick();
    }
    // Advances only the clock and the audio. Physics and scene nodes stand still, so the impact
    // point cannot drift while the sound is on its way.
    void tick()
    {
        Engine::simTime += TIMESTEP;
        AL::calc();
    }
    // Every buffer of the registry's entries of that name.
    static std::set<uint32_t> buffersOf(const std::string& name)
    {
        for (int i = 0; i < 16; ++i)
            SoundHandler::aquire(name);  // builds them; one of them at random each time
        std::set<uint32_t> out;
        // The two tables run in parallel: sounds[i] belongs to names[i]. A name may occur several
        // times with different recordings, hence a set instead of one buffer.
        const auto& t = SoundHandler::tables();
        for (size_t i = 0; i < t.names.size(); ++i)
            if (t.names[i] == name)
                out.insert(t.sounds[i].buffer);
        return out;
    }
    // Asks OpenAL itself where the source is, so the test checks what is really played and not
    // merely what the sound object remembers.
    static Vec3 sourcePosition(const SoundObj* o)
    {
        float p[3] = {};
        alGetSourcefv(o->source, AL_POSITION, p);
        return {p[0], p[1], p[2]};
    }

    std::vector<std::unique_ptr<Node>> engineNodes;
    std::vector<SoundObj*> engines;
};

TEST_F(HitSounds, EachHitIsHeardAtItsPointOverAFightOnceItsSoundHasCome)
{
    fightAround();
    // The engines must hold their sources before the hit. Otherwise a free source would be
    // waiting, and the test would say nothing about priority.
    for (const SoundObj* o : engines)
        ASSERT_NE(o->source, AL::NO_SOURCE) << "the engines sound";
    phys::Actor* sand = terrain();
    phys::Actor* car = box(Vec3(0, 1, -30), Vec3(1, 0.5f, 2), true, group("dynamic"));  // another player's
    struct Case {
        const char* what;
        const char* weapon;
        phys::Actor* actor;
        const char* sound;
    };
    const Case cases[] = {
        {"a bullet on another player's car", "weapons/M2 Machine Gun", car, "hit"},
        {"a bullet in the sand", "weapons/M2 Machine Gun", sand, "hitsand"},
        {"a grenade bursting on the car", "weapons/M79", car, "explosion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Weapon* w = makeWeapon(ConfigHandler::aquire(c.weapon));
        const std::set<uint32_t> buffers = buffersOf(c.sound);
        // The box is centred at y = 1 with a half height of 0.5, so 1.5 is its roof. The sand is
        // hit at height 0.
        const Vec3 at = c.actor == sand ? Vec3(3, 0, -30) : Vec3(0, 1.5f, -30);
        const float distance = (at - baseNode->currentPose.translation()).length();
        phys::RaycastHit hit;
        hit.shape = c.actor->getShapes()[0];
        hit.worldImpact = at;
        hit.worldNormal = Vec3(0, 1, 0);
        AL::delayed.clear();
        // Chooses the listener by the same flag that decides which one a fired shot carries, so
        // the grenade takes the explosive path and the bullets the other.
        if (w->explosive)
            ExplosiveHitListener(w).onHit(hit, nullptr, c.actor, true);
        else
            BulletHitListener(w).onHit(hit, nullptr, c.actor, true);
        ASSERT_EQ(AL::delayed.size(), 1u);
        SoundObj* o = AL::delayed.front().object;
        ASSERT_TRUE(buffers.count(o->buffer)) << "a sound of that name";

        // Sound takes its time over the distance, and then plays.
        const float heardAt = Engine::simTime + distance / 340.29f;
        // The loop stops when the next tick would reach the arrival time, so every tick inside it
        // must still be silent. At 30 units the delay is about 0.088 s, a little over five steps.
        while (Engine::simTime + TIMESTEP < heardAt) {
            tick();
            EXPECT_EQ(o->source, AL::NO_SOURCE) << "not before it could have come";
        }
        // Three ticks of grace cover rounding of the arrival time and the pass that assigns a
        // source. A sound that gets none by then has lost to the engines.
        for (int i = 0; i < 3 && o->source == AL::NO_SOURCE; ++i)
            tick();
        ASSERT_NE(o->source, AL::NO_SOURCE) << "outranked by the engines";
        ALint state = 0, bound = 0;
        alGetSourcei(o->source, AL_SOURCE_STATE, &state);
        alGetSourcei(o->source, AL_BUFFER, &bound);
        EXPECT_EQ(state, AL_PLAYING);
        EXPECT_TRUE(buffers.count(static_cast<uint32_t>(bound)));
        EXPECT_LT((sourcePosition(o) - at).length(), 1e-4f) << "heard where it hit";
        weapons.clear();
        sm->update();  // the effects' first step; they live on harmlessly
    }
}

// ---- the particle controller ------------------------------------------------------------

using Driven = WeaponWorld;

// Each curve is c0 + c1 x t + c2 x t squared over the particle's age. After 15 steps t is 0.25, so
// the size is 0.1 + 0.5 + 0.0625 = 0.6625 and the alpha is 1 - 0.5 = 0.5.
TEST_F(Driven, CurvesDriveSizeAlphaAndLiftAndTheSphereGrows)
{
    phys::SphereShapeDesc sphere;
    sphere.radius = 0.5f;
    sphere.group = group("explosion");
    phys::BodyDesc bodyDesc;
    bodyDesc.mass = 1;
    // Without gravity the velocity checked below comes from the controller's pushes alone.
    bodyDesc.flags |= phys::BODY_DISABLE_GRAVITY;
    phys::ActorDesc desc;
    desc.shapes.push_back(&sphere);
    desc.body = &bodyDesc;
    desc.globalPose.t = Vec3(20, 5, 20);
    phys::Actor* a = scene->createActor(desc);
    ASSERT_NE(a, nullptr);
    // Counted with the sphere already in the scene, so one actor fewer at the end means that the
    // controller released it.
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
    // The rotation part of the node's pose carries drawing values instead of a rotation: element 0
    // is the size and element 1 the alpha. Code that reads it as an orientation would get
    // nonsense.
    EXPECT_NEAR(n->currentPose.m[0], 0.1f + 2 * t + t * t, 1e-5f);
    EXPECT_NEAR(n->currentPose.m[1], 1 - 2 * t, 1e-5f);
    EXPECT_FLOAT_EQ(n->currentPose.m[6], 1.0f) << "spin copied";
    EXPECT_NEAR(p->radius, 0.1f + 2 * t + t * t, 1e-5f);
    // The collision sphere has to follow the visible size, or the blast would push things at a
    // different radius from the one drawn.
    EXPECT_NEAR(a->getShapes()[0]->isSphere()->getRadius(), p->radius, 1e-6f);
    // Pushed by (2, 6, 0) units a second squared for the steps so far.
    const Vec3 v = a->getLinearVelocity();
    // Fourteen pushes are expected after fifteen steps, giving about 0.47 along x and 1.4 along y.
    // The x tolerance is wider than one step's share of 0.033.
    EXPECT_NEAR(v.x, 2 * 14 * TIMESTEP, 0.05f);
    EXPECT_NEAR(v.y, 6 * 14 * TIMESTEP, 0.1f);
    EXPECT_EQ(n->currentPose.translation(), a->getGlobalPosition());

    // Twenty more steps bring the age to 35/60 = 0.58 s, past the lifetime of 0.5 s. From then on
    // n may be gone, so it is only compared and not dereferenced.
    for (int i = 0; i < 20; ++i)
        step();
    EXPECT_TRUE(sm->dynamicNodes.empty() || std::find(sm->dynamicNodes.begin(), sm->dynamicNodes.end(), n) ==
                                                 sm->dynamicNodes.end());
    EXPECT_EQ(scene->getNbActors(), actors - 1) << "the controller owned the body";
}

TEST_F(Driven, EmittersDriveTheirParticlesWithThese)
{
    auto* e = new ParticleEmitter(Vec3(), 0.01f, scene, nullptr, nullptr, 2, 1000, 0.01f, 1, 0, group("NC"));
    const float size[3] = {0.1f, 0, 0}, alpha[3] = {1, 0, 0}, lift[3] = {0, 0, 0};
    // This call is what makes the emitter send out curve-driven particles. The second emitter
    // below goes without it and has to produce a plain swept projectile.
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
    int driven = 0, swept = 0;
    for (Node* node : sm->dynamicNodes) {
        // The comparison adds 1 or 0. The two casts pick out different nodes, so two driven
        // particles and one swept particle are counted separately.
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
