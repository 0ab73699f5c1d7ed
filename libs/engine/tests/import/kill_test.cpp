// Kills the engine driver while it prepares a copy or a move of real JPEGs, then runs the same
// preparation again: no final name ever holds a partial file and every original stays intact.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "../parse_json.hpp"
#include "driver_child.hpp"

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

constexpr int kFiles = 24;
constexpr int kRoundsPerMode = 3;
constexpr int kLatestKillMs = 400;

TEST(ImportKill, KilledPreparationsLeaveNoPartialFileAndOriginalsIntact) {
    std::string pattern = (fs::temp_directory_path() / "vm-import-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    const std::string jpeg = file_bytes(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg");
    ASSERT_FALSE(jpeg.empty());
    std::set<std::string> originals;
    for (int i = 0; i < kFiles; ++i) {
        const std::string bytes = jpeg + fmt::format("trailer {}", i);
        fs::create_directories(base / "card");
        std::ofstream(base / "card" / fmt::format("IMG_{:04}.jpg", i), std::ios::binary) << bytes;
        originals.insert(bytes);
    }
    auto originals_intact = [&] {
        std::set<std::string> now;
        for (const auto& e : fs::directory_iterator(base / "card")) now.insert(file_bytes(e.path()));
        EXPECT_EQ(now, originals);
    };
    auto no_partial = [&](const fs::path& dest) {
        if (!fs::exists(dest)) return;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
            EXPECT_TRUE(originals.count(file_bytes(e.path()))) << "partial or foreign file: " << e.path();
        }
    };

    std::mt19937 random(41);
    std::uniform_int_distribution<int> delay(0, kLatestKillMs);
    for (const char* mode : {"copy", "move"}) {
        for (int round = 0; round < kRoundsPerMode; ++round) {
            const fs::path lib = base / fmt::format("lib-{}-{}", mode, round);
            const fs::path dest = base / fmt::format("dest-{}-{}", mode, round);
            const std::string line =
                fmt::format(R"({{"step":"importPrepare","paths":["{}"],"mode":"{}","destination":"{}"}})",
                            (base / "card").string(), mode, dest.string());
            {
                test_driver::Child child(lib);
                child.send(line);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
                child.kill_now();
            }
            no_partial(dest);
            originals_intact();
            test_driver::Child again(lib);
            again.send(line);
            const std::string answer = again.answer();
            EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer;
            EXPECT_NE(answer.find("\"failed\":[]"), std::string::npos) << answer;
            // The run placed each original once, under a name of its own.
            const json::Value reply = test_json::parse(answer);
            const json::Value* ok = reply.find("ok");
            ASSERT_NE(ok, nullptr) << answer;
            std::set<std::string> placed_paths, placed_bytes;
            for (const json::Value& p : ok->find("ready")->as_array()) {
                placed_paths.insert(p.as_string());
                placed_bytes.insert(file_bytes(p.as_string()));
            }
            EXPECT_EQ(placed_paths.size(), static_cast<std::size_t>(kFiles));
            EXPECT_EQ(placed_bytes, originals);
            no_partial(dest);
            originals_intact();
        }
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace vm::engine::import
