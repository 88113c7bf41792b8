// Without an audio device every operation of the sound module must be harmless.
#include <gtest/gtest.h>

#include <cstdlib>

#include "audio/al.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "render/node.h"
#include "tests/core/capture.h"

TEST(NoAudioDevice, EverythingIsHarmless)
{
    // OpenAL Soft takes its list of backends from this variable. A name it does not know leaves it
    // without a device, so this has to come before AL::init.
    setenv("ALSOFT_DRIVERS", "nosuchdriver", 1);
    registerSoundResources("data/sounds.sfx");
    CaptureTrace log;
    AL::init();
    EXPECT_NE(log.text().find("AL::init: Error: alutInit failed"), std::string::npos) << log.text();
    EXPECT_FALSE(AL::available);
    EXPECT_EQ(AL::poolSize, 0);
    EXPECT_EQ(AL::clickObject, nullptr);

    Node n;
    AL::listener = &n;
    SoundObj* obj = AL::addObject(&n, "click");
    // The null result is passed on to the calls below on purpose: each must accept it.
    EXPECT_EQ(obj, nullptr);
    modifySoundObj(obj, PLAY, true);
    modifySoundObj(obj, GAIN, 0.5f);
    modifySoundObj(obj, CHANGE_SOUND, "click");
    AL::removeObject(obj);
    AL::calc();
    AL::playClick();
    setMasterVol(0.5f);
    EXPECT_EQ(AL::takeSource(), AL::NO_SOURCE);
    AL::startMusic();
    modifyMusic(PLAY, 0);
    modifyMusic(VOLUME, 0.3f);
    EXPECT_EQ(AL::nextSong(), "");
    EXPECT_EQ(AL::prevSong(), "");
    EXPECT_EQ(AL::currentSongTitle(), "");
    // The definitions were registered above, so there are sounds to build. The check for
    // "SoundGen::" at the end shows that no building error was traced without a device.
    SoundHandler::preloadAll();
    AL::shutdown();
    SoundHandler::purge();
    SoundHandler::clear();
    SoundDataHandler::clear();
    EXPECT_EQ(log.text().find("SoundGen::"), std::string::npos) << log.text();
}
