/*
 * Builds and parses the peer layer's messages as flat byte strings with little-endian integers.
 * The handshake decoders follow one pattern: read the fields first, then check the reader's state,
 * the leftover length, the magic and the version together, and write the caller's output only when
 * all of them hold. A decoded clock answer supplies the remote time for ClockFilter, whose
 * remote-minus-local offset has the sign toLocalTime expects. Apart from that filter's sample
 * window no state is kept between calls.
 */
#include "platform/net/wire.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/bytes.h"
#include "platform/net/message_ids.h"

namespace net::wire {

namespace {

constexpr char PING_MAGIC[8] = {'C', 'V', 'N', 'P', 'I', 'N', 'G', '1'};

void putAddress(ByteWriter& w, const PlayerID& id)
{
    w.u32(id.binaryAddress);
    w.u16(id.port);
}

PlayerID getAddress(ByteReader& r)
{
    PlayerID id;
    id.binaryAddress = r.u32();
    id.port = r.u16();
    return id;
}

}  // namespace

std::vector<uint8_t> encodeHello(const Hello& hello)
{
    // A longer password is cut, not refused, because its length travels in one byte: of 300 bytes
    // the first 255 go out.
    const std::size_t n = std::min(hello.password.size(), MAX_PASSWORD);
    ByteWriter w;
    w.u32(HELLO_MAGIC);
    w.u8(LAYER_VERSION);
    w.u32(hello.time);
    putAddress(w, hello.seen);
    w.u8(static_cast<uint8_t>(n));
    w.bytes(hello.password.data(), n);
    // The buffer is a member of w, so a plain return would copy it.
    return std::move(w.data);
}

bool decodeHello(const uint8_t* data, std::size_t length, Hello& out)
{
    ByteReader r(data, length);
    const uint32_t magic = r.u32();
    const uint8_t version = r.u8();
    Hello h;
    h.time = r.u32();
    h.seen = getAddress(r);
    // One length byte bounds the resize to 255 bytes before anything has been checked; a message
    // shorter than it claims fails at r.ok() below.
    const uint8_t n = r.u8();
    h.password.resize(n);
    r.bytes(h.password.data(), n);
    if (!r.ok() || r.remaining() != 0 || magic != HELLO_MAGIC || version != LAYER_VERSION)
        return false;
    out = std::move(h);
    return true;
}

std::vector<uint8_t> encodeAccept(const Accept& accept)
{
    ByteWriter w;
    w.u32(ACCEPT_MAGIC);
    w.u8(LAYER_VERSION);
    putAddress(w, accept.external);
    w.u32(accept.time);
    // No flag byte announces the token; the reader tells its presence from the message length
    // alone.
    if (accept.offersStream)
        w.bytes(accept.streamToken.data(), accept.streamToken.size());
    return std::move(w.data);
}

bool decodeAccept(const uint8_t* data, std::size_t length, Accept& out)
{
    ByteReader r(data, length);
    const uint32_t magic = r.u32();
    const uint8_t version = r.u8();
    Accept a;
    a.external = getAddress(r);
    a.time = r.u32();
    // Exactly 16 bytes left means a token follows and 0 means no stream is offered. Another
    // remainder is left unread and so fails the check below.
    if (r.ok() && r.remaining() == STREAM_TOKEN_SIZE) {
        a.offersStream = true;
        r.bytes(a.streamToken.data(), a.streamToken.size());
    }
    if (!r.ok() || r.remaining() != 0 || magic != ACCEPT_MAGIC || version != LAYER_VERSION)
        return false;
    out = a;
    return true;
}

std::array<uint8_t, STREAM_HELLO_SIZE> encodeStreamHello(const StreamToken& token)
{
    std::array<uint8_t, STREAM_HELLO_SIZE> d{};
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<uint8_t>(STREAM_MAGIC >> (8 * i));
    d[4] = LAYER_VERSION;
    // The token starts behind 4 magic bytes and the version, and 5 + 16 fills the 21-byte array
    // exactly.
    std::memcpy(d.data() + 5, token.data(), token.size());
    return d;
}

bool decodeStreamHello(const uint8_t* data, std::size_t length, StreamToken& out)
{
    ByteReader r(data, length);
    const uint32_t magic = r.u32();
    const uint8_t version = r.u8();
    StreamToken t{};
    r.bytes(t.data(), t.size());
    if (!r.ok() || r.remaining() != 0 || magic != STREAM_MAGIC || version != LAYER_VERSION)
        return false;
    out = t;
    return true;
}

std::array<uint8_t, STREAM_CONFIRM_SIZE> encodeStreamConfirm()
{
    std::array<uint8_t, STREAM_CONFIRM_SIZE> d{};
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<uint8_t>(STREAM_MAGIC >> (8 * i));
    d[4] = LAYER_VERSION;
    return d;
}

bool isStreamConfirm(const uint8_t* data, std::size_t length)
{
    const auto want = encodeStreamConfirm();
    return data && length == want.size() && std::memcmp(data, want.data(), want.size()) == 0;
}

bool makeStreamToken(StreamToken& out)
{
    std::size_t have = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // carries on from `have`. After a false return `out` may be partly filled.
    while (have < out.size()) {
        const ssize_t n = getrandom(out.data() + have, out.size() - have, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        have += static_cast<std::size_t>(n);
    }
    return true;
}

std::vector<uint8_t> encodeSync(const Sync& sync)
{
    ByteWriter w;
    w.u8(sync.kind);
    w.u32(sync.t1);
    // t2 travels only in an answer: a request is 5 bytes long, an answer 9.
    if (sync.kind == SYNC_ANSWER)
        w.u32(sync.t2);
    return std::move(w.data);
}

bool decodeSync(const uint8_t* data, std::size_t length, Sync& out)
{
    ByteReader r(data, length);
    Sync s;
    s.kind = r.u8();
    s.t1 = r.u32();
    if (s.kind == SYNC_ANSWER)
        s.t2 = r.u32();
    else if (s.kind != SYNC_REQUEST)
        return false;
    if (!r.ok() || r.remaining() != 0)
        return false;
    out = s;
    return true;
}

void ClockFilter::reset(int32_t guess)
{
    samples.clear();
    current = guess;
}

bool ClockFilter::answer(uint32_t t1, uint32_t t2, uint32_t t3)
{
    // Unsigned subtraction survives a clock wrap: t1 = 0xFFFFFFF0 and t3 = 0x10 give 32. A t3
    // slightly before t1 becomes a huge value, which the limit refuses.
    const uint32_t rtt = t3 - t1;
    if (rtt > MAX_ROUND_TRIP)
        return false;
    // Assumes the remote clock was read halfway through the trip. With t1 = 1000, t2 = 5030 and t3
    // = 1040 the trip is 40 and the offset 5030 + 20 - 1040 = 4010.
    samples.emplace_back(static_cast<int32_t>(t2 + rtt / 2 - t3), rtt);
    if (samples.size() > SAMPLES)
        samples.pop_front();
    // A short trip leaves the least room for uneven delays. On a tie the oldest sample wins, since
    // min_element returns the first.
    const auto best = std::min_element(samples.begin(), samples.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    current = best->first;
    lastRtt = static_cast<int>(rtt);
    return true;
}

void toLocalTime(uint8_t* data, std::size_t length, int32_t remoteMinusLocal)
{
    if (!data || length < 5 || data[0] != ID_TIMESTAMP)
        return;
    ByteReader r(data + 1, 4);
    // Works modulo 2^32, so a negative offset adds: time 100 with offset -50 becomes 150.
    const uint32_t t = r.u32() - static_cast<uint32_t>(remoteMinusLocal);
    for (int i = 0; i < 4; ++i)
        data[1 + i] = static_cast<uint8_t>(t >> (8 * i));
}

bool isRemoteDataId(const uint8_t* data, std::size_t length)
{
    if (!data || length == 0)
        return false;
    uint8_t id = data[0];
    if (id == ID_TIMESTAMP) {
        if (length <= 5)
            return false;
        // Behind a timestamp the list below is not consulted; the identifier must reach
        // ID_USER_PACKET_ENUM.
        id = data[5];
        return id >= ID_USER_PACKET_ENUM;
    }
    switch (id) {
    case ID_FILE_LIST_TRANSFER_HEADER:
    case ID_FILE_LIST_TRANSFER_FILE:
    case ID_DDT_DOWNLOAD_REQUEST:
    case ID_DATABASE_QUERY_REQUEST:
    case ID_DATABASE_UPDATE_ROW:
    case ID_DATABASE_QUERY_REPLY:
    case ID_DATABASE_UNKNOWN_TABLE:
    case ID_DATABASE_INCORRECT_PASSWORD:
        return true;
    default:
        return id >= ID_USER_PACKET_ENUM;
    }
}

std::array<uint8_t, PING_SIZE> encodePing(uint8_t kind, uint32_t time)
{
    std::array<uint8_t, PING_SIZE> d{};
    std::memcpy(d.data(), PING_MAGIC, sizeof PING_MAGIC);
    // The kind sits behind the 8 magic bytes, and the time fills bytes 9 to 12.
    d[8] = kind;
    for (int i = 0; i < 4; ++i)
        d[9 + i] = static_cast<uint8_t>(time >> (8 * i));
    return d;
}

PingKind decodePing(const uint8_t* data, std::size_t length, uint32_t& time)
{
    if (!data || length != PING_SIZE || std::memcmp(data, PING_MAGIC, sizeof PING_MAGIC) != 0)
        return PingKind::NOT_OURS;
    ByteReader r(data + 9, 4);
    // Written for an UNKNOWN kind too, but left alone for NOT_OURS.
    time = r.u32();
    switch (data[8]) {
    case PING_REQUEST:
        return PingKind::REQUEST;
    case PING_REQUEST_IF_OPEN:
        return PingKind::REQUEST_IF_OPEN;
    case PING_ANSWER:
        return PingKind::ANSWER;
    default:
        return PingKind::UNKNOWN;
    }
}

}  // namespace net::wire
