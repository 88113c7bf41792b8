#pragma once
// GamePacketHandler: carries the game connection's in-game messages from the receive
// thread to the main thread and acts on them there (level changes, the other players'
// cars: adding, moving, spawning, damage, removal), sends the own car's state every third
// step, and keeps the joints that pull each remote car smoothly to its reported state.
//
// enqueuePacket and enqueueDownload run on the receive thread, reset on whichever thread
// disconnects, everything else on the main thread. Each queue has its own lock; the drain
// holds one only to look at or take out the first entry, never while handling it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/math.h"
#include "physics/body_state.h"
#include "platform/net/peer.h"

namespace phys {
class Actor;
class D6Joint;
class Scene;
}  // namespace phys

// What the handler reads of one car.
struct HandlerCarView {
    bool exists = false;
    bool dead = false;
    bool hasTurret = false;
    bool turretBroken = false;
    bool weapons[3] = {false, false, false};
    phys::Actor* bodyActor = nullptr;
    phys::Actor* carrierActor = nullptr;  // the sphere that carries a remote car's wheels
    bool hasBodyNode = false;
    Vec3 bodyNodePosition;  // translation of the body node's current pose
};

// The own car's state for ID_POSITION.
struct LocalCarState {
    Vec3 position;  // of the body node's current pose
    Vec3 linearVelocity;
    Vec3 angularVelocity;
    Quat orientation;
    float aimYaw = 0;  // where the turret is turned now (degrees), 0 without a turret
    float aimPitch = 0;
    uint8_t controls = 0;  // protocol CONTROL_ bits
};

// The game world and its cars as the handler acts on them. Cars are named by slot:
// LOCAL_CAR for the own car, 0-31 for the other players'.
class HandlerWorld {
public:
    static constexpr int LOCAL_CAR = -1;
    virtual ~HandlerWorld() = default;

    virtual bool levelChangeDue() const = 0;
    virtual void setLevelChangeDue(bool due) = 0;
    virtual void setPendingLevel(const std::string& level) = 0;
    virtual void setRespawnEnabled(bool enabled) = 0;
    virtual void setSpawnPoints(int requested, int granted) = 0;
    virtual void setLoadoutFlags(bool shown, bool open) = 0;
    // The car and weapons the own car is respawned with ("cars/..." and "weapons/..." or empty).
    virtual void setLoadout(const std::string& carFile, const std::string weapons[3]) = 0;
    virtual void unloadCars() = 0;
    virtual void changeLevel(const std::string& level) = 0;
    virtual void addCar(int index, int team, const std::string& car, const std::string weapons[3]) = 0;
    virtual void removeCar(int index) = 0;
    // Drops the mesh, geometry and sound registries' entries whose names begin with prefix.
    virtual void removeResources(const std::string& prefix) = 0;
    // The current physics scene (a new one after every level change); null without one.
    virtual phys::Scene* scene() = 0;
    virtual void addDebugArrow(const Vec3& from, const Vec3& to, const Vec3& colour) = 0;

    virtual HandlerCarView car(int slot) = 0;
    virtual bool localState(LocalCarState& out) = 0;
    virtual void setDead(int slot, bool dead) = 0;
    virtual void setInputEnabled(int slot, bool enabled) = 0;
    virtual void clearControls(int slot) = 0;
    virtual void setBodyState(int slot, const BodyState& state) = 0;
    virtual void buildCar(int slot, const std::string& carFile, const Vec3& position) = 0;
    virtual void buildTurret(int slot, const std::string weapons[3]) = 0;
    virtual void spawnAt(int slot, const Pose& pose) = 0;
    virtual void applyDamage(int slot, float amount) = 0;
    virtual void breakTurret(int slot) = 0;
    virtual void setTrigger(int slot, int hardpoint, bool down) = 0;
    virtual void setWeaponCounters(int slot, int hardpoint, int32_t shots, int32_t randomCursor) = 0;
    // A remote weapon's shot: origin and velocity as sent, and the origin moved on by the message's age.
    virtual void remoteShot(int slot, int hardpoint, const Vec3& origin, const Vec3& velocity,
                            const Vec3& advancedOrigin) = 0;
    virtual void sendCeaseFire(int slot) = 0;
    // Where the car's turret points, as its owner's ID_POSITION reports it.
    virtual void setTurretAim(int slot, float yaw, float pitch) = 0;
    virtual void setSteering(int slot, bool left, bool right, bool handbrake) = 0;
};

