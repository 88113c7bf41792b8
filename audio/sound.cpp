/*
 * Turns sample data into OpenAL buffers and hands them out by name with reference counts.
 * Installing a name only records its generator; the first request for an entry, or a preload, runs
 * it, which borrows sample data from SoundDataHandler, uploads it and gives it back. Releasing a
 * sound lowers its count but leaves the buffer built. Purging frees uncounted buffers that a
 * generator can rebuild and keeps their entries, while removing or clearing drops entry, buffer
 * and generator together.
 */
#include "audio/sound.h"

#include <AL/alc.h>

#include <cstdlib>

#include "core/strings.h"
#include "core/trace.h"

// ---- sample data ------------------------------------------------------------------

void SoundDataGen::deleteData(SoundData* data) { delete data; }

SoundData* NoiseSoundGen::operator()()
{
    auto* bytes = new uint8_t[SIZE];
    for (int32_t i = 0; i < SIZE; ++i) {
        // Squaring folds the range -1..1 onto 0..1: a random 0 or 255 gives x = -1 or 1 and the
        // byte 120, while 127 gives x of about -0.004 and the byte 0.
        float x = 2.0f * static_cast<float>(std::rand() & 255) / 255.0f - 1.0f;
        bytes[i] = static_cast<uint8_t>(x * x * 120.0f);
    }
    auto* d = new SoundData;
    d->data = bytes;
    d->format = AL_FORMAT_MONO8;
    d->size = SIZE;
    d->frequency = 22050;
    d->loop = true;
    return d;
}

void NoiseSoundGen::deleteData(SoundData* data)
{
    if (!data)
        return;
    delete[] static_cast<uint8_t*>(data->data);
    delete data;
}

void SoundDataHandler::freeObject(SoundData* data, Generator<SoundData>* gen)
{
    // Samples come from different allocators (new[] here, ALUT for WAV files), so the generator
    // that built one must free it.
    if (auto* g = dynamic_cast<SoundDataGen*>(gen))
        g->deleteData(data);
    else
        delete data;
}

// ---- playable sounds ----------------------------------------------------------------

namespace {
// Without a context the device is gone, and its buffers with it.
bool haveContext() { return alcGetCurrentContext() != nullptr; }

void deleteBuffer(uint32_t buffer, const std::string& dataName)
{
    if (!haveContext())
        return;
    // Clears a stale error, so the check after the delete reports this call alone.
    alGetError();
    ALuint b = buffer;
    alDeleteBuffers(1, &b);
    ALenum e = alGetError();
    if (e != AL_NO_ERROR) {
        TraceScope trace("SoundGen::deleteData error");
        trace << "name: " << dataName << std::endl;
        trace << "deleting buffer, AL-error: " << static_cast<int>(e) << std::endl;
    }
}
}  // namespace

Sound SoundGen::operator()()
{
    alGetError();  // an error left by someone else is not ours
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    ALenum e = alGetError();
    if (e != AL_NO_ERROR) {
        TraceScope trace("SoundGen::operator() error");
        trace << "name: " << dataName << std::endl;
        trace << "generating buffer, AL-error: " << static_cast<int>(e) << std::endl;
        return Sound{};
    }
    SoundData* data = SoundDataHandler::aquire(dataName);
    if (!data) {
        // The buffer name was made before the data was asked for, so this early exit has to give
        // it back.
        alDeleteBuffers(1, &buffer);
        return Sound{};
    }
    alBufferData(buffer, data->format, data->data, data->size, data->frequency);
    e = alGetError();
    // alBufferData has copied the samples by now, so the loan can end here.
    SoundDataHandler::release(data);
    if (e != AL_NO_ERROR) {
        TraceScope trace("SoundGen::operator() error");
        trace << "name: " << dataName << std::endl;
        trace << "uploading buffer data, AL-error: " << static_cast<int>(e) << std::endl;
        // The buffer holds nothing playable; keeping it would only leak it.
        alDeleteBuffers(1, &buffer);
        // Buffer 0 marks the entry as not built, so the next aquire of it runs the generator
        // again.
        return Sound{0, gain, pitch, rolloff};
    }
    return Sound{buffer, gain, pitch, rolloff};
}

void SoundGen::deleteData(Sound sound)
{
    if (sound.buffer)
        deleteBuffer(sound.buffer, dataName);
}

SoundHandler::Tables& SoundHandler::tables()
{
    // Built at the first call, so the tables exist whichever code installs first.
    static Tables t;
    return t;
}

// The tables take ownership of the generator and delete it with its entry, so each entry needs an
// object of its own.
void SoundHandler::install(const std::string& name, SoundGen* generator)
{
    auto& t = tables();
    t.names.push_back(name);
    t.sounds.push_back(Sound{});
    t.refs.push_back(0);
    t.generators.push_back(generator);
}

