/*
 * Streams a playlist of Ogg Vorbis files through one OpenAL source, using two buffers that are
 * refilled in turn. initMusic builds the list, startMusic takes the source, opens a piece and
 * starts the thread, and musicLoop then calls update until it returns false, which moves on to the
 * next piece. Control calls from other threads share the stream, the playlist and the index with
 * that thread under musicMutex. The musicSuspended flag tells the thread to leave the stream
 * alone, and musicRunning tells it to end. The thread must be joined before the source or the
 * stream is released.
 */
#include "audio/music.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/trace.h"

namespace AL {

std::vector<std::string> playlist;
int32_t musicIndex = -1;
ogg_stream* music = nullptr;
// Recursive because musicLoop calls switchSong with the lock held, and switchSong in turn calls
// currentSongTitle, which locks again.
std::recursive_mutex musicMutex;
std::atomic<bool> musicSuspended{true};
std::atomic<bool> musicRunning{false};
std::thread musicThread;
bool musicStarted = false;

}  // namespace AL

namespace {

// The one stream object, which music points to from initMusic on. It is static, so shutdownMusic
// releases its contents but does not delete it.
ogg_stream theStream;

// Every fill decodes into this one buffer (music thread, or under the music mutex).
char pcm[ogg_stream::BUFFER_SIZE];

// Decoder failures in a row after which a fill gives up.
constexpr int MAX_READ_FAILURES = 8;

std::mutex hookMutex;
AL::SongTitleHook titleHook = nullptr;

void showTitle(const std::string& title)
{
    // The lock is held during the call, so setSongTitleHook waits for a running hook to return. A
    // hook must not call setSongTitleHook itself: this mutex is not recursive.
    std::lock_guard<std::mutex> lock(hookMutex);
    if (titleHook)
        titleHook(title);
}

// Two values mean no source: -1 before startMusic has asked for one, and NO_SOURCE when the pool
// had none to give.
bool haveMusicSource() { return AL::musicSource != -1 && AL::musicSource != static_cast<int32_t>(AL::NO_SOURCE); }

// Moves by step (+1 or -1) through the playlist and opens that piece.
std::string switchSong(int step, bool* openedOut)
{
    std::lock_guard<std::recursive_mutex> lock(AL::musicMutex);
    if (openedOut)
        *openedOut = false;
    if (!AL::available || !AL::music || AL::playlist.empty() || !haveMusicSource())
        return {};
    // Keep the music thread out while the piece changes hands.
    bool wasSuspended = AL::musicSuspended.exchange(true);
    int32_t count = static_cast<int32_t>(AL::playlist.size());
    // The index wraps at both ends: with 3 pieces, 2 + 1 becomes 0 and 0 - 1 becomes 2. The
    // initial -1 makes the first step forward land on piece 0.
    int32_t i = AL::musicIndex + step;
    if (i >= count)
        i = 0;
    if (i < 0)
        i = count - 1;
    AL::musicIndex = i;
    AL::music->open(AL::playlist[static_cast<size_t>(i)]);
    // A step forward leaves the start to the next update. open does not stop the source, so audio
    // already queued from the former piece plays out first.
    if (step < 0)
        AL::music->playback();
    if (openedOut)
        *openedOut = AL::music->opened;
    std::string title = AL::currentSongTitle();
    // Puts back the former state, so changing the piece while the music is suspended does not wake
    // the thread.
    AL::musicSuspended = wasSuspended;
    return title;
}

}  // namespace

// ---- ogg_stream ---------------------------------------------------------------------

ogg_stream::ogg_stream() { std::memset(&vorbisFile, 0, sizeof vorbisFile); }

ogg_stream::~ogg_stream()
{
    // Once ov_open has succeeded, the file belongs to the decoder and ov_clear closes it; calling
    // fclose as well would close it twice. OpenAL objects are left to release, which shutdownMusic
    // calls while the context still exists.
    if (opened)
        ov_clear(&vorbisFile);
    else if (file)
        std::fclose(file);
}

