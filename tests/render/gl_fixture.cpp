/*
 * Puts OpenGL and the render registries back to a known start around each test case, and gives the
 * cases pixel reads, PNG output and scratch folders. GlTest::SetUp asks for the window first,
 * because the GL calls that follow need a current context, and then empties the registries and
 * resets the GL state. TearDown checks for a leftover GL error and empties the registries again. A
 * global environment does the last clearing while the context still exists.
 */
#include "gl_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/byte_handler.h"
#include "render/buffers.h"
#include "render/font_cache.h"
#include "render/geom.h"
#include "render/material.h"
#include "render/textures.h"
#include "render/view.h"
#include "tests/support/test_window.h"

namespace gltest {

namespace {
class SdlEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        clearRegistries();
        FTGLFontManager::shutdown();
        // The window stays open until the process ends: closing the display unloads
        // the GL driver, and the leak checker could then no longer tell the driver's
        // own allocations from ours.
    }
};
// GoogleTest takes ownership of the environment, so this new has no delete. The initializer
// registers it before main runs.
const auto* environment = ::testing::AddGlobalTestEnvironment(new SdlEnvironment);
}  // namespace

bool ensureContext() { return testsupport::openWindow(WIDTH, HEIGHT, false, 16, 8); }

void clearRegistries()
{
    // Users go before what they use: materials hold textures, and textures are built from
    // surfaces.
    MaterialHandler::clear();
    TexHandler::clear();
    SurfHandler::clear();
    GeomHandler::clear();
    ByteHandler::clear();
}

void resetState()
{
    // Each call hands back one recorded error, so the loop drains them all; a stale one would
    // otherwise be charged to this case in TearDown.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Counting down leaves unit 0 active for both server and client state when the loop ends.
    for (int u = 7; u >= 0; --u) {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        glClientActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + u));
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_TEXTURE_3D);
        glDisable(GL_TEXTURE_CUBE_MAP);
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisableClientState(GL_FOG_COORD_ARRAY);
    glDisable(GL_LIGHTING);
    for (int i = 0; i < 8; ++i)
        glDisable(static_cast<GLenum>(GL_LIGHT0 + i));
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SINGLE_COLOR);
    glDisable(GL_BLEND);
    VertexBuffer::bindName(0);
    IndexBuffer::bindName(0);
    AttribArray::resetBindings();
    resetFrustum();
    initGL(WIDTH, HEIGHT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    maxAnisotropy = 1;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::array<int, 4> pixel(int x, int y)
{
    unsigned char p[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reading the back buffer lets a case see what it drew without swapping.
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

bool writePng(const std::string& path, int width, int height, const unsigned* rgba)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    // Shifting the number instead of copying its memory makes the result independent of byte
    // order: 0x11223344 gives 11 22 33 44.
    for (size_t i = 0; i < bytes.size() / 4; ++i)
        for (int c = 0; c < 4; ++c)
            bytes[i * 4 + c] = static_cast<uint8_t>(rgba[i] >> (24 - 8 * c));  // 0xRRGGBBAA
    return testsupport::writePng(path, width, height, bytes.data(), true);
}

bool saveScreenshot(const std::string& path, int width, int height)
{
    std::vector<uint8_t> px = testsupport::readWindow(width, height);
    // Bytes 3, 7, 11 and so on are alpha; whatever the framebuffer held there would make the
    // picture partly transparent.
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 255;
    return testsupport::writePng(path, width, height, px.data());
}

std::string tempDir(const std::string& tag)
{
    namespace fs = std::filesystem;
    // The process id keeps programs running side by side apart. The same tag used twice in one
    // process gives the same path, so the second call empties the first one's folder.
    fs::path p = fs::temp_directory_path() / ("cv-render-" + tag + "-" + std::to_string(getpid()));
    std::error_code ec;
    // This overload reports through ec and does not throw, whereas create_directories below throws
    // if the folder can't be made.
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p.string();
}

}  // namespace gltest

void GlTest::SetUp()
{
    ASSERT_TRUE(gltest::ensureContext()) << "no GL context: is DISPLAY set to a running X server?";
    gltest::clearRegistries();
    gltest::resetState();
}

void GlTest::TearDown()
{
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    gltest::clearRegistries();
}
