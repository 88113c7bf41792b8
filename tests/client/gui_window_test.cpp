// Window look-up by the game's names, and what the script and layouts give the code.
#include "tests/client/gui_fixture.h"
#include "tests/core/capture.h"

namespace {

using guitest::GuiTest;

TEST_F(GuiTest, ShippedLayoutsHoldEveryWindowTheCodeUses)
{
    CaptureTrace trace;
    startGui();
    EXPECT_EQ(trace.text().find("no window"), std::string::npos) << trace.text();
    std::cerr << trace.text();
}

}  // namespace
