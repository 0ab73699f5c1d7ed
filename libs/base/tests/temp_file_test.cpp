// The steps of a replacement through a caller's system calls: a fault at any step leaves the old file
// whole and nothing beside it, and the failure names the system's error; the folder sync is best effort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <base/temp_file.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vm::base {
namespace {

namespace fs = std::filesystem;

// The system calls that a test can make fail, one at a time; None means that no fault is armed.
enum class Step { None, Open, Write, Sync, Close, Rename, SyncDir };

// The step that fails next, with its error number, and the steps told.
Step g_failing = Step::None;
int g_error = 0;
std::size_t g_write_limit = 0;  // 0: every write passes all its bytes
// Filled by told() in the order of the calls. It is global, so a test that checks it has to clear
// it first.
std::vector<std::string> g_points;

// A fault fires once: it is disarmed before it is reported, so a write tried again after EINTR
// reaches the system. errno is set here, and the caller must return its failure value at once to
// keep it.
bool fails(Step step) {
    if (g_failing != step) return false;
    g_failing = Step::None;
    errno = g_error;
    return true;
}

int faulty_open(const char* path, int flags, mode_t mode) {
    const bool folder = (flags & O_DIRECTORY) != 0;
    if (fails(folder ? Step::None : Step::Open)) return -1;
    return ::open(path, flags, mode);
}
ssize_t faulty_write(int fd, const void* bytes, std::size_t n) {
    if (fails(Step::Write)) return -1;
    // Passing on fewer bytes makes the real write return a short count, so the code under test has
    // to go on with the rest.
    if (g_write_limit != 0 && n > g_write_limit) n = g_write_limit;
    return ::write(fd, bytes, n);
}
int faulty_sync(int fd) {
    return fails(Step::Sync) ? -1 : ::fdatasync(fd);
}
int faulty_close(int fd) {
    // The real close comes first so that no descriptor leaks, and fails() second so that the close
    // cannot overwrite the errno it sets.
    if (g_failing == Step::Close) {
        ::close(fd);  // gone either way, as after a real failed close
        return fails(Step::Close) ? -1 : 0;
    }
    return ::close(fd);
}
// When the fault fires no rename is made, so the old file and the temporary one are both still
// there for the clean-up to deal with.
int faulty_rename(const char* from, const char* to) {
    return fails(Step::Rename) ? -1 : ::rename(from, to);
}
int faulty_sync_dir(int fd) {
    return fails(Step::SyncDir) ? -1 : ::fsync(fd);
}
void told(std::string_view step, std::string_view file) {
    g_points.push_back(std::string(step) + " " + std::string(file));
}

// The entries are matched by position. The sync, close and folder sync functions have the same
// signature, so swapping them would compile and make the wrong step fail.
constexpr FileCalls kFaulty{&faulty_open,   &faulty_write,    &faulty_sync, &faulty_close,
                            &faulty_rename, &faulty_sync_dir, &told};

// Each case gets a folder of its own, so whatever a failed replacement left behind would show up
// in the listing and could not reach the next case.
struct ReplaceDir {
    fs::path path;
    ReplaceDir() {
        std::string pattern = (fs::temp_directory_path() / "vm-temp-file-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ReplaceDir() { fs::remove_all(path); }
};

// Reads in binary, byte for byte. A missing file gives an empty string, which still differs from
// the "old" and "new" that the tests expect.
std::string held_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The order of a directory listing is not specified, so the tests compare it only when one name is
// expected, and otherwise just count.
std::vector<std::string> names_beside(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// All steps of one replacement of `target` with `bytes`; the first failure's text.
expected<void, WriteFailure> replace(const fs::path& target, std::string_view bytes, bool sync) {
    auto temp = TempFile::beside(target, kFaulty);
    // Each early return destroys the TempFile that was made, and with it the temporary file; that
    // is what leaves nothing beside the target after a fault.
    if (!temp) return unexpected(temp.error());
    if (auto st = temp->write(bytes); !st) return st;
    if (auto st = temp->finish(sync); !st) return st;
    return temp->rename_over_target(sync);
}

TEST(TempFile, AFaultAtAnyStepLeavesTheOldFileWholeAndNothingBeside) {
    struct Case {
        Step step;
        int err;
        bool sync;
        bool replaced;
    };
    const Case cases[] = {
        {Step::Open, EACCES, true, false},
        {Step::Write, ENOSPC, true, false},
        {Step::Sync, EIO, true, false},
        {Step::Close, EIO, true, false},
        {Step::Rename, EXDEV, true, false},
        {Step::Close, EIO, false, false},
        {Step::Rename, EXDEV, false, false},
        // The folder sync comes after the rename: the new file stands.
        {Step::SyncDir, EIO, true, true},
        // Without syncing, a sync that would fail is never made.
        {Step::Sync, EIO, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        ReplaceDir dir;
        std::ofstream(dir.path / "a.xmp", std::ios::binary) << "old";
        g_points.clear();
        // Armed just before the replacement and disarmed right after it: a sync fault with `sync`
        // false never fires and would otherwise stay armed for later calls.
        g_failing = c.step;
        g_error = c.err;
        const auto r = replace(dir.path / "a.xmp", "new", c.sync);
        g_failing = Step::None;
        EXPECT_EQ(bool(r), c.replaced);
        if (!r) {
            EXPECT_EQ(r.error().kind, WriteFailure::Kind::System);
            EXPECT_EQ(r.error().os_error, c.err);
            // The text joins the system's wording and the number, so EIO, which is 5 on Linux,
            // reads "Input/output error (os error 5)".
            EXPECT_EQ(r.error().text,
                      std::string(std::strerror(c.err)) + " (os error " + std::to_string(c.err) + ")");
        }
        EXPECT_EQ(held_bytes(dir.path / "a.xmp"), c.replaced ? "new" : "old");
        EXPECT_EQ(names_beside(dir.path), std::vector<std::string>{"a.xmp"});
        // The first point is told only once the temporary file is written and closed. A fault in
        // open, write, sync or close therefore leaves 0 points, one in the rename leaves 1, and a
        // finished replacement has 2.
        const bool written = c.step == Step::Rename || c.replaced;
        EXPECT_EQ(g_points.size(), c.replaced ? 2u : (written ? 1u : 0u));
        if (c.replaced) {
            EXPECT_EQ(g_points, (std::vector<std::string>{"temp-written a.xmp", "renamed a.xmp"}));
        }
    }
}

TEST(TempFile, ShortAndInterruptedWritesArePassedOnWhole) {
    ReplaceDir dir;
    std::string big;
    // Counting numbers keep the text from repeating, so a chunk lost, doubled or out of place
    // changes the result. At 4093 bytes a call, 100,000 bytes take at least 25 writes.
    for (int i = 0; big.size() < 100'000; ++i) big += std::to_string(i) + ' ';
    g_write_limit = 4093;
    g_failing = Step::Write;  // the first write is interrupted
    g_error = EINTR;
    const auto r = replace(dir.path / "big", big, true);
    g_write_limit = 0;
    // The fault disarms itself when it fires, so None proves that a write really was interrupted
    // and then tried again.
    EXPECT_EQ(g_failing, Step::None);
    ASSERT_TRUE(r);
    EXPECT_EQ(held_bytes(dir.path / "big"), big);
    EXPECT_EQ(names_beside(dir.path), std::vector<std::string>{"big"});
}

TEST(TempFile, ATempFileDroppedBeforeItsRenameIsRemoved) {
    ReplaceDir dir;
    std::ofstream(dir.path / "a.xmp", std::ios::binary) << "old";
    {
        // The trailing slashes are dropped from the target. The temporary file sits in the
        // target's own folder, which keeps the rename within one file system.
        auto temp = TempFile::beside(dir.path / "a.xmp///", kFaulty);
        ASSERT_TRUE(temp);
        EXPECT_EQ(temp->target(), dir.path / "a.xmp");
        EXPECT_EQ(temp->path().parent_path(), dir.path);
        ASSERT_TRUE(temp->write("half"));
        // The old file and the half-written one stand side by side until `temp` goes out of scope
        // at the brace below; its destructor removes the second without finish() or a rename
        // having been called.
        EXPECT_EQ(names_beside(dir.path).size(), 2u);
    }
    EXPECT_EQ(held_bytes(dir.path / "a.xmp"), "old");
    EXPECT_EQ(names_beside(dir.path), std::vector<std::string>{"a.xmp"});
}

}  // namespace
}  // namespace vm::base
