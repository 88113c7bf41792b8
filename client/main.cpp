#include <csignal>

#include "engine/engine.h"
#include "client/game/startup.h"

namespace {
// Only records the request; the main loop stops at its next check.
void onStopSignal(int)
{
    Engine::noteStopSignal();
}
}  // namespace

int main()
{
    // Installed before SDL starts, so SDL keeps these instead of its own handlers.
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return runClient();
}
