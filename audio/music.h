#pragma once
// Background music: the Ogg Vorbis files of "music/" as a playlist, streamed
// through two alternating OpenAL buffers on the music's own pool source. A music
// thread refills the buffers every 20 ms and moves on at the end of each piece.
//
// Locking: AL::musicMutex guards the stream and AL::musicIndex. Code that holds
// the GUI mutex may take the music mutex, never the other way round: the song
// title reaches the GUI through the hook below, which the music thread calls only
// after it has released the music mutex.

#include <vorbis/vorbisfile.h>

#include <AL/al.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/al.h"

class ogg_stream {
public:
    static constexpr int BUFFER_SIZE = 32768;

    ogg_stream();
    ~ogg_stream();
    ogg_stream(const ogg_stream&) = delete;
    ogg_stream& operator=(const ogg_stream&) = delete;

    void open(const std::string& path);
    // Closes the piece and gives the two buffers back (shut-down).
    void release();
    void printInfo();
    // Plays when not playing: refills both buffers from where the decoder stands.
    bool playback();
    // Refills processed buffers; false once the piece has ended (or cannot play).
    bool update();
    bool stream(ALuint buffer);
    void rewind();
    void unqueueAll();
    void checkError();
    void checkErrorCode(ALenum code);
    void stop();
    bool hasSource() const;
    static const char* oggErrorText(int code);

    std::string title;
    FILE* file = nullptr;
    OggVorbis_File vorbisFile;
    bool opened = false;
    vorbis_info* info = nullptr;
    vorbis_comment* comment = nullptr;
    float volume = 0.5f;
    ALuint buffers[2] = {static_cast<ALuint>(-1), static_cast<ALuint>(-1)};
    ALuint source = static_cast<ALuint>(-1);
    ALenum format = AL_FORMAT_STEREO16;
};

namespace AL {

extern std::vector<std::string> playlist;
extern int32_t musicIndex;
extern ogg_stream* music;
extern std::recursive_mutex musicMutex;
extern std::atomic<bool> musicSuspended;
extern std::atomic<bool> musicRunning;
extern std::thread musicThread;
extern bool musicStarted;

// Every "*.ogg" file of the folder, as folder + "/" + name, in listing order.
std::vector<std::string> buildPlaylist(const std::string& folder = "music");

// Opens the first piece, starts it and the music thread (which stays suspended
// until the first modifyMusic PLAY).
void startMusic();
void musicLoop();
// Switch pieces; each returns the new title (empty when nothing was opened).
std::string nextSong();
std::string prevSong();
std::string currentSongTitle();
// Ends the music thread and waits for it (safe to call more than once).
void stopMusicThread();

// Used by AL::init and AL::shutdown: the playlist and the stream, and their end
// (the music thread is stopped and the stream's file and buffers given back).
void initMusic();
void shutdownMusic();

// Shows a song title in the GUI. Called by the music thread and by startMusic
// without the music mutex held; the hook takes the GUI mutex itself.
using SongTitleHook = void (*)(const std::string& title);
// Null removes it; returns only when no call of the old hook is still running,
// so never call it while holding the GUI mutex.
void setSongTitleHook(SongTitleHook hook);

}  // namespace AL

// PLAY, STOP, PAUSE and VOLUME on the music; nothing before AL::startMusic.
void modifyMusic(Oper operation, float val);
