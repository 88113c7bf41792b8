#pragma once
// Writes sound files from float samples in -1..1: 16-bit mono PCM WAVs and Ogg Vorbis
// streams. Shared by the content maker and the audio tests, which make their own files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sound_writer {

// The bytes of a 16-bit mono PCM WAV; samples are clamped to -1..1.
std::string wavBytes(const std::vector<float>& samples, int rate);

// An Ogg Vorbis stream with the same samples on every channel and the given user
// comments ("TITLE=..."). Returns false when the encoder refuses the set-up.
bool writeOgg(const std::filesystem::path& path, const std::vector<float>& samples, int channels, int rate,
              float quality, const std::vector<std::string>& comments, int serial);

}  // namespace sound_writer
