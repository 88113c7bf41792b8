// What a built car does every game step (controls, steering, engine and brake, the
// wheels, effects and sounds, the turret and the triggers), the operations that place
// it, and its damage.

#include <algorithm>
#include <cmath>

#include "audio/al.h"
#include "engine/engine.h"
#include "core/trace.h"
#include "physics/ageia_sim.h"
#include "objects/car.h"
#include "objects/car_laws.h"
#include "objects/turret.h"
#include "objects/wheel.h"
#include "platform/physics/phys.h"
#include "render/tyre_track.h"
#include "render/view.h"

// ---- laws ----------------------------------------------------------------------------

float steerStep(const SteerInput& in)
{
    // Positive angles steer left and negative ones right, and the larger of the two limits serves
    // both sides.
    const float t = std::max(in.maxTurn, in.minTurn);
    float target = 0;
    if (in.right)
        target = -t;
    else if (in.left)
        target = t;
    // The rate is the share of the remaining way to the target covered in this step, not an angle.
    // Speed lowers it so that a fast car turns in slowly; the handbrake drops that reduction and
    // doubles the rate.
    float rate = in.turnSpeed * TIMESTEP;
    if (!in.handbrake)
        rate -= std::fabs(in.forwardSpeed) * in.turnDiminish * 0.01f;
    else
        rate *= 2;
    // At high speed the reduction can exceed turnSpeed * TIMESTEP, and a negative rate would steer
    // away from the target. With the floor, a released wheel still returns by at least 4 percent
    // of its angle per step.
    rate = std::max(rate, 0.01f);
    if (target == 0)
        rate *= 4;
    // More than the whole way in one step would swing past the target and grow.
    rate = std::min(rate, 1.0f);
    // With steer 0, target 0.5 and rate 0.1, the angle goes to 0.05, then 0.095, closing in ever
    // more slowly.
    return in.steer + (target - in.steer) * rate;
}

// Turns the pedals into brake and motor values for a wheel; forwardSpeed is positive when driving
// forward. The brake key has two roles: above 0.1 it brakes, below 0.1 it drives backward. Brake
// and handbrake together give twice the brake torque.
DriveOutput driveLaw(const DriveInput& in)
{
    DriveOutput out;
    const float v = in.forwardSpeed;
    if (in.brake && v > 0.1f)
        out.brake = in.brakeTorque;
    if (in.handbrake)
        out.brake += in.brakeTorque;
    // Engine torque falls in a straight line with speed: full at standstill, half at half of
    // topSpeed, zero at topSpeed. While the car still rolls backward the factor is above 1.
    if (in.throttle && v <= in.topSpeed)
        out.motor = (1 - v / in.topSpeed) * in.engineTorque;
    // Reverse torque is not tapered but cut off at a third of topSpeed, about 10 for a topSpeed of
    // 30. It replaces a motor value set by the throttle above.
    if (v < 0.1f && in.brake && -v <= in.topSpeed * 0.333333f) {
        out.motor = in.reverseTorque;
        out.reversing = true;
    }
    out.brake *= 0.004f;
    out.motor *= 0.004f;
    return out;
}

// Each factor depends on the contact of the other wheel: one whose partner is in the air gets a
// double share, so the axle keeps its total. With both in the air both get 2.
void axleFactors(bool firstContact, bool secondContact, float& first, float& second)
{
    first = secondContact ? 1.0f : 2.0f;
    second = firstContact ? 1.0f : 2.0f;
}

