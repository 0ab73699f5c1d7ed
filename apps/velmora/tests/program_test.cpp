#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <json/value.hpp>

#include "program_process.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

const char* velmora_binary_path();

namespace vm::app {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Program;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// The program without a window, its home folder in a temporary folder.
struct Headless {
    TempDir home;
    fs::path settings = home.path / ".local" / "share" / "Orvane Kestrane Ruzidav";
    fs::path library = home.path / "Pictures" / "test.vmlx";

    std::unique_ptr<Program> start(std::vector<std::string> args, std::vector<std::string> env = {}) {
        env.push_back("HOME=" + home.path.string());
        env.push_back("VELMORA_HEADLESS=1");
        env.push_back("VELMORA_LANGUAGE=en");
        args.insert(args.begin(), {"--library", library.string()});
        return std::make_unique<Program>(velmora_binary_path(), args, env);
    }
};

TEST(Program, ServesCommandsHeadlessAndQuitsCleanly) {
    Headless h;
    auto p = h.start({"--control", "0"});
    ASSERT_TRUE(p->started());
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    ASSERT_NE(*port, 0);

    Client c(*port);
    const auto commands = c.call(R"({"method":"engine.commands","id":1})");
    ASSERT_TRUE(commands);
    auto parsed = json::parse(*commands);
    ASSERT_TRUE(parsed) << *commands;
    EXPECT_EQ(*parsed->find("ok"), json::Value(true));
    bool has_journal = false;
    for (const auto& info : parsed->find("result")->as_array())
        has_journal = has_journal || *info.find("id") == json::Value("journal.list");
    EXPECT_TRUE(has_journal) << *commands;

    EXPECT_EQ(c.call(R"({"method":"command","params":{"command":"journal.list","params":null},"id":2})"),
              "{\"id\":2,\"ok\":true,\"result\":[]}\n");
    EXPECT_EQ(c.call(R"({"method":"command","params":{"command":"no.such"},"id":3})"),
              "{\"error\":\"unknown command `no.such`\",\"id\":3,\"ok\":false}\n");

    {  // a protocol error closes only its own connection
        Client bad(*port);
        EXPECT_EQ(bad.call("{\"method\":"),
                  "{\"error\":\"bad JSON (EOF while parsing a value at line 1 column 10); expected one JSON "
                  "request "
                  "object per line; closing the connection\",\"ok\":false}\n");
        EXPECT_TRUE(bad.closed_by_peer());
    }
    EXPECT_EQ(c.call(R"({"method":"ui.nothing","id":4})"),
              "{\"error\":\"unknown method `ui.nothing`\",\"id\":4,\"ok\":false}\n");

    EXPECT_EQ(c.call(R"({"method":"app.quit","id":5})"), "{\"id\":5,\"ok\":true,\"result\":null}\n");
    EXPECT_EQ(p->wait(), 0);
    EXPECT_TRUE(c.closed_by_peer());
    const std::string log = slurp(h.settings / "logs" / "velmora.log");
    EXPECT_NE(log.find(" INFO  [main] velmora::control_server: control server listening on 127.0.0.1:" +
                       std::to_string(*port) + "\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with(" INFO  [main] velmora: closed\n")) << log;
}

TEST(Program, DamagedSettingsFileIsSetAsideAndKept) {
    Headless h;
    fs::create_directories(h.settings);
    spit(h.settings / "ui.json", "{\"view\": \"survey\",");
    auto p = h.start({"--control", "0"});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    Client c(*port);
    EXPECT_TRUE(c.call(R"({"method":"app.quit"})"));
    EXPECT_EQ(p->wait(), 0);
    EXPECT_FALSE(fs::exists(h.settings / "ui.json"));  // defaults are not written over it
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(h.settings))
        if (e.path().filename().string().starts_with("ui.json.corrupt-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(slurp(aside[0]), "{\"view\": \"survey\",");
    EXPECT_NE(p->err().find("are damaged (EOF while parsing a value at line 1 column 18); it was kept as " +
                            aside[0].string()),
              std::string::npos)
        << p->err();
}

TEST(Program, NoPrefsReadsAndWritesNoFile) {
    Headless h;
    fs::create_directories(h.settings);
    spit(h.settings / "ui.json", "damaged");
    auto p = h.start({"--control", "0"}, {"VELMORA_NO_PREFS="});
    const auto port = p->control_port();
    ASSERT_TRUE(port) << p->err();
    p->signal(SIGTERM);
    EXPECT_EQ(p->wait(), 0);
    EXPECT_EQ(slurp(h.settings / "ui.json"), "damaged");
    EXPECT_FALSE(fs::exists(h.settings / "logs"));
    EXPECT_FALSE(fs::exists(h.settings / "gpu-init.marker"));
    EXPECT_NE(p->err().find(" velmora: closed\n"), std::string::npos) << p->err();
}

TEST(Program, PortInUseIsLoggedAndTheProgramRunsOn) {
    Headless h;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string port = std::to_string(ntohs(a.sin_port));
    auto p = h.start({}, {"VELMORA_CONTROL_PORT=" + port});
    EXPECT_TRUE(
        p->wait_for("control server failed to bind 127\\.0\\.0\\.1:" + port + ": Address already in use"))
        << p->err();
    EXPECT_FALSE(p->wait(std::chrono::milliseconds(200)));  // still running
    p->signal(SIGINT);
    EXPECT_EQ(p->wait(), 0);
    ::close(s);
}

}  // namespace
}  // namespace vm::app
