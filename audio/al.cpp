/*
 * Turns play, stop and parameter requests into calls on a small pool of OpenAL sources. A PLAY
 * only puts the object in the active list. The next calc() ranks that list, takes sources from the
 * quiet end and starts what deserves one, so a request is heard one step later at best. The other
 * operations act at once on a held source and also store their value in the object, from which
 * calc() sets up a source it starts afresh. Everything here depends on init() having succeeded,
 * and shutdown() undoes it in an order set by who points to whom.
 */
#include "audio/al.h"

#include <AL/alut.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "audio/music.h"
#include "audio/node_pose.h"
#include "audio/sound.h"
#include "engine/engine.h"
#include "core/trace.h"

namespace AL {

bool available = false;
int32_t poolSize = MAX_SOURCES;
uint32_t sourcePool[MAX_SOURCES] = {};
bool sourceUsed[MAX_SOURCES] = {};
std::vector<SoundObj*> objects;
std::vector<SoundObj*> active;
std::vector<DelayedPlay> delayed;
Node* listener = nullptr;
Vec3 listenerVelocity;
float effectsVolume = 1.0f;
int32_t musicSource = -1;
Node* clickNode = nullptr;
SoundObj* clickObject = nullptr;

}  // namespace AL

namespace {

// Indexed by the value of Oper, so the order must stay the same as in the enum.
const char* const OPER_NAMES[] = {"PLAY",  "PLAY_DELAY", "STOP",    "PAUSE",
                                  "LOOPING", "NOT_LOOPING", "PITCH", "GAIN",
                                  "ROLLOFF", "REFERENCE_DISTANCE", "CHANGE_SOUND", "VOLUME"};

// The earliest due time on top.
bool laterDue(const AL::DelayedPlay& a, const AL::DelayedPlay& b) { return a.due > b.due; }

bool holdsSource(const SoundObj* obj) { return obj->source != AL::NO_SOURCE; }

// A fault report whose scope exists only when OpenAL has an error pending.
template <class Message>
void checkError(const char* scope, Message&& message)
{
    // alGetError also clears the error it returns. A check on entry therefore uses up older
    // errors, and the check on leaving reports what came up in between. The message is only
    // formatted when there is something to report.
    ALenum e = alGetError();
    if (e == AL_NO_ERROR)
        return;
    TraceScope trace(scope);
    trace << "Error: ";
    message(trace, AL::alErrorName(e));
    trace << std::endl;
}

// One plain failure line, "<what><error name>", when an error is pending.
void reportError(const char* what)
{
    ALenum e = alGetError();
    if (e == AL_NO_ERROR)
        return;
    TraceScope trace("AL::calc");
    trace << what << AL::alErrorName(e) << std::endl;
}

// Shortens a vector to maxLength and keeps its direction: (0, 400, 300) has length 500, so with a
// limit of 300 it is scaled by 0.6 to (0, 240, 180). A zero vector never enters the division.
Vec3 limitLength(Vec3 v, float maxLength)
{
    float l = v.length();
    if (l > maxLength)
        v *= maxLength / l;
    return v;
}

// Removes the first match and keeps the order of the rest; an object that is not in the list is no
// error, so STOP may be sent to a sound that is not active.
void eraseFrom(std::vector<SoundObj*>& list, SoundObj* obj)
{
    auto it = std::find(list.begin(), list.end(), obj);
    if (it != list.end())
        list.erase(it);
}

// Stops a pool source and takes its buffer off, so the buffer can be deleted later.
void stopAndDetach(ALuint source)
{
    // The stop must come first: OpenAL refuses to change the buffer of a source that is playing or
    // paused.
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
}

Vec3 soundVelocity(const AL::NodeMotion& m)
{
    // Distance moved in one game step divided by the length of the step. The limit keeps a node
    // that jumps across the map from producing an extreme Doppler shift.
    return limitLength((m.position - m.previousPosition) / TIMESTEP, AL::MAX_SPEED);
}

Vec3 soundDirection(const AL::NodeMotion& m)
{
    Vec3 d = -m.zAxis;
    float l = d.length();
    // A degenerate axis gives an undirected sound rather than NaNs.
    return l > 1e-6f ? d / l : Vec3{};
}

void setVector(ALuint source, ALenum param, const Vec3& v) { alSource3f(source, param, v.x, v.y, v.z); }

}  // namespace

