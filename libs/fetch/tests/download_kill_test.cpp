#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fetch/sha256.hpp>
#include <random>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "fetch_support.hpp"
#include "scripted_server.hpp"

namespace {

using namespace std::chrono_literals;
namespace t = vm::fetch::test;

constexpr std::size_t kKillFileBytes = 64 << 20;
constexpr std::size_t kSendBlock = 1 << 20;
constexpr int kKillRounds = 20;

// A child process downloading a 64 MiB file is killed at random moments: the final name is always
// absent or complete and verified, and the next run resumes the partial file with a range request.
TEST(DownloadKill, KilledChildLeavesNothingHalfInstalled) {
    const t::TempFolder folder;
    const std::string body = t::pattern(kKillFileBytes, 11);
    const std::string digest = t::sha256_hex(body);
    // The server sends in 1 MiB blocks with short pauses, so that a transfer lasts long enough to be
    // cut anywhere.
    t::ScriptedServer server([&](t::Exchange& ex) {
        const auto range = ex.request().header("range");
        std::size_t start = 0;
        if (range && range->starts_with("bytes=")) start = std::stoull(range->substr(6));
        if (start == 0) {
            ex.send(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", body.size()));
        } else {
            ex.send(fmt::format(
                "HTTP/1.1 206 Partial\r\nContent-Length: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n",
                body.size() - start, start, body.size() - 1, body.size()));
        }
        for (std::size_t at = start; at < body.size(); at += kSendBlock) {
            ex.send(std::string_view(body).substr(at, kSendBlock));
            ex.pause(4ms);
        }
    });
    const auto target = folder.path() / "models";
    const auto final_path = target / "model.bin";
    const auto part = target / "model.bin.part";
    // The child program is built beside the test binary.
    const auto child_program =
        std::filesystem::read_symlink("/proc/self/exe").parent_path() / "fetch_download_child";
    ASSERT_TRUE(std::filesystem::exists(child_program));
    const std::vector<std::string> argv = {child_program.string(), server.url("/model.bin"), target.string(),
                                           std::to_string(body.size()), digest};
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kill_after_ms(0, 300);

    std::size_t resumes = 0;
    for (int round = 0; round < kKillRounds; ++round) {
        SCOPED_TRACE(round);
        const std::size_t before = server.requests().size();
        std::error_code ec;
        const auto part_bytes = std::filesystem::exists(part) ? std::filesystem::file_size(part, ec) : 0;
        t::ChildProcess child(argv, folder.path());
        // The moment is drawn from the start of the child's request, so that a loaded machine's slow
        // process start does not leave every kill before the transfer. A child that finds the whole file
        // already received installs it without a request and ends: the kill comes at once.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (server.requests().size() == before && !child.exited() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
        child.stop(SIGKILL);

        if (std::filesystem::exists(final_path)) {
            EXPECT_EQ(vm::fetch::sha256_file(final_path).value_or(""), digest);
            std::filesystem::remove(final_path);  // the next round downloads again
        }
        const auto requests = server.requests();
        if (requests.size() > before && part_bytes > 0 && part_bytes < body.size()) {
            EXPECT_EQ(requests[before].header("range"), fmt::format("bytes={}-", part_bytes));
            ++resumes;
        }
    }
    EXPECT_GT(resumes, 0u);
    t::ChildProcess last(argv, folder.path());
    const int status = last.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(vm::fetch::sha256_file(final_path).value_or(""), digest);
    EXPECT_FALSE(std::filesystem::exists(part));
}

}  // namespace
