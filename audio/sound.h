#pragma once
// Sound data and playable sounds, each in a named registry. Sample data (WAV files
// or generated noise) is built on demand; a Sound is an OpenAL buffer built from
// named sample data with the gain, pitch and rolloff to play it with. One sound
// name may have several entries; each request picks one of them at random.

#include <AL/al.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "core/registry.h"

struct SoundData {
    void* data = nullptr;
    ALenum format = 0;
    int32_t size = 0;
    int32_t frequency = 0;
    bool loop = false;  // as the WAV loader reports it; unused
};

// Builds one sample; deleteData frees a sample this generator built.
class SoundDataGen : public Generator<SoundData> {
public:
    virtual void deleteData(SoundData* data);
};

// A WAV file, path relative to the working directory.
class SoundDataLoader : public SoundDataGen {
public:
    explicit SoundDataLoader(std::string path) : file(std::move(path)) {}
    SoundData* operator()() override;
    void deleteData(SoundData* data) override;

    std::string file;
};

// One second of white noise at 22050 Hz, 8-bit mono, every byte in 0..120.
class NoiseSoundGen : public SoundDataGen {
public:
    static constexpr int32_t SIZE = 22050;
    SoundData* operator()() override;
    void deleteData(SoundData* data) override;
};

class SoundDataHandler : public ResourceHandler<SoundDataHandler, SoundData> {
public:
    static constexpr const char* NAME = "SoundDataHandler";
    static void freeObject(SoundData* data, Generator<SoundData>* gen);
    static size_t count() { return tables().objects.size(); }
    static size_t generatorCount() { return tables().generators.size(); }
};

// buffer 0: not built, or built from data that failed.
struct Sound {
    uint32_t buffer = 0;
    float gain = 0;
    float pitch = 0;
    float rolloff = 0;
};

class SoundGen {
public:
    SoundGen(std::string data, float g = 1.0f, float p = 1.0f, float r = 1.0f)
        : dataName(std::move(data)), gain(g), pitch(p), rolloff(r)
    {
    }
    Sound operator()();
    void deleteData(Sound sound);

    std::string dataName;
    float gain;
    float pitch;
    float rolloff;
};

// Names may repeat; a Sound is identified by its buffer.
class SoundHandler {
public:
    struct Tables {
        std::vector<std::string> names;
        std::vector<Sound> sounds;
        std::vector<int32_t> refs;
        std::vector<SoundGen*> generators;
    };
    static Tables& tables();

    // Always appends: a name installed n times has n entries.
    static void install(const std::string& name, SoundGen* generator);
    static Sound aquire(const std::string& name);
    static int find(Sound sound);
    static void release(Sound sound);
    static void remove(int index);
    static void removeByPrefix(const std::string& prefix);
    static void purge();
    static void clear();
    static void debug();
    static size_t count() { return tables().sounds.size(); }
    static size_t generatorCount() { return tables().generators.size(); }
    // Builds every entry that has a generator and no buffer yet; counts stay.
    static void preloadAll();
};

// Reads sound definitions ("Sound { Name = x ; File = path ; Gain = 1 ; }") and
// installs a loader per file and a SoundGen per record.
void readSoundFile(std::istream& in);

// The client's start-up registration: "whnoise", then the definition file (a
// missing file defines nothing more).
void registerSoundResources(const char* sfxPath = "data/sounds.sfx");
