/*
 * Feeds hand-written bytes through a local socket pair into the response reader and compares the
 * parsed head, the body or the error text. PeerBytes plays the server: a thread writes the bytes
 * and closes, while head_of and body_of read from the other end. The tables cover head parsing,
 * size limits and the body framings. The last test drives a Conn directly to check the stall limit
 * and the cancel flag.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fetch/get.hpp>
#include <fetch/response.hpp>
#include <string>
#include <thread>

#include "fetch_support.hpp"

namespace {

using namespace std::chrono_literals;
using vm::fetch::BodyKind;
using vm::fetch::Conn;
using vm::fetch::HttpError;
using vm::fetch::Limits;
using vm::fetch::read_response_head;
using vm::fetch::Response;
using vm::fetch::Stream;

// The bytes a peer sends before it closes, read through a socket pair.
class PeerBytes {
  public:
    // Writing happens on its own thread because send blocks once the socket buffer is full, which
    // the long heads below can cause before reading has begun.
    explicit PeerBytes(std::string bytes) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours_ = fds[0];
        writer_ = std::thread([fd = fds[1], bytes = std::move(bytes)] {
            // The view points into the lambda's own copy of the bytes, which lives as long as the
            // thread runs.
            std::string_view rest = bytes;
            while (!rest.empty()) {
                // A reader that gives up early closes its end. MSG_NOSIGNAL turns the resulting
                // SIGPIPE into a failed send, which ends the loop.
                const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    // Waits for the writer, so by now the reader must have taken the bytes or closed its end,
    // unless the rest fits in the socket buffer. body_of declares its response after the peer, so
    // that one closes first.
    ~PeerBytes() { writer_.join(); }
    // Hands the descriptor to the Stream; it is not closed here, so call this once per object.
    Conn conn() { return Conn(Stream::plain(ours_)); }

  private:
    int ours_ = -1;
    std::thread writer_;
};

// Kept at namespace scope and defined before kLimits, which is built on this flag and used by
// tests throughout the file.
const std::atomic<bool> kNotCancelled{false};
const Limits kLimits{kNotCancelled, 1000ms, 2000ms};

vm::fetch::HttpResult<Response> head_of(const std::string& bytes) {
    PeerBytes peer(bytes);
    return read_response_head(peer.conn(), kLimits);
}

// The whole body, or the error's display.
std::string body_of(const std::string& bytes, std::size_t block = 7) {
    // The default block of 7 is shorter than most bodies, so "hello world" takes more than one
    // read: at most 7 bytes, then the rest.
    PeerBytes peer(bytes);
    auto response = read_response_head(peer.conn(), kLimits);
    // The prefix tells a failure in the head from one in the body, which gives "error: ".
    if (!response) return "head: " + response.error().display();
    std::string body;
    std::string buffer(block, '\0');
    for (;;) {
        auto got = response->read(buffer, kLimits);
        if (!got) return "error: " + got.error().display();
        if (*got == 0) break;
        body.append(buffer.data(), *got);
    }
    // Complete bodies keep reading 0.
    auto again = response->read(buffer, kLimits);
    if (!again || *again != 0) return "not done";
    return body;
}

TEST(ResponseHead, StatusLinesAndFraming) {
    struct Row {
        std::string head;
        const char* outcome;  // "status kind remaining" or the error's display
    };
    // A first word far longer than a message should quote; the expected text keeps just its start.
    const std::string long_word = "HTTQ/" + std::string(100, 'x');
    // Status 100, 204 and 304 have no body whatever their headers say. Otherwise chunked wins over
    // Content-Length, gzip alone does not count as chunked, and with neither header the body runs
    // until the connection closes. Bare line feeds, a plus sign before a number and lines without
    // a colon are tolerated.
    const Row rows[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", "200 sized 12"},
        {"HTTP/1.0 200\n\n", "200 until-close 0"},
        {"HTTP/1.1 +200 OK\r\ncontent-length: +5\r\n\r\n", "200 sized 5"},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", "204 done 0"},
        {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", "304 done 0"},
        {"HTTP/1.1 100 Continue\r\n\r\n", "100 done 0"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: gzip, CHUNKED\r\n\r\n", "200 chunked 0"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\n", "200 sized 3"},
        {"HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n", "unexpected response: bad Content-Length `ten`"},
        {"HTTP/1.1 200 OK\r\nno colon line\r\n  X-Folded: y\r\n\r\n", "200 until-close 0"},
        {"HTTP/2 200\r\n\r\n", "unexpected response: not an HTTP/1.x response: HTTP/2 200"},
        {"HTTP/1.\r\n\r\n", "unexpected response: bad status line"},
        {"HTTP/1.1 abc\r\n\r\n", "unexpected response: bad status line"},
        {"HTTP/1.1 70000\r\n\r\n", "unexpected response: bad status line"},
        {long_word + "\r\n\r\n",
         "unexpected response: not an HTTP/1.x response: "
         "HTTQ/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "x"},
        {"HTTP/1.1 200 OK\r\nContent-Le",
         "unexpected response: connection closed in the middle of the response"},
        {"", "unexpected response: connection closed in the middle of the response"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head.substr(0, 40));
        const auto response = head_of(row.head);
        std::string outcome;
        if (!response) {
            outcome = response.error().display();
        } else {
            // Indexed by the numeric value of BodyKind, so this order must match the order of the
            // enum.
            const char* kinds[] = {"sized", "chunked", "until-close", "done"};
            outcome = std::to_string(response->status) + " " + kinds[static_cast<int>(response->kind)] + " " +
                      std::to_string(response->remaining);
        }
        EXPECT_EQ(outcome, row.outcome);
    }
}

TEST(ResponseHead, HeadersKeepOrderCaseAndTrimmedValues) {
    const auto response = head_of("HTTP/1.1 200 OK\r\nX-A:  one \r\nx-a: two\r\nBad\xff: v\r\n\r\n");
    ASSERT_TRUE(response.has_value());
    ASSERT_EQ(response->headers.size(), 3u);
    EXPECT_EQ(response->headers[0], (std::pair<std::string, std::string>{"X-A", "one"}));
    // The lookup ignores case and gives the first match, so "two" from the later `x-a` is not
    // returned.
    EXPECT_EQ(response->header("x-A"), "one");
    // The byte 0xff is not valid UTF-8 and becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(response->headers[2].first, "Bad\xef\xbf\xbd");
    EXPECT_FALSE(response->header("missing").has_value());
}

TEST(ResponseHead, HeaderCountAndSizeLimits) {
    auto head_with = [](std::size_t count, std::size_t value_bytes) {
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (std::size_t i = 0; i < count; ++i) head += "H: " + std::string(value_bytes, 'v') + "\r\n";
        return head + "\r\n";
    };
    // Up to 201 headers pass and 202 fail. With one-byte values a line is 4 bytes, so 202 of them
    // stay far below the size limit and only the count can trip.
    EXPECT_TRUE(head_of(head_with(201, 1)).has_value());
    const auto too_many = head_of(head_with(202, 1));
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error().display(), "unexpected response: response headers too large");

    // The status line (15 bytes) and header lines add up to 65,536 bytes, then to 65,537.
    const std::string status = "HTTP/1.1 200 OK";
    // Line endings do not count towards the limit: 65,536 - 15 leaves 65,521 bytes for the header
    // line, of which "H: " takes 3 and the value 65,518.
    const std::size_t header_bytes = vm::fetch::kMaxHeadBytes - status.size();
    const std::string fits = status + "\r\nH: " + std::string(header_bytes - 3, 'v') + "\r\n\r\n";
    EXPECT_TRUE(head_of(fits).has_value());
    const std::string over = status + "\r\nH: " + std::string(header_bytes - 2, 'v') + "\r\n\r\n";
    EXPECT_EQ(head_of(over).error().display(), "unexpected response: response headers too large");
    // A line with no line feed within the limit.
    const std::string endless = status + "\r\nH: " + std::string(200'000, 'v');
    EXPECT_EQ(head_of(endless).error().display(), "unexpected response: header line too long");
}

TEST(ResponseBody, Framings) {
    const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n";
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Trailers after the last chunk are limited too: 100 are skipped, 101 are an error.
    std::string hundred_trailers, many_trailers;
    for (int i = 0; i < 100; ++i) hundred_trailers += "T: x\r\n";
    many_trailers = hundred_trailers + "T: x\r\n";
    struct Row {
        std::string bytes;
        const char* body;
    };
    // Bytes after a sized body are ignored, but a body cut short is an error. Chunk sizes are
    // hexadecimal: `+A` announces 10 bytes, `0x5` is refused, and so is a size beyond 64 bits. In
    // the row with `a`, 10 bytes are announced and 5 arrive.
    const Row rows[] = {
        {sized + "hello world and more", "hello world"},
        {sized + "hello", "error: unexpected response: the connection closed before the end of the file"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
        {"HTTP/1.1 200 OK\r\n\r\nuntil the end", "until the end"},
        {"HTTP/1.1 204 OK\r\n\r\nignored", ""},
        {chunked + "5;name=value\r\nhello\r\n6\r\n world\r\n0;last\r\nTrailer: t\r\n\r\n", "hello world"},
        {chunked + "+A\nabcdefghij\n0\n\n", "abcdefghij"},
        {chunked + "5\r\nhello\r\n0\r\n" + hundred_trailers + "\r\n", "hello"},
        {chunked + "5\r\nhello\r\n0\r\n" + many_trailers + "\r\n",
         "error: unexpected response: too many trailers"},
        {chunked + "0x5\r\nhello\r\n0\r\n\r\n", "error: unexpected response: bad chunk size `0x5`"},
        {chunked + " \r\n", "error: unexpected response: bad chunk size ``"},
        {chunked + "1ffffffffffffffff\r\n", "error: unexpected response: bad chunk size `1ffffffffffffffff`"},
        {chunked + "5\r\nhelloX\r\n0\r\n\r\n", "error: unexpected response: missing CRLF after a chunk"},
        {chunked + "a\r\nhello",
         "error: unexpected response: the connection closed in the middle of a chunk"},
        {chunked + "5\r\nhello\r\n",
         "error: unexpected response: connection closed in the middle of the response"},
    };
    for (const Row& row : rows) {
        // Labels the row with up to 30 bytes of its body. Each head must therefore end in CRLF
        // CRLF; without it, find gives npos and the sum wraps round to 3.
        SCOPED_TRACE(row.bytes.substr(row.bytes.find("\r\n\r\n") + 4, 30));
        EXPECT_EQ(body_of(row.bytes), row.body);
    }
    // One read never returns bytes of two chunks.
    PeerBytes peer(chunked + "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n");
    auto response = read_response_head(peer.conn(), kLimits);
    ASSERT_TRUE(response.has_value());
    // Large enough for both chunks, so a result of 3 comes from the chunk boundary and not from
    // lack of room.
    std::string buffer(64, '\0');
    EXPECT_EQ(response->read(buffer, kLimits).value_or(0), 3u);
}

TEST(ResponseBody, ReadsStallAndCancelPerStep) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // A blocked receive on this end returns after 250 ms, which gives the read a chance to look at
    // the stall limit and the cancel flag.
    const timeval timeout{0, 250'000};
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::atomic<bool> cancel{false};
    const Limits limits{cancel, 1000ms, 400ms};
    Conn conn(Stream::plain(fds[0]));
    std::string buffer(16, '\0');

    // A silent peer: the read ends with Stalled between the stall limit and 250 ms after it.
    auto start = std::chrono::steady_clock::now();
    auto got = conn.read(buffer, limits);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, HttpError::Kind::Stalled);
    EXPECT_GE(waited, 400ms);
    // With receives of 250 ms, a limit of 400 ms is noticed at about 500 ms; 650 ms is the limit
    // plus one full wait.
    EXPECT_LT(waited, 650ms + vm::fetch::test::kTimingSlack);

    // Data keeps a step alive; the stall limit counts again from the next read.
    ASSERT_EQ(::send(fds[1], "ab", 2, 0), 2);
    // The same connection is used again, so a stalled read must leave it able to deliver later
    // data.
    EXPECT_EQ(conn.read(buffer, limits).value_or(0), 2u);

    // A cancel set while the peer is silent ends the read within about 250 ms.
    const Limits patient{cancel, 1000ms, 10'000ms};
    std::thread setter([&] {
        std::this_thread::sleep_for(100ms);
        cancel.store(true);
    });
    start = std::chrono::steady_clock::now();
    got = conn.read(buffer, patient);
    waited = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT, because leaving the test with a joinable thread would end
    // the program.
    setter.join();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, HttpError::Kind::Cancelled);
    EXPECT_LT(waited, 100ms + 250ms + vm::fetch::test::kTimingSlack);
    ::close(fds[1]);
}

}  // namespace
