// One player of a scripted duel: the whole client (window, GUI, audio, networking, the
// game world and its packet handler) joined to a real server on loopback, with a script
// in place of the player's hands. It stands the way the one-world duel does
// (tests/objects/duel_fixture.h): the shooter at the origin facing -z lays its turret on
// the other player's car through the mouse and the chase camera, as a player does, and
// holds the fire button from a fixed place in the random table; the victim stands
// broadside at the range and lets its own client decide the damage.
//
//   duel_player --role shooter|victim --port P [--car C] [--weapon W] [--range m]
//               [--limit s] [--cursor n] [--sight 1] [--drive speed] [--trace file]
//
// --sight puts the shooter in its gun sight (a zooming weapon), --drive moves the victim
// back and forth across the line of fire; --trace writes the guns and slugs of every step.
// Standard output, one line each: "READY <index>" once placed, "FIRING" (shooter),
// "HEALTH <health> <rounds>" at each change of the victim's health as each side sees it,
// and at the end "RESULT role=<role> rounds=<n> seconds=<s> destroyed=<0|1>" (rounds: fired
// by the shooter, or replayed on the victim's client). The run ends at the victim's
// destruction or after --limit seconds of fire; the exit code is 0 when it was destroyed.

#include <GL/glew.h>
#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "client/game/client_settings.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "client/game/game.h"
#include "client/game/game_world.h"
#include "client/game/main_loop.h"
#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "client/game/startup.h"
#include "render/procedural.h"
#include "render/setup.h"
#include "render/view.h"
#include "audio/sound.h"
#include "core/byte_handler.h"
#include "core/config_file.h"
#include "core/config_handler.h"
#include "core/trace.h"
#include "physics/ageia_sim.h"
#include "objects/car.h"
#include "objects/projectile.h"
#include "objects/turret.h"
#include "objects/weapon.h"
#include "platform/physics/phys.h"
#include "render/node_controllers.h"
#include "render/view.h"

namespace {

struct Options {
    std::string role;
    int port = 0;
    std::string car = "cars/CopScout";
    std::string weapon = "M2 Machine Gun";
    float range = 30;
    float limit = 120;
    long cursor = 0;
    bool sight = false;
    float drive = 0;
    std::string trace;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--role")
            o.role = v;
        else if (k == "--port")
            o.port = std::atoi(v.c_str());
        else if (k == "--car")
            o.car = v;
        else if (k == "--weapon")
            o.weapon = v;
        else if (k == "--range")
            o.range = static_cast<float>(std::atof(v.c_str()));
        else if (k == "--limit")
            o.limit = static_cast<float>(std::atof(v.c_str()));
        else if (k == "--cursor")
            o.cursor = std::atol(v.c_str());
        else if (k == "--sight")
            o.sight = v != "0";
        else if (k == "--drive")
            o.drive = static_cast<float>(std::atof(v.c_str()));
        else if (k == "--trace")
            o.trace = v;
        else
            return false;
    }
    return o.port > 0 && (o.role == "shooter" || o.role == "victim");
}

