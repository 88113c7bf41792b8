#pragma once
// One SDL window with a GL context per test program, and a fixture that puts the
// GL state and the render module state back to the start for every case.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "render/gl.h"

namespace gltest {
constexpr int WIDTH = 64;
constexpr int HEIGHT = 64;

// Opens the window on the first call; false when no display or GL is there.
bool ensureContext();
// Clears every registry of the render module and the core ones it uses.
void clearRegistries();
// GL state as initGL leaves it; caches and bindings cleared.
void resetState();
// The pixel at window column x, row y counted from the bottom.
std::array<int, 4> pixel(int x, int y);
// A 32-bit RGBA PNG whose rows are given top row first, written with libpng.
bool writePng(const std::string& path, int width, int height, const unsigned* rgbaTopFirst);
// The window's lower left width x height pixels as an opaque PNG.
bool saveScreenshot(const std::string& path, int width, int height);
// A fresh empty folder under the system temporary folder.
std::string tempDir(const std::string& tag);
}  // namespace gltest

class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
