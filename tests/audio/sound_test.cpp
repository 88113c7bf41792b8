/*
 * Follows a sound from its definition record to an OpenAL buffer. Reading records fills two global
 * registries: SoundHandler holds the named sounds and SoundDataHandler the loaders for their
 * sample data, and both build on demand and count references. SoundRegistryTest covers parsing and
 * sample data without opening a device; SoundBuildTest opens one and checks buffers and their
 * release. Many checks address entries by index, so the teardown empties both registries after
 * each test.
 */
#include <gtest/gtest.h>

#include <AL/al.h>

#include <set>
#include <sstream>

#include "audio/al.h"
#include "audio/sound.h"
#include "audio_files.h"
#include "render/node.h"
#include "tests/core/capture.h"

namespace {

class SoundRegistryTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Tests of this fixture alone do not open a device, so there may be nothing to shut down.
        if (AL::available)
            AL::shutdown();
        SoundHandler::clear();
        SoundDataHandler::clear();
    }
    static void read(const std::string& text)
    {
        std::istringstream in(text);
        readSoundFile(in);
    }
    // at() throws on a missing entry, so a record that was not registered fails the test instead
    // of reading past the end.
    static const SoundGen& gen(size_t i) { return *SoundHandler::tables().generators.at(i); }
    ScratchDir files;
};

// The trace of one message logged in a scope: entering, the message, leaving. Comparing a whole
// log with it also proves that nothing else was logged.
std::string scopeLines(const std::string& scope, const std::string& message)
{
    return scope + ": entering function\n" + scope + ": " + message + "\n" + scope + ": leaving function\n";
}

}  // namespace

TEST_F(SoundRegistryTest, DefinitionRecordsFillBothRegistries)
{
    // The two crash records stay separate entries rather than one replacing the other, and the
    // keys may come in either order.
    read("Sound { Name = crash ; File = data/a.wav ; Gain = 0.5 ; Pitch = 1.25 ; Rolloff = 2 ; }\n"
         "Sound { File = data/b.wav ; Name = crash ; }\n"
         "Sound { Name = bang ; Extra { nested { deep } words } File = data/a.wav ; Gain = 0.75 ; }\n");
    auto& t = SoundHandler::tables();
    ASSERT_EQ(t.names, (std::vector<std::string>{"crash", "crash", "bang"}));
    EXPECT_EQ(gen(0).dataName, "data/a.wav");
    EXPECT_FLOAT_EQ(gen(0).gain, 0.5f);
    EXPECT_FLOAT_EQ(gen(0).pitch, 1.25f);
    EXPECT_FLOAT_EQ(gen(0).rolloff, 2.0f);
    // Missing keys default to 1.
    EXPECT_EQ(gen(1).dataName, "data/b.wav");
    EXPECT_FLOAT_EQ(gen(1).gain, 1.0f);
    EXPECT_FLOAT_EQ(gen(1).pitch, 1.0f);
    EXPECT_FLOAT_EQ(gen(1).rolloff, 1.0f);
    // The unknown key's block was skipped and the keys after it read.
    EXPECT_EQ(gen(2).dataName, "data/a.wav");
    EXPECT_FLOAT_EQ(gen(2).gain, 0.75f);
    // One loader per file.
    EXPECT_EQ(SoundDataHandler::count(), 2u);
    EXPECT_GE(SoundDataHandler::find("data/a.wav"), 0);
    EXPECT_GE(SoundDataHandler::find("data/b.wav"), 0);
    for (const auto& s : t.sounds)
        EXPECT_EQ(s.buffer, 0u);  // nothing is built by reading
}

TEST_F(SoundRegistryTest, SecondRecordOfAFileLogsTheTakenName)
{
    CaptureTrace log;
    read("Sound { Name = a ; File = data/x.wav ; } Sound { Name = b ; File = data/x.wav ; }");
    EXPECT_EQ(SoundHandler::count(), 2u);
    EXPECT_EQ(SoundDataHandler::count(), 1u);
    // Only the second loader is refused. The sound b is still registered and uses the loader
    // already there.
    EXPECT_EQ(log.text(), scopeLines("SoundDataHandler::install(bg) - taken name", "data/x.wav"));
}

TEST_F(SoundRegistryTest, TopLevelWordsArePassedOverAndANonWordEndsTheFile)
{
    // "comment", "words" and "Other" are passed over as words, but the brace after Other is no
    // word and ends the reading. So c is never reached, and b was not in a Sound record.
    read("comment words Sound { Name = a ; File = data/a.wav ; }\n"
         "Other { Name = b ; }\n"
         "Sound { Name = c ; File = data/c.wav ; }\n");
    EXPECT_EQ(SoundHandler::tables().names, (std::vector<std::string>{"a"}));
}