// Imitates six gears, each a sixth of topSpeed wide. With topSpeed 30 and accelerating on the
// ground, speed 14.9 is in gear 2 and gives 0.96 + 0.6 = 1.56, while 15.2 is in gear 3 and gives
// 0.02 + 0.9 = 0.92: the drop heard at a gear change. Pedals pressed with no ground contact give a
// flat 2.
float enginePitchTarget(const EngineInput& in)
{
    const bool accelerating = in.forwardSpeed > in.lastSpeed;
    const float gear = std::fabs(in.topSpeed) * 0.166667f;
    // Bounded before the whole-number gear is taken: a wild speed must not overflow it.
    const float r = std::clamp(in.forwardSpeed / gear, -1.0e6f, 1.0e6f);
    const int n = static_cast<int>(r);
    float t = 0;
    if ((in.throttle || in.brake) && !in.grounded)
        t = 2.0f;
    else if (in.grounded && accelerating)
        t = in.forwardSpeed < 0 ? -in.forwardSpeed / in.topSpeed
                                : std::fmod(in.forwardSpeed - 0.1f, gear) / gear + 0.3f * static_cast<float>(n);
    // Also the branch for coasting or slowing down, where t is still 0: the pitch then follows
    // speed without gear steps, for instance 0.7 at two gears' worth of speed.
    if (t < 0.2f)
        t = static_cast<float>(static_cast<double>(r) * 0.2 + 0.3);
    return t;
}

// Averages old pitch and target, then scales by 1.2. Under a constant target the pitch therefore
// settles at 1.5 times that target, so 2 ends at 3.
float enginePitchStep(const EngineInput& in) { return (in.pitch + enginePitchTarget(in)) * 0.5f * 1.2f; }

// A running average with weight 10 to 1: under a constant sum the level approaches that sum, and
// with no skidding it shrinks to 10/11 per step. The cap of 2 equals four wheels adding 0.5 each.
float skidStep(float level, float sum) { return std::min((level * 10 + sum) * 0.0909091f, 2.0f); }

// Damage for one step, growing with the fourth power of distance over radius: a tenth of maxHealth
// * TIMESTEP just outside the edge, sixteen times that at twice the radius. The negated
// comparisons make a NaN distance or radius give 0.
float radiationDamage(float distance, float radius, float maxHealth)
{
    if (!(radius > 0) || !(distance * distance > radius * radius))
        return 0;
    const float f = distance / radius;
    return maxHealth * f * f * f * f * TIMESTEP * 0.1f;
}

// ---- the step ------------------------------------------------------------------------

namespace {

// The fallback is returned as it stands, so it must already have unit length. A NaN length fails
// the comparison and also selects it.
Vec3 normalizedOr(const Vec3& v, const Vec3& fallback)
{
    const float l = v.length();
    return l > 1e-6f ? v * (1.0f / l) : fallback;
}

}  // namespace

