#include "control_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <ui/shell/tasks.hpp>
#include <vector>

#include "control_line.hpp"
#include "peer_user.hpp"
#include "socket_client.hpp"

namespace vm::app {
namespace {

using testing::Client;

// A server on an ephemeral port with a UI side that answers on its own thread: "echo" gives back
// its params, "sleep" never answers in time, anything else an error.
class Served {
  public:
    explicit Served(std::chrono::milliseconds reply_timeout = std::chrono::seconds(10))
        : Served(control_server::Options{.reply_timeout = reply_timeout}) {}
    explicit Served(control_server::Options options) {
        auto started = control_server::start(
            0, [] {}, options);
        port = started.port.value_or(0);
        requests_ = std::make_shared<base::Receiver<ui::shell::ControlRequest>>(std::move(started.requests));
        ui_ = std::thread([rx = requests_, stop = stop_] {
            while (!stop->load()) {
                auto r = rx->recv_timeout(std::chrono::milliseconds(20));
                if (!r) continue;
                if (r->method == "sleep") {
                    std::thread([reply = std::move(r->reply)] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(400));
                        (void)reply.send(ui::shell::control::ok("late"));
                    }).detach();
                } else if (r->method == "echo") {
                    (void)r->reply.send(ui::shell::control::ok(r->params));
                } else if (r->method == "drop") {
                    // dropped without a reply
                } else {
                    (void)r->reply.send(ui::shell::control::err("no " + r->method));
                }
            }
        });
    }
    ~Served() {
        stop_->store(true);
        ui_.join();
    }
    std::uint16_t port = 0;

  private:
    std::shared_ptr<base::Receiver<ui::shell::ControlRequest>> requests_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::thread ui_;
};

std::string error_line(std::string_view message) {
    return control_line::protocol_error_line(message);
}

TEST(ControlServer, RequestsAndRepliesOnOneConnection) {
    Served s;
    ASSERT_NE(s.port, 0);
    Client c(s.port);
    ASSERT_TRUE(c.connected());
    struct Row {
        const char* send;  // bytes; each row gets exactly one reply line
        const char* reply;
    };
    const Row rows[] = {
        {"{\"method\":\"echo\",\"id\":7}\n", "{\"id\":7,\"ok\":true,\"result\":{}}\n"},
        {"{\"method\":\"echo\"}\n", "{\"id\":null,\"ok\":true,\"result\":{}}\n"},
        {"{\"method\":\"echo\",\"id\":\"a\",\"params\":null}\n",
         "{\"id\":\"a\",\"ok\":true,\"result\":null}\n"},
        {"{\"id\":{\"k\":[1]},\"method\":\"echo\",\"params\":[2],\"extra\":1}\r\n",
         "{\"id\":{\"k\":[1]},\"ok\":true,\"result\":[2]}\n"},
        {"\n   \n\t \xc2\xa0\n{\"method\":\"other\"}\n",
         "{\"error\":\"no other\",\"id\":null,\"ok\":false}\n"},
        {"\xe2\x80\x83{\"method\":\"echo\",\"params\":\"\xc3\xa9\"}\xe3\x80\x80\n",
         "{\"id\":null,\"ok\":true,\"result\":\"\xc3\xa9\"}\n"},
        {"{\"method\":\"drop\",\"id\":1}\n", "{\"error\":\"timeout\",\"id\":1,\"ok\":false}\n"},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(c.send(r.send));
        EXPECT_EQ(c.line().value_or("<closed>"), r.reply) << r.send;
    }
}

