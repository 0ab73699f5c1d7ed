#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <catalog/file_store.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_out.hpp"
#include "storage_fixtures.hpp"

namespace vm::catalog {
namespace {

using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::ScriptedFaults;
using testing::write_file;

TEST(FsStore, ReadGivesNothingForAMissingFileAndTheExactBytesOtherwise) {
    ScratchDir dir;
    FsStore store(dir.path());
    auto missing = store.read("catalog.snap");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
    write_file(dir / "empty", "");
    EXPECT_EQ(store.read("empty").value(), std::optional<std::string>(""));
    const std::string bytes("a\0b\r\n\xff", 6);
    write_file(dir / "bin", bytes);
    EXPECT_EQ(store.read("bin").value(), std::optional<std::string>(bytes));
    std::filesystem::create_directory(dir / "prefs.json");
    auto unreadable = store.read("prefs.json");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().os_error, EISDIR);
}

// read_bytes gives what read gives: a large regular file mapped, anything else copied, and a copy
// read through the system-call seam while a fault plan is installed (the plan sees the reads).
TEST(FsStore, ReadBytesGivesTheBytesOfReadMappedWhenLarge) {
    ScratchDir dir;
    FsStore store(dir.path());
    std::string large(FsStore::kMapAtLeast + 12'345, 'x');
    for (std::size_t i = 0; i < large.size(); i += 97) large[i] = static_cast<char>(i % 251);
    write_file(dir / "catalog.snap", large);
    write_file(dir / "small", "small file");
    write_file(dir / "empty", "");
    std::filesystem::create_directory(dir / "prefs.json");
    struct Case {
        const char* name;
        std::optional<std::string> bytes;
        bool mapped;
    };
    const Case cases[] = {{"catalog.snap", large, true},
                          {"small", "small file", false},
                          {"empty", "", false},
                          {"catalog.log", std::nullopt, false}};
    for (const Case& c : cases) {
        auto r = store.read_bytes(c.name);
        ASSERT_TRUE(r) << c.name;
        ASSERT_EQ(r->has_value(), c.bytes.has_value()) << c.name;
        if (!c.bytes) continue;
        EXPECT_EQ((*r)->view(), *c.bytes) << c.name;
        EXPECT_EQ((*r)->mapped(), c.mapped) << c.name;
    }
    auto unreadable = store.read_bytes("prefs.json");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().os_error, EISDIR);
    EXPECT_FALSE(store.read_bytes("../catalog.snap"));
    {
        ScriptedFaults faults;
        faults.on_read = [](char* p, std::size_t) { p[0] = '!'; };
        auto seen = store.read_bytes("catalog.snap");
        ASSERT_TRUE(seen && seen->has_value());
        EXPECT_FALSE((*seen)->mapped());
        EXPECT_EQ((*seen)->view().substr(1), std::string_view(large).substr(1));
        EXPECT_EQ((*seen)->view()[0], '!');
    }
    {
        ScriptedFaults faults;
        faults.fail_on(sys::Call::Read, EIO);
        auto failed = store.read_bytes("catalog.snap");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().os_error, EIO);
    }
    // A mapping outlives the store and a move; the file replaced meanwhile leaves it as it was.
    auto held = store.read_bytes("catalog.snap");
    ASSERT_TRUE(held && held->has_value());
    FileBytes moved = std::move(**held);
    ASSERT_TRUE(store.write_atomic("catalog.snap", "new"));
    EXPECT_EQ(moved.view(), large);
}

