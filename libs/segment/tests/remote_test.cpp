// The remote segmentation client against a fake worker on 127.0.0.1: the frames it sends, the replies it
// accepts and refuses, its time-outs, and the requests it refuses before sending anything.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <segment/remote.hpp>
#include <string>
#include <thread>
#include <vector>

namespace vm::segment::remote {
namespace {

using namespace std::chrono_literals;

// The length goes first as four bytes, highest first: a body of 300 bytes starts with 0, 0, 1, 44.
// The braces build the string from a list of characters, so zero bytes are kept, where a C string
// would end at the first of them.
std::string frame(std::string_view body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out.append(body);
}

// Builds count values: i % 7 for those before the end, then last as it is written, so that a test
// can place a number there that no float holds. A count of 3 gives {"Ok":[0,1,0.5]}.
std::string mask_reply(std::size_t count, std::string_view last = "0.5") {
    std::string body = "{\"Ok\":[";
    for (std::size_t i = 0; i + 1 < count; ++i) body += std::to_string(i % 7) + ",";
    body.append(last);
    return body + "]}";
}

// A worker that answers each request (two frames) with the next scripted reply bytes; an empty script
// entry holds the request unanswered until the client goes.
class FakeWorker {
  public:
    explicit FakeWorker(std::vector<std::string> replies) : replies_(std::move(replies)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one at the bind, and getsockname writes it
        // back into this address.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ADD_FAILURE() << "no listener";
        }
        port_ = ntohs(a.sin_port);
        // Started in the constructor's body, when the members declared after the thread, the mutex
        // and the frames, exist too. The socket already listens, so a client may connect before
        // the thread reaches its accept.
        thread_ = std::thread([this] { serve(); });
    }
    // The shutdown wakes a thread still waiting in accept when no client ever came. With a client
    // connected, the join lasts until that client closes, so a client must be destroyed before its
    // worker: the tests declare it after the worker. The listener is closed after the join, when
    // the thread no longer uses it.
    ~FakeWorker() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    // The frames received, in order (written by the worker thread; read after the client's request returns).
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

