#pragma once
// Small sound files made by the tests themselves: PCM WAVs and Ogg Vorbis pieces,
// in a scratch folder that goes away with the object.
#include <filesystem>
#include <string>
#include <vector>

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path(const std::string& name) const { return (dir / name).string(); }
    const std::filesystem::path& root() const { return dir; }

private:
    std::filesystem::path dir;
};

// A 16-bit mono WAV of a sine at the given frequency.
void writeToneWav(const std::string& path, float seconds, int rate = 22050, float hz = 440.0f);
// Raw bytes, for broken files.
void writeBytes(const std::string& path, const std::string& bytes);
// An Ogg Vorbis sine piece with the given user comments ("TITLE=...").
void writeOgg(const std::string& path, float seconds, int channels = 1, const std::vector<std::string>& comments = {},
              int rate = 22050);
