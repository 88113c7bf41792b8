// The frame log a soak run reads from outside the client.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/game/frame_log.h"

namespace {

std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A line at the first frame, then one after each frame that ends a second or more
// after the last line: fast frames are summed up, every slow frame gets its own
// line, and a line is in the file as soon as the frame that wrote it is done.
TEST(FrameLog, WritesTheFirstFrameThenAtMostOneLineASecond)
{
    const auto path = std::filesystem::temp_directory_path() / ("cv-frames-" + std::to_string(::getpid()) + ".log");
    const std::vector<std::pair<uint32_t, std::string>> frames = {
        {5000, "5000 1\n"},  {5400, ""},       {5999, ""},          {6000, "6000 4\n"}, {6500, ""},
        {9000, "9000 6\n"},  {9900, ""},       {10000, "10000 8\n"}, {40000, "40000 9\n"},
        // the millisecond clock wraps after 49 days
        {0xFFFFFF00u, "4294967040 10\n"}, {0x100u, ""}, {0x2E8u, "744 12\n"},
    };
    {
        FrameLog log(path.c_str());
        ASSERT_TRUE(log.isOpen());
        std::string expected;
        int drawn = 0;
        for (const auto& [ms, line] : frames) {
            log.frame(ms, ++drawn);
            expected += line;
            EXPECT_EQ(readAll(path), expected) << "after the frame at " << ms;
        }
    }
    std::filesystem::remove(path);
}

TEST(FrameLog, IsOffWithoutAPathOrWhenTheFileCannotBeMade)
{
    for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent-dir/frames.log"}) {
        FrameLog log(path);
        EXPECT_FALSE(log.isOpen()) << (path ? path : "(null)");
        log.frame(1000, 1);  // nothing to write to, nothing happens
    }
}

}  // namespace
