/*
 * Builds a car wheel in one of two physics forms and computes its tyre behaviour step by step. For
 * a jointed wheel, the listener first adds the step's contact forces to the wheel, then
 * updateForces turns them into cornering, drive and brake forces and clears them. For a wheel
 * shape, updateForces sets the torques and reads the contact back itself. Both forms then share
 * the grip law, the force limits, steering and the roll of the visual node. The grip and force
 * laws are free functions that work on plain input structs, so they touch no physics object.
 */
#include "objects/wheel.h"

#include <cmath>
#include <memory>

#include "engine/engine.h"
#include "core/config_file.h"
#include "core/trace.h"
#include "objects/car_hooks.h"
#include "platform/physics/phys.h"
#include "render/node_controllers.h"

namespace {

// Turns per-step amounts into per-second ones: an impulse of 2 in one step is a force of 120, and
// a move of 0.1 in one step is a speed of 6. The results hold only while a step lasts 1/60 s.
constexpr float STEPS_PER_SECOND = 60.0f;
constexpr float DEG_TO_HALF_RAD = 0.00872665f;  // pi / 360

// v scaled down to `bound` when it is longer.
void clampLength(Vec3& v, float bound)
{
    // Written as a negation so that a NaN bound is caught along with a negative one; either
    // reduces the vector to zero.
    if (!(bound >= 0))
        bound = 0;
    // A NaN or infinite length gives a zero vector, which keeps such a force from reaching the
    // physics actor. Otherwise a length of 10 with a bound of 4 is scaled by 0.4, direction kept.
    float l = v.length();
    if (!std::isfinite(l))
        v = Vec3();
    else if (l > bound && l > 0)
        v *= bound / l;
}

// v without its component along n (n need not be unit); v itself when n is zero.
Vec3 withoutComponent(const Vec3& v, const Vec3& n)
{
    float nn = n.lengthSq();
    if (!(nn > 0))
        return v;
    // Dividing by the squared length makes up for n not being unit. For v = (3, 4, 0) and n = (0,
    // 2, 0) the factor is 8 / 4 = 2, so (0, 4, 0) is taken off and (3, 0, 0) remains.
    return v - n * (dot(v, n) / nn);
}

}  // namespace

// ---- laws ----------------------------------------------------------------------------

void updateGrip(GripState& s, const GripInput& in)
{
    // A wheel in the air, or one without lateral force, keeps its whole state, a running slide
    // included.
    if (!in.contact || in.lateralForce.isZero())
        return;
    float l = in.lateralForce.length();
    // Between the two speeds the old state stays. With a gain speed of 2 and a loose speed of 4, a
    // side speed of 3 neither regains nor loses grip, so the wheel does not flicker between the
    // two friction factors.
    if (!s.grip) {
        if (in.sideSpeed < in.gainGripVelocity && l < in.maxFrictionForce)
            s.grip = true;
    } else if (in.sideSpeed > in.looseGripVelocity || l > in.maxFrictionForce) {
        s.grip = false;
    }
    // The speed test is on the square, so 0.2 means about 0.45 units per second. Each step that
    // passes restarts slideTime, so the slide is timed from the last such step, not the first.
    if (in.handbrake && in.back && in.groundSpeedSq > 0.2f) {
        s.grip = false;
        s.sliding = true;
        s.slideTime = in.now;
    }
    // Takes back grip that the first block may just have granted. With slideTime 10.0, grip
    // regained at 10.05 is dropped again, while at 10.2 it stands and sliding ends below.
    if (s.sliding && in.now < s.slideTime + 0.1f)
        s.grip = false;
    if (s.grip)
        s.sliding = false;
}

