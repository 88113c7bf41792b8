// The settings defaults, their checked reading, and the texts the option widgets show.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "client/game/client_settings.h"
#include "client/game/gl_info.h"
#include "client/game/option_texts.h"
#include "core/config_file.h"
#include "protocol/master_address.h"
#include "tests/core/capture.h"

namespace {

TEST(Settings, DefaultsTable)
{
    const struct {
        const char* key;
        float value;
    } expected[] = {
        {"fsaa", 0},         {"width", 1024},      {"height", 768},       {"fullscreen", 0},
        {"anisotropy", 8},   {"clientport", 0},    {"multiThread", 0},    {"quadTree", 0},
        {"shadowQuality", 1024}, {"cameraLag", 1}, {"sensitivity", 10},   {"masterVolume", 50},
        {"effectsVolume", 100},  {"musicVolume", 50},
        {"masterPort", static_cast<float>(protocol::DEFAULT_MASTER_PORT)},
    };
    ConfigFile s;
    setSettingDefaults(s);
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        // Checked before the value is read, so that a missing key is reported as missing and not
        // as a wrong number.
        ASSERT_TRUE(s.hasFloat(e.key));
        EXPECT_EQ(s.getFloat(e.key), e.value);
    }
    EXPECT_EQ(s.getString("callsign"), "Player");
    EXPECT_EQ(s.getString("masterHost"), protocol::DEFAULT_MASTER_HOST);
    // Together with the string count below, this makes the table complete: a default added to the
    // program without a row here fails the test.
    EXPECT_EQ(s.floatMap().size(), std::size(expected));
    EXPECT_EQ(s.stringMap().size(), 2u);
}

TEST(Settings, FileIsReadOverTheDefaults)
{
    // The process id in the name keeps test runs going on at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("cv-settings-" + std::to_string(::getpid()) + ".cfg");
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before load() opens it.
    std::ofstream(path) << "# mine\nwidth = 800\ncallsign = \"Ace\"\nfsaa = 4\n";
    ConfigFile s;
    setSettingDefaults(s);
    ASSERT_TRUE(s.load(path.string()));
    std::filesystem::remove(path);
    EXPECT_EQ(s.getFloat("width"), 800);
    // Absent from the file, so the default has to survive the load. The same goes for musicVolume
    // below.
    EXPECT_EQ(s.getFloat("height"), 768);
    EXPECT_EQ(s.getString("callsign"), "Ace");
    EXPECT_EQ(s.getFloat("musicVolume"), 50);
}

TEST(Settings, MissingFileKeepsTheDefaults)
{
    CaptureTrace capture;
    ConfigFile s;
    setSettingDefaults(s);
    // The failed load is reported through the result, and the request built afterwards must equal
    // one built from the defaults alone.
    EXPECT_FALSE(s.load("/nonexistent/settings.cfg"));
    VideoRequest r = videoRequestFrom(s);
    EXPECT_EQ(r.width, 1024);
    EXPECT_EQ(r.height, 768);
    EXPECT_FALSE(r.fullscreen);
    EXPECT_EQ(r.fsaaSamples, 0);
    EXPECT_EQ(r.anisotropy, 8);
}

// One setting changed from its default, and the whole request expected from it. The flag `traced`
// tells whether an out-of-range message for that key must appear.
struct VideoCase {
    const char* key;
    float value;
    int width, height, fsaa;
    bool fullscreen;
    bool traced;
};

TEST(Settings, VideoRequestTable)
{
    const float nan = std::nanf("");
    // Fractions are cut off, not rounded: 4.9 gives 4 and 800.7 gives 800. Values an int cannot
    // hold, or sizes that are not positive, must be caught before the conversion, which C++ leaves
    // undefined for floats out of range; they give the default and a message. An fsaa below 2 is
    // simply "none" and stays silent. NaN compares unequal to 0, so a bare non-zero test would
    // turn fullscreen on, yet the row wants it off.
    const VideoCase table[] = {
        {"fsaa", 1, 1024, 768, 0, false, false},
        {"fsaa", 2, 1024, 768, 2, false, false},
        {"fsaa", 4.9f, 1024, 768, 4, false, false},
        {"fsaa", -3, 1024, 768, 0, false, false},
        {"fsaa", 1e20f, 1024, 768, 0, false, true},
        {"width", 800.7f, 800, 768, 0, false, false},
        {"width", 0, 1024, 768, 0, false, true},
        {"width", -640, 1024, 768, 0, false, true},
        {"height", 1e9f, 1024, 768, 0, false, true},
        {"height", nan, 1024, 768, 0, false, true},
        {"height", INFINITY, 1024, 768, 0, false, true},
        {"fullscreen", 1, 1024, 768, 0, true, false},
        {"fullscreen", 0.5f, 1024, 768, 0, true, false},
        {"fullscreen", nan, 1024, 768, 0, false, false},
    };
    for (const VideoCase& c : table) {
        SCOPED_TRACE(testing::Message() << c.key << " = " << c.value);
        ConfigFile s;
        setSettingDefaults(s);
        // A fresh set of defaults for each row, with one key replaced, so the other expected
        // columns stay at their default values.
        s.setFloat(c.key, c.value);
        CaptureTrace capture;
        VideoRequest r = videoRequestFrom(s);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.fsaaSamples, c.fsaa);
        EXPECT_EQ(r.fullscreen, c.fullscreen);
        // Compared in both directions: the message has to be there for a traced row and has to be
        // missing for the others.
        EXPECT_EQ(capture.text().find(std::string(c.key) + " out of range") != std::string::npos, c.traced)
            << capture.text();
    }
}