// Each row is sent on a fresh connection: one protocol-error line, then the connection closes.
TEST(ControlServer, ProtocolErrorsCloseOnlyTheirConnection) {
    Served s;
    Client bystander(s.port);
    ASSERT_EQ(bystander.call(R"({"method":"echo","id":0})").value_or(""),
              "{\"id\":0,\"ok\":true,\"result\":{}}\n");
    struct Row {
        std::string send;
        std::string reply;
    };
    const std::vector<Row> rows = {
        {"[1]\n", error_line("not a control request (expected a JSON object); closing the connection")},
        {"{\"method\":3}\n",
         error_line("not a control request (missing string `method`); closing the connection")},
        {"{\"params\":{}}\n",
         error_line("not a control request (missing string `method`); closing the connection")},
        {"{\"method\":\"echo\"\xff}\n",
         error_line("not a control request (invalid UTF-8); closing the connection")},
        {"{\"method\":\"echo\"} {\"method\":\"echo\"}\n",
         error_line(
             "bad JSON (trailing characters at line 1 column 19); expected one JSON request object per line; "
             "closing the connection")},
        {"{\"method\":\"a\rb\"}\n",
         error_line("bad JSON (control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                    "column 13); "
                    "expected one JSON request object per line; closing the connection")},
        {"{\"method\":\n",
         error_line("bad JSON (EOF while parsing a value at line 1 column 10); expected one JSON "
                    "request object per line; closing the connection")},
    };
    for (const Row& r : rows) {
        Client c(s.port);
        ASSERT_TRUE(c.send(r.send));
        EXPECT_EQ(c.line().value_or("<closed>"), r.reply) << r.send;
        EXPECT_TRUE(c.closed_by_peer()) << r.send;
    }
    EXPECT_EQ(bystander.call(R"({"method":"echo","id":1})").value_or(""),
              "{\"id\":1,\"ok\":true,\"result\":{}}\n");
}

// A reply handed on in pieces as it is written is the reply line, whatever its size; an output that fails
// gets nothing more after its failure, and the failure is the answer.
TEST(ControlLine, AReplyWrittenInPiecesIsTheReplyLine) {
    json::Array many;
    for (int i = 0; i < 40000; ++i) many.emplace_back("photo \"" + std::to_string(i) + "\"\n");
    const json::Value id(std::uint64_t{7});
    const json::Value rows[] = {ui::shell::control::ok(json::Value::object()),
                                ui::shell::control::err("no such photo"), json::Value(),
                                ui::shell::control::ok(json::Value(many))};
    for (const json::Value& row : rows) {
        json::Value reply = row;
        std::string joined;
        std::size_t pieces = 0;
        const auto status =
            control_line::write_reply_line(reply, id, [&](std::string_view bytes) -> json::Status {
                joined.append(bytes);
                ++pieces;
                return {};
            });
        ASSERT_TRUE(status);
        EXPECT_EQ(joined, control_line::reply_line(row, id));
        EXPECT_EQ(pieces, joined.size() / control_line::kReplyPiece + 1) << joined.size();
    }
    json::Value reply = ui::shell::control::ok(json::Value(many));
    std::size_t calls = 0;
    const auto status = control_line::write_reply_line(reply, id, [&](std::string_view) -> json::Status {
        ++calls;
        return json::fail("the peer went away");
    });
    EXPECT_FALSE(status);
    EXPECT_EQ(calls, 1U);
}

// A result given as text in pieces that follow one another is written as it stands, the pieces joined
// with nothing between them, wherever they are cut.
TEST(ControlLine, AResultGivenAsTextInPiecesIsTheReplyLine) {
    json::Array rows;
    for (int i = 0; i < 300; ++i)
        rows.emplace_back(json::Array{json::Value(std::uint64_t(i)), "row \"" + std::to_string(i) + "\""});
    const std::string text = json::to_string(json::Value(rows));
    const json::Value id(std::uint64_t{9});
    const std::string want = control_line::reply_line(ui::shell::control::ok(json::Value(rows)), id);
    const std::vector<std::vector<std::string>> cuts = {
        {text},
        {"", text, ""},
        {text.substr(0, 1), text.substr(1)},
        {text.substr(0, 17), text.substr(17, 4000), text.substr(4017)},
    };
    for (const std::vector<std::string>& pieces : cuts) {
        json::Value reply = ui::shell::control::ok(json::Value());
        std::string joined;
        ASSERT_TRUE(control_line::write_reply_line(
            reply, id,
            [&](std::string_view bytes) -> json::Status {
                joined.append(bytes);
                return {};
            },
            {}, &pieces));
        EXPECT_EQ(joined, want) << pieces.size() << " pieces";
    }
}

