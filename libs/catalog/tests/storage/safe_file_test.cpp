/*
 * Tests writing files so that the target holds either the old content or the new, never a part.
 * The code under test writes a temporary file beside the target, syncs it unless told not to, and
 * renames it over the target; the unique form instead takes the first free name from a source of
 * candidates and never replaces a file. Many tests check the full listing of their scratch folder
 * afterwards, since a leftover temporary file is as much a failure as wrong content.
 * ScriptedFaults makes chosen system calls fail, counts them or runs a hook before them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <base/temp_file.hpp>
#include <catalog/safe_file.hpp>

#include "storage_fixtures.hpp"

namespace vm::catalog {
namespace {

using testing::names_in;
using testing::read_file;
using testing::ScratchDir;
using testing::ScriptedFaults;
using testing::write_file;
namespace fs = std::filesystem;

// Hands out the given candidates in order, then nothing.
safe_file::NameSource candidates(std::vector<fs::path> list) {
    // The list is moved into the function along with its position, so a source is used up as it is
    // called; a second write needs a fresh one.
    return [list = std::move(list), i = std::size_t{0}]() mutable -> std::optional<fs::path> {
        if (i < list.size()) return list[i++];
        return std::nullopt;
    };
}

TEST(SafeFile, ReplacesTheTargetAndLeavesAStaleTempFileOfAnotherRunAlone) {
    ScratchDir dir;
    write_file(dir / "a.xmp", "old");
    // Stale files under the names this process is about to try.
    const std::uint64_t next = base::next_temp_number();
    std::vector<std::string> stale;
    // Three numbers in a row are taken, for example 8, 9 and 10 when the counter stands at 8, so
    // the write must get past existing names without reusing or deleting those files.
    for (std::uint64_t n = next; n < next + 3; ++n) {
        stale.push_back(fmt::format(".velmora-{}-{}.tmp", ::getpid(), n));
        write_file(dir / stale.back(), "stale");
    }
    ASSERT_TRUE(safe_file::write_atomic(dir / "a.xmp", "new sidecar"));
    EXPECT_EQ(read_file(dir / "a.xmp"), "new sidecar");
    for (const auto& s : stale) EXPECT_EQ(read_file(dir / s), "stale") << s;
    EXPECT_EQ(names_in(dir.path()).size(), 4u);  // the target and the three stale files, nothing else
}

TEST(SafeFile, ATargetWithoutAFileNameIsRefusedAndNothingChanges) {
    ScratchDir dir;
    // The root, a path ending in ".." and the empty path have no file name to replace. For the
    // empty path the expected message starts with the space before "is".
    for (const fs::path& target : {fs::path("/"), dir.path() / "..", fs::path("")}) {
        auto r = safe_file::write_atomic(target, "x");
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(r.error().message, target.string() + " is not a file path");
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SafeFile, AFailingWriterLeavesTheTargetAndNoTempFile) {
    ScratchDir dir;
    write_file(dir / "out.jpg", "original");
    // A small piece still in the buffer, and more than the buffer so that bytes reached the file.
    for (std::size_t written : {std::size_t{10}, std::size_t{3} << 20}) {
        const std::string part(written, 'x');
        // The writer's own write succeeds and then it reports a failure, so the error that comes
        // back must be the writer's, and the bytes already written must go away with the temporary
        // file.
        auto r = safe_file::write_atomic_with(dir / "out.jpg", [&](OutStream& out) -> IoStatus {
            if (auto st = out.write(part); !st) return st;
            return io_fail(IoError::make(IoErrorKind::Other, "encoder failed"));
        });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "encoder failed");
        EXPECT_EQ(read_file(dir / "out.jpg"), "original");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.jpg"});
    }
}

TEST(SafeFile, CountsTheBytesAWriterProducesAndLoopsOverShortWrites) {
    ScratchDir dir;
    ScriptedFaults faults;
    faults.limit_writes(4093);
    std::string big;
    // About 2.5 MiB of counted numbers, so that a piece lost, doubled or misplaced by the short
    // writes changes the text.
    for (int i = 0; big.size() < (std::size_t{5} << 20) / 2; ++i) big += fmt::format("{} ", i);
    auto n = safe_file::write_atomic_with(dir / "big", [&](OutStream& out) -> IoStatus {
        // substr shortens the last piece: the text takes 38 pieces, 37 of 70000 bytes and one
        // shorter.
        for (std::size_t at = 0; at < big.size(); at += 70000)
            if (auto st = out.write(std::string_view(big).substr(at, 70000)); !st) return st;
        return {};
    });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, big.size());
    EXPECT_EQ(read_file(dir / "big"), big);
}

TEST(SafeFile, AFailingSystemCallLeavesTheTargetWholeAndNoTempFile) {
    struct Case {
        sys::Call call;
        int err;
        bool fails;
    };
    // The folder sync comes after the rename, so its failure finds the new content already in
    // place; the other failures must leave the old content under the target name.
    const Case cases[] = {
        {sys::Call::Write, ENOSPC, true}, {sys::Call::Sync, EIO, true},
        {sys::Call::Close, EIO, true},    {sys::Call::Rename, EXDEV, true},
        {sys::Call::Open, EACCES, true},  {sys::Call::SyncDir, EIO, false},  // the folder sync is best effort
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir / "a.xmp", "old");
        // Created after the old file is written, so only the write under test meets the fault.
        ScriptedFaults faults;
        faults.fail_on(c.call, c.err);
        auto r = safe_file::write_atomic(dir / "a.xmp", "new");
        EXPECT_EQ(bool(r), !c.fails) << static_cast<int>(c.call);
        if (!r) {
            EXPECT_EQ(r.error().os_error, c.err);
        }
        EXPECT_EQ(read_file(dir / "a.xmp"), c.fails ? "old" : "new");
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.xmp"});
    }
}

TEST(SafeFile, NosyncWriteNeverSyncs) {
    ScratchDir dir;
    ScriptedFaults faults;
    ASSERT_TRUE(safe_file::write_atomic_nosync(dir / "export.jpg", "jpeg"));
    EXPECT_EQ(read_file(dir / "export.jpg"), "jpeg");
    // No fault is scripted in this test; the object only counts the calls.
    EXPECT_EQ(faults.calls(sys::Call::Sync), 0);
    EXPECT_EQ(faults.calls(sys::Call::SyncDir), 0);
}

TEST(SafeFile, NewUniqueTakesTheFirstFreeCandidateAndNamesTheFirstWhenNoneIsFree) {
    ScratchDir dir;
    write_file(dir / "a.dng", "existing");
    auto r = safe_file::write_new_unique("merged", candidates({dir / "a.dng", dir / "a-2.dng"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, dir / "a-2.dng");
    EXPECT_EQ(read_file(dir / "a.dng"), "existing");
    EXPECT_EQ(read_file(dir / "a-2.dng"), "merged");

    // A fresh source offers the same two names, both taken by now, and the error names the first
    // of them.
    auto full = safe_file::write_new_unique("again", candidates({dir / "a.dng", dir / "a-2.dng"}));
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, IoErrorKind::AlreadyExists);
    EXPECT_EQ(full.error().message, (dir / "a.dng").string() + ": no free file name");
    EXPECT_EQ(read_file(dir / "a-2.dng"), "merged");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a-2.dng", "a.dng"}));

    auto none = safe_file::write_new_unique("x", candidates({}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no file name to write");
}

// A file system without hard links: the fallbacks never replace a candidate, also one that a
// racing program creates between the look and the rename.
TEST(SafeFile, NewUniqueWithoutHardLinksNeverReplacesAFile) {
    struct Case {
        const char* name;
        bool noreplace_supported;
        bool racer;
    };
    for (const Case c : {Case{"rename without replacing", true, false}, Case{"exclusive copy", false, false},
                         Case{"racing creator", true, true}, Case{"racing creator, copy", false, true}}) {
        ScratchDir dir;
        write_file(dir / "a.dng", "existing");
        ScriptedFaults faults;
        faults.fail_on(sys::Call::Link, EPERM, 0, 1000);
        if (!c.noreplace_supported) faults.fail_on(sys::Call::RenameNoReplace, EINVAL, 0, 1000);
        bool raced = false;
        if (c.racer) {
            // The hook creates a-2.dng just before the first rename that refuses to replace, and
            // the flag keeps it to one time. It also runs where that rename is scripted to fail,
            // so the copy that follows meets the racer's file as well.
            faults.before_call = [&](sys::Call call) {
                if (call == sys::Call::RenameNoReplace && !raced) {
                    raced = true;
                    write_file(dir / "a-2.dng", "racer");
                }
            };
        }
        auto r = safe_file::write_new_unique("merged",
                                             candidates({dir / "a.dng", dir / "a-2.dng", dir / "a-3.dng"}));
        ASSERT_TRUE(r) << c.name << ": " << r.error().message;
        EXPECT_EQ(*r, dir / (c.racer ? "a-3.dng" : "a-2.dng")) << c.name;
        EXPECT_EQ(read_file(dir / "a.dng"), "existing") << c.name;
        if (c.racer) {
            EXPECT_EQ(read_file(dir / "a-2.dng"), "racer") << c.name;
        }
        EXPECT_EQ(read_file(*r), "merged") << c.name;
        EXPECT_EQ(names_in(dir.path()).size(), c.racer ? 3u : 2u) << c.name;  // no temp file left
    }
}

TEST(SafeFile, NewUniqueFailsWhenTheDriveReadsBackDifferent) {
    ScratchDir dir;
    ScriptedFaults faults;
    // Flips one bit in the middle of each piece read, turning a 'd' (0x64) into a 'D' (0x44), so
    // the check after writing sees a difference and the new file must be removed.
    faults.on_read = [](char* p, std::size_t n) { p[n / 2] ^= 0x20; };
    auto r =
        safe_file::write_new_unique(std::string(3000, 'd'), candidates({dir / "a.dng", dir / "a-2.dng"}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoErrorKind::Other);
    EXPECT_EQ(r.error().message, "the written file reads back different (failing drive or connection?)");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(SafeFile, NewUniqueOfALargeFileReadsItBackInPieces) {
    ScratchDir dir;
    std::string big((std::size_t{5} << 20) / 2, '\0');
    // The added block number makes neighbouring 4096-byte blocks differ: byte 0 is 0 and byte 4096
    // is 1.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
    auto r = safe_file::write_new_unique(big, candidates({dir / "pano.dng"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(read_file(dir / "pano.dng"), big);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"pano.dng"});
}

TEST(SafeFile, SameFile) {
    ScratchDir dir;
    write_file(dir / "a", "1");
    // The same content as the first file, so a match must come from file identity and not from the
    // bytes.
    write_file(dir / "b", "1");
    fs::create_symlink(dir / "a", dir / "link");
    EXPECT_TRUE(safe_file::same_file(dir / "a", dir / "link"));
    EXPECT_TRUE(safe_file::same_file(dir / "a", dir.path() / "." / "a"));
    EXPECT_FALSE(safe_file::same_file(dir / "a", dir / "b"));
    EXPECT_FALSE(safe_file::same_file(dir / "missing", dir / "a"));
    // A missing file does not count as the same file even when both paths are equal.
    EXPECT_FALSE(safe_file::same_file(dir / "missing", dir / "missing"));
}

// A process killed between the steps of a write leaves either the old or the new file under the
// target name, never a mixture.
TEST(SafeFile, AKilledWriterLeavesTheOldOrTheNewFileWhole) {
    struct Case {
        const char* point;
        const char* expected;
        std::size_t files;  // the target, plus the temporary file a crash before the rename leaves
    };
    for (const Case c : {Case{"temp-written", "old", 2}, Case{"renamed", "new content", 1}}) {
        ScratchDir dir;
        write_file(dir / "a.xmp", "old");
        const bool killed = testing::run_child_killed_at(c.point, "a.xmp", [&] {
            (void)safe_file::write_atomic(dir / "a.xmp", "new content");  // the child dies inside
        });
        // Needed because a child that finished normally would leave the same state as the
        // "renamed" case and pass its checks.
        ASSERT_TRUE(killed) << c.point;
        EXPECT_EQ(read_file(dir / "a.xmp"), c.expected) << c.point;
        EXPECT_EQ(names_in(dir.path()).size(), c.files) << c.point;
    }
}

}  // namespace
}  // namespace vm::catalog
