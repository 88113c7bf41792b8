#pragma once
// The two small node controllers: the chase camera behind the local car, and the
// follower that copies a physics body's pose into its node.

#include "core/math.h"
#include "render/node.h"

namespace phys {
class Shape;
class Actor;
}  // namespace phys

// Places its node behind and above the target, turned by the mouse; the heading
// follows the target's with a lag. The camera looks along the node's -z axis.
class ChaseCamera : public NodeController {
public:
    // target and pivot are not owned and must outlive the camera (or be null).
    ChaseCamera(const Vec3& offset, const Pose* target, const Vec3* pivot);
    // Always true.
    bool update(Node* node) override;

    bool mouseLook = true;
    bool lookBack = false;           // turned by 180 degrees about the vertical
    float targetAngles[3] = {0, 0, 0};  // pitch, yaw, roll in degrees
    float angles[3] = {0, 0, 0};        // smoothed
    const Pose* target = nullptr;
    Vec3 offset;                     // in the camera's final frame
    const Vec3* pivot = nullptr;     // in the heading frame
    float heading = 0;               // smoothed, degrees
    float targetHeading = 0;         // degrees
    float lag = 4.0f;                // per second; above 100 the heading follows at once
};

// Copies the pose of a physics shape or actor into its node once per game step. After
// the first update it leaves nodes alone that are not interpolated, and bodies that
// are static or asleep (unless kinematic), so resting bodies cost nothing.
class ActorFollower : public NodeController {
public:
    // localOffset, when given and not the identity, is applied after the body's pose.
    explicit ActorFollower(phys::Shape* shape, const Pose* localOffset = nullptr);
    explicit ActorFollower(phys::Actor* actor, const Pose* localOffset = nullptr);
    // Always true.
    bool update(Node* node) override;

    bool isShape = true;
    phys::Shape* shape = nullptr;  // the source when isShape, not owned
    phys::Actor* actor = nullptr;  // the source otherwise, not owned
    Pose localOffset;
    bool hasOffset = false;
    bool started = false;

private:
    void setOffset(const Pose* offset);
};

// The heading in degrees (0 to 360) of a target pose: from its z axis, or from its x
// axis when z points almost straight up or down.
float targetHeadingOf(const Pose& target);
