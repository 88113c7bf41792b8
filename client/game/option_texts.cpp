/*
 * Turns the settings into a flat list of GUI window names and the values to show in them.
 * optionWidgets reads the settings with a fallback for each key, formats numbers through the text
 * functions, and wraps each result with a local builder that fills the field its kind uses and
 * leaves the others neutral.
 */
#include "client/game/option_texts.h"

#include "client/game/client_settings.h"
#include "core/config_file.h"
#include "core/strings.h"

std::string multiplierText(int value)
{
    // A negative value also gets the suffix: -2 gives "-2x".
    return value == 0 ? std::string("Off") : std::to_string(value) + "x";
}

std::string shadowQualityText(float quality)
{
    // Exact comparison works because these powers of two have exact float forms. A value in
    // between, such as 1500, ends up as "Off".
    if (quality == 512.0f)
        return "Low";
    if (quality == 1024.0f)
        return "Medium";
    if (quality == 2048.0f)
        return "High";
    if (quality == 4096.0f)
        return "Very High";
    return "Off";
}

namespace {
OptionWidget text(const char* window, std::string t)
{
    // Only the pointer to the window name is stored, so the name must outlive the widget; string
    // literals do.
    return {window, OptionWidget::TEXT, std::move(t), false, 0.0f};
}
OptionWidget checkbox(const char* window, bool on)
{
    return {window, OptionWidget::CHECKBOX, std::string(), on, 0.0f};
}
OptionWidget slider(const char* window, float v)
{
    return {window, OptionWidget::SLIDER, std::string(), false, v};
}
}  // namespace

std::vector<OptionWidget> optionWidgets(const ConfigFile& s)
{
    constexpr int BIG = 1000000;
    const int width = settingInt(s, "width", 1024, -BIG, BIG);
    const int height = settingInt(s, "height", 768, -BIG, BIG);
    const float port = s.getFloat("clientport", 0.0f);
    // A checkbox is on only for exactly 1. The music volume feeds two sliders, one in the options
    // panel and one in the music window, so their key and fallback must stay the same.
    return {
        text("OptionsPanel/ResolutionSelector", std::to_string(width) + "x" + std::to_string(height)),
        checkbox("OptionsPanel/FullscreenCheckbox", s.getFloat("fullscreen", 0.0f) == 1.0f),
        checkbox("OptionsPanel/CameraLagCheckbox", s.getFloat("cameraLag", 1.0f) == 1.0f),
        slider("OptionsPanel/SensitivitySlider", s.getFloat("sensitivity", 10.0f)),
        text("OptionsPanel/FSAASelector", multiplierText(settingInt(s, "fsaa", 0, -BIG, BIG))),
        text("OptionsPanel/AFSelector", multiplierText(settingInt(s, "anisotropy", 8, -BIG, BIG))),
        text("OptionsPanel/NameField", s.getString("callsign", "Player")),
        text("OptionsPanel/ClientPortField", floatToString(port, 0)),
        text("OptionsPanel/ShadowQualitySelector", shadowQualityText(s.getFloat("shadowQuality", 1024.0f))),
        slider("OptionsPanel/MasterVolumeSlider", s.getFloat("masterVolume", 50.0f)),
        slider("OptionsPanel/EffectsVolumeSlider", s.getFloat("effectsVolume", 100.0f)),
        slider("OptionsPanel/MusicVolumeSlider", s.getFloat("musicVolume", 50.0f)),
        slider("AmpWindow/VolumeSlider", s.getFloat("musicVolume", 50.0f)),
    };
}