const char* operName(Oper operation)
{
    // The range check covers integers cast to Oper, which could otherwise index past the table.
    int i = static_cast<int>(operation);
    return i >= 0 && i <= VOLUME ? OPER_NAMES[i] : "unknown";
}

namespace AL {

const char* alErrorName(ALenum code)
{
    switch (code) {
    case AL_NO_ERROR:
        return "AL_NO_ERROR";
    case AL_INVALID_NAME:
        return "AL_INVALID_NAME";
    case AL_INVALID_ENUM:
        return "AL_INVALID_ENUM";
    case AL_INVALID_VALUE:
        return "AL_INVALID_VALUE";
    case AL_INVALID_OPERATION:
        return "AL_INVALID_OPERATION";
    case AL_OUT_OF_MEMORY:
        return "AL_OUT_OF_MEMORY";
    default:
        return "unknown error";
    }
}

void init()
{
    TraceScope trace("AL::init");
    if (available)
        return;
    if (!alutInit(nullptr, nullptr)) {
        trace << "Error: " << "alutInit failed" << std::endl;
        // Nothing was generated: no source may ever be handed out.
        poolSize = 0;
        return;
    }
    available = true;
    // Drops any error left by the start-up, so that the first alGenSources is not blamed for it.
    alGetError();
    poolSize = MAX_SOURCES;
    for (int32_t i = 0; i < poolSize; ++i) {
        // Sources are generated one at a time so that a device with fewer of them still works: if
        // the sixth call fails, i is 5 and the pool consists of slots 0 to 4.
        alGenSources(1, &sourcePool[i]);
        ALenum e = alGetError();
        if (e != AL_NO_ERROR) {
            trace << "alGenSources: " << alErrorName(e) << std::endl;
            poolSize = i;
            break;
        }
    }
    for (bool& used : sourceUsed)
        used = false;
    objects.reserve(64);
    active.reserve(64);
    delayed.reserve(64);

    // Needs available to be true already, because addObject returns null without it.
    clickNode = newBareNode();
    clickObject = addObject(clickNode, "click");

    // The music comes last, since it draws its own source from the pool filled above.
    musicSource = -1;
    initMusic();
}

void shutdown()
{
    TraceScope trace("AL::shutdown");
    if (!available)
        return;
    // Both lists hold plain pointers into objects, so they are emptied before the objects are
    // deleted.
    active.clear();
    delayed.clear();
    while (!objects.empty()) {
        SoundObj* obj = objects.back();
        objects.pop_back();
        SoundHandler::release(Sound{obj->buffer, obj->gain, obj->pitch, obj->rolloff});
        delete obj;
    }
    clickObject = nullptr;
    // Deleted after the click object, whose owner pointer refers to this node.
    deleteNode(clickNode);
    clickNode = nullptr;

    // The music thread uses its source: it ends before the sources go.
    shutdownMusic();

    alDeleteSources(poolSize, sourcePool);
    alutExit();

    available = false;
    poolSize = MAX_SOURCES;
    for (bool& used : sourceUsed)
        used = false;
    musicSource = -1;
    listener = nullptr;
    listenerVelocity = Vec3{};
}

SoundObj* addObject(Node* owner, const char* soundName)
{
    if (!available)
        return nullptr;
    // An error left by the music thread is not this object's.
    alGetError();
    Sound s = SoundHandler::aquire(soundName ? soundName : "");
    // The values are positional and must follow the field order of SoundObj. A new object is
    // silent, holds no source, does not loop and is not in active until a PLAY arrives; its
    // reference distance and maximum gain start at 1.
    auto* obj = new SoundObj{NO_SOURCE, owner, false, false, true, 1.0f, s.gain, s.pitch,
                             s.rolloff, 1.0f, -1.0f, s.buffer, false};
    objects.push_back(obj);
    ALenum e = alGetError();
    if (e != AL_NO_ERROR) {
        TraceScope t("AL::addObject");
        t << "AL::addObject: " << alErrorName(e) << std::endl;
        return nullptr;
    }
    return obj;
}

void removeObject(SoundObj* obj)
{
    if (!obj || !available)
        return;
    eraseFrom(active, obj);
    size_t before = delayed.size();
    // Waiting plays of this object would otherwise reach calc() with a dangling pointer. Removing
    // from the middle destroys the heap order, so the heap is rebuilt if anything went.
    delayed.erase(std::remove_if(delayed.begin(), delayed.end(), [obj](const DelayedPlay& d) { return d.object == obj; }),
                  delayed.end());
    if (delayed.size() != before)
        std::make_heap(delayed.begin(), delayed.end(), laterDue);
    // Only an object still in the owning list is stopped and deleted. The searches compare
    // addresses and never read through the pointer, up to this point.
    auto it = std::find(objects.begin(), objects.end(), obj);
    if (it == objects.end())
        return;
    // Hands the source back to the pool while the object still exists.
    modifySoundObj(obj, STOP, true);
    objects.erase(std::find(objects.begin(), objects.end(), obj));
    delete obj;
}

// Gives out the first unused slot and marks it used, or returns NO_SOURCE when all are taken. The
// caller owns the source until freeSource.
uint32_t takeSource()
{
    for (int32_t i = 0; i < poolSize; ++i)
        if (!sourceUsed[i]) {
            sourceUsed[i] = true;
            return sourcePool[i];
        }
    return NO_SOURCE;
}

// Only clears the mark; the caller must have stopped the source before. An id that is not in the
// pool is ignored.
void freeSource(uint32_t source)
{
    for (int32_t i = 0; i < poolSize; ++i)
        if (sourcePool[i] == source) {
            sourceUsed[i] = false;
            return;
        }
}

// Estimates loudness at the listener with an inverse distance formula on the distance clamped
// between the reference and maximum distance. With reference 1, rolloff 1, gain 0.5 and distance 4
// the result is 1 / (1 + 3) * 0.5 = 0.125. effectsVolume is left out because it scales every
// object alike. The maximum distance is read from a held source, else 1000 is assumed.
void computePriority(SoundObj* obj)
{
    float maxDistance = 1000.0f;
    if (holdsSource(obj))
        alGetSourcef(obj->source, AL_MAX_DISTANCE, &maxDistance);
    float d = (nodeMotion(listener).position - nodeMotion(obj->owner).position).length();
    float ref = obj->referenceDistance;
    float r = std::min(std::max(d, ref), maxDistance);
    float p = ref / (ref + obj->rolloff * (r - ref)) * obj->gain;
    // Odd settings (a zero reference distance, a negative rolloff) must not break the sort.
    obj->priority = std::isfinite(p) ? p : 0.0f;
}

void calc()
{
    if (!available)
        return;

    // 1. Listener.
    if (listener) {
        NodeMotion m = nodeMotion(listener);
        Vec3 v = limitLength(listenerVelocity, MAX_SPEED);
        Vec3 at = -m.zAxis;
        // OpenAL expects the "at" vector followed by the "up" vector; forward is the negative z
        // axis.
        float orientation[6] = {at.x, at.y, at.z, m.yAxis.x, m.yAxis.y, m.yAxis.z};
        alListener3f(AL_POSITION, m.position.x, m.position.y, m.position.z);
        alListener3f(AL_VELOCITY, v.x, v.y, v.z);
        alListenerfv(AL_ORIENTATION, orientation);
        reportError("alListenerfv: ");
    }

    // 2. Delayed plays that are due.
    while (!delayed.empty() && Engine::simTime > delayed.front().due) {
        // Read before pop_heap, which moves another entry to the front. The restart flag lives in
        // the object, not in the entry, so the last PLAY_DELAY decides for all waiting plays of
        // that object.
        SoundObj* obj = delayed.front().object;
        std::pop_heap(delayed.begin(), delayed.end(), laterDue);
        delayed.pop_back();
        modifySoundObj(obj, PLAY, obj->delayedRestart);
    }

    // 3. Retire sounds that have ended by themselves.
    for (SoundObj* obj : objects) {
        if (!holdsSource(obj))
            continue;
        ALint state = 0;
        alGetSourcei(obj->source, AL_SOURCE_STATE, &state);
        // A priority of -1 marks a PLAY sent since the last ranking. Such a sound may be stopped
        // only because it is to restart, and retiring it here would lose the request. The cast to
        // 64 bits keeps a musicSource of -1 from matching any source id.
        if (state == AL_STOPPED && static_cast<int64_t>(obj->source) != musicSource && !obj->looping &&
            obj->priority != -1.0f) {
            modifySoundObj(obj, STOP, true);
            reportError("calc(), source stopping: ");
        }
        reportError("calc(), end loop: ");
    }

    // 4. Rank; paused sounds last, so they never keep a sounding one from its source.
    for (SoundObj* obj : active) {
        // Also overwrites the -1 mark, which has done its work by now.
        computePriority(obj);
        if (obj->paused)
            obj->priority = -FLT_MAX;
    }
    std::sort(active.begin(), active.end(), [](const SoundObj* a, const SoundObj* b) { return a->priority > b->priority; });

    // 5. Revoke: one source belongs to the music.
    size_t k = poolSize > 1 ? static_cast<size_t>(poolSize - 1) : 0;
    if (active.size() > k) {
        size_t keep = k;
        // Compacts the tail in place; keep never passes j, so no unread entry is overwritten. With
        // k = 15 and 18 active sounds of which only number 16 loops, it moves to slot 15 and the
        // list shrinks to 16.
        for (size_t j = k; j < active.size(); ++j) {
            SoundObj* obj = active[j];
            if (holdsSource(obj)) {
                stopAndDetach(obj->source);
                freeSource(obj->source);
                obj->source = NO_SOURCE;
                obj->playing = false;
            }
            // A one-shot that is not among the loudest is dropped; a loop waits its turn.
            if (obj->looping)
                active[keep++] = obj;
        }
        active.resize(keep);
    }

    // 6. Assign sources and update them.
    size_t n = std::min(k, active.size());
    for (size_t i = 0; i < n; ++i) {
        SoundObj* obj = active[i];
        // The tail has given up its sources by now, so the sounds kept here can find a free one. A
        // paused sound gets no new source but keeps the one it holds.
        if (!holdsSource(obj) && !obj->paused)
            obj->source = takeSource();
        if (!holdsSource(obj))
            continue;
        auto iterMessage = [obj, i](TraceScope& t, const char* error) {
            t << "(error, obj, i) = " << "(" << error << ", " << static_cast<const void*>(obj) << ", "
              << static_cast<int>(i) << ")";
        };
        checkError("Begin iter AL::calc", iterMessage);
        ALuint src = obj->source;
        NodeMotion m = nodeMotion(obj->owner);
        setVector(src, AL_POSITION, m.position);
        setVector(src, AL_VELOCITY, soundVelocity(m));
        setVector(src, AL_DIRECTION, soundDirection(m));
        if (!obj->paused) {
            ALint state = 0;
            alGetSourcei(src, AL_SOURCE_STATE, &state);
            if (state == AL_PLAYING) {
                // Repeated each step so that a change of effectsVolume reaches sounds that are
                // already playing.
                alSourcef(src, AL_GAIN, obj->gain * effectsVolume);
            } else {
                // A restart or a resume keeps what is bound, unless the sound changed.
                bool resume = obj->playing;
                if (resume) {
                    // A changed sound has had its buffer taken off the source, so the comparison
                    // fails and the new one is bound below.
                    ALint bound = 0;
                    alGetSourcei(src, AL_BUFFER, &bound);
                    resume = static_cast<uint32_t>(bound) == obj->buffer;
                }
                if (resume) {
                    alSourcef(src, AL_GAIN, obj->gain * effectsVolume);
                    alSourcePlay(src);
                } else {
                    if (state == AL_PAUSED)
                        alSourceStop(src);  // a buffer cannot be bound to a paused source
                    // The source may have served another object before, so every property is set
                    // again rather than only the buffer.
                    alSourcei(src, AL_BUFFER, static_cast<ALint>(obj->buffer));
                    alSourcei(src, AL_LOOPING, obj->looping ? AL_TRUE : AL_FALSE);
                    alSourcef(src, AL_MAX_GAIN, obj->maxGain);
                    alSourcef(src, AL_GAIN, obj->gain * effectsVolume);
                    alSourcef(src, AL_PITCH, obj->pitch);
                    alSourcef(src, AL_ROLLOFF_FACTOR, obj->rolloff);
                    alSourcef(src, AL_REFERENCE_DISTANCE, obj->referenceDistance);
                    alSourcePlay(src);
                    obj->playing = true;
                }
            }
        }
        checkError("End iter AL::calc", iterMessage);
    }
}

void playClick()
{
    if (!available || !clickObject)
        return;
    auto message = [](TraceScope& t, const char* error) { t << "error = " << error; };
    checkError("Entering playClick()", message);
    // Sets the previous pose too, so the click has no velocity and no Doppler shift.
    placeNode(clickNode, currentPose(listener));
    // With the restart flag, a quick second click cuts off the first instead of being swallowed by
    // it.
    modifySoundObj(clickObject, PLAY, true);
    checkError("Leaving playClick()", message);
}

}  // namespace AL

