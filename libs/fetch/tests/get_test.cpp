/*
 * Drives get() against small servers on loopback and checks the bytes it sends, the order in which
 * it tries addresses, and how its time limits and cancel flag end a request. A test starts a
 * server, sometimes replaces name lookup with ScopedResolver, calls get() with the fixture's
 * limits, then compares the response or the error text. Timing tests measure around get() alone
 * and allow kTimingSlack on the upper bound.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fetch/get.hpp>
#include <string>
#include <thread>
#include <vector>

#include "fetch_support.hpp"
#include "scripted_server.hpp"

namespace {

using namespace std::chrono_literals;
using vm::fetch::BodyKind;
using vm::fetch::get;
using vm::fetch::HttpError;
using vm::fetch::Limits;
using vm::fetch::Url;
namespace t = vm::fetch::test;

// A URL that does not parse is reported without ending the test; the default Url returned then
// avoids reading an empty result.
Url url_of(const std::string& text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url.has_value()) << text;
    return url.value_or(Url{});
}

// Reads until a read gives 0, the end of the body. An error replaces whatever was collected, so a
// plain string comparison shows it.
std::string read_all(vm::fetch::Response& response, const Limits& limits) {
    std::string body, buffer(4096, '\0');
    for (;;) {
        auto got = response.read(buffer, limits);
        if (!got) return "error: " + got.error().display();
        if (*got == 0) return body;
        body.append(buffer.data(), *got);
    }
}

class GetClient : public ::testing::Test {
  protected:
    // Declared before limits_, which is built from it. An atomic cannot be copied, so Limits works
    // on this very flag and sees a store made after its construction.
    std::atomic<bool> cancel_{false};
    // The first duration bounds connecting, the second bounds how long the peer may stay silent.
    Limits limits_{cancel_, 1000ms, 2000ms};
};

TEST_F(GetClient, SendsTheFixedHeadThenTheCallersHeaders) {
    t::ScriptedServer server([](t::Exchange& ex) { ex.send(t::response_text(200, {}, "body")); });
    auto response =
        get(url_of(server.url("/models/a.bin?x=1#frag")), {{"Range", "bytes=5-"}, {"X-Two", "2"}}, limits_);
    ASSERT_TRUE(response.has_value()) << response.error().display();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->kind, BodyKind::Sized);
    EXPECT_EQ(read_all(*response, limits_), "body");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whole request is compared byte for byte: the query is sent, the fragment `#frag` is not,
    // and the caller's headers follow the fixed ones in the order given.
    EXPECT_EQ(requests[0].raw, fmt::format("GET /models/a.bin?x=1 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                           "User-Agent: Kestrane Ruzidav/0.1.0\r\nAccept: */*\r\n"
                                           "Accept-Encoding: identity\r\nConnection: close\r\n"
                                           "Range: bytes=5-\r\nX-Two: 2\r\n\r\n",
                                           server.port()));
}

