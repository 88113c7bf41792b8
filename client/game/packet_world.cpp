// The packet handler's view of the game: Game::world and its cars.

#include "audio/sound.h"
#include "client/game/car_calls.h"
#include "client/game/game.h"
#include "client/game/game_world.h"
#include "client/game/net_car_calls.h"
#include "client/net/packet_handler.h"
#include "physics/ageia_sim.h"
#include "physics/mesh_handlers.h"
#include "platform/physics/actor.h"
#include "render/geom.h"
#include "render/node.h"

namespace {

class GameHandlerWorld : public HandlerWorld {
public:
    bool levelChangeDue() const override { return Game::world && Game::world->levelChangeDue; }
    void setLevelChangeDue(bool due) override
    {
        if (Game::world)
            Game::world->levelChangeDue = due;
    }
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
        const std::string_view names[3] = {weapons[0], weapons[1], weapons[2]};
        Game::world->addCar(index, team >= 0 && team <= 2 ? team : 2, car, names);
    }
    void removeCar(int index) override
    {
        if (Game::world)
            Game::world->removeCar(index);
    }
    void removeResources(const std::string& prefix) override
    {
        ConvexMeshHandler::removeByPrefix(prefix);
        HeightFieldHandler::removeByPrefix(prefix);
        TriangleMeshHandler::removeByPrefix(prefix);
        GeomHandler::removeByPrefix(prefix);
        SoundHandler::removeByPrefix(prefix);
    }
    phys::Scene* scene() override
    {
        AgeiaSim* physics = Game::world ? Game::world->physics : nullptr;
        return physics ? physics->scene : nullptr;
    }
    void addDebugArrow(const Vec3& from, const Vec3& to, const Vec3& colour) override
    {
        addNetDebugArrow(from, to, colour);
    }

    HandlerCarView car(int slot) override
    {
        HandlerCarView out;
        Car* c = carOf(slot);
        const CarView v = viewCar(c);
        out.exists = c != nullptr;
        out.dead = v.dead;
        out.hasTurret = v.hasTurret;
        out.turretBroken = v.turretBroken;
        for (int h = 0; h < 3; ++h)
            out.weapons[h] = carHasWeapon(c, h);
        out.bodyActor = v.bodyActor;
        out.carrierActor = carCarrierActor(c);
        out.hasBodyNode = v.bodyNode != nullptr;
        if (out.hasBodyNode)
            out.bodyNodePosition = v.bodyNode->currentPose.translation();
        return out;
    }
    bool localState(LocalCarState& s) override
    {
        Car* c = carOf(LOCAL_CAR);
        const CarView v = viewCar(c);
        if (!c || !v.bodyNode || !v.bodyActor)
            return false;
        s.position = v.bodyNode->currentPose.translation();
        s.linearVelocity = v.bodyActor->getLinearVelocity();
        s.angularVelocity = v.bodyActor->getAngularVelocity();
        s.orientation = v.bodyActor->getGlobalOrientationQuat();
        // Where the turret is turned now, not where it was told to go: the other players'
        // copies take it at once, so their guns fire where this one does whether the
        // turret eases toward its target or snaps to it in the gun sight.
        s.aimYaw = v.hasTurret ? v.turretYaw : 0;
        s.aimPitch = v.hasTurret ? v.turretPitch : 0;
        s.controls = carControlBits(c);
        return true;
    }
    void setDead(int slot, bool dead) override { setCarDead(carOf(slot), dead); }
    void setInputEnabled(int slot, bool enabled) override { setCarInputEnabled(carOf(slot), enabled); }
    void clearControls(int slot) override { clearCarControls(carOf(slot)); }
    void setBodyState(int slot, const BodyState& state) override { setCarBodyState(carOf(slot), state); }
    void buildCar(int slot, const std::string& carFile, const Vec3& position) override
    {
        if (Game::world)
            ::buildCar(carOf(slot), Game::world->physics, carFile, position);
    }
    void buildTurret(int slot, const std::string weapons[3]) override
    {
        if (!Game::world)
            return;
        WeaponNames names;
        for (int w = 0; w < 3; ++w)
            names.names[w] = weapons[w];
        ::buildTurret(carOf(slot), Game::world->physics, names);
    }
    void spawnAt(int slot, const Pose& pose) override { spawnCarAt(carOf(slot), pose); }
    void applyDamage(int slot, float amount) override { applyCarDamage(carOf(slot), amount); }
    void breakTurret(int slot) override { breakCarTurret(carOf(slot)); }
    void setTrigger(int slot, int hardpoint, bool down) override { setCarTrigger(carOf(slot), hardpoint, down); }
    void setWeaponCounters(int slot, int hardpoint, int32_t shots, int32_t cursor) override
    {
        setCarWeaponCounters(carOf(slot), hardpoint, shots, cursor);
    }
    void remoteShot(int slot, int hardpoint, const Vec3& origin, const Vec3& velocity, const Vec3& advanced) override
    {
        carRemoteShot(carOf(slot), hardpoint, origin, velocity, advanced);
    }
    void sendCeaseFire(int slot) override { sendCarCeaseFire(carOf(slot)); }
    void setTurretAim(int slot, float yaw, float pitch) override { setCarTurretAim(carOf(slot), yaw, pitch); }
    void setSteering(int slot, bool left, bool right, bool handbrake) override
    {
        setCarSteering(carOf(slot), left, right, handbrake);
    }

private:
    static Car* carOf(int slot)
    {
        GameWorld* w = Game::world;
        if (!w)
            return nullptr;
        if (slot == LOCAL_CAR)
            return w->localCar;
        return slot >= 0 && slot < GameWorld::MAX_CARS ? w->cars[slot] : nullptr;
    }
};

}  // namespace

HandlerWorld& gameHandlerWorld()
{
    static GameHandlerWorld world;
    return world;
}
