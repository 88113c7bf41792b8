/*
 * Each test gets tone files in its own scratch folder, registered by name in the global sound
 * handlers before the sound module starts. TearDown shuts the module down first and then empties
 * both handlers, so no registration reaches the next test.
 */
#pragma once
// An initialised sound module (null backend) with a few registered test sounds.
#include <gtest/gtest.h>

#include <AL/al.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/al.h"
#include "audio/sound.h"
#include "audio_files.h"
#include "engine/engine.h"
#include "render/node.h"

class AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeToneWav(files.path("click.wav"), 0.05f);
        writeToneWav(files.path("long.wav"), 3.0f);
        writeToneWav(files.path("other.wav"), 3.0f, 22050, 880.0f);
        writeToneWav(files.path("short.wav"), 0.05f);
        define("click", "click.wav");
        define("long", "long.wav");
        define("other", "other.wav");
        define("short", "short.wav");
        Engine::simTime = 100.0f;
        AL::init();
        // A failure here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE(AL::available);
        AL::listener = &listenerNode;
    }
    void TearDown() override
    {
        AL::shutdown();
        SoundHandler::clear();
        SoundDataHandler::clear();
        AL::effectsVolume = 1.0f;
    }

    void define(const std::string& name, const std::string& file, float gain = 1.0f)
    {
        // The full path is the key of the data and also what the generator is given, so both must
        // be built alike.
        SoundDataHandler::install(files.path(file), new SoundDataLoader(files.path(file)));
        SoundHandler::install(name, new SoundGen(files.path(file), gain, 1.0f, 1.0f));
    }

    // A node at (x, 0, 0), at rest; the test keeps it.
    Node* nodeAt(float x)
    {
        // Held by pointer, so nodes handed out earlier stay valid when the vector grows.
        nodes.push_back(std::make_unique<Node>());
        Node* n = nodes.back().get();
        n->currentPose.setTranslation({x, 0, 0});
        n->previousPose = n->currentPose;
        return n;
    }

    static ALint state(const SoundObj* obj)
    {
        // Stays 0, which is no AL source state, if the query fails.
        ALint s = 0;
        alGetSourcei(obj->source, AL_SOURCE_STATE, &s);
        return s;
    }
    static bool isActive(const SoundObj* obj)
    {
        return std::find(AL::active.begin(), AL::active.end(), obj) != AL::active.end();
    }
    // Waits (at most 2 s) until the object's source has stopped by itself.
    static bool waitStopped(const SoundObj* obj)
    {
        // Real time, not simTime: a 0.05 s tone ends within a few polls, while a 3 s tone started
        // just before outlasts all 200. A source that never played is AL_INITIAL, so it also
        // returns false.
        for (int i = 0; i < 200; ++i) {
            if (state(obj) == AL_STOPPED)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ScratchDir files;
    Node listenerNode;
    std::vector<std::unique_ptr<Node>> nodes;
};
