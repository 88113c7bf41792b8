// Game's teardown report.
#include <gtest/gtest.h>

#include "client/game/game.h"
#include "tests/core/capture.h"

namespace {

TEST(Game, ShutdownAfterNoFrameReportsAnAverageOfOne)
{
    CaptureTrace capture;
    Game::shutdown();
    // No frame ran before this shutdown, so the report must give 1; the newline in the expected
    // text keeps 10 or 1.5 out.
    EXPECT_NE(capture.text().find("Game::shutdown: Average msecs per frame: 1\n"), std::string::npos) << capture.text();
    EXPECT_EQ(Game::world, nullptr);
    EXPECT_EQ(Game::physics, nullptr);
    EXPECT_EQ(Game::packetHandler, nullptr);
}

}  // namespace
