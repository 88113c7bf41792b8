// Makes the game's own sounds and music: short 16-bit mono WAVs under data/sounds/
// and two small Ogg Vorbis pieces under music/. Everything is synthesised from
// fixed seeds, so a run gives the same files every time.
//
//   make_audio <repository root>
//
// Build without CMake: g++ -std=c++20 -O2 make_audio.cpp sound_writer.cpp -o make_audio $(pkg-config --cflags --libs vorbisenc vorbis ogg)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sound_writer.h"

namespace {

constexpr int RATE = 22050;
constexpr double TAU = 6.283185307179586;

using Samples = std::vector<float>;

// A small deterministic generator: the same noise on every machine.
struct Noise {
    // Carries the whole generator: the same seed replays the same sequence, so each sound passes
    // its own seed to get its own noise.
    uint32_t state;
    explicit Noise(uint32_t seed) : state(seed) {}
    float next()
    {
        // Unsigned arithmetic wraps at 2^32, which the recurrence relies on. The shift drops the
        // low eight bits, the least random ones in such a generator, and leaves 0..16777215, a
        // range float holds exactly. Dividing by 8388608 and subtracting 1 maps that to -1 up to
        // just under 1.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
};

// The length is cut to whole samples: 0.03 s gives 661.5, so 661. The sound builders start from
// this buffer and add into it.
Samples silence(double seconds) { return Samples(static_cast<size_t>(seconds * RATE), 0.0f); }

double timeOf(size_t i) { return static_cast<double>(i) / RATE; }

// One-pole low-pass; a = 0..1, smaller is darker.
void lowPass(Samples& s, float a)
{
    float y = 0;
    for (float& x : s) {
        y += a * (x - y);
        x = y;
    }
}

// Runs the same smoother as lowPass but keeps what it leaves out. y is updated from x before x is
// overwritten, so the filter follows the input and not its own output. Here a larger a removes
// more of the lows.
void highPass(Samples& s, float a)
{
    float y = 0;
    for (float& x : s) {
        y += a * (x - y);
        x -= y;
    }
}

void addNoise(Samples& s, uint32_t seed, float level)
{
    Noise n(seed);
    for (float& x : s)
        x += level * n.next();
}

// Exponential fade, where the level drops to about 37% after 1 / perSecond seconds. Only what is
// already in the buffer fades, so its place among the add calls matters.
void decay(Samples& s, double perSecond)
{
    for (size_t i = 0; i < s.size(); ++i)
        s[i] *= static_cast<float>(std::exp(-perSecond * timeOf(i)));
}

// Rises over the first seconds to avoid a click at the start.
void attack(Samples& s, double seconds)
{
    // The ramp is capped at the buffer's length. If it comes to zero samples the loop does not
    // run, so nothing is divided by zero.
    size_t n = std::min(s.size(), static_cast<size_t>(seconds * RATE));
    for (size_t i = 0; i < n; ++i)
        s[i] *= static_cast<float>(i) / static_cast<float>(n);
}

// With fromHz above 0 the pitch starts there and glides towards hz, faster for a larger sweep: 140
// to 60 Hz at sweep 20 has reached about 89 Hz after 0.05 s. With the defaults the pitch is
// constant.
void addSine(Samples& s, double hz, float level, double fromHz = 0, double sweep = 0)
{
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double f = fromHz > 0 ? hz + (fromHz - hz) * std::exp(-sweep * timeOf(i)) : hz;
        // The phase is summed step by step instead of being computed as f * t, so a changing
        // frequency bends the wave without jumps.
        phase += TAU * f / RATE;
        s[i] += level * static_cast<float>(std::sin(phase));
    }
}

// Seamless loop: the last `blend` seconds fade into the start, then are cut off.
void makeLoop(Samples& s, double blend)
{
    // Needs a buffer at least twice as long as the blend: n is an unsigned difference, and the
    // tail read below must not overlap the start being rewritten. 0.8 s with a 0.2 s blend leaves
    // a 0.6 s loop.
    size_t m = static_cast<size_t>(blend * RATE);
    size_t n = s.size() - m;
    for (size_t i = 0; i < m; ++i) {
        float w = static_cast<float>(i) / static_cast<float>(m);
        // At i = 0 the weight is 0, so the first sample becomes the old s[n], the one that
        // naturally followed the last sample kept. Playback therefore runs across the wrap without
        // a step.
        s[i] = s[i] * w + s[n + i] * (1.0f - w);
    }
    s.resize(n);
}

// Scales so that the loudest sample has the magnitude peak. An all-zero buffer is left as it is,
// which avoids a division by zero. Call it after the mixing steps, since those change the peak.
void normalize(Samples& s, float peak)
{
    float m = 0;
    for (float x : s)
        m = std::max(m, std::fabs(x));
    if (m > 0)
        for (float& x : s)
            x *= peak / m;
}

void writeWav(const std::filesystem::path& path, const Samples& s)
{
    const std::string b = sound_writer::wavBytes(s, RATE);
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    std::printf("%s %zu bytes\n", path.string().c_str(), b.size());
}

// ---- the sounds ---------------------------------------------------------------------

Samples click()
{
    // The sine at 0.8 and the noise at 0.2 cannot add up to more than 1, so there is no normalize
    // here. The decay leaves under 1% at the end, so the cut is not heard.
    Samples s = silence(0.03);
    addSine(s, 1800, 0.8f);
    addNoise(s, 1, 0.2f);
    decay(s, 160);
    return s;
}

// The pulse gain swings between 0.5 and 1. At 28 Hz it completes 14 whole cycles in the half
// second, so it keeps the loop intact too. A new length or pitch must keep whole cycles, as there
// is no makeLoop here.
Samples engine()
{
    // 0.5 s holds whole periods of 56 Hz and its harmonics: the loop is seamless.
    Samples s = silence(0.5);
    const float levels[] = {1.0f, 0.6f, 0.45f, 0.3f, 0.2f, 0.12f};
    for (int k = 0; k < 6; ++k)
        addSine(s, 56.0 * (k + 1), levels[k]);
    // Firing pulses at 28 Hz.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] *= 0.75f + 0.25f * static_cast<float>(std::sin(TAU * 28.0 * timeOf(i)));
    normalize(s, 0.7f);
    return s;
}

Samples groundSkid()
{
    Samples s = silence(0.8);
    addNoise(s, 2, 0.4f);
    highPass(s, 0.2f);
    addSine(s, 930, 0.25f);
    addSine(s, 1410, 0.12f);
    // Blending comes before normalize because the cross-fade can change the peak. Both tones fit
    // whole cycles into the remaining 0.6 s (558 and 846), so the two blended parts carry them in
    // step.
    makeLoop(s, 0.2);
    normalize(s, 0.6f);
    return s;
}

Samples sandSkid()
{
    Samples s = silence(0.8);
    addNoise(s, 3, 1.0f);
    lowPass(s, 0.08f);
    makeLoop(s, 0.2);
    normalize(s, 0.6f);
    return s;
}

Samples grind()
{
    Samples s = silence(0.7);
    addNoise(s, 4, 0.6f);
    highPass(s, 0.3f);
    // The k * k term stretches the partials to 327, 688, 1083 and 1512 Hz. They are not multiples
    // of the first, which gives a rough metallic tone instead of a musical note.
    for (int k = 1; k <= 4; ++k)
        addSine(s, 310.0 * k + 17.0 * k * k, 0.15f / static_cast<float>(k));
    makeLoop(s, 0.2);
    normalize(s, 0.6f);
    return s;
}

Samples crash(uint32_t seed, double ring)
{
    Samples s = silence(0.5);
    addNoise(s, seed, 1.0f);
    // Filter the noise before the tones go in, or the ringing partials would be dulled as well.
    lowPass(s, 0.35f);
    addSine(s, 60, 0.8f, 140, 20);
    addSine(s, ring, 0.25f);
    addSine(s, ring * 2.71, 0.12f);
    decay(s, 9);
    normalize(s, 0.9f);
    return s;
}

Samples explosion(uint32_t seed)
{
    Samples s = silence(1.2);
    addNoise(s, seed, 1.0f);
    lowPass(s, 0.06f);
    addSine(s, 38, 0.6f, 90, 6);
    decay(s, 3.2);
    // 4 ms is 88 samples: enough to remove the click of a sudden start while the blast still seems
    // immediate.
    attack(s, 0.004);
    normalize(s, 0.95f);
    return s;
}

Samples shot()
{
    Samples s = silence(0.22);
    addNoise(s, 5, 1.0f);
    lowPass(s, 0.5f);
    addSine(s, 90, 0.7f, 220, 40);
    decay(s, 28);
    normalize(s, 0.9f);
    return s;
}

// Two noise layers make the shot: a bright crack that decays at 60 per second and a dark tail at
// 7. After 0.1 s the crack is down to about 0.2% while the tail still has half its level. The tail
// gets its own buffer so that lowPass does not touch the crack.
Samples sniper()
{
    Samples s = silence(0.6);
    addNoise(s, 6, 1.0f);
    decay(s, 60);
    Samples tail = silence(0.6);
    addNoise(tail, 7, 0.35f);
    lowPass(tail, 0.1f);
    decay(tail, 7);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] += tail[i];
    addSine(s, 70, 0.5f, 180, 25);
    normalize(s, 0.9f);
    return s;
}