// The order matters: pose and speed are read first, then damage and keys, then steering and drive
// fill the wheel inputs, and only then do wheels, turret, weapons and sounds run. The control
// flags are plain fields, so everything after the key block works the same whoever set them.
void Car::update()
{
    if (!bodyNode || !bodyActor)
        return;
    const float now = Engine::simTime;
    const bool local = index == -1;
    nodePose = bodyNode->currentPose;

    // Eases the damping back to its base value after something has changed it, closing TIMESTEP *
    // 10 of the gap per step.
    if (linearDamping != baseDamping) {
        linearDamping += (baseDamping - linearDamping) * TIMESTEP * 10;
        bodyActor->setLinearDamping(linearDamping);
    }
    if (carrierActor)
        carrierActor->wakeUp(1000);
    // brokenTime is the simulation time at which the body changes its material; 0 means nothing is
    // pending, and resetting it makes the change happen once.
    if (brokenTime > 0 && now >= brokenTime) {
        bodyNode->setMaterial(brokenMaterial);
        brokenTime = 0;
    }
    if (deformableMesh)
        updateDeformation(*this);

    // The old pose has to be saved before the new one is read from the physics body.
    previousBodyPose = bodyPose;
    bodyPose = poseFromNx(bodyActor->getGlobalPose());
    // The car's forward direction is its negative z axis, hence the minus sign. A speed that is
    // not finite is replaced by 0 because it feeds steer, lastSpeed and enginePitch, which carry
    // over into later steps.
    forwardSpeed = -dot(bodyActor->getLinearVelocity(), bodyPose.axis(2));
    if (!std::isfinite(forwardSpeed))
        forwardSpeed = 0;

    if (local) {
        if (!dead) {
            // The distance is taken from the world origin, so the safe zone is centred there.
            const Vec3 p = bodyNode->currentPose.translation();
            const float damage = radiationDamage(p.length(), radiationRadius, maxHealth);
            if (damage > 0) {
                applyDamage(damage, nullptr);
                setCenterMessage("Danger! Radiation detected.", "Return to safe zone.");
                radiationWarningShown = true;
            } else if (radiationWarningShown) {
                // The flag lets the message be cleared once on return to the zone; clearing it in
                // every step would also wipe other centre messages.
                setCenterMessage("", "");
                radiationWarningShown = false;
            }
        }
        // The guns are hidden while zoomed in, so they do not stand in the view, except when the
        // turret is broken.
        const bool turretOff = turret && turret->broken;
        for (int i = 0; i < 3; ++i)
            if (weapons[i] && gunNodes[i])
                gunNodes[i]->visible = currentZoom <= 1.0f || turretOff;
    }

    // Brake wins over throttle, and left and right held together cancel out. With input disabled
    // the flags keep their last values, so whoever disables it must clear them if the car is to
    // stop driving.
    if (inputEnabled) {
        const bool s = Engine::isKeyDown(keys[0]);
        const bool w = Engine::isKeyDown(keys[1]);
        const bool a = Engine::isKeyDown(keys[2]);
        const bool d = Engine::isKeyDown(keys[3]);
        brake = s;
        throttle = w && !s;
        steerLeft = a && !d;
        steerRight = d && !a;
        handbrake = Engine::isKeyDown(keys[4]);
        if (Engine::wasKeyPressed(keys[5])) {
            // Consuming the press makes one keystroke act once. The shot count runs up from 0, so
            // setting it to weaponAmmo marks the magazine as used up; a full magazine or a running
            // reload is left alone.
            Engine::consumeKeyPress(keys[5]);
            if (turret && !turret->broken)
                for (Weapon* weapon : weapons)
                    if (weapon && !weaponReloading(weapon) && weaponShotCount(weapon) != 0)
                        setWeaponShotCount(weapon, weaponAmmo(weapon));
        }
        if (Engine::wasKeyPressed(keys[6])) {
            Engine::consumeKeyPress(keys[6]);
            // One more than the remaining health always brings it below zero.
            if (!dead)
                applyDamage(health + 1, this);
        }
    }
    // Both applyDamage calls above can run explode(), so the body is tested again before the rest
    // of the step uses it.
    if (!bodyActor)
        return;

    SteerInput si;
    si.steer = steer;
    si.left = steerLeft;
    si.right = steerRight;
    si.handbrake = handbrake;
    si.forwardSpeed = forwardSpeed;
    si.maxTurn = maxTurn;
    si.minTurn = minTurn;
    si.turnSpeed = turnSpeed;
    si.turnDiminish = turnDiminish;
    steer = steerStep(si);
    // steer is the input of the next step, so one NaN left here would stay for good.
    if (!std::isfinite(steer))
        steer = 0;

    DriveInput di;
    di.brake = brake;
    di.throttle = throttle;
    di.handbrake = handbrake;
    di.forwardSpeed = forwardSpeed;
    di.topSpeed = topSpeed;
    di.engineTorque = engineTorque;
    di.brakeTorque = brakeTorque;
    di.reverseTorque = reverseTorque;
    const DriveOutput drive = driveLaw(di);

    // Wheels 0 and 1 form the steered axle, 2 and 3 the other; both are driven and braked. If one
    // wheel of a pair is missing, neither gets new inputs.
    for (int axle = 0; axle < 2; ++axle) {
        Wheel* first = wheels[2 * axle];
        Wheel* second = wheels[2 * axle + 1];
        if (!first || !second)
            continue;
        float f1, f2;
        axleFactors(first->contact, second->contact, f1, f2);
        first->brakeInput = drive.brake * f1;
        first->motorInput = drive.motor * f1;
        second->brakeInput = drive.brake * f2;
        second->motorInput = drive.motor * f2;
        for (Wheel* w : {first, second}) {
            w->reversing = drive.reversing;
            w->handbrakeInput = handbrake;
            if (axle == 0) {
                w->steerAngle = steer;
                w->steerPending = true;
            }
        }
    }

    updateWheelsAndEffects(now);

    if (turret) {
        turret->aim();
        turretPivot = turret->pivot;
    }

    // Only changes of a button are sent, not its state in every step. A press during a reload
    // leaves the trigger off, so a button still held when the reload ends counts as a new press; a
    // release is accepted at any time.
    if (inputEnabled && turret && !turret->broken) {
        for (int i = 0; i < 2; ++i) {
            Weapon* weapon = weapons[i];
            if (!weapon)
                continue;
            const bool button = (Engine::mouseButtons[i == 0 ? 0 : 2] & 1) != 0;
            if (button == triggers[i])
                continue;
            if (button && weaponReloading(weapon))
                continue;
            triggers[i] = button;
            ShotMessage shot;
            shot.firing = button;
            shot.shotCount = weaponShotCount(weapon);
            // Read before weaponApplySpread runs, so the message carries the cursor from before
            // the spread.
            shot.randomCursor = weaponRandomCursor(weapon);
            shot.hardpoint = i;
            if (button)
                weaponApplySpread(weapon, shot.origin, shot.velocity);
            sendShot(shot);
        }
    }
    // Without a working turret the triggers are cleared here, ahead of updateWeapon, so no weapon
    // is updated with its trigger on in this step.
    if (!turret || turret->broken) {
        for (bool& t : triggers)
            t = false;
        for (Weapon* weapon : weapons)
            if (weapon)
                setWeaponReloading(weapon, false);
    }
    for (int i = 0; i < 3; ++i)
        if (weapons[i])
            updateWeapon(weapons[i], triggers[i]);

    modifySoundObj(engineSound, PITCH, updateEnginePitch());

    // grinding lasts for one step: it must be set again before the next update, or the sound is
    // stopped there.
    if (!grinding)
        modifySoundObj(grindSound, STOP, true);
    grinding = false;

    // The joint is polled for a break. The parts then move to auxGroup, both ammo counters are
    // blanked and the others are told; spawnAt reverses this with fixJoint and ownAuxGroup.
    if (turret && !turret->broken && turret->yawJoint && turret->yawJoint->getState() == phys::JointState::Broken) {
        turret->breakJoint();
        setActorGroup(turret->base, auxGroup);
        setActorGroup(turret->gun, auxGroup);
        setAmmoCounter(1, 1, 1, false, false, " ");
        setAmmoCounter(2, 1, 1, false, false, " ");
        sendBreak(0);
    }

    if (damageSmokeNode) {
        damageSmokeNode->previousPose = damageSmokeNode->currentPose;
        offsetPose(bodyNode->currentPose, damageSmokeNode->currentPose, smokePoint);
    }
    if (wreckSmokeNode) {
        wreckSmokeNode->previousPose = wreckSmokeNode->currentPose;
        offsetPose(bodyNode->currentPose, wreckSmokeNode->currentPose, smokePoint);
        // Speed of the smoke point, from two successive poses. The lifetime shrinks from 1.1 at
        // rest to about 0.035 at 30 and above; dividing by 31 rather than 30 keeps it above zero.
        const float s =
            (wreckSmokeNode->currentPose.translation() - wreckSmokeNode->previousPose.translation()).length() /
            TIMESTEP;
        setSmokeLifetime(wreckSmokeNode, (1 - std::min(s, 30.0f) / 31.0f) * 1.1f);
    }
}