// Without the special case 0 / 0 would give NaN and 12 / 0 infinity, and either would end up in
// the client's log. The last line is the ordinary case, 120 frames in 2 s.
TEST(Settings, AverageFpsWithoutFramesOrTimeIsZero)
{
    EXPECT_EQ(averageFps(0, 0.0f), 0.0f);
    EXPECT_EQ(averageFps(0, 3.0f), 0.0f);
    EXPECT_EQ(averageFps(12, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(averageFps(120, 2.0f), 60.0f);
}

// Returns the first widget with that window name, or null. The pointer leads into the vector
// passed in, so keep the vector in a named variable for as long as the result is used.
const OptionWidget* find(const std::vector<OptionWidget>& ws, const std::string& name)
{
    for (const OptionWidget& w : ws)
        if (name == w.window)
            return &w;
    return nullptr;
}

TEST(OptionTexts, ShadowQualityNames)
{
    // A name needs an exact match. 1023.5 is not taken for 1024, and 300 is not moved to the
    // nearest size; both read "Off".
    const struct {
        float quality;
        const char* text;
    } table[] = {{512, "Low"}, {1024, "Medium"}, {2048, "High"}, {4096, "Very High"}, {300, "Off"}, {1023.5f, "Off"}, {0, "Off"}};
    for (const auto& c : table)
        EXPECT_EQ(shadowQualityText(c.quality), c.text) << c.quality;
}

TEST(OptionTexts, WidgetsShowTheSettings)
{
    ConfigFile s;
    setSettingDefaults(s);
    s.setFloat("anisotropy", 16);
    s.setFloat("clientport", 27015);
    s.setFloat("musicVolume", 35);
    s.setFloat("fullscreen", 2);  // non-zero, but the box shows only exactly 1
    s.setString("callsign", "Ace");
    // Built after the settings above are changed, as the list is made from the values found at the
    // time of the call.
    const auto ws = optionWidgets(s);

    // Width and height share one text, numbers appear without decimals, and an fsaa of 0 reads
    // "Off" where a used value gets an "x" behind it.
    const struct {
        const char* window;
        const char* text;
    } texts[] = {
        {"OptionsPanel/ResolutionSelector", "1024x768"}, {"OptionsPanel/FSAASelector", "Off"},
        {"OptionsPanel/AFSelector", "16x"},              {"OptionsPanel/NameField", "Ace"},
        {"OptionsPanel/ClientPortField", "27015"},       {"OptionsPanel/ShadowQualitySelector", "Medium"},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.window);
        const OptionWidget* w = find(ws, t.window);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->kind, OptionWidget::TEXT);
        EXPECT_EQ(w->text, t.text);
    }
    EXPECT_FALSE(find(ws, "OptionsPanel/FullscreenCheckbox")->selected);
    EXPECT_TRUE(find(ws, "OptionsPanel/CameraLagCheckbox")->selected);
    EXPECT_EQ(find(ws, "OptionsPanel/SensitivitySlider")->value, 10);
    EXPECT_EQ(find(ws, "OptionsPanel/MasterVolumeSlider")->value, 50);
    EXPECT_EQ(find(ws, "OptionsPanel/EffectsVolumeSlider")->value, 100);
    EXPECT_EQ(find(ws, "OptionsPanel/MusicVolumeSlider")->value, 35);
    // One setting feeds two sliders: musicVolume at 35 appears here and in the options panel.
    EXPECT_EQ(find(ws, "AmpWindow/VolumeSlider")->value, 35);

    s.setFloat("fullscreen", 1);
    s.setFloat("fsaa", 4);
    // A second list is needed to see the new values. Fullscreen at exactly 1 now ticks the box,
    // and fsaa 4 reads "4x".
    const auto ws2 = optionWidgets(s);
    EXPECT_TRUE(find(ws2, "OptionsPanel/FullscreenCheckbox")->selected);
    EXPECT_EQ(find(ws2, "OptionsPanel/FSAASelector")->text, "4x");
}

TEST(GLInfo, ExtensionsOnePerLine)
{
    // A blank at the end of the list must not add an empty line, and a list without one still ends
    // in a newline. Null is covered because glGetString returns it on failure, for example with no
    // current context.
    EXPECT_EQ(extensionLines("GL_A GL_B GL_C "), "GL_A\nGL_B\nGL_C\n");
    EXPECT_EQ(extensionLines("GL_A GL_B"), "GL_A\nGL_B\n");
    EXPECT_EQ(extensionLines(""), "");
    EXPECT_EQ(extensionLines(nullptr), "");
}

}  // namespace
