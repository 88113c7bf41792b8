// The peer layer's own messages on one untrusted datagram: the handshake (hello and
// acceptance), the bulk stream's hello and confirmation and its message framing (read
// from a socket pair), the clock exchange and the unconnected ping, the rule of which identifiers
// a remote system may send, the timestamp conversion and the clock filter fed with the
// input as a run of answers. A message a reader takes rebuilds to exactly its bytes; a
// refused one leaves the output as it was; the conversion changes nothing but the time
// and is undone by the opposite offset; the filter's offset is always the one of the
// fastest of its last answers, and an answer to no request we could have made changes
// nothing.

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <vector>

#include "core/bytes.h"
#include "platform/net/bulk_stream.h"
#include "platform/net/message_ids.h"
#include "platform/net/wire.h"
#include "tests/fuzz/fuzz.h"

using namespace net::wire;

namespace {

bool same(const std::vector<uint8_t>& bytes, const uint8_t* data, std::size_t size)
{
    return bytes.size() == size && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

void handshake(const uint8_t* data, std::size_t size)
{
    Hello hello;
    hello.password = "untouched";
    if (decodeHello(data, size, hello)) {
        FUZZ_CHECK(hello.password.size() <= MAX_PASSWORD);
        FUZZ_CHECK(same(encodeHello(hello), data, size));
    } else {
        FUZZ_CHECK(hello.password == "untouched" && hello.time == 0);
    }
    Accept accept;
    if (decodeAccept(data, size, accept))
        FUZZ_CHECK(same(encodeAccept(accept), data, size));
    else
        FUZZ_CHECK(accept.time == 0 && accept.external == net::PlayerID());
}

void streamPrefaces(const uint8_t* data, std::size_t size)
{
    StreamToken token{};
    token.fill(0x5A);
    if (decodeStreamHello(data, size, token)) {
        const auto back = encodeStreamHello(token);
        FUZZ_CHECK(size == back.size() && std::memcmp(back.data(), data, size) == 0);
    } else {
        for (uint8_t b : token)
            FUZZ_CHECK(b == 0x5A);
    }
    const auto confirm = encodeStreamConfirm();
    FUZZ_CHECK(isStreamConfirm(data, size) == (size == confirm.size() && std::memcmp(data, confirm.data(), size) == 0));
}

// The input as what the other end wrote on a stream before closing it: the messages read
// are exactly its length-prefixed frames, in order, until one of no allowed length.
void streamFraming(const uint8_t* data, std::size_t size)
{
    constexpr std::size_t MAX_MESSAGE = 1000;
    int fds[2];
    if (size > 64 * 1024 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0)
        return;
    FUZZ_CHECK(size == 0 || send(fds[1], data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
    close(fds[1]);
    net::BulkStream stream(fds[0]);
    std::size_t at = 0;
    net::BulkStream::Read r = net::BulkStream::Read::Again;
    for (int guard = 0; r == net::BulkStream::Read::Again && guard < 100000; ++guard)
        r = stream.readMessages(1 << 20, MAX_MESSAGE, [&](std::unique_ptr<uint8_t[]> m, std::size_t n) {
            ByteReader frame(data + at, size - at);
            const uint32_t len = frame.u32();
            FUZZ_CHECK(frame.ok() && len == n && n >= 1 && n <= MAX_MESSAGE && frame.remaining() >= n);
            FUZZ_CHECK(std::memcmp(m.get(), data + at + 4, n) == 0);
            at += 4 + n;
            return true;
        });
    FUZZ_CHECK(r == net::BulkStream::Read::Closed || r == net::BulkStream::Read::TooLong);
    ByteReader next(data + at, size - at);
    const uint32_t len = next.u32();
    if (r == net::BulkStream::Read::TooLong)
        FUZZ_CHECK(next.ok() && (len == 0 || len > MAX_MESSAGE));
    else
        FUZZ_CHECK(!next.ok() || (len >= 1 && len <= MAX_MESSAGE && next.remaining() < len));
}

void clockMessages(const uint8_t* data, std::size_t size)
{
    Sync sync;
    if (decodeSync(data, size, sync)) {
        FUZZ_CHECK(sync.kind == SYNC_REQUEST || sync.kind == SYNC_ANSWER);
        FUZZ_CHECK(sync.kind == SYNC_ANSWER || sync.t2 == 0);
        FUZZ_CHECK(same(encodeSync(sync), data, size));
    } else {
        FUZZ_CHECK(sync.kind == 0 && sync.t1 == 0 && sync.t2 == 0);
    }
}

void ping(const uint8_t* data, std::size_t size)
{
    uint32_t time = 0;
    const PingKind kind = decodePing(data, size, time);
    if (size != PING_SIZE || std::memcmp(data, "CVNPING1", 8) != 0) {
        FUZZ_CHECK(kind == PingKind::NOT_OURS);
        return;
    }
    FUZZ_CHECK(kind != PingKind::NOT_OURS);
    const auto back = encodePing(data[8], time);
    FUZZ_CHECK(std::memcmp(back.data(), data, PING_SIZE) == 0);
    FUZZ_CHECK((kind == PingKind::UNKNOWN) ==
               (data[8] != PING_REQUEST && data[8] != PING_ANSWER && data[8] != PING_REQUEST_IF_OPEN));
}

void identifiers(const uint8_t* data, std::size_t size)
{
    // A copy of exactly the input's bytes, so that a read past them is seen.
    std::vector<uint8_t> copy(data, data + size);
    const bool taken = isRemoteDataId(copy.data(), copy.size());
    if (size == 0) {
        FUZZ_CHECK(!taken);
        return;
    }
    const uint8_t id = data[0] == net::ID_TIMESTAMP && size > 5 ? data[5] : data[0];
    if (data[0] == net::ID_TIMESTAMP)
        FUZZ_CHECK(taken == (size > 5 && id >= net::ID_USER_PACKET_ENUM));
    // The layer's events are never a remote system's to send.
    if (id >= net::ID_CONNECTION_REQUEST_ACCEPTED && id <= net::ID_REMOTE_EXISTING_CONNECTION)
        FUZZ_CHECK(!taken);
    if (id >= net::ID_USER_PACKET_ENUM && size > (data[0] == net::ID_TIMESTAMP ? 5u : 0u))
        FUZZ_CHECK(taken);
}

void timestamps(const uint8_t* data, std::size_t size)
{
    if (size < 4)
        return;
    ByteReader r(data, 4);
    const int32_t offset = static_cast<int32_t>(r.u32());
    std::vector<uint8_t> msg(data + 4, data + size);
    const std::vector<uint8_t> before = msg;
    toLocalTime(msg.data(), msg.size(), offset);
    const bool stamped = msg.size() >= 5 && msg[0] == net::ID_TIMESTAMP;
    for (std::size_t i = 0; i < msg.size(); ++i)
        if (!stamped || i < 1 || i > 4)
            FUZZ_CHECK(msg[i] == before[i]);
    if (stamped) {
        ByteReader a(before.data() + 1, 4), b(msg.data() + 1, 4);
        FUZZ_CHECK(static_cast<uint32_t>(a.u32() - b.u32()) == static_cast<uint32_t>(offset));
    }
    toLocalTime(msg.data(), msg.size(), static_cast<int32_t>(0u - static_cast<uint32_t>(offset)));
    FUZZ_CHECK(msg == before);
}

// The input as a guess and then answers of (t1, t2, t3), checked against a plain model.
void clockFilter(const uint8_t* data, std::size_t size)
{
    ByteReader r(data, size);
    ClockFilter filter;
    const int32_t guess = static_cast<int32_t>(r.u32());
    filter.reset(guess);
    FUZZ_CHECK(filter.offset() == guess);
    std::deque<std::pair<int32_t, uint32_t>> model;
    int lastRtt = -1;
    while (r.remaining() >= 12) {
        const uint32_t t1 = r.u32(), t2 = r.u32(), t3 = r.u32();
        const int32_t before = filter.offset();
        const bool took = filter.answer(t1, t2, t3);
        const uint32_t rtt = t3 - t1;
        FUZZ_CHECK(took == (rtt <= ClockFilter::MAX_ROUND_TRIP));
        if (!took) {
            FUZZ_CHECK(filter.offset() == before && filter.lastRoundTrip() == lastRtt);
            continue;
        }
        model.emplace_back(static_cast<int32_t>(t2 + rtt / 2 - t3), rtt);
        if (model.size() > ClockFilter::SAMPLES)
            model.pop_front();
        lastRtt = static_cast<int>(rtt);
        FUZZ_CHECK(filter.lastRoundTrip() == lastRtt);
        FUZZ_CHECK(lastRtt >= 0 && static_cast<uint32_t>(lastRtt) <= ClockFilter::MAX_ROUND_TRIP);
        uint32_t best = UINT32_MAX;
        bool found = false;
        for (const auto& [offset, trip] : model)
            best = trip < best ? trip : best;
        for (const auto& [offset, trip] : model)
            found = found || (trip == best && offset == filter.offset());
        FUZZ_CHECK(found);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    handshake(data, size);
    streamPrefaces(data, size);
    streamFraming(data, size);
    clockMessages(data, size);
    ping(data, size);
    identifiers(data, size);
    timestamps(data, size);
    clockFilter(data, size);
    return 0;
}

void fuzz::writeSeeds(Seeds& seeds)
{
    net::PlayerID server;
    net::PlayerID::fromString("192.0.2.5", 23500, server);
    Hello hello;
    hello.time = 123456;
    hello.seen = server;
    seeds.add(encodeHello(hello));
    hello.password = "secret";
    seeds.add(encodeHello(hello));
    Accept accept;
    accept.external = server;
    accept.time = 99;
    seeds.add(encodeAccept(accept));
    accept.offersStream = true;
    accept.streamToken.fill(0x11);
    seeds.add(encodeAccept(accept));
    const auto streamHello = encodeStreamHello(accept.streamToken);
    seeds.add(std::vector<uint8_t>(streamHello.begin(), streamHello.end()));
    const auto confirm = encodeStreamConfirm();
    seeds.add(std::vector<uint8_t>(confirm.begin(), confirm.end()));
    // Two framed messages on a stream.
    ByteWriter frames;
    frames.u32(3);
    frames.u8(net::ID_FILE_LIST_TRANSFER_HEADER);
    frames.u16(7);
    frames.u32(1);
    frames.u8(net::ID_FILE_LIST_TRANSFER_FILE);
    seeds.add(frames.data);
    Sync sync;
    sync.kind = SYNC_REQUEST;
    sync.t1 = 1000;
    seeds.add(encodeSync(sync));
    sync.kind = SYNC_ANSWER;
    sync.t2 = 5000;
    seeds.add(encodeSync(sync));
    for (uint8_t kind : {PING_REQUEST, PING_ANSWER, PING_REQUEST_IF_OPEN}) {
        const auto p = encodePing(kind, 777);
        seeds.add(std::vector<uint8_t>(p.begin(), p.end()));
    }
    // A stamped game message, and a run of clock answers.
    ByteWriter w;
    w.u32(250);
    w.u8(net::ID_TIMESTAMP);
    w.u32(4000);
    w.u8(net::ID_USER_PACKET_ENUM + 3);
    w.u32(7);
    seeds.add(w.data);
    ByteWriter answers;
    answers.u32(0);
    for (uint32_t i = 0; i < 10; ++i) {
        answers.u32(1000 * i);
        answers.u32(1000 * i + 40000);
        answers.u32(1000 * i + 20 + 7 * (i % 3));
    }
    seeds.add(answers.data);
}
