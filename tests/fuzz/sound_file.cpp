// The sound definition reader on an untrusted ".sfx" text. It only installs loaders and
// sound generators, so nothing plays here; what it installs is safe: every sample file
// name stays inside the game's folder, gain, pitch and rolloff are finite, every sound's
// sample has its loader, and no record is installed that the text did not begin.

#include <cmath>
#include <sstream>
#include <string>
#include <string_view>

#include "audio/sound.h"
#include "core/strings.h"
#include "tests/fuzz/fuzz.h"

namespace {

void clearAll()
{
    SoundHandler::clear();
    SoundDataHandler::clear();
}

std::size_t occurrences(std::string_view text, std::string_view word)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    clearAll();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    readSoundFile(in);

    const auto& sounds = SoundHandler::tables();
    FUZZ_CHECK(sounds.names.size() <= occurrences(text, "Sound"));
    for (std::size_t i = 0; i < sounds.names.size(); ++i) {
        const SoundGen* gen = sounds.generators[i];
        FUZZ_CHECK(gen && sounds.sounds[i].buffer == 0);
        FUZZ_CHECK(std::isfinite(gen->gain) && std::isfinite(gen->pitch) && std::isfinite(gen->rolloff));
        FUZZ_CHECK(isSafeRelativeName(gen->dataName));
        FUZZ_CHECK(SoundDataHandler::find(gen->dataName) >= 0);
    }
    const auto& samples = SoundDataHandler::tables();
    for (std::size_t i = 0; i < samples.names.size(); ++i) {
        const auto* loader = dynamic_cast<const SoundDataLoader*>(samples.generators[i]);
        FUZZ_CHECK(loader && loader->file == samples.names[i] && isSafeRelativeName(loader->file));
    }
    clearAll();
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    seeds.addFiles(sourceDir() + "/data", ".sfx");
    seeds.add(std::string_view("Sound { Name = shot ; File = data/sounds/shot.wav ; Gain = 0.5 ; Pitch = 1.2 ; }\n"
                               "Sound { Name = shot ; File = data/sounds/hit1.wav ; Rolloff = 2 ; Extra { x } }\n"
                               "Sound { Name = bad ; File = ../secret.wav ; }\n"));
}
