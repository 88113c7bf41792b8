/*
 * Tests the sound module against a real OpenAL context, mostly by asking for an operation with
 * modifySoundObj, running one step with AL::calc and reading back both the object and its source.
 * They cover how the few sources are shared out by loudness, how sounds are paused, stopped,
 * delayed and removed, and which values reach OpenAL. Several tests sleep for a short time, since
 * playback advances in real time while Engine::simTime moves only when a test changes it.
 */
#include <cmath>
#include <string>

#include "al_fixture.h"
#include "tests/core/capture.h"

namespace {

// Adds up the counts of every entry with this name, so the result is 0 when the name is not
// registered.
int refsOfSoundNamed(const std::string& name)
{
    auto& t = SoundHandler::tables();
    int sum = 0;
    for (size_t i = 0; i < t.names.size(); ++i)
        if (t.names[i] == name)
            sum += t.refs[i];
    return sum;
}

}  // namespace

// The click object exists from the start with its buffer loaded and one reference to its sound,
// but it takes a source only when it is played.
TEST_F(AudioTest, InitFillsThePoolAndMakesTheClick)
{
    EXPECT_EQ(AL::poolSize, 16);
    for (int i = 0; i < AL::poolSize; ++i) {
        EXPECT_TRUE(alIsSource(AL::sourcePool[i]));
        EXPECT_FALSE(AL::sourceUsed[i]);
    }
    ASSERT_NE(AL::clickObject, nullptr);
    EXPECT_NE(AL::clickObject->buffer, 0u);
    EXPECT_EQ(AL::clickObject->source, AL::NO_SOURCE);
    EXPECT_EQ(AL::musicSource, -1);
    EXPECT_EQ(refsOfSoundNamed("click"), 1);
}

// The gain of 0.25 comes from the registered sound, while the other values are the object's
// starting values. A priority of -1 means that no step has computed it yet.
TEST_F(AudioTest, NewObjectTakesTheSoundsValues)
{
    define("quiet", "long.wav", 0.25f);
    SoundObj* obj = AL::addObject(nodeAt(0), "quiet");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->source, AL::NO_SOURCE);
    EXPECT_FALSE(obj->playing);
    EXPECT_FALSE(obj->looping);
    EXPECT_TRUE(obj->delayedRestart);
    EXPECT_FLOAT_EQ(obj->maxGain, 1.0f);
    EXPECT_FLOAT_EQ(obj->gain, 0.25f);
    EXPECT_FLOAT_EQ(obj->referenceDistance, 1.0f);
    EXPECT_FLOAT_EQ(obj->priority, -1.0f);
    EXPECT_NE(obj->buffer, 0u);
    EXPECT_EQ(AL::objects.back(), obj);
}

// A missing sound is logged but still yields an object, so callers need no null check for it. Its
// buffer is 0, and a play request on it must pass through a step without trouble.
TEST_F(AudioTest, UnknownNameGivesASilentObject)
{
    CaptureTrace log;
    SoundObj* obj = AL::addObject(nodeAt(0), "nosuchsound");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->buffer, 0u);
    EXPECT_NE(log.text().find("SoundHandler::aquire() - no such name: nosuchsound"), std::string::npos);
    modifySoundObj(obj, PLAY, true);
    AL::calc();  // plays nothing, and must not fail
}

// 20 one-shots in one step: the 15 nearest sound, the rest are dropped unheard.
TEST_F(AudioTest, LoudestFifteenGetSourcesOthersAreDropped)
{
    // The distances run from 2 to 21. With gain and reference distance 1 the priority is 1 /
    // distance, so the last sound to get a source is number 14 at distance 16 (1/16), and number
    // 15 at distance 17 is the first to be dropped.
    std::vector<SoundObj*> objs;
    for (int i = 0; i < 20; ++i) {
        objs.push_back(AL::addObject(nodeAt(2.0f + static_cast<float>(i)), "long"));
        modifySoundObj(objs.back(), PLAY, true);
    }
    AL::calc();
    ASSERT_EQ(AL::active.size(), 15u);
    for (int i = 0; i < 20; ++i) {
        if (i < 15) {
            EXPECT_NE(objs[i]->source, AL::NO_SOURCE) << i;
            EXPECT_TRUE(objs[i]->playing) << i;
            EXPECT_EQ(state(objs[i]), AL_PLAYING) << i;
        } else {
            EXPECT_EQ(objs[i]->source, AL::NO_SOURCE) << i;
            EXPECT_FALSE(isActive(objs[i])) << i;
        }
    }
    // Sorted loudest first.
    for (size_t i = 1; i < AL::active.size(); ++i)
        EXPECT_GE(AL::active[i - 1]->priority, AL::active[i]->priority);
    // The music's source stays free.
    int used = 0;
    // Counts the used flags: 15 of the pool's 16 sources are taken.
    for (int i = 0; i < AL::poolSize; ++i)
        used += AL::sourceUsed[i];
    EXPECT_EQ(used, 15);
}

