// The packet handler's view of the game: Game::world and its cars. It stays as a seam:
// the packet handler (client/net) cannot include the game, and its tests give it a fake.

#include "audio/sound.h"
#include "client/game/game.h"
#include "client/game/game_world.h"
#include "client/net/packet_handler.h"
#include "objects/car.h"
#include "objects/debug_overlay.h"
#include "objects/turret.h"
#include "objects/weapon.h"
#include "physics/ageia_sim.h"
#include "physics/mesh_handlers.h"
#include "platform/physics/actor.h"
#include "protocol/messages.h"
#include "render/geom.h"
#include "render/node.h"

namespace {

// Adapter without state of its own: each call that concerns the world or a car looks it up again
// through Game::world, so a replaced world or car is picked up by the next call. Without a world
// the setters do nothing and the queries return false, null or a default view.
class GameHandlerWorld : public HandlerWorld {
public:
    bool levelChangeDue() const override { return Game::world && Game::world->levelChangeDue; }
    void setLevelChangeDue(bool due) override
    {
        if (Game::world)
            Game::world->levelChangeDue = due;
    }
    // Only stores the name; nothing is loaded until changeLevel is called.
    void setPendingLevel(const std::string& level) override
    {
        if (Game::world)
            Game::world->pendingLevel = level;
    }
    void setRespawnEnabled(bool enabled) override
    {
        if (Game::world)
            Game::world->respawnEnabled = enabled;
    }
    void setSpawnPoints(int requested, int granted) override
    {
        if (!Game::world)
            return;
        Game::world->requestedSpawn = requested;
        Game::world->grantedSpawn = granted;
    }
    void setLoadoutFlags(bool shown, bool open) override
    {
        if (!Game::world)
            return;
        Game::world->loadoutShown = shown;
        Game::world->loadoutOpen = open;
    }
    // Records the names for later builds; the existing car is not touched. The array must hold
    // three strings.
    void setLoadout(const std::string& carFile, const std::string weapons[3]) override
    {
        if (!Game::world)
            return;
        Game::world->carFile = carFile;
        for (int w = 0; w < 3; ++w)
            Game::world->weaponNames.names[w] = weapons[w];
    }
    void unloadCars() override
    {
        if (Game::world)
            Game::world->unloadCars();
    }
    void changeLevel(const std::string& level) override
    {
        if (Game::world)
            Game::world->changeLevel(level);
    }
    void addCar(int index, int team, const std::string& car, const std::string weapons[3]) override
    {
        if (!Game::world)
            return;
        // The views point into the caller's strings and are valid only while those live, which
        // covers the call below.
        const std::string_view names[3] = {weapons[0], weapons[1], weapons[2]};
        // A team outside 0-2 becomes 2 (none), so both -1 and 7 add a car without a team. The
        // index goes through unchecked because GameWorld::addCar refuses a bad one.
        Game::world->addCar(index, team >= 0 && team <= 2 ? team : 2, car, names);
    }
    void removeCar(int index) override
    {
        if (Game::world)
            Game::world->removeCar(index);
    }
    // Works without a world, since the five registries are reached through static functions.
    // Collision shapes, geometry and sounds under the prefix go together.
    void removeResources(const std::string& prefix) override
    {
        ConvexMeshHandler::removeByPrefix(prefix);
        HeightFieldHandler::removeByPrefix(prefix);
        TriangleMeshHandler::removeByPrefix(prefix);
        GeomHandler::removeByPrefix(prefix);
        SoundHandler::removeByPrefix(prefix);
    }
    // Null when either the world or its physics is absent. The scene should be asked for anew
    // rather than kept, because Game::createPhysics can replace the physics world.
    phys::Scene* scene() override
    {
        AgeiaSim* physics = Game::world ? Game::world->physics : nullptr;
        return physics ? physics->scene : nullptr;
    }
    void addDebugArrow(const Vec3& from, const Vec3& to, const Vec3& colour) override
    {
        DebugOverlay::addArrow(from, to, colour);
    }

