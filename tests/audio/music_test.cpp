/*
 * Exercises the music module from playlist building and Ogg opening up to playback control. The
 * MusicTest cases share global state under AL (playlist, index, source, refill thread), so each
 * one runs between AL::init and AL::shutdown. Their usual order is usePieces to fill the playlist,
 * startMusic to open the first piece, then modifyMusic to control it. The refill thread moves the
 * same decoder and index that the tests look at, which is why some checks take musicMutex and
 * others poll with a bounded wait.
 */
#include <gtest/gtest.h>

#include <AL/al.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audio/al.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "audio_files.h"
#include "tests/core/capture.h"

namespace {

TEST(Playlist, OnlyNamesEndingInTheFirstDotOggAreTaken)
{
    ScratchDir dir;
    // Only a.ogg and e.ogg qualify: b.OGG differs in case, and in c.ogg.txt and d.ogg.ogg the
    // first ".ogg" is not at the end. The one-byte content shows that building the list does not
    // decode anything.
    for (const char* name : {"a.ogg", "b.OGG", "c.ogg.txt", "d.ogg.ogg", "e.ogg"})
        writeBytes(dir.path(name), "x");
    // A folder with a fitting name must be left out as well.
    std::filesystem::create_directory(dir.path("sub.ogg"));
    CaptureTrace log;
    auto list = AL::buildPlaylist(dir.root().string());
    EXPECT_EQ(list, (std::vector<std::string>{dir.path("a.ogg"), dir.path("e.ogg")}));
    EXPECT_NE(log.text().find("Found .ogg: a.ogg"), std::string::npos);
}

TEST(Playlist, MissingFolderGivesAnEmptyList)
{
    EXPECT_TRUE(AL::buildPlaylist("/nonexistent/music").empty());
}

TEST(OggStream, ShippedPiecesOpenWithTitles)
{
    auto list = AL::buildPlaylist("music");
    ASSERT_GE(list.size(), 2u);
    for (const auto& path : list) {
        ogg_stream s;
        CaptureTrace log(false);
        s.open(path);
        EXPECT_TRUE(s.opened) << path;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check.
        EXPECT_EQ(s.title.rfind("Cindervale - ", 0), 0u) << s.title;
    }
}

TEST(OggStream, ErrorTexts)
{
    const std::pair<int, const char*> cases[] = {
        {-134, "Vorbis version mismatch."},
        {-133, "Invalid Vorbis header."},
        {-132, "Not Vorbis data."},
        {-129, "Internal logic fault (bug or heap/stack corruption."},
        {-128, "Read from media."},
        {-1, "Unknown Ogg error."},
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(ogg_stream::oggErrorText(code), text) << code;
}

TEST(OggStream, TitleFollowsTheCommentOrder)
{
    ScratchDir dir;
    struct Case {
        std::vector<std::string> comments;
        std::string title;
    };
    // The title is put together in the order the comments come: ARTIST adds "Band - " and TITLE
    // adds "Song". Reversed comments therefore give "SongBand - ", and a comment of another kind
    // adds nothing.
    const Case cases[] = {
        {{"ARTIST=Band", "TITLE=Song"}, "Band - Song"},
        {{"TITLE=Song", "ARTIST=Band"}, "SongBand - "},
        {{"TITLE=Song"}, "Song"},
        {{"GENRE=Noise"}, ""},
    };
    for (const Case& c : cases) {
        writeOgg(dir.path("t.ogg"), 0.2f, 1, c.comments);
        // The stream lives for one round, so it is gone before the next case writes over the same
        // file.
        ogg_stream s;
        CaptureTrace log;
        s.open(dir.path("t.ogg"));
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.format, AL_FORMAT_MONO16);
        EXPECT_NE(log.text().find("ogg_stream::printInfo: channels        1\n"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("ogg_stream::printInfo: rate (hz)       22050\n"), std::string::npos);
        for (const auto& comment : c.comments)
            EXPECT_NE(log.text().find("ogg_stream::printInfo:    " + comment + "\n"), std::string::npos);
    }
}

TEST(OggStream, FilesThatCannotBeDecodedLeaveNoDecoder)
{
    ScratchDir dir;
    writeBytes(dir.path("text.ogg"), "this is not a vorbis file at all, just some text");
    ogg_stream s;
    CaptureTrace log;
    s.open(dir.path("text.ogg"));
    EXPECT_FALSE(s.opened);
    EXPECT_EQ(s.file, nullptr);
    EXPECT_NE(log.text().find("Could not open Ogg stream. Not Vorbis data."), std::string::npos) << log.text();
    // The same object is used again, now with a path where no file exists, which gives a different
    // message from a file that exists but is not Vorbis.
    s.open(dir.path("gone.ogg"));
    EXPECT_NE(log.text().find("Could not open Ogg file."), std::string::npos);
    // A fill without a decoder fails at once.
    EXPECT_FALSE(s.stream(0));
}

// An initialised module on the null device with a playlist of generated pieces.
class MusicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AL::init();
        // A failed ASSERT here makes GoogleTest skip the test body, so no test goes on without a
        // device. TearDown still runs.
        ASSERT_TRUE(AL::available);
    }
    void TearDown() override
    {
        // The hook is global and would otherwise stay set for the next test.
        AL::setSongTitleHook(nullptr);
        AL::shutdown();
        SoundHandler::clear();
        SoundDataHandler::clear();
    }
    // Fills the playlist directly, in the order of the names given. A name containing "corrupt"
    // gets 5000 filler bytes instead of Vorbis data; the others become stereo pieces titled with
    // their own file name, so a title tells which piece is current.
    void usePieces(const std::vector<std::string>& names, float seconds = 2.0f)
    {
        AL::playlist.clear();
        for (const auto& n : names) {
            if (n.find("corrupt") != std::string::npos)
                writeBytes(dir.path(n), std::string(5000, 'z'));
            else
                writeOgg(dir.path(n), seconds, 2, {"TITLE=" + n});
            AL::playlist.push_back(dir.path(n));
        }
    }
    static ALint sourceInt(ALenum param)
    {
        ALint v = 0;
        alGetSourcei(AL::music->source, param, &v);
        return v;
    }
    static double position()
    {
        // The refill thread advances this decoder, so the position in seconds is read under the
        // music mutex. It tells how far decoding has come, which is ahead of what is heard by the
        // buffers still queued.
        std::lock_guard<std::recursive_mutex> lock(AL::musicMutex);
        return ov_time_tell(&AL::music->vorbisFile);
    }
    ScratchDir dir;
};

