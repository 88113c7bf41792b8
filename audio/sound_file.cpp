#include <cmath>
#include <fstream>

#include "audio/sound.h"
#include "core/strings.h"
#include "core/trace.h"

namespace {
struct SoundRecord {
    std::string name;
    std::string file;
    float gain = 1.0f;
    float pitch = 1.0f;
    float rolloff = 1.0f;
};

// Consumes the next non-blank character (a brace or a delimiter, never checked).
void skipOne(std::istream& in)
{
    skipWhitespace(in);
    in.get();
}

// A number value; false (stream left failed) when it is not one.
bool readNumber(std::istream& in, float& out)
{
    float v = readDelimitedFloat(in);
    if (in.fail() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

void dropRecord(const char* why, const SoundRecord& r)
{
    TraceScope trace("readSoundFile");
    trace << why << ", sound dropped: " << r.name << " " << r.file << std::endl;
}

void installRecord(const SoundRecord& r)
{
    // The file name becomes a path that is opened later.
    if (!isSafeRelativeName(r.file)) {
        dropRecord("bad file name", r);
        return;
    }
    SoundDataHandler::install(r.file, new SoundDataLoader(r.file));
    SoundHandler::install(r.name, new SoundGen(r.file, r.gain, r.pitch, r.rolloff));
}
}  // namespace

void readSoundFile(std::istream& in)
{
    while (true) {
        std::string word = readWord(in);
        if (word.empty())
            return;
        if (word != "Sound")
            continue;
        skipOne(in);
        SoundRecord r;
        bool good = true;
        while (good) {
            std::string key = readWord(in);
            if (key.empty())
                break;
            if (key == "Name")
                r.name = readDelimitedWord(in);
            else if (key == "File")
                r.file = readDelimitedWord(in);
            else if (key == "Gain")
                good = readNumber(in, r.gain);
            else if (key == "Pitch")
                good = readNumber(in, r.pitch);
            else if (key == "Rolloff")
                good = readNumber(in, r.rolloff);
            else
                skipBlock(in);
        }
        if (!good) {
            // The stream is failed now, which ends the file as well.
            dropRecord("bad number", r);
            return;
        }
        skipOne(in);
        installRecord(r);
    }
}

void registerSoundResources(const char* sfxPath)
{
    SoundDataHandler::install(std::string("whnoise"), new NoiseSoundGen);
    SoundHandler::install("whnoise", new SoundGen("whnoise", 1.0f, 1.0f, 1.0f));
    std::ifstream in(sfxPath ? sfxPath : "");
    if (in)
        readSoundFile(in);
}