bool ogg_stream::hasSource() const
{
    return source != static_cast<ALuint>(-1) && source != AL::NO_SOURCE;
}

void ogg_stream::open(const std::string& path)
{
    TraceScope trace("ogg_stream::open");
    if (opened)
        ov_clear(&vorbisFile);  // closes the file it took
    else if (file)
        std::fclose(file);
    file = nullptr;
    opened = false;
    info = nullptr;
    comment = nullptr;
    title.clear();

    trace << path << std::endl;
    file = std::fopen(path.c_str(), "rb");
    if (!file) {
        trace << "Could not open Ogg file." << std::endl;
        return;
    }
    int result = ov_open(file, &vorbisFile, nullptr, 0);
    if (result < 0) {
        // A failed ov_open leaves the file with the caller. With opened false, stream yields
        // nothing and update returns false, so musicLoop passes over an unreadable piece.
        std::fclose(file);
        file = nullptr;
        trace << "Could not open Ogg stream. " << oggErrorText(result) << std::endl;
        return;
    }
    opened = true;
    info = ov_info(&vorbisFile, -1);
    comment = ov_comment(&vorbisFile, -1);
    format = info && info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;

    // The two buffers are made once and reused for later pieces. After a failure both names go
    // back to -1, so the next open tries again.
    if (buffers[0] == static_cast<ALuint>(-1)) {
        alGetError();
        alGenBuffers(2, buffers);
        ALenum e = alGetError();
        if (e != AL_NO_ERROR) {
            buffers[0] = buffers[1] = static_cast<ALuint>(-1);
            checkErrorCode(e);
        }
    }
    // May copy one of the values that mean no source; hasSource then keeps the stream from
    // touching OpenAL.
    source = static_cast<ALuint>(AL::musicSource);
    checkError();
    if (hasSource()) {
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
        alSource3f(source, AL_DIRECTION, 0, 0, 0);
        alSourcef(source, AL_ROLLOFF_FACTOR, 1.0f);
        // Position zero relative to the listener keeps the music centred and equally loud wherever
        // the listener moves.
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        // The volume is kept in the stream, so it carries over from piece to piece.
        alSourcef(source, AL_GAIN, volume);
        checkError();
    }
    printInfo();
}

// The order matters: OpenAL will not delete a buffer that is still attached to a source, so the
// source is stopped, emptied and detached first. The handles are reset at the end, so a second
// call finds nothing left to free.
void ogg_stream::release()
{
    if (hasSource()) {
        alSourceStop(source);
        unqueueAll();
        alSourcei(source, AL_BUFFER, 0);
    }
    if (buffers[0] != static_cast<ALuint>(-1)) {
        alDeleteBuffers(2, buffers);
        buffers[0] = buffers[1] = static_cast<ALuint>(-1);
    }
    alGetError();
    if (opened)
        ov_clear(&vorbisFile);
    else if (file)
        std::fclose(file);
    file = nullptr;
    opened = false;
    info = nullptr;
    comment = nullptr;
    title.clear();
    source = static_cast<ALuint>(-1);
}

// Besides logging, this builds the title: ARTIST=Foo followed by TITLE=Bar gives "Foo - Bar". The
// tag names must be in capitals; without a match the title stays empty and currentSongTitle uses
// the file name.
void ogg_stream::printInfo()
{
    if (!info || !comment)
        return;
    TraceScope trace("ogg_stream::printInfo");
    trace << "version         " << info->version << std::endl;
    trace << "channels        " << info->channels << std::endl;
    trace << "rate (hz)       " << info->rate << std::endl;
    trace << "bitrate upper   " << info->bitrate_upper << std::endl;
    trace << "bitrate nominal " << info->bitrate_nominal << std::endl;
    trace << "bitrate lower   " << info->bitrate_lower << std::endl;
    trace << "bitrate window  " << info->bitrate_window << std::endl;
    trace << std::endl;
    trace << "vendor " << (comment->vendor ? comment->vendor : "") << std::endl;
    title.clear();
    for (int i = 0; i < comment->comments; ++i) {
        const char* c = comment->user_comments ? comment->user_comments[i] : nullptr;
        if (!c)
            continue;
        // Comments are length-counted and need not end in a zero inside their length.
        int len = comment->comment_lengths ? comment->comment_lengths[i] : 0;
        std::string text(c, static_cast<size_t>(len > 0 ? len : 0));
        // Cuts the text at the first zero byte, if the counted length contains one.
        text.resize(std::strlen(text.c_str()));
        if (text.rfind("ARTIST=", 0) == 0)
            title += text.substr(7) + " - ";
        else if (text.rfind("TITLE=", 0) == 0)
            title += text.substr(6);
        trace << "   " << text << std::endl;
    }
}