TEST_F(SoundRegistryTest, UnsafeFileNamesAndBadNumbersDropTheirRecord)
{
    CaptureTrace log;
    // The path leading upwards and the missing file name cost only their own records, and reading
    // goes on to good. The bad Gain drops num and also ends the reading, so after is not
    // registered. The loader count of 1 shows that dropped records leave no loader behind.
    read("Sound { Name = up ; File = data/../../etc/passwd ; }\n"
         "Sound { Name = nofile ; }\n"
         "Sound { Name = good ; File = data/good.wav ; }\n"
         "Sound { Name = num ; File = data/n.wav ; Gain = x ; }\n"
         "Sound { Name = after ; File = data/after.wav ; }\n");
    EXPECT_EQ(SoundHandler::tables().names, (std::vector<std::string>{"good"}));
    EXPECT_EQ(SoundDataHandler::count(), 1u);
    EXPECT_NE(log.text().find("bad file name, sound dropped: up"), std::string::npos);
    EXPECT_NE(log.text().find("bad number, sound dropped: num"), std::string::npos);
}

TEST_F(SoundRegistryTest, StartupRegistrationWithoutADefinitionFile)
{
    registerSoundResources(files.path("missing.sfx").c_str());
    // The noise sound is built in and does not depend on the definition file.
    EXPECT_EQ(SoundHandler::tables().names, (std::vector<std::string>{"whnoise"}));
    EXPECT_EQ(gen(0).dataName, "whnoise");
    EXPECT_GE(SoundDataHandler::find("whnoise"), 0);
}

TEST_F(SoundRegistryTest, ShippedDefinitionsNameExistingSafeFiles)
{
    registerSoundResources("data/sounds.sfx");
    auto& t = SoundHandler::tables();
    std::set<std::string> names(t.names.begin(), t.names.end());
    for (const char* needed : {"click", "buggyEngine", "crash", "grindsound", "groundskid", "sandskid", "explosion"})
        EXPECT_TRUE(names.count(needed)) << needed;
    // Entry 0 is the built-in whnoise, whose data name is not a file, so the check starts at 1.
    for (size_t i = 1; i < t.generators.size(); ++i)
        EXPECT_TRUE(std::filesystem::is_regular_file(gen(i).dataName)) << gen(i).dataName;
}

TEST_F(SoundRegistryTest, NoiseIsOneSecondOfBytesBelowTheMidpoint)
{
    NoiseSoundGen noise;
    SoundData* d = noise();
    ASSERT_NE(d, nullptr);
    // One byte per sample at 22050 Hz makes 22050 bytes exactly one second.
    EXPECT_EQ(d->size, 22050);
    EXPECT_EQ(d->frequency, 22050);
    EXPECT_EQ(d->format, AL_FORMAT_MONO8);
    EXPECT_TRUE(d->loop);
    const auto* bytes = static_cast<const uint8_t*>(d->data);
    int highest = 0;
    for (int i = 0; i < d->size; ++i)
        highest = std::max(highest, static_cast<int>(bytes[i]));
    // 8-bit OpenAL samples are unsigned with silence at 128, so a peak of at most 120 stays below
    // the midpoint.
    EXPECT_LE(highest, 120);
    EXPECT_GT(highest, 60);  // noise, not silence
    noise.deleteData(d);
}

TEST_F(SoundRegistryTest, WavFilesLoadAndBrokenOnesFailCleanly)
{
    writeToneWav(files.path("ok.wav"), 0.1f);
    writeBytes(files.path("empty.wav"), "");
    // These 16 bytes stop right after the "fmt " tag, while the RIFF size claims far more. The
    // length is given because a size field may hold zero bytes.
    writeBytes(files.path("header.wav"), std::string("RIFF\xff\xff\xff\x7fWAVEfmt ", 16));
    // A complete header whose data chunk claims 0x7fffffff bytes while only 4 follow. The explicit
    // 48 (44 header bytes and 4 of data) is needed since the text would otherwise end at its first
    // zero byte, and the literal is split so that "abcd" is not read as part of the \x7f escape.
    writeBytes(files.path("huge.wav"),
               std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x22\x56\0\0\x44\xac\0\0\2\0\x10\0data\xff\xff\xff\x7f"
                           "abcd",
                           48));
    SoundDataLoader ok(files.path("ok.wav"));
    SoundData* d = ok();
    ASSERT_NE(d, nullptr);
    // 0.1 s at 22050 Hz is 2205 samples of 2 bytes each, 4410 bytes.
    EXPECT_EQ(d->size, 2205 * 2);
    EXPECT_EQ(d->frequency, 22050);
    EXPECT_EQ(d->format, AL_FORMAT_MONO16);
    ok.deleteData(d);

    for (const char* name : {"missing.wav", "empty.wav", "header.wav", "huge.wav"}) {
        CaptureTrace log;
        // Creating a loader for a bad file is no error; the failure shows when it is called, as a
        // null result and one trace.
        SoundDataLoader bad(files.path(name));
        EXPECT_EQ(bad(), nullptr) << name;
        EXPECT_EQ(log.text(), scopeLines("SoundDataLoader::operator() error", "while loading " + files.path(name)));
    }
}