Samples launcher()
{
    Samples s = silence(0.35);
    addSine(s, 75, 0.9f, 260, 30);
    addNoise(s, 8, 0.25f);
    lowPass(s, 0.3f);
    decay(s, 12);
    attack(s, 0.003);
    normalize(s, 0.85f);
    return s;
}

Samples rocket()
{
    Samples s = silence(0.9);
    addNoise(s, 9, 1.0f);
    lowPass(s, 0.15f);
    addSine(s, 160, 0.2f, 420, 4);
    // One envelope does both the rise and the fade: full level is reached after 0.05 s, while the
    // exponential brings it down to about 17% at 0.9 s.
    for (size_t i = 0; i < s.size(); ++i)
        s[i] *= static_cast<float>(std::min(1.0, timeOf(i) * 20.0) * std::exp(-2.0 * timeOf(i)));
    normalize(s, 0.8f);
    return s;
}

Samples reload()
{
    // Two metallic clacks.
    Samples s = silence(0.45);
    for (double at : {0.0, 0.26}) {
        Samples c = silence(0.12);
        // The start time also picks the seed, 10 for the first clack and 36 for the second, so
        // their noise differs.
        addNoise(c, static_cast<uint32_t>(10 + at * 100), 0.6f);
        highPass(c, 0.4f);
        addSine(c, 2300, 0.3f);
        addSine(c, 3400, 0.2f);
        decay(c, 60);
        size_t off = static_cast<size_t>(at * RATE);
        // The second clack starts at sample 5733 and ends at about 0.38 s, inside the 0.45 s
        // buffer. The bound on off + i matters if the times are changed.
        for (size_t i = 0; i < c.size() && off + i < s.size(); ++i)
            s[off + i] += c[i];
    }
    normalize(s, 0.7f);
    return s;
}

