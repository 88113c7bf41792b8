#pragma once
// A frame counter that can be read from outside the process (soak runs, frozen-screen
// reports): when the environment variable CV_FRAME_LOG names a file, the main loop
// appends "<milliseconds> <frames drawn>" to it after a frame once at least a second
// has passed since the last line. A frame slower than a second thus gets a line of its
// own, and a stall shows as a gap between the clock values of two lines.

#include <cstdint>
#include <cstdio>

class FrameLog {
public:
    // Off (nothing is written) for a null or empty path or a file that cannot be opened.
    explicit FrameLog(const char* path);
    ~FrameLog();
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    bool isOpen() const { return file != nullptr; }
    // After each frame: the millisecond clock and the frames drawn so far.
    void frame(uint32_t ms, int framesDrawn);

private:
    FILE* file = nullptr;
    bool written = false;
    uint32_t lastMs = 0;
};
