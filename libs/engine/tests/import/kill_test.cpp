// Kills the engine driver while it prepares a copy or a move of real JPEGs, then runs the same
// preparation again: no final name ever holds a partial file and every original stays intact.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "driver_child.hpp"
#include "parse_json.hpp"

namespace vm::engine::import {
namespace {

namespace fs = std::filesystem;

// Reads the whole file. One that is missing or cannot be opened gives an empty string, which
// matches none of the originals, so the comparisons below fail on it too.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

constexpr int kFiles = 24;
constexpr int kRoundsPerMode = 3;
// Upper end of the random wait between sending the request and the kill; the range includes both 0
// and 400 ms.
constexpr int kLatestKillMs = 400;

// Each round kills one driver part way, checks the disk as the kill left it, then lets a second
// driver finish the same request on the same library and destination.
TEST(ImportKill, KilledPreparationsLeaveNoPartialFileAndOriginalsIntact) {
    std::string pattern = (fs::temp_directory_path() / "vm-import-kill-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    const std::string jpeg = file_bytes(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg");
    ASSERT_FALSE(jpeg.empty());
    std::set<std::string> originals;
    for (int i = 0; i < kFiles; ++i) {
        // The text after the JPEG data makes each file's bytes unique. The set therefore holds 24
        // entries, and no file is a content duplicate of another.
        const std::string bytes = jpeg + fmt::format("trailer {}", i);
        fs::create_directories(base / "card");
        // The unnamed stream is closed at the end of this statement, so the bytes are on disk
        // before a driver reads the card.
        std::ofstream(base / "card" / fmt::format("IMG_{:04}.jpg", i), std::ios::binary) << bytes;
        originals.insert(bytes);
    }
    // Compares by content: a lost, shortened or altered original makes the two sets differ.
    auto originals_intact = [&] {
        std::set<std::string> now;
        for (const auto& e : fs::directory_iterator(base / "card")) now.insert(file_bytes(e.path()));
        EXPECT_EQ(now, originals);
    };
    auto no_partial = [&](const fs::path& dest) {
        // A kill can land before the destination folder has been made.
        if (!fs::exists(dest)) return;
        for (const auto& e : fs::recursive_directory_iterator(dest)) {
            // Only final names are held to the rule. Files whose names start with a dot are passed
            // over, since a killed run may leave them behind.
            if (!e.is_regular_file() || e.path().filename().string().front() == '.') continue;
            EXPECT_TRUE(originals.count(file_bytes(e.path()))) << "partial or foreign file: " << e.path();
        }
    };

    // A fixed seed gives the same row of delays on each run, though what the driver is doing at
    // that moment still varies with the machine.
    std::mt19937 random(41);
    std::uniform_int_distribution<int> delay(0, kLatestKillMs);
    for (const char* mode : {"copy", "move"}) {
        for (int round = 0; round < kRoundsPerMode; ++round) {
            // A library and a destination per round, so no round meets another's leftovers. The
            // card is shared by all rounds, which works because preparing, even for a move, takes
            // nothing off it.
            const fs::path lib = base / fmt::format("lib-{}-{}", mode, round);
            const fs::path dest = base / fmt::format("dest-{}-{}", mode, round);
            const std::string line =
                fmt::format(R"({{"step":"importPrepare","paths":["{}"],"mode":"{}","destination":"{}"}})",
                            (base / "card").string(), mode, dest.string());
            {
                test_driver::Child child(lib);
                child.send(line);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
                // Waits for the process to end as well, so nothing is still writing when the
                // folders are checked, and the library is free for the second driver.
                child.kill_now();
            }
            // Checked before the second run, which could otherwise tidy up a partial file and hide
            // it.
            no_partial(dest);
            originals_intact();
            test_driver::Child again(lib);
            again.send(line);
            const std::string answer = again.answer();
            EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer;
            // Leftovers of the killed run must not make any file fail in the second one.
            EXPECT_NE(answer.find("\"failed\":[]"), std::string::npos) << answer;
            // The run placed each original once, under a name of its own.
            const json::Value reply = test_json::parse(answer);
            const json::Value* ok = reply.find("ok");
            ASSERT_NE(ok, nullptr) << answer;
            // Two views of one list: 24 different paths mean no name was given twice, and the
            // equal byte sets mean that every original is there whole.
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

// A copy or move import into the library's Originals killed at a random moment, then run again to its
// end: every file of the card is imported once, under its own name, and nothing else is left there: no
// temporary file and no numbered second copy of a file the killed run had already placed.
TEST(ImportKill, ARerunAfterAKilledImportLeavesNoStrayFile) {
    std::string pattern = (fs::temp_directory_path() / "vm-import-rerun-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    const std::string jpeg = file_bytes(fs::path(VM_SAMPLES_DIR) / "jpeg" / "IMG_5910.jpg");
    if (jpeg.empty()) GTEST_SKIP() << "sample jpeg/IMG_5910.jpg missing under " << VM_SAMPLES_DIR;
    constexpr int kCardFiles = 120;
    std::set<std::string> originals;
    // Built by the same expression that fills the card, so the sets can be compared byte for byte.
    for (int i = 0; i < kCardFiles; ++i) originals.insert(jpeg + fmt::format("trailer {}", i));
    const fs::path card = base / "card";
    // Rebuilds the card from nothing, because an import in move mode may have taken files off it.
    auto fill_card = [&] {
        fs::remove_all(card);
        fs::create_directories(card);
        for (int i = 0; i < kCardFiles; ++i)
            std::ofstream(card / fmt::format("IMG_{:04}.jpg", i), std::ios::binary)
                << jpeg + fmt::format("trailer {}", i);
    };
    std::mt19937 random(96);
    for (const char* mode : {"copy", "move"}) {
        const std::string line = fmt::format(
            R"({{"command":"library.import","params":{{"paths":["{}"],"mode":"{}"}}}})", card.string(), mode);
        // How long an undisturbed run takes, so that the kills land inside one.
        auto timed = [&](const fs::path& lib) {
            const auto start = std::chrono::steady_clock::now();
            test_driver::Child child(lib);
            child.send(line);
            const std::string answer = child.answer();
            EXPECT_NE(answer.find("\"ok\""), std::string::npos) << answer;
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                         start);
        };
        fill_card();
        // Measured on a library of its own, which no round reuses. The lower bound of 1 keeps a
        // range for the delays even if the run took less than a millisecond.
        const int full_ms =
            std::max<int>(1, static_cast<int>(timed(base / fmt::format("calibrate-{}.vmlx", mode)).count()));
        // If the measured run took 900 ms, the kills fall between 0 and 900 ms after the request
        // is sent.
        std::uniform_int_distribution<int> delay(0, full_ms);
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(fmt::format("{} round {}", mode, round));
            const fs::path lib = base / fmt::format("lib-{}-{}.vmlx", mode, round);
            // Filled before the killed run only. The second run gets the card as the kill left it,
            // so files already moved off it must still end up in the library.
            fill_card();
            {
                test_driver::Child child(lib);
                child.send(line);
                std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
                child.kill_now();
            }
            (void)timed(lib);
            // Reads the result through a session in this process, once the second driver is gone.
            Session s;
            ASSERT_TRUE(s.open_library(lib));
            std::set<std::string> recorded;
            std::set<std::string> imported_bytes;
            for (const auto& [id, photo] : s.catalog().photos) {
                ASSERT_NE(photo->source.path(), nullptr);
                recorded.insert(*photo->source.path());
                imported_bytes.insert(file_bytes(*photo->source.path()));
            }
            // A second copy recorded as a photo of its own would push this above 120, and a lost
            // photo would leave it or the byte set short.
            EXPECT_EQ(recorded.size(), static_cast<std::size_t>(kCardFiles));
            EXPECT_EQ(imported_bytes, originals);
            std::vector<std::string> stray;
            for (const auto& e : fs::recursive_directory_iterator(lib / "Originals"))
                if (e.is_regular_file() && !recorded.count(e.path().string()))
                    stray.push_back(e.path().string());
            // The message is evaluated only when the expectation fails, so front() is reached only
            // with at least one entry present.
            EXPECT_TRUE(stray.empty()) << stray.size() << " stray file(s), the first " << stray.front();
            ASSERT_TRUE(s.close_library());
        }
    }
    fs::remove_all(base);
}
}  // namespace
}  // namespace vm::engine::import
