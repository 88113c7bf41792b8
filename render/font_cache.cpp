/*
 * Loads fonts on first request and hands out the same object for later requests of the same file
 * and size. The manager is created on demand and owns the fonts, so pointers from GetFont die with
 * it at shutdown.
 */
#include "render/font_cache.h"

#include <FTGL/ftgl.h>

#include <memory>

#include "core/trace.h"

namespace {
// Holds the manager in a function-local static, so shutdown can empty it and instance can fill it
// again.
std::unique_ptr<FTGLFontManager>& holder()
{
    static std::unique_ptr<FTGLFontManager> m;
    return m;
}
}  // namespace

FTGLFontManager& FTGLFontManager::instance()
{
    auto& m = holder();
    if (!m)
        m.reset(new FTGLFontManager);
    return *m;
}

void FTGLFontManager::shutdown() { holder().reset(); }

FTGLFontManager::~FTGLFontManager()
{
    for (auto& f : fonts)
        delete f.second;
    fonts.clear();
}

// Failures are not stored, so a later call with the same arguments tries the file again.
FTFont* FTGLFontManager::GetFont(const char* file, int size)
{
    const std::string path = file ? file : "";
    auto key = std::make_pair(path, size);
    auto it = fonts.find(key);
    if (it != fonts.end())
        return it->second;
    auto* font = new FTTextureFont(path.c_str());
    if (font->Error()) {
        TraceScope trace("FTGLFontManager::GetFont()");
        trace << "Error opening " << path << ":" << static_cast<int>(font->Error()) << std::endl;
        delete font;
        return nullptr;
    }
    // A size the glyph textures cannot hold is refused like one FreeType refuses.
    if (size <= 0 || size > 1024 || !font->FaceSize(static_cast<unsigned>(size), 72)) {
        TraceScope trace("FTGLFontManager::GetFont()");
        trace << "Error setting size " << path << ":" << size << std::endl;
        delete font;
        return nullptr;
    }
    fonts[key] = font;
    return font;
}