TEST_F(MusicTest, StartOpensTheFirstPieceOnItsOwnSource)
{
    usePieces({"one.ogg", "two.ogg"});
    AL::startMusic();
    EXPECT_TRUE(AL::musicStarted);
    EXPECT_EQ(AL::musicIndex, 0);
    // musicSource is signed, with -1 for no source, hence the cast before it is compared with an
    // OpenAL id.
    ASSERT_NE(AL::musicSource, -1);
    EXPECT_EQ(AL::music->source, static_cast<ALuint>(AL::musicSource));
    EXPECT_EQ(AL::currentSongTitle(), "one.ogg");
    EXPECT_EQ(sourceInt(AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(sourceInt(AL_BUFFERS_QUEUED), 2);
    EXPECT_EQ(sourceInt(AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_EQ(AL::music->format, AL_FORMAT_STEREO16);
    // The sound objects never get the music's source.
    for (int i = 0; i < AL::poolSize; ++i) {
        // The check applies only if the music's source also stands in the pool; its slot must then
        // be marked as used.
        if (AL::sourcePool[i] == static_cast<uint32_t>(AL::musicSource)) {
            EXPECT_TRUE(AL::sourceUsed[i]);
        }
    }
}

TEST_F(MusicTest, NextAndPreviousWrapAround)
{
    usePieces({"a.ogg", "b.ogg", "c.ogg"});
    AL::startMusic();
    EXPECT_EQ(AL::nextSong(), "b.ogg");
    EXPECT_EQ(AL::nextSong(), "c.ogg");
    // With three pieces the index goes 0, 1, 2 and back to 0; one step back from 0 lands on 2.
    EXPECT_EQ(AL::nextSong(), "a.ogg");
    EXPECT_EQ(AL::musicIndex, 0);
    EXPECT_EQ(AL::prevSong(), "c.ogg");
    EXPECT_EQ(AL::musicIndex, 2);
}

TEST_F(MusicTest, TitleFallsBackToTheFileName)
{
    // No comments are written, so the title has to come from the path, without folder and
    // extension.
    writeOgg(dir.path("Quiet Road.ogg"), 0.5f);
    AL::playlist = {dir.path("Quiet Road.ogg")};
    AL::startMusic();
    EXPECT_EQ(AL::currentSongTitle(), "Quiet Road");
}

TEST_F(MusicTest, StopRewindsAndPlayStartsAgain)
{
    usePieces({"a.ogg"}, 3.0f);
    AL::startMusic();
    modifyMusic(PLAY, 0);
    EXPECT_FALSE(AL::musicSuspended);
    // Let the thread refill a few times, so the decoder is well past the two first buffers.
    for (int i = 0; i < 300 && position() < 1.2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(position(), 1.2);
    modifyMusic(STOP, 0);
    EXPECT_TRUE(AL::musicSuspended);
    EXPECT_EQ(sourceInt(AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(sourceInt(AL_BUFFERS_QUEUED), 0);
    EXPECT_DOUBLE_EQ(position(), 0.0);
    modifyMusic(STOP, 0);  // nothing more to do
    EXPECT_EQ(sourceInt(AL_BUFFERS_QUEUED), 0);
    modifyMusic(PLAY, 0);
    EXPECT_EQ(sourceInt(AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(sourceInt(AL_BUFFERS_QUEUED), 2);
    // Without the rewind the decoder would stand at 1.2 s or later.
    EXPECT_LT(position(), 1.0);  // two buffers (0.74 s) from the start
}

TEST_F(MusicTest, PauseThenPlayGoesOnFromWhereTheDecoderStands)
{
    usePieces({"a.ogg"});
    AL::startMusic();
    modifyMusic(PLAY, 0);
    modifyMusic(PAUSE, 0);
    EXPECT_TRUE(AL::musicSuspended);
    // A pause shows as AL_STOPPED, not AL_PAUSED. What carries over to the next PLAY is the
    // decoder position, from which two new buffers are filled.
    EXPECT_EQ(sourceInt(AL_SOURCE_STATE), AL_STOPPED);
    double paused = position();
    EXPECT_GT(paused, 0.0);
    modifyMusic(STOP, 0);  // after a pause: nothing, the piece is not rewound
    EXPECT_DOUBLE_EQ(position(), paused);
    modifyMusic(PLAY, 0);
    EXPECT_EQ(sourceInt(AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(sourceInt(AL_BUFFERS_QUEUED), 2);
    EXPECT_GT(position(), paused);
}

TEST_F(MusicTest, VolumeReachesTheSourceAndStaysForLaterPieces)
{
    usePieces({"a.ogg", "b.ogg"});
    AL::startMusic();
    modifyMusic(VOLUME, 0.25f);
    float gain = 0;
    alGetSourcef(AL::music->source, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.25f);
    // The new piece must not bring back the default gain of 0.5.
    AL::nextSong();
    alGetSourcef(AL::music->source, AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.25f);
}

TEST_F(MusicTest, NothingHappensBeforeTheStart)
{
    usePieces({"a.ogg"});
    modifyMusic(VOLUME, 0.1f);
    modifyMusic(PLAY, 0);
    // Both calls came before startMusic, so the volume keeps its default of 0.5 instead of taking
    // 0.1.
    EXPECT_FLOAT_EQ(AL::music->volume, 0.5f);
    EXPECT_EQ(AL::nextSong(), "");  // no source yet
    EXPECT_EQ(AL::musicIndex, -1);
}

TEST_F(MusicTest, EmptyPlaylistStaysSilent)
{
    AL::playlist.clear();
    AL::startMusic();
    modifyMusic(PLAY, 0);
    EXPECT_EQ(AL::nextSong(), "");
    EXPECT_EQ(AL::prevSong(), "");
    EXPECT_EQ(AL::currentSongTitle(), "");
    EXPECT_EQ(AL::musicIndex, -1);
}

// The hook may run on the music thread while the test reads these values, so the counter and the
// flag are atomic and the string has a mutex of its own. They outlive a test, so a test using them
// sets them back first.
std::atomic<int> titlesShown{0};
std::atomic<bool> mutexWasFree{true};
std::string lastTitle;
std::mutex lastTitleLock;

void recordTitle(const std::string& title)
{
    // Another thread must be able to take the music mutex now.
    bool free = false;
    // The music mutex is recursive: try_lock on the calling thread would succeed even if that
    // thread already held it. A helper thread gives the true answer, and join() makes its result
    // ready before it is read.
    std::thread([&free] {
        free = AL::musicMutex.try_lock();
        if (free)
            AL::musicMutex.unlock();
    }).join();
    if (!free)
        mutexWasFree = false;
    std::lock_guard<std::mutex> lock(lastTitleLock);
    lastTitle = title;
    ++titlesShown;
}

TEST_F(MusicTest, ThreadSkipsACorruptPieceAndShowsTitlesOutsideTheLock)
{
    // Pieces of 0.3 s run out quickly. The thread then meets the corrupt piece at index 1, fails
    // to open it and goes on to index 2.
    usePieces({"first.ogg", "corrupt.ogg", "third.ogg"}, 0.3f);
    titlesShown = 0;
    mutexWasFree = true;
    AL::setSongTitleHook(recordTitle);
    CaptureTrace log;
    AL::startMusic();
    // The first title is shown before startMusic returns.
    EXPECT_EQ(titlesShown, 1);
    modifyMusic(PLAY, 0);
    for (int i = 0; i < 300 && AL::musicIndex != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    {
        std::lock_guard<std::recursive_mutex> lock(AL::musicMutex);
        EXPECT_EQ(AL::musicIndex, 2);
    }
    // The thread is stopped before lastTitleLock is taken, because the hook needs that lock too
    // and a later title would replace the one checked here.
    AL::stopMusicThread();
    EXPECT_TRUE(mutexWasFree);
    std::lock_guard<std::mutex> lock(lastTitleLock);
    EXPECT_EQ(lastTitle, "third.ogg");
    EXPECT_NE(log.text().find("Could not open Ogg stream. Not Vorbis data."), std::string::npos);
}

TEST_F(MusicTest, StopHoldsAgainstTheRunningThread)
{
    usePieces({"a.ogg"}, 3.0f);
    AL::startMusic();
    modifyMusic(PLAY, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    modifyMusic(STOP, 0);
    // A thread that mistook the emptied queue for one that ran dry would refill it and restart the
    // source in this time; the 3 s piece has plenty left to play.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several thread rounds
    EXPECT_EQ(sourceInt(AL_SOURCE_STATE), AL_STOPPED);
    EXPECT_EQ(sourceInt(AL_BUFFERS_QUEUED), 0);
}

}  // namespace
