/*
 * Builds a depth map from the sun each frame and uses it to darken what the sun does not reach.
 * focusShadowMap turns the camera's frustum into a body of polygons, clips it to the scene box,
 * extends it toward the sun and derives from its bounds the caster planes, the light's projection
 * and the texture matrix. renderShadowPass culls with those planes and draws the casters' depth;
 * bindShadowMap then compares fragments with the map until unbindShadowMap restores the texture
 * unit. initShadows must have succeeded first, and worldCorners must belong to the same view that
 * is passed to the pass.
 */
#include "render/shadows.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/engine.h"
#include "core/trace.h"
#include "render/buffers.h"
#include "render/geom.h"
#include "render/gl.h"
#include "render/material.h"
#include "render/node.h"
#include "render/texture.h"
#include "render/view.h"

const Vec3 SUN_DIRECTION{0.18257418f, 0.91287094f, 0.36514837f};

namespace {

constexpr float BOUNDS_START = 1000.0f;

// Zero or more means inside, so points lying exactly on a plane survive clipping.
float side(const float plane[4], const Vec3& p) { return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3]; }
Vec3 normalOf(const float plane[4]) { return {plane[0], plane[1], plane[2]}; }

void setPlane(float plane[4], const Vec3& n, const Vec3& through)
{
    plane[0] = n.x;
    plane[1] = n.y;
    plane[2] = n.z;
    plane[3] = -dot(n, through);
}

// Every lookup lands on a lit texel: s = t = 0.5, r = 0, q = 1.
void litTextureMatrix(Matrix4& m)
{
    m = Matrix4();
    m.m[0] = m.m[5] = m.m[10] = 0;
    m.m[12] = 0.5f;
    m.m[13] = 0.5f;
    m.m[14] = 0;
    m.m[15] = 1;
}

bool finite(const Matrix4& m)
{
    return std::all_of(std::begin(m.m), std::end(m.m), [](float v) { return std::isfinite(v); });
}

// Smallest w of the body's points through m.
float smallestW(const Matrix4& m, const ConvexBody& body)
{
    float w = INFINITY;
    for (const ConvexPolygon& poly : body)
        for (const Vec3& p : poly)
            w = std::min(w, m.m[3] * p.x + m.m[7] * p.y + m.m[11] * p.z + m.m[15]);
    return w;
}

}  // namespace

// ---- convex body operations ----

void clipPolygon(const float plane[4], const ConvexPolygon& polygon, ConvexPolygon& out, ConvexPolygon& intersections)
{
    out.clear();
    if (polygon.empty())
        return;
    const Vec3 n = normalOf(plane);
    // Starting from the last vertex makes the closing edge the first one tested. Each vertex adds
    // the crossing on the edge that leads to it, then itself if inside; an edge with both ends
    // outside adds nothing.
    Vec3 prev = polygon.back();
    float sPrev = side(plane, prev);
    for (const Vec3& cur : polygon) {
        const float sCur = side(plane, cur);
        if (sPrev >= 0 && sCur >= 0) {
            out.push_back(cur);
        } else if (sPrev < 0 && sCur >= 0) {
            // The side value changes linearly along the edge, and t is the fraction where it
            // reaches 0. With sPrev -1 and sCur 3 the dot product is -4 and t is 0.75, measured
            // from cur toward prev. The signs differ in this branch, so the divisor is not zero.
            const float t = -sCur / dot(n, prev - cur);
            const Vec3 x = cur + (prev - cur) * t;
            out.push_back(x);
            intersections.push_back(x);
            out.push_back(cur);
        } else if (sPrev >= 0 && sCur < 0) {
            const float t = -sPrev / dot(n, cur - prev);
            const Vec3 x = prev + (cur - prev) * t;
            out.push_back(x);
            intersections.push_back(x);
        }
        prev = cur;
        sPrev = sCur;
    }
}