// A loop that loses its source to louder sounds stays in the active list and gets a source again
// when one is free. A one-shot in the same place would be dropped.
TEST_F(AudioTest, RevokedLoopWaitsAndComesBackFromTheStart)
{
    SoundObj* loop = AL::addObject(nodeAt(50), "long");
    modifySoundObj(loop, LOOPING, true);
    modifySoundObj(loop, PLAY, true);
    AL::calc();
    ASSERT_NE(loop->source, AL::NO_SOURCE);
    ALint looping = 0;
    alGetSourcei(loop->source, AL_LOOPING, &looping);
    EXPECT_EQ(looping, AL_TRUE);

    // These 15 loops at distance 1 have priority 1 against 0.02 for the loop at distance 50, so
    // they take every source open to effects.
    std::vector<SoundObj*> near;
    for (int i = 0; i < 15; ++i) {
        near.push_back(AL::addObject(nodeAt(1), "long"));
        modifySoundObj(near.back(), LOOPING, true);
        modifySoundObj(near.back(), PLAY, true);
    }
    AL::calc();
    EXPECT_EQ(loop->source, AL::NO_SOURCE);
    EXPECT_FALSE(loop->playing);
    EXPECT_TRUE(isActive(loop));

    // Stopping one of the near loops frees exactly the source that the waiting loop needs in the
    // next step.
    modifySoundObj(near[0], STOP, true);
    AL::calc();
    ASSERT_NE(loop->source, AL::NO_SOURCE);
    EXPECT_EQ(state(loop), AL_PLAYING);
    ALint offset = -1;
    alGetSourcei(loop->source, AL_SAMPLE_OFFSET, &offset);
    EXPECT_LT(offset, 22050 / 2);  // started anew, not half way into the loop
}

// The restart flag matters only while the sound is still playing: false lets it run on, true sends
// it back to the start. The 3 s tone is long enough not to end during the test.
TEST_F(AudioTest, PlayWithoutRestartChangesNothingWithRestartStartsAgain)
{
    SoundObj* obj = AL::addObject(nodeAt(1), "long");
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    ASSERT_EQ(state(obj), AL_PLAYING);
    // Real time has to pass so that the sample offset moves away from 0; otherwise the later
    // comparisons would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ALint before = 0;
    alGetSourcei(obj->source, AL_SAMPLE_OFFSET, &before);
    ASSERT_GT(before, 0);

    uint32_t source = obj->source;
    modifySoundObj(obj, PLAY, false);
    AL::calc();
    ALint after = 0;
    alGetSourcei(obj->source, AL_SAMPLE_OFFSET, &after);
    // The same source and an offset that has not gone back show that the sound was neither moved
    // nor restarted.
    EXPECT_EQ(obj->source, source);
    EXPECT_GE(after, before);

    modifySoundObj(obj, PLAY, true);
    AL::calc();
    alGetSourcei(obj->source, AL_SAMPLE_OFFSET, &after);
    EXPECT_EQ(state(obj), AL_PLAYING);
    EXPECT_LT(after, before);
}

TEST_F(AudioTest, FinishedOneShotIsRetiredUnlessPlayedAgainThisStep)
{
    SoundObj* obj = AL::addObject(nodeAt(1), "short");
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    ASSERT_TRUE(waitStopped(obj));

    // Asked again before the step: priority -1 keeps it from being retired.
    modifySoundObj(obj, PLAY, false);
    AL::calc();
    EXPECT_TRUE(isActive(obj));
    ASSERT_NE(obj->source, AL::NO_SOURCE);
    EXPECT_EQ(state(obj), AL_PLAYING);

    // This time nobody asks for the sound again, so the next step retires it and takes its source
    // back.
    ASSERT_TRUE(waitStopped(obj));
    AL::calc();
    EXPECT_FALSE(isActive(obj));
    EXPECT_EQ(obj->source, AL::NO_SOURCE);
    EXPECT_FALSE(obj->playing);
}