// Works in two passes: smoke, tracks and skid levels first, from the contact state the wheels
// already hold, then roll rate, forces and axle poses. The inputs set by update must be in place
// before the second pass.
void Car::updateWheelsAndEffects(float now)
{
    float groundSum = 0, sandSum = 0;
    for (int i = 0; i < 4; ++i) {
        Wheel* w = wheels[i];
        Node* smoke = wheelSmokeNodes[i];
        if (!w || !w->node || !smoke)
            continue;
        offsetPose(w->node->currentPose, smoke->currentPose, Vec3(0, -0.9f * w->wheelRadius, 0));
        smoke->previousPose = smoke->currentPose;
        // On the heightfield any contact raises dust, elsewhere only a wheel without grip smokes.
        // The paused state is read before it is changed, so that restartSmoke runs only on the
        // change from off to on.
        const bool emitting = w->contact && (w->onHeightfield || !w->grip);
        const bool wasPaused = isSmokePaused(smoke);
        setSmokePaused(smoke, !emitting);
        if (wasPaused && emitting)
            restartSmoke(smoke, now);
        float x = 0;
        if (w->contact) {
            setSmokeMaterial(smoke, w->onHeightfield ? gunpuffMaterial : smokeMaterial);
            // x is smoke lifetime and skid loudness in one. With grip and topSpeed 30, speed 6
            // gives 0.3, and from 9 upward it stays at 0.5. The lower clamp of 0.2 counts as no
            // smoke, because the test below is strict.
            x = w->grip ? 2 * std::fabs(forwardSpeed) / topSpeed - 0.1f : 0.5f;
            x = std::clamp(x, 0.2f, 0.5f);
            if (!w->onHeightfield && w->sideSpeed < 1)
                x = 0;
            if (x > 0.2f) {
                setSmokeLifetime(smoke, x);
                // Rolling with grip may raise dust but makes no skid sound.
                if (!w->grip)
                    (w->onHeightfield ? sandSum : groundSum) += x;
            } else {
                setSmokePaused(smoke, true);
            }
        }
        // The track point lies 0.9 of a wheel radius below the hub along the body's up axis.
        // Points are passed on with alpha 0 too, when the wheel is off the ground or on a dynamic
        // body. When the layer has no current track or refuses the point, a new one starts 9 units
        // ahead in the direction of travel.
        if (TrackLayer* layer = trackLayers[i]) {
            Vec3 d;
            if (forwardSpeed > 0.01f)
                d = nodePose.axis(2) * -1.0f;
            else if (forwardSpeed < -0.01f)
                d = nodePose.axis(2);
            const Vec3 p = w->node->currentPose.translation() - bodyNode->currentPose.axis(1) * (0.9f * w->wheelRadius);
            float alpha = 0;
            if (!w->touchesDynamic && emitting)
                alpha = w->onHeightfield ? 0.1f : (x - 0.2f) * 2;
            const Vec3 across = w->node->currentPose.axis(0) * (w->wheelWidth * 0.5f);
            if (!layer->current)
                startTrack(*layer, p + d * 9.0f);
            if (!addTrackPoint(*layer, p, across, alpha))
                startTrack(*layer, p + d * 9.0f);
        }
    }

    groundSkid = skidStep(groundSkid, groundSum);
    sandSkid = skidStep(sandSkid, sandSum);
    for (auto [sound, level] : {std::pair{groundSkidSound, groundSkid}, std::pair{sandSkidSound, sandSkid}}) {
        // The level only approaches zero, so a threshold ends the sound: from 0.5 it takes about
        // 66 silent steps.
        if (level > 0.001f) {
            modifySoundObj(sound, GAIN, level);
            modifySoundObj(sound, PLAY, false);
        } else {
            modifySoundObj(sound, GAIN, 0.0f);
            modifySoundObj(sound, STOP, true);
        }
    }

    Pose inverse;
    invertPose(inverse, bodyNode->currentPose);
    for (int i = 0; i < 4; ++i) {
        Wheel* w = wheels[i];
        if (!w)
            continue;
        // Degrees per second: speed over circumference times 360. At speed 10 and radius 0.5 that
        // is about 1146. In the air the rate runs down gradually instead.
        if (w->contact)
            w->rollRate = forwardSpeed * 360.0f / (w->wheelRadius * TWO_PI);
        else
            w->rollRate -= w->rollRate * TIMESTEP * 2;
        // Must stay ahead of the test below: a wheel without a node or axle still needs its
        // forces.
        w->updateForces();
        Node* axle = axleNodes[i];
        if (!axle || !w->node)
            continue;
        // The axle is drawn between the hub c, in body coordinates, and e on the car's centre line
        // at the height of the mount. Its x axis points from e to c and its origin is the
        // midpoint, so it tilts as the wheel moves up and down.
        const Vec3 c = inverse.transform(w->node->currentPose.translation());
        const Vec3 e(0, w->mountPosition.y + 0.01f, w->mountPosition.z);
        const Vec3 x = normalizedOr(c - e, Vec3(w->left ? -1.0f : 1.0f, 0, 0));
        // Up with its part along x removed, which makes it perpendicular to x. If x itself is
        // vertical nothing remains, and the z axis steps in.
        Vec3 y = Vec3(0, 1, 0) - x * x.y;
        y = normalizedOr(y, Vec3(0, 0, 1));
        const Vec3 z = cross(x, y);
        Pose p;
        p.setAxis(0, x);
        p.setAxis(1, y);
        p.setAxis(2, z);
        p.setTranslation((c + e) * 0.5f);
        axle->currentPose = p;
        axle->previousPose = p;
    }
}

