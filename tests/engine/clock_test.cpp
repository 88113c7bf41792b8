// Frame timing with an injected millisecond clock.
#include <gtest/gtest.h>

#include "engine/engine.h"

namespace {

// Swaps the engine's tick source for a function that returns a plain variable, so a test decides
// at which millisecond resetClocks and updateFrame run and can check the clocks against known
// numbers. The fixture installs that function before each test and passes nullptr after it.
uint32_t fakeNow = 0;
uint32_t fakeTicks()
{
    return fakeNow;
}

class EngineClock : public ::testing::Test {
protected:
    void SetUp() override { Engine::setTickSource(fakeTicks); }
    void TearDown() override { Engine::setTickSource(nullptr); }
};

TEST_F(EngineClock, ResetSetsEveryClockToNow)
{
    fakeNow = 5000;
    Engine::resetClocks();
    EXPECT_FLOAT_EQ(Engine::simTime, 5.0f);
    EXPECT_FLOAT_EQ(Engine::realTime, 5.0f);
    EXPECT_FLOAT_EQ(Engine::startTime, 5.0f);
    EXPECT_EQ(Engine::framesDrawn, 0);
    EXPECT_FLOAT_EQ(Engine::frameTime, 0.0f);
    EXPECT_FLOAT_EQ(Engine::fps, 0.0f);
}

TEST_F(EngineClock, FramesAreTimedAndFpsMeasuredOverATenthOfASecond)
{
    fakeNow = 1000;
    Engine::resetClocks();
    const struct {
        uint32_t ticks;
        float frameTime;
        float fps;
    } frames[] = {
        {1016, 0.016f, 0.0f},  // window still open
        {1050, 0.034f, 0.0f},
        {1100, 0.050f, 30.0f},  // 3 frames in 0.1 s
        {1150, 0.050f, 30.0f},  // new window, not yet 0.1 s
        {1400, 0.250f, 2.0f / 0.3f},  // 2 frames in 0.3 s
    };
    int n = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.ticks);
        fakeNow = f.ticks;
        Engine::updateFrame();
        ++n;
        EXPECT_EQ(Engine::framesDrawn, n);
        // frameTime is measured from the previous row, so the rows must stay in rising order: 1050
        // - 1016 gives 0.034 s, while fps waits until the window holds 0.1 s.
        EXPECT_NEAR(Engine::frameTime, f.frameTime, 1e-5);
        EXPECT_FLOAT_EQ(Engine::realTime, static_cast<float>(f.ticks) * 0.001f);
        EXPECT_NEAR(Engine::fps, f.fps, 1e-3);
    }
}

}  // namespace
