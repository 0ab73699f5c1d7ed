// Whole-file reads of outside files: only a regular file is read, never past the caller's cap.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <base/read_capped.hpp>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace vm::base {
namespace {

namespace fs = std::filesystem;
using Kind = ReadFailure::Kind;

// A fresh folder for one test, removed with all it holds. mkdtemp writes the final name over the
// X's, so it needs the string's own writable buffer.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vm-read-capped-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(ReadCapped, ReadsARegularFileUpToTheCapAndRefusesTheRestAtOnce) {
    TempDir t;
    const fs::path five = t.path / "five.xmp";
    // The unnamed stream closes at the end of the statement, so the five bytes are in the file
    // before it is read.
    std::ofstream(five) << "12345";
    const fs::path empty = t.path / "empty.xmp";
    // The braces matter: with parentheses this would declare a stream named `empty` and create no
    // file.
    std::ofstream{empty};
    const fs::path fifo = t.path / "fifo.xmp";
    // Nobody opens the FIFO for writing, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        fs::path path;
        // The cap is inclusive: five bytes pass with a cap of 5 and are refused with 4.
        std::uint64_t cap;
        std::optional<std::string> bytes;  // read, or refused as `kind`
        Kind kind = Kind::System;
        std::string text = "";
    };
    const Case cases[] = {
        {five, 5, "12345"},
        {five, 100, "12345"},
        {empty, 0, ""},
        {five, 4, std::nullopt, Kind::TooLarge, "larger than 4 bytes"},
        {fifo, 100, std::nullopt, Kind::NotRegular, "not a regular file"},
        {"/dev/zero", 100, std::nullopt, Kind::NotRegular, "not a regular file"},
        {t.path, 100, std::nullopt, Kind::NotRegular, "not a regular file"},
        {t.path / "gone.xmp", 100, std::nullopt, Kind::Open, "No such file or directory"},
        // Files of /proc tell a size of 0 and hold more: read to their end, and never past the cap.
        {"/proc/self/status", 16, std::nullopt, Kind::Grew, "larger than 16 bytes"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        // Both readers get the same case, so the string and the byte versions must agree on
        // success, contents and kind of failure.
        auto text = read_capped(c.path, c.cap);
        auto bytes = read_capped_bytes(c.path, c.cap);
        ASSERT_EQ(text.has_value(), c.bytes.has_value()) << c.path;
        ASSERT_EQ(bytes.has_value(), c.bytes.has_value()) << c.path;
        if (c.bytes) {
            EXPECT_EQ(*text, *c.bytes) << c.path;
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.bytes) << c.path;
            continue;
        }
        EXPECT_EQ(text.error().kind, c.kind) << c.path;
        EXPECT_EQ(text.error().text(), c.text) << c.path;
        EXPECT_EQ(bytes.error().kind, c.kind) << c.path;
        EXPECT_EQ(text.error().folder, c.path == t.path) << c.path;
        // TooLarge gives the file's real size, 5. Grew is found while reading and gives one byte
        // past the cap, so 17 for a cap of 16.
        if (c.kind == Kind::TooLarge || c.kind == Kind::Grew) {
            EXPECT_EQ(text.error().size, c.kind == Kind::TooLarge ? 5u : c.cap + 1) << c.path;
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));  // the FIFO never waits

    // With a cap of 1 MiB the same /proc file is read in full, so a told size of 0 is not taken as
    // an empty file.
    auto status = read_capped("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace vm::base