JointedForces jointedWheelForces(const JointedForceInput& in)
{
    JointedForces f;
    if (!in.contact)
        return f;
    // Scales the measured lateral force, so the result is proportional to the friction the solver
    // already reported and is not clamped again here.
    if (!in.lateralForce.isZero())
        f.lateral = in.lateralForce * (in.grip ? in.frictionFactor : in.slipFrictionFactor);
    // Only back wheels are driven. For a side axis along +x and a normal along +y the cross
    // product points to +z, the rear of the car, so the minus sign makes the drive push forward.
    // It grows with the load: normal force 4000, traction factor 1 and motor input 0.5 give 2000
    // before the clamp.
    if (!in.front) {
        Vec3 c = cross(in.sideAxis, in.normalForce);
        if (!c.isZero() && in.motorInput > 0) {
            f.drive = c * (-in.tractionFactor * in.motorInput);
            clampLength(f.drive, in.maxTractionForce);
            if (in.reversing)
                f.drive = -f.drive;
        }
    }
    float speed = in.groundVelocity.length();
    // The lower speed limit keeps the division by speed below from blowing up when the wheel is
    // almost at rest.
    if (in.brakeInput > 0 && speed > 1e-4f) {
        // With a normal force of 4000 the brake has at least 200 to work on, however small the
        // reported longitudinal force is.
        float longitudinal = std::max(in.longitudinalForce.length(), BRAKE_RESIDUAL_FRICTION * in.normalForce.length());
        f.brake = in.groundVelocity * (-longitudinal * in.tractionFactor * in.brakeInput / speed);
        // Two limits apply in turn: the tyre's traction, then the force that stops brakeMass
        // within one step. A mass of 320 at speed 0.1 allows 320 * 0.1 * 60 = 1920.
        clampLength(f.brake, in.maxTractionForce);
        // One step of braking brings the wheel to rest at most; more would shake it to
        // and fro at standstill.
        if (in.brakeMass > 0)
            clampLength(f.brake, in.brakeMass * speed * STEPS_PER_SECOND);
    }
    return f;
}

// The half turn for a left wheel makes the model face the other side and reverses its axle, so the
// roll takes the opposite sign there; with equal signs the two sides would appear to roll against
// each other.
Pose wheelVisualRotation(bool left, float steerDegrees, float rollDegrees)
{
    Pose r;
    if (left) {
        rotatePoseY(r, 180.0f + steerDegrees);
        rotatePoseX(r, rollDegrees);
    } else {
        rotatePoseY(r, steerDegrees);
        rotatePoseX(r, -rollDegrees);
    }
    return r;
}

// ---- construction --------------------------------------------------------------------

Wheel::Wheel(ConfigFile* file, phys::Actor* attach, const Vec3* mount, bool shapeMode)
{
    if (mount)
        mountPosition = *mount;
    // The signs of the mount position decide the wheel's role: negative z is front, negative x is
    // left, and exactly zero counts as back or right. This choice selects the config keys, the
    // driven wheels and the steered ones.
    front = mountPosition.z < 0;
    left = mountPosition.x < 0;
    attachActor = attach;
    // A failed construction does not throw. It leaves actor null, so built() is false and
    // updateForces returns at once.
    if (!file || !attach) {
        TraceScope trace("Wheel::Wheel");
        trace << "no car file or no body: the wheel is not built" << std::endl;
        return;
    }
    const ConfigFile& f = *file;
    wheelRadius = f.getFloat("wheelRadius");
    wheelWidth = f.getFloat("wheelWidth");
    // Both key lists must keep the same order, because the values are picked out of v by position
    // below. A key added to one list needs its partner in the other, and the array size and loop
    // bound must follow.
    const char* const frontKeys[] = {"wheelFrontLooseGripVelocity", "wheelFrontGainGripVelocity",
                                     "wheelFrontFrictionFactor",    "wheelFrontSlipFrictionFactor",
                                     "wheelFrontTractionFactor",    "wheelMaxFrontFrictionForce",
                                     "wheelMaxFrontTractionForce",  "wheelMaxFrontNormalForce",
                                     "shockFrontDamperFactor",      "shockFrontSpringFactor",
                                     "shockFrontLength"};
    const char* const backKeys[] = {"wheelBackLooseGripVelocity", "wheelBackGainGripVelocity",
                                    "wheelBackFrictionFactor",    "wheelBackSlipFrictionFactor",
                                    "wheelBackTractionFactor",    "wheelMaxBackFrictionForce",
                                    "wheelMaxBackTractionForce",  "wheelMaxBackNormalForce",
                                    "shockBackDamperFactor",      "shockBackSpringFactor",
                                    "shockBackLength"};
    const char* const* keys = front ? frontKeys : backKeys;
    float v[11];
    for (int i = 0; i < 11; ++i)
        v[i] = f.getFloat(keys[i]);
    looseGripVelocity = v[0];
    gainGripVelocity = v[1];
    frictionFactor = v[2];
    slipFrictionFactor = v[3];
    tractionFactor = v[4];
    maxFrictionForce = v[5];
    maxTractionForce = v[6];
    maxNormalForce = v[7];
    const float damper = v[8];
    const float spring = v[9];
    shockLength = v[10];
    wheelMass = f.getFloat("wheelMass");
    float turnMaxForce = 0, turnSpring = 0, turnDamping = 0;
    // Only a jointed front wheel steers through a joint drive; a wheel shape is given its angle
    // directly and needs none of these.
    if (front && !shapeMode) {
        turnMaxForce = f.getFloat("turnMaxForce");
        turnSpring = f.getFloat("turnSpring");
        turnDamping = f.getFloat("turnDamping");
    }

    // The wheel divides by its mass and lays spheres of its width inside its radius.
    if (!(wheelMass > 0) || !(wheelRadius > 0) || !(wheelWidth > 0) || !(wheelWidth <= wheelRadius) ||
        !std::isfinite(wheelMass) || !std::isfinite(wheelRadius) || !std::isfinite(shockLength)) {
        TraceScope trace("Wheel::Wheel");
        trace << "refused: wheelMass, wheelRadius and wheelWidth must be positive, the width at most the radius"
              << std::endl;
        return;
    }
    const Pose attachPose = poseFromNx(attach->getGlobalPose());
    if (shapeMode)
        buildShape(attachPose, spring, damper);
    else
        buildJointed(attachPose, spring, damper, turnMaxForce, turnSpring, turnDamping);
}

