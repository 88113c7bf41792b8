/*
 * Advances simTime in fixed steps until it reaches the host's clock, then has the host draw with a
 * blend factor made from the time left over. Input, physics and drawing all go through LoopHost.
 */
#include "client/game/main_loop.h"

#include <algorithm>

#include "core/math.h"

float interpolationFactor(float now, float simTime)
{
    // After a normal catch-up simTime is less than one step ahead of now: a quarter step ahead
    // gives 0.75.
    float alpha = (now - simTime + TIMESTEP) / TIMESTEP;
    return std::clamp(alpha, 0.0f, 1.0f);
}

void runMainLoop(LoopHost& host, float& simTime)
{
    bool firstFrame = true;
    while (!host.quitRequested()) {
        host.yield();
        const uint32_t frameStart = host.ticks();
        if (!firstFrame)
            host.swapBuffers();
        firstFrame = false;

        const float now = static_cast<float>(frameStart) * 0.001f;
        int steps = 0;
        while (simTime < now) {
            simTime += TIMESTEP;
            host.step();
            if (host.quitRequested()) {
                host.finishDrawing();
                return;
            }
            host.startPhysicsStep();
            // Also bounds the loop once the float clock is too coarse to advance.
            if (++steps >= MAX_STEPS_PER_FRAME) {
                simTime = now;
                break;
            }
        }

        host.render(interpolationFactor(now, simTime));
        host.frameDone(frameStart);
    }
    host.finishDrawing();
}