// Pages a reader is done with go back to the system: a mapping's pages read again as the file's
// bytes, and a copy, the only holder of its bytes, keeps them.
TEST(FsStore, DroppedPagesOfAMappingReadBackAsTheFileAndACopyKeepsItsBytes) {
    ScratchDir dir;
    FsStore store(dir.path());
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::string large(64 * page + 123, 'x');
    for (std::size_t i = 0; i < large.size(); i += 89) large[i] = static_cast<char>(i % 251);
    write_file(dir / "catalog.snap", large);
    auto mapped = store.read_bytes("catalog.snap");
    ASSERT_TRUE(mapped && mapped->has_value());
    ASSERT_TRUE((*mapped)->mapped());
    const FileBytes& bytes = **mapped;
    ASSERT_EQ(bytes.view(), large);  // every page touched
    // Bounds inside pages: only the pages wholly inside go.
    bytes.drop_resident(page / 2, 40 * page + 7);
    const auto present = [&](std::size_t k) {
        const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
        std::uint64_t entry = 0;
        const auto at = reinterpret_cast<std::uintptr_t>(bytes.view().data()) / page + k;
        const bool read =
            fd >= 0 && ::pread(fd, &entry, sizeof entry, static_cast<off_t>(at * sizeof entry)) ==
                           static_cast<ssize_t>(sizeof entry);
        if (fd >= 0) ::close(fd);
        return !read || (entry >> 63) != 0;  // unreadable counts as present
    };
    EXPECT_TRUE(present(0));
    EXPECT_FALSE(present(1));
    EXPECT_FALSE(present(39));
    EXPECT_TRUE(present(40));
    EXPECT_EQ(bytes.view(), large);
    bytes.drop_resident(0, large.size() + page);  // past the end
    EXPECT_EQ(bytes.view(), large);

    const FileBytes copy(large);
    copy.drop_resident(0, large.size());
    EXPECT_EQ(copy.view(), large);
}

TEST(FsStore, NamesArePlainFileNames) {
    ScratchDir dir;
    FsStore store(dir.path() / "lib.vmlx");
    for (std::string_view bad : {"", ".", "..", "../catalog.log", "sub/catalog.log"}) {
        auto r = store.write_atomic(bad, "x");
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput) << bad;
        EXPECT_FALSE(store.append(bad, "x")) << bad;
        EXPECT_FALSE(store.read(bad)) << bad;
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FsStore, AnAppendAfterAReplaceGoesToTheNewFile) {
    ScratchDir dir;
    FsStore store(dir.path());
    ASSERT_TRUE(store.append("catalog.log", "one\n"));
    ASSERT_TRUE(store.append("catalog.log", "two\n"));
    EXPECT_EQ(read_file(dir / "catalog.log"), "one\ntwo\n");
    ASSERT_TRUE(store.write_atomic("catalog.log", "fresh\n"));
    ASSERT_TRUE(store.append("catalog.log", "three\n"));
    EXPECT_EQ(read_file(dir / "catalog.log"), "fresh\nthree\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.log"});
}

TEST(FsStore, TruncateCutsDurablyAndCreatesNothing) {
    ScratchDir dir;
    FsStore store(dir.path());
    ASSERT_TRUE(store.truncate("catalog.log", 0));
    EXPECT_TRUE(names_in(dir.path()).empty());
    ASSERT_TRUE(store.append("catalog.log", "keep\ntorn"));
    ASSERT_TRUE(store.truncate("catalog.log", 5));
    ASSERT_TRUE(store.append("catalog.log", "next\n"));
    EXPECT_EQ(read_file(dir / "catalog.log"), "keep\nnext\n");
}