// The pose argument stays unused, since a shape is placed in the frame of the actor that carries
// it.
void Wheel::buildShape(const Pose&, float spring, float damper)
{
    phys::WheelShapeDesc d;
    // The shape sits half a shock length above the mount, and its travel is slightly less than
    // that half. With shockLength 0.4 it is raised by 0.2 and may travel 0.19.
    d.localPose.t = Vec3(mountPosition.x, mountPosition.y + 0.5f * shockLength, mountPosition.z);
    d.radius = wheelRadius;
    d.suspensionTravel = 0.475f * shockLength;
    d.suspension.spring = spring;
    d.suspension.damper = damper;
    d.suspension.targetValue = 0;
    d.longitudinalTireForceFunction = {0.9f, 0.6f, 2.0f, 0.3f, 1000000.0f};
    d.lateralTireForceFunction = {0.0174533f, 0.4f, 0.610865f, 0.24f, 700.0f};
    d.inverseWheelMass = 1.0f / wheelMass;
    d.wheelFlags = phys::WHEEL_AXIS_CONTACT_NORMAL;
    d.motorTorque = 0;
    d.brakeTorque = 0;
    d.steerAngle = 0;
    d.materialIndex = 0;
    phys::Actor* attach = attachActor;
    // The wheel joins the collision group of the carrier's first shape, or group 0 when the
    // carrier has no shapes yet.
    d.group = attach->getNbShapes() > 0 ? attach->getShapes()[0]->getGroup() : 0;
    phys::Shape* shape = attach->createShape(d);
    if (!shape || !shape->isWheel()) {
        TraceScope trace("Wheel::Wheel");
        trace << "the wheel shape was refused" << std::endl;
        return;
    }
    wheelShape = shape->isWheel();
    // Here actor is the shared carrier, not an actor of the wheel's own, so anything done to it
    // affects the whole car.
    actor = attach;
    // The new shape is taken to be the last in the carrier's list.
    shapeIndex = static_cast<int32_t>(attach->getNbShapes()) - 1;
}

