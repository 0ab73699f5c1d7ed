// Replies while a long command runs, end to end: the built program (without a window, and in the real
// window on a virtual X server) imports or exports for one connection while other connections read,
// undo, import and export. The reads are answered before the long command ends; the changes wait for it
// and then run in the order they came; the long command's reply is the one the engine gives when it runs
// the command at once (the engine driver, on a twin library).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"
#include "one_core.hpp"

namespace vm::app::replies_program_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::Client;

// Photos of the long import: enough that preparing them takes a good part of a second even on a fast
// machine.
constexpr std::size_t kPhotos = 1000;
constexpr std::size_t kExported = 24;
// A long command may take this long on a loaded machine.
constexpr auto kLongWait = std::chrono::seconds(60);
// Reads that must be answered while the long command runs, at the least.
constexpr std::size_t kReadsWithin = 5;
constexpr std::size_t kProcessors = 2;
constexpr std::string_view kSample = "jpeg/IMG_5910.jpg";

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `count` distinct copies of the sample (each with a trailer of its own) under `folder`.
void copies(const fs::path& folder, std::size_t first, std::size_t count) {
    fs::create_directories(folder);
    const std::string bytes = read_all(testing::sample_dir() / kSample);
    ASSERT_FALSE(bytes.empty());
    for (std::size_t i = first; i < first + count; ++i)
        std::ofstream(folder / fmt::format("p{:04}.jpg", i), std::ios::binary)
            << bytes << fmt::format("velmora test copy {}", i);
}

std::string command_line(std::string_view command, std::string_view params, int id) {
    return fmt::format(R"({{"method":"command","params":{{"command":"{}","params":{}}},"id":{}}})", command,
                       params, id);
}

// One request on a connection of its own, sent at once; its reply and the time it came, from a thread.
class Sent {
  public:
    Sent(std::uint16_t port, std::string line) {
        thread_ = std::thread([this, port, line = std::move(line)] {
            Client client(port);
            if (!client.connected() || !client.send(line + "\n")) return;
            reply_ = client.line(kLongWait);
            at_ = Clock::now();
            done_ = true;
        });
    }
    Sent(const Sent&) = delete;
    Sent& operator=(const Sent&) = delete;
    ~Sent() {
        if (thread_.joinable()) thread_.join();
    }
    bool done() const { return done_; }
    // Waits for the reply: its "result", with the time it came.
    std::pair<json::Value, Clock::time_point> result() {
        thread_.join();
        EXPECT_TRUE(reply_);
        const json::Value v = reply_ ? testing::parse_reply(*reply_) : json::Value();
        EXPECT_EQ(testing::at(v, {"ok"}), json::Value(true)) << (reply_ ? *reply_ : "no reply");
        return {testing::at(v, {"result"}), at_};
    }

  private:
    std::thread thread_;
    std::atomic<bool> done_ = false;
    std::optional<std::string> reply_;
    Clock::time_point at_;
};

