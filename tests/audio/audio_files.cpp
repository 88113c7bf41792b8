/*
 * Makes throwaway audio inputs for the tests. Each ScratchDir owns a folder of its own, and the
 * writers fill paths in it with raw bytes, WAV tones or Ogg pieces. Both tone writers take their
 * samples from sine() and leave the encoding to sound_writer.
 */
#include "audio_files.h"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "sound_writer.h"

ScratchDir::ScratchDir()
{
    // The process id keeps test programs running side by side apart, the counter keeps objects
    // within one process apart.
    static std::atomic<int> counter{0};
    dir = std::filesystem::temp_directory_path() /
          ("cv_audio_" + std::to_string(getpid()) + "_" + std::to_string(counter.fetch_add(1)));
    std::filesystem::create_directories(dir);
}

ScratchDir::~ScratchDir()
{
    // With an error_code a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {
std::vector<float> sine(float seconds, int rate, float hz, float level)
{
    std::vector<float> s(static_cast<size_t>(seconds * static_cast<float>(rate)));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = level * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}
}  // namespace

void writeToneWav(const std::string& path, float seconds, int rate, float hz)
{
    writeBytes(path, sound_writer::wavBytes(sine(seconds, rate, hz, 12000.0f / 32767.0f), rate));
}

void writeOgg(const std::string& path, float seconds, int channels, const std::vector<std::string>& comments, int rate)
{
    sound_writer::writeOgg(path, sine(seconds, rate, 330.0f, 0.5f), channels, rate, 0.1f, comments, 1);
}