  private:
    // One recv may deliver part of a frame, hence the loop. It gives false when the peer closes or
    // an error occurs, and true at once for n = 0, which is how an empty frame is read.
    bool read_exact(int fd, char* dest, std::size_t n) {
        while (n > 0) {
            const ssize_t r = ::recv(fd, dest, n, 0);
            if (r <= 0) return false;
            dest += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    bool read_frame(int fd) {
        unsigned char len[4];
        if (!read_exact(fd, reinterpret_cast<char*>(len), 4)) return false;
        // The first byte is widened before its shift, since 128 or more shifted by 24 does not fit
        // an int. Bytes 0, 0, 1, 44 give 256 + 44 = 300.
        std::string body((std::size_t{len[0]} << 24) | (len[1] << 16) | (len[2] << 8) | len[3], '\0');
        if (!read_exact(fd, body.data(), body.size())) return false;
        // Locked after the socket reads, so that frames() never waits behind a blocked recv.
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(body));
        return true;
    }
    // Serves a single connection, and the replies go out in script order, one for each request.
    void serve() {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        for (const std::string& reply : replies_) {
            // Both frames are stored before the reply is sent, so a test that has its answer finds
            // them in frames().
            if (!read_frame(fd) || !read_frame(fd)) break;
            if (reply.empty()) {
                char c;
                while (::recv(fd, &c, 1, 0) > 0) {
                }
                break;
            }
            // Without MSG_NOSIGNAL, a send to a client that has gone would raise SIGPIPE and end
            // the whole test program.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                break;
        }
        // Hold the connection until the client closes it.
        char c;
        while (::recv(fd, &c, 1, 0) > 0) {
        }
        ::close(fd);
    }

    std::vector<std::string> replies_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Guards frames_, which the worker thread fills while the test may read it. The replies need
    // no lock, as they are not changed once the thread runs.
    std::mutex mutex_;
    std::vector<std::string> frames_;
};

// The default size of 0 × 0 stands for a request without a picture.
Request clicks(std::vector<Click> c, std::uint32_t w = 0, std::uint32_t h = 0) {
    return Request{Clicks{std::move(c)}, w, h, false};
}

TEST(RemoteClient, FramesAndReplies) {
    const std::string err = frame(R"({"Err":"worker out of memory"})");
    // The replies match the requests below by position, so the two lists must change together.
    // 1e39 is valid JSON but beyond the largest float, about 3.4e38, and is refused with the same
    // text as a mask one value short. All seven travel over one connection, so the client must
    // remain usable after a refused reply.
    FakeWorker worker({frame(mask_reply(kMaskValues)), frame(R"({"Ok":null})"), err,
                       frame(mask_reply(kMaskValues - 1)), frame(mask_reply(kMaskValues, "1e39")),
                       frame("{\"Ok\":5}"), frame("not json")});
    Timeouts quick;
    quick.read = 5s;
    auto client = Client::connect(worker.endpoint(), quick);
    ASSERT_TRUE(client) << client.error();
    // A picture of 2 × 1 with one click: the header's exact text, then the RGB bytes.
    const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6};
    auto mask = client->request(clicks({{0.5f, 0.1f, 1.0f}}, 2, 1), rgb);
    ASSERT_TRUE(mask) << mask.error();
    ASSERT_TRUE(mask->has_value());
    ASSERT_EQ((*mask)->size(), kMaskValues);
    // Value 8 of the scripted mask is 8 % 7 = 1; the last one is the 0.5 that mask_reply appends.
    EXPECT_EQ((**mask)[8], 1.0f);
    EXPECT_EQ((**mask)[kMaskValues - 1], 0.5f);
    auto none = client->request(Request{Text{"the sky; a tree"}}, {});
    ASSERT_TRUE(none) << none.error();
    // A null reply is a success that holds no mask, hence the two levels: the result is good and
    // the optional in it is empty.
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(client->request(Request{Prepare{}}, {}).error(), "worker out of memory");
    EXPECT_EQ(client->request(Request{Prepare{}}, {}).error(), "invalid SAM mask response");
    EXPECT_EQ(client->request(Request{Prepare{}}, {}).error(), "invalid SAM mask response");
    EXPECT_EQ(client->request(Request{Prepare{}}, {}).error(),
              "invalid type: integer `5`, expected a sequence");
    // The n could begin null, so the parser fails at the o in column 2.
    EXPECT_EQ(client->request(Request{Prepare{}}, {}).error(), "expected ident at line 1 column 2");
    const auto f = worker.frames();
    ASSERT_GE(f.size(), 6u);
    // The click's 0.1f must appear in its shortest form, 0.1, and not as the digits of its double
    // value.
    EXPECT_EQ(f[0], R"({"width":2,"height":1,"temporary":false,"operation":{"Clicks":[[0.5,0.1,1.0]]}})");
    EXPECT_EQ(f[1], std::string("\1\2\3\4\5\6"));
    EXPECT_EQ(f[2], R"({"width":0,"height":0,"temporary":false,"operation":{"Text":"the sky; a tree"}})");
    // A request without a picture still sends its second frame, with length 0. The worker counts
    // on two frames per request.
    EXPECT_EQ(f[3], "");
    EXPECT_EQ(f[4], R"({"width":0,"height":0,"temporary":false,"operation":"Prepare"})");
}

TEST(RemoteClient, OverlongFrameAndTimeOuts) {
    // A reply announcing 4,194,305 bytes is refused on its length: the body never comes, and reading it
    // would end in the time-out's text instead.
    std::string announce{0, 0x40, 0, 1};
    FakeWorker worker({announce, ""});
    Timeouts t;
    // Longer than the 1500 ms bound below, so a client that waited for the missing body would fail
    // on the time as well as on the text.
    t.read = 2s;
    auto client = Client::connect(worker.endpoint(), t);
    ASSERT_TRUE(client) << client.error();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->request(Request{Prepare{}}, {}).error(), "SAM frame exceeds limit");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);

    // A worker that never answers: the read time-out ends the request with the system's text.
    FakeWorker silent({""});
    t.read = 200ms;
    auto slow = Client::connect(silent.endpoint(), t);
    ASSERT_TRUE(slow);
    // This is the text of EAGAIN, which a blocking socket gives when its receive time-out runs
    // out.
    EXPECT_EQ(slow->request(Request{Prepare{}}, {}).error(), "Resource temporarily unavailable");

    // Nobody listening on the port.
    std::string closed;
    {
        FakeWorker gone({});
        // The endpoint is copied out before the worker goes. Its destructor closes the listener,
        // which leaves a port that was just in use with nobody behind it.
        closed = gone.endpoint();
    }
    EXPECT_EQ(Client::connect(closed).error(), "Connection refused");
}

