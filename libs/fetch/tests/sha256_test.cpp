/*
 * Compares sha256_file with known digests for inputs on both sides of its read size, for a real
 * sample file, and checks the error text when a path cannot be opened or read. The fixture gives
 * each test a fresh temporary folder, and write() puts the input files there. Digests are expected
 * as lowercase hex.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fetch/sha256.hpp>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using vm::fetch::kHashReadBytes;
using vm::fetch::sha256_file;

// A private folder for one test, removed with it.
class Sha256File : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vm-sha256-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, hence the writable string. A failure
        // here skips the test body and leaves dir_ empty.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before anyone hashes it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path dir_;
};

// n bytes of a pattern that repeats every 256 bytes; the digests below are those of Python's hashlib.
std::string pattern_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    // Gives 7, 138, 13 and so on: for i = 2, 269 & 0xff is 13. As 131 is odd, each byte value
    // occurs once in every 256.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    return bytes;
}

TEST_F(Sha256File, DigestsAcrossReadBoundaries) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* digest;
    };
    // The cases cover no data, less than one read, exactly one read, and three reads with a 7-byte
    // tail. The last two inputs depend on kHashReadBytes, so changing that constant means
    // computing their digests again.
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"one-read", pattern_bytes(kHashReadBytes),
         "b7f7ba5ce5463b3c84a283f779d7a652cbf99122de5923ba51627607ff1497d5"},
        {"three-reads-and-a-tail", pattern_bytes(3 * kHashReadBytes + 7),
         "2009e30f47178899000866cf8e04a409ffa5acbc87cf4a20f89be208471f403b"},
    };
    for (const Case& c : cases) {
        const auto digest = sha256_file(write(c.name, c.bytes));
        ASSERT_TRUE(digest.has_value()) << c.name << ": " << digest.error();
        EXPECT_EQ(*digest, c.digest) << c.name;
    }
}

TEST_F(Sha256File, RealSampleMatchesSha256sum) {
    const fs::path root = VM_SAMPLES_DIR;
    const fs::path sample = root / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    // The samples are optional: without them the test is skipped, not failed.
    if (!fs::exists(sample)) GTEST_SKIP() << "sample files not found (set VM_SAMPLES_DIR)";
    const auto digest = sha256_file(sample);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    EXPECT_EQ(*digest, "592dba160b03770752667847f60ef07e9d96c17bf841e78e2b0cb5cbc5616edd");
}

TEST_F(Sha256File, OpenAndReadFailuresNameThePath) {
    const fs::path missing = dir_ / "missing.bin";
    const auto absent = sha256_file(missing);
    ASSERT_FALSE(absent.has_value());
    // The error is the path, a colon and the system's message, so a caller can show it as it
    // stands.
    EXPECT_EQ(absent.error(), missing.string() + ": No such file or directory");

    // A folder opens for reading but fails on the first read.
    const auto folder = sha256_file(dir_);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), dir_.string() + ": Is a directory");
}

}  // namespace