    // Copies the flags and the position, but the two actor pointers are the car's own. They must
    // not be kept past anything that frees or rebuilds the car's body, such as unloadCars.
    HandlerCarView car(int slot) override
    {
        HandlerCarView out;
        const Car* c = carOf(slot);
        if (!c)
            return out;
        out.exists = true;
        out.dead = c->dead;
        out.hasTurret = c->turret != nullptr;
        // True only for a turret that exists and has broken off; a car without a turret reports
        // false here and in hasTurret.
        out.turretBroken = c->turret && c->turret->broken;
        for (int h = 0; h < 3; ++h)
            out.weapons[h] = c->weapons[h] != nullptr;
        out.bodyActor = c->bodyActor;
        out.carrierActor = c->carrierActor;
        // The position is filled in only when there is a node, so the reader has to look at
        // hasBodyNode first.
        out.hasBodyNode = c->bodyNode != nullptr;
        if (out.hasBodyNode)
            out.bodyNodePosition = c->bodyNode->currentPose.translation();
        return out;
    }
    bool localState(LocalCarState& s) override
    {
        const Car* c = carOf(LOCAL_CAR);
        // Both are required: the position is read from the node, the velocities and orientation
        // from the actor. The test comes before the first write, so a false result leaves the
        // caller's state unchanged.
        if (!c || !c->bodyNode || !c->bodyActor)
            return false;
        s.position = c->bodyNode->currentPose.translation();
        s.linearVelocity = c->bodyActor->getLinearVelocity();
        s.angularVelocity = c->bodyActor->getAngularVelocity();
        s.orientation = c->bodyActor->getGlobalOrientationQuat();
        // Where the turret is turned now, not where it was told to go: the other players'
        // copies take it at once, so their guns fire where this one does whether the
        // turret eases toward its target or snaps to it in the gun sight.
        s.aimYaw = c->turret ? c->turret->yaw : 0;
        s.aimPitch = c->turret ? c->turret->pitch : 0;
        s.controls = controlBits(*c);
        return true;
    }
    void setDead(int slot, bool dead) override
    {
        if (Car* c = carOf(slot))
            c->dead = dead;
    }
    void setInputEnabled(int slot, bool enabled) override
    {
        if (Car* c = carOf(slot))
            c->inputEnabled = enabled;
    }
    void clearControls(int slot) override
    {
        if (Car* c = carOf(slot))
            c->clearDrivingControls();
    }
    void setBodyState(int slot, const BodyState& state) override
    {
        // A state with a NaN or an infinity is ignored as a whole, so it never reaches the physics
        // body.
        if (Car* c = carOf(slot); c && state.isFinite())
            c->setBodyState(state, false);
    }
    void buildCar(int slot, const std::string& carFile, const Vec3& position) override
    {
        // Game::world needs no test of its own here, because carOf returns a car only when there
        // is a world.
        if (Car* c = carOf(slot))
            c->buildCar(Game::world->physics, carFile, position);
    }
    void buildTurret(int slot, const std::string weapons[3]) override
    {
        if (Car* c = carOf(slot)) {
            // The turret takes the first two weapons; the third name is not used in this call.
            const std::string names[2] = {weapons[0], weapons[1]};
            c->buildTurret(Game::world->physics, names);
        }
    }
    void spawnAt(int slot, const Pose& pose) override
    {
        if (Car* c = carOf(slot))
            c->spawnAt(pose);
    }
    void applyDamage(int slot, float amount) override
    {
        if (Car* c = carOf(slot))
            c->applyDamage(amount, nullptr);
    }
    void breakTurret(int slot) override
    {
        if (Car* c = carOf(slot); c && c->turret)
            c->turret->breakJoint();
    }
    void setTrigger(int slot, int hardpoint, bool down) override
    {
        if (Car* c = carOf(slot); c && isHardpoint(hardpoint))
            c->triggers[hardpoint] = down;
    }
    void setWeaponCounters(int slot, int hardpoint, int32_t shots, int32_t cursor) override
    {
        // The cursor arrives signed and is converted modulo 2^32, which keeps its bit pattern.
        if (Weapon* w = weaponOf(slot, hardpoint))
            w->setShotState(shots, static_cast<uint32_t>(cursor));
    }
    void remoteShot(int slot, int hardpoint, const Vec3& origin, const Vec3& velocity, const Vec3& advanced) override
    {
        if (Weapon* w = weaponOf(slot, hardpoint))
            w->setRemoteShot(origin, velocity, advanced);
    }
    void sendCeaseFire(int slot) override
    {
        if (Car* c = carOf(slot))
            c->sendCeaseFire();
    }
    void setTurretAim(int slot, float yaw, float pitch) override
    {
        if (Car* c = carOf(slot); c && c->turret)
            c->turret->setAim(yaw, pitch);
    }
    void setSteering(int slot, bool left, bool right, bool handbrake) override
    {
        Car* c = carOf(slot);
        if (!c)
            return;
        // All three controls are overwritten, so passing false releases one that was held.
        // Throttle and brake stay as they are.
        c->steerLeft = left;
        c->steerRight = right;
        c->handbrake = handbrake;
    }

private:
    // The car of a slot; null without a world.
    static Car* carOf(int slot)
    {
        GameWorld* w = Game::world;
        if (!w)
            return nullptr;
        // The local car has a slot value of its own and is kept outside the array, so it is
        // handled before the range test.
        if (slot == LOCAL_CAR)
            return w->localCar;
        // Slots 0 to 31 are valid; 32 or a negative slot gives null. A valid slot can be empty
        // too, so callers must test the result in any case.
        return slot >= 0 && slot < GameWorld::MAX_CARS ? w->cars[slot] : nullptr;
    }
    static bool isHardpoint(int h) { return h >= 0 && h < 3; }
    static Weapon* weaponOf(int slot, int hardpoint)
    {
        Car* c = carOf(slot);
        // One null result stands for a missing car, a hardpoint outside 0-2 and an empty
        // hardpoint, so callers need a single test.
        return c && isHardpoint(hardpoint) ? c->weapons[hardpoint] : nullptr;
    }
    // The control bits of ID_POSITION: brake, throttle, left, right, handbrake.
    static uint8_t controlBits(const Car& car)
    {
        // Contradicting inputs are settled before sending: throttle is dropped while braking, and
        // left with right sends neither. Throttle, left and handbrake together give three bits.
        uint8_t bits = 0;
        if (car.brake)
            bits |= protocol::CONTROL_BRAKE;
        if (car.throttle && !car.brake)
            bits |= protocol::CONTROL_THROTTLE;
        if (car.steerLeft && !car.steerRight)
            bits |= protocol::CONTROL_STEER_LEFT;
        if (car.steerRight && !car.steerLeft)
            bits |= protocol::CONTROL_STEER_RIGHT;
        if (car.handbrake)
            bits |= protocol::CONTROL_HANDBRAKE;
        return bits;
    }
};

}  // namespace

HandlerWorld& gameHandlerWorld()
{
    // Created on the first call and kept until the program exits, so the reference stays valid for
    // every caller.
    static GameHandlerWorld world;
    return world;
}
