/*
 * Turns game packets and the names of downloaded archives into changes of the game world. Other
 * threads only queue them; processQueues drains both queues on the main thread, archives first,
 * and handlePacket then acts on one packet at a time through HandlerWorld. A remote car's position
 * is extrapolated to the present and either placed directly or pulled there by joints, which
 * keepJoints ends on arrival. In the other direction, sendPosition reports the local car. A due
 * level change stops the draining, so later packets meet the new level.
 */
#include "client/net/packet_handler.h"

#include <algorithm>
#include <cmath>

#include "client/net/content_download.h"
#include "client/net/net_client.h"
#include "client/net/net_gui.h"
#include "client/net/net_log.h"
#include "protocol/messages.h"
#include "protocol/names.h"
#include "core/strings.h"
#include "core/trace.h"
#include "platform/physics/actor.h"
#include "platform/physics/joint.h"
#include "platform/physics/scene.h"

// The fields of an ID_POSITION the remote-car update uses.
struct PositionUpdate {
    // Stamp on the peer clock; updateRemoteCar compares it with NetClient::peerTime() to get the
    // message's age.
    uint32_t time = 0;
    Vec3 position;
    Vec3 linearVelocity;
    Vec3 angularVelocity;
    Quat orientation;
    float aimYaw = 0;
    float aimPitch = 0;
    uint8_t controls = 0;
};

// Counts the sendPosition calls that had a local car to report; every third one sends.
int GamePacketHandler::positionStep = 0;

namespace {

using protocol::ReadResult;
constexpr int LOCAL = HandlerWorld::LOCAL_CAR;

// The joints' drives: spring per unit of mass, damping and force limit.
constexpr float SPRING_PER_MASS = 142.85715f;
constexpr float DRIVE_DAMPING = 10.0f;
constexpr float DRIVE_FORCE_LIMIT = 1000000.0f;
// A joint is let go once the car is this close to (or beyond) the plane of its target.
constexpr float PLANE_MARGIN = -0.01f;

void log(const std::string& text) { NetLog::line("GamePacketHandler", text); }

// Logs a message that cannot be acted on; true when it is good.
bool readOk(ReadResult result, uint8_t id)
{
    if (result == ReadResult::OK)
        return true;
    const char* name = protocol::messageName(id);
    if (result == ReadResult::WRONG_LENGTH)
        log(std::string("GamePacketHandler packet size error, ") + name);
    else if (result == ReadResult::WRONG_ID)
        log(std::string("GamePacketHandler dropped ") + name + ": not framed as that message.");
    else
        log(std::string("GamePacketHandler dropped ") + name + ": a value out of range.");
    return false;
}

// A message about a player: -1 is ignored, an index outside 0-31 dropped with a line.
bool playerIndexOk(int32_t index, uint8_t id)
{
    // -1 is legal in these messages but names no car, so it is turned away without a log line.
    if (index == protocol::SERVER_INDEX)
        return false;
    if (!protocol::isPlayerIndex(index)) {
        log(std::string("GamePacketHandler dropped ") + protocol::messageName(id) + " about player " +
            std::to_string(index) + ".");
        return false;
    }
    return true;
}

// Names from outside that become file names: one plain component or nothing.
bool namesOk(const std::string& car, const std::string weapons[3], uint8_t id)
{
    // An empty name means no car or no weapon and passes; the rest must pass isContentName,
    // because they are joined into resource paths later.
    bool ok = car.empty() || isContentName(car);
    for (int w = 0; w < 3; ++w)
        ok = ok && (weapons[w].empty() || isContentName(weapons[w]));
    if (!ok)
        log(std::string("GamePacketHandler dropped ") + protocol::messageName(id) +
            ": a name that is not a file name.");
    return ok;
}

// An empty slot stays empty instead of becoming the bare folder: "gun" gives "weapons/gun", ""
// gives "".
void weaponFiles(const std::string names[3], std::string out[3])
{
    for (int w = 0; w < 3; ++w)
        out[w] = names[w].empty() ? std::string() : "weapons/" + names[w];
}

// The physics body is the better source; a car without one is located by its body node.
Vec3 carPosition(const HandlerCarView& view)
{
    if (view.bodyActor)
        return view.bodyActor->getGlobalPosition();
    return view.bodyNodePosition;
}

}  // namespace

