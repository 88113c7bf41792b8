#pragma once
// The server's millisecond clock: 0 at start-up, wrapping at 2^32. Timers compare
// unsigned differences (now - then), so the wrap never stalls or floods them.

#include <cstdint>

namespace server {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t ticks() = 0;
};

// Milliseconds since the object was made, on the monotonic clock.
class SystemClock : public Clock {
public:
    SystemClock();
    uint32_t ticks() override;

private:
    int64_t startMs;
};

// Milliseconds from then to now, across a wrap of the clock.
inline uint32_t elapsed(uint32_t now, uint32_t then) { return now - then; }

}  // namespace server