void clipBody(ConvexBody& body, const float plane[4])
{
    // Shared by all the clipPolygon calls below, which append to it without clearing, so it
    // gathers the whole cut. It joins the body only after the loop: its points already lie on this
    // plane, and later planes clip it like any other polygon.
    ConvexPolygon intersections;
    ConvexPolygon clipped;
    for (size_t i = 0; i < body.size();) {
        clipPolygon(plane, body[i], clipped, intersections);
        if (clipped.empty()) {
            body.erase(body.begin() + static_cast<std::ptrdiff_t>(i));
            continue;  // the one that moved into slot i is clipped next
        }
        body[i].swap(clipped);
        ++i;
    }
    if (!intersections.empty())
        body.push_back(std::move(intersections));
}

int rayExitPoint(const Vec3& origin, const Vec3& direction, const FrustumPlanes& planes, float& t)
{
    // From the centre of a box reaching 1000 each way, along SUN_DIRECTION, the upper y face is
    // met at t = 1000 / 0.91287 = 1095.4, at the point (200, 1000, 400), which the other planes
    // accept. The x face is met at t = 5477, where y would be 5000, so it is rejected.
    t = 0;
    int index = -1;
    for (int i = 0; i < CULL_PLANES; ++i) {
        const float nu = dot(normalOf(planes.p[i]), direction);
        if (nu == 0)
            continue;  // parallel: never left through this face
        const float ti = -side(planes.p[i], origin) / nu;
        // Written negated so that a NaN is skipped too. Faces at or behind the origin drop out
        // because t starts at 0, and a later hit replaces a nearer one, so a ray that starts
        // outside the box reports the face it leaves by, not the one it enters by.
        if (!(ti > t))
            continue;
        const Vec3 q = origin + direction * ti;
        bool inside = true;
        for (int j = 0; j < CULL_PLANES && inside; ++j)
            if (j != i && side(planes.p[j], q) < 0)
                inside = false;
        if (inside) {
            t = ti;
            index = i;
        }
    }
    return index;
}

void extrudeBody(ConvexBody& body, const FrustumPlanes& box, const Vec3& direction)
{
    // Points are collected per face first because appending to body while iterating over it would
    // invalidate the loops. Whatever stands between the visible body and the sun can shade it, so
    // the body has to reach the box's sunward faces.
    ConvexPolygon faces[CULL_PLANES];
    for (const ConvexPolygon& poly : body)
        for (const Vec3& p : poly) {
            float t = 0;
            const int face = rayExitPoint(p, direction, box, t);
            if (face != -1)
                faces[face].push_back(p + direction * t);
        }
    for (ConvexPolygon& f : faces)
        if (!f.empty())
            body.push_back(std::move(f));
}

void projectedBounds(const Matrix4& m, const ConvexBody& body, Vec3& min, Vec3& max)
{
    // There is no check on w here: callers need it positive for every point. Pose matrices give 1,
    // and focusShadowMap tests the warped matrix with smallestW first.
    min = {BOUNDS_START, BOUNDS_START, BOUNDS_START};
    max = {-BOUNDS_START, -BOUNDS_START, -BOUNDS_START};
    for (const ConvexPolygon& poly : body)
        for (const Vec3& p : poly) {
            const float* a = m.m;
            const float w = a[3] * p.x + a[7] * p.y + a[11] * p.z + a[15];
            const Vec3 q{(a[0] * p.x + a[4] * p.y + a[8] * p.z + a[12]) / w,
                         (a[1] * p.x + a[5] * p.y + a[9] * p.z + a[13]) / w,
                         (a[2] * p.x + a[6] * p.y + a[10] * p.z + a[14]) / w};
            for (int k = 0; k < 3; ++k) {
                min[k] = std::min(min[k], q[k]);
                max[k] = std::max(max[k], q[k]);
            }
        }
}

