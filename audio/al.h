#pragma once
// AL: the client's sound module. A fixed pool of OpenAL sources is shared out once
// per game step among the positioned sounds (SoundObj) that want to be heard,
// loudest first; the music stream keeps one source of its own. Game code only
// creates sound objects and sends them operations.
//
// Main thread only, except the music (see music.h).

#include <AL/al.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/math.h"

class Node;

// Operations on sound objects and on the music; the values are fixed.
enum Oper : int {
    PLAY = 0,
    PLAY_DELAY = 1,
    STOP = 2,
    PAUSE = 3,
    LOOPING = 4,
    NOT_LOOPING = 5,
    PITCH = 6,
    GAIN = 7,
    ROLLOFF = 8,
    REFERENCE_DISTANCE = 9,
    CHANGE_SOUND = 10,
    VOLUME = 11,
};
// "PLAY", "PLAY_DELAY", ...; "unknown" for any other value.
const char* operName(Oper operation);

// One positioned sound instance; created and deleted by AL only.
struct SoundObj {
    uint32_t source;          // the pool source held now, or AL::NO_SOURCE
    Node* owner;              // followed, not owned
    bool playing;             // its source was started and not stopped or paused since
    bool looping;
    bool delayedRestart;      // restart flag of the last PLAY_DELAY
    float maxGain;
    float gain;               // before AL::effectsVolume
    float pitch;
    float rolloff;
    float referenceDistance;
    float priority;           // audibility at the listener; -1 = play requested, not yet ranked
    uint32_t buffer;
    bool paused;              // kept silent (and unstarted) until the next PLAY
};

namespace AL {

constexpr uint32_t NO_SOURCE = 314012;
constexpr int MAX_SOURCES = 16;

// Seconds that sound needs per unit of distance (340.29 units a second).
constexpr float SECONDS_PER_UNIT = 0.0029386699f;
// Longest velocity handed to OpenAL.
constexpr float MAX_SPEED = 300.0f;

struct DelayedPlay {
    SoundObj* object;
    float due;  // Engine::simTime seconds
};

extern bool available;  // OpenAL came up; when false every operation does nothing
extern int32_t poolSize;
extern uint32_t sourcePool[MAX_SOURCES];
extern bool sourceUsed[MAX_SOURCES];
extern std::vector<SoundObj*> objects;  // owning, in order of creation
extern std::vector<SoundObj*> active;   // want to be heard; sorted by priority each step
extern std::vector<DelayedPlay> delayed;  // min-heap on due time
extern Node* listener;
extern Vec3 listenerVelocity;
extern float effectsVolume;
extern int32_t musicSource;  // -1 until the music took a source; NO_SOURCE when none was free
extern Node* clickNode;
extern SoundObj* clickObject;

// Starts OpenAL, the pool, the click and the music stream (not the music thread).
void init();
// Releases every sound object's sound, stops the music thread, frees the pool, ends OpenAL.
void shutdown();

// A sound object on the node for a registered sound name; null when OpenAL failed.
// An unknown name gives an object that plays nothing.
SoundObj* addObject(Node* owner, const char* soundName);
void removeObject(SoundObj* object);

// Once per game step: listener, due delayed plays, finished sounds, ranking and sources.
void calc();
void computePriority(SoundObj* object);

// The menu click, heard at the listener.
void playClick();

uint32_t takeSource();
void freeSource(uint32_t source);

const char* alErrorName(ALenum code);

}  // namespace AL

void modifySoundObj(SoundObj* obj, Oper operation, bool verification);
void modifySoundObj(SoundObj* obj, Oper operation, float val);
inline void modifySoundObj(SoundObj* obj, Oper operation, double val)
{
    modifySoundObj(obj, operation, static_cast<float>(val));
}
// Always CHANGE_SOUND: a new sound of that name, whatever operation says.
void modifySoundObj(SoundObj* obj, Oper operation, const char* val);

// Listener gain (the master volume, 0..1).
void setMasterVol(float vol);
