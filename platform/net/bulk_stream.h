#pragma once
// The socket of one bulk stream (WIRE.md section 6): a nonblocking TCP connection that
// carries messages as a u32 length and that many bytes, after a fixed-size preface each
// way. It knows nothing of connections: the peer ties it to one and says what its
// messages mean.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace net {

class BulkStream {
public:
    enum class Read { Again, Closed, Failed, TooLong };

    // Takes over a nonblocking socket, connected or connecting.
    explicit BulkStream(int fd);
    ~BulkStream();
    BulkStream(const BulkStream&) = delete;
    BulkStream& operator=(const BulkStream&) = delete;

    // A nonblocking connect to an IPv4 address and port (the PlayerID form); null when no
    // socket could be made or the attempt failed at once.
    static std::unique_ptr<BulkStream> connectTo(uint32_t binaryAddress, uint16_t port);
    // Of a connecting socket: 1 connected, 0 still connecting, -1 failed.
    int connectResult() const;

    int fd() const { return sock; }

    // Queues bytes to write; a message gets its length in front. Nothing is written until
    // flush.
    void queueRaw(const uint8_t* data, std::size_t length);
    void queueMessage(std::vector<uint8_t>&& message);
    // Bytes queued and not yet written.
    std::size_t pending() const { return queued; }
    // Writes what the socket takes, at most about budget bytes. False when the connection
    // failed.
    bool flush(std::size_t budget);

    // Reads the exact n-byte preface the other side sends first into out (which holds
    // what came so far): Again until it is whole, then Closed or Failed only on an end.
    // A preface that is whole returns Again with out.size() == n.
    Read readPreface(std::size_t n, std::vector<uint8_t>& out);
    // Reads messages, at most about budget bytes, handing each whole one to take with its
    // length (false from take: the stream is refused, Failed). Lengths of 0 or above maxMessage are
    // TooLong. Again when the socket has nothing more for now.
    template <typename Take>
    Read readMessages(std::size_t budget, std::size_t maxMessage, Take&& take)
    {
        const Read r = readSome(budget, maxMessage);
        while (!whole.empty()) {
            Message m = std::move(whole.front());
            whole.pop_front();
            if (!take(std::move(m.bytes), m.size))
                return Read::Failed;
        }
        return r;
    }

private:
    // Not zeroed first: the socket fills it.
    struct Message {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t size = 0;
    };
    Read readSome(std::size_t& budget, std::size_t maxMessage);

    int sock = -1;
    // Output: chunks, each written from its offset.
    std::deque<std::vector<uint8_t>> out;
    std::size_t outOffset = 0;  // of out.front()
    std::size_t queued = 0;
    // Input: the current message's length bytes, then its body.
    uint8_t header[4] = {};
    std::size_t headerHave = 0;
    Message body;
    std::size_t bodyHave = 0;
    bool inBody = false;
    std::deque<Message> whole;  // read in full, not yet handed on
};

}  // namespace net
