/*
 * Checks projection set-up, zooming, pose loading and the near-plane quad by reading the results
 * back from OpenGL. The projection matrix is solved for its edges and distances, so that what GL
 * holds can be compared with the view's own frustum variables. Those variables and the zoom are
 * shared state, and the zoom tests expect the unzoomed frustum to be in place when they start.
 */
#include <gtest/gtest.h>

#include <array>

#include "gl_fixture.h"
#include "render/view.h"
#include "tests/core/capture.h"

namespace {

class ViewTest : public GlTest {};

std::array<float, 16> matrix(GLenum which)
{
    std::array<float, 16> m{};
    glGetFloatv(which, m.data());
    return m;
}

// Near-plane edges and far distance of the loaded projection matrix.
struct Frustum {
    // Both distances are positive, while frustumNear and frustumFar hold negative values.
    float left, right, bottom, top, nearD, farD;
};
Frustum projected()
{
    auto m = matrix(GL_PROJECTION_MATRIX);
    const float a = m[10], b = m[14];  // -(f+n)/(f-n), -2fn/(f-n)
    Frustum f;
    // a - 1 is -2f/(f-n) and a + 1 is -2n/(f-n), so dividing b by them leaves n and f. For 0.1 and
    // 300, a + 1 is about -0.00067, so rounding weighs far more on the far distance.
    f.nearD = b / (a - 1.0f);
    f.farD = b / (a + 1.0f);
    const float w = 2.0f * f.nearD / m[0], h = 2.0f * f.nearD / m[5];
    // m[8] is (r+l)/(r-l), so half the width times it is the centre, 0 for a symmetric frustum.
    const float cx = m[8] * w / 2.0f, cy = m[9] * h / 2.0f;
    f.left = cx - w / 2;
    f.right = cx + w / 2;
    f.bottom = cy - h / 2;
    f.top = cy + h / 2;
    return f;
}

TEST_F(ViewTest, InitGLOnA1024By768Window)
{
    ASSERT_TRUE(initGL(1024, 768));
    EXPECT_FLOAT_EQ(frustumLeft, -0.1f);
    EXPECT_FLOAT_EQ(frustumRight, 0.1f);
    EXPECT_FLOAT_EQ(frustumBottom, -0.075f);
    // The height follows the window's shape: 0.1 * 768 / 1024 = 0.075.
    EXPECT_FLOAT_EQ(frustumTop, 0.075f);
    EXPECT_FLOAT_EQ(frustumNear, -0.1f);
    EXPECT_FLOAT_EQ(frustumFar, -300.0f);
    Frustum f = projected();
    EXPECT_NEAR(f.left, -0.1f, 1e-5);
    EXPECT_NEAR(f.top, 0.075f, 1e-5);
    // The loaded near plane lies slightly closer than frustumNear's 0.1; the tolerance is tight
    // enough to tell the two apart.
    EXPECT_NEAR(f.nearD, 0.09999f, 1e-6);
    EXPECT_NEAR(f.farD, 300.0f, 0.05);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 1024);
    EXPECT_EQ(vp[3], 768);
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_COLOR_MATERIAL));
    GLint depthFunc = 0, front = 0, mode = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
    glGetIntegerv(GL_FRONT_FACE, &front);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(depthFunc, GL_LEQUAL);
    EXPECT_EQ(front, GL_CCW);
    EXPECT_EQ(mode, GL_MODELVIEW);
    float ambient[4];
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, ambient);
    EXPECT_EQ(ambient[0], 0.0f);
    EXPECT_EQ(ambient[3], 1.0f);
}

TEST_F(ViewTest, ZoomTwiceIsTheSameAsTheLastZoomAlone)
{
    const Frustum base = projected();
    zoomFrustum(2);
    zoomFrustum(4);
    EXPECT_FLOAT_EQ(currentZoom, 4.0f);
    auto twice = matrix(GL_PROJECTION_MATRIX);
    Frustum f = projected();
    // Factors replace each other: the edge is 0.1 / 4 = 0.025, not 0.1 / 8.
    EXPECT_NEAR(f.right, base.right / 4, 1e-6);
    EXPECT_NEAR(f.top, base.top / 4, 1e-6);
    EXPECT_NEAR(f.farD, base.farD * 2, 0.1);
    EXPECT_FLOAT_EQ(frustumFar, -600.0f);
    resetFrustum();
    zoomFrustum(4);
    // Compared without a tolerance, so rounding carried over from an earlier zoom would show.
    EXPECT_EQ(matrix(GL_PROJECTION_MATRIX), twice);
    resetFrustum();
    EXPECT_FLOAT_EQ(currentZoom, 1.0f);
    EXPECT_FALSE(isZoomed());
    EXPECT_FLOAT_EQ(frustumFar, -300.0f);
    EXPECT_FLOAT_EQ(frustumRight, 0.1f);
    resetFrustum();  // not zoomed: nothing
    EXPECT_FLOAT_EQ(frustumRight, 0.1f);
}

TEST_F(ViewTest, ZoomByABadFactorIsIgnored)
{
    CaptureTrace capture;
    zoomFrustum(0.0f);
    EXPECT_FALSE(isZoomed());
    EXPECT_FLOAT_EQ(frustumRight, 0.1f);
    EXPECT_EQ(capture.text(),
              "zoomFrustum() - bad factor: entering function\n"
              "zoomFrustum() - bad factor: 0\n"
              "zoomFrustum() - bad factor: leaving function\n");
}

TEST_F(ViewTest, PoseMatrixIsColumnMajorWithTranslation)
{
    Pose p;
    for (int i = 0; i < 12; ++i)
        p.m[i] = static_cast<float>(i + 1);
    // The twelve values are four columns of three; loading adds the bottom row 0, 0, 0, 1.
    loadPoseMatrix(p);
    const std::array<float, 16> want = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
    EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), want);
}

TEST_F(ViewTest, NearQuadCoversTheWholeWindow)
{
    // Without the depth test, old depth values cannot reject the quad's pixels.
    glDisable(GL_DEPTH_TEST);
    glColor4f(0, 1, 0, 1);
    drawNearQuad(1, 1);
    std::vector<unsigned char> px(gltest::WIDTH * gltest::HEIGHT * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, gltest::WIDTH, gltest::HEIGHT, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    int green = 0;
    for (size_t i = 0; i < px.size(); i += 4)
        green += px[i] == 0 && px[i + 1] == 255 && px[i + 2] == 0;
    EXPECT_EQ(green, gltest::WIDTH * gltest::HEIGHT);
    glEnable(GL_DEPTH_TEST);
}

}  // namespace
