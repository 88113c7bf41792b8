#pragma once
// The projection (a frustum with a fixed near plane, zoomed for the weapon sight)
// and the fixed GL state of the client.

#include "core/math.h"

extern float frustumLeft, frustumRight, frustumBottom, frustumTop;
extern float frustumNear;  // view-space z of the near plane, always -0.1
extern float frustumFar;   // view-space z of the far plane, negative
extern float currentZoom;  // 1 when not zoomed

void setFrustum(float bottom, float top, float far);
// factor must be positive and finite; another value is ignored with a trace.
void zoomFrustum(float factor);
void resetFrustum();
bool isZoomed();

// Once after the window exists: loads the GL entry points (GLEW) the first time,
// then sets the fixed state and the projection for a window of that size.
bool initGL(int windowWidth, int windowHeight);
// The same for the current SDL video surface.
bool initGL();

// Pose as the current matrix (rotation columns, translation, last row 0 0 0 1).
void loadPoseMatrix(const Pose& pose);
// One polygon on the near plane covering the view, texture coordinates up to (s, t).
void drawNearQuad(float s, float t);
