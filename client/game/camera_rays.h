#pragma once
// The game step's geometry: the turret's base pitch and aim, the chase camera pulled in
// front of whatever blocks its view of the car, and the aim points on the screen.

#include <cstdint>
#include <initializer_list>

#include "core/math.h"

namespace phys {
class Scene;
}

// Every group's bit but those of the listed group numbers (numbers outside 0-31 are
// ignored, as are groups not registered, -1).
uint32_t groupMaskWithout(std::initializer_list<int> groups);

// The pitch (degrees) of the car's up-facing slope under a turret turned by targetYaw
// about the body's own y axis: 0 on level ground, positive when its front points up.
float turretBasePitch(const Pose& bodyPose, float targetYaw);

constexpr float TURRET_PITCH_LIMIT = 30.0f;
// The turret's commanded yaw and pitch from the chase camera: the camera's heading and
// smoothed yaw relative to the car's heading; the pitch held within +-30 degrees.
struct CameraAim {
    float yaw = 0;
    float pitch = 0;
};
CameraAim turretAimFromCamera(float heading, float targetHeading, float cameraYaw, float cameraPitch,
                              float basePitch);
float limitTurretPitch(float pitch);

constexpr int CAMERA_RAYS = 8;
constexpr float CAMERA_RAY_RADIUS = 0.2f;
constexpr float CAMERA_WALL_GAP = 0.2f;
constexpr float CAMERA_NEAREST = 0.1f;

// The nearest hit of eight parallel rays along dir, from a ring of radius 0.2 about the
// pivot in the frame's x-y plane, over shapes of the mask; each ray reaches only as far
// as the nearest hit found so far (length at first). Length when nothing blocks.
float nearestCameraHit(const phys::Scene& scene, const Vec3& pivot, const Pose& frame, const Vec3& dir, float length,
                       uint32_t mask);
// Where the camera goes on the way from the pivot: 0.2 in front of the nearest hit, at
// least 0.1 from the pivot.
float cameraDistance(float nearestHit);

// The point the ray reaches: its nearest hit over the mask, else maxDistance along it.
Vec3 aimPoint(const phys::Scene& scene, const Vec3& origin, const Vec3& dir, float maxDistance, uint32_t mask);

// A world point on the near plane of a camera at cameraPose (looking along its -z):
// x and y times frustumNear over the view-space z. False (out unchanged) for a point
// in the camera's plane.
bool projectToNearPlane(const Pose& cameraPose, const Vec3& point, float nearZ, float out[2]);