// The game's world (Game::world and its cars).
HandlerWorld& gameHandlerWorld();

// ---- the arithmetic of remote cars ------------------------------------------------

BodyState makeBodyState(const Quat& orientation, const Vec3& angularVelocity, const Vec3& linearVelocity,
                        const Vec3& position);
// Seconds between a stamp and now, held to [0, 0.1].
float messageAgeSeconds(uint32_t now, uint32_t stamp);
// The orientation turned on by the angular velocity (degrees per second) for age seconds.
Quat extrapolateOrientation(const Quat& q, const Vec3& angularVelocity, float age);
// The joint drive's orientation for a target orientation.
Quat driveOrientation(const Quat& target);
// The remote car's state after age seconds.
BodyState extrapolateState(const Vec3& position, const Vec3& linearVelocity, const Vec3& angularVelocity,
                           const Quat& orientation, float age);

// A pull is made only to a target closer than this.
constexpr float PULL_DISTANCE = 8.0f;

struct PositionUpdate;

// A copy of a received packet.
struct QueuedPacket {
    uint16_t playerIndex = net::Packet::NO_INDEX;
    net::PlayerID sender;
    uint32_t bitSize = 0;
    std::vector<uint8_t> data;
};

class GamePacketHandler {
public:
    // world: what the handler acts on (not owned); the game's by default.
    explicit GamePacketHandler(HandlerWorld* world = &gameHandlerWorld());
    virtual ~GamePacketHandler();
    GamePacketHandler(const GamePacketHandler&) = delete;
    GamePacketHandler& operator=(const GamePacketHandler&) = delete;

    // Empties both queues; the remote cars go at the next drain (any thread).
    virtual void reset();
    // Keeps a copy of the packet for the main thread (receive thread).
    virtual void enqueuePacket(const net::Packet& packet);
    // An archive arrived: its name without ".zip" (receive thread).
    virtual void enqueueDownload(const std::string& name);

    // Once per game step: the archives, then the packets, as far as the level allows.
    void processQueues();
    void handlePacket(const QueuedPacket& packet);
    // Once per game step after the world update: joint upkeep and the own ID_POSITION.
    void sendPosition();
    // Lets go the joints of cars that have reached the plane of their target (or are gone).
    void keepJoints();
    void releaseJoint(int index);
    void clearRemoteCars();

    std::size_t queuedPackets();
    bool hasJoint(int index) const { return index >= 0 && index < 32 && joints[index].body != nullptr; }

    // The module-wide step counter of ID_POSITION.
    static int positionStep;

private:
    struct JointPair {
        phys::D6Joint* body = nullptr;
        phys::D6Joint* carrier = nullptr;
    };
    struct Plane {
        Vec3 normal;
        float offset = 0;
    };

    void dropJointsOfOldScene();
    void updateRemoteCar(int index, const PositionUpdate& update);
    void handleRabbit(int victim, int killer);

    HandlerWorld* world;
    std::thread::id mainThread;
    std::mutex packetMutex;
    std::mutex nameMutex;
    std::deque<std::unique_ptr<QueuedPacket>> packets;
    std::deque<std::string> names;
    JointPair joints[32];
    Plane planes[32];
    BodyState targets[32];
    phys::Scene* jointScene = nullptr;  // where the joints above were made
    std::atomic<bool> resetPending{false};
    std::atomic<bool> levelChangeCancelled{false};  // a reset off the main thread
};
