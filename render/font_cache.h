#pragma once
// FTGL texture fonts by file and size, kept for the whole run.

#include <map>
#include <string>
#include <utility>

class FTFont;

class FTGLFontManager {
public:
    static FTGLFontManager& instance();
    // Frees every font while the GL context still exists; the next use starts afresh.
    static void shutdown();

    // The font of that file at that size (72 dpi), or null with a trace.
    FTFont* GetFont(const char* file, int size);
    size_t fontCount() const { return fonts.size(); }

    ~FTGLFontManager();

private:
    FTGLFontManager() = default;
    // File and size apart, so ("a.ttf1", 2) and ("a.ttf", 12) are different fonts.
    std::map<std::pair<std::string, int>, FTFont*> fonts;
};
