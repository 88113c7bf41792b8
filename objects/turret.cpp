/*
 * Builds a turret from two bodies and two driven joints, and steers it. The base turns on the car
 * body through the yaw joint, and the gun tilts on the base through the pitch joint. Targets
 * arrive in degrees through setTargets() or setAim(); each call of aim() moves the current angles
 * towards them and hands the result to the joint drives. breakJoint() frees the turret from the
 * car and fixJoint() puts it back, while release() gives up both joints and both bodies.
 */
#include "objects/turret.h"

#include <algorithm>
#include <cmath>

#include "core/config_file.h"
#include "core/trace.h"
#include "platform/physics/phys.h"
#include "render/view.h"

namespace {

constexpr float HALF_DEG_TO_RAD = 0.00872665f;  // pi / 360: half-angle quaternions
// Beyond this a target is reduced to one turn first: the short-way search below then
// needs no more than one correction whatever a remote player sends.
constexpr float LARGE_ANGLE = 1.0e6f;

Quat twistQuat(float degrees)
{
    // A turn about x, the joints' twist axis: 90 degrees gives (0.707, 0, 0, 0.707).
    return Quat{std::sin(degrees * HALF_DEG_TO_RAD), 0, 0, std::cos(degrees * HALF_DEG_TO_RAD)};
}

// A setting the joints cannot take negative (or not finite) becomes 0, with a trace.
float notNegative(float v, const char* key)
{
    if (std::isfinite(v) && v >= 0)
        return v;
    TraceScope trace("Turret - setting out of range");
    trace << key << " = " << v << ", using 0" << std::endl;
    return 0;
}

}  // namespace

// ---- aim arithmetic ------------------------------------------------------------------

void wrapYaw(TurretAim& a)
{
    // The yaw is repaired first because a bad target yaw falls back to it.
    if (!std::isfinite(a.yaw))
        a.yaw = 0;
    if (!std::isfinite(a.targetYaw))
        a.targetYaw = a.yaw;
    if (!std::isfinite(a.targetPitch))
        a.targetPitch = a.pitch;
    a.yaw = std::fmod(a.yaw, 360.0f);
    if (std::fabs(a.targetYaw) > LARGE_ANGLE)
        a.targetYaw = std::fmod(a.targetYaw, 360.0f);
    // The remainder of the difference, folded into [-180, 180], as the loop "add or
    // take 360 while more than 180 apart" would leave it.
    float d = std::fmod(a.targetYaw - a.yaw, 360.0f);
    if (d > 180.0f)
        d -= 360.0f;
    else if (d < -180.0f)
        d += 360.0f;
    // The current yaw moves by whole turns and the target keeps its turn. With yaw 350 and target
    // 10, d is -340 + 360 = 20 and the yaw becomes -10: the same direction, now 20 degrees from
    // the target instead of 340.
    if (std::fabs(a.targetYaw - a.yaw) > 180.0f)
        a.yaw = a.targetYaw - d;
}

void stepAim(TurretAim& a, float k, bool snap)
{
    if (snap) {
        a.pitch = a.targetPitch;
        a.yaw = a.targetYaw;
        return;
    }
    // More than the whole way in one step would swing past the target and grow.
    const float f = std::clamp(k * TIMESTEP, 0.0f, 1.0f);
    // Each step covers the same fraction of what is left: with f = 0.25 a yaw of 0 goes to 10 and
    // then 17.5 on its way to 40.
    a.yaw += (a.targetYaw - a.yaw) * f;
    a.pitch += (a.targetPitch - a.pitch) * f;
}

// ---- construction --------------------------------------------------------------------