// A long list of a reply written side by side is the reply line byte for byte, whatever order and threads
// its runs are written in: runs that end inside a wave and waves that end inside a list, items that are
// lists and objects themselves, texts that need escapes, and lists just too short to be split.
TEST(ControlLine, AReplyWhoseListIsWrittenSideBySideIsTheReplyLine) {
    const auto items = [](std::size_t n) {
        json::Array list;
        for (std::size_t i = 0; i < n; ++i) {
            json::Value album = json::Value::object();
            album.set("children",
                      i % 3 == 0 ? json::Array{json::Value(i), json::Value("a\tb")} : json::Array{});
            album.set("id", i);
            album.set("name", "Album \"" + std::to_string(i) + "\" \u00e9\n");
            list.push_back(i % 5 == 0 ? json::Value(static_cast<double>(i) / 7) : std::move(album));
        }
        return list;
    };
    using control_line::kItemsPerTask;
    using control_line::kItemsPerWave;
    using control_line::kSideBySideFrom;
    const std::size_t lengths[] = {kSideBySideFrom - 1, kSideBySideFrom, kItemsPerWave + kItemsPerTask / 2,
                                   2 * kItemsPerWave + 37};
    // The runs in reverse order on the caller, and each on a thread of its own.
    const control_line::SideBySide runners[] = {
        [](std::size_t n, const std::function<void(std::size_t)>& f) {
            for (std::size_t i = n; i-- > 0;) f(i);
        },
        [](std::size_t n, const std::function<void(std::size_t)>& f) {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < n; ++i) threads.emplace_back([&f, i] { f(i); });
        },
    };
    const json::Value id(std::uint64_t{9});
    for (const std::size_t length : lengths) {
        json::Value row = ui::shell::control::ok(json::Value(items(length)));
        row.set("more", json::Value(items(kSideBySideFrom + 1)));
        const std::string expected = control_line::reply_line(row, id);
        for (const auto& runner : runners) {
            std::size_t runs = 0;
            const control_line::SideBySide counted = [&](std::size_t n,
                                                         const std::function<void(std::size_t)>& f) {
                runs += n;
                runner(n, f);
            };
            json::Value reply = row;
            std::string joined;
            const auto status = control_line::write_reply_line(
                reply, id,
                [&](std::string_view bytes) -> json::Status {
                    joined.append(bytes);
                    return {};
                },
                counted);
            ASSERT_TRUE(status);
            EXPECT_EQ(joined, expected) << length << " items";
            const auto split = [](std::size_t n) {
                return n < kSideBySideFrom ? 0
                                           : n / kItemsPerWave * (kItemsPerWave / kItemsPerTask) +
                                                 (n % kItemsPerWave + kItemsPerTask - 1) / kItemsPerTask;
            };
            EXPECT_EQ(runs, split(length) + split(kSideBySideFrom + 1)) << length << " items";
        }
    }
}

TEST(ControlServer, LineOfFourMebibytesIsTheLongestAccepted) {
    Served s;
    const std::string head = "{\"method\":\"echo\",\"params\":\"";
    const std::string tail = "\"}";
    std::string longest = head + std::string(control_line::kMaxLine - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(longest.size(), 4194304u);
    {
        Client c(s.port);
        ASSERT_TRUE(c.send(longest + "\n"));
        const std::string payload(control_line::kMaxLine - head.size() - tail.size(), 'x');
        EXPECT_EQ(c.line().value_or("<closed>"),
                  "{\"id\":null,\"ok\":true,\"result\":\"" + payload + "\"}\n");
    }
    {
        Client c(s.port);
        ASSERT_TRUE(c.send(longest + "y\n"));
        EXPECT_EQ(c.line().value_or("<closed>"),
                  error_line("request line longer than 4194304 bytes; closing the connection"));
        EXPECT_TRUE(c.closed_by_peer());
    }
    {
        // The server stops reading at the limit; what the client sends after it does not turn the close
        // into a reset, which would fail the client's sending or hide the end of the stream.
        Client c(s.port);
        ASSERT_TRUE(c.send(longest + std::string(std::size_t{1} << 20, 'y') + "\n"));
        EXPECT_EQ(c.line().value_or("<closed>"),
                  error_line("request line longer than 4194304 bytes; closing the connection"));
        EXPECT_TRUE(c.closed_by_peer());
    }
}

TEST(ControlServer, LastLineWithoutLineFeedIsAnswered) {
    Served s;
    Client c(s.port);
    ASSERT_TRUE(c.send("{\"method\":\"echo\",\"id\":9}"));
    c.shutdown_sending();
    EXPECT_EQ(c.line().value_or("<closed>"), "{\"id\":9,\"ok\":true,\"result\":{}}\n");
    EXPECT_TRUE(c.closed_by_peer());
}

TEST(ControlServer, SlowReplyTimesOutAndTheConnectionStaysOpen) {
    Served s(std::chrono::milliseconds(100));
    Client c(s.port);
    EXPECT_EQ(c.call(R"({"method":"sleep","id":1})").value_or(""),
              "{\"error\":\"timeout\",\"id\":1,\"ok\":false}\n");
    EXPECT_EQ(c.call(R"({"method":"echo","id":2})").value_or(""), "{\"id\":2,\"ok\":true,\"result\":{}}\n");
}

TEST(ControlServer, SeventeenthConnectionIsRefusedUntilOneCloses) {
    Served s;
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i < control_server::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<Client>(s.port));
        // A round trip makes sure the server counts this connection before the next one.
        ASSERT_TRUE(clients.back()->call(R"({"method":"echo"})")) << i;
    }
    {
        Client extra(s.port);
        EXPECT_EQ(extra.line().value_or("<closed>"),
                  "{\"error\":\"too many control connections\",\"ok\":false}\n");
        EXPECT_TRUE(extra.closed_by_peer());
    }
    clients.front().reset();
    // The closed connection's thread ends soon after; a new connection is then served.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        Client again(s.port);
        const auto reply = again.call(R"({"method":"echo","id":5})");
        served = reply == "{\"id\":5,\"ok\":true,\"result\":{}}\n";
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
}