void say(const std::string& line)
{
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

// The ground under (x, z): the first static shape below the sky.
float groundAt(const phys::Scene& scene, float x, float z)
{
    phys::Ray ray;
    ray.orig = Vec3(x, 100, z);
    ray.dir = Vec3(0, -1, 0);
    phys::RaycastHit hit;
    if (scene.raycastClosestShape(ray, phys::STATIC_SHAPES, hit, 0xffffffffu, 200.0f))
        return hit.worldImpact.y;
    return 0;
}

class Script {
public:
    explicit Script(const Options& o) : opt(o)
    {
        if (!o.trace.empty())
            trace.open(o.trace);
    }

    // Before the game step: what the player holds.
    void beforeStep()
    {
        GameWorld* w = Game::world;
        if (!w)
            return;
        w->carFile = opt.car;
        w->weaponNames.names[0] = shooter() ? "weapons/" + opt.weapon : "";
        w->weaponNames.names[1] = w->weaponNames.names[2] = "";
        w->loadoutConfirmed = true;
        w->loadoutOpen = false;
        if (!Engine::gameInput)
            Engine::setInputMode(true);
        Engine::mouseButtons[0] = firing ? Engine::KEY_HELD : Engine::KEY_UP;
        *Engine::keyState(' ') = Engine::KEY_HELD;  // the handbrake
        Car* own = w->localCar;
        if (phase == JOINING || !own || !own->isBuilt() || own->dead)
            return;
        if (shooter())
            steerMouse(*w, *own);
        else if (opt.drive > 0)
            drive(*own);
    }

    // After the game step: placing, watching, counting.
    void afterStep()
    {
        GameWorld* w = Game::world;
        if (!w || !w->localCar || done)
            return;
        Car& own = *w->localCar;
        const float now = Engine::simTime;
        if (phase == JOINING) {
            join(*w, own, now);
            return;
        }
        if (fireStart >= 0 && now - fireStart > opt.limit) {
            finish(false, now);
            return;
        }
        if (shooter())
            watchAsShooter(*w, own, now);
        else
            watchAsVictim(*w, own, now);
    }

    bool done = false;
    bool destroyed = false;

private:
    enum Phase { JOINING, PLACED, FIRING };

    bool shooter() const { return opt.role == "shooter"; }

    // The car of the offline game goes with the server's level: wait for the spawn there,
    // then stand where the duel stands.
    void join(GameWorld& w, Car& own, float now)
    {
        int index;
        {
            NetGui::Lock lock;
            index = NetClient::localPlayer.index;
        }
        if (!NetClient::isConnected() || index < 0)
            return;
        if (!own.isBuilt() || own.dead) {
            spawnedOnline = true;
            return;
        }
        if (!spawnedOnline || !w.physics || !w.physics->scene)
            return;
        const float z = shooter() ? 0 : -opt.range;
        const float y = groundAt(*w.physics->scene, 0, z) + 1.5f;
        // The shooter faces -z; the victim is turned broadside to it.
        const float ahead[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, y, z};
        const float broadside[12] = {0, 0, 1, 0, 1, 0, -1, 0, 0, 0, y, z};
        own.spawnAt(shooter() ? ahead : broadside);
        phase = PLACED;
        placedAt = now;
        say("READY " + std::to_string(index));
    }

    Car* otherCar(GameWorld& w) const
    {
        for (Car* c : w.cars)
            if (c && c->isBuilt())
                return c;
        return nullptr;
    }

    // The mouse that turns the chase camera, and with it the turret, onto the other car.
    void steerMouse(GameWorld& w, Car& own)
    {
        Car* other = otherCar(w);
        if (!other || !own.turret || !w.chaseCamera || Engine::width <= 0 || Engine::height <= 0)
            return;
        const Pose body = poseFromNx(own.bodyActor->getGlobalPose());
        Pose inv;
        invertPose(inv, body);
        const Vec3 d = inv.rotate(other->bodyActor->getGlobalPosition() - body.transform(own.turret->pivot));
        const float yaw = std::atan2(-d.x, -d.z) * RAD2DEG;
        float pitch = std::atan2(d.y, std::hypot(d.x, d.z)) * RAD2DEG;
        if (const Weapon* weapon = own.weapons[0]; weapon && weapon->velocity > 0) {
            const float reach = -w.gravity * d.length() / (weapon->velocity * weapon->velocity);
            if (reach < 1.0f)
                pitch += 0.5f * std::asin(reach) * RAD2DEG;  // a slow shell is lobbed
        }
        // The turret is told the camera's yaw beyond the car's heading, and its pitch
        // above the car's slope (the game step's turret aim).
        const ChaseCamera& cam = *w.chaseCamera;
        const float cameraYaw = yaw - cam.heading + cam.targetHeading;
        const float cameraPitch = pitch + w.turretBasePitch;
        Engine::setMousePos((0.5f - cameraYaw / 360.0f) * static_cast<float>(Engine::width),
                            (0.5f - cameraPitch / 60.0f) * static_cast<float>(Engine::height));
    }

    // Back and forth across the line of fire at the given speed, six units each way.
    void drive(Car& own)
    {
        const float x = own.bodyActor->getGlobalPosition().x;
        // Broadside, the car faces -x: forward is -x.
        if (forward && x < -6)
            forward = false;
        if (!forward && x > 6)
            forward = true;
        const float want = forward ? opt.drive : -opt.drive, v = own.forwardSpeed;
        *Engine::keyState(' ') = Engine::KEY_UP;
        *Engine::keyState('w') = want > 0 && v < want ? Engine::KEY_HELD : Engine::KEY_UP;
        *Engine::keyState('s') =
            (want < 0 && v > want) || (want > 0 && v > want + 1.5f) ? Engine::KEY_HELD : Engine::KEY_UP;
    }

    void watchAsShooter(GameWorld& w, Car& own, float now)
    {
        Weapon* weapon = own.weapons[0];
        Car* other = otherCar(w);
        if (!weapon)
            return;
        if (phase == PLACED) {
            // The other car stands where it belongs, and the turret has had time to turn to it.
            if (!other || other->dead || now - placedAt < 3.0f)
                return;
            const Vec3 gap = other->bodyActor->getGlobalPosition() - own.bodyActor->getGlobalPosition();
            if (std::fabs(std::hypot(gap.x, gap.z) - opt.range) > 8.0f)
                return;
            phase = FIRING;
            firing = true;
            weapon->randomCursor = static_cast<uint32_t>(opt.cursor);
            lastShots = weapon->shotCount;
            if (opt.sight)
                *Engine::keyState('f') = Engine::KEY_PRESSED;
            say("FIRING");
        }
        count(*weapon, now);
        logStep("own", own, *weapon, now);
        if (other && other->health != lastHealth) {
            lastHealth = other->health;
            say("HEALTH " + std::to_string(other->health) + " " + std::to_string(rounds));
        }
        if (other && other->dead) {
            destroyed = true;
            finish(true, now);
        }
    }

    void watchAsVictim(GameWorld& w, Car& own, float now)
    {
        Car* other = otherCar(w);
        Weapon* weapon = other ? other->weapons[0] : nullptr;
        if (weapon) {
            if (weapon != lastWeapon) {
                lastWeapon = weapon;
                lastShots = weapon->shotCount;
            }
            if (!own.dead)  // the rounds it took; the shooter fires on until it sees the end
                count(*weapon, now);
            logStep("remote", *other, *weapon, now);
        }
        if (own.health != lastHealth) {
            lastHealth = own.health;
            say("HEALTH " + std::to_string(own.health) + " " + std::to_string(rounds));
        }
        if (own.dead) {
            destroyed = true;
            if (deadAt < 0)
                deadAt = now;
            if (now - deadAt > 1.0f)  // long enough for the last damage to reach the others
                finish(true, deadAt);
        }
    }

    void count(const Weapon& weapon, float now)
    {
        const int shots = weapon.shotCount;
        const int fired = shots >= lastShots ? shots - lastShots : shots;
        lastShots = shots;
        rounds += fired;
        if (fired > 0 && fireStart < 0)
            fireStart = now;
    }

    // One line per step of the gun (world and car frame) and both cars, one per new slug.
    void logStep(const char* who, Car& car, Weapon& weapon, float now)
    {
        if (!trace.is_open() || !car.turret || !car.turret->gun || !car.bodyActor)
            return;
        const Pose g = poseFromNx(car.turret->gun->getGlobalPose());
        const Pose b = poseFromNx(car.bodyActor->getGlobalPose());
        Pose inv;
        invertPose(inv, b);
        auto v = [](const char* k, const Vec3& x) {
            char t[96];
            std::snprintf(t, sizeof t, " %s=%.4f,%.4f,%.4f", k, x.x, x.y, x.z);
            return std::string(t);
        };
        auto f = [](const char* k, double x) {
            char t[64];
            std::snprintf(t, sizeof t, " %s=%.4f", k, x);
            return std::string(t);
        };
        using namespace std::chrono;
        const double wall = duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
        std::string l = std::string("who=") + who + f("wall", wall) + f("t", now);
        l += v("gun", g.translation()) + v("dir", g.axis(2) * -1.0f) + v("dirInBody", inv.rotate(g.axis(2) * -1.0f));
        l += f("yaw", car.turret->yaw) + f("pitch", car.turret->pitch) + f("tyaw", car.turret->targetYaw) +
             f("tpitch", car.turret->targetPitch) + f("zoom", currentZoom) + f("shots", weapon.shotCount) +
             f("cursor", weapon.randomCursor);
        if (Car* o = otherCar(*Game::world))
            l += v("other", o->bodyActor->getGlobalPosition());
        if (Car* me = Game::world->localCar; me && me->bodyActor)
            l += v("self", me->bodyActor->getGlobalPosition());
        trace << l << "\n";
        for (SweptProjectile* shot : weapon.liveShots()) {
            if (shot->updateCount != 0 || !shot->actor)
                continue;
            trace << "slug who=" << who << " n=" << ++slugs << f("t", now) << v("start", shot->startPoint)
                  << v("spawn", shot->actor->getGlobalPosition()) << v("v", shot->actor->getLinearVelocity())
                  << "\n";
        }
    }

    void finish(bool ok, float end)
    {
        done = true;
        firing = false;
        const float seconds = fireStart < 0 ? 0 : end - fireStart;
        say("RESULT role=" + opt.role + " rounds=" + std::to_string(rounds) + " seconds=" + std::to_string(seconds) +
            " destroyed=" + (ok ? "1" : "0"));
    }

    Options opt;
    std::ofstream trace;
    Phase phase = JOINING;
    bool spawnedOnline = false;
    bool firing = false;
    bool forward = true;
    float placedAt = 0;
    float fireStart = -1;
    float deadAt = -1;
    int lastShots = 0;
    int rounds = 0;
    int slugs = 0;
    float lastHealth = -1;
    const Weapon* lastWeapon = nullptr;
};

// The client's own frame schedule with the script around each game step; nothing is drawn.
class DuelLoop : public LoopHost {
public:
    explicit DuelLoop(Script& s) : script(s) {}
    uint32_t ticks() override { return Engine::ticks(); }
    void yield() override { SDL_Delay(1); }
    void swapBuffers() override {}
    bool quitRequested() override
    {
        if (Engine::stopSignalled())
            Engine::quit = true;
        return Engine::quit || (script.done && ++stepsAfterDone > 30);
    }
    void step() override
    {
        Engine::pollEvents();
        Game::fetchPhysicsResults();
        script.beforeStep();
        Game::update();
        script.afterStep();
    }
    void startPhysicsStep() override { Game::startPhysicsStep(); }
    void finishDrawing() override { glFinish(); }
    void render(float) override {}
    void frameDone(uint32_t) override {}

private:
    Script& script;
    int stepsAfterDone = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!parse(argc, argv, opt)) {
        std::fprintf(stderr, "usage: duel_player --role shooter|victim --port P [--car C] [--weapon W] [--range m] "
                             "[--limit s] [--cursor n] [--sight 1] [--drive speed] [--trace file]\n");
        return 2;
    }
    std::ofstream log("game.log", std::ios::out | std::ios::trunc);
    // std::cout outlives the log: every return hands its buffer back first.
    struct RestoreCout {
        std::streambuf* buffer;
        ~RestoreCout() { std::cout.rdbuf(buffer); }
    } restoreCout{std::cout.rdbuf(log.rdbuf())};
    TraceScope::setEnabled(true);

    // The client's start-up (client/game/startup.cpp) without its loading screen. Only X
    // will do: on a loaded machine the display can refuse a connection for a moment, and
    // SDL would then fall back to drawing text on the terminal.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    int tries = 0;
    while (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
        if (++tries == 20) {
            std::fprintf(stderr, "duel_player: no X display: %s\n", SDL_GetError());
            return 1;
        }
        SDL_Delay(250);
    }
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    auto ownedSettings = std::make_unique<ConfigFile>();
    settings = ownedSettings.get();
    setSettingDefaults(*settings);
    settings->load("data/config/settings.cfg");
    const VideoRequest req = videoRequestFrom(*settings);
    SDL_Surface* screen = SDL_SetVideoMode(req.width, req.height, 32, SDL_OPENGL);
    if (!screen || glewInit() != GLEW_OK)
        return 1;
    Engine::init(screen);
    initGL();
    {
        TraceScope trace("duel_player");
        RenderSetup::setMaxAnisotropy(req.anisotropy);
        RenderSetup::limitAnisotropyToRenderer(trace);
    }
    installProceduralImages();
    registerGameResources();
    Game::init();
    Engine::setInputMode(true);
    NetClient::connect("127.0.0.1", opt.port, "");

    Script script(opt);
    SoundHandler::purge();
    Game::startPhysicsStep();
    Engine::resetClocks();
    DuelLoop loop(script);
    runMainLoop(loop, Engine::simTime);

    Game::shutdown();
    freeResources();
    SDL_FreeSurface(screen);
    SDL_Quit();
    settings = nullptr;
    return script.destroyed ? 0 : 3;
}