Turret::Turret(const float description[15], phys::Actor* carBody, const phys::BoxShapeDesc boxes[2],
               phys::Actor* baseActor, bool local, ConfigFile& config, const Vec3& mountPoint)
{
    const Vec3 h1(description[3], description[4], description[5]);
    const Vec3 h2(description[6], description[7], description[8]);
    const Vec3 gunOffset(description[12], description[13], description[14]);
    mount = mountPoint;
    // The gun tilts about the midpoint of its two hardpoints.
    const Vec3 c = (h1 + h2) * 0.5f;
    pivot = mount + c;
    gunPoint = mount + gunOffset;
    broken = false;
    isLocal = local;
    base = baseActor;

    maxForce = config.getFloat("turretMaxForce", ConfigFile::NO_DEFAULT);
    damping = config.getFloat("turretDamping", ConfigFile::NO_DEFAULT);
    spring = config.getFloat("turretSpring", ConfigFile::NO_DEFAULT);
    slowDown = config.getFloat("slowDown", ConfigFile::NO_DEFAULT);
    minPitch = config.getFloat("turretMinPitch", ConfigFile::NO_DEFAULT);
    maxPitch = config.getFloat("turretMaxPitch", ConfigFile::NO_DEFAULT);
    breakForce = config.getFloat("turretBreakForce", ConfigFile::NO_DEFAULT);
    breakTorque = config.getFloat("turretBreakTorque", ConfigFile::NO_DEFAULT);
    // Car files can come from a server: the drives refuse negative values, the aim rate
    // divides by the slow-down, and the pitch range must be ordered.
    maxForce = notNegative(maxForce, "turretMaxForce");
    damping = notNegative(damping, "turretDamping");
    spring = notNegative(spring, "turretSpring");
    // aim() divides by this value, so it must stay above zero.
    if (!std::isfinite(slowDown) || slowDown < MIN_SLOW_DOWN) {
        TraceScope trace("Turret - setting out of range");
        trace << "slowDown = " << slowDown << ", using " << MIN_SLOW_DOWN << std::endl;
        slowDown = MIN_SLOW_DOWN;
    }
    // One bad bound resets both, which pins the pitch at 0. setAim() and the joint limits need low
    // <= high.
    if (!std::isfinite(minPitch) || !std::isfinite(maxPitch) || minPitch > maxPitch) {
        TraceScope trace("Turret - setting out of range");
        trace << "pitch range " << minPitch << " to " << maxPitch << ", using 0 to 0" << std::endl;
        minPitch = maxPitch = 0;
    }

    if (!carBody || !base) {
        TraceScope trace("Turret::Turret");
        trace << "no car body or no base: the turret is not built" << std::endl;
        return;
    }
    if (base->getNbShapes() > 0) {
        base->getShapes()[0]->setMaterial(3);
        base->getShapes()[0]->setSkinWidth(0.05f);
    }
    const Pose bodyPose = poseFromNx(carBody->getGlobalPose());
    Pose b;
    offsetPose(bodyPose, b, mount);
    // The base is put on its mount before the joint is made, so the joint starts with both bodies
    // in place.
    base->setGlobalPose(poseToNx(b));

    yawJointDesc = phys::D6JointDesc();
    yawJointDesc.actor[0] = carBody;
    yawJointDesc.actor[1] = base;
    phys::setJointGlobalAxis(yawJointDesc, bodyPose.axis(1));
    // The anchor leaves out the mount's height. The joint's x axis is the car's up axis, free to
    // slide, and the strong position drive below holds the base at mount.y + 0.01: a mount at 0.5
    // is held at 0.51.
    yawJointDesc.localAnchor[0] = Vec3(mount.x, 0, mount.z);
    yawJointDesc.localAnchor[1] = Vec3();
    yawJointDesc.xMotion = phys::D6Motion::Free;
    yawJointDesc.yMotion = yawJointDesc.zMotion = phys::D6Motion::Locked;
    yawJointDesc.swing1Motion = yawJointDesc.swing2Motion = phys::D6Motion::Locked;
    // The twist turns about the same up axis, so this is the yaw; it has no limits and can go
    // round and round.
    yawJointDesc.twistMotion = phys::D6Motion::Free;
    yawJointDesc.xDrive.driveType = phys::DRIVE_POSITION;
    yawJointDesc.xDrive.spring = 100000;
    yawJointDesc.xDrive.damping = 100;
    yawJointDesc.drivePosition = Vec3(mount.y + 0.01f, 0, 0);
    yawJointDesc.twistDrive.driveType = phys::DRIVE_POSITION;
    yawJointDesc.twistDrive.spring = spring;
    yawJointDesc.twistDrive.damping = damping;
    yawJointDesc.twistDrive.forceLimit = maxForce;
    // Projection pulls the bodies back together once the joint has drifted past the distance or
    // angle given here.
    yawJointDesc.projectionMode = phys::JointProjectionMode::PointMinDist;
    yawJointDesc.projectionDistance = 0.001f;
    yawJointDesc.projectionAngle = 0.1f * DEG2RAD;

    base->setSolverIterationCount(32);
    // Creates the yaw joint from yawJointDesc, which must be complete by now; later repairs use
    // the same description.
    fixJoint(carBody);

    phys::BodyDesc body;  // the default body: flags visualisation and energy sleep test
    phys::ActorDesc desc;
    desc.body = &body;
    // With no density given, the weight comes from the mass set on each box below.
    desc.density = 0;
    // Copies, since the caller's boxes are const and the description holds pointers to the shapes
    // until the gun is created.
    phys::BoxShapeDesc shapes[2] = {boxes[0], boxes[1]};
    const Vec3 hardpoints[2] = {h1, h2};
    for (int i = 0; i < 2; ++i) {
        phys::BoxShapeDesc& s = shapes[i];
        s.dimensions = boxes[i].dimensions;
        s.localPose = boxes[i].localPose;
        s.localPose.t = boxes[i].localPose.t + hardpoints[i];
        s.mass = boxes[i].mass;
        s.materialIndex = 3;
        s.skinWidth = 0.05f;
        s.group = 0;
        desc.shapes.push_back(&s);
    }
    Pose g;
    offsetPose(b, g, c);
    desc.globalPose = poseToNx(g);
    gun = base->getScene().createActor(desc);
    // The base and its yaw joint remain; with no pitch joint, aim() then drives the yaw alone.
    if (!gun) {
        TraceScope trace("Turret::Turret");
        trace << "the gun was refused" << std::endl;
        return;
    }
    // With the centre of mass on the pivot, gravity puts no torque on the pitch joint.
    gun->setCMassOffsetGlobalPosition(g.translation());

    phys::D6JointDesc p;
    p.actor[0] = base;
    p.actor[1] = gun;
    phys::setJointGlobalAnchor(p, g.translation());
    // The gun's own x axis becomes the twist axis, so twist is pitch here.
    phys::setJointGlobalAxis(p, g.axis(0));
    p.xMotion = p.yMotion = p.zMotion = phys::D6Motion::Locked;
    p.swing1Motion = p.swing2Motion = phys::D6Motion::Locked;
    p.twistMotion = phys::D6Motion::Limited;
    // The settings are in degrees and the joint takes radians: 30 becomes about 0.524.
    p.twistLimit.low.value = minPitch * DEG2RAD;
    p.twistLimit.high.value = maxPitch * DEG2RAD;
    p.twistDrive.driveType = phys::DRIVE_POSITION;
    p.twistDrive.spring = spring;
    p.twistDrive.damping = damping;
    p.twistDrive.forceLimit = maxForce;
    p.projectionMode = phys::JointProjectionMode::PointMinDist;
    p.projectionDistance = 0.001f;
    p.projectionAngle = 0.1f * DEG2RAD;
    pitchJoint = base->getScene().createJoint(p);
}

