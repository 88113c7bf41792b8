/*
 * Turns a target pose or a physics body's pose into a node's pose once per game step. Both update
 * methods shift currentPose into previousPose before writing a new one, which gives the frame its
 * two ends to interpolate between. The chase camera also carries smoothed angles and a smoothed
 * heading from step to step, so its result depends on earlier calls.
 */
#include "render/node_controllers.h"

#include <cmath>

#include "engine/engine.h"
#include "platform/physics/actor.h"
#include "platform/physics/shape.h"

// ---- ChaseCamera ----

ChaseCamera::ChaseCamera(const Vec3& offset_, const Pose* target_, const Vec3* pivot_)
    : target(target_), offset(offset_), pivot(pivot_)
{
}

float targetHeadingOf(const Pose& t)
{
    const Vec3 z = t.axis(2);
    float h;
    // On a unit axis this means a flat length of at least 0.1; below that atan2 would turn tiny
    // changes into large swings of heading.
    if (z.x * z.x + z.z * z.z >= 1e-2f) {
        h = std::atan2(-z.x, -z.z);
    } else {
        // z nearly vertical: the x axis lies nearly flat and gives the same heading
        // for an upright target; turned over, its flat part is mirrored back.
        Vec3 x = t.axis(0);
        if (t.axis(1).y < 0) {
            x.x = -x.x;
            x.z = -x.z;
        }
        h = std::atan2(x.z, -x.x);
    }
    // Adding half a turn moves atan2's range to 0 to 360: z = (1, 0, 0) gives -90 + 180 = 90.
    return (h + PI_F) * RAD2DEG;
}

bool ChaseCamera::update(Node* node)
{
    if (!node)
        return true;
    node->previousPose = node->currentPose;

    if (mouseLook) {
        if (Engine::width > 0 && Engine::height > 0) {
            targetAngles[0] = (0.5f - Engine::mouseY / static_cast<float>(Engine::height)) * 60.0f;
            targetAngles[1] = (0.5f - Engine::mouseX / static_cast<float>(Engine::width)) * 360.0f;
        }
        lookBack = (Engine::mouseButtons[1] & 1) != 0;
    }
    for (int i = 0; i < 3; ++i)
        angles[i] += (targetAngles[i] - angles[i]) * TIMESTEP * 6.0f;

    if (!target)
        return true;
    // A broken target pose must not leave the camera broken after it recovers.
    const float h = targetHeadingOf(*target);
    if (std::isfinite(h))
        targetHeading = h;
    if (!std::isfinite(heading))
        heading = targetHeading;

    // The short way round.
    heading = std::fmod(heading, 360.0f);
    // Heading 350 with target 10 becomes -10, so it climbs 20 degrees through zero instead of
    // falling back 340.
    if (std::fabs(targetHeading - heading) > 180.0f)
        heading += targetHeading > heading ? 360.0f : -360.0f;
    if (lag > 100.0f)
        heading = targetHeading;
    else
        heading += (targetHeading - heading) * lag * TIMESTEP;

    // Only the target's position and heading enter the pose, so its pitch and roll never tilt the
    // camera.
    Pose p;
    p.setTranslation(target->translation());
    rotatePoseY(p, heading);
    if (pivot)
        offsetPose(p, p, *pivot);
    rotatePoseY(p, lookBack ? angles[1] + 180.0f : angles[1]);
    rotatePoseX(p, angles[0]);
    rotatePoseZ(p, angles[2]);
    offsetPose(p, p, offset);
    node->currentPose = p;
    return true;
}

// ---- ActorFollower ----

ActorFollower::ActorFollower(phys::Shape* s, const Pose* offset) : isShape(true), shape(s) { setOffset(offset); }

ActorFollower::ActorFollower(phys::Actor* a, const Pose* offset) : isShape(false), actor(a) { setOffset(offset); }

void ActorFollower::setOffset(const Pose* offset)
{
    if (offset && !isIdentityPose(*offset)) {
        localOffset = *offset;
        hasOffset = true;
    }
}

bool ActorFollower::update(Node* node)
{
    // A shape supplies its own pose, but its actor answers the sleep and kinematic questions.
    phys::Actor* body = isShape ? (shape ? &shape->getActor() : nullptr) : actor;
    if (!node || !body)
        return true;
    // isDynamic is asked first, so static actors never reach the body queries.
    if (started &&
        (!node->interpolate || !body->isDynamic() || (!body->readBodyFlag(phys::BODY_KINEMATIC) && body->isSleeping())))
        return true;
    node->previousPose = node->currentPose;
    node->currentPose = poseFromNx(isShape ? shape->getGlobalPose() : actor->getGlobalPose());
    if (hasOffset)
        mulPose(node->currentPose, localOffset, node->currentPose);
    started = true;
    return true;
}