void viewBody(const Vec3 c[8], const Vec3& lo, const Vec3& hi, ConvexBody& body, FrustumPlanes& boxPlanes)
{
    // The indices run around the boundary of each face, because clipPolygon treats neighbouring
    // entries as edges; a crossed order would cut along diagonals.
    static constexpr int quads[6][4] = {{3, 7, 4, 0}, {6, 2, 1, 5}, {1, 0, 4, 5},
                                        {6, 7, 3, 2}, {7, 6, 5, 4}, {2, 3, 0, 1}};
    body.clear();
    for (const auto& q : quads)
        body.push_back({c[q[0]], c[q[1]], c[q[2]], c[q[3]]});
    // Numbered like the frustum's corners, the minimum z standing for the far plane.
    const Vec3 box[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                         {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    // The planes also go back to the caller, so that extrudeBody uses the same box the body was
    // clipped to.
    frustumPlanes(box, boxPlanes);
    for (int i = 0; i < CULL_PLANES; ++i)
        clipBody(body, boxPlanes.p[i]);
}

Matrix4 poseMatrix(const Pose& p)
{
    Matrix4 m;
    mulMatrixPose(p, Matrix4(), m);
    return m;
}

// ---- focusing ----

void focusShadowMap(const Vec3 corners[8], const Pose& cameraWorld, const Vec3& boundsMin, const Vec3& boundsMax,
                    ShadowFocus& out)
{
    // The empty, fully lit result is set up first, so every early return below leaves out usable:
    // empty stays true and the texture matrix samples as lit.
    out = ShadowFocus();
    litTextureMatrix(out.texture);
    const Vec3& L = SUN_DIRECTION;

    ConvexBody body;
    FrustumPlanes box;
    viewBody(corners, boundsMin, boundsMax, body, box);
    if (body.empty())
        return;
    extrudeBody(body, box, L);

    const Vec3 eye = cameraWorld.translation();
    const Vec3 Z = cameraWorld.axis(2);
    const Vec3 v = -Z;

    // The viewing direction made perpendicular to the sun. Looking along the sun
    // there is none: any perpendicular serves, and the map is not warped.
    bool warp = true;
    // The camera looks along its negative z axis. Removing the part of v along L leaves a vector
    // whose length is the sine of the angle between view and sun, so it shrinks to nothing as the
    // two line up.
    Vec3 up = v - L * dot(v, L);
    if (!(up.length() > 1e-3f)) {
        warp = false;
        // The camera's y axis, then its x axis: with the view parallel to the sun both are nearly
        // perpendicular to it. If neither serves, the pose is unusable and the result stays empty.
        for (int axis : {1, 0}) {
            const Vec3 a = cameraWorld.axis(axis);
            up = a - L * dot(a, L);
            if (up.length() > 1e-3f)
                break;
        }
        if (!(up.length() > 1e-3f))
            return;
    }
    up.normalize();

    // A right-handed frame at the eye with z toward the sun and y along the view as seen from the
    // sun. Bounds taken in it are therefore offsets from the eye.
    Pose frame;
    frame.setAxis(0, cross(up, L));
    frame.setAxis(1, up);
    frame.setAxis(2, L);
    frame.setTranslation(eye);
    Pose lightView0;
    invertPose(lightView0, frame);
    Vec3 min0, max0;
    projectedBounds(poseMatrix(lightView0), body, min0, max0);

    // Casters: the box [min0, max0] of the light frame, reaching to the scene's sun side.
    const Vec3 x = frame.axis(0);
    // Normals point inward, as the culler's planes do: the first accepts points whose offset from
    // the eye along x is at least min0.x, the second those at most max0.x, and so on for the other
    // axes.
    FrustumPlanes& cp = out.casterPlanes;
    setPlane(cp.p[0], x, eye + x * min0.x);
    setPlane(cp.p[1], -x, eye + x * max0.x);
    setPlane(cp.p[2], up, eye + up * min0.y);
    setPlane(cp.p[3], -up, eye + up * max0.y);
    setPlane(cp.p[4], -L, eye + L * max0.z);
    setPlane(cp.p[5], L, eye + L * min0.z);

    const float cosGamma = dot(Z, L);
    // The max guards against a cosine that rounding has pushed slightly past 1, which would make
    // the root NaN.
    const float sinGamma = std::sqrt(std::max(0.0f, 1.0f - cosGamma * cosGamma));
    if (sinGamma < 1e-3f)
        warp = false;

    Pose lightView = lightView0;
    Matrix4 perspective;
    Vec3 min1 = min0, max1 = max0;
    if (warp) {
        // n sets the strength of the warp. With sinGamma 1 and d 29.7, zn is 0.3, zf 30, n 3.3 and
        // f 33, a ratio of 10. With sinGamma 0.1 and the same d, n is about 72.3 and f 102, a
        // ratio of 1.41, so the warp fades as the view turns toward the sun's axis.
        const float zn = SHADOW_NEAR / sinGamma;
        const float d = std::fabs(max0.y - min0.y);
        const float zf = zn + d * sinGamma;
        const float n = (zn + std::sqrt(zn * zf)) / sinGamma;
        const float f = n + d;
        Pose shifted = frame;
        // Moves the centre of projection behind the eye, so that a point SHADOW_NEAR ahead of the
        // eye along up lies exactly at distance n.
        shifted.setTranslation(eye - up * (n - SHADOW_NEAR));
        Pose warpedView;
        invertPose(warpedView, shifted);
        // The perspective runs along y, not z: w becomes y, and y from n to f maps to -1 to 1.
        // Dividing by w enlarges what is near the viewer, which is how it gets more texels.
        Matrix4 p;
        p.m[5] = (f + n) / (f - n);
        p.m[13] = -2 * f * n / (f - n);
        p.m[7] = 1;
        p.m[15] = 0;
        Matrix4 m1;
        mulMatrixPose(warpedView, p, m1);
        // A steep view can leave points behind the frustum's centre, where the
        // division by w turns them over: such a frame gets the uniform map.
        if (smallestW(m1, body) > 1e-3f) {
            // The bounds are taken again because the division moves the points. View, perspective
            // and bounds must change together; if the test fails, all three keep their uniform
            // values.
            projectedBounds(m1, body, min1, max1);
            lightView = warpedView;
            perspective = p;
        } else {
            warp = false;
        }
    }

    Matrix4 fit;
    fit.m[0] = fit.m[5] = fit.m[10] = 0;
    for (int k = 0; k < 3; ++k) {
        // Maps the bounds to -1 to 1 on each axis: min 10 and max 30 give scale 0.1 and offset -2.
        // The lower limit on the extent avoids dividing by zero for a flat body.
        const float extent = std::max(max1[k] - min1[k], 1e-6f);
        fit.m[k * 5] = 2 / extent;
        fit.m[12 + k] = -(max1[k] + min1[k]) / extent;
    }
    fit.m[15] = 1;

    // In the light frame larger z is nearer the sun, while in clip space -1 is nearest; without
    // the sign change the depth test would keep the farthest surface.
    Matrix4 flip;
    flip.m[10] = -1;
    Matrix4 fitted, projection;
    mulMatrix(perspective, fit, fitted);  // fit x perspective
    mulMatrix(fitted, flip, projection);  // flip x fit x perspective

    // Takes clip coordinates from -1 to 1 into the 0 to 1 range of texture coordinates and stored
    // depth.
    Matrix4 bias;
    bias.m[0] = bias.m[5] = bias.m[10] = 0.5f;
    bias.m[12] = bias.m[13] = bias.m[14] = 0.5f;
    Matrix4 toClip, texture;
    mulMatrixPose(lightView, projection, toClip);  // P x lightView
    mulMatrix(toClip, bias, texture);

    if (!finite(projection) || !finite(texture) || !lightView.isFinite())
        return;  // a broken camera pose: no casters, everything lit
    out.lightView = lightView;
    out.projection = projection;
    out.texture = texture;
    out.warped = warp;
    out.empty = false;
}

int shadowFallbackSize(int w, int h)
{
    if (w <= 0 || h <= 0)
        return SHADOW_FALLBACK_SIZE;
    // The map is drawn into the window's lower left corner and copied from there, so it must fit
    // inside. A 640 x 480 window gives 256, a 1024 x 768 one 512.
    const int side = std::min(w, h);
    int size = SHADOW_FALLBACK_SIZE;
    while (size > side && size > 1)
        size /= 2;
    return size;
}

// ---- the scene manager's shadow pass ----

namespace {

// The window: the engine's size once it knows one, else the current viewport.
void windowViewport(GLint vp[4])
{
    if (Engine::width > 0 && Engine::height > 0) {
        vp[0] = vp[1] = 0;
        vp[2] = Engine::width;
        vp[3] = Engine::height;
        return;
    }
    glGetIntegerv(GL_VIEWPORT, vp);
}

// Negated so that a NaN counts as different.
bool differsFromOne(float v) { return !(std::fabs(v - 1.0f) <= 1e-4f); }

}  // namespace

void SceneManager::initShadows()
{
    // No GL entry points means no context (a manager made without a window): no shadows.
    if (!glActiveTexture)
        return;
    // An existing texture is kept, so a repeated call does not allocate again. It must exist
    // before the framebuffer object, which attaches its glId.
    if (!shadowTexture) {
        int size = shadowQuality;
        if (!useFbo) {
            GLint vp[4];
            windowViewport(vp);
            size = std::min(size, shadowFallbackSize(vp[2], vp[3]));
        }
        shadowTexture = new Texture2D;
        shadowTexture->wrapS = GL_CLAMP_TO_EDGE;
        shadowTexture->wrapT = GL_CLAMP_TO_EDGE;
        shadowTexture->apply();
        shadowTexture->allocDepth(size, size);
    }
    if (useFbo && shadowFbo == 0) {
        GLenum status = 0;
        if (GLEW_EXT_framebuffer_object) {
            glGenFramebuffersEXT(1, &shadowFbo);
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, shadowFbo);
            glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, shadowTexture->glId,
                                      0);
            // The framebuffer has no colour attachment, so colour drawing and reading are switched
            // off before its completeness is checked.
            glDrawBuffer(GL_NONE);
            glReadBuffer(GL_NONE);
            status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
            glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        }
        // status is still 0 when the extension is absent, so that case lands here too. The texture
        // is deleted so that the nested call allocates one of the fallback size; with useFbo now
        // false, that call cannot come back to this branch.
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            TraceScope trace("Unable to use FBO-shadows, switching to low quality shadows.");
            useFbo = false;
            if (shadowFbo != 0)
                glDeleteFramebuffersEXT(1, &shadowFbo);
            shadowFbo = 0;
            shadowQuality = SHADOW_FALLBACK_SIZE;
            delete shadowTexture;
            shadowTexture = nullptr;
            initShadows();
            return;
        }
    }
    shadowsReady = true;
}