void Turret::fixJoint(phys::Actor* carBody)
{
    TraceScope trace("fixing joint");
    trace << "local car? " << (isLocal ? 1 : 0) << std::endl;
    if (!base || !carBody)
        return;
    // The old joint goes first, so the base is never held by two yaw joints.
    if (yawJoint)
        base->getScene().releaseJoint(*yawJoint);
    yawJoint = nullptr;
    yawJointDesc.actor[0] = carBody;
    // The angles restart at 0 to match the identity drive orientation below. The targets are kept,
    // so the next calls of aim() swing the turret back to them.
    pitch = yaw = 0;
    yawJointDesc.localAnchor[0] = Vec3(mount.x, 0, mount.z);
    yawJointDesc.localAnchor[1] = Vec3();
    yawJointDesc.driveOrientation = Quat();
    yawJoint = base->getScene().createJoint(yawJointDesc);
    // Only the local car's joint can be torn off by the simulation.
    if (yawJoint && isLocal)
        yawJoint->setBreakable(breakForce, breakTorque);
    broken = false;
}

void Turret::breakJoint()
{
    TraceScope trace("breaking joint");
    trace << "local car? " << (isLocal ? 1 : 0) << std::endl;
    broken = true;
    // The pitch joint stays, so base and gun come off as one piece. Without a yaw joint aim() does
    // nothing until fixJoint() runs.
    if (yawJoint && base)
        base->getScene().releaseJoint(*yawJoint);
    yawJoint = nullptr;
}