TEST_F(SoundRegistryTest, SampleDataRegistryBuildsCountsAndPurges)
{
    writeToneWav(files.path("a.wav"), 0.1f);
    SoundDataHandler::install(files.path("a.wav"), new SoundDataLoader(files.path("a.wav")));
    SoundData* d = SoundDataHandler::aquire(files.path("a.wav"));
    ASSERT_NE(d, nullptr);
    // A second request returns the same object and only raises the count.
    EXPECT_EQ(SoundDataHandler::aquire(files.path("a.wav")), d);
    EXPECT_EQ(SoundDataHandler::refsOf(files.path("a.wav")), 2);
    SoundDataHandler::release(d);
    // Two requests need two releases; purge drops the data only once the count is back at 0.
    SoundDataHandler::release(d);
    SoundDataHandler::purge();
    EXPECT_EQ(SoundDataHandler::tables().objects[0], nullptr);
    EXPECT_NE(SoundDataHandler::aquire(files.path("a.wav")), nullptr);  // built again
    // Purging removed the data but kept its loader, which is why it could be built again without a
    // new install.
    EXPECT_EQ(SoundDataHandler::generatorCount(), 1u);
}

// The rest builds OpenAL buffers: an initialised module on the null device.
class SoundBuildTest : public SoundRegistryTest {
protected:
    void SetUp() override
    {
        AL::init();
        ASSERT_TRUE(AL::available);
    }
    // Writes the file and installs its loader only the first time a file name is used, so several
    // sounds can share one file without a taken-name trace.
    void define(const std::string& name, const std::string& file, float seconds = 0.1f)
    {
        if (SoundDataHandler::find(files.path(file)) < 0) {
            writeToneWav(files.path(file), seconds);
            SoundDataHandler::install(files.path(file), new SoundDataLoader(files.path(file)));
        }
        SoundHandler::install(name, new SoundGen(files.path(file), 0.5f, 1.0f, 1.0f));
    }
};

TEST_F(SoundBuildTest, RepeatedNamePicksEitherEntryAtRandom)
{
    define("crash", "c1.wav");
    define("crash", "c2.wav");
    // A fixed seed makes the sequence of std::rand the same in each run.
    std::srand(7);
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i)
        seen.insert(SoundHandler::aquire("crash").buffer);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.count(0u), 0u);
    auto& t = SoundHandler::tables();
    // Each request counts on the entry that was picked, so the split varies but the sum is the
    // number of requests.
    EXPECT_EQ(t.refs[0] + t.refs[1], 200);
}

TEST_F(SoundBuildTest, SoundCarriesItsDefinitionValues)
{
    define("a", "a.wav");
    Sound s = SoundHandler::aquire("a");
    EXPECT_TRUE(alIsBuffer(s.buffer));
    EXPECT_FLOAT_EQ(s.gain, 0.5f);
    EXPECT_FLOAT_EQ(s.pitch, 1.0f);
    ALint size = 0;
    alGetBufferi(s.buffer, AL_SIZE, &size);
    EXPECT_EQ(size, 2205 * 2);
    // The sample data was only borrowed for the upload.
    EXPECT_EQ(SoundDataHandler::refsOf(files.path("a.wav")), 0);
}