// Meant for one call per step: it stores the speed for the next comparison and advances the
// smoothed pitch. A second call in the same step would see no acceleration. Only wheels 2 and 3
// decide whether the car counts as grounded.
float Car::updateEnginePitch()
{
    EngineInput in;
    in.pitch = enginePitch;
    in.forwardSpeed = forwardSpeed;
    in.lastSpeed = lastSpeed;
    in.throttle = throttle;
    in.brake = brake;
    in.grounded = (wheels[2] && wheels[2]->contact) || (wheels[3] && wheels[3]->contact);
    in.topSpeed = topSpeed;
    lastSpeed = forwardSpeed;
    enginePitch = enginePitchStep(in);
    return enginePitch;
}

// ---- placing -------------------------------------------------------------------------

void Car::setBodyState(const BodyState& state, bool withParts)
{
    if (!bodyActor)
        return;
    const Quat& q = state.orientation;
    // Checked before any actor is touched, so a refused state leaves the car where it was.
    if (!state.isFinite() || q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w < 1e-12f) {
        TraceScope trace("Car::setBodyState");
        trace << "dropped a state that is not finite or has no orientation" << std::endl;
        return;
    }
    setActorState(state, bodyActor);
    if (carrierActor)
        setActorState(state, carrierActor);
    const Pose m = poseFromNx(bodyActor->getGlobalPose());
    if (turret && turret->base) {
        // A broken turret no longer belongs to the body's motion, so plain state updates leave it
        // lying; only a placement with parts fetches it back.
        if (turret->broken && !withParts)
            return;
        const Vec3 from = turret->base->getGlobalPosition(), to = m.transform(turret->mount);
        turret->base->setGlobalPosition(to);
        // The gun hangs on the base: it goes along, or its joint drags it after the base
        // across the whole jump and wrecks the turret.
        if (!withParts && turret->gun)
            turret->gun->setGlobalPosition(turret->gun->getGlobalPosition() + (to - from));
    }
    if (!withParts)
        return;
    if (turret && turret->base) {
        turret->base->setGlobalOrientationQuat(q);
        turret->base->setAngularVelocity(Vec3());
        turret->base->setLinearVelocity(Vec3());
        if (turret->gun) {
            turret->gun->setGlobalOrientationQuat(q);
            turret->gun->setGlobalPosition(m.transform(turret->gunPoint));
            turret->gun->setAngularVelocity(Vec3());
            turret->gun->setLinearVelocity(Vec3());
        }
    }
    // Only wheels with a body of their own are moved; wheel shapes go along with the carrier.
    for (Wheel* w : wheels)
        if (w && w->actor && !w->wheelShape) {
            w->actor->setGlobalOrientationQuat(q);
            w->actor->setGlobalPosition(m.transform(w->mountPosition));
            w->actor->setAngularVelocity(Vec3());
            w->actor->setLinearVelocity(Vec3());
        }
}