// A barrel spinning up (rising) or down (falling) over 0.8 s.
Samples spin(bool up)
{
    Samples s = silence(0.8);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // u runs from 0 to 1 over the buffer, so the pitch moves linearly between 40 and 400 Hz.
        // The 0.8 must match the length given to silence.
        double u = timeOf(i) / 0.8;
        double f = up ? 40 + 360 * u : 400 - 360 * u;
        phase += TAU * f / RATE;
        float whine = static_cast<float>(0.5 * std::sin(phase) + 0.25 * std::sin(3 * phase));
        // Spinning up reaches full level after a quarter of the time, 0.2 s; spinning down fades
        // linearly to nothing.
        float level = static_cast<float>(up ? std::min(1.0, u * 4) : 1.0 - u);
        s[i] = whine * level;
    }
    addNoise(s, up ? 11 : 12, 0.05f);
    normalize(s, 0.5f);
    return s;
}

// The upper partials are deliberately not whole multiples of hz: 1250 Hz gives 2900 and 4625 Hz.
// Keep hz * 3.7 below 11025 Hz, half the sample rate, or the top partial folds back to a wrong
// pitch.
Samples hitMetal(double hz, uint32_t seed)
{
    Samples s = silence(0.3);
    addSine(s, hz, 0.6f);
    addSine(s, hz * 2.32, 0.3f);
    addSine(s, hz * 3.7, 0.15f);
    addNoise(s, seed, 0.3f);
    decay(s, 14);
    normalize(s, 0.7f);
    return s;
}