void Turret::release()
{
    if (!base)
        return;
    // Fetched before the base is released, since the scene is reached through it. Joints go before
    // the bodies they connect, and the cleared pointers make a second call return at once.
    phys::Scene& scene = base->getScene();
    if (yawJoint)
        scene.releaseJoint(*yawJoint);
    if (pitchJoint)
        scene.releaseJoint(*pitchJoint);
    yawJoint = pitchJoint = nullptr;
    scene.releaseActor(*base);
    if (gun)
        scene.releaseActor(*gun);
    base = gun = nullptr;
}

void Turret::setTargets(float yawDegrees, float pitchDegrees)
{
    if (!std::isfinite(yawDegrees) || !std::isfinite(pitchDegrees)) {
        TraceScope trace("Turret::setTargets");
        trace << "ignored a target that is not finite" << std::endl;
        return;
    }
    // Stored as given; aim() brings the yaw to the short way round and the pitch into its range.
    targetYaw = yawDegrees;
    targetPitch = pitchDegrees;
}

void Turret::setAim(float yawDegrees, float pitchDegrees)
{
    if (!std::isfinite(yawDegrees) || !std::isfinite(pitchDegrees)) {
        TraceScope trace("Turret::setAim");
        trace << "ignored an aim that is not finite" << std::endl;
        return;
    }
    if (std::fabs(yawDegrees) > LARGE_ANGLE)
        yawDegrees = std::fmod(yawDegrees, 360.0f);
    // std::clamp needs ordered bounds.
    if (minPitch <= maxPitch)
        pitchDegrees = std::clamp(pitchDegrees, minPitch, maxPitch);
    // Current and target angles are set together, so the turret does not swing there step by step.
    yaw = targetYaw = yawDegrees;
    pitch = targetPitch = pitchDegrees;
}

// ---- one step ------------------------------------------------------------------------

void Turret::rewriteDrive(phys::D6Joint* joint, float f, float g, float h)
{
    if (!joint)
        return;
    phys::D6JointDesc d;
    // Starting from the joint's present description keeps its limits, anchors and orientation. The
    // factors scale the configured settings and not the joint's current ones, so repeated calls do
    // not add up.
    joint->saveToDesc(d);
    d.twistDrive.spring = spring * f;
    d.twistDrive.damping = damping * g;
    d.twistDrive.forceLimit = maxForce * h;
    joint->loadFromDesc(d);
}

void Turret::aim()
{
    if (!yawJoint)
        return;
    TurretAim a{yaw, pitch, targetYaw, targetPitch};
    wrapYaw(a);
    const bool snap = currentZoom > 1.5f;
    // A spring of 2000 and a slow-down of 2 give k = 2000 / 2000 = 1, so each step covers TIMESTEP
    // of the remaining angle. When the local player is zoomed in beyond 1.5, the angles jump
    // straight to the target.
    stepAim(a, spring / (slowDown * 1000.0f), isLocal && snap);
    yaw = a.yaw;
    pitch = a.pitch;
    targetYaw = a.targetYaw;
    targetPitch = a.targetPitch;
    if (isLocal) {
        const bool stiff = snap;
        // Zoomed in, much stiffer drives make the bodies keep up with the jump. The factors of 1
        // are written as well, because they restore the normal drives after zooming out.
        rewriteDrive(pitchJoint, stiff ? 10000.0f : 1.0f, stiff ? 0.1f : 1.0f, stiff ? 100.0f : 1.0f);
        rewriteDrive(yawJoint, stiff ? 10000.0f : 1.0f, stiff ? 0.1f : 1.0f, stiff ? 100.0f : 1.0f);
    }
    yawJoint->setDriveOrientation(twistQuat(yaw));
    // Keeps the stored target within the joint's limits, so that the pitch does not go on creeping
    // towards an angle the gun cannot reach.
    if (targetPitch > maxPitch)
        targetPitch = maxPitch;
    if (targetPitch < minPitch)
        targetPitch = minPitch;
    if (pitchJoint)
        pitchJoint->setDriveOrientation(twistQuat(pitch));
}
