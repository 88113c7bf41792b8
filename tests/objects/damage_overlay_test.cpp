// The debug overlay without GL: tweakables stepped by their keys, their texts, the
// arrow list's life and the arrow's strokes.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "objects/debug_overlay.h"

namespace {

// Writes the engine's own key slot, so a key stays down across calls until a test lifts it. On a
// null slot the assertion leaves this helper before the write, but the calling test runs on.
void setKey(int code, bool down)
{
    int* s = Engine::keyState(code);
    ASSERT_NE(s, nullptr) << code;
    *s = down ? Engine::KEY_HELD : Engine::KEY_UP;
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lists and key tables are static and outlive each test, so leftovers would shift the
        // numbering of tweakables or hold keys down in the next one.
        DebugOverlay::tweaks.clear();
        DebugOverlay::arrows.clear();
        for (int& k : Engine::keys)
            k = Engine::KEY_UP;
        for (int& k : Engine::specialKeys)
            k = Engine::KEY_UP;
    }
    // Tweakables point into this fixture or at a test's local float; clearing the list here drops
    // those pointers.
    void TearDown() override { SetUp(); }

    float values[12] = {};
    void registerTweaks(int n)
    {
        // Each tweakable moves at 6 per second, so one step changes it by 6 * TIMESTEP. n may be
        // at most 12, the size of values.
        for (int i = 0; i < n; ++i)
            DebugOverlay::addTweak({&values[i], "value", 6.0f});
    }
};

struct KeyCase {
    const char* what;
    int key;     // SDL code held
    bool shift;  // Left Shift held as well
    // Zero-based, while the case names and the failure text count from one.
    int changed;  // index of the tweakable that moves, -1 none
    float sign;
};

TEST_F(OverlayTest, DigitKeysStepTheirTweakable)
{
    // The index is the key code minus 49: code 58 gives 9, the tenth tweakable, and 59 gives 10,
    // the last of the eleven registered. Code 60 would give 11, just past the end.
    const KeyCase cases[] = {
        {"digit 1 raises the first", 49, false, 0, 1},
        {"digit 1 with left shift lowers it", 49, true, 0, -1},
        {"digit 3 raises the third", 51, false, 2, 1},
        {"the tenth is on ':'", 58, false, 9, 1},
        {"the eleventh on ';'", 59, true, 10, -1},
        {"digit 0 moves none", 48, false, -1, 0},
        {"a key above the last tweakable moves none", 60, false, -1, 0},
        {"a letter moves none", 'a', false, -1, 0},
    };
    registerTweaks(11);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Steps add up in place, so each case starts again from 1.
        for (float& v : values)
            v = 1;
        setKey(c.key, true);
        setKey(304, c.shift);
        DebugOverlay::stepTweaks();
        setKey(c.key, false);
        setKey(304, false);
        for (int i = 0; i < 11; ++i) {
            const float want = i == c.changed ? 1 + c.sign * 6.0f * TIMESTEP : 1;
            EXPECT_FLOAT_EQ(values[i], want) << "tweakable " << i + 1;
        }
    }
}

TEST_F(OverlayTest, ShiftAloneOrRightShiftChangesNothingOrRaises)
{
    registerTweaks(1);
    setKey(304, true);
    DebugOverlay::stepTweaks();
    EXPECT_EQ(values[0], 0);
    setKey(304, false);
    setKey(303, true);  // right shift does not lower
    setKey(49, true);
    DebugOverlay::stepTweaks();
    EXPECT_FLOAT_EQ(values[0], 6.0f * TIMESTEP);
}

TEST_F(OverlayTest, OneSecondOfShiftAndDigitLowersByTheStep)
{
    float v = 2;
    DebugOverlay::addTweak({&v, "speed", 0.5f});
    setKey(49, true);
    setKey(304, true);
    // Sixty steps at 0.5 per second take 2 down to 1.5; the tolerance allows for rounding in the
    // repeated subtraction.
    for (int frame = 0; frame < 60; ++frame)
        DebugOverlay::stepTweaks();
    EXPECT_NEAR(v, 1.5f, 1e-5f);
}

TEST_F(OverlayTest, TextNumbersFromOneWithFourDecimals)
{
    float v = 0.123456f;
    EXPECT_EQ(DebugOverlay::tweakText(1, {&v, "wheel forces", 1}), "1, wheel forces: 0.1235");
    v = -2;
    EXPECT_EQ(DebugOverlay::tweakText(10, {&v, "x", 1}), "10, x: -2.0000");
}

TEST_F(OverlayTest, ArrowsLiveUntilTheNextStepOrDraw)
{
    DebugOverlay::addArrow(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 0));
    DebugOverlay::addArrow(Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 1, 0));
    ASSERT_EQ(DebugOverlay::arrows.size(), 2u);
    EXPECT_EQ(DebugOverlay::arrows[1].to, Vec3(0, 1, 0));
    EXPECT_EQ(DebugOverlay::arrows[1].colour, Vec3(0, 1, 0));
    DebugOverlay::clearArrows();
    EXPECT_TRUE(DebugOverlay::arrows.empty());
}

TEST_F(OverlayTest, ArrowHeadStrokesStandBackFromTheTip)
{
    struct Case {
        Vec3 from, to;
    };
    // Lengths 2, 5 and 5, along z, slanted and along y: the head must keep its size and shape
    // whatever the shaft's length or direction.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 2}},
        {{1, 2, 3}, {4, -2, 3}},
        {{0, 0, 0}, {0, 5, 0}},
    };
    for (const Case& c : cases) {
        const auto s = DebugOverlay::arrowStrokes(c.from, c.to);
        EXPECT_EQ(s.start[0], c.from);
        EXPECT_EQ(s.end[0], c.to);
        Vec3 u = c.to - c.from;
        u.normalize();
        // Stroke 0 is the shaft; strokes 1 to 4 form the head and all start at the tip.
        for (int i = 1; i < 5; ++i) {
            EXPECT_EQ(s.start[i], c.to);
            const Vec3 h = s.end[i] - c.to;
            // 0.15 back and 0.15 sideways make sqrt(2) * 0.15, about 0.212.
            EXPECT_NEAR(h.length(), std::sqrt(2.0f) * 0.15f, 1e-5f);
            EXPECT_NEAR(dot(h, u), -0.15f, 1e-5f);  // 0.15 back along the shaft
        }
        // Opposite strokes mirror about the shaft.
        const Vec3 m1 = (s.end[1] + s.end[2]) * 0.5f, m2 = (s.end[3] + s.end[4]) * 0.5f;
        EXPECT_NEAR((m1 - (c.to - u * 0.15f)).length(), 0, 1e-5f);
        EXPECT_NEAR((m2 - (c.to - u * 0.15f)).length(), 0, 1e-5f);
        // The two pairs spread at right angles, so the head shows from any side.
        EXPECT_NEAR(dot(s.end[1] - m1, s.end[3] - m2), 0, 1e-5f);
    }
}

TEST_F(OverlayTest, ZeroLengthArrowHasFiniteStrokes)
{
    // With no length there is no direction to normalize, yet every stroke end must still be
    // finite.
    const auto s = DebugOverlay::arrowStrokes(Vec3(1, 1, 1), Vec3(1, 1, 1));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(s.start[i].isFinite());
        EXPECT_TRUE(s.end[i].isFinite());
    }
}

}  // namespace
