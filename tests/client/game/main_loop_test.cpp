// The main loop's schedule, driven by a scripted clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/game/main_loop.h"
#include "core/math.h"

namespace {

// Records what the loop calls. The clock reads frameClock[i] at the i-th frame.
class ScriptedHost : public LoopHost {
public:
    // Must hold at least one reading before the run, because ticks() falls back on back() once
    // framesDone passes the end.
    std::vector<uint32_t> frameClock;
    int maxFrames = 1;
    // Compared with a count that is already 1 at the first comparison, so -1 matches no step.
    int quitAtStep = -1;  // quit inside this step (1-based)
    bool quitAtStart = false;
    // Points at the test's own simulation time, the variable handed to runMainLoop. Set it before
    // the run, since frameDone() dereferences it.
    float* simTime = nullptr;

    std::string log;
    std::vector<int> stepsPerFrame;
    std::vector<float> alphas;
    std::vector<float> simTimeAfterFrame;
    int steps = 0;
    int framesDone = 0;

    uint32_t ticks() override
    {
        log += "T ";
        // The index moves on in frameDone(), so time stands still within a frame however long its
        // steps take.
        size_t i = static_cast<size_t>(framesDone);
        return i < frameClock.size() ? frameClock[i] : frameClock.back();
    }
    void yield() override { log += "Y "; }
    void swapBuffers() override { log += "W "; }
    // Three ways to stop: before the first frame, from inside a step, or once maxFrames frames
    // have been completed.
    bool quitRequested() override { return quitAtStart || quit || framesDone >= maxFrames; }
    void step() override
    {
        ++steps;
        ++stepsThisFrame;
        log += "S ";
        if (steps == quitAtStep)
            quit = true;
    }
    void startPhysicsStep() override { log += "P "; }
    void finishDrawing() override { log += "F"; }
    void render(float alpha) override
    {
        log += "R ";
        alphas.push_back(alpha);
    }
    void frameDone(uint32_t) override
    {
        log += "| ";
        // Runs at the end of a frame, so the count covers that frame's steps and is then cleared
        // for the next. A frame cut short by a quit leaves no entry here.
        stepsPerFrame.push_back(stepsThisFrame);
        simTimeAfterFrame.push_back(*simTime);
        stepsThisFrame = 0;
        ++framesDone;
    }

private:
    bool quit = false;
    int stepsThisFrame = 0;
};

struct FrameCase {
    const char* what;
    float simTime;    // before the frame
    uint32_t clock;   // ms at the frame's start
    int steps;
    float simAfter;
    float alpha;
};

TEST(MainLoop, StepsPerFrameJumpAndInterpolation)
{
    // The rows fit a TIMESTEP of 1/60 s. At 1010 ms one step takes 1.0 to 1.01667, which is
    // 0.00667 past the clock, so alpha is 1 - 0.00667 / 0.01667 = 0.6. At 1266 ms fifteen steps
    // reach 1.25 and the sixteenth 1.26667; being the sixteenth, it still sets the time to the
    // clock's 1.266. At 1048576 s neighbouring floats lie 0.125 apart, so adding a step changes
    // nothing and the step limit is what ends the frame.
    const FrameCase table[] = {
        {"caught up", 1.0f, 1000, 0, 1.0f, 1.0f},
        {"one step ahead of the clock", 1.0f, 1010, 1, 1.0f + TIMESTEP, 0.6f},
        {"catching up several steps", 1.0f, 1090, 6, 1.0f + 6 * TIMESTEP, 0.4f},
        {"half a second behind: 16 steps, then the jump", 1.0f, 1500, 16, 1.5f, 1.0f},
        {"the 16th step jumps even when it just caught up", 1.0f, 1266, 16, 1.266f, 1.0f},
        {"the float clock too coarse to advance", 1048576.0f, 1048576100u, 16, 1048576.1f, 1.0f},
    };
    for (const FrameCase& c : table) {
        SCOPED_TRACE(c.what);
        float simTime = c.simTime;
        ScriptedHost host;
        host.simTime = &simTime;
        host.frameClock = {c.clock};
        runMainLoop(host, simTime);
        // Stops here if the frame was not completed, as the lines below read element 0.
        ASSERT_EQ(host.stepsPerFrame.size(), 1u);
        EXPECT_EQ(host.stepsPerFrame[0], c.steps);
        EXPECT_NEAR(simTime, c.simAfter, 1e-4 * std::fmax(1.0f, c.simAfter));
        EXPECT_NEAR(host.alphas[0], c.alpha, 1e-3);
    }
}

// Each of the first three readings is 0.5 s on, but 16 steps cover just 0.267 s. The jump drops
// the rest, so no debt is carried over: at 1516 ms the simulation stands at 1.5 and a single step
// is enough.
TEST(MainLoop, FallsBehindRatherThanSpiralling)
{
    float simTime = 0.0f;
    ScriptedHost host;
    host.simTime = &simTime;
    host.frameClock = {500, 1000, 1500, 1516};
    host.maxFrames = 4;
    runMainLoop(host, simTime);
    EXPECT_EQ(host.stepsPerFrame, (std::vector<int>{16, 16, 16, 1}));
    EXPECT_NEAR(host.simTimeAfterFrame[2], 1.5f, 1e-5);
    EXPECT_NEAR(host.simTimeAfterFrame[3], 1.5f + TIMESTEP, 1e-5);
}

TEST(MainLoop, OrderOfCallsAndNoSwapBeforeTheFirstFrame)
{
    float simTime = 0.0f;
    ScriptedHost host;
    host.simTime = &simTime;
    host.frameClock = {10, 27};
    host.maxFrames = 2;
    runMainLoop(host, simTime);
    // The swap comes after the clock reading of the next frame and before its steps, so a rendered
    // picture is shown one round later. The last frame is followed by F with no swap of its own.
    EXPECT_EQ(host.log, "Y T S P R | Y T W S P R | F");
}

TEST(MainLoop, QuitDuringAStepStopsBeforeThePhysicsStepAndTheFrame)
{
    float simTime = 1.0f;
    ScriptedHost host;
    host.simTime = &simTime;
    host.frameClock = {1090};  // six steps due
    host.maxFrames = 5;
    host.quitAtStep = 3;
    runMainLoop(host, simTime);
    // The third S has no P after it, and neither R nor the frame mark follows. F still appears, so
    // drawing is finished on this path too.
    EXPECT_EQ(host.log, "Y T S P S P S F");
    EXPECT_TRUE(host.alphas.empty());
}

TEST(MainLoop, QuitBeforeTheLoopRunsNoFrame)
{
    float simTime = 0.0f;
    ScriptedHost host;
    host.simTime = &simTime;
    host.frameClock = {100};
    host.quitAtStart = true;
    runMainLoop(host, simTime);
    // Even the yield and the clock reading are absent, which shows that the quit test comes ahead
    // of them.
    EXPECT_EQ(host.log, "F");
}

// The factor falls from 1 to 0 as the simulation runs from level with the clock to a full step
// ahead. Half a step ahead gives 0.5; 0.1 s ahead would give -5 and is held at 0, while 0.1 s
// behind would give 7 and is held at 1.
TEST(MainLoop, InterpolationFactorIsHeldWithinZeroAndOne)
{
    const struct {
        float now, simTime, alpha;
    } table[] = {
        {1.0f, 1.0f, 1.0f},
        {1.0f, 1.0f + TIMESTEP * 0.5f, 0.5f},
        {1.0f, 1.0f + TIMESTEP, 0.0f},
        {1.0f, 1.1f, 0.0f},  // simulation far ahead
        {1.0f, 0.9f, 1.0f},  // simulation behind
    };
    for (const auto& c : table) {
        SCOPED_TRACE(testing::Message() << c.now << " " << c.simTime);
        EXPECT_NEAR(interpolationFactor(c.now, c.simTime), c.alpha, 1e-4);
    }
}

}  // namespace