TEST(ControlServer, IdleConnectionsAreClosedAndFreeTheirSlots) {
    Served s(control_server::Options{.idle_timeout = std::chrono::milliseconds(300)});
    std::vector<std::unique_ptr<Client>> idle;
    for (std::size_t i = 0; i < control_server::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(idle.back()->call(R"({"method":"echo"})")) << i;
    }
    Client refused(s.port);
    EXPECT_EQ(refused.line().value_or("<closed>"),
              "{\"error\":\"too many control connections\",\"ok\":false}\n");
    for (auto& c : idle) {
        EXPECT_EQ(c->line().value_or("<none>"),
                  error_line("no request for 0.3 seconds; closing the connection"));
        EXPECT_TRUE(c->closed_by_peer());
    }
    // The closed connections free their slots once their threads have ended (a thread that sent an
    // error line reads what its peer still sends for a while): a new client is served within a second.
    idle.clear();
    std::unique_ptr<Client> steady;
    for (int attempt = 0; attempt < 200 && !steady; ++attempt) {
        auto again = std::make_unique<Client>(s.port);
        if (again->call(R"({"method":"echo","id":5})") == "{\"id\":5,\"ok\":true,\"result\":{}}\n")
            steady = std::move(again);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(steady);
    // A client that keeps asking is not idle, however long it stays.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(steady->call(R"({"method":"echo","id":1})").value_or("<closed>"),
                  "{\"id\":1,\"ok\":true,\"result\":{}}\n")
            << i;
    }
}

// At quit the UI side stops taking requests: one sent then is still answered, and the connection ends.
TEST(ControlServer, RequestAfterTheUiSideIsGoneIsAnswered) {
    auto started = control_server::start(0, [] {});
    ASSERT_TRUE(started.port);
    Client c(*started.port);
    ASSERT_TRUE(c.connected());
    { auto gone = std::move(started.requests); }
    EXPECT_EQ(c.call(R"({"method":"echo","id":3})").value_or("<closed>"),
              "{\"error\":\"timeout\",\"id\":3,\"ok\":false}\n");
    EXPECT_TRUE(c.closed_by_peer());
    started.close(std::chrono::seconds(2));
}

// The threads of this process whose kernel name begins "vm-control" (the server's), by thread id.
std::set<std::string> control_threads() {
    std::set<std::string> ids;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("vm-control")) ids.insert(task.path().filename());
    }
    return ids;
}

