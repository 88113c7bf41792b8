// The WAV loader of ALUT is deprecated but the one that reports what this game
// needs; its two calls live here alone (this file builds without the deprecation
// warning).
#include <AL/alut.h>

#include "audio/sound.h"
#include "core/trace.h"

SoundData* SoundDataLoader::operator()()
{
    auto* d = new SoundData;
    ALenum format = 0;
    void* data = nullptr;
    ALsizei size = 0;
    ALsizei frequency = 0;
    ALboolean loop = AL_FALSE;
    // ALUT takes a mutable name; give it a copy.
    std::string name = file;
    alutLoadWAVFile(reinterpret_cast<ALbyte*>(name.data()), &format, &data, &size, &frequency, &loop);
    if (!data || size <= 0) {
        if (data)
            alutUnloadWAV(format, data, size, frequency);
        delete d;
        TraceScope trace("SoundDataLoader::operator() error");
        trace << "while loading " << file << std::endl;
        return nullptr;
    }
    d->data = data;
    d->format = format;
    d->size = size;
    d->frequency = frequency;
    d->loop = loop != AL_FALSE;
    return d;
}

void SoundDataLoader::deleteData(SoundData* d)
{
    if (!d)
        return;
    if (d->data)
        alutUnloadWAV(d->format, d->data, d->size, d->frequency);
    delete d;
}