// Reads on one connection until `running` is done: the reply times of the reads answered before it.
std::vector<double> read_while(std::uint16_t port, const Sent& running) {
    constexpr std::string_view kReads[] = {
        R"({"id":1,"method":"ui.inspect","params":{}})",
        R"({"id":2,"method":"command","params":{"command":"library.info","params":{}}})",
        R"({"id":3,"method":"command","params":{"command":"catalog.stats","params":{}}})",
    };
    Client client(port);
    std::vector<double> ms;
    for (std::size_t i = 0; !running.done(); ++i) {
        const auto t0 = Clock::now();
        if (!client.send(std::string(kReads[i % std::size(kReads)]) + "\n")) break;
        const auto reply = client.line(kLongWait);
        if (!reply) break;
        EXPECT_NE(reply->find(R"("ok":true)"), std::string::npos) << *reply;
        if (!running.done())
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    return ms;
}

struct Replies : testing::DrivenLibrary {
    // The program runs on two processors, as CI runs it: on many idle ones an import of a thousand small
    // photos ends before a few reads have gone back and forth. It keeps the processors it started on.
    std::unique_ptr<testing::Program> program = [this] {
        const test_support::FirstProcessors only(kProcessors);
        return start_ui(testing::window_run());
    }();
    std::uint16_t port = program->control_port().value_or(0);
    fs::path card = home.path / "card";

    Replies() { EXPECT_NE(port, 0) << program->err(); }

    json::Value ok(std::string_view command, std::string_view params) {
        Client client(port);
        const auto reply = client.call(command_line(command, params, 1));
        EXPECT_TRUE(reply) << command;
        const json::Value v = reply ? testing::parse_reply(*reply) : json::Value();
        EXPECT_EQ(testing::at(v, {"ok"}), json::Value(true)) << (reply ? *reply : "no reply");
        return testing::at(v, {"result"});
    }
    std::uint64_t photos() { return testing::at(ok("catalog.stats", "{}"), {"photos"}).as_u64(); }
};

std::string import_params(const fs::path& folder, std::string_view mode) {
    return fmt::format(R"({{"paths":["{}"],"mode":"{}"}})", folder.string(), mode);
}

// The reply of a command the engine driver runs at once on `lib`.
json::Value at_once(testing::DrivenLibrary& lib, std::string_view command, std::string_view params) {
    const std::string out =
        lib.drive(fmt::format(R"({{"command":"{}","params":{}}})", command, params) + "\n");
    const json::Value v = testing::parse_reply(out);
    EXPECT_TRUE(v.find("ok") != nullptr) << out;
    return testing::at(v, {"ok"});
}

TEST(RepliesProgram, ReadsAreAnsweredWhileAnImportRunsAndItsReplyIsTheOneGivenAtOnce) {
    // The card holds files the library has (by path), a byte-for-byte copy of one of its photos under
    // another name, a file that is no photo, and new photos; in copy mode the copies go to a folder of
    // the test, added in add mode they stay where they are.
    struct Case {
        std::string_view mode;
    };
    for (const Case c : {Case{"add"}, Case{"copy"}}) {
        SCOPED_TRACE(c.mode);
        Replies lib;
        testing::DrivenLibrary twin;
        const fs::path first = lib.card / "first";
        copies(first, 0, 3);
        copies(lib.card / "new", 3, kPhotos);
        fs::copy_file(first / "p0001.jpg", lib.card / "same-as-p0001.jpg");
        testing::spit(lib.card / "broken.jpg", "no photo");
        std::string params = import_params(lib.card, c.mode);
        if (c.mode == "copy") {
            params.pop_back();
            params += fmt::format(R"(,"destination":"{}"}})", (lib.home.path / "copies").string());
        }
        const std::string first_params = import_params(first, "add");
        lib.ok("library.import", first_params);
        at_once(twin, "library.import", first_params);

        const auto t0 = Clock::now();
        Sent import(lib.port, command_line("library.import", params, 7));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the import is on its way
        const std::vector<double> reads = read_while(lib.port, import);
        const auto [reply, ended] = import.result();
        const double took = std::chrono::duration<double, std::milli>(ended - t0).count();

        EXPECT_GE(reads.size(), kReadsWithin) << "import took " << took << " ms";
        if (!reads.empty()) {
            EXPECT_LT(reads.front(), took / 2) << "import took " << took << " ms";
        }
        // The twin library takes the same import at once; in copy mode into its own folder.
        std::string twin_params = params;
        if (c.mode == "copy") {
            const std::string ours = (lib.home.path / "copies").string();
            twin_params.replace(twin_params.find(ours), ours.size(), (twin.home.path / "copies").string());
        }
        const json::Value expected = at_once(twin, "library.import", twin_params);
        EXPECT_EQ(json::to_string(reply), json::to_string(expected));
        EXPECT_EQ(testing::at(reply, {"imported"}).as_array().size(), kPhotos);
        EXPECT_EQ(lib.photos(), kPhotos + 3);
    }
}

TEST(RepliesProgram, ChangesSentDuringAnImportWaitForItAndRunInTheirOrder) {
    Replies lib;
    copies(lib.card, 0, kPhotos);
    const fs::path more = lib.home.path / "more";
    copies(more, kPhotos, 2);

    Sent import(lib.port, command_line("library.import", import_params(lib.card, "add"), 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An undo, then a second import, each on its own connection: both wait for the first import, the
    // undo takes it back whole, and the second import adds its own files.
    Sent undo(lib.port, command_line("edit.undo", "{}", 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Sent second(lib.port, command_line("library.import", import_params(more, "add"), 3));
    const std::vector<double> reads = read_while(lib.port, import);
    const json::Value imported = import.result().first;
    const json::Value undone = undo.result().first;
    const json::Value added = second.result().first;

    EXPECT_GE(reads.size(), kReadsWithin);
    // Their order shows in what they did (their replies reach three sockets, so arrival times a few
    // milliseconds apart say nothing): the undo took back the first import whole, and the second import,
    // run after it, left its own two photos.
    EXPECT_EQ(testing::at(imported, {"imported"}).as_array().size(), kPhotos);
    EXPECT_EQ(json::to_string(undone), fmt::format(R"({{"undone":"Add {} Photos"}})", kPhotos));
    EXPECT_EQ(testing::at(added, {"imported"}).as_array().size(), 2u);
    EXPECT_EQ(lib.photos(), 2u);
}

TEST(RepliesProgram, ReadsAreAnsweredWhileAnExportRunsAndASecondExportWaitsForIt) {
    Replies lib;
    copies(lib.card, 0, kExported);
    lib.ok("library.import", import_params(lib.card, "add"));
    const fs::path out = lib.home.path / "out";
    std::string ids;
    for (std::size_t i = 1; i <= kExported; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
    const std::string params =
        fmt::format(R"({{"ids":[{}],"dir":"{}","format":"jpeg","longEdge":1024}})", ids, out.string());

    Sent first(lib.port, command_line("app.export", params, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The same export again into the same folder, sent while the first runs: its names are settled
    // against the files of the one that ran before it, as when it is sent after that one ended. (On a
    // loaded machine the second request may reach the program first; the order shows in the names.)
    Sent again(lib.port, command_line("app.export", params, 2));
    const std::vector<double> reads = read_while(lib.port, first);
    auto [files, first_at] = first.result();
    auto [files_again, again_at] = again.result();
    if (again_at < first_at) std::swap(files, files_again);

    EXPECT_GE(reads.size(), kReadsWithin);
    const json::Value list_value = testing::at(files, {"files"});
    const json::Value list_again_value = testing::at(files_again, {"files"});
    ASSERT_TRUE(list_value.is_array() && list_again_value.is_array());
    const auto& list = list_value.as_array();
    const auto& list_again = list_again_value.as_array();
    ASSERT_EQ(list.size(), kExported);
    ASSERT_EQ(list_again.size(), kExported);
    for (std::size_t i = 0; i < kExported; ++i) {
        const json::Value path = testing::at(list[i], {"path"});
        const json::Value path_again = testing::at(list_again[i], {"path"});
        ASSERT_TRUE(path.is_string() && path_again.is_string()) << json::to_string(files_again);
        // The export that replied last took its names after the other's files were written: each of
        // its names is the other's with something added.
        const std::string stem = fs::path(path.as_string()).stem().string();
        const std::string stem_again = fs::path(path_again.as_string()).stem().string();
        EXPECT_TRUE(stem_again.size() > stem.size() && stem_again.starts_with(stem))
            << path.as_string() << " then " << path_again.as_string();
        EXPECT_TRUE(fs::exists(path.as_string()));
        EXPECT_TRUE(fs::exists(path_again.as_string()));
    }
}

}  // namespace
}  // namespace vm::app::replies_program_test