// Starts the source, or restarts it after a stop or after it ran dry. A source that is already
// playing is left alone, so update can call this on each pass.
bool ogg_stream::playback()
{
    if (!hasSource())
        return false;
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING)
        return true;
    // A buffer cannot be refilled while it is queued, so old ones come off first. The decoder is
    // not moved and goes on from where it last read.
    unqueueAll();
    if (!stream(buffers[0])) {
        TraceScope trace("ogg_stream::playback");
        trace << "ogg_stream::playback(); error streaming buffers[0]" << std::endl;
        return false;
    }
    if (!stream(buffers[1])) {
        TraceScope trace("ogg_stream::playback");
        trace << "ogg_stream::playback(); error streaming buffers[1]" << std::endl;
        return false;
    }
    alSourceQueueBuffers(source, 2, buffers);
    alSourcePlay(source);
    return true;
}

// Refills the buffers the source has finished and queues them again. False means there was no
// source or nothing more to decode, which musicLoop takes as the end of the piece.
bool ogg_stream::update()
{
    if (!hasSource())
        return false;
    bool result = playback();
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Two buffers at most are ever queued.
    for (ALint i = 0; i < processed && i < 2; ++i) {
        ALuint buffer = 0;
        // Clears older errors, so that the code read below belongs to the unqueue call.
        alGetError();
        alSourceUnqueueBuffers(source, 1, &buffer);
        ALenum e = alGetError();
        bool cameOut = e == AL_NO_ERROR;
        if (!cameOut)
            checkErrorCode(e);
        result = false;
        // After a failed unqueue, buffer is still 0 and names nothing that could be filled.
        if (cameOut) {
            result = stream(buffer);
            if (result)
                alSourceQueueBuffers(source, 1, &buffer);
        }
        checkError();
    }
    return result;
}

// Fills one buffer with as much as the decoder gives. The tail of a piece may fill it only partly
// and still counts as success; the following call then decodes nothing and returns false.
bool ogg_stream::stream(ALuint buffer)
{
    int size = 0;
    int failures = 0;
    while (opened && size < BUFFER_SIZE) {
        int section = 0;
        // One ov_read usually gives far less than was asked for, hence the loop. The arguments
        // request little-endian, signed 16-bit samples, which the two AL_FORMAT values used by
        // open expect.
        long result = ov_read(&vorbisFile, pcm + size, BUFFER_SIZE - size, 0, 2, 1, &section);
        if (result > 0) {
            size += static_cast<int>(result);
            failures = 0;
        } else if (result == 0) {
            break;
        } else {
            TraceScope trace("ogg_stream::stream");
            trace << "ogg_stream::stream(): result <= 0 " << oggErrorText(static_cast<int>(result)) << std::endl;
            // A damaged file must not hold the music thread in this loop.
            if (++failures >= MAX_READ_FAILURES)
                break;
        }
    }
    if (size == 0) {
        TraceScope trace("ogg_stream::stream");
        trace << "ogg_stream::stream(): size == 0" << std::endl;
        return false;
    }
    alBufferData(buffer, format, pcm, size, info ? static_cast<ALsizei>(info->rate) : 44100);
    checkError();
    return true;
}

// Goes back to the start of the file, so a PLAY after STOP begins the piece anew.
void ogg_stream::rewind()
{
    if (opened)
        ov_raw_seek(&vorbisFile, 0);
}

