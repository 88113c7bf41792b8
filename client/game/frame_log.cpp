#include "client/game/frame_log.h"

FrameLog::FrameLog(const char* path)
{
    if (path && *path)
        file = std::fopen(path, "w");
}

FrameLog::~FrameLog()
{
    if (file)
        std::fclose(file);
}

void FrameLog::frame(uint32_t ms, int framesDrawn)
{
    if (!file || (written && ms - lastMs < 1000))
        return;
    std::fprintf(file, "%u %d\n", ms, framesDrawn);
    // The reader is another process: each line must reach the file now.
    std::fflush(file);
    written = true;
    lastMs = ms;
}