void Wheel::buildJointed(const Pose& attachPose, float spring, float damper, float turnMaxForce, float turnSpring,
                         float turnDamping)
{
    phys::Actor* attach = attachActor;
    phys::Scene& scene = attach->getScene();
    Pose m;
    offsetPose(attachPose, m, mountPosition);
    Pose u;
    offsetPose(attachPose, u, Vec3(mountPosition.x, mountPosition.y + shockLength, mountPosition.z));

    phys::BodyDesc body;
    body.mass = wheelMass;
    phys::ActorDesc desc;
    desc.body = &body;
    desc.globalPose = poseToNx(m);
    phys::SphereShapeDesc spheres[8];
    // The sphere centres lie on a circle of this radius, so the spheres' outer edge reaches
    // exactly wheelRadius. Radius 0.35 and width 0.1 put the centres at 0.25 and the edge at 0.35.
    // A width above the radius would make this negative.
    const float d = wheelRadius - wheelWidth;
    for (int k = 0; k < 8; ++k) {
        const float a = static_cast<float>(k) * 45.0f * DEG2RAD;
        spheres[k].radius = wheelWidth;
        spheres[k].materialIndex = 2;
        // The ring lies in the y-z plane, which leaves x as the axle; updateForces relies on this
        // when it takes axis 0 as the side direction.
        spheres[k].localPose.t = Vec3(0, d * std::sin(a), d * std::cos(a));
        desc.shapes.push_back(&spheres[k]);
    }
    actor = scene.createActor(desc);
    if (!actor) {
        TraceScope trace("Wheel::Wheel");
        trace << "the wheel actor was refused" << std::endl;
        return;
    }

    phys::D6JointDesc j;
    j.actor[0] = attach;
    j.actor[1] = actor;
    j.localAnchor[0] = mountPosition;
    j.localAnchor[1] = Vec3();
    // The joint's x axis is the body's up axis. Free x motion is therefore the suspension travel,
    // and twist about x is the steering.
    j.localAxis[0] = j.localAxis[1] = Vec3(0, 1, 0);
    j.localNormal[0] = j.localNormal[1] = Vec3(1, 0, 0);
    j.maxForce = phys::MAX_REAL;
    j.maxTorque = phys::MAX_REAL;
    j.jointFlags = phys::JOINT_VISUALIZATION;
    j.xMotion = phys::D6Motion::Free;
    j.yMotion = j.zMotion = phys::D6Motion::Locked;
    j.swing1Motion = j.swing2Motion = phys::D6Motion::Locked;
    if (front) {
        j.twistMotion = phys::D6Motion::Limited;
        j.twistLimit.low.value = -45.0f * DEG2RAD;
        j.twistLimit.high.value = 45.0f * DEG2RAD;
        j.twistDrive.driveType = phys::DRIVE_POSITION;
        j.twistDrive.spring = turnSpring;
        j.twistDrive.damping = turnDamping;
        j.twistDrive.forceLimit = turnMaxForce;
    } else {
        j.twistMotion = phys::D6Motion::Locked;
    }
    j.xDrive.driveType = phys::DRIVE_POSITION;
    j.xDrive.spring = spring;
    j.xDrive.damping = damper;
    j.xDrive.forceLimit = phys::MAX_REAL;
    // A zero drive position pulls the wheel centre towards the mount, because the anchors are the
    // mount point on the body and the centre of the wheel.
    j.drivePosition = Vec3();
    j.driveOrientation = Quat();
    j.projectionMode = phys::JointProjectionMode::PointMinDist;
    j.projectionDistance = 0.001f;
    j.projectionAngle = 0.0174533f;
    j.gearRatio = 1;
    j.flags = 0;
    joint = scene.createJoint(j);
    if (!joint) {
        TraceScope trace("Wheel::Wheel");
        trace << "the wheel joint was refused" << std::endl;
        return;
    }
    // The limit point is fixed to the wheel and starts a shock length above its centre. The two
    // planes face each other around it and bound the travel; with shockLength 0.4 and a level body
    // that is 0.1 up and 0.1 down.
    const Vec3 limit = u.translation();
    const Vec3 up = poseFromNx(attach->getGlobalPose()).axis(1);
    joint->setLimitPoint(limit, true);
    joint->addLimitPlane(up, limit - Vec3(0, 0.25f * shockLength, 0));
    joint->addLimitPlane(-up, limit + Vec3(0, 0.25f * shockLength, 0));
}

// ---- one step ------------------------------------------------------------------------

