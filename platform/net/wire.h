#pragma once
// The peer layer's own messages as they travel (WIRE.md sections 2, 4 and 5): the
// handshake, the clock exchange and the unconnected ping, their builders and their bounded
// readers, the clock filter, the timestamp conversion and the rule of which identifiers a
// remote system may send. No socket is involved: the peer calls these on the bytes ENet
// hands it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/player_id.h"

namespace net::wire {

constexpr uint32_t CONNECT_MAGIC = 0x43564E31;  // "CVN1": connect data of our ENet connections
constexpr uint32_t HELLO_MAGIC = 0x43564E48;    // "CVNH"
constexpr uint32_t ACCEPT_MAGIC = 0x43564E41;   // "CVNA"
constexpr uint8_t LAYER_VERSION = 1;
constexpr std::size_t MAX_PASSWORD = 255;

// The connecting side's first message.
struct Hello {
    uint32_t time = 0;     // the sender's clock
    PlayerID seen;         // the accepting side's address as the connecting side dialled it
    std::string password;  // at most MAX_PASSWORD bytes go out
};
std::vector<uint8_t> encodeHello(const Hello& hello);
// False for a malformed message, another magic or another version.
bool decodeHello(const uint8_t* data, std::size_t length, Hello& out);

// Presented on the bulk stream's TCP connection: it ties that connection to the one whose
// ACCEPT carried it.
constexpr std::size_t STREAM_TOKEN_SIZE = 16;
using StreamToken = std::array<uint8_t, STREAM_TOKEN_SIZE>;

// The accepting side's first message.
struct Accept {
    PlayerID external;  // the connecting side's address as the accepting side sees it
    uint32_t time = 0;  // the accepting side's clock
    bool offersStream = false;  // a bulk stream may be opened, with this token
    StreamToken streamToken{};
};
std::vector<uint8_t> encodeAccept(const Accept& accept);
bool decodeAccept(const uint8_t* data, std::size_t length, Accept& out);

// The bulk stream (WIRE.md section 6): a TCP connection to the accepting side's port,
// which the connecting side opens with STREAM_HELLO and the accepting side confirms; then
// each way messages as a u32 length and that many bytes.
constexpr uint32_t STREAM_MAGIC = 0x43564E42;  // "CVNB"
constexpr std::size_t STREAM_HELLO_SIZE = 4 + 1 + STREAM_TOKEN_SIZE;
constexpr std::size_t STREAM_CONFIRM_SIZE = 5;
constexpr std::size_t STREAM_FRAME_HEADER = 4;
std::array<uint8_t, STREAM_HELLO_SIZE> encodeStreamHello(const StreamToken& token);
bool decodeStreamHello(const uint8_t* data, std::size_t length, StreamToken& out);
std::array<uint8_t, STREAM_CONFIRM_SIZE> encodeStreamConfirm();
bool isStreamConfirm(const uint8_t* data, std::size_t length);
// A fresh token from the system's random source; false when it gave none.
bool makeStreamToken(StreamToken& out);

// Clock exchange on the control channel.
constexpr uint8_t SYNC_REQUEST = 1;
constexpr uint8_t SYNC_ANSWER = 2;
struct Sync {
    uint8_t kind = 0;  // SYNC_REQUEST or SYNC_ANSWER
    uint32_t t1 = 0;   // the asking side's clock when it asked
    uint32_t t2 = 0;   // the answering side's clock (answers only)
};
std::vector<uint8_t> encodeSync(const Sync& sync);
// False for anything but a well-formed request or answer.
bool decodeSync(const uint8_t* data, std::size_t length, Sync& out);

// The remote clock minus ours, from the answer with the lowest round trip of the last
// SAMPLES answers; before the first answer, the guess from the handshake.
class ClockFilter {
public:
    static constexpr std::size_t SAMPLES = 8;
    static constexpr uint32_t MAX_ROUND_TRIP = 60000;

    void reset(int32_t guess);
    // An answer to our request sent at t1, carrying the remote clock t2, received at t3;
    // false, and nothing changed, for one that answers no request we could have made.
    bool answer(uint32_t t1, uint32_t t2, uint32_t t3);
    int32_t offset() const { return current; }
    // The last answer's round trip; -1 before the first.
    int lastRoundTrip() const { return lastRtt; }

private:
    std::deque<std::pair<int32_t, uint32_t>> samples;  // (offset, round trip)
    int32_t current = 0;
    int lastRtt = -1;
};

// A message's time (bytes 1-4 behind ID_TIMESTAMP) from the sender's clock into ours;
// nothing changes in a message that carries no complete time.
void toLocalTime(uint8_t* data, std::size_t length, int32_t remoteMinusLocal);

// Whether a remote system may send a data message that begins so: the game's own
// identifiers (possibly behind a timestamp) and the plug-ins' messages, never the layer's
// events (a forged connection, loss or refusal).
bool isRemoteDataId(const uint8_t* data, std::size_t length);

// The unconnected ping datagram, outside ENet.
constexpr std::size_t PING_SIZE = 13;
constexpr uint8_t PING_REQUEST = 1;
constexpr uint8_t PING_ANSWER = 2;
constexpr uint8_t PING_REQUEST_IF_OPEN = 3;
enum class PingKind { NOT_OURS, REQUEST, REQUEST_IF_OPEN, ANSWER, UNKNOWN };
std::array<uint8_t, PING_SIZE> encodePing(uint8_t kind, uint32_t time);
// NOT_OURS for anything but 13 bytes with our magic; UNKNOWN for ours with another kind.
PingKind decodePing(const uint8_t* data, std::size_t length, uint32_t& time);

}  // namespace net::wire
