/*
 * Checks the font cache on real files: the same file and size give the same FTFont, and a change
 * in either gives another. A request that fails returns null and leaves a trace. The manager is a
 * single shared instance, so the fixture shuts it down after each test and the font counts start
 * from zero.
 */
#include <gtest/gtest.h>

#include <FTGL/ftgl.h>

#include <filesystem>

#include "gl_fixture.h"
#include "render/font_cache.h"
#include "tests/core/capture.h"

namespace {

const char* const FREE_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontCacheTest : public GlTest {
protected:
    void TearDown() override
    {
        // Fonts can own GL objects, so they are dropped before the GL fixture is taken down.
        FTGLFontManager::shutdown();
        GlTest::TearDown();
    }
};

TEST_F(FontCacheTest, SameFileAndSizeGiveTheSameFont)
{
    auto& fonts = FTGLFontManager::instance();
    FTFont* a = fonts.GetFont(FREE_FONT, 12);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fonts.GetFont(FREE_FONT, 12), a);
    FTFont* b = fonts.GetFont(FREE_FONT, 20);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->FaceSize(), 12u);
    EXPECT_EQ(fonts.fontCount(), 2u);
    EXPECT_GT(a->Advance("Hello"), 10.0f);
}

TEST_F(FontCacheTest, FileAndSizeAreNotConfused)
{
    // "f.ttf" at 12 and "f.ttf1" at 2 print the same when glued together.
    namespace fs = std::filesystem;
    const std::string dir = gltest::tempDir("fonts");
    // copy_file throws if the target exists, so the directory must not hold these names yet.
    fs::copy_file(FREE_FONT, dir + "/f.ttf");
    fs::copy_file(FREE_FONT, dir + "/f.ttf1");
    auto& fonts = FTGLFontManager::instance();
    FTFont* twelve = fonts.GetFont((dir + "/f.ttf").c_str(), 12);
    FTFont* two = fonts.GetFont((dir + "/f.ttf1").c_str(), 2);
    ASSERT_NE(twelve, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_NE(twelve, two);
    EXPECT_EQ(two->FaceSize(), 2u);
}

TEST_F(FontCacheTest, MissingFileIsLoggedAndNullOnEveryRequest)
{
    CaptureTrace capture;
    auto& fonts = FTGLFontManager::instance();
    EXPECT_EQ(fonts.GetFont("no-such-font.ttf", 12), nullptr);
    // The failure is not remembered: the second request tries again and writes the same three
    // lines, hence once + once.
    EXPECT_EQ(fonts.GetFont("no-such-font.ttf", 12), nullptr);
    const std::string once = "FTGLFontManager::GetFont(): entering function\n"
                             "FTGLFontManager::GetFont(): Error opening no-such-font.ttf:1\n"
                             "FTGLFontManager::GetFont(): leaving function\n";
    EXPECT_EQ(capture.text(), once + once);
    EXPECT_EQ(fonts.fontCount(), 0u);
}

TEST_F(FontCacheTest, SizeThatCannotBeSetIsLogged)
{
    CaptureTrace capture;
    // The file itself is good, so the request gets as far as setting the size and fails there.
    EXPECT_EQ(FTGLFontManager::instance().GetFont(FREE_FONT, 0), nullptr);
    EXPECT_EQ(capture.text(), std::string("FTGLFontManager::GetFont(): entering function\n"
                                          "FTGLFontManager::GetFont(): Error setting size ") +
                                  FREE_FONT +
                                  ":0\n"
                                  "FTGLFontManager::GetFont(): leaving function\n");
}

TEST_F(FontCacheTest, ShippedArialLoadsAtTheOverlaysSize)
{
    FTFont* f = FTGLFontManager::instance().GetFont("ARIAL.TTF", 12);
    ASSERT_NE(f, nullptr);
    // A real width shows that glyphs were loaded and not just a face opened.
    EXPECT_GT(f->Advance("Cindervale"), 20.0f);
}

}  // namespace
