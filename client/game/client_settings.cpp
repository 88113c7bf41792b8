/*
 * Fills a ConfigFile with start values and reads numbers back with range checks.
 * setSettingDefaults overwrites each key of its table, so it has to run before the user's file is
 * read. videoRequestFrom takes its integers through settingInt, which replaces an unusable number
 * by the fallback.
 */
#include "client/game/client_settings.h"

#include <cmath>

#include "core/config_file.h"
#include "core/trace.h"
#include "protocol/master_address.h"

// The size is repeated in the header. An entry removed without lowering it would leave a null key
// at the end, which setSettingDefaults would pass on.
const SettingDefault SETTING_DEFAULTS[17] = {
    {"fsaa", 0, nullptr},
    {"width", 1024, nullptr},
    {"height", 768, nullptr},
    {"fullscreen", 0, nullptr},
    {"anisotropy", 8, nullptr},
    {"clientport", 0, nullptr},
    {"multiThread", 0, nullptr},
    {"quadTree", 0, nullptr},
    {"callsign", 0, "Player"},
    {"shadowQuality", 1024, nullptr},
    {"cameraLag", 1, nullptr},
    {"sensitivity", 10, nullptr},
    {"masterVolume", 50, nullptr},
    {"effectsVolume", 100, nullptr},
    {"musicVolume", 50, nullptr},
    {"masterHost", 0, protocol::DEFAULT_MASTER_HOST},
    {"masterPort", static_cast<float>(protocol::DEFAULT_MASTER_PORT), nullptr},
};

void setSettingDefaults(ConfigFile& settings)
{
    for (const SettingDefault& d : SETTING_DEFAULTS) {
        // The text pointer decides the kind of setting; the number beside a text is ignored.
        if (d.text)
            settings.setString(d.key, d.text);
        else
            settings.setFloat(d.key, d.number);
    }
}

int settingInt(const ConfigFile& settings, const char* key, int fallback, int lowest, int highest)
{
    const float v = settings.getFloat(key, static_cast<float>(fallback));
    // The truncated value is tested, because the cast cuts the same way: with limits 1 to 16384,
    // 16384.9 passes as 16384 and 0.9 falls back. Testing before the cast matters, as converting a
    // float that int cannot hold is undefined.
    if (!std::isfinite(v) || std::trunc(v) < static_cast<float>(lowest) || std::trunc(v) > static_cast<float>(highest)) {
        TraceScope trace("settings");
        trace << key << " out of range, using " << fallback << std::endl;
        return fallback;
    }
    return static_cast<int>(v);
}

VideoRequest videoRequestFrom(const ConfigFile& settings)
{
    VideoRequest r;
    r.anisotropy = settingInt(settings, "anisotropy", 8, -1000000, 1000000);
    const int fsaa = settingInt(settings, "fsaa", 0, -1000000, 1000000);
    // Counts below 2 mean no multisampling: 1 and -4 become 0, 4 stays 4.
    r.fsaaSamples = fsaa >= 2 ? fsaa : 0;
    const float fullscreen = settings.getFloat("fullscreen", 0.0f);
    r.fullscreen = std::isfinite(fullscreen) && fullscreen != 0.0f;
    r.width = settingInt(settings, "width", 1024, 1, 16384);
    r.height = settingInt(settings, "height", 768, 1, 16384);
    return r;
}

float averageFps(int frames, float seconds)
{
    // Written as a negated comparison so that a NaN time also gives 0.
    if (frames <= 0 || !(seconds > 0.0f))
        return 0.0f;
    return static_cast<float>(frames) / seconds;
}
