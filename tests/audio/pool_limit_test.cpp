// A device that gives fewer than 16 sources: the pool keeps what it got.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "al_fixture.h"
#include "tests/core/capture.h"

TEST(SourcePoolLimit, KeepsTheSourcesItGotAndLeavesOneForMusic)
{
    ScratchDir dir;
    // The temporary stream closes at the end of this statement, so the limit is on disk before
    // AL::init makes OpenAL Soft read the file named by ALSOFT_CONF.
    std::ofstream(dir.path("alsoft.conf")) << "[general]\nsources = 4\n";
    setenv("ALSOFT_CONF", dir.path("alsoft.conf").c_str(), 1);
    writeToneWav(dir.path("long.wav"), 2.0f);
    SoundDataHandler::install(dir.path("long.wav"), new SoundDataLoader(dir.path("long.wav")));
    SoundHandler::install("long", new SoundGen(dir.path("long.wav")));

    CaptureTrace log;
    AL::init();
    ASSERT_TRUE(AL::available);
    EXPECT_EQ(AL::poolSize, 4);
    // The refused request for a further source is logged, yet the module stays available.
    EXPECT_NE(log.text().find("AL::init: alGenSources: AL_OUT_OF_MEMORY"), std::string::npos) << log.text();

    Node listener;
    AL::listener = &listener;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<SoundObj*> objs;
    for (int i = 0; i < 5; ++i) {
        // Each node is allocated on its own, so the pointer given to addObject stays valid when
        // the vector grows.
        nodes.push_back(std::make_unique<Node>());
        nodes.back()->currentPose.setTranslation({static_cast<float>(i + 1), 0, 0});
        objs.push_back(AL::addObject(nodes.back().get(), "long"));
        modifySoundObj(objs.back(), PLAY, true);
    }
    AL::calc();
    int sounding = 0;
    for (SoundObj* o : objs)
        sounding += o->source != AL::NO_SOURCE;
    // Five sounds want to play, but of the 4 sources one is kept for music, which leaves 3.
    EXPECT_EQ(sounding, 3);
    AL::shutdown();
    SoundHandler::clear();
    SoundDataHandler::clear();
}