Sound SoundHandler::aquire(const std::string& name)
{
    auto& t = tables();
    // At most a handful of entries share a name; count, then walk to the pick.
    size_t matches = 0;
    for (const auto& n : t.names)
        if (n == name)
            ++matches;
    if (matches == 0) {
        TraceScope trace("SoundHandler::aquire() - no such name");
        trace << name << std::endl;
        return Sound{};
    }
    // With three matches and pick 1, the first match lowers pick to 0 and the second ends the
    // walk. Other names never reach the decrement, and pick stays below matches, so the loop ends
    // without a bounds check.
    size_t pick = static_cast<size_t>(std::rand()) % matches;
    size_t i = 0;
    for (;; ++i)
        if (t.names[i] == name && pick-- == 0)
            break;
    if (t.sounds[i].buffer == 0) {
        if (!t.generators[i]) {
            TraceScope trace("SoundHandler::aquire(name) - no object or generator");
            trace << name << std::endl;
            return Sound{};
        }
        t.sounds[i] = (*t.generators[i])();
    }
    ++t.refs[i];
    return t.sounds[i];
}

int SoundHandler::find(Sound sound)
{
    auto& t = tables();
    for (size_t i = 0; i < t.sounds.size(); ++i)
        if (t.sounds[i].buffer == sound.buffer)
            return static_cast<int>(i);
    return -1;
}

void SoundHandler::release(Sound sound)
{
    // Must come before find: 0 would match the first entry that has no buffer yet.
    if (sound.buffer == 0) {
        TraceScope trace("SoundHandler::release(object) - null object");
        return;
    }
    int i = find(sound);
    if (i < 0) {
        TraceScope trace("SoundHandler::release(object) - no such object");
        return;
    }
    if (--tables().refs[static_cast<size_t>(i)] < 0) {
        TraceScope trace("SoundHandler::release(object) - negative references");
    }
}

// Takes an entry out whatever its reference count. The four tables run in parallel, so one index
// must be erased from all of them or names and buffers would no longer belong together.
void SoundHandler::remove(int index)
{
    auto& t = tables();
    if (index < 0 || static_cast<size_t>(index) >= t.names.size())
        return;
    size_t i = static_cast<size_t>(index);
    Sound s = t.sounds[i];
    SoundGen* g = t.generators[i];
    // The generator frees the buffer, so this has to happen before it is deleted below.
    if (s.buffer) {
        if (g)
            g->deleteData(s);
        else
            deleteBuffer(s.buffer, t.names[i]);
    }
    t.names.erase(t.names.begin() + index);
    t.sounds.erase(t.sounds.begin() + index);
    t.refs.erase(t.refs.begin() + index);
    t.generators.erase(t.generators.begin() + index);
    delete g;
}

void SoundHandler::removeByPrefix(const std::string& prefix)
{
    auto& t = tables();
    for (size_t i = 0; i < t.names.size();) {
        // After a removal the next entry has moved into slot i, so i advances only past entries
        // that stay.
        if (startsWith(prefix, t.names[i]))
            remove(static_cast<int>(i));
        else
            ++i;
    }
}

void SoundHandler::purge()
{
    auto& t = tables();
    // An entry without a generator keeps its buffer, since nothing could build it again.
    for (size_t i = 0; i < t.names.size(); ++i)
        if (t.refs[i] == 0 && t.sounds[i].buffer != 0 && t.generators[i]) {
            t.generators[i]->deleteData(t.sounds[i]);
            // Zeroed only after deleteData has read it; aquire and preloadAll take 0 as the sign
            // to rebuild.
            t.sounds[i].buffer = 0;
        }
}

void SoundHandler::clear()
{
    Tables old;
    // Swapping first leaves the registry empty and usable while the old entries are freed.
    std::swap(old, tables());
    for (size_t i = 0; i < old.names.size(); ++i) {
        if (old.sounds[i].buffer) {
            if (old.generators[i])
                old.generators[i]->deleteData(old.sounds[i]);
            else
                deleteBuffer(old.sounds[i].buffer, old.names[i]);
        }
        delete old.generators[i];
    }
}

void SoundHandler::debug()
{
    TraceScope trace("SoundHandler::debug");
    auto& t = tables();
    for (size_t i = 0; i < t.names.size(); ++i)
        trace << static_cast<int>(i) << " " << t.names[i] << " " << t.sounds[i].buffer << " " << t.refs[i]
              << std::endl;
}

void SoundHandler::preloadAll()
{
    if (!haveContext()) {
        TraceScope trace("SoundHandler::preloadAll");
        trace << "no audio device, nothing built" << std::endl;
        return;
    }
    auto& t = tables();
    for (size_t i = 0; i < t.names.size(); ++i)
        if (t.sounds[i].buffer == 0 && t.generators[i])
            t.sounds[i] = (*t.generators[i])();
}