TEST(RemoteClient, RefusedBeforeAnythingIsSent) {
    const std::string not_ip = "SAM endpoint must be an IP:port: invalid socket address syntax";
    const std::string not_loopback = "SAM endpoint must be loopback; use an SSH tunnel for remote access";
    struct Endpoint {
        const char* text;
        std::string error;  // "" = accepted
    };
    const Endpoint endpoints[] = {
        {"localhost:7000", not_ip},
        {" 127.0.0.1:7000", not_ip},
        {"127.0.0.1", not_ip},
        {"127.0.0.1:65536", not_ip},
        {"[::1]", not_ip},
        {"10.0.0.5:7000", not_loopback},
        {"[::ffff:127.0.0.1]:7000", not_loopback},
        {"[::2]:7000", not_loopback},
        {"127.8.9.10:7000", ""},
        {"[::1]:7000", ""},
    };
    for (const Endpoint& e : endpoints) {
        EXPECT_EQ(check_endpoint(e.text).value_or(""), e.error) << e.text;
        // Accepted endpoints are not connected to, because no worker of this test listens on port
        // 7000.
        if (!e.error.empty()) {
            EXPECT_EQ(Client::connect(e.text).error(), e.error) << e.text;
        }
    }

    // Exactly the largest number of clicks allowed, placed at x = 1 and y = 0 so that both ends of
    // the coordinate range are accepted too.
    const std::vector<Click> sixty_four(64, Click{1.0f, 0.0f, 1.0f});
    std::vector<Click> sixty_five = sixty_four;
    // The extra click is valid in itself, a negative one beside 64 positive ones, so the count is
    // the sole ground for refusal.
    sixty_five.push_back({0.5f, 0.5f, 0.0f});
    const std::string bad_dims = "invalid SAM image dimensions";
    const std::string bad_prompt = "invalid SAM prompt";
    struct Case {
        const char* what;
        Request request;
        std::string error;
    };
    // A size of 0 × 0 passes as no picture, while a single zero side is refused. The limits are
    // tried on both sides: 1008 and 1009, 64 and 65 clicks, 4,096 and 4,097 bytes.
    const Case cases[] = {
        {"1008 square", Request{Prepare{}, 1008, 1008}, ""},
        {"width 1009", Request{Prepare{}, 1009, 10}, bad_dims},
        {"width 0 height 10", Request{Prepare{}, 0, 10}, bad_dims},
        {"detail pass without a picture", Request{Prepare{}, 0, 0, true}, "detail pass requires an image"},
        {"64 clicks", clicks(sixty_four), ""},
        {"65 clicks", clicks(sixty_five), bad_prompt},
        {"no clicks", clicks({}), bad_prompt},
        {"no positive click", clicks({{0.5f, 0.5f, 0.0f}}), bad_prompt},
        {"label 0.5", clicks({{0.5f, 0.5f, 0.5f}}), bad_prompt},
        {"x beyond 1", clicks({{1.0001f, 0.5f, 1.0f}}), bad_prompt},
        {"y not a number", clicks({{0.5f, NAN, 1.0f}}), bad_prompt},
        {"separators only", Request{Text{" ;, ;\t,"}}, bad_prompt},
        {"4,096 bytes", Request{Text{std::string(4096, 'a')}}, ""},
        {"4,097 bytes", Request{Text{std::string(4097, 'a')}}, bad_prompt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.request.validate().value_or(""), c.error) << c.what;

    // Refused requests send nothing: the worker's first frames are those of the valid request after them.
    FakeWorker worker({frame(R"({"Ok":null})")});
    auto client = Client::connect(worker.endpoint());
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ(client->request(clicks(sixty_five), {}).error(), bad_prompt);
    // A picture of 1 × 1 takes 3 bytes, so a buffer of 4 is refused here, and the same request
    // with 3 bytes goes through next.
    EXPECT_EQ(client->request(Request{Prepare{}, 1, 1}, std::vector<std::uint8_t>(4)).error(),
              "SAM RGB buffer size does not match dimensions");
    ASSERT_TRUE(client->request(Request{Prepare{}, 1, 1}, std::vector<std::uint8_t>(3)));
    const auto f = worker.frames();
    // The two frames belong to the last request. Had a refused one sent anything, its header would
    // stand at index 0 and the scripted reply would have gone to it.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], R"({"width":1,"height":1,"temporary":false,"operation":"Prepare"})");
}

}  // namespace
}  // namespace vm::segment::remote