void Car::spawnAt(const Pose& pose)
{
    const Mat34 m = poseToNx(pose);
    float p[12];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p[3 * r + c] = m.m[r][c];
    p[9] = m.t.x;
    p[10] = m.t.y;
    p[11] = m.t.z;
    spawnAt(p);
}

void Car::spawnAt(const float pose[12])
{
    if (!bodyActor || !bodyNode)
        return;
    Mat34 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[r][c] = pose[3 * r + c];
    m.t = Vec3(pose[9], pose[10], pose[11]);
    BodyState state;
    state.position = m.t;
    state.orientation = quatFromMat34(m);
    // Comes before fixJoint below, which needs turret base and gun back at their mounts.
    setBodyState(state, true);
    health = maxHealth;
    dead = false;
    bodyNode->currentPose = poseFromNx(bodyActor->getGlobalPose());
    // Equal poses keep the node from being drawn sweeping from the old place to the new one.
    bodyNode->previousPose = bodyNode->currentPose;
    nodePose = bodyNode->currentPose;
    bodyNode->setMaterial(intactMaterial);
    if (turret) {
        turret->fixJoint(bodyActor);
        setActorGroup(turret->base, ownAuxGroup);
        setActorGroup(turret->gun, ownAuxGroup);
    }
    for (Node** n : {&damageSmokeNode, &wreckSmokeNode}) {
        if (*n)
            endSmoke(*n);
        *n = nullptr;
    }
    for (int i = 0; i < 3; ++i) {
        triggers[i] = false;
        if (weapons[i]) {
            setWeaponShotCount(weapons[i], 0);
            if (index == -1)
                setAmmoCounter(i + 1, weaponAmmo(weapons[i]), 0, false, true, " ");
        }
    }
    // Drops presses made before the spawn; otherwise an old self-destruct press would act in the
    // first step.
    if (index == -1)
        for (int key = 0; key < Engine::NUM_KEYS; ++key)
            Engine::consumeKeyPress(key);
}