Samples hitGround()
{
    Samples s = silence(0.25);
    addNoise(s, 13, 1.0f);
    lowPass(s, 0.2f);
    addSine(s, 110, 0.5f, 200, 30);
    decay(s, 22);
    normalize(s, 0.7f);
    return s;
}

Samples hitSand()
{
    Samples s = silence(0.3);
    addNoise(s, 14, 1.0f);
    lowPass(s, 0.12f);
    decay(s, 14);
    attack(s, 0.01);
    normalize(s, 0.6f);
    return s;
}

// ---- the music ----------------------------------------------------------------------

double noteHz(int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); }

// Adds a note on top of what the buffer holds, so parts can be mixed in any order. Times are in
// seconds, and a note running past the end of the buffer is cut there.
void mixNote(Samples& s, double start, double length, double hz, float level, bool square)
{
    size_t a = static_cast<size_t>(start * RATE);
    size_t n = static_cast<size_t>(length * RATE);
    double phase = 0;
    for (size_t i = 0; i < n && a + i < s.size(); ++i) {
        phase += TAU * hz / RATE;
        // The square and the sine in phase with it peak at 0.6 + 0.4 = 1, so both wave kinds have
        // the same peak for a given level.
        double v = square ? (std::sin(phase) > 0 ? 0.6 : -0.6) + 0.4 * std::sin(phase) : std::sin(phase);
        double t = timeOf(i);
        // Three factors: a 5 ms rise, a steady decay and a release over the last 12.5 ms. The
        // release brings the note close to zero at its end, so it stops without a click.
        double env = std::min(1.0, t * 200.0) * std::exp(-3.0 * t) * std::min(1.0, (length - t) * 80.0);
        s[a + i] += level * static_cast<float>(v * env);
    }
}

void mixKick(Samples& s, double start)
{
    Samples k = silence(0.25);
    // A fast fall from 150 to 45 Hz makes the thump; it is built in its own buffer so that decay
    // leaves the rest of the mix alone.
    addSine(k, 45, 1.0f, 150, 30);
    decay(k, 14);
    size_t a = static_cast<size_t>(start * RATE);
    for (size_t i = 0; i < k.size() && a + i < s.size(); ++i)
        s[a + i] += 0.5f * k[i];
}

void mixHat(Samples& s, double start, uint32_t seed)
{
    Samples h = silence(0.05);
    addNoise(h, seed, 1.0f);
    highPass(h, 0.6f);
    decay(h, 90);
    size_t a = static_cast<size_t>(start * RATE);
    for (size_t i = 0; i < h.size() && a + i < s.size(); ++i)
        s[a + i] += 0.12f * h[i];
}

// Bars of four beats over a chord progression (roots in semitones from A4).
Samples song(double bpm, const std::vector<int>& roots, int repeats, const std::vector<int>& melody, bool minorThird)
{
    double beat = 60.0 / bpm;
    size_t bars = roots.size() * static_cast<size_t>(repeats);
    // The extra second leaves room after the last bar and guarantees the RATE samples that the
    // fade at the end indexes back from. roots and melody must not be empty, as both sizes are
    // used as divisors.
    Samples s = silence(static_cast<double>(bars) * 4 * beat + 1.0);
    uint32_t seed = 100;
    for (size_t bar = 0; bar < bars; ++bar) {
        int root = roots[bar % roots.size()];
        double t0 = static_cast<double>(bar) * 4 * beat;
        // Only the first chord of the progression turns minor. For roots 0, -4, 3, -2 that gives A
        // minor, then F, C and G major.
        int third = minorThird && (bar % roots.size()) == 0 ? 3 : 4;
        for (int b = 0; b < 4; ++b) {
            double t = t0 + b * beat;
            mixKick(s, t);
            // Off-beat hat; the seed moves on with each one, so no two hits share the same noise.
            mixHat(s, t + beat / 2, seed++);
            mixNote(s, t, beat * 0.9, noteHz(root - 24), 0.35f, true);
            // Arpeggio: root, third, fifth, octave in eighths.
            const int steps[] = {0, third, 7, 12};
            mixNote(s, t, beat / 2, noteHz(root + steps[b]), 0.12f, false);
            // The second eighth sits two steps further on, so a bar plays root, fifth, third,
            // octave, fifth, root, octave, third.
            mixNote(s, t + beat / 2, beat / 2, noteHz(root + steps[(b + 2) % 4]), 0.1f, false);
        }
        if (bar >= roots.size()) {
            // The lead enters on the second pass.
            for (int b = 0; b < 4; ++b) {
                // One melody entry per beat, wrapping at the end. With four roots and 16 entries,
                // bar 4 starts at index 16 % 16 = 0, so the tune begins with the second pass and
                // spans four bars.
                int m = melody[(bar * 4 + static_cast<size_t>(b)) % melody.size()];
                if (m > -100)
                    mixNote(s, t0 + b * beat, beat * 0.95, noteHz(m), 0.22f, true);
            }
        }
    }
    // Softens the hard edges of the square waves across the whole mix. It must precede normalize,
    // since filtering lowers the peak.
    lowPass(s, 0.5f);
    normalize(s, 0.8f);
    // Fade out over the last second.
    size_t fade = RATE;
    for (size_t i = 0; i < fade; ++i)
        s[s.size() - fade + i] *= 1.0f - static_cast<float>(i) / static_cast<float>(fade);
    return s;
}