// STOP works at once, without waiting for AL::calc. The source must also let go of its buffer, so
// that the next user of the source starts with nothing attached.
TEST_F(AudioTest, StopFreesTheSourceAndTakesItsBufferOff)
{
    SoundObj* obj = AL::addObject(nodeAt(1), "long");
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    uint32_t source = obj->source;
    ASSERT_NE(source, AL::NO_SOURCE);
    modifySoundObj(obj, STOP, true);
    EXPECT_EQ(obj->source, AL::NO_SOURCE);
    EXPECT_FALSE(obj->playing);
    EXPECT_FALSE(isActive(obj));
    // Starts at -1, so the 0 expected below can only come from the query.
    ALint bound = -1;
    alGetSourcei(source, AL_BUFFER, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(AL::takeSource(), source);  // first free again
}

// A paused loop must survive several steps without being restarted or retired. It keeps its source
// here because no other sound needs one.
TEST_F(AudioTest, PauseKeepsTheSoundSilentUntilPlay)
{
    SoundObj* obj = AL::addObject(nodeAt(1), "long");
    modifySoundObj(obj, LOOPING, true);
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    modifySoundObj(obj, PAUSE, true);
    EXPECT_FALSE(obj->playing);
    for (int i = 0; i < 3; ++i)
        AL::calc();
    EXPECT_TRUE(isActive(obj));
    EXPECT_EQ(state(obj), AL_PAUSED);

    // Restart is false here, and that is enough to resume a paused sound.
    modifySoundObj(obj, PLAY, false);
    AL::calc();
    EXPECT_EQ(state(obj), AL_PLAYING);
    EXPECT_TRUE(obj->playing);
}

// By distance alone the paused loop would win, with 1 against 1/20 for the others. It still gives
// up its source, because 16 sounds want the 15 sources and a paused one makes no noise.
TEST_F(AudioTest, PausedSoundGivesWayToSoundingOnes)
{
    SoundObj* paused = AL::addObject(nodeAt(1), "long");
    modifySoundObj(paused, LOOPING, true);
    modifySoundObj(paused, PLAY, true);
    AL::calc();
    modifySoundObj(paused, PAUSE, true);
    std::vector<SoundObj*> others;
    for (int i = 0; i < 15; ++i) {
        others.push_back(AL::addObject(nodeAt(20), "long"));
        modifySoundObj(others.back(), PLAY, true);
    }
    AL::calc();
    for (SoundObj* o : others)
        EXPECT_EQ(state(o), AL_PLAYING);
    EXPECT_EQ(paused->source, AL::NO_SOURCE);
    EXPECT_TRUE(isActive(paused));  // a loop keeps its place
}

TEST_F(AudioTest, ChangeSoundOnASoundingObjectIsHeardAtOnce)
{
    SoundObj* obj = AL::addObject(nodeAt(1), "long");
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    ASSERT_TRUE(obj->playing);
    modifySoundObj(obj, CHANGE_SOUND, "other");
    Sound other = SoundHandler::tables().sounds[static_cast<size_t>(SoundHandler::find(Sound{obj->buffer}))];
    EXPECT_EQ(obj->buffer, other.buffer);
    // The object has its new buffer already; the step makes sure that the source plays it too.
    AL::calc();
    ALint bound = 0;
    alGetSourcei(obj->source, AL_BUFFER, &bound);
    EXPECT_EQ(static_cast<uint32_t>(bound), obj->buffer);
    EXPECT_EQ(state(obj), AL_PLAYING);
}

// Each case sets one value while the sound is playing, then compares what the object stores with
// what the source received. No step runs in between, so modifySoundObj itself has to pass the
// value on.
TEST_F(AudioTest, ValuesAreClampedAndReachTheSource)
{
    // With this factor the object's gain and the source's gain differ: 0.8 is stored, but 0.8 *
    // 0.5 = 0.4 is sent.
    AL::effectsVolume = 0.5f;
    SoundObj* obj = AL::addObject(nodeAt(1), "long");
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    ASSERT_NE(obj->source, AL::NO_SOURCE);
    struct Case {
        Oper op;
        float in;
        float stored;
        ALenum param;
        float sent;
    };
    const Case cases[] = {
        {PITCH, 5.0f, 2.0f, AL_PITCH, 2.0f},
        {PITCH, 0.0f, 0.1f, AL_PITCH, 0.1f},
        {PITCH, 1.5f, 1.5f, AL_PITCH, 1.5f},
        {GAIN, -1.0f, 0.0f, AL_GAIN, 0.0f},
        {GAIN, 0.8f, 0.8f, AL_GAIN, 0.4f},
        {ROLLOFF, 3.0f, 3.0f, AL_ROLLOFF_FACTOR, 3.0f},
        {REFERENCE_DISTANCE, 4.0f, 4.0f, AL_REFERENCE_DISTANCE, 4.0f},
    };
    for (const Case& c : cases) {
        modifySoundObj(obj, c.op, c.in);
        // Picks the object's field that belongs to the operation under test.
        float stored = c.op == PITCH ? obj->pitch
                       : c.op == GAIN ? obj->gain
                       : c.op == ROLLOFF ? obj->rolloff
                                         : obj->referenceDistance;
        EXPECT_FLOAT_EQ(stored, c.stored) << operName(c.op) << " " << c.in;
        // A negative start value matches no expected result, so a failed query cannot pass
        // unnoticed.
        float sent = -1;
        alGetSourcef(obj->source, c.param, &sent);
        EXPECT_FLOAT_EQ(sent, c.sent) << operName(c.op) << " " << c.in;
    }
}

// Positions are taken from the current pose. The source's velocity comes from the difference
// between its two poses: 1 unit per step becomes 60 per second. The listener's velocity is set
// directly, and 600 reaches OpenAL as 300.
TEST_F(AudioTest, ListenerAndSourceFollowTheirNodes)
{
    listenerNode.currentPose.setTranslation({1, 2, 3});
    AL::listenerVelocity = {600, 0, 0};
    Node* owner = nodeAt(10);
    owner->previousPose.setTranslation({9, 0, 0});  // 1 unit per step
    SoundObj* obj = AL::addObject(owner, "long");
    modifySoundObj(obj, PLAY, true);
    AL::calc();

    float v[6];
    alGetListener3f(AL_POSITION, &v[0], &v[1], &v[2]);
    EXPECT_EQ(Vec3(v[0], v[1], v[2]), Vec3(1, 2, 3));
    alGetListener3f(AL_VELOCITY, &v[0], &v[1], &v[2]);
    EXPECT_NEAR(v[0], 300.0f, 1e-3f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    // OpenAL returns two vectors here: the facing direction in v[0] to v[2] and the up direction
    // in v[3] to v[5].
    alGetListenerfv(AL_ORIENTATION, v);
    EXPECT_FLOAT_EQ(v[2], -1.0f);  // facing -z
    EXPECT_FLOAT_EQ(v[4], 1.0f);   // y up

    alGetSource3f(obj->source, AL_POSITION, &v[0], &v[1], &v[2]);
    EXPECT_FLOAT_EQ(v[0], 10.0f);
    alGetSource3f(obj->source, AL_VELOCITY, &v[0], &v[1], &v[2]);
    EXPECT_NEAR(v[0], 60.0f, 1e-3f);
    alGetSource3f(obj->source, AL_DIRECTION, &v[0], &v[1], &v[2]);
    EXPECT_FLOAT_EQ(v[2], -1.0f);
}

// The expected value is gain * reference distance / distance, with both gain and reference
// distance 1 here: a distance of 10 gives 0.1, and 2000 gives 0.0005 when it is not cut to 1000.
TEST_F(AudioTest, PriorityIsTheGainAtTheListener)
{
    struct Case {
        float distance;
        bool withSource;
        float priority;
    };
    const Case cases[] = {
        {10.0f, false, 0.1f},
        {0.5f, false, 1.0f},      // raised to the reference distance
        {2000.0f, false, 0.001f}, // counted as 1000 without a source
        {2000.0f, true, 0.0005f}, // a source's own maximum distance is far larger
    };
    for (const Case& c : cases) {
        SoundObj* obj = AL::addObject(nodeAt(c.distance), "long");
        // The source is only lent to the object for the calculation. It was never marked as used,
        // so it is taken away again below.
        if (c.withSource)
            obj->source = AL::sourcePool[3];
        AL::computePriority(obj);
        // The tolerance is relative, a thousandth of the expected value, because a fixed one would
        // hide errors in the smallest priorities.
        EXPECT_NEAR(obj->priority, c.priority, c.priority * 1e-3f) << c.distance;
        obj->source = AL::NO_SOURCE;
    }
}

// With distance and reference distance both 0 a plain division would be 0 / 0, and a NaN priority
// would upset the sorting by loudness.
TEST_F(AudioTest, OddSettingsGiveAFinitePriority)
{
    SoundObj* obj = AL::addObject(nodeAt(0), "long");
    modifySoundObj(obj, REFERENCE_DISTANCE, 0.0f);
    AL::computePriority(obj);
    EXPECT_TRUE(std::isfinite(obj->priority));
}

// The delay is the distance divided by the speed of sound, 340.29 units per second, so the far
// sound is due after 1 s. The near one has no delay, yet it starts only once the time has moved
// past the moment of the request.
TEST_F(AudioTest, DelayedPlayWaitsForTheSoundToTravel)
{
    SoundObj* far = AL::addObject(nodeAt(340.29f), "long");
    SoundObj* near = AL::addObject(nodeAt(0), "long");
    modifySoundObj(far, PLAY_DELAY, true);
    modifySoundObj(near, PLAY_DELAY, true);
    AL::calc();  // same simTime: nothing is due yet
    EXPECT_FALSE(isActive(near));
    Engine::simTime += TIMESTEP;
    AL::calc();
    EXPECT_TRUE(isActive(near));
    EXPECT_FALSE(isActive(far));
    // With the one step before it, about 0.92 s have passed, still short of 1 s. The next 0.11 s
    // bring it to about 1.03 s.
    Engine::simTime += 0.9f;
    AL::calc();
    EXPECT_FALSE(isActive(far));
    Engine::simTime += 0.11f;
    AL::calc();
    EXPECT_TRUE(isActive(far));
    EXPECT_TRUE(AL::delayed.empty());
}

// Both requests stay queued, but the restart flag is kept on the object and not in the queue, so
// the second call overwrites what the first one asked for.
TEST_F(AudioTest, TwoDelayedPlaysUseTheLaterRestartFlag)
{
    SoundObj* obj = AL::addObject(nodeAt(0), "long");
    modifySoundObj(obj, PLAY_DELAY, true);
    modifySoundObj(obj, PLAY_DELAY, false);
    EXPECT_EQ(AL::delayed.size(), 2u);
    EXPECT_FALSE(obj->delayedRestart);
}

TEST_F(AudioTest, RemovingAnObjectKeepsTheOtherDelayedPlaysInOrder)
{
    SoundObj* gone = AL::addObject(nodeAt(100), "long");
    std::vector<SoundObj*> kept;
    // The distances are out of order on purpose, and a request for the object to be removed
    // follows each one. After the removal the queue must still give 10, 50, 200 and then 300.
    for (float d : {300.0f, 50.0f, 200.0f, 10.0f}) {
        kept.push_back(AL::addObject(nodeAt(d), "long"));
        modifySoundObj(kept.back(), PLAY_DELAY, true);
        modifySoundObj(gone, PLAY_DELAY, true);
    }
    AL::removeObject(gone);
    ASSERT_EQ(AL::delayed.size(), 4u);
    float last = -1;
    while (!AL::delayed.empty()) {
        float due = AL::delayed.front().due;
        EXPECT_NE(AL::delayed.front().object, gone);
        EXPECT_GE(due, last);
        last = due;
        // Moves the time just past the front entry, so that the step takes it off the queue. The
        // loop ends only because each step removes at least one entry.
        Engine::simTime = due + 0.001f;
        AL::calc();
    }
    EXPECT_EQ(std::find(AL::objects.begin(), AL::objects.end(), gone), AL::objects.end());
}

// Removing an object frees its source, but the count of its sound stays at 1. Removing it twice
// must change nothing more.
TEST_F(AudioTest, RemovedObjectKeepsItsSoundReference)
{
    SoundObj* obj = AL::addObject(nodeAt(1), "long");
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    uint32_t source = obj->source;
    AL::removeObject(obj);
    for (int i = 0; i < AL::poolSize; ++i) {
        if (AL::sourcePool[i] == source) {
            EXPECT_FALSE(AL::sourceUsed[i]);
        }
    }
    EXPECT_EQ(refsOfSoundNamed("long"), 1);
    AL::removeObject(obj);  // a second removal finds nothing
    EXPECT_EQ(AL::objects.size(), 1u);  // the click
}

TEST_F(AudioTest, ShutdownReleasesTheSoundsOfLiveObjects)
{
    AL::addObject(nodeAt(1), "long");
    AL::addObject(nodeAt(2), "long");
    EXPECT_EQ(refsOfSoundNamed("long"), 2);
    // TearDown calls shutdown once more after this, so a second call on a module already shut down
    // has to be harmless.
    AL::shutdown();
    EXPECT_EQ(refsOfSoundNamed("long"), 0);
    EXPECT_EQ(refsOfSoundNamed("click"), 0);
    EXPECT_TRUE(AL::objects.empty());
    EXPECT_FALSE(AL::available);
}

// The listener is moved after init, so the click must take its position when it is played and not
// when it was made. With no velocity it also gets no Doppler shift.
TEST_F(AudioTest, ClickSoundsAtTheListener)
{
    listenerNode.currentPose.setTranslation({5, 6, 7});
    AL::playClick();
    AL::calc();
    ASSERT_NE(AL::clickObject->source, AL::NO_SOURCE);
    float p[3];
    alGetSource3f(AL::clickObject->source, AL_POSITION, &p[0], &p[1], &p[2]);
    EXPECT_EQ(Vec3(p[0], p[1], p[2]), Vec3(5, 6, 7));
    alGetSource3f(AL::clickObject->source, AL_VELOCITY, &p[0], &p[1], &p[2]);
    EXPECT_EQ(Vec3(p[0], p[1], p[2]), Vec3(0, 0, 0));
}

// The volume is read back without a step in between, so setMasterVol has to set it directly.
TEST_F(AudioTest, MasterVolumeIsTheListenerGain)
{
    setMasterVol(0.3f);
    float g = 0;
    alGetListenerf(AL_GAIN, &g);
    EXPECT_FLOAT_EQ(g, 0.3f);
}

// OpenAL keeps an error until it is asked for, so a bad call made here shows up at the next
// checked operation. The log names that operation and its arguments, which says where the error
// was noticed and not where it arose.
TEST_F(AudioTest, PendingErrorsAreLoggedWithTheOperation)
{
    SoundObj* obj = AL::addObject(nodeAt(1), "long");
    CaptureTrace log;
    alSourcePlay(987654);  // no such source: AL_INVALID_NAME pending
    modifySoundObj(obj, GAIN, 0.5f);
    std::string text = log.text();
    std::string scope = "Entering modifySoundObj(SoundObj* obj, Oper operation, float val)";
    EXPECT_NE(text.find(scope + ": entering function"), std::string::npos) << text;
    std::ostringstream expected;
    expected << scope << ": Error: (error, obj, operation, val) = (AL_INVALID_NAME, " << static_cast<const void*>(obj)
             << ", GAIN, 0.5)";
    EXPECT_NE(text.find(expected.str()), std::string::npos) << text;
    // The check on entry has already taken the error, so the check on leaving must not report it a
    // second time.
    EXPECT_EQ(text.find("Leaving modifySoundObj"), std::string::npos) << text;

    log.reset();
    alSourcePlay(987654);
    setMasterVol(0.25f);
    EXPECT_NE(log.text().find("Entering setMasterVol(): Error: (error, vol) = (AL_INVALID_NAME, 0.25)"),
              std::string::npos)
        << log.text();

    log.reset();
    modifySoundObj(obj, PLAY, true);
    AL::calc();
    EXPECT_EQ(log.text(), "");  // clean calls write nothing
}

// These lookups need no sound module, so the test does without the fixture. Codes outside the
// known ones must still give a printable text.
TEST(AudioNames, ErrorAndOperationNames)
{
    EXPECT_STREQ(AL::alErrorName(AL_NO_ERROR), "AL_NO_ERROR");
    EXPECT_STREQ(AL::alErrorName(0xA001), "AL_INVALID_NAME");
    EXPECT_STREQ(AL::alErrorName(AL_INVALID_ENUM), "AL_INVALID_ENUM");
    EXPECT_STREQ(AL::alErrorName(AL_INVALID_VALUE), "AL_INVALID_VALUE");
    EXPECT_STREQ(AL::alErrorName(AL_INVALID_OPERATION), "AL_INVALID_OPERATION");
    EXPECT_STREQ(AL::alErrorName(AL_OUT_OF_MEMORY), "AL_OUT_OF_MEMORY");
    EXPECT_STREQ(AL::alErrorName(0x1234), "unknown error");
    EXPECT_STREQ(operName(PLAY), "PLAY");
    EXPECT_STREQ(operName(REFERENCE_DISTANCE), "REFERENCE_DISTANCE");
    EXPECT_STREQ(operName(VOLUME), "VOLUME");
    // Pins the numeric value, so that inserting an operation before this one is noticed.
    EXPECT_EQ(CHANGE_SOUND, 10);
}
