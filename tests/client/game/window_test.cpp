// `client` under a real X display: start-up lines, the window and its loading screen,
// and a clean stop on SIGTERM and on the window's close.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "core/config_file.h"
#include "tests/client/game/client_process.h"

// After gtest: Xlib defines macros such as None and Bool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

// An id of 0 means that no window was found. For a direct child of the root window, x and y are
// screen positions, and the screenshots below rely on that.
struct WindowInfo {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// Holds the test's own connection to the X server, separate from the client's, through which it
// finds, photographs and closes the client's window.
class ClientWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        // The server may still be busy with the previous client's goodbye.
        for (int attempt = 0; attempt < 100 && !display; ++attempt) {
            // Up to 100 tries with 50 ms between them, so about five seconds before the assertion
            // below gives up.
            display = XOpenDisplay(nullptr);
            if (!display)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override
    {
        // gtest runs TearDown after a skipped or failed SetUp too, and then there may be no
        // connection to close.
        if (display)
            XCloseDisplay(display);
    }

    // The top-level window of the process, found by its _NET_WM_PID.
    WindowInfo findWindow(pid_t pid)
    {
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        // The log can announce the game before the server has mapped the window, so the search is
        // repeated for about five seconds.
        for (int attempt = 0; attempt < 100; ++attempt) {
            Window root = DefaultRootWindow(display), parent, *children = nullptr;
            unsigned count = 0;
            // Lists just the direct children of the root. A window manager that wraps windows in
            // frames of its own would hide the client's window from this search.
            XQueryTree(display, root, &root, &parent, &children, &count);
            WindowInfo found;
            for (unsigned i = 0; i < count && !found.id; ++i) {
                Atom type;
                int format;
                unsigned long n, after;
                unsigned char* data = nullptr;
                // Xlib hands back 32-bit property items as an array of longs, even where a long
                // has 64 bits, so the value is read as unsigned long and then narrowed to pid_t.
                if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n,
                                       &after, &data) == Success &&
                    data && n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                    XWindowAttributes a;
                    XGetWindowAttributes(display, children[i], &a);
                    // A window not yet on screen is passed over and looked for again in the next
                    // attempt, since its pixels could not be captured.
                    if (a.map_state == IsViewable)
                        found = {children[i], a.x, a.y, a.width, a.height};
                }
                // The buffer belongs to the caller whether or not the process id matched, so it is
                // freed for each child.
                if (data)
                    XFree(data);
            }
            if (children)
                XFree(children);
            if (found.id)
                return found;
            std::this_thread::sleep_for(50ms);
        }
        // An id of 0 reports failure; the callers assert on it before using the window.
        return {};
    }

    // Screen colour at a root position, as 8-bit channels.
    static void channels(XImage* img, const Visual* v, int x, int y, unsigned rgb[3])
    {
        const unsigned long p = XGetPixel(img, x, y);
        const unsigned long masks[3] = {v->red_mask, v->green_mask, v->blue_mask};
        for (int c = 0; c < 3; ++c) {
            unsigned long m = masks[c];
            int shift = 0;
            // Moves the mask down to bit 0 and counts the places. A green mask of 0xFF00 gives a
            // shift of 8 and m = 0xFF. The test of m itself keeps an empty mask from looping
            // forever.
            while (m && !(m & 1)) {
                m >>= 1;
                ++shift;
            }
            // Scales any channel width to 0..255: with a 5-bit mask m is 31, so a full 31 becomes
            // 31 * 255 / 31 = 255. An empty mask divides by 1 and yields 0.
            rgb[c] = static_cast<unsigned>(((p >> shift) & m) * 255 / (m ? m : 1));
        }
    }

    // The loading screen appears at its pixel size in the window's centre, upright.
    void expectLoadingScreen(const WindowInfo& w)
    {
        SDL_Surface* image = Engine::loadSurf("data/tex/presents.png");  // rows bottom-up
        ASSERT_NE(image, nullptr);
        // The picture is taken from the root window, so anything lying over the client would be
        // photographed in its place.
        XRaiseWindow(display, w.id);
        XSync(display, False);
        std::this_thread::sleep_for(300ms);  // a few swaps repaint the raised window
        // The rectangle must lie wholly on the screen, or the server answers XGetImage with an
        // error.
        XImage* shot = XGetImage(display, DefaultRootWindow(display), w.x, w.y, static_cast<unsigned>(w.width),
                                 static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
        ASSERT_NE(shot, nullptr);
        const Visual* visual = DefaultVisual(display, DefaultScreen(display));
        // Where the image's top-left corner should be if it is drawn unscaled in the centre.
        const int left = (w.width - image->w) / 2, top = (w.height - image->h) / 2;
        // Image points (from its top-left) in flat areas: ember band left and right, the
        // dark middle, the bottom band.
        const int points[][2] = {{10, 6}, {500, 6}, {10, 60}, {500, 100}, {100, 120}};
        for (const auto& pt : points) {
            SCOPED_TRACE(testing::Message() << "image point " << pt[0] << "," << pt[1]);
            // The points count from the top and the surface's rows from the bottom, so y = 6 is
            // row h - 7. An image drawn upside down would miss these colours.
            const int row = image->h - 1 - pt[1];
            Uint32 v;
            // Copies one 4-byte pixel. The pitch is the length of a row in bytes and may include
            // padding, so it is used in place of width * 4.
            std::memcpy(&v, static_cast<const unsigned char*>(image->pixels) + row * image->pitch + pt[0] * 4, 4);
            // Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xC08040 gives 192,
            // 128 and 64.
            const unsigned want[3] = {(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF};
            unsigned got[3];
            channels(shot, visual, left + pt[0], top + pt[1], got);
            // A difference of up to 6 in 255 is allowed, for rounding on the way to the screen.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(static_cast<int>(got[c]), static_cast<int>(want[c]), 6) << "channel " << c;
        }
        // Outside the image the cleared framebuffer is black.
        unsigned corner[3];
        channels(shot, visual, 4, 4, corner);
        // The channels are unsigned, so a sum of 0 means that all three are 0.
        EXPECT_EQ(corner[0] + corner[1] + corner[2], 0u);
        XDestroyImage(shot);
        SDL_FreeSurface(image);
    }

    // Sends the message a window manager sends when the user clicks the close button. It asks the
    // client to close; the window is not destroyed from here, so the client gets to run its normal
    // shutdown.
    void closeWindow(const WindowInfo& w)
    {
        XEvent ev = {};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w.id;
        ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        // Format 32 selects the data.l array, in which the first item names the request and the
        // second is the time.
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(display, w.id, False, NoEventMask, &ev);
        XSync(display, False);
    }

    Display* display = nullptr;
};

TEST_F(ClientWindow, StartsShowsTheLoadingScreenAndStopsOnSigterm)
{
    // No settings file (the defaults) and no level: nothing covers the loading screen.
    ClientProcess client{std::nullopt, {{"game.cfg", "levelFile = \"\"\n"}}};
    client.start({{"SDL_VIDEODRIVER", ""}});
    ASSERT_TRUE(client.waitForLog("main: starting game", 120s)) << client.log() << client.errors();

    const WindowInfo w = findWindow(client.id());
    ASSERT_NE(w.id, 0u) << "no window of the client";
    EXPECT_EQ(w.width, 1024);
    EXPECT_EQ(w.height, 768);
    // The window has to be centred: on a 1920 x 1080 screen that means x = 448 and y = 156.
    EXPECT_EQ(w.x, (DisplayWidth(display, DefaultScreen(display)) - 1024) / 2);
    EXPECT_EQ(w.y, (DisplayHeight(display, DefaultScreen(display)) - 768) / 2);
    expectLoadingScreen(w);

    client.signal(SIGTERM);
    // A stop by signal counts as a normal end, so the exit code is 0. Waiting first also means
    // that the log read next includes the shutdown lines.
    EXPECT_EQ(client.wait(60s), 0);

    const std::string log = client.log();
    const auto all = lines(log);
    ASSERT_GT(all.size(), 2u);
    EXPECT_EQ(all.front(), "main: entering function");
    EXPECT_EQ(all.back(), "main: leaving function");
    EXPECT_TRUE(inOrder(mainLines(log), {"initializing SDL", "initializing GL attributes", "reading config file",
                                         "initializing video mode", "initializing engine",
                                         "initializing basic GL stuff", "printing GL information:",
                                         "multisample buffers: 0", "clearing framebuffer",
                                         "initializing standard resources", "initializing game resources",
                                         "initializing game", "starting game", "exiting", "cleaning up after game",
                                         "freeing resources", "freeing framebuffer", "quitting SDL",
                                         "leaving function"}))
        << log;
    EXPECT_EQ(log.find("trying without FSAA"), std::string::npos);

    // The default anisotropy (8) is more than llvmpipe can afford: start-up lowers it
    // and says so once, before the GL information that names the renderer.
    const auto main = mainLines(log);
    // rfind with position 0 tests for a prefix. On another renderer no line matches, and the
    // checks that depend on this one are left out.
    const auto named = std::find_if(main.begin(), main.end(),
                                    [](const std::string& l) { return l.rfind("llvmpipe", 0) == 0; });
    if (named != main.end()) {
        EXPECT_TRUE(inOrder(main, {"initializing basic GL stuff",
                                   "anisotropy 8 limited to 1: the renderer " + *named +
                                       " cannot afford anisotropic filtering (a frame could take minutes)",
                                   "printing GL information:", *named}))
            << log;
    }
    // Exactly one such line with llvmpipe and none elsewhere, so a repeated notice fails as well
    // as a needless one.
    EXPECT_EQ(std::count_if(main.begin(), main.end(),
                            [](const std::string& l) { return l.rfind("anisotropy ", 0) == 0; }),
              named != main.end() ? 1 : 0);

    // The extension list: one name per line, no prefix.
    int extensions = 0;
    for (const std::string& l : all) {
        if (l.rfind("GL_", 0) == 0)
            ++extensions;
        // The names are written raw, so a prefixed one would mean the list went through the
        // ordinary message output.
        EXPECT_EQ(l.find("main: GL_"), std::string::npos) << l;
    }
    EXPECT_GT(extensions, 10);

    EXPECT_NE(log.find("  Game::shutdown: Average msecs per frame: "), std::string::npos) << log;
    const size_t fps = log.find("main: average FPS: ");
    ASSERT_NE(fps, std::string::npos);
    // 19 is the length of "main: average FPS: ", so parsing starts at the number.
    const float value = std::strtof(log.c_str() + fps + 19, nullptr);
    // averageFps() answers 0 when there were no frames or no time, so a value above 0 shows that
    // frames were counted.
    EXPECT_TRUE(std::isfinite(value) && value > 0.0f) << log.substr(fps, 40);
    client.expectNoSanitizerReports();
}

TEST_F(ClientWindow, RefusedMultisamplingIsRetriedWithoutAndTheWindowCloses)
{
    // llvmpipe offers no visual with 64 samples.
    ClientProcess client{std::string("fsaa = 64\nwidth = 640\nheight = 480\n")};
    // Unlike under the dummy driver, the second attempt succeeds here. The requested size must
    // come through it unchanged, and the log must report 0 multisample buffers.
    client.start({{"SDL_VIDEODRIVER", ""}});
    ASSERT_TRUE(client.waitForLog("main: starting game", 120s)) << client.log() << client.errors();

    const WindowInfo w = findWindow(client.id());
    ASSERT_NE(w.id, 0u);
    EXPECT_EQ(w.width, 640);
    EXPECT_EQ(w.height, 480);

    closeWindow(w);
    // Closing the window takes the same route out as SIGTERM, down to the exit code 0.
    EXPECT_EQ(client.wait(60s), 0);
    const std::string log = client.log();
    EXPECT_TRUE(inOrder(mainLines(log), {"initializing video mode",
                                         "unable to initialize video mode, trying without FSAA",
                                         "initializing engine", "multisample buffers: 0", "starting game", "exiting",
                                         "leaving function"}))
        << log;
    EXPECT_EQ(lines(log).back(), "main: leaving function");
    client.expectNoSanitizerReports();
}

TEST_F(ClientWindow, LoadsTheFirstLevelAndShowsItsTerrainFromTheChaseCamera)
{
    ClientProcess client{std::string("width = 640\nheight = 480\nshadowQuality = 512\n")};
    client.start({{"SDL_VIDEODRIVER", ""}});
    ASSERT_TRUE(client.waitForLog("main: starting game", 120s)) << client.log() << client.errors();
    const WindowInfo w = findWindow(client.id());
    ASSERT_NE(w.id, 0u);

    ConfigFile level;
    ASSERT_TRUE(level.load("data/maps/canyon.cfg"));
    // Read from the level's own file, so the check below follows the level when its fog colour is
    // edited.
    const Vec3 fog = level.getVec("fogColor");
    XRaiseWindow(display, w.id);
    XSync(display, False);
    std::this_thread::sleep_for(1s);  // frames of the running game
    XImage* shot = XGetImage(display, DefaultRootWindow(display), w.x, w.y, static_cast<unsigned>(w.width),
                             static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
    ASSERT_NE(shot, nullptr);
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    // Tells whether a pixel is bare fog. The level stores channels as 0..1, so 0.5 becomes
    // int(128.0) = 128, and each channel may differ by 4.
    auto isFog = [&](const unsigned rgb[3]) {
        const float want[3] = {fog.x, fog.y, fog.z};
        for (int c = 0; c < 3; ++c)
            if (std::abs(static_cast<int>(rgb[c]) - static_cast<int>(want[c] * 255.0f + 0.5f)) > 4)
                return false;
        return true;
    };
    // The sky box's blue shows above the canyon; the lower third is lit ground.
    int sky = 0, skySamples = 0;
    // Samples the top tenth: at 480 lines these are 12 rows of 80 points, 960 in all, of which
    // more than 96 must be bluish. The canyon walls may cover the rest.
    for (int y = 0; y < w.height / 10; y += 4)
        for (int x = 0; x < w.width; x += 8, ++skySamples) {
            unsigned rgb[3];
            channels(shot, visual, x, y, rgb);
            // Adds to red rather than subtracting from blue, as the values are unsigned and a
            // difference below 0 would wrap to a huge number.
            if (rgb[2] > rgb[0] + 20)
                ++sky;
        }
    EXPECT_GT(sky, skySamples / 10);
    int ground = 0, samples = 0;
    // The lower third gives 20 rows of 80 points, so more than 800 of the 1600 must show ground.
    for (int y = w.height * 2 / 3; y < w.height; y += 8)
        for (int x = 0; x < w.width; x += 8, ++samples) {
            unsigned rgb[3];
            channels(shot, visual, x, y, rgb);
            // Leaves out plain fog and also near-black pixels, such as a cleared framebuffer with
            // nothing drawn on it.
            if (!isFog(rgb) && rgb[0] + rgb[1] + rgb[2] > 30)
                ++ground;
        }
    EXPECT_GT(ground, samples / 2);
    XDestroyImage(shot);

    client.signal(SIGTERM);
    // The level messages below were written during start-up, but the log is read after the exit so
    // that its last line can be checked too.
    EXPECT_EQ(client.wait(60s), 0);
    const std::string log = client.log();
    // The newline is part of the text looked for, so a longer level name that merely begins this
    // way does not match.
    EXPECT_NE(log.find("  changing level: to: maps/canyon\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  changing level: scene aabb, min: "), std::string::npos) << log;
    EXPECT_NE(log.find("  changing level: spawn points: "), std::string::npos) << log;
    EXPECT_NE(log.find("  building local car: team: 0 car type: cars/CopScout\n"), std::string::npos) << log;
    EXPECT_EQ(lines(log).back(), "main: leaving function");
    client.expectNoSanitizerReports();
}

}  // namespace
