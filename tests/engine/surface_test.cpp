// Image surfaces: the fixed 32-bit RGBA layout, rows bottom-up, failures traced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/core/capture.h"
#include "tests/support/test_window.h"

namespace fs = std::filesystem;

namespace {

// Creates and loads images through Engine::createSurf and Engine::loadSurf and checks size, colour
// masks, row order and alpha, as well as the trace text when a call fails. Test images are written
// into a folder of the test's own, loaded back, and read pixel by pixel with pixelAt, whose row 0
// is the bottom of the picture. Surfaces that the engine returns belong to the test, which frees
// them with SDL_FreeSurface.
struct Rgba {
    unsigned r, g, b, a;
};

Rgba pixelAt(SDL_Surface* s, int x, int row)
{
    // Rows are stepped by pitch because a row may be longer than w * 4 bytes.
    const auto* p = static_cast<const unsigned char*>(s->pixels) + row * s->pitch + x * 4;
    Uint32 v;
    // Copying the four bytes avoids reading a Uint32 through a pointer to bytes; the shifts below
    // follow the fixed masks, so 0x8000FF00 gives g 255 and a 128.
    std::memcpy(&v, p, 4);
    return {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, v >> 24};
}

void writePng(const std::string& path, int w, int h, const std::vector<Rgba>& topDown)
{
    std::vector<uint8_t> bytes;
    for (const Rgba& c : topDown)
        for (unsigned v : {c.r, c.g, c.b, c.a})
            bytes.push_back(static_cast<uint8_t>(v));
    ASSERT_TRUE(testsupport::writePng(path, w, h, bytes.data(), true));
}

class Surfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("cv-surf-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(Surfaces, CreatedSurfaceHasTheFixedLayout)
{
    SDL_Surface* s = Engine::createSurf(7, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 7);
    EXPECT_EQ(s->h, 3);
    EXPECT_EQ(s->format->BitsPerPixel, 32);
    EXPECT_EQ(s->format->Rmask, 0x00FF0000u);
    EXPECT_EQ(s->format->Gmask, 0x0000FF00u);
    EXPECT_EQ(s->format->Bmask, 0x000000FFu);
    EXPECT_EQ(s->format->Amask, 0xFF000000u);
    EXPECT_TRUE(s->flags & SDL_SRCALPHA);
    SDL_FreeSurface(s);
}

TEST_F(Surfaces, ImpossibleSizesAreTracedAndRefused)
{
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-3, 4}, {100000, 1}, {1, 100000}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // A new capture for each size, so the text compared holds this call's lines alone.
        CaptureTrace capture;
        EXPECT_EQ(Engine::createSurf(w, h), nullptr);
        EXPECT_EQ(capture.text(),
                  "createSurf: entering function\ncreateSurf: error: couldn't create surface\ncreateSurf: leaving function\n");
    }
}

TEST_F(Surfaces, PngRowsComeBottomUpWithAlpha)
{
    const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 128}, blue{0, 0, 255, 255};
    // Top row red, bottom row green (half transparent) with one blue pixel on the right.
    writePng(file("rows.png"), 3, 2, {red, red, red, green, green, blue});
    SDL_Surface* s = Engine::loadSurf(file("rows.png").c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->w, 3);
    ASSERT_EQ(s->h, 2);
    // The image's bottom row is stored first, so the blue pixel at the lower right is at x 2, row
    // 0.
    Rgba first = pixelAt(s, 0, 0), last = pixelAt(s, 0, 1), corner = pixelAt(s, 2, 0);
    EXPECT_EQ(first.g, 255u);
    EXPECT_EQ(first.a, 128u);
    EXPECT_EQ(corner.b, 255u);
    EXPECT_EQ(corner.r, 0u);
    EXPECT_EQ(last.r, 255u);
    EXPECT_EQ(last.g, 0u);
    EXPECT_EQ(last.a, 255u);
    EXPECT_EQ(s->format->Amask, 0xFF000000u);
    SDL_FreeSurface(s);
}

TEST_F(Surfaces, ImagesWithoutAlphaBecomeOpaque)
{
    // An alpha mask of 0 makes a 24-bit image with no alpha for the BMP.
    SDL_Surface* src = SDL_CreateRGBSurface(SDL_SWSURFACE, 2, 2, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    ASSERT_NE(src, nullptr);
    SDL_FillRect(src, nullptr, SDL_MapRGB(src->format, 0, 0, 200));
    SDL_Rect top = {0, 0, 2, 1};
    SDL_FillRect(src, &top, SDL_MapRGB(src->format, 250, 0, 0));
    ASSERT_EQ(SDL_SaveBMP(src, file("plain.bmp").c_str()), 0);
    SDL_FreeSurface(src);

    SDL_Surface* s = Engine::loadSurf(file("plain.bmp").c_str());
    ASSERT_NE(s, nullptr);
    Rgba bottom = pixelAt(s, 1, 0), topRow = pixelAt(s, 1, 1);
    EXPECT_EQ(bottom.b, 200u);
    EXPECT_EQ(topRow.r, 250u);
    EXPECT_EQ(topRow.a, 255u);
    EXPECT_EQ(bottom.a, 255u);
    SDL_FreeSurface(s);
}

TEST_F(Surfaces, UnreadableFilesAreTracedAndGiveNull)
{
    // The file starts with the PNG signature but holds no image data, so it can be opened, unlike
    // the missing file, and fails only when decoded.
    std::ofstream(file("broken.png"), std::ios::binary) << "\x89PNG\r\n\x1a\n not really an image";
    for (const std::string& path : {file("missing.png"), file("broken.png")}) {
        SCOPED_TRACE(path);
        CaptureTrace capture;
        EXPECT_EQ(Engine::loadSurf(path.c_str()), nullptr);
        const std::string t = capture.text();
        EXPECT_NE(t.find("Engine::loadSurf: loading file: " + path + "\n"), std::string::npos) << t;
        EXPECT_NE(t.find("Engine::loadSurf: error: "), std::string::npos) << t;
    }
}

}  // namespace