bool Car::isNearPoint(const Vec3& point, float radius) const
{
    if (!bodyActor)
        return false;
    const phys::Sphere sphere{point, radius};
    // Tests the shapes rather than the centre, so a car that reaches into the sphere with one end
    // counts as near.
    for (uint32_t s = 0; s < bodyActor->getNbShapes(); ++s)
        if (bodyActor->getShapes()[s]->checkOverlapSphere(sphere))
            return true;
    return false;
}

void Car::clearControls()
{
    for (bool& t : triggers)
        t = false;
    clearDrivingControls();
}

void Car::clearDrivingControls() { handbrake = steerRight = steerLeft = brake = throttle = false; }

// Sends a stop for both weapons whether or not they were firing, and leaves the triggers
// themselves to the caller.
void Car::sendCeaseFire()
{
    if (index != -1)
        return;
    for (int i = 0; i < 2; ++i) {
        if (!weapons[i])
            continue;
        ShotMessage shot;
        shot.firing = false;
        shot.shotCount = weaponShotCount(weapons[i]);
        shot.hardpoint = i;
        sendShot(shot);
    }
}

// ---- damage --------------------------------------------------------------------------

bool Car::applyDamage(float amount, Car* attacker)
{
    if (!bodyActor)
        return true;
    // A wreck takes no more damage, so a car's destruction returns true and is reported once until
    // spawnAt restores its health.
    if (health <= 0)
        return false;
    // A damage that is not a number would leave a car that can never die.
    if (!std::isfinite(amount)) {
        TraceScope trace("Car::applyDamage");
        trace << "ignored damage that is not finite" << std::endl;
        return false;
    }
    health -= amount;
    updateDamageSmoke(*this);
    // Only the local car announces its damage, the fatal amount included, ahead of the death
    // report.
    if (index == -1)
        sendDamage(amount);
    if (health > 0)
        return false;
    dead = true;
    deathTime = Engine::simTime;
    for (bool& t : triggers)
        t = false;
    sendCeaseFire();
    steerRight = steerLeft = brake = throttle = false;
    explode();
    if (index == -1) {
        inputEnabled = false;
        // The local car's own index is -1, so self-destruction reports the same value as a death
        // without attacker, such as by radiation.
        reportLocalDeath(attacker ? attacker->index : -1);
    }
    return true;
}
