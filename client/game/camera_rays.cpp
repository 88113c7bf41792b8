/*
 * Stateless geometry for the turret and the chase camera: group masks, turret angles, ray tests
 * against the physics scene and a projection onto the near plane. The game step passes
 * nearestCameraHit's result to cameraDistance to place the camera, then passes aimPoint's result
 * to projectToNearPlane for each aim mark.
 */
#include "client/game/camera_rays.h"

#include <algorithm>
#include <cmath>

#include "platform/physics/scene.h"

uint32_t groupMaskWithout(std::initializer_list<int> groups)
{
    uint32_t mask = 0xFFFFFFFFu;
    // The range test guards the shift, which is undefined for a negative number or for 32 and up.
    // Groups 0 and 3 leave 0xFFFFFFF6.
    for (int g : groups)
        if (g >= 0 && g < 32)
            mask &= ~(1u << g);
    return mask;
}

float turretBasePitch(const Pose& bodyPose, float targetYaw)
{
    Pose turned = bodyPose;
    rotatePoseY(turned, targetYaw);
    const Vec3 z = turned.axis(2);
    // The angle between z and straight up, less 90. Level z (0, 0, 1) gives 90 - 90 = 0; z (0,
    // -0.5, 0.866) gives 120 - 90 = 30, as the front is -z.
    return std::atan2(std::sqrt(z.x * z.x + z.z * z.z), z.y) * RAD2DEG - 90.0f;
}

float limitTurretPitch(float pitch)
{
    // clamp would hand a NaN straight through, since its comparisons with NaN are false.
    if (std::isnan(pitch))
        return 0.0f;
    return std::clamp(pitch, -TURRET_PITCH_LIMIT, TURRET_PITCH_LIMIT);
}

CameraAim turretAimFromCamera(float heading, float targetHeading, float cameraYaw, float cameraPitch,
                              float basePitch)
{
    CameraAim aim;
    aim.yaw = heading + cameraYaw - targetHeading;
    aim.pitch = limitTurretPitch(cameraPitch - basePitch);
    return aim;
}

float nearestCameraHit(const phys::Scene& scene, const Vec3& pivot, const Pose& frame, const Vec3& dir, float length,
                       uint32_t mask)
{
    float nearest = length;
    const Vec3 x = frame.axis(0), y = frame.axis(1);
    for (int i = 0; i < CAMERA_RAYS; ++i) {
        const float a = static_cast<float>(i) * TWO_PI / static_cast<float>(CAMERA_RAYS);
        phys::Ray ray;
        ray.orig = pivot + x * (CAMERA_RAY_RADIUS * std::cos(a)) + y * (CAMERA_RAY_RADIUS * std::sin(a));
        ray.dir = dir;
        phys::RaycastHit hit;
        if (scene.raycastClosestShape(ray, phys::ALL_SHAPES, hit, mask, nearest) && hit.distance < nearest)
            nearest = hit.distance;
    }
    return nearest;
}

// A hit at 5 gives 4.8; a hit at 0.25 gives 0.1, not 0.05.
float cameraDistance(float nearestHit) { return std::max(nearestHit - CAMERA_WALL_GAP, CAMERA_NEAREST); }

Vec3 aimPoint(const phys::Scene& scene, const Vec3& origin, const Vec3& dir, float maxDistance, uint32_t mask)
{
    phys::Ray ray;
    ray.orig = origin;
    ray.dir = dir;
    phys::RaycastHit hit;
    float distance = maxDistance;
    if (scene.raycastClosestShape(ray, phys::ALL_SHAPES, hit, mask, maxDistance) && hit.distance < maxDistance)
        distance = hit.distance;
    return origin + dir * distance;
}

bool projectToNearPlane(const Pose& cameraPose, const Vec3& point, float nearZ, float out[2])
{
    Pose view;
    invertPose(view, cameraPose);
    const Vec3 p = view.transform(point);
    // Stops a division by nearly zero; out then still holds the caller's earlier point.
    if (std::fabs(p.z) < 1e-6f || !p.isFinite())
        return false;
    out[0] = p.x * nearZ / p.z;
    out[1] = p.y * nearZ / p.z;
    return true;
}