// At quit no thread of the server outlives it: clients idle after a request and one halfway through its
// line each see their connection end, the accept thread ends, and every thread is joined before the quit goes
// on.
TEST(ControlServer, ClosingAtQuitEndsEveryConnectionAndEveryThread) {
    const std::set<std::string> before = control_threads();
    auto started = control_server::start(0, [] {});
    ASSERT_TRUE(started.port);
    auto requests = std::make_unique<base::Receiver<ui::shell::ControlRequest>>(std::move(started.requests));
    std::atomic<bool> stop{false};
    std::thread ui_side([&] {
        while (!stop.load())
            if (auto r = requests->recv_timeout(std::chrono::milliseconds(20)))
                (void)r->reply.send(ui::shell::control::ok(r->params));
    });
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<Client>(*started.port));
        ASSERT_TRUE(idle.back()->call(R"({"method":"echo","params":{"text":"longer than a short string"}})"));
    }
    Client halfway(*started.port);
    ASSERT_TRUE(halfway.send(R"({"method":"echo","id":4})"));  // its line feed still to come
    std::set<std::string> ours;
    for (int look = 0; look < 500 && ours.size() < 5; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ours.clear();
        std::ranges::set_difference(control_threads(), before, std::inserter(ours, ours.end()));
    }
    ASSERT_EQ(ours.size(), 5u);  // the accept thread and a thread for each connection

    stop.store(true);
    ui_side.join();
    requests.reset();
    started.close(std::chrono::seconds(20));
    for (auto& c : idle) EXPECT_TRUE(c->closed_by_peer());
    // The line read so far is the connection's last request, asked when the UI side takes no more.
    EXPECT_EQ(halfway.line().value_or("<closed>"), "{\"error\":\"timeout\",\"id\":4,\"ok\":false}\n");
    std::set<std::string> left;
    std::ranges::set_intersection(control_threads(), ours, std::inserter(left, left.end()));
    EXPECT_TRUE(left.empty()) << left.size() << " of the server's threads still run";
}

TEST(ControlServer, PortInUseLeavesTheProgramWithoutAServer) {
    Served s;
    auto second = control_server::start(s.port, [] {});
    EXPECT_FALSE(second.port);
    EXPECT_EQ(second.requests.try_recv().error(), base::RecvError::disconnected);
}

TEST(ControlServer, ConnectionFromAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Served s;
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipefd[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        Client c(s.port);
        const std::string reply = c.line().value_or("<closed>");
        (void)!::write(pipefd[1], reply.data(), reply.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, error_line("control connections are accepted only from the user running the program"));
    Client mine(s.port);
    EXPECT_TRUE(mine.call(R"({"method":"echo"})"));
}

// A listening socket on a free loopback port, closed when it goes.
class Listener {
  public:
    explicit Listener(int backlog) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, backlog) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // 0 when the socket could not listen.
    std::uint16_t port() const { return port_; }
    int accept_one() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

  private:
    int fd_;
    std::uint16_t port_ = 0;
};

