#pragma once
// The sun's shadow map, focused on what the camera sees: the view frustum clipped to
// the scene box and stretched toward the sun is wrapped in a perspective frustum set up
// in the sun's frame (light space perspective shadow maps), so that the map spends its
// texels near the viewer. The scene manager renders the map and binds it; this file
// holds the geometry it is built with.

#include <vector>

#include "core/math.h"
#include "render/scene_manager.h"

// Unit vector from the ground toward the sun: (1, 5, 2) / sqrt(30). Fixed, whatever
// the level's light node says.
extern const Vec3 SUN_DIRECTION;
// Distance that stands for the view's near plane when the map is focused.
constexpr float SHADOW_NEAR = 0.3f;
// Map size when it is copied from the window's depth buffer (no framebuffer object).
constexpr int SHADOW_FALLBACK_SIZE = 512;

// Points in world space; polygons built from the frustum are ordered around their
// boundary, those added by clipping and extrusion are mere point sets.
using ConvexPolygon = std::vector<Vec3>;
using ConvexBody = std::vector<ConvexPolygon>;

// One Sutherland-Hodgman step: the part of polygon inside plane (n.p + d >= 0) into out
// (emptied first); every crossing point is also appended to intersections.
void clipPolygon(const float plane[4], const ConvexPolygon& polygon, ConvexPolygon& out,
                 ConvexPolygon& intersections);
// Clips every polygon; those wholly outside go. The crossing points close the cut as
// one more polygon.
void clipBody(ConvexBody& body, const float plane[4]);
// Adds, per box face, the points where rays from every body point toward direction
// leave the box.
void extrudeBody(ConvexBody& body, const FrustumPlanes& box, const Vec3& direction);
// The face (0-5) through which the ray leaves the box and its parameter in t; -1 (t 0)
// when no face lies ahead of the origin.
int rayExitPoint(const Vec3& origin, const Vec3& direction, const FrustumPlanes& planes, float& t);
// Bounds of the body's points through m, each divided by its w; (1000, 1000, 1000) to
// (-1000, -1000, -1000) for an empty body.
void projectedBounds(const Matrix4& m, const ConvexBody& body, Vec3& min, Vec3& max);
// The body of space the view needs, before extrusion: the frustum corners' six quads
// clipped to the box.
void viewBody(const Vec3 worldCorners[8], const Vec3& boundsMin, const Vec3& boundsMax, ConvexBody& body,
              FrustumPlanes& boxPlanes);

Matrix4 poseMatrix(const Pose& p);

// What one frame's shadow pass needs.
struct ShadowFocus {
    Pose lightView;             // world to the light frame the casters are drawn in
    Matrix4 projection;         // that frame to the map's clip space
    Matrix4 texture;            // world to map coordinates (s, t, r, q)
    FrustumPlanes casterPlanes; // where casters are looked for
    bool warped = false;        // false: a uniform map this frame (no perspective)
    bool empty = true;          // the view sees nothing of the scene box: no casters
};

// Focuses the map for a camera at cameraWorld whose frustum corners are worldCorners.
// A view along the sun, or one so steep that the focusing frustum would reach behind
// its own centre, gets a uniform map instead. When the view misses the scene box the
// result is empty and its texture matrix maps everything onto lit texels.
void focusShadowMap(const Vec3 worldCorners[8], const Pose& cameraWorld, const Vec3& boundsMin,
                    const Vec3& boundsMax, ShadowFocus& out);

// Largest map the window's depth buffer can hold for the copy: 512, or the largest
// power of two that fits both sides of a smaller window (512 when the size is unknown).
int shadowFallbackSize(int windowWidth, int windowHeight);