TEST_F(SoundBuildTest, PreloadBuildsAllAndPurgeKeepsWhatObjectsHold)
{
    define("held", "h.wav");
    define("free", "f.wav");
    define("free", "f2.wav");
    SoundHandler::preloadAll();
    auto& t = SoundHandler::tables();
    for (const auto& s : t.sounds)
        EXPECT_NE(s.buffer, 0u);
    // Preloading builds the buffers without holding them, so an entry nobody has requested can
    // still be purged.
    EXPECT_EQ(t.refs, (std::vector<int32_t>{0, 0, 0}));

    Node owner;
    // The object holds a reference to its sound, which is what protects that buffer from the purge
    // below.
    SoundObj* obj = AL::addObject(&owner, "held");
    ASSERT_NE(obj, nullptr);
    uint32_t held = obj->buffer;
    // The purge sets the entry's buffer to 0, so the id has to be kept beforehand to ask OpenAL
    // about it.
    uint32_t freed = t.sounds[1].buffer;
    SoundHandler::purge();
    SoundDataHandler::purge();
    // Sample data can go even for the held sound, because OpenAL copied it into the buffer at
    // upload.
    for (SoundData* d : SoundDataHandler::tables().objects)
        EXPECT_EQ(d, nullptr);
    EXPECT_EQ(t.sounds[0].buffer, held);
    EXPECT_TRUE(alIsBuffer(held));
    EXPECT_EQ(t.sounds[1].buffer, 0u);
    EXPECT_FALSE(alIsBuffer(freed));
}

TEST_F(SoundBuildTest, BufferOfAStoppedSoundCanBeDeleted)
{
    define("a", "a.wav", 2.0f);
    Node owner;
    SoundObj* obj = AL::addObject(&owner, "a");
    modifySoundObj(obj, PLAY, true);
    // The source is handed out in calc(), not by PLAY itself, so the check for one comes after it.
    AL::calc();
    ASSERT_NE(obj->source, AL::NO_SOURCE);
    // Read before removeObject, since the object is not to be used after that.
    uint32_t buffer = obj->buffer;
    AL::removeObject(obj);
    CaptureTrace log;
    // OpenAL refuses to delete a buffer that is still attached to a source. The empty log and the
    // vanished buffer show that removing the object had detached it.
    SoundHandler::removeByPrefix("a");
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(alIsBuffer(buffer));
    EXPECT_EQ(SoundHandler::count(), 0u);
}

TEST_F(SoundBuildTest, ReleaseByBuffer)
{
    define("a", "a.wav");
    Sound s = SoundHandler::aquire("a");
    CaptureTrace log;
    // Releasing goes by buffer id. A sound with buffer 0 is reported as null and leaves the counts
    // alone.
    SoundHandler::release(Sound{});
    EXPECT_EQ(log.text(), "SoundHandler::release(object) - null object: entering function\n"
                              "SoundHandler::release(object) - null object: leaving function\n");
    EXPECT_EQ(SoundHandler::tables().refs[0], 1);
    log.reset();
    // An id that no entry holds.
    SoundHandler::release(Sound{s.buffer + 1000});
    EXPECT_NE(log.text().find("SoundHandler::release(object) - no such object"), std::string::npos);
    SoundHandler::release(s);
    EXPECT_EQ(SoundHandler::tables().refs[0], 0);
    log.reset();
    // One release too many is reported but still counted, which takes the count from 0 to -1.
    SoundHandler::release(s);
    EXPECT_NE(log.text().find("SoundHandler::release(object) - negative references"), std::string::npos);
    EXPECT_EQ(SoundHandler::tables().refs[0], -1);
}

TEST_F(SoundBuildTest, MissingWavGivesASilentSound)
{
    SoundDataHandler::install(files.path("gone.wav"), new SoundDataLoader(files.path("gone.wav")));
    SoundHandler::install("gone", new SoundGen(files.path("gone.wav")));
    CaptureTrace log;
    Sound s = SoundHandler::aquire("gone");
    // A failed load does not stop the request: the caller gets a sound with buffer 0, and the
    // loader's trace names the file.
    EXPECT_EQ(s.buffer, 0u);
    EXPECT_NE(log.text().find("while loading " + files.path("gone.wav")), std::string::npos);
}

TEST_F(SoundBuildTest, WhiteNoiseBuilds)
{
    registerSoundResources(files.path("none.sfx").c_str());
    Sound s = SoundHandler::aquire("whnoise");
    EXPECT_TRUE(alIsBuffer(s.buffer));
    ALint bits = 0;
    alGetBufferi(s.buffer, AL_BITS, &bits);
    // The noise is generated as AL_FORMAT_MONO8, unlike the 16-bit WAVs of the other tests.
    EXPECT_EQ(bits, 8);
}

TEST_F(SoundBuildTest, EveryShippedSoundBuilds)
{
    registerSoundResources("data/sounds.sfx");
    CaptureTrace log;
    SoundHandler::preloadAll();
    // Loading failures are traced, so an empty log means that no shipped file was refused.
    EXPECT_EQ(log.text(), "");
    auto& t = SoundHandler::tables();
    for (size_t i = 0; i < t.sounds.size(); ++i)
        EXPECT_TRUE(alIsBuffer(t.sounds[i].buffer)) << t.names[i];
}
