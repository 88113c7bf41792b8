/*
 * Carries length-prefixed messages over one nonblocking TCP socket, keeping partial progress in
 * the object so that a call can stop at any byte and a later one go on from there. Outgoing chunks
 * wait in a queue that flush gathers into joint sends, with outOffset marking how much of the
 * front chunk has gone. Incoming bytes fill the header, then a body of that length, and finished
 * bodies collect in whole, from which readMessages hands them on. The preface has to be read in
 * full before any message, since both come from the same run of bytes.
 */
#include "platform/net/bulk_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace net {

namespace {
constexpr int MAX_IOV = 64;
}

BulkStream::BulkStream(int fd) : sock(fd)
{
    // Messages are written whole and large; the small prefaces must not wait for an
    // acknowledgement.
    int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

BulkStream::~BulkStream()
{
    if (sock >= 0)
        ::close(sock);
}

std::unique_ptr<BulkStream> BulkStream::connectTo(uint32_t binaryAddress, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The address goes in as it stands, already in network byte order, while the port comes in
    // host order and is converted.
    to.sin_addr.s_addr = binaryAddress;
    to.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<BulkStream>(fd);
}

int BulkStream::connectResult() const
{
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR gives the outcome of a background connect. A socket still trying shows no error
    // either, so getpeername then tells connected from connecting.
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    sockaddr_in peer{};
    socklen_t plen = sizeof peer;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
        return 1;
    return errno == ENOTCONN ? 0 : -1;
}

void BulkStream::queueRaw(const uint8_t* data, std::size_t length)
{
    if (length == 0)
        return;
    out.emplace_back(data, data + length);
    queued += length;
}

void BulkStream::queueMessage(std::vector<uint8_t>&& message)
{
    const uint32_t n = static_cast<uint32_t>(message.size());
    // Low byte first, as readSome puts it together again: a message of 300 bytes is preceded by 2C
    // 01 00 00.
    const uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 24)};
    queueRaw(len, sizeof len);
    // Counted before the move, which takes the bytes out of message.
    queued += message.size();
    out.push_back(std::move(message));
}

bool BulkStream::flush(std::size_t budget)
{
    while (!out.empty() && budget > 0) {
        iovec iov[MAX_IOV];
        int count = 0;
        std::size_t offered = 0;
        // Chunks are offered whole, so a send can pass the budget by up to the rest of its last
        // chunk.
        for (auto it = out.begin(); it != out.end() && count < MAX_IOV && offered < budget; ++it, ++count) {
            const std::size_t skip = count == 0 ? outOffset : 0;
            iov[count].iov_base = it->data() + skip;
            iov[count].iov_len = it->size() - skip;
            offered += iov[count].iov_len;
        }
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = ::sendmsg(sock, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        std::size_t done = static_cast<std::size_t>(n);
        queued -= done;
        budget -= std::min(budget, done);
        // The bytes sent use up chunks from the front: with chunks of 4 and 1000 bytes and 504
        // sent, the first is popped and outOffset becomes 500.
        while (done > 0) {
            const std::size_t left = out.front().size() - outOffset;
            if (done < left) {
                outOffset += done;
                break;
            }
            done -= left;
            out.pop_front();
            outOffset = 0;
        }
        if (static_cast<std::size_t>(n) < offered)
            return true;  // the socket is full
    }
    return true;
}

BulkStream::Read BulkStream::readPreface(std::size_t n, std::vector<uint8_t>& into)
{
    while (into.size() < n) {
        uint8_t buf[64];
        // Asks for no more than the preface still lacks, as a byte beyond it would belong to the
        // first message's length and be lost to readSome.
        const std::size_t want = std::min(sizeof buf, n - into.size());
        const ssize_t got = ::recv(sock, buf, want, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Again : Read::Failed;
        }
        if (got == 0)
            return Read::Closed;
        into.insert(into.end(), buf, buf + got);
    }
    return Read::Again;
}

BulkStream::Read BulkStream::readSome(std::size_t& budget, std::size_t maxMessage)
{
    while (budget > 0) {
        // A body and the next length in one read.
        iovec iov[2];
        int count = 1;
        if (inBody) {
            iov[0] = {body.bytes.get() + bodyHave, body.size - bodyHave};
            iov[1] = {header, sizeof header};
            count = 2;
        } else {
            iov[0] = {header + headerHave, sizeof header - headerHave};
        }
        const ssize_t n = ::readv(sock, iov, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Again : Read::Failed;
        }
        // Messages completed earlier in this call stay in whole, and readMessages still offers
        // them before it returns this result.
        if (n == 0)
            return Read::Closed;
        std::size_t k = static_cast<std::size_t>(n);
        budget -= std::min(budget, k);
        if (inBody) {
            // With 10 bytes of the body missing and 13 read, 10 complete it and the other 3 are
            // already in header, so headerHave becomes 3.
            const std::size_t into = std::min(k, body.size - bodyHave);
            bodyHave += into;
            k -= into;
            if (bodyHave == body.size) {
                whole.push_back(std::move(body));
                body = {};
                inBody = false;
                headerHave = k;  // what went on into the next length
            }
        } else {
            headerHave += k;
        }
        if (!inBody && headerHave == sizeof header) {
            const uint32_t len = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                                 uint32_t(header[3]) << 24;
            // Checked before the allocation, so maxMessage bounds the memory that a received
            // length can claim.
            if (len == 0 || len > maxMessage)
                return Read::TooLong;
            body.bytes.reset(new uint8_t[len]);
            body.size = len;
            bodyHave = 0;
            headerHave = 0;
            inBody = true;
        }
    }
    return Read::Again;
}

}  // namespace net