void Wheel::updateForces()
{
    if (!actor)
        return;
    const float now = Engine::simTime;
    Vec3 side;
    Vec3 velocity;
    if (wheelShape) {
        // Forward drive is a negative torque here: a motor input of 0.5 gives -50, or +50 when
        // reversing.
        if (!front)
            wheelShape->setMotorTorque((reversing ? 1.0f : -1.0f) * motorInput * 100.0f);
        wheelShape->setBrakeTorque(std::max(brakeInput, 0.0f) * 100.0f);
        Vec3 before;
        // The old position must be read before the pose is overwritten, since the wheel's velocity
        // below comes from the distance its node moved in this step. Without a node the velocity
        // stays zero.
        if (node) {
            before = node->currentPose.translation();
            node->previousPose = node->currentPose;
            offsetPose(poseFromNx(actor->getGlobalPose()), node->currentPose, mountPosition);
        }
        phys::WheelContactData data;
        phys::Shape* other = wheelShape->getContact(data);
        if (other) {
            contact = true;
            onHeightfield = other->getType() == phys::ShapeType::HeightField;
            touchesDynamic = other->getActor().isDynamic();
            normalForce = data.contactNormal * data.contactForce;
            lateralForce = data.lateralDirection * (data.lateralImpulse * STEPS_PER_SECOND);
            longitudinalForce = data.longitudinalDirection * (data.longitudinalImpulse * STEPS_PER_SECOND);
            side = data.lateralDirection;
            if (node) {
                // Puts the wheel centre one radius above the contact point along the node's up
                // axis. If the contact is 0.5 below the mount and the radius is 0.35, lift is
                // -0.15 and the wheel drops by that much. With no contact the node stays at the
                // mount.
                const Vec3 y = node->currentPose.axis(1);
                const float lift = wheelRadius + dot(data.contactPoint - node->currentPose.translation(), y);
                node->currentPose.setTranslation(node->currentPose.translation() + y * lift);
            }
        } else {
            contact = false;
            normalForce = lateralForce = longitudinalForce = Vec3();
        }
        if (node)
            velocity = (node->currentPose.translation() - before) * STEPS_PER_SECOND;
    } else {
        side = poseFromNx(actor->getGlobalOrientation()).axis(0);
        velocity = actor->getLinearVelocity();
    }

    // Needs its own test for a zero normal, because withoutComponent would then return the full
    // velocity, vertical part included.
    const Vec3 ground = normalForce.isZero() ? Vec3() : withoutComponent(velocity, normalForce);
    sideSpeed = contact ? std::fabs(dot(side, ground)) : 0.0f;

    GripState state{grip, sliding, slideTime};
    GripInput in;
    in.contact = contact;
    in.lateralForce = lateralForce;
    in.sideSpeed = sideSpeed;
    in.handbrake = handbrakeInput;
    in.back = !front;
    in.groundSpeedSq = ground.lengthSq();
    in.now = now;
    in.gainGripVelocity = gainGripVelocity;
    in.looseGripVelocity = looseGripVelocity;
    in.maxFrictionForce = maxFrictionForce;
    // Must run before the clamps below: once lateralForce is cut to maxFrictionForce, the law
    // could no longer see that the bound was exceeded.
    updateGrip(state, in);
    grip = state.grip;
    sliding = state.sliding;
    slideTime = state.slideTime;

    clampLength(normalForce, maxNormalForce);
    clampLength(longitudinalForce, maxTractionForce);
    clampLength(lateralForce, maxFrictionForce);

    if (!wheelShape) {
        const Vec3 p = actor->getGlobalPosition();
        const Vec3 axle = withoutComponent(side, normalForce);
        // A jointed wheel has no contact query, so it counts as touching when the listener has
        // collected a normal force.
        contact = !normalForce.isZero();
        const bool arrows = wheelForcesTweak() >= 1.0f;

        JointedForceInput j;
        j.contact = contact;
        j.grip = grip;
        j.front = front;
        j.reversing = reversing;
        j.normalForce = normalForce;
        j.lateralForce = lateralForce;
        j.longitudinalForce = longitudinalForce;
        j.sideAxis = axle;
        j.groundVelocity = ground;
        j.motorInput = motorInput;
        j.brakeInput = brakeInput;
        j.frictionFactor = frictionFactor;
        j.slipFrictionFactor = slipFrictionFactor;
        j.tractionFactor = tractionFactor;
        j.maxTractionForce = maxTractionForce;
        // Each wheel answers for a quarter of the body's mass plus its own: a body of 1200 and a
        // wheel of 20 give 320.
        j.brakeMass = (attachActor ? attachActor->getMass() * 0.25f : 0.0f) + wheelMass;
        const JointedForces f = jointedWheelForces(j);
        if (!f.lateral.isZero())
            actor->addForce(f.lateral, phys::ForceMode::Force, true);
        if (!f.drive.isZero())
            actor->addForce(f.drive, phys::ForceMode::Force, true);
        if (!f.brake.isZero())
            actor->addForce(f.brake, phys::ForceMode::Force, true);
        if (arrows) {
            if (contact) {
                // The lateral arrow is magenta while the wheel grips and blue while it slips.
                addDebugArrow(p, p + f.lateral * 0.0001f, Vec3(grip ? 1.0f : 0.0f, 0, 1));
                addDebugArrow(p, p + longitudinalForce * 0.001f, Vec3(0, 1, 1));
                if (!f.drive.isZero())
                    addDebugArrow(p, p + f.drive * 0.0001f, Vec3(0, 1, 0));
            }
            addDebugArrow(p, p + normalForce * 0.0001f, Vec3(1, 1, 1));
            if (!f.brake.isZero())
                addDebugArrow(p, p + f.brake * 0.0001f, Vec3(1, 0, 0));
        }
    }

    // The listener only adds to these sums, so without this reset the forces of earlier steps
    // would pile up. It also means that code running after this call reads zeros.
    normalForce = lateralForce = longitudinalForce = Vec3();

    // The angle is sent once per request: a changed steerAngle reaches the physics only if
    // steerPending is set again with it. The joint's quaternion turns about x because that is the
    // joint's steering axis.
    if (front && steerPending) {
        if (wheelShape)
            wheelShape->setSteerAngle(steerAngle * DEG2RAD);
        else if (joint)
            joint->setDriveOrientation(
                Quat{std::sin(steerAngle * DEG_TO_HALF_RAD), 0, 0, std::cos(steerAngle * DEG_TO_HALF_RAD)});
        steerPending = false;
    }

    // Kept within one turn: only its angle shows, and an ever larger float would lose it.
    rollAngle = std::fmod(rollAngle + rollRate * TIMESTEP, 360.0f);

    // A jointed wheel's actor is itself turned by the joint, so adding the steering here would
    // show it twice.
    const float turn = (wheelShape && front) ? steerAngle : 0.0f;
    const Pose r = wheelVisualRotation(left, turn, rollAngle);
    if (!node)
        return;
    if (wheelShape) {
        // Applied only now, after the velocity was measured and the lift was taken along the
        // unrolled up axis.
        mulPose(node->currentPose, r, node->currentPose);
    } else if (auto* follower = dynamic_cast<ActorFollower*>(node->controller)) {
        // The jointed actor does not roll about its axle, so the visible roll is handed to the
        // follower as an offset.
        follower->localOffset = r;
        follower->hasOffset = true;
        follower->started = false;
    }
}