void SceneManager::renderShadowPass(float alpha, const Pose& view)
{
    if (!shadowsReady || !shadowTexture)
        return;
    Pose cameraWorld;
    invertPose(cameraWorld, view);
    ShadowFocus focus;
    focusShadowMap(worldCorners, cameraWorld, boundsMin, boundsMax, focus);
    // Copied even when the focus is empty, so that bindShadowMap gets the fully lit matrix and not
    // last frame's.
    std::copy(std::begin(focus.texture.m), std::end(focus.texture.m), shadowTextureMatrix);

    // Casters: opaque nodes with geometry in the light-space box of what the view needs.
    renderItems.clear();
    int count = 0;
    Node** found = nullptr;
    if (!focus.empty && culler)
        found = culler->cull(&count, focus.casterPlanes.data(), ALL_GROUPS);
    if (!found || count < 0)
        count = 0;
    for (int i = 0; i < count; ++i) {
        Node* n = found[i];
        if (!n)
            continue;
        if (n->visible && n->active && n->renderer && n->material && n->geom &&
            n->material->blend == Material::BLEND_OPAQUE) {
            n->interpolatePose(alpha);
            // viewPose now holds the pose in the light frame; drawing from the camera needs it
            // computed again.
            mulPose(focus.lightView, n->worldPose, n->viewPose);
            renderItems.push_back(n);
        }
        if (n->firstChild)
            collectNodes(renderItems, n->firstChild, alpha, n->worldPose, focus.lightView, false);
    }
    // A node can be found by the culler and again as a child of another found node. Sorting by
    // address brings such duplicates together so that each caster is drawn once.
    std::sort(renderItems.begin(), renderItems.end(), std::less<Node*>());
    renderItems.erase(std::unique(renderItems.begin(), renderItems.end()), renderItems.end());

    // Depth only, from the sun.
    GLint window[4];
    windowViewport(window);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadMatrixf(focus.projection.m);
    glMatrixMode(GL_MODELVIEW);
    glViewport(0, 0, shadowTexture->width, shadowTexture->height);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    // Only the framebuffer object is cleared here. Without it the casters go into the window's
    // depth buffer, which must already be clear, or older depths would be copied into the map.
    if (useFbo) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, shadowFbo);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    // The offset shifts the stored depths, and culling front faces makes closed casters store
    // their far side; both keep lit surfaces from shadowing themselves.
    glPolygonOffset(polygonOffsetFactor, polygonOffsetUnits);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glCullFace(GL_FRONT);
    for (Node* n : renderItems) {
        AttribArray* positions = n->geom->attribs[0];
        if (!positions)
            continue;
        loadPoseMatrix(n->viewPose);
        const Vec3& s = n->scale;
        // The pose matrix carries no scale, so it is multiplied in after loading and acts on the
        // vertices first.
        if (differsFromOne(s.x) || differsFromOne(s.y) || differsFromOne(s.z))
            glScalef(s.x, s.y, s.z);
        positions->bind(0);
        positions->enable(0);
        n->geom->drawBatches();
        positions->disable(0);
    }

    glCullFace(GL_BACK);
    glPolygonOffset(0, 0);
    glDisable(GL_POLYGON_OFFSET_FILL);
    if (VertexBuffer::currentBinding != 0)
        VertexBuffer::bindName(0);
    if (IndexBuffer::currentBinding != 0)
        IndexBuffer::bindName(0);
    AttribArray::resetBindings();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    if (useFbo) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    } else {
        // The copy reads the same lower left rectangle the viewport covered. The depth is then
        // cleared so that the casters do not hide the scene drawn next; this relies on the depth
        // mask still being on.
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + shadowUnit));
        glBindTexture(GL_TEXTURE_2D, shadowTexture->glId);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, shadowTexture->width, shadowTexture->height);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    glViewport(window[0], window[1], window[2], window[3]);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The list is a member shared with other passes, so no casters may remain in it.
    renderItems.clear();
}