// OpenAL gives back only buffers it has finished with. Stopping a source marks all its queued
// buffers as finished, which is why stop and release do that first.
void ogg_stream::unqueueAll()
{
    if (!hasSource())
        return;
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued && i < 2; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        checkError();
    }
}

void ogg_stream::checkError()
{
    ALenum e = alGetError();
    if (e != AL_NO_ERROR)
        checkErrorCode(e);
}

void ogg_stream::checkErrorCode(ALenum e)
{
    TraceScope trace("ogg_stream::checkError");
    trace << "OpenAL error was raised." << static_cast<int>(e) << std::endl;
}

void ogg_stream::stop()
{
    checkError();
    if (hasSource()) {
        alSourceStop(source);
        unqueueAll();
        rewind();
    }
    checkError();
}

const char* ogg_stream::oggErrorText(int code)
{
    switch (code) {
    case OV_EVERSION:
        return "Vorbis version mismatch.";
    case OV_EBADHEADER:
        return "Invalid Vorbis header.";
    case OV_ENOTVORBIS:
        return "Not Vorbis data.";
    case OV_EFAULT:
        return "Internal logic fault (bug or heap/stack corruption.";
    case OV_EREAD:
        return "Read from media.";
    default:
        return "Unknown Ogg error.";
    }
}

// ---- the music module -----------------------------------------------------------------

namespace AL {

// Lists the folder's .ogg files as "folder/name", sorted by name. A folder that cannot be opened
// gives an empty list, with which switchSong does nothing.
std::vector<std::string> buildPlaylist(const std::string& folder)
{
    TraceScope trace("AL::buildPlaylist");
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return {};
    // increment reports failure through ec and ends the iteration, so the names found up to then
    // are kept.
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        std::string name = it->path().filename().string();
        try {
            // Regular files only: opening a pipe or device would stall the music thread.
            if (!it->is_regular_file())
                continue;
            // The first ".ogg" must end the name: in "a.ogg" it is found at 1, and 1 + 4 equals
            // the size 5, while "a.ogg.bak" fails. The test is case-sensitive.
            size_t p = name.find(".ogg");
            if (p == std::string::npos || p + 4 != name.size())
                continue;
            names.push_back(name);
        } catch (const std::filesystem::filesystem_error& e) {
            trace << name << " " << e.what() << std::endl;
        }
    }
    if (ec)
        trace << folder << " " << ec.message() << std::endl;
    // Directory order is arbitrary here; the player expects the pieces by name.
    std::sort(names.begin(), names.end());
    std::vector<std::string> list;
    for (const auto& name : names) {
        trace << "Found .ogg: " << name << std::endl;
        list.push_back(folder + "/" + name);
    }
    return list;
}

void initMusic()
{
    std::lock_guard<std::recursive_mutex> lock(musicMutex);
    music = &theStream;
    music->release();
    music->volume = 0.5f;
    playlist = buildPlaylist("music");
    musicIndex = -1;
    musicSuspended = true;
    musicRunning = false;
    musicStarted = false;
}

// The caller must not hold musicMutex: the thread may be waiting for it and the join would never
// return. The id test keeps the music thread from joining itself.
void stopMusicThread()
{
    musicRunning = false;
    if (musicThread.joinable() && musicThread.get_id() != std::this_thread::get_id())
        musicThread.join();
}

void shutdownMusic()
{
    stopMusicThread();
    std::lock_guard<std::recursive_mutex> lock(musicMutex);
    if (music)
        music->release();
    playlist.clear();
    musicIndex = -1;
    musicSuspended = true;
    musicStarted = false;
}

