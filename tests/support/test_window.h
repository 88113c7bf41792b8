#pragma once
// Helpers the GL tests of several folders share: one SDL window with a GL context per
// test program, and PNG screenshots.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Opens the program's one window with a GL context on the first call (later calls keep
// the first size and buffers) and runs initGL; sets the engine's screen size, or, with
// initEngine, runs Engine::init on it. False without a display or GL.
bool openWindow(int width, int height, bool initEngine = false, int depthBits = 24, int alphaBits = 0);

// The back buffer's width x height RGBA pixels from the lower left corner, bottom row
// first.
std::vector<uint8_t> readWindow(int width, int height);

// A 32-bit RGBA PNG of width x height pixels; rows given bottom row first (as
// glReadPixels gives them) unless topFirst.
bool writePng(const std::string& path, int width, int height, const uint8_t* rgba, bool topFirst = false);

}  // namespace testsupport
