// `client` refusing to start: no video device, or a video mode the driver refuses.
// SDL's dummy driver offers no GL, so every GL mode is refused there.
#include "tests/client/game/client_process.h"

namespace {

using namespace std::chrono_literals;

// `settings` is the text of the settings file, and `retryLine` tells whether the client is
// expected to try a second time without multisampling.
struct RefusalCase {
    const char* what;
    const char* settings;
    bool retryLine;
};

TEST(ClientStart, RefusedVideoModeExitsWithOne)
{
    const RefusalCase table[] = {
        {"no multisampling asked", "width = 640\nheight = 480\n", false},
        {"multisampling asked: retried without it", "fsaa = 4\nwidth = 640\nheight = 480\n", true},
        {"fsaa 1 asks for no multisampling", "fsaa = 1\n", false},
    };
    for (const RefusalCase& c : table) {
        SCOPED_TRACE(c.what);
        // The argument is optional: a string gives the client a settings file, while std::nullopt,
        // used further down, starts it without one.
        ClientProcess client{std::string(c.settings)};
        client.start({{"SDL_VIDEODRIVER", "dummy"}});
        EXPECT_EQ(client.wait(60s), 1);
        const std::string log = client.log();
        const auto main = mainLines(log);
        std::vector<std::string> expected = {"entering function", "initializing SDL", "initializing GL attributes",
                                             "reading config file", "initializing video mode"};
        // The retry falls between the first attempt and the final refusal, so its line has to be
        // inserted at this point of the expected order.
        if (c.retryLine)
            expected.push_back("unable to initialize video mode, trying without FSAA");
        expected.push_back("unable to initialize video mode, exiting");
        expected.push_back("leaving function");
        EXPECT_TRUE(inOrder(main, expected)) << log;
        // Looks through the whole log as well, so a retry in a row that asked for no multisampling
        // fails the test.
        EXPECT_EQ(log.find("trying without FSAA") != std::string::npos, c.retryLine) << log;
        // Nothing past the video mode may have begun, since the engine needs the GL context that
        // was refused.
        EXPECT_EQ(log.find("initializing engine"), std::string::npos) << log;
        // Calling back() on an empty vector is undefined, hence the assertion first.
        ASSERT_FALSE(lines(log).empty());
        EXPECT_EQ(lines(log).back(), "main: leaving function");
        client.expectNoSanitizerReports();
    }
}

TEST(ClientStart, MissingDisplayExitsWithOne)
{
    ClientProcess client{std::nullopt};
    // With the x11 driver forced and no display named, SDL itself fails to start. This ends the
    // client one stage earlier than the refused modes above.
    client.start({{"SDL_VIDEODRIVER", "x11"}, {"DISPLAY", ""}});
    EXPECT_EQ(client.wait(60s), 1);
    const std::string log = client.log();
    // Compared up to the colon, because the reason that follows may vary.
    EXPECT_NE(log.find("main: unable to initialize SDL, exiting: "), std::string::npos) << log;
    ASSERT_FALSE(lines(log).empty());
    EXPECT_EQ(lines(log).back(), "main: leaving function");
    client.expectNoSanitizerReports();
}

}  // namespace