// ---- arithmetic ----

BodyState makeBodyState(const Quat& orientation, const Vec3& angularVelocity, const Vec3& linearVelocity,
                        const Vec3& position)
{
    BodyState s;
    s.position = position;
    s.linearVelocity = linearVelocity;
    s.orientation = orientation;
    s.angularVelocity = angularVelocity;
    return s;
}

// The limits keep a late or oddly stamped message from throwing a car far ahead: an age of 40 ms
// gives 0.04, while 250 ms gives 0.1.
float messageAgeSeconds(uint32_t now, uint32_t stamp)
{
    const float age = static_cast<float>(protocol::messageAge(now, stamp)) * 0.001f;
    return std::clamp(age, 0.0f, 0.1f);
}

// Builds the turn made during age as an axis and half-angle quaternion and multiplies it onto q.
// With a speed of 90 and an age of 0.1 the half angle is 90 x 0.1 x 0.008726646 = 0.0785 rad, a
// turn of 9 degrees. The early return also avoids dividing by a zero length.
Quat extrapolateOrientation(const Quat& q, const Vec3& w, float age)
{
    if (w.isZero())
        return q;
    const float speed = w.length();
    const Vec3 axis = w / speed;
    // The angular velocity is taken as degrees per second: half the angle is speed x age x pi / 360.
    const float half = speed * age * 0.008726646f;
    const float s = std::sin(half);
    const Quat r{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
    return quatMul(q, r);
}

// Multiplies the target by -90 degrees about y and then -90 degrees about x to get the value for
// the joint's orientation drive; 0.7853982 is half of 90 degrees in radians. The order of the two
// factors matters, as quaternion products do not commute.
Quat driveOrientation(const Quat& target)
{
    const float s = std::sin(-0.7853982f);
    const float c = std::cos(-0.7853982f);
    const Quat y{0, s, 0, c};
    const Quat x{s, 0, 0, c};
    return quatMul(quatMul(target, y), x);
}

// Position moves in a straight line and both velocities stay as sent: x = 10 at a velocity of 20
// and an age of 0.05 gives x = 11.
BodyState extrapolateState(const Vec3& position, const Vec3& linearVelocity, const Vec3& angularVelocity,
                           const Quat& orientation, float age)
{
    return makeBodyState(extrapolateOrientation(orientation, angularVelocity, age), angularVelocity, linearVelocity,
                         position + linearVelocity * age);
}

// ---- queues ----

GamePacketHandler::GamePacketHandler(HandlerWorld* w) : world(w), mainThread(std::this_thread::get_id())
{
    // Remembered so that dropJointsOfOldScene can notice when the world has changed scenes.
    jointScene = world ? world->scene() : nullptr;
}

GamePacketHandler::~GamePacketHandler() = default;

// Drops everything queued and asks for the remote cars to be cleared. It may run on any thread, so
// it does not touch the cars itself; the next processQueues does that when it sees resetPending.
void GamePacketHandler::reset()
{
    // The world is the main thread's: another thread leaves the flag to the next drain.
    if (std::this_thread::get_id() == mainThread && world)
        world->setLevelChangeDue(false);
    else
        levelChangeCancelled = true;
    resetPending = true;
    {
        std::lock_guard<std::mutex> lock(packetMutex);
        packets.clear();
    }
    // Taken only after packetMutex has been let go, so the two queue locks are never nested here.
    std::lock_guard<std::mutex> lock(nameMutex);
    names.clear();
}

// Makes its own copy of the bytes, so the queued entry does not depend on the caller's packet
// buffer. The copy is built before the lock is taken, which keeps the main thread's wait short. A
// packet without data is queued empty.
void GamePacketHandler::enqueuePacket(const net::Packet& packet)
{
    auto copy = std::make_unique<QueuedPacket>();
    copy->playerIndex = packet.playerIndex;
    copy->sender = packet.playerId;
    copy->bitSize = packet.bitSize;
    if (packet.data)
        copy->data.assign(packet.data, packet.data + packet.length);
    std::lock_guard<std::mutex> lock(packetMutex);
    packets.push_back(std::move(copy));
}

void GamePacketHandler::enqueueDownload(const std::string& name)
{
    std::lock_guard<std::mutex> lock(nameMutex);
    names.push_back(name);
}

std::size_t GamePacketHandler::queuedPackets()
{
    std::lock_guard<std::mutex> lock(packetMutex);
    return packets.size();
}

// The order matters: a cancelled level change, joints of a vanished scene and an ended connection
// are dealt with before new archives, and archives before packets, so that packets meet a world
// that already reflects them.
void GamePacketHandler::processQueues()
{
    if (!world)
        return;
    // exchange reads and clears the flag in one step, so a cancel set by another thread at the
    // same moment is not lost.
    if (levelChangeCancelled.exchange(false))
        world->setLevelChangeDue(false);
    dropJointsOfOldScene();
    Content::applyReceivedConfigs();
    if (resetPending.exchange(false)) {
        // The connection has ended (the receive thread empties the queue of its own end
        // message, so this is where that end is seen).
        clearRemoteCars();
        world->setLoadoutFlags(true, false);
    }

    while (true) {
        std::string name;
        {
            // Held only while the name is taken out, so more names can be queued during the slow
            // work on the world below.
            std::lock_guard<std::mutex> lock(nameMutex);
            if (names.empty())
                break;
            name = std::move(names.front());
            names.pop_front();
        }
        // Archive names are output paths; the folder inside the content tells what it held.
        const std::string folder = std::string(Content::ONLINE_CONTENT) + "/";
        // An archive under the online content folder with the rest "maps/arena" gives inside =
        // "maps/arena"; a name without that folder is used whole.
        const std::string inside = startsWith(folder, name) ? name.substr(folder.size()) : name;
        // Cars go before the resources they may use. Unless the archive is a map, the level is
        // also changed to the empty name first.
        world->unloadCars();
        if (!startsWith("maps/", inside))
            world->changeLevel("");
        world->removeResources(name);
        // The same resource may be known with or without the folder, so both spellings are removed
        // when they differ.
        if (inside != name)
            world->removeResources(inside);
    }

    if (world->levelChangeDue())
        return;  // the packets wait until the game has changed the level
    while (true) {
        std::unique_ptr<QueuedPacket> p;
        bool gameInfo;
        {
            std::lock_guard<std::mutex> lock(packetMutex);
            if (packets.empty())
                return;
            const auto& first = packets.front()->data;
            // Looks at the front packet without removing it, so a game information message that
            // has to wait keeps its place and the order of the queue is unchanged.
            gameInfo = protocol::packetId(first.data(), first.size()) == protocol::ID_GAME_INFO;
            // The game information, and everything behind it, waits for the download.
            if (gameInfo && NetClient::downloading)
                return;
            p = std::move(packets.front());
            packets.pop_front();
        }
        if (gameInfo)
            Content::applyReceivedConfigs();  // the last files may have come meanwhile
        // Called with packetMutex released: handling a lost connection calls reset(), and handling
        // a player's departure locks the mutex too, and either would deadlock on this
        // non-recursive mutex.
        handlePacket(*p);
        // A game information message has just made a level change due; the packets behind it
        // belong to the new level and stay queued.
        if (world->levelChangeDue())
            return;
    }
}

// ---- joints ----

void GamePacketHandler::dropJointsOfOldScene()
{
    phys::Scene* scene = world ? world->scene() : nullptr;
    if (scene == jointScene)
        return;
    // The old scene took its joints with it.
    for (JointPair& j : joints)
        j = JointPair{};
    jointScene = scene;
}

// Releases through the scene only when it is still the one that made the joints, and otherwise
// just forgets them. An index outside 0-31 or a slot without joints does no harm.
void GamePacketHandler::releaseJoint(int index)
{
    if (index < 0 || index >= 32)
        return;
    JointPair& j = joints[index];
    phys::Scene* scene = world ? world->scene() : nullptr;
    if (scene && scene == jointScene) {
        if (j.body)
            scene->releaseJoint(*j.body);
        if (j.carrier)
            scene->releaseJoint(*j.carrier);
    }
    // Empties the slot so that a second call cannot release the same joints again.
    j = JointPair{};
}

void GamePacketHandler::clearRemoteCars()
{
    for (int i = 0; i < 32; ++i) {
        // The joints go first because they refer to the actors of the car that is removed next.
        releaseJoint(i);
        world->removeCar(i);
    }
}

// Brings a remote car to where it should be now, not where it was when the message left. A car
// nearer than PULL_DISTANCE is drawn there by joints, so it moves smoothly; others are placed.
// Turret aim and steering are applied in either case. The caller has checked the index and that
// the car exists.
void GamePacketHandler::updateRemoteCar(int index, const PositionUpdate& u)
{
    const float age = messageAgeSeconds(NetClient::peerTime(), u.time);
    const BodyState target = extrapolateState(u.position, u.linearVelocity, u.angularVelocity, u.orientation, age);
    const HandlerCarView view = world->car(index);
    if (view.bodyActor) {
        const Vec3 c = view.bodyActor->getGlobalPosition();
        const Vec3 offset = target.position - c;
        const float distance = offset.length();
        phys::Scene* scene = world->scene();
        // The lower bound keeps offset / distance finite further down; without a scene no joint
        // can be made, so the car is placed instead.
        if (distance < PULL_DISTANCE && distance > 1e-6f && scene) {
            phys::D6JointDesc desc;
            desc.actor[0] = nullptr;
            desc.actor[1] = view.bodyActor;
            desc.localNormal[0] = {0, 1, 0};
            desc.localAxis[0] = {1, 0, 0};
            // The anchor is the car's present position, so the drive position below is simply the
            // way still to go: from x = 10 to a target at x = 12 it is 2.
            phys::setJointGlobalAnchor(desc, c);
            // Scaled by mass so that light and heavy cars answer the same offset alike: a mass of
            // 700 gives a spring of about 100000.
            const float spring = SPRING_PER_MASS * view.bodyActor->getMass();
            for (phys::JointDriveDesc* d : {&desc.xDrive, &desc.yDrive, &desc.zDrive})
                *d = {phys::DRIVE_POSITION, spring, DRIVE_DAMPING, DRIVE_FORCE_LIMIT};
            desc.slerpDrive = {phys::DRIVE_POSITION, 10.0f * spring, DRIVE_DAMPING, DRIVE_FORCE_LIMIT};
            desc.flags |= phys::D6_SLERP_DRIVE;
            desc.drivePosition = offset;
            desc.driveOrientation = driveOrientation(target.orientation);
            // The old pair must go before its slot is overwritten, or its joints would stay in the
            // scene. The call after it brings jointScene up to date, so the new joints count as
            // belonging to this scene.
            releaseJoint(index);
            dropJointsOfOldScene();
            joints[index].body = scene->createJoint(desc);
            if (view.carrierActor) {
                // The carrier gets the same anchor, drives and target as the body, including the
                // spring worked out from the body's mass, so both are pulled alike.
                desc.actor[1] = view.carrierActor;
                joints[index].carrier = scene->createJoint(desc);
            }
            // The plane passes through the target, facing along the way to it, so the car's signed
            // distance is negative until it arrives. From x = 0 to a target at x = 2 the normal is
            // (1, 0, 0) and the offset -2; at x = 0 the distance is -2, at the target 0.
            const Vec3 n = offset / distance;
            planes[index] = {n, -dot(n, target.position)};
            targets[index] = target;
        } else {
            // Far off (or already there): placed directly, the parts follow by themselves.
            releaseJoint(index);
            world->setBodyState(index, target);
        }
    } else if (view.hasBodyNode) {
        world->addDebugArrow(view.bodyNodePosition, target.position, {1, 1, 0});
    }
    if (view.hasTurret)
        world->setTurretAim(index, u.aimYaw, u.aimPitch);
    world->setSteering(index, (u.controls & protocol::CONTROL_STEER_LEFT) != 0,
                       (u.controls & protocol::CONTROL_STEER_RIGHT) != 0,
                       (u.controls & protocol::CONTROL_HANDBRAKE) != 0);
}

// Meant to be called regularly while playing: each connected call also finishes joints that have
// arrived, even when no position is sent.
void GamePacketHandler::sendPosition()
{
    if (!world || !NetClient::isConnected())
        return;
    keepJoints();
    LocalCarState own;
    if (!world->localState(own))
        return;
    // The old value is tested, so steps 0, 3 and 6 send and those between do not. Calls without a
    // local car return earlier and are not counted.
    if (positionStep++ % 3 != 0)
        return;
    protocol::PositionPacket p;
    p.time = NetClient::peerTime();
    p.position = own.position;
    p.linearVelocity = own.linearVelocity;
    p.angularVelocity = own.angularVelocity;
    p.orientation = own.orientation;
    p.aimYaw = own.aimYaw;
    p.aimPitch = own.aimPitch;
    p.controls = own.controls & protocol::CONTROL_MASK;
    // A lost position is not worth repeating, as the next one replaces it; sequencing drops those
    // that arrive late.
    NetClient::send(p.build(), net::LOW_PRIORITY, net::UNRELIABLE_SEQUENCED);
}

// Ends the pull on each car that has reached its target plane, so that the joints do not hold it
// back as it drives on.
void GamePacketHandler::keepJoints()
{
    if (!world)
        return;
    dropJointsOfOldScene();
    for (int i = 0; i < 32; ++i) {
        if (!joints[i].body)
            continue;
        const HandlerCarView view = world->car(i);
        if (view.exists && view.bodyActor) {
            const Vec3 p = view.bodyActor->getGlobalPosition();
            // With the plane from x = 0 to x = 2, a car at x = 1.9 gives -0.1 and is still pulled;
            // at x = 1.995 it gives -0.005, above -0.01, and is let go.
            if (dot(planes[i].normal, p) + planes[i].offset <= PLANE_MARGIN)
                continue;  // still on its way
            // Sets the whole target state, velocities included, so the car continues with the
            // motion its sender reported and not with the one the joint gave it.
            world->setBodyState(i, targets[i]);
            releaseJoint(i);
        } else {
            joints[i] = JointPair{};  // gone with its car
        }
    }
}

// ---- in-game messages ----

void GamePacketHandler::handleRabbit(int victim, int killer)
{
    const int rabbit = NetClient::rabbitIndex;
    // Only the death of the pursued, or a message with victim -1, hands the role on: with rabbit
    // 5, the death of player 3 changes nothing.
    if (victim != protocol::SERVER_INDEX && victim != rabbit)
        return;
    int ownIndex;
    {
        NetGui::Lock lock;
        // Copied under the GUI mutex, which guards localPlayer, so the lock need not be held while
        // the world rebuilds a car.
        ownIndex = NetClient::localPlayer.index;
    }
    // The own index is -1 until the server tells it, so the test killer >= 0 keeps a killer of -1
    // from being taken for this player.
    if (killer >= 0 && killer == ownIndex && killer != rabbit) {
        {
            NetGui::Lock lock;
            NetGui::gui().setCenterMessage("You are now the pursued!", "");
        }
        world->buildCar(LOCAL, "cars/RabbitCar", carPosition(world->car(LOCAL)));
    } else {
        if (killer == -1 || killer == rabbit || !protocol::isPlayerIndex(killer))
            return;
        const HandlerCarView view = world->car(killer);
        if (!view.exists)
            return;
        {
            NetGui::Lock lock;
            NetGui::gui().setCenterMessage(NetClient::playerName(killer) + " is now the pursued!", "");
        }
        // The joints hold the body that buildCar is about to replace, so they are released first.
        releaseJoint(killer);
        world->buildCar(killer, "cars/RabbitCar", carPosition(view));
    }
    NetClient::rabbitIndex = killer;
}

// Acts on one packet. A message is read into its packet type and checked before the world sees any
// of it, and a failed check drops it. Must be called without packetMutex or nameMutex held, since
// some cases take them.
void GamePacketHandler::handlePacket(const QueuedPacket& q)
{
    if (!world || q.data.empty())
        return;
    const uint8_t* d = q.data.data();
    const std::size_t n = q.data.size();
    const uint8_t id = protocol::packetId(d, n);
    switch (id) {
    case net::ID_DISCONNECTION_NOTIFICATION:
    case net::ID_CONNECTION_LOST: {
        bool fromServer;
        {
            NetGui::Lock lock;
            // Compared under the GUI mutex, which guards serverAddress. The end of a connection to
            // any other address must not empty this game.
            fromServer = q.sender == NetClient::serverAddress;
        }
        if (fromServer) {
            // Also discards the packets still queued behind this one; the remote cars go at the
            // next processQueues.
            reset();
            world->setLoadoutFlags(true, false);
        }
        break;
    }
    case protocol::ID_POSITION: {
        protocol::PositionPacket p;
        // The order of the tests matters: p.index is meaningful only after a good read, and must
        // be known to be a player's before it is used to look up a car.
        if (!readOk(p.read(d, n), id) || !playerIndexOk(p.index, id) || !world->car(p.index).exists)
            break;
        PositionUpdate u;
        u.time = p.time;
        u.position = p.position;
        u.linearVelocity = p.linearVelocity;
        u.angularVelocity = p.angularVelocity;
        u.orientation = p.orientation;
        u.aimYaw = p.aimYaw;
        u.aimPitch = p.aimPitch;
        u.controls = p.controls;
        updateRemoteCar(p.index, u);
        break;
    }
    case protocol::ID_SHOT: {
        protocol::ShotPacket p;
        if (!readOk(p.read(d, n), id) || !playerIndexOk(p.index, id))
            break;
        const HandlerCarView view = world->car(p.index);
        if (!view.exists || view.dead)
            break;
        const int h = p.hardpoint;
        // The sender's shot count and random cursor are taken over before the trigger changes, so
        // firing here continues from the sender's state.
        if (view.weapons[h])
            world->setWeaponCounters(p.index, h, p.shotCounter, p.randomCursor);
        // Without a working turret the trigger is forced off, whatever the message says.
        if (!view.hasTurret || view.turretBroken) {
            world->setTrigger(p.index, h, false);
            break;
        }
        world->setTrigger(p.index, h, p.firing);
        if (p.firing && view.weapons[h]) {
            const float age = messageAgeSeconds(NetClient::peerTime(), p.time);
            // Passes both the point of firing and the point the shot has reached by now: at a
            // velocity of 100 and an age of 0.05 it is 5 further on. The age limit of 0.1 holds
            // this to 10.
            world->remoteShot(p.index, h, p.origin, p.velocity, p.origin + p.velocity * age);
        }
        break;
    }
    case protocol::ID_DEATH: {
        protocol::DeathPacket p;
        // The message is read first, so a malformed one is logged in every game mode, but only the
        // rabbit game acts on it here.
        if (readOk(p.read(d, n), id) && NetClient::gameMode == protocol::RABBIT)
            handleRabbit(p.index, p.killer);
        break;
    }
    case protocol::ID_INFO: {
        protocol::InfoPacket p;
        if (!readOk(p.read(d, n), id))
            break;
        const int i = p.info.index;
        if (!playerIndexOk(i, id))
            break;
        {
            TraceScope trace("gamePacket ID_INFO:");
            trace << "Trying to add car with index " << i << std::endl;
        }
        // A car that already exists is left as it is, so repeated information about a player does
        // not rebuild it. The names are checked only when they are about to be used.
        if (!world->car(i).exists && namesOk(p.info.car, p.info.weapons, id))
            world->addCar(i, p.info.team, p.info.car, p.info.weapons);
        // Bit 0 stands for the turret: a player who joins late learns this way that it broke
        // earlier, and the three triggers are let go with it.
        if (p.info.broken & 1) {
            log(q.sender.toStringWithPort() + " had a broken turret.");
            const HandlerCarView view = world->car(i);
            if (view.hasTurret)
                world->breakTurret(i);
            for (int h = 0; h < 3; ++h)
                world->setTrigger(i, h, false);
        }
        break;
    }
    case protocol::ID_BREAK: {
        protocol::BreakPacket p;
        if (!readOk(p.read(d, n), id) || !playerIndexOk(p.index, id))
            break;
        {
            TraceScope trace("GamePacketHandler");
            trace << "got break" << std::endl;
        }
        const HandlerCarView view = world->car(p.index);
        if (!view.exists)
            break;
        if (view.hasTurret)
            world->breakTurret(p.index);
        // All three hardpoints stop, so a trigger held at the moment of the break does not stay
        // on.
        for (int h = 0; h < 3; ++h)
            world->setTrigger(p.index, h, false);
        world->sendCeaseFire(p.index);
        break;
    }
    case protocol::ID_SPAWN: {
        protocol::SpawnPacket p;
        if (!readOk(p.read(d, n), id) || !namesOk(p.car, p.weapons, id))
            break;
        std::string weapons[3];
        weaponFiles(p.weapons, weapons);
        const std::string carFile = carTypePrefix(p.family) + p.car;
        // An index of -1 means this client's own car, so it is handled before playerIndexOk, which
        // would turn it away.
        if (p.index == protocol::SERVER_INDEX) {
            // The server corrected the own spawn: the world respawns the car with this choice.
            world->setLoadout(carFile, weapons);
            world->setDead(LOCAL, true);
            world->setSpawnPoints(-1, -1);
            break;
        }
        if (!playerIndexOk(p.index, id) || !world->car(p.index).exists)
            break;
        // The joints still pull the old body towards a position from before the spawn, so they go
        // before the car is rebuilt.
        releaseJoint(p.index);
        world->buildCar(p.index, carFile, p.pose.translation());
        world->buildTurret(p.index, weapons);
        // Placed only once car and turret have been built, and marked alive last, so the car is
        // complete before it counts as living.
        world->spawnAt(p.index, p.pose);
        world->setDead(p.index, false);
        break;
    }
    case protocol::ID_END_GAME: {
        protocol::EndGamePacket p;
        if (!readOk(p.read(d, n), id))
            break;
        // Input is switched off before the controls are cleared, so that no new input sets them
        // again. Respawning stays off until ID_START_GAME.
        world->setInputEnabled(LOCAL, false);
        world->clearControls(LOCAL);
        world->setDead(LOCAL, true);
        world->setRespawnEnabled(false);
        world->setSpawnPoints(-1, -1);
        break;
    }
    case protocol::ID_GAME_INFO: {
        protocol::GameInfoPacket p;
        if (!readOk(p.read(d, n), id))
            break;
        // The name becomes part of a resource path below, so it must be one plain component:
        // "arena" leads to "maps/arena".
        if (!isContentName(p.mapName)) {
            log("GamePacketHandler dropped ID_GAME_INFO: a map name that is not a file name.");
            break;
        }
        world->setInputEnabled(LOCAL, false);
        world->setDead(LOCAL, true);
        world->setPendingLevel("maps/" + p.mapName);
        // Set after the pending level, so the level to load is known once the change is due.
        // processQueues stops at this flag.
        world->setLevelChangeDue(true);
        break;
    }
    case protocol::ID_START_GAME: {
        protocol::StartGamePacket p;
        if (!readOk(p.read(d, n), id))
            break;
        world->setRespawnEnabled(true);
        world->setSpawnPoints(-1, -1);
        break;
    }
    case protocol::ID_DAMAGE: {
        protocol::DamagePacket p;
        if (!readOk(p.read(d, n), id) || !playerIndexOk(p.index, id) || !world->car(p.index).exists)
            break;
        world->applyDamage(p.index, p.damage);
        break;
    }
    case protocol::ID_SPAWN_QUERY: {
        protocol::SpawnQueryPacket p;
        if (!readOk(p.read(d, n), id))
            break;
        // Everything below -1 is treated as -1, no particular point: -5 gives -1 and 7 stays 7.
        const int point = std::max(-1, p.point);
        world->setSpawnPoints(point, point);
        break;
    }
    case protocol::ID_DISCONNECTION: {
        protocol::DisconnectionPacket p;
        if (!readOk(p.read(d, n), id))
            break;
        if (p.index == protocol::SERVER_INDEX) {
            log("Player disconnected, but index was -1!");
            break;
        }
        if (!playerIndexOk(p.index, id))
            break;
        log("Player disconnected, attempting to remove car...");
        // Keeps the receive thread from queuing packets while the car is removed. This works
        // because processQueues lets the mutex go before it calls handlePacket.
        std::lock_guard<std::mutex> lock(packetMutex);
        releaseJoint(p.index);
        world->removeCar(p.index);
        break;
    }
    // The handler is given every game packet, so ids that do not concern the world end here
    // without a log line.
    default:
        break;
    }
}
