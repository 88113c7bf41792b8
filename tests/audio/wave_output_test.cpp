// What actually comes out: OpenAL Soft's wave writer records the mix to a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "al_fixture.h"
#include "audio/music.h"
#include "core/bytes.h"

namespace {

// Peak of the recorded samples (16-bit PCM or 32-bit float), 0..1.
float recordedPeak(const std::string& path)
{
    // A file that can't be opened gives an empty string, so the loop below doesn't run and the
    // result is -1.
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ByteReader r(bytes.data(), bytes.size());
    r.skip(12);  // RIFF, size, WAVE
    int bits = 16;
    bool isFloat = false;
    // Walks the chunks, each an 8-byte header (id, size) and then its body, so chunks may stand
    // between the format and the samples.
    while (r.ok() && r.remaining() >= 8) {
        std::string id = r.text(4);
        uint32_t size = r.u32();
        if (id == "fmt ") {
            size_t start = r.pos();
            uint16_t tag = r.u16();
            // Channels, sample rate, byte rate and block align: 2 + 4 + 4 + 2 bytes.
            r.skip(12);
            bits = r.u16();
            if (tag == 0xFFFE && size >= 40) {  // extensible: the sub-format follows
                // Skips the extension size, valid bits and channel mask (2 + 2 + 4 bytes). The
                // sub-format GUID begins with the real tag.
                r.skip(8);
                tag = r.u16();
            }
            isFloat = tag == 3;
            // Goes by the declared size, however many of the format fields were read.
            r.seek(start + size);
        } else if (id == "data") {
            float peak = 0;
            // A declared size beyond the end of the file is cut to what is there. Channels are
            // interleaved, so the peak covers them all: 4000 bytes of 32-bit samples are 1000
            // values.
            size_t n = std::min<size_t>(size, r.remaining()) / static_cast<size_t>(bits / 8);
            for (size_t i = 0; i < n && r.ok(); ++i) {
                float v = isFloat ? r.f32() : static_cast<float>(static_cast<int16_t>(r.u16())) / 32768.0f;
                peak = std::max(peak, std::fabs(v));
            }
            return peak;
        } else {
            r.skip(size);
        }
    }
    // No data chunk; a silent recording gives 0 instead.
    return -1;
}

class WaveOutput : public AudioTest {
protected:
    static void SetUpTestSuite()
    {
        // Static, so the directory outlives this function and serves every test of the suite.
        static ScratchDir confDir;
        outFile() = confDir.path("out.wav");
        // The temporary stream is closed at the end of the statement, so the configuration is on
        // disk before the variables point to it.
        std::ofstream(confDir.path("alsoft.conf")) << "[wave]\nfile = " << outFile() << "\n";
        setenv("ALSOFT_CONF", confDir.path("alsoft.conf").c_str(), 1);
        setenv("ALSOFT_DRIVERS", "wave", 1);
    }
    static std::string& outFile()
    {
        static std::string s;
        return s;
    }
    // Runs the mixer for a while, then closes the device so the file is complete.
    float peakAfter(int ms)
    {
        // 200 ms makes 20 rounds, each one update and a sleep of at least 10 ms.
        for (int i = 0; i < ms / 10; ++i) {
            AL::calc();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        AL::shutdown();
        return recordedPeak(outFile());
    }
};

TEST_F(WaveOutput, ClickIsHeard)
{
    setMasterVol(1.0f);
    AL::playClick();
    EXPECT_GT(peakAfter(200), 0.05f);
}

TEST_F(WaveOutput, MasterVolumeZeroIsSilent)
{
    setMasterVol(0.0f);
    AL::playClick();
    // The limit is about three steps of 16-bit audio (3 / 32768 is 0.00009), so rounding noise
    // passes but a click doesn't.
    EXPECT_LT(peakAfter(200), 1e-4f);
}

TEST_F(WaveOutput, MusicPlays)
{
    writeOgg(files.path("m.ogg"), 1.0f, 2, {"TITLE=Test"});
    // The list is filled before the music starts; volume and play are requested afterwards.
    AL::playlist = {files.path("m.ogg")};
    AL::startMusic();
    modifyMusic(VOLUME, 1.0f);
    modifyMusic(PLAY, 0);
    EXPECT_GT(peakAfter(300), 0.05f);
}

}  // namespace