TEST_F(GetClient, HostHeaderOmitsTheDefaultPort) {
    t::ScriptedServer server([](t::Exchange& ex) { ex.send(t::response_text(204, {}, std::nullopt)); });
    // Every lookup now leads to the local server's port, whatever host and port the URL names.
    // This lets URLs with port 80 or an IPv6 host reach it.
    const t::ScopedResolver resolver({server.port()});
    for (const char* address :
         {"http://Models.Example/x", "http://[::1]/x", "http://models.example:8080/x"}) {
        auto response = get(url_of(address), {}, limits_);
        ASSERT_TRUE(response.has_value()) << response.error().display();
        EXPECT_EQ(response->kind, BodyKind::Done);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The host is sent in lower case, an IPv6 host keeps its brackets, and only the port that
    // differs from 80 is written.
    EXPECT_EQ(requests[0].header("host"), "models.example");
    EXPECT_EQ(requests[1].header("host"), "[::1]");
    EXPECT_EQ(requests[2].header("host"), "models.example:8080");
}

TEST_F(GetClient, HeaderWithALineBreakIsRefusedBeforeConnecting) {
    t::ScriptedServer server([](t::Exchange& ex) { ex.send(t::response_text(200, {}, "")); });
    // A colon in a name is refused with the same message as a line break. The last list starts
    // with a valid header, so checking just the first would not be enough.
    const vm::fetch::HeaderList bad[] = {
        {{"X", "a\nb"}}, {{"X", "a\rb"}}, {{"X:Y", "v"}}, {{"X\n", "v"}}, {{"Ok", "v"}, {"X", "v\r\n"}}};
    for (const auto& headers : bad) {
        const auto response = get(url_of(server.url("/")), headers, limits_);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().display(), "unusable URL: header with a line break");
    }
    // The server saw no request, which shows that the headers are checked before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GetClient, AddressesAreTriedInOrder) {
    t::ScriptedServer server([](t::Exchange& ex) { ex.send(t::response_text(200, {}, "second")); });
    {
        // The first address refuses the connection, so the answer "second" can only come from
        // moving on to the next one.
        const t::ScopedResolver resolver({t::closed_port(), server.port()});
        auto response = get(url_of("http://mirror.test/f"), {}, limits_);
        ASSERT_TRUE(response.has_value()) << response.error().display();
        EXPECT_EQ(read_all(*response, limits_), "second");
    }
    {
        // When each address refuses, the error names the host from the URL and the system's
        // reason, not the addresses tried.
        const t::ScopedResolver resolver({t::closed_port(), t::closed_port()});
        const auto response = get(url_of("http://mirror.test/f"), {}, limits_);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().display(), "could not connect: mirror.test: Connection refused");
    }
    {
        // An empty list is a lookup that succeeds without addresses, which has its own message.
        const t::ScopedResolver resolver({});
        const auto response = get(url_of("http://mirror.test/f"), {}, limits_);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().display(), "could not connect: mirror.test: no address");
    }
}

TEST_F(GetClient, CancelBeforeConnectingOpensNothing) {
    t::ScriptedServer server([](t::Exchange& ex) { ex.send(t::response_text(200, {}, "")); });
    // Set after limits_ was built and before get() starts, so the request must look at the flag
    // before it connects.
    cancel_.store(true);
    const auto response = get(url_of(server.url("/")), {}, limits_);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GetClient, ConnectTimeoutOnAPeerThatNeverCompletesTheConnection) {
    // A listening socket with a backlog of 0 that never accepts: once one connection fills the queue,
    // further connection attempts get no answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is 0 at bind, so the system picks a free one. getsockname then writes it
    // back into addr, which the fillers below connect to.
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::vector<int> fillers;
    const Limits quick{cancel_, 300ms, 2000ms};
    const auto port = ntohs(addr.sin_port);
    // Fill the queue.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a connection that finds the queue full would otherwise hold up the
        // test in connect.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
        fillers.push_back(fd);
    }
    // Gives the fillers time to occupy the queue before the measured attempt starts.
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    const auto response = get(url_of(fmt::format("http://127.0.0.1:{}/", port)), {}, quick);
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().display(), "could not connect: 127.0.0.1: Connection timed out");
    // The lower bound shows that the 300 ms connect limit ended the attempt, not an early refusal;
    // the 2000 ms stall limit plays no part.
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 300ms + t::kTimingSlack);
    // The fillers must stay open until get() has returned, since they are what keeps the queue
    // full.
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(GetClient, SilentServerStallsEachStep) {
    const t::SilentServer silent;
    const Limits short_stall{cancel_, 1000ms, 400ms};
    // Over http the wait is for the response head, over https it is for the TLS handshake; both
    // must end with the same stall message.
    for (const char* scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        const auto start = std::chrono::steady_clock::now();
        const auto response =
            get(url_of(fmt::format("{}://127.0.0.1:{}/", scheme, silent.port())), {}, short_stall);
        const auto waited = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().display(), "the server stopped sending data");
        EXPECT_GE(waited, 400ms);
        // The limit may be noticed up to 250 ms late, so with 400 ms the wait may last 650 ms plus
        // the slack.
        EXPECT_LT(waited, 400ms + 250ms + t::kTimingSlack);
    }
    // A cancel during the silent handshake ends it within about 250 ms.
    const Limits patient{cancel_, 1000ms, 10'000ms};
    std::thread setter([&] {
        std::this_thread::sleep_for(150ms);
        cancel_.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto response = get(url_of(fmt::format("https://127.0.0.1:{}/", silent.port())), {}, patient);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
    // that is still joinable ends the whole program.
    setter.join();
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
    EXPECT_LT(waited, 150ms + 250ms + t::kTimingSlack);
}

}  // namespace
