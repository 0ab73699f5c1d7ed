// The counted copy of a model file: the bytes arrive whole over a longer earlier file, every piece is
// counted, and a source that is no regular file is refused at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <models/counted_copy.hpp>
#include <same_bytes.hpp>
#include <string>
#include <vector>

namespace vm::models {
namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, deleted with its content when the test ends.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's, so it needs a string it may change.
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // Clean-up errors are dropped, because an exception must not leave a destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes that differ from piece to piece, so that a piece written twice or dropped shows.
std::string pattern_bytes(std::size_t n) {
    std::string out(n, '\0');
    // i * 7 alone repeats every 256 bytes in its low byte. i / kCopyPiece adds one more with each
    // piece, so neighbouring pieces differ even if the piece length is a multiple of 256.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 7 + i / kCopyPiece) & 0xff);
    return out;
}

TEST(CountedCopy, CopiesEveryByteAndCountsEachPiece) {
    struct Case {
        const char* name;
        std::size_t size;
        std::vector<std::uint64_t> pieces;
    };
    // The lists hold the expected callback calls in order: 2 * kCopyPiece + 3 bytes make two full
    // pieces and one of 3. A file of exactly one piece ends without a call for 0 bytes, and an
    // empty file makes no call at all.
    const Case cases[] = {
        {"empty", 0, {}},
        {"one byte", 1, {1}},
        {"one piece exactly", kCopyPiece, {kCopyPiece}},
        {"two and a bit", 2 * kCopyPiece + 3, {kCopyPiece, kCopyPiece, 3}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = pattern_bytes(c.size);
        // The unnamed stream is closed at the end of this statement, so the bytes are in the file
        // before the copy starts.
        std::ofstream(dir.path / "from.onnx", std::ios::binary) << bytes;
        // An earlier, longer part file is replaced, not written into.
        std::ofstream(dir.path / "to.part", std::ios::binary) << std::string(3 * kCopyPiece, 'x');
        std::vector<std::uint64_t> counted;
        const auto copied = copy_counted(dir.path / "from.onnx", dir.path / "to.part",
                                         [&](std::uint64_t n) { counted.push_back(n); });
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(counted, c.pieces);
        // The earlier file held three pieces, more than the largest case, so any x left over at
        // the end would show here.
        EXPECT_TRUE(test_support::same_bytes(slurp(dir.path / "to.part"), bytes));
    }
}

TEST(CountedCopy, RefusesWhatIsNoRegularFileWithoutWaiting) {
    TempDir dir;
    const fs::path fifo = dir.path / "fifo.onnx";
    // Opening a FIFO to read normally waits for a writer, and none comes in this test, so a plain
    // open would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.path / "model.onnx") << "net";
    struct Case {
        const char* name;
        fs::path from;
        fs::path to;
        std::string error;
    };
    // /dev/zero has no end, so copying it would not stop by itself. The last case has a good
    // source and fails on its destination instead.
    const Case cases[] = {
        {"a FIFO without a writer", fifo, dir.path / "a.part", "not a regular file"},
        {"a folder", dir.path, dir.path / "b.part", "not a regular file"},
        {"a device", "/dev/zero", dir.path / "c.part", "not a regular file"},
        {"no such file", dir.path / "missing.onnx", dir.path / "d.part", "No such file or directory"},
        {"no folder for the copy", dir.path / "model.onnx", dir.path / "gone" / "e.part",
         "No such file or directory"},
    };
    const auto start = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool counted = false;
        const auto copied = copy_counted(c.from, c.to, [&](std::uint64_t) { counted = true; });
        ASSERT_FALSE(copied);
        EXPECT_EQ(copied.error(), c.error);
        EXPECT_FALSE(counted);
        // Leaves out the case with the good source, since the rule checked here is about refused
        // sources.
        if (c.from != dir.path / "model.onnx") {
            EXPECT_FALSE(fs::exists(c.to)) << "nothing is made for a refused source";
        }
    }
    // One limit for all the cases together, which a copy that waits a while before giving up would
    // overrun.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace vm::models