void writeOgg(const std::filesystem::path& path, const Samples& s, const char* artist, const char* title)
{
    // The constant stream serial keeps the output identical between runs; Ogg writers often pick a
    // random one.
    if (!sound_writer::writeOgg(path, s, 1, RATE, 0.0f, {std::string("ARTIST=") + artist, std::string("TITLE=") + title},
                                20240601)) {
        std::fprintf(stderr, "encoder set-up failed\n");
        return;
    }
    // The size is read back from disk, which works because the encoder's stream was closed when
    // the call returned.
    std::printf("%s %ju bytes\n", path.string().c_str(), static_cast<uintmax_t>(std::filesystem::file_size(path)));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <repository root>\n", argv[0]);
        return 2;
    }
    std::filesystem::path root = argv[1];
    std::filesystem::path sounds = root / "data" / "sounds";
    std::filesystem::path music = root / "music";
    // Output streams do not create directories, so this must come before the first write. Existing
    // directories are fine; other failures throw.
    std::filesystem::create_directories(sounds);
    std::filesystem::create_directories(music);

    writeWav(sounds / "click.wav", click());
    writeWav(sounds / "engine.wav", engine());
    writeWav(sounds / "groundskid.wav", groundSkid());
    writeWav(sounds / "sandskid.wav", sandSkid());
    writeWav(sounds / "grind.wav", grind());
    // The numbered variants share a recipe and differ in seed and, for crashes and metal hits, in
    // pitch.
    writeWav(sounds / "crash1.wav", crash(21, 520));
    writeWav(sounds / "crash2.wav", crash(22, 690));
    writeWav(sounds / "explosion1.wav", explosion(31));
    writeWav(sounds / "explosion2.wav", explosion(32));
    writeWav(sounds / "shot.wav", shot());
    writeWav(sounds / "sniper.wav", sniper());
    writeWav(sounds / "launcher.wav", launcher());
    writeWav(sounds / "rocket.wav", rocket());
    writeWav(sounds / "reload.wav", reload());
    writeWav(sounds / "spinup.wav", spin(true));
    writeWav(sounds / "spindown.wav", spin(false));
    writeWav(sounds / "hit1.wav", hitMetal(1250, 41));
    writeWav(sounds / "hit2.wav", hitMetal(1630, 42));
    writeWav(sounds / "hitground.wav", hitGround());
    writeWav(sounds / "hitsand.wav", hitSand());

    // A minor and a major piece, about 20 s each. Melody notes in semitones from A4; -100 rests.
    writeOgg(music / "cinder_run.ogg",
             song(132, {0, -4, 3, -2}, 3, {12, 10, 7, 5, 7, -100, 3, 5, 8, 7, 5, 3, 5, -100, 2, 3}, true), "Cindervale",
             "Cinder Run");
    // With the last argument false all chords are major. Root -9 is C4, about 261.6 Hz, and its
    // bass note two octaves down is near 65.4 Hz.
    writeOgg(music / "dust_circuit.ogg",
             song(112, {-9, -4, -2, -9}, 3, {3, 7, 10, 7, 8, 7, 5, -100, 3, 5, 7, 10, 12, -100, 10, 7}, false),
             "Cindervale", "Dust Circuit");
    return 0;
}