void startMusic()
{
    if (!available || !music)
        return;
    musicSuspended = true;
    // The old thread has to be joined before musicThread is assigned again; assigning to a
    // joinable std::thread ends the program.
    stopMusicThread();
    // The source is taken once and kept across restarts. NO_SOURCE is stored too, so a pool that
    // was full is not asked again.
    if (musicSource == -1) {
        uint32_t s = takeSource();
        musicSource = s == NO_SOURCE ? static_cast<int32_t>(NO_SOURCE) : static_cast<int32_t>(s);
    }
    bool opened = false;
    std::string title;
    if (haveMusicSource())
        title = switchSong(+1, &opened);
    {
        std::lock_guard<std::recursive_mutex> lock(musicMutex);
        music->update();
    }
    // Must be set before the thread starts, or musicLoop could see false and end at once.
    musicRunning = true;
    musicThread = std::thread(musicLoop);
    musicStarted = true;
    if (opened)
        showTitle(title);
}

// Runs on the music thread. The suspended flag is tested once without the lock, so an idle thread
// does not compete for it.
void musicLoop()
{
    while (musicRunning) {
        if (!musicSuspended) {
            bool opened = false;
            std::string title;
            {
                std::lock_guard<std::recursive_mutex> lock(musicMutex);
                // A STOP or PAUSE may have come while this thread waited for the lock.
                if (!musicSuspended && !music->update())
                    title = switchSong(+1, &opened);
            }
            // The hook runs after musicMutex is released, so a slow hook does not hold up calls
            // that control the music.
            if (opened)
                showTitle(title);
        }
        // The queued audio has to outlast this sleep; if the source does run dry, playback starts
        // it again on the next pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    musicSuspended = false;
}

// Returns the title to the caller and does not call the title hook; an empty string means that no
// change was possible.
std::string nextSong() { return switchSong(+1, nullptr); }

std::string prevSong() { return switchSong(-1, nullptr); }

std::string currentSongTitle()
{
    std::lock_guard<std::recursive_mutex> lock(musicMutex);
    if (music && !music->title.empty())
        return music->title;
    // Without tags the title comes from the path: "music/a.ogg" loses its folder and its last four
    // characters and becomes "a". An index outside the playlist gives an empty string.
    if (musicIndex < 0 || static_cast<size_t>(musicIndex) >= playlist.size())
        return {};
    std::string entry = playlist[static_cast<size_t>(musicIndex)];
    size_t slash = entry.rfind('/');
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (name.size() >= 4)
        name.resize(name.size() - 4);  // ".ogg"
    return name;
}

void setSongTitleHook(SongTitleHook hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    titleHook = hook;
}

}  // namespace AL

// Ignored until startMusic has run, which also guarantees that AL::music is set. Operations meant
// only for sound objects, such as PITCH, have no effect here.
void modifyMusic(Oper operation, float val)
{
    if (!AL::available || !AL::musicStarted)
        return;
    auto check = [operation, val](const char* scope) {
        ALenum e = alGetError();
        if (e == AL_NO_ERROR)
            return;
        TraceScope trace(scope);
        trace << "Error: " << "(error, operation, val) = " << "(" << AL::alErrorName(e) << ", " << operName(operation)
              << ", " << val << ")" << std::endl;
    };
    check("Entering modifyMusic(Oper operation, float val)");
    {
        std::lock_guard<std::recursive_mutex> lock(AL::musicMutex);
        ogg_stream& m = *AL::music;
        switch (operation) {
        case PLAY:
            if (m.hasSource())
                m.playback();
            AL::musicSuspended = false;
            break;
        case STOP:
            // Acts only while the music is not suspended, so a STOP after a PAUSE does not rewind
            // the piece.
            if (!AL::musicSuspended) {
                m.stop();
                AL::musicSuspended = true;
            }
            break;
        case PAUSE:
            // A stop, not a pause: the queued audio is given up and PLAY refills.
            if (m.hasSource())
                alSourceStop(m.source);
            AL::musicSuspended = true;
            break;
        case VOLUME:
            // Stored even without a source, since open applies it to the source for each new
            // piece.
            m.volume = val;
            if (m.hasSource())
                alSourcef(m.source, AL_GAIN, val);
            break;
        default:
            break;
        }
    }
    check("Leaving modifyMusic(Oper operation, float val)");
}