void SceneManager::bindShadowMap(const Pose& view, const float textureMatrix[16])
{
    if (!shadowTexture)
        return;
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + shadowUnit));
    glEnable(GL_TEXTURE_2D);
    // GL transforms an eye plane by the inverse of the model-view matrix current when it is set,
    // so the view must be loaded before the glTexGenfv calls.
    loadPoseMatrix(view);
    glBindTexture(GL_TEXTURE_2D, shadowTexture->glId);

    // Eye planes given under the view: the generated coordinates are world coordinates.
    static const GLfloat planes[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    static const GLenum coords[4] = {GL_S, GL_T, GL_R, GL_Q};
    for (int i = 0; i < 4; ++i) {
        glTexGeni(coords[i], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
        glTexGenfv(coords[i], GL_EYE_PLANE, planes[i]);
    }
    // Takes the generated world coordinates to map coordinates. The mode returns to model-view
    // because callers load poses there.
    glMatrixMode(GL_TEXTURE);
    glLoadMatrixf(textureMatrix);
    glMatrixMode(GL_MODELVIEW);

    // The comparison gives 1 when r is at most the stored depth, and GL_LUMINANCE spreads it over
    // red, green and blue. The lit matrix has r 0, which passes against any stored depth.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_R);
    glEnable(GL_TEXTURE_GEN_Q);

    // Lit (comparison 1) keeps what came before; shadowed (0) becomes shadowColor.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    // Computes source0 * source2 + source1 * (1 - source2). An incoming 0.8 with a shadowColor of
    // 0.1 stays 0.8 when lit and becomes 0.1 in shadow.
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, shadowColor);
}

void SceneManager::unbindShadowMap()
{
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + shadowUnit));
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_R);
    glDisable(GL_TEXTURE_GEN_Q);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    if (shadowTexture) {
        glBindTexture(GL_TEXTURE_2D, shadowTexture->glId);
        // The compare mode belongs to the texture object, not the unit, so the map has to be bound
        // to reset it.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    }
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    const GLfloat none[4] = {0, 0, 0, 0};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, none);
    glDisable(GL_TEXTURE_2D);
    // bindShadowMap leaves the shadow unit active; later code gets unit 0 back here.
    glActiveTexture(GL_TEXTURE0);
}