TEST(FsStore, AFailingWriterLeavesTheTargetAndNoTempFile) {
    ScratchDir dir;
    FsStore store(dir.path());
    write_file(dir / "catalog.snap", "good");
    auto r = store.write_atomic_with("catalog.snap", [](OutStream& out) -> IoStatus {
        if (auto st = out.write(std::string(3 << 20, 's')); !st) return st;
        return io_fail(IoError::make(IoErrorKind::Other, "serialising failed"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(dir / "catalog.snap"), "good");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.snap"});
    auto n = store.write_atomic_with("catalog.snap", [](OutStream& out) { return out.write("12345"); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 5u);
}

TEST(FsStore, AFileThatReadsBackDifferentNeverReplacesTheTarget) {
    ScratchDir dir;
    FsStore store(dir.path());
    write_file(dir / "catalog.snap", "last good snapshot");
    ScriptedFaults faults;
    faults.on_read = [](char* p, std::size_t n) { p[n - 1] ^= 1; };
    auto r = store.write_atomic_with("catalog.snap",
                                     [](OutStream& out) { return out.write(std::string(5000, 'n')); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the written file reads back different (failing drive or connection?)");
    EXPECT_FALSE(store.write_atomic("catalog.snap", "short"));
    EXPECT_EQ(read_file(dir / "catalog.snap"), "last good snapshot");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.snap"});
}

// A rename that fails leaves the last good file and no temporary behind.
TEST(FsStore, AFailedRenameKeepsTheTargetAndRemovesTheTemporary) {
    ScratchDir dir;
    FsStore store(dir.path());
    write_file(dir / "catalog.snap", "last good snapshot");
    {
        ScriptedFaults faults;
        faults.fail_on(sys::Call::Rename, EIO);
        auto r = store.write_atomic("catalog.snap", "new");
        ASSERT_FALSE(r);
    }
    EXPECT_EQ(read_file(dir / "catalog.snap"), "last good snapshot");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.snap"});
    ASSERT_TRUE(store.write_atomic("catalog.snap", "new"));
    EXPECT_EQ(read_file(dir / "catalog.snap"), "new");
}

// The files of this process that are open but no longer have a name in `dir`.
std::size_t open_deleted_in(const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.starts_with(dir.string()) && target.ends_with(" (deleted)")) ++n;
    }
    return n;
}

// A long file replaced by a rename is freed on a thread of its own; it is let go all the same, and the
// new bytes are in place when the replace returns. A rename that fails keeps the old file, not held.
TEST(FsStore, ALongReplacedFileIsLetGoAndTheNewOneIsInPlace) {
    ScratchDir dir;
    FsStore store(dir.path());
    const std::size_t long_file = std::size_t{20} << 20;
    for (const char fill : {'a', 'b', 'c'}) {
        const std::string bytes(long_file, fill);
        ASSERT_TRUE(store.write_atomic("catalog.snap", bytes)) << fill;
        EXPECT_EQ(read_file(dir / "catalog.snap"), bytes) << fill;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (open_deleted_in(dir.path()) > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(open_deleted_in(dir.path()), 0u);
    {
        ScriptedFaults faults;
        faults.fail_on(sys::Call::Rename, EIO);
        ASSERT_FALSE(store.write_atomic("catalog.snap", "new"));
    }
    EXPECT_EQ(read_file(dir / "catalog.snap"), std::string(long_file, 'c'));
    EXPECT_EQ(open_deleted_in(dir.path()), 0u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.snap"});
}

TEST(FsStore, TheBackgroundWriterSharesNoOpenFile) {
    ScratchDir dir;
    FsStore store(dir.path());
    ASSERT_TRUE(store.append("catalog.log", "a\n"));
    auto second = store.background_writer();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->describe(), dir.path().string());
    // The second store replaces the log; the first store's open file still points at the old one, so
    // its append is not acknowledged: the file at the path is another.
    ASSERT_TRUE(second->write_atomic("catalog.log", "b\n"));
    const auto refused = store.append("catalog.log", "c\n");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, IoErrorKind::FolderGone);
    EXPECT_EQ(read_file(dir / "catalog.log"), "b\n");
    ASSERT_TRUE(second->append("catalog.log", "d\n"));
    EXPECT_EQ(read_file(dir / "catalog.log"), "b\nd\n");
    // The refused append let go of the old file; the next one opens the file at the path.
    ASSERT_TRUE(store.append("catalog.log", "e\n"));
    EXPECT_EQ(read_file(dir / "catalog.log"), "b\nd\ne\n");
}

// A failed append is reported and closes the open file; the next append opens the file again.
TEST(FsStore, AppendFailuresAreReportedAndTheNextAppendReopens) {
    struct Case {
        sys::Call call;
        int err;
        const char* after;  // the file after the failed and a good append
    };
    const Case cases[] = {
        {sys::Call::Write, ENOSPC, "1\n3\n"},
        {sys::Call::Sync, EIO, "1\n2\n3\n"},  // the bytes reached the file; the journal cuts them back
        {sys::Call::Open, EMFILE, "1\n3\n"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        {
            FsStore first(dir.path());
            ASSERT_TRUE(first.append("catalog.log", "1\n"));
        }
        FsStore store(dir.path());
        if (c.call != sys::Call::Open) {
            ASSERT_TRUE(store.append("catalog.log", ""));  // the file is open
        }
        {
            ScriptedFaults faults;
            faults.fail_on(c.call, c.err);
            auto r = store.append("catalog.log", "2\n");
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().os_error, c.err);
            ASSERT_TRUE(store.append("catalog.log", "3\n"));
            EXPECT_EQ(faults.calls(sys::Call::Open), c.call == sys::Call::Open ? 2 : 1)
                << "the append after a failure reopens";
        }
        EXPECT_EQ(read_file(dir / "catalog.log"), c.after);
    }
}

TEST(FsStore, ShortWritesAreRepeatedUntilEverythingIsWritten) {
    ScratchDir dir;
    FsStore store(dir.path());
    ScriptedFaults faults;
    faults.limit_writes(3);
    const std::string batch = "{\"seq\":1}\n{\"seq\":2}\n";
    ASSERT_TRUE(store.append("catalog.log", batch));
    ASSERT_TRUE(store.write_atomic("catalog.snap", batch));
    EXPECT_EQ(read_file(dir / "catalog.log"), batch);
    EXPECT_EQ(read_file(dir / "catalog.snap"), batch);
}

// A long file written by pieces, as a snapshot is: the device is asked to write the file out while
// the writer is still making it, not only at the closing sync; the bytes are those written, whether
// the head start works or fails.
TEST(FsStore, ALongFileGoesToTheDeviceWhileItIsWritten) {
    constexpr std::size_t kPieces = 700;
    constexpr std::size_t kPiece = 37'000;  // pieces that do not fall on the buffer's size: 25.9 MB
    std::string expected;
    for (std::size_t i = 0; i < kPieces; ++i)
        expected += std::string(kPiece, static_cast<char>('a' + i % 26));
    for (const bool writeback_fails : {false, true}) {
        SCOPED_TRACE(writeback_fails ? "the head start fails" : "the head start works");
        ScratchDir dir;
        FsStore store(dir.path());
        ScriptedFaults faults;
        if (writeback_fails) faults.fail_on(sys::Call::Writeback, EIO, 0, 1'000);
        std::vector<sys::Call> calls;  // the writes, head starts and syncs in order
        faults.before_call = [&](sys::Call c) {
            if (c == sys::Call::Write || c == sys::Call::Writeback || c == sys::Call::Sync)
                calls.push_back(c);
        };
        auto n = store.write_atomic_with("catalog.snap", [&](OutStream& out) -> IoStatus {
            for (std::size_t i = 0; i < kPieces; ++i)
                if (auto st = out.write(std::string_view(expected).substr(i * kPiece, kPiece)); !st)
                    return st;
            return {};
        });
        faults.before_call = nullptr;
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, expected.size());
        EXPECT_EQ(read_file(dir / "catalog.snap"), expected);
        // A head start after each stretch of 8 MiB passed to the file (a stretch ends on a buffer's
        // write), with writes after it.
        const auto first_sync = std::ranges::find(calls, sys::Call::Sync);
        ASSERT_NE(first_sync, calls.end());
        const auto starts =
            static_cast<std::size_t>(std::count(calls.begin(), first_sync, sys::Call::Writeback));
        EXPECT_GE(starts, expected.size() / (FileOut::kWritebackBytes + FileOut::kBufferSize));
        EXPECT_LE(starts, expected.size() / FileOut::kWritebackBytes);
        const auto first_writeback = std::ranges::find(calls, sys::Call::Writeback);
        EXPECT_GT(std::count(first_writeback, first_sync, sys::Call::Write), 10);
    }
}

// The bytes of a long file as a snapshot writes them: pieces that do not fall on the buffer's size.
std::string long_file_bytes(std::size_t pieces, std::size_t piece) {
    std::string bytes;
    bytes.reserve(pieces * piece);
    for (std::size_t i = 0; i < pieces; ++i) bytes += std::string(piece, static_cast<char>('a' + i % 26));
    return bytes;
}

constexpr std::size_t kLongPiece = 37'000;

// A long file is read back from the file while it is still being written: the stretches whose
// write-out was started are waited for and read before the writer is done, each byte once.
TEST(FsStore, ALongFileIsReadBackWhileItIsStillWritten) {
    const std::string bytes = long_file_bytes(1'000, kLongPiece);  // 37 MB
    const std::size_t pause_at = bytes.size() * 3 / 4;
    ScratchDir dir;
    FsStore store(dir.path());
    ScriptedFaults faults;
    std::atomic<std::uint64_t> read_back{0};
    faults.on_read = [&](char*, std::size_t n) { read_back += n; };
    std::mutex calls_mutex;
    std::vector<sys::Call> calls;  // the waits for a write-out and the reads, in order
    faults.before_call = [&](sys::Call c) {
        if (c != sys::Call::WritebackWait && c != sys::Call::Read) return;
        std::lock_guard<std::mutex> hold(calls_mutex);
        calls.push_back(c);
    };
    std::uint64_t read_while_written = 0;
    auto n = store.write_atomic_with("catalog.snap", [&](OutStream& out) -> IoStatus {
        for (std::size_t at = 0; at < bytes.size(); at += kLongPiece) {
            if (at == pause_at / kLongPiece * kLongPiece) {
                // Two stretches handed over and more: give the reading a while to catch up.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (read_back < 2 * FileOut::kWritebackBytes && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                read_while_written = read_back;
            }
            if (auto st = out.write(std::string_view(bytes).substr(at, kLongPiece)); !st) return st;
        }
        return {};
    });
    faults.before_call = nullptr;
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, bytes.size());
    EXPECT_GE(read_while_written, 2 * FileOut::kWritebackBytes);
    EXPECT_EQ(read_back, bytes.size()) << "every byte is read back once";
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), sys::Call::WritebackWait) << "nothing is read before its write-out completed";
    EXPECT_EQ(read_file(dir / "catalog.snap"), bytes);
}

// A long file whose middle reads back different or cannot be read, or whose write-out fails while it
// is written, never replaces the target and leaves no temporary behind; the next write goes through.
TEST(FsStore, ALongFileThatFailsInItsMiddleNeverReplacesTheTarget) {
    const std::string bytes = long_file_bytes(1'300, kLongPiece);  // 48 MB
    constexpr std::uint64_t kMiddle = std::uint64_t{20} << 20;
    struct Case {
        const char* name;
        std::optional<sys::Call> fails;  // else one byte at kMiddle reads back changed
        int nth;
        std::optional<int> os_error;  // else the file reads back different
    };
    const Case cases[] = {
        {"a byte in the middle reads back changed", std::nullopt, 0, std::nullopt},
        {"a read in the middle fails", sys::Call::Read, 20, EIO},
        {"the wait for a write-out fails", sys::Call::WritebackWait, 0, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        FsStore store(dir.path());
        write_file(dir / "catalog.snap", "last good snapshot");
        {
            ScriptedFaults faults;
            std::uint64_t read_so_far = 0;  // the reads are of one file, in its order
            if (c.fails) {
                faults.fail_on(*c.fails, EIO, c.nth);
            } else {
                faults.on_read = [&](char* p, std::size_t n) {
                    if (read_so_far <= kMiddle && kMiddle < read_so_far + n) p[kMiddle - read_so_far] ^= 0x20;
                    read_so_far += n;
                };
            }
            const std::size_t halfway = bytes.size() / 2 / kLongPiece * kLongPiece;
            auto r = store.write_atomic_with("catalog.snap", [&](OutStream& out) -> IoStatus {
                for (std::size_t at = 0; at < bytes.size(); at += kLongPiece) {
                    // Halfway the reading has begun: its first wait falls while the file is written.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (at == halfway && faults.calls(sys::Call::WritebackWait) == 0 &&
                           std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    if (auto st = out.write(std::string_view(bytes).substr(at, kLongPiece)); !st) return st;
                }
                return {};
            });
            ASSERT_FALSE(r);
            if (c.os_error) {
                EXPECT_EQ(r.error().os_error, *c.os_error);
            } else {
                EXPECT_EQ(r.error().message,
                          "the written file reads back different (failing drive or connection?)");
            }
        }
        EXPECT_EQ(read_file(dir / "catalog.snap"), "last good snapshot");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.snap"});
        ASSERT_TRUE(store.write_atomic("catalog.snap", bytes));
        EXPECT_EQ(read_file(dir / "catalog.snap"), bytes);
    }
}

TEST(FsStore, AKilledReplaceLeavesTheOldOrTheNewFileWhole) {
    struct Case {
        const char* point;
        const char* expected;
    };
    for (const Case c : {Case{"temp-written", "old"}, Case{"renamed", "new"}}) {
        ScratchDir dir;
        write_file(dir / "catalog.snap", "old");
        ASSERT_TRUE(testing::run_child_killed_at(c.point, "catalog.snap", [&] {
            FsStore store(dir.path());
            (void)store.write_atomic("catalog.snap", "new");  // the child dies inside
        }));
        EXPECT_EQ(read_file(dir / "catalog.snap"), c.expected) << c.point;
        // A reopened store replaces a leftover temporary file without trouble.
        FsStore store(dir.path());
        ASSERT_TRUE(store.write_atomic("catalog.snap", "again"));
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"catalog.snap"});
    }
}

}  // namespace
}  // namespace vm::catalog