// The time the same flood takes against a bare listener that refuses each connection with the
// same line: the kernel's and the client's share of the work, measured under the machine's load. It
// queues as many connections as the program's listener does, so that the kernel drops and retries the
// same connections on both sides when the refusing thread falls behind.
std::chrono::steady_clock::duration bare_refusals(std::size_t count, const std::string& line) {
    const Listener listener(control_server::kListenBacklog);
    if (listener.port() == 0) return std::chrono::steady_clock::duration::max();
    std::thread refuser([&] {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = listener.accept_one();
            if (fd < 0) return;
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Client>> flood;
    for (std::size_t i = 0; i < count; ++i) flood.push_back(std::make_unique<Client>(listener.port()));
    for (auto& c : flood) (void)c->line();
    const auto took = std::chrono::steady_clock::now() - start;
    refuser.join();
    return took;
}

// A flood of connections while every slot is taken: each is refused at once, without looking up its
// owner, and the program's own client is served as soon as a slot is free.
TEST(ControlServer, AFloodOverTheCapIsRefusedAtTheAcceptRate) {
    constexpr std::size_t kFlood = 3000;
    // Far above what the refusals take on a quiet machine, far below a lookup per connection; on a
    // loaded one, a few times what the same flood takes against a bare listener.
    constexpr auto kFloodTime = std::chrono::seconds(15);
    constexpr int kOverBare = 4;
    const auto bare_before = bare_refusals(kFlood, error_line("too many control connections"));
    Served s;
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < control_server::kMaxConnections; ++i) {
        held.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(held.back()->call(R"({"method":"echo"})")) << i;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Client>> flood;
    for (std::size_t i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<Client>(s.port));
        ASSERT_TRUE(flood.back()->connected()) << i;
    }
    std::size_t refused = 0;
    for (auto& c : flood) refused += c->line().value_or("") == error_line("too many control connections");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(refused, kFlood);
    // The machine's load may have risen since the bare listener's flood: over the bound, that flood is
    // timed again and the slower of the two counts.
    auto bare = bare_before;
    const auto bound = [&] {
        return std::max<std::chrono::steady_clock::duration>(kFloodTime, kOverBare * bare);
    };
    if (took >= bound())
        bare = std::max(bare, bare_refusals(kFlood, error_line("too many control connections")));
    EXPECT_LT(took, bound()) << std::chrono::duration<double>(took).count() << " s, the bare listener's "
                             << std::chrono::duration<double>(bare_before).count() << " s before and "
                             << std::chrono::duration<double>(bare).count() << " s at most";
    flood.clear();
    held.front().reset();
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        Client again(s.port);
        served = again.call(R"({"method":"echo","id":5})") == "{\"id\":5,\"ok\":true,\"result\":{}}\n";
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(served);
}

// The owner of a connection comes from the kernel's answer for its one socket: the same user for a
// live client, gone for one that left, with thousands of other sockets open meanwhile.
TEST(PeerUser, OneLookupPerConnectionWhateverTheSocketCount) {
    const Listener listener(4096);
    const std::uint16_t port = listener.port();
    ASSERT_NE(port, 0);
    constexpr std::size_t kSockets = 2000;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<int> accepted;
    for (std::size_t i = 0; i < kSockets; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        accepted.push_back(listener.accept_one());
        ASSERT_GE(accepted.back(), 0);
    }
    const auto start = std::chrono::steady_clock::now();
    for (const int fd : accepted) EXPECT_EQ(check_peer(fd), Peer::same_user);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(2)) << std::chrono::duration<double>(took).count() << " s";
    clients.front().reset();
    EXPECT_EQ(check_peer(accepted.front()), Peer::gone);
    for (const int fd : accepted) ::close(fd);
}

TEST(PeerUser, FindsTheClientsRowInTheSocketTable) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
        "   1: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 2 1\n"
        "   2: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
        "   3: 0100007F:C351 0100007F:1F90 05 00000000:00000000 00:00000000 00000000  1000        0 0 1\n";
    const auto row = [&](std::string_view local, std::string_view remote) {
        const auto r = find_socket_row(table, local, remote);
        return r ? std::to_string(r->uid) + (r->held ? " held" : " closed") : std::string("none");
    };
    EXPECT_EQ(row("0100007F:C350", "0100007F:1F90"), "1000 held");
    EXPECT_EQ(row("0100007F:1F90", "0100007F:C350"), "0 held");
    EXPECT_EQ(row("0100007F:C351", "0100007F:1F90"), "1000 closed");  // closed by its owner
    EXPECT_EQ(row("0100007F:C352", "0100007F:1F90"), "none");
}

// A connection accepted after its client closed or reset it is gone, not another user's.
TEST(PeerUser, ClientThatLeftBeforeTheCheckIsGone) {
    const Listener listener(8);
    const std::uint16_t port = listener.port();
    ASSERT_NE(port, 0);
    {
        Client live(port);
        const int fd = listener.accept_one();
        EXPECT_EQ(check_peer(fd), Peer::same_user);
        ::close(fd);
    }
    for (const bool reset : {false, true}) {
        {
            Client leaving(port);
            ASSERT_TRUE(leaving.connected());
            if (reset) {
                const linger hard{.l_onoff = 1, .l_linger = 0};
                ::setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
        }
        const int fd = listener.accept_one();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(check_peer(fd), Peer::gone) << "reset " << reset;
        ::close(fd);
    }
}

// A command that waits for its background work ("file.findMissing" with "wait") gives up before the
// server stops waiting for its reply, so that the client gets the command's answer, not "timeout".
static_assert(ui::shell::tasks::kFindMissingWaitLimit < control_server::Options{}.reply_timeout);

}  // namespace
}  // namespace vm::app