using AL::NO_SOURCE;

// Here verification matters only to PLAY and PLAY_DELAY, where true means start again from the
// beginning; the operations that take a number or a name fall through to default and do nothing.
void modifySoundObj(SoundObj* obj, Oper operation, bool verification)
{
    if (!obj || !AL::available)
        return;
    auto message = [obj, operation, verification](TraceScope& t, const char* error) {
        t << "(error, obj, operation, verification) = " << "(" << error << ", " << static_cast<const void*>(obj)
          << ", " << operName(operation) << ", " << verification << ")";
    };
    checkError("Entering modifySoundObj(SoundObj* obj, Oper operation, bool verification)", message);
    switch (operation) {
    case PLAY:
        obj->priority = -1.0f;
        if (obj->paused) {
            // Held and paused: resume it; without a source it starts afresh.
            obj->paused = false;
            obj->playing = holdsSource(obj);
        }
        // Stopping a running source makes calc() find it not playing and start it again from the
        // beginning. Without the flag a running sound carries on and a paused one resumes where it
        // stood.
        if (obj->playing && verification && holdsSource(obj))
            alSourceStop(obj->source);
        // Keeps an object from being listed twice, which would rank it twice and use up two
        // places.
        if (std::find(AL::active.begin(), AL::active.end(), obj) == AL::active.end())
            AL::active.push_back(obj);
        break;
    case PLAY_DELAY: {
        obj->delayedRestart = verification;
        // The delay is fixed by the distance at the time of the call: at 680.58 units the sound is
        // due 2 seconds later, however the nodes move meanwhile.
        float d = (AL::nodeMotion(obj->owner).position - AL::nodeMotion(AL::listener).position).length();
        AL::delayed.push_back({obj, Engine::simTime + d * AL::SECONDS_PER_UNIT});
        std::push_heap(AL::delayed.begin(), AL::delayed.end(), laterDue);
        break;
    }
    // Works on a sound without a source too; plays still waiting in delayed are left alone.
    case STOP:
        if (holdsSource(obj)) {
            stopAndDetach(obj->source);
            AL::freeSource(obj->source);
            obj->source = NO_SOURCE;
        }
        eraseFrom(AL::active, obj);
        obj->playing = false;
        obj->paused = false;
        break;
    // The object stays in active and may keep its source, so a later PLAY can resume in place.
    case PAUSE:
        if (holdsSource(obj))
            alSourcePause(obj->source);
        obj->playing = false;
        obj->paused = true;
        break;
    case LOOPING:
    case NOT_LOOPING:
        obj->looping = operation == LOOPING;
        if (holdsSource(obj))
            alSourcei(obj->source, AL_LOOPING, obj->looping ? AL_TRUE : AL_FALSE);
        break;
    default:
        break;
    }
    checkError("Leaving modifySoundObj(SoundObj* obj, Oper operation, bool verification)", message);
}

