// The threads the program keeps once it has started: none idle in the BLAS library's own pool, which the
// program never uses. The reference is the same program started with that pool turned off by OpenBLAS's
// own setting, in the same run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "program_process.hpp"
#include "temp_dir.hpp"

const char* velmora_binary_path();

namespace vm::app::start_threads_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;
using testing::TempDir;

// Threads that never named themselves carry the program's name: the main thread, the data-parallel pool's
// workers and a BLAS pool's threads.
constexpr std::string_view kUnnamed = "velmora";
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr int kSteadyPolls = 10;  // the count unchanged this many polls in a row is taken as settled
constexpr auto kSettleLimit = std::chrono::seconds(60);

std::optional<int> unnamed_threads(pid_t pid) {
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    int n = 0;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        n += comm == kUnnamed ? 1 : 0;
    }
    if (ec) return std::nullopt;
    return n;
}

// The count of unnamed threads once the program has started and the count has stopped changing.
std::optional<int> settled_unnamed_threads(const std::vector<std::string>& extra_env) {
    TempDir home;
    std::vector<std::string> env{"HOME=" + home.path.string(), "VELMORA_HEADLESS=1", "VELMORA_NO_PREFS=1"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Program p(velmora_binary_path(), {"--library", (home.path / "Start.vmlx").string(), "--control", "0"},
              env);
    if (!p.control_port()) return std::nullopt;
    std::optional<int> last;
    int steady = 0;
    const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
    while (std::chrono::steady_clock::now() < limit) {
        const auto n = unnamed_threads(p.pid());
        if (!n) return std::nullopt;
        steady = n == last ? steady + 1 : 0;
        last = n;
        if (steady == kSteadyPolls) return n;
        std::this_thread::sleep_for(kPoll);
    }
    return std::nullopt;
}

TEST(StartThreads, NoIdleBlasPoolAfterTheStart) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: a BLAS pool has no threads";
    const auto reference = settled_unnamed_threads({"OPENBLAS_NUM_THREADS=1"});
    const auto started = settled_unnamed_threads({});
    ASSERT_TRUE(reference && started) << "the program did not start, or its threads did not settle";
    EXPECT_LE(*started, *reference) << "the program keeps " << *started - *reference
                                    << " more unnamed threads than with OpenBLAS's pool turned off";
}

}  // namespace
}  // namespace vm::app::start_threads_program_test
