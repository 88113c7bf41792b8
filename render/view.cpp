/*
 * Keeps the view frustum in global values and loads it into GL as the projection matrix. initGL()
 * sets the fixed state and derives the frustum from the window's shape; zoomFrustum() saves these
 * values and narrows them, and resetFrustum() puts them back. The functions that change the
 * projection finish through loadProjection(), which leaves the modelview matrix selected for the
 * code that follows.
 */
#include "render/view.h"

#include <SDL.h>

#include <cmath>

#include "core/trace.h"
#include "render/gl.h"

float frustumLeft = -0.1f, frustumRight = 0.1f, frustumBottom = -0.075f, frustumTop = 0.075f;
float frustumNear = -0.1f;
float frustumFar = -300.0f;
float currentZoom = 1.0f;

namespace {
bool zoomed = false;
// Left, right, bottom, top, near and far from before the zoom; they mean something only while
// zoomed is true.
float saved[6];
bool glewReady = false;

void loadProjection()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // glFrustum takes positive distances, so the view-space z values are negated. The near plane
    // is put at 0.09999 instead of 0.1, so that drawNearQuad(), which draws at z -0.1, is not
    // clipped.
    glFrustum(frustumLeft, frustumRight, frustumBottom, frustumTop, -(frustumNear + 0.00001f), -frustumFar);
    glMatrixMode(GL_MODELVIEW);
}
}  // namespace

void setFrustum(float bottom, float top, float far)
{
    frustumLeft = -0.1f;
    frustumRight = 0.1f;
    frustumBottom = bottom;
    frustumTop = top;
    frustumNear = -0.1f;
    frustumFar = far;
    loadProjection();
}

bool isZoomed() { return zoomed; }

void zoomFrustum(float factor)
{
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    if (!(factor > 0.0f) || !std::isfinite(factor)) {
        TraceScope trace("zoomFrustum() - bad factor");
        trace << factor << std::endl;
        return;
    }
    // Back to the unzoomed values first, or factors would multiply and saved would hold a zoomed
    // frustum.
    if (zoomed)
        resetFrustum();
    saved[0] = frustumLeft;
    saved[1] = frustumRight;
    saved[2] = frustumBottom;
    saved[3] = frustumTop;
    saved[4] = frustumNear;
    saved[5] = frustumFar;
    currentZoom = factor;
    // The near distance stays, so a smaller window at it magnifies. Factor 4 takes the right edge
    // from 0.1 to 0.025 and the far plane from -300 to -600.
    frustumLeft /= factor;
    frustumRight /= factor;
    frustumBottom /= factor;
    frustumTop /= factor;
    frustumFar *= std::sqrt(factor);
    zoomed = true;
    loadProjection();
}

void resetFrustum()
{
    if (!zoomed)
        return;
    frustumLeft = saved[0];
    frustumRight = saved[1];
    frustumBottom = saved[2];
    frustumTop = saved[3];
    frustumNear = saved[4];
    frustumFar = saved[5];
    currentZoom = 1.0f;
    zoomed = false;
    loadProjection();
}

bool initGL(int w, int h)
{
    // Needs a current GL context. After a failure the flag stays false, so a later call tries
    // again.
    if (!glewReady) {
        GLenum err = glewInit();
        if (err != GLEW_OK) {
            TraceScope trace("initGL() - unable to load GL extensions");
            trace << reinterpret_cast<const char*>(glewGetErrorString(err)) << std::endl;
            return false;
        }
        glewReady = true;
    }
    if (w <= 0 || h <= 0) {
        TraceScope trace("initGL() - no window");
        return false;
    }
    glShadeModel(GL_SMOOTH);
    glEnable(GL_COLOR_MATERIAL);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glEnable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 0);
    const GLfloat black[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT, GL_AMBIENT, black);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glViewport(0, 0, w, h);
    // The width is fixed at 0.1 to each side and the height follows the window: 800 x 600 gives
    // 0.075.
    const float x = 0.1f * static_cast<float>(h) / static_cast<float>(w);
    setFrustum(-x, x, -300.0f);
    return true;
}

bool initGL()
{
    SDL_Surface* screen = SDL_GetVideoSurface();
    // No surface gives size 0, which the other initGL() refuses.
    return initGL(screen ? screen->w : 0, screen ? screen->h : 0);
}

void loadPoseMatrix(const Pose& p)
{
    // GL reads matrices column by column, so each group of four here is one column.
    const GLfloat m[16] = {p.m[0], p.m[1], p.m[2], 0, p.m[3], p.m[4],  p.m[5],  0,
                           p.m[6], p.m[7], p.m[8], 0, p.m[9], p.m[10], p.m[11], 1};
    glLoadMatrixf(m);
}

void drawNearQuad(float s, float t)
{
    // The corners run counter-clockwise as seen by the viewer, which keeps the polygon from being
    // culled. They are view-space positions, so the modelview matrix must be the identity for them
    // to cover the view.
    glBegin(GL_POLYGON);
    glTexCoord2f(s, t);
    glVertex3f(frustumRight, frustumTop, frustumNear);
    glTexCoord2f(0, t);
    glVertex3f(frustumLeft, frustumTop, frustumNear);
    glTexCoord2f(0, 0);
    glVertex3f(frustumLeft, frustumBottom, frustumNear);
    glTexCoord2f(s, 0);
    glVertex3f(frustumRight, frustumBottom, frustumNear);
    glEnd();
}