void modifySoundObj(SoundObj* obj, Oper operation, float val)
{
    if (!obj || !AL::available)
        return;
    // val is captured by reference, so the message on leaving shows the value after clamping.
    auto message = [obj, operation, &val](TraceScope& t, const char* error) {
        t << "(error, obj, operation, val) = " << "(" << error << ", " << static_cast<const void*>(obj) << ", "
          << operName(operation) << ", " << val << ")";
    };
    checkError("Entering modifySoundObj(SoundObj* obj, Oper operation, float val)", message);
    bool held = holdsSource(obj);
    switch (operation) {
    case PITCH:
        // Written as a negated comparison so that NaN is caught as well: NaN and 0.05 both become
        // 0.1, while 5 becomes 2 below.
        if (!(val >= 0.1f))
            val = 0.1f;
        if (val > 2.0f)
            val = 2.0f;
        if (held)
            alSourcef(obj->source, AL_PITCH, val);
        obj->pitch = val;
        break;
    case GAIN:
        if (!(val >= 0.0f))
            val = 0.0f;
        if (held)
            alSourcef(obj->source, AL_GAIN, val * AL::effectsVolume);
        // Stored without effectsVolume, which is applied anew whenever the source is set: gain 0.8
        // at an effects volume of 0.5 gives the source 0.4 and keeps 0.8 here.
        obj->gain = val;
        break;
    case ROLLOFF:
        if (held)
            alSourcef(obj->source, AL_ROLLOFF_FACTOR, val);
        obj->rolloff = val;
        break;
    case REFERENCE_DISTANCE:
        if (held)
            alSourcef(obj->source, AL_REFERENCE_DISTANCE, val);
        obj->referenceDistance = val;
        break;
    default:
        break;
    }
    checkError("Leaving modifySoundObj(SoundObj* obj, Oper operation, float val)", message);
}

