#pragma once
// The fixed-step schedule of the main loop, apart from SDL and GL so that tests can
// drive it with a clock of their own.
//
// Each frame: yield 1 ms, note the clock, show the previous frame (from the second
// frame on), then run game steps of TIMESTEP while simulated time lags the clock, at
// most MAX_STEPS_PER_FRAME; after that many, simulated time jumps to the clock so the
// game runs slower instead of falling further behind. The frame is then drawn between
// the last two steps with the interpolation factor.

#include <cstdint>

constexpr int MAX_STEPS_PER_FRAME = 16;

// What one frame of the loop calls, in this order.
class LoopHost {
public:
    virtual ~LoopHost() = default;
    virtual uint32_t ticks() = 0;    // milliseconds
    virtual void yield() = 0;        // sleeps 1 ms
    virtual void swapBuffers() = 0;  // shows the frame drawn in the previous pass
    virtual bool quitRequested() = 0;
    // One game step: input, the running physics step's results, the game update.
    virtual void step() = 0;
    virtual void startPhysicsStep() = 0;
    virtual void finishDrawing() = 0;  // waits for the GL pipeline
    virtual void render(float alpha) = 0;
    virtual void frameDone(uint32_t frameStartTicks) = 0;
};

// 1 draws the latest step, smaller values blend towards the step before it.
float interpolationFactor(float now, float simTime);

// Runs frames until the host asks to quit. simTime is the game clock, advanced by
// TIMESTEP before each step. A quit noticed after a step ends the loop at once: no
// further physics step is started and that frame is not drawn.
void runMainLoop(LoopHost& host, float& simTime);
