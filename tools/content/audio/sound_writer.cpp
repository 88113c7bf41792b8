/*
 * Turns float samples into finished audio, either as a WAV image in memory or as an Ogg Vorbis
 * file encoded straight to disk. The WAV path writes a fixed header and then rounds each sample to
 * 16 bits. The Ogg path sends blocks of samples through the Vorbis encoder, gathers its packets
 * into Ogg pages and writes each page as it fills. Neither keeps any state between calls.
 */
#include "sound_writer.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace sound_writer {

namespace {
// WAV is little-endian, so the low byte goes first whatever the machine's own order.
void put16(std::string& b, uint32_t v)
{
    b.push_back(static_cast<char>(v & 0xff));
    b.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& b, uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
}  // namespace

std::string wavBytes(const std::vector<float>& samples, int rate)
{
    const uint32_t r = static_cast<uint32_t>(rate);
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 2);
    std::string b = "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 36 header bytes plus the data, for a
    // file of 44 + bytes.
    put32(b, 36 + bytes);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, 1);  // mono
    put32(b, r);
    put32(b, r * 2);
    put16(b, 2);
    put16(b, 16);
    b += "data";
    put32(b, bytes);
    for (float x : samples) {
        const float c = std::clamp(x, -1.0f, 1.0f);
        // Full scale is 32767 both ways, so -32768 is not produced. The casts keep the two's
        // complement bits: -1 is stored as 0xffff.
        put16(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(c * 32767.0f))));
    }
    return b;
}

bool writeOgg(const std::filesystem::path& path, const std::vector<float>& samples, int channels, int rate,
              float quality, const std::vector<std::string>& comments, int serial)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
        vorbis_info_clear(&vi);
        return false;
    }
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    for (const std::string& c : comments)
        vorbis_comment_add(&vc, c.c_str());
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    std::ofstream out(path, std::ios::binary);
    auto writePage = [&out](const ogg_page& og) {
        out.write(reinterpret_cast<const char*>(og.header), og.header_len);
        out.write(reinterpret_cast<const char*>(og.body), og.body_len);
    };
    ogg_packet h, hc, hcode;
    vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
    ogg_stream_packetin(&os, &h);
    ogg_stream_packetin(&os, &hc);
    ogg_stream_packetin(&os, &hcode);
    ogg_page og;
    // Flushing forces the three header packets out now, so that audio starts on a fresh page as
    // Vorbis in Ogg requires.
    while (ogg_stream_flush(&os, &og))
        writePage(og);
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        const size_t n = std::min<size_t>(1024, samples.size() - done);
        if (n > 0) {
            float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (int c = 0; c < channels; ++c)
                std::copy(samples.begin() + static_cast<long>(done), samples.begin() + static_cast<long>(done + n),
                          buf[c]);
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        } else {
            // Zero samples tell the encoder that the input is over; it then marks its last packet,
            // which ends the loop through the page's end flag. Empty input comes here at once.
            vorbis_analysis_wrote(&vd, 0);
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op)) {
                ogg_stream_packetin(&os, &op);
                while (ogg_stream_pageout(&os, &og)) {
                    writePage(og);
                    if (ogg_page_eos(&og))
                        eos = true;
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return static_cast<bool>(out);
}

}  // namespace sound_writer