// ---- contacts ------------------------------------------------------------------------

void WheelContactListener::onContact(const phys::ContactPair& pair, uint32_t events, Node*, bool isFirst)
{
    // Events that only report the end of a touch carry nothing to add and are ignored.
    if (!wheel || !(events & (phys::NOTIFY_ON_START_TOUCH | phys::NOTIFY_ON_TOUCH)))
        return;
    const phys::Actor* other = isFirst ? pair.actors[1] : pair.actors[0];
    if (other) {
        // These flags are set before the force tests below, so even a pair whose forces are
        // rejected updates them; with several pairs in a step the last one decides.
        wheel->onHeightfield =
            other->getNbShapes() > 0 && other->getShapes()[0]->getType() == phys::ShapeType::HeightField;
        wheel->touchesDynamic = other->isDynamic();
    }
    Vec3 n = pair.sumNormalForce;
    Vec3 f = pair.sumFrictionForce;
    // The sums are taken as acting on the first actor of the pair, so they are reversed when the
    // wheel is the second.
    if (!isFirst) {
        n = -n;
        f = -f;
    }
    if (n.isZero() || !wheel->node)
        return;
    const Vec3 axle = wheel->node->currentPose.axis(0);
    // Drops hits against the wheel's flank. The limit 0.5 is the cosine of 60 degrees: a normal 50
    // degrees from the axle (0.64) is rejected, one at 70 degrees (0.34) counts as rolling
    // contact.
    if (std::fabs(dot(n * (1.0f / n.length()), axle)) > 0.5f)
        return;
    Vec3 across = withoutComponent(axle, n);
    if (across.isZero())
        return;
    across.normalize();
    // Splits friction into the part along the axle and the rest: f = (3, 0, 4) with across along x
    // gives lateral (3, 0, 0) and longitudinal (0, 0, 4). Since across enters twice, the reversed
    // axle of a left wheel gives the same result.
    const Vec3 lateral = across * dot(f, across);
    wheel->normalForce += n;
    wheel->longitudinalForce += f - lateral;
    wheel->lateralForce += lateral;
}
