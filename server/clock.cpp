/*
 * Reads the steady clock, so setting the system time does not disturb timers; the cast to 32 bits
 * makes the wrap.
 */
#include "server/clock.h"

#include <chrono>

namespace server {

namespace {
int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

SystemClock::SystemClock() : startMs(monotonicMs()) {}

uint32_t SystemClock::ticks() { return static_cast<uint32_t>(monotonicMs() - startMs); }

}  // namespace server