// Swaps the sound under an existing object. Gain, pitch and rolloff come from the new sound, while
// looping and reference distance stay as they were.
void modifySoundObj(SoundObj* obj, Oper, const char* val)
{
    if (!obj || !AL::available)
        return;
    const char* name = val ? val : "";
    auto message = [obj, name](TraceScope& t, const char* error) {
        t << "(error, obj, operation, val) = " << "(" << error << ", " << static_cast<const void*>(obj) << ", "
          << "CHANGE_SOUND" << ", " << name << ")";
    };
    checkError("Entering modifySoundObj(SoundObj* obj, Oper operation, const char* val)", message);
    if (holdsSource(obj))
        stopAndDetach(obj->source);
    Sound s = SoundHandler::aquire(name);
    obj->gain = s.gain;
    obj->pitch = s.pitch;
    obj->rolloff = s.rolloff;
    obj->buffer = s.buffer;
    // A sound that was playing goes on with the new buffer at the next calc(). A paused or stopped
    // one stays silent until its next PLAY.
    if (obj->playing)
        modifySoundObj(obj, PLAY, true);
    checkError("Leaving modifySoundObj(SoundObj* obj, Oper operation, const char* val)", message);
}

void setMasterVol(float vol)
{
    if (!AL::available)
        return;
    auto message = [vol](TraceScope& t, const char* error) {
        t << "(error, vol) = " << "(" << error << ", " << vol << ")";
    };
    checkError("Entering setMasterVol()", message);
    // The listener gain scales every source, music included, whereas effectsVolume affects only
    // the sound objects.
    alListenerf(AL_GAIN, vol);
    checkError("Leaving setMasterVol()", message);
}
