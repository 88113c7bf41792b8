#pragma once
// The settings the client starts with, and the checked reading of the numbers that
// size the window and the framebuffer.

#include <string>

class ConfigFile;

struct SettingDefault {
    const char* key;
    float number;
    const char* text;  // non-null for a text setting
};

// Every setting with its default, set before "data/config/settings.cfg" is read over them.
extern const SettingDefault SETTING_DEFAULTS[17];

void setSettingDefaults(ConfigFile& settings);

// A setting truncated to an integer. A value that is not finite or lies outside
// [lowest, highest] gives the fallback and a log line.
int settingInt(const ConfigFile& settings, const char* key, int fallback, int lowest, int highest);

// What the window is opened with.
struct VideoRequest {
    int width = 1024;
    int height = 768;
    bool fullscreen = false;
    int fsaaSamples = 0;  // 0: no multisampling
    int anisotropy = 8;   // wanted, before the hardware limit
};

VideoRequest videoRequestFrom(const ConfigFile& settings);

// Frames per second over a run; 0 when no time has passed or no frame was drawn.
float averageFps(int frames, float seconds);
