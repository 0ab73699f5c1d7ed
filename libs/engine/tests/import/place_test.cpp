/*
 * Exercises the step that puts one imported photo at its destination, on real files in a fresh
 * temporary folder. Copies go through copy_new and copy_verified; moves go through place, which
 * puts the photo and its sidecars at the destination while the source stays, and then through
 * finish, which removes the source, or rollback, which undoes the placing. System-call failures
 * come from swapping entries in the shared table sys::calls(), which the fixture restores when
 * each test ends. Most tests check the result and also the full list of names left in the folder,
 * so a stray temporary file fails them.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <base/sanitizers.hpp>
#include <chrono>
#include <engine/import/place.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <preview/hash.hpp>
#include <set>
#include <string>
#include <vector>

#include "import/file_calls.hpp"

namespace vm::engine::import_move {
namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected bytes fails
// instead of throwing.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

preview::Hash128 hash_of(std::string_view bytes) {
    return preview::Hasher128().update(bytes).finish();
}

// The inode tells whether a path still leads to the same file, or whether two paths are hard links
// to one file. The modification time shows a rewrite in place that left the bytes equal.
struct Ident {
    ino_t inode = 0;
    timespec mtime{};
};
// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed stat
// the zeroed struct is returned and the test goes on.
Ident ident(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_ino, st.st_mtim};
}

// A set makes the comparison independent of directory order, and dot files are included, so
// leftover temporaries show up. The iterator throws when the folder does not exist.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Restores the real system calls when a test that replaced some ends.
struct CallsGuard {
    ~CallsGuard() { sys::calls() = sys::real_calls(); }
};

class Place : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string,
        // and it holds the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "vm-place-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        card_ = base_ / "card";
        dest_ = base_ / "dest";
        // dest_ is left uncreated: a test that puts nothing there itself relies on the code under
        // test to make the folder.
        fs::create_directories(card_);
    }
    void TearDown() override { fs::remove_all(base_); }
    // Creates missing parent folders and replaces earlier content. The stream is a temporary that
    // closes at the end of its statement, so the bytes are in the file before the path is
    // returned.
    fs::path write(const fs::path& p, std::string_view bytes) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path base_, card_, dest_;
    // gtest builds a new fixture for each test, so this destructor runs even when an ASSERT leaves
    // the test body early.
    CallsGuard guard_;
};

TEST(ImportMoveNames, CandidateNames) {
    struct Row {
        const char* name;
        unsigned n;
        const char* want;
    };
    // The number goes before the last extension, so a.tar.gz with 3 gives a.tar-3.gz. Number 0
    // leaves the name as it is, and a leading dot does not start an extension.
    const Row rows[] = {{"IMG_0001.CR3", 0, "IMG_0001.CR3"},
                        {"IMG_0001.CR3", 2, "IMG_0001-2.CR3"},
                        {"photo", 1, "photo-1"},
                        {".hidden", 1, ".hidden-1"},
                        {"a.tar.gz", 3, "a.tar-3.gz"}};
    for (const auto& row : rows) EXPECT_EQ(candidate_name(row.name, row.n), row.want);
}

TEST_F(Place, CopyTakesTheFirstFreeNameAndLeavesExistingFilesAlone) {
    const auto src = write(card_ / "IMG.CR3", "new raw bytes");
    const auto old0 = write(dest_ / "IMG.CR3", "old 0");
    const auto old1 = write(dest_ / "IMG-1.CR3", "old 1");
    const Ident before0 = ident(old0), before1 = ident(old1);
    // Numbers 0 and 1 give IMG.CR3 and IMG-1.CR3, both taken, so the copy lands on number 2.
    auto got = copy_new(src, dest_, "IMG.CR3", hash_of("new raw bytes"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->path, dest_ / "IMG-2.CR3");
    EXPECT_EQ(read_all(got->path), "new raw bytes");
    EXPECT_EQ(read_all(old0), "old 0");
    EXPECT_EQ(read_all(old1), "old 1");
    EXPECT_EQ(ident(old0).inode, before0.inode);
    EXPECT_EQ(ident(old0).mtime.tv_nsec, before0.mtime.tv_nsec);
    EXPECT_EQ(ident(old1).inode, before1.inode);
    EXPECT_EQ(names_in(dest_),
              (std::set<std::string>{"IMG.CR3", "IMG-1.CR3", "IMG-2.CR3"}));  // no temporary left
}

// The program maps blocks of kBlock bytes apart from its heap (its malloc threshold is kBlock). Copies of
// file after file on one thread read through the thread's blocks: only the first copy faults them in,
// where blocks made afresh for each file faulted in and zeroed every page of them on every copy. A
// sanitizer's heap has no such threshold to set (the address sanitizer answers mallopt with 0): it maps every
// block of kBlock bytes apart from its heap already, and unmaps it when it is freed.
TEST_F(Place, CopiesOnOneThreadFaultTheirReadBlocksInOnce) {
    if constexpr (!base::kSanitizerHeap) {
        // mallopt returns 1 on success. Setting the threshold explicitly also stops glibc from
        // raising it by itself when a mapped block is freed. The setting holds for the whole
        // process, beyond this test.
        ASSERT_EQ(mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBlock)), 1);
    }
    constexpr int kFiles = 6;
    constexpr long kBlockPages = static_cast<long>(kBlock / 4096);
    // Two full blocks and a tail of 5 bytes, so each copy goes round its read loop more than once
    // and ends on a short read.
    const std::string bytes(2 * kBlock + 5, 'p');
    std::vector<fs::path> sources;
    for (int i = 0; i < kFiles; ++i) sources.push_back(write(card_ / fmt::format("IMG_{}.jpg", i), bytes));
    // Counts minor faults of the calling thread alone, so work on other threads cannot disturb the
    // measurement.
    const auto faults = [] {
        struct rusage use {};
        EXPECT_EQ(::getrusage(RUSAGE_THREAD, &use), 0);
        return use.ru_minflt;
    };
    struct Row {
        const char* check;
        std::optional<preview::Hash128> expected;
    };
    const Row rows[] = {{"verified against the probe's hash", hash_of(bytes)},
                        {"compared with the source byte for byte", std::nullopt}};
    for (const auto& row : rows) {
        const fs::path folder = dest_ / (row.expected ? "hashed" : "compared");
        std::vector<fs::path> copies;
        // Room is reserved ahead so that push_back does not reallocate between the two fault
        // counts.
        copies.reserve(kFiles);
        const auto copy = [&](int i) {
            auto got = copy_new(sources[static_cast<std::size_t>(i)], folder, fmt::format("IMG_{}.jpg", i),
                                row.expected);
            EXPECT_TRUE(got) << got.error();
            if (got) copies.push_back(got->path);
            return got.has_value();
        };
        // The first copy pays for faulting the blocks in and is left out of the count.
        ASSERT_TRUE(copy(0)) << row.check;
        const long before = faults();
        for (int i = 1; i < kFiles; ++i) ASSERT_TRUE(copy(i)) << row.check;
        // The five later copies together must stay below the pages of a single block. One block
        // mapped afresh and filled per file would cost about five times that bound.
        EXPECT_LT(faults() - before, kBlockPages) << row.check;
        // Reading back waits until after the measurement because read_all faults in memory of its
        // own.
        for (const auto& c : copies) EXPECT_EQ(read_all(c), bytes) << c;
    }
}

TEST_F(Place, CopyOfAChangedSourceFailsAndLeavesNoFile) {
    const auto src = write(card_ / "a.jpg", "rewritten!");  // same size as what was probed
    auto got = copy_new(src, dest_, "a.jpg", hash_of("as probed"));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "copy " + src.string() +
                  ": the copy differs from the original as it was read for the import (a bad copy, or "
                  "the file changed meanwhile) (nothing was imported from it; the original is untouched)");
    EXPECT_TRUE(names_in(dest_).empty());
    EXPECT_EQ(read_all(src), "rewritten!");
}

// A write that corrupts one byte stands for a bad card: verification reads the copy back and refuses
// it, with and without a content hash, and no file is left under any name.
TEST_F(Place, BadWritesAndFailedSyncsLeaveNothingBehind) {
    const std::string bytes(3 * kBlock + 17, 'q');
    const auto src = write(card_ / "big.NEF", bytes);
    // Flips the lowest bit of the first byte of each write, turning 'q' into 'p', and still
    // reports the real byte count. The caller sees success, so reading the copy back is what
    // reveals the damage.
    sys::calls().write = [](int fd, const void* data, size_t n) -> ssize_t {
        std::string copy(static_cast<const char*>(data), n);
        copy[0] ^= 1;
        return ::write(fd, copy.data(), n);
    };
    auto hashed = copy_new(src, dest_, "big.NEF", hash_of(bytes));
    ASSERT_FALSE(hashed);
    EXPECT_NE(hashed.error().find("as it was read for the import"), std::string::npos) << hashed.error();
    // Without an expected hash the copy is compared with the source itself, which gives a
    // different message from the hashed case.
    auto compared = copy_verified(src, dest_ / "big.NEF", std::nullopt);
    ASSERT_FALSE(compared);
    EXPECT_EQ(compared.error().text, "the copy differs from the original");
    // The real write has to return before fsync is replaced; otherwise the corrupted bytes could
    // fail the copy for the wrong reason.
    sys::calls() = sys::real_calls();
    sys::calls().fsync = [](int) {
        errno = EIO;
        return -1;
    };
    auto synced = copy_new(src, dest_, "big.NEF", hash_of(bytes));
    ASSERT_FALSE(synced);
    EXPECT_NE(synced.error().find(std::error_code(EIO, std::generic_category()).message()),
              std::string::npos);
    // Covers all three failed attempts at once, temporary names included.
    EXPECT_TRUE(names_in(dest_).empty());
}

TEST_F(Place, AFifoNamedLikeAPhotoIsRefusedWithoutBlocking) {
    const fs::path fifo = card_ / "x.jpg";
    // An ordinary blocking open of a FIFO for reading waits for a writer, and there is none here,
    // so a plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    auto got = copy_new(fifo, dest_, "x.jpg", std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("not a regular file"), std::string::npos) << got.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    auto moved = place(fifo, dest_, "x.jpg");
    EXPECT_FALSE(moved);
    EXPECT_TRUE(names_in(dest_).empty());
}

TEST_F(Place, MoveLinksOnOneVolumeAndCarriesRenamedSidecars) {
    const auto src = write(card_ / "IMG_0001.CR3", "raw");
    write(card_ / "IMG_0001.xmp", "stem sidecar");
    write(card_ / "IMG_0001.CR3.XMP", "full sidecar");
    write(card_ / "IMG_0001.xmp.bak", "not a sidecar");
    // Both sidecar forms follow the new name: IMG_0001.CR3.XMP becomes TRIP_0001.CR3.XMP and
    // IMG_0001.xmp becomes TRIP_0001.xmp. The extension matches in either case and keeps its
    // spelling, while .xmp.bak is no sidecar.
    auto placed = place(src, dest_, "TRIP_0001.CR3");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->path, dest_ / "TRIP_0001.CR3");
    // Equal inodes prove a hard link, and the source name still exists until finish is called.
    EXPECT_EQ(ident(placed->path).inode, ident(src).inode);
    ASSERT_EQ(placed->sidecars.size(), 2u);
    EXPECT_EQ(placed->sidecars[0].to, dest_ / "TRIP_0001.CR3.XMP");
    EXPECT_FALSE(placed->sidecars[0].stem);
    EXPECT_EQ(placed->sidecars[1].to, dest_ / "TRIP_0001.xmp");
    EXPECT_TRUE(placed->sidecars[1].stem);
    EXPECT_EQ(read_all(dest_ / "TRIP_0001.xmp"), "stem sidecar");

    // finish removes the source photo and both sidecars; an empty list means that nothing was held
    // back.
    auto kept = finish(*placed);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->empty());
    EXPECT_EQ(names_in(card_), (std::set<std::string>{"IMG_0001.xmp.bak"}));
    EXPECT_EQ(read_all(dest_ / "TRIP_0001.CR3"), "raw");
}

TEST_F(Place, MoveWithoutLinksMakesAVerifiedCopy) {
    const auto src = write(card_ / "a.ARW", "raw bytes");
    sys::calls().link = [](const char*, const char*) {
        errno = EPERM;  // as on a FAT card
        return -1;
    };
    write(dest_ / "a.ARW", "taken");
    auto placed = place(src, dest_, "a.ARW");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->path, dest_ / "a-1.ARW");
    // A different inode shows that the bytes were copied, so the two files no longer share their
    // content.
    EXPECT_NE(ident(placed->path).inode, ident(src).inode);
    EXPECT_EQ(read_all(placed->path), "raw bytes");
    EXPECT_EQ(read_all(dest_ / "a.ARW"), "taken");
}

TEST_F(Place, SidecarAlreadyAtTheDestination) {
    const auto src = write(card_ / "b.CR3", "raw");
    write(card_ / "b.xmp", "mine");
    write(dest_ / "b.xmp", "mine");  // identical: accepted, not made
    auto placed = place(src, dest_, "b.CR3");
    ASSERT_TRUE(placed) << placed.error();
    ASSERT_EQ(placed->sidecars.size(), 1u);
    EXPECT_FALSE(placed->sidecars[0].made);
    // rollback removes the placed photo but leaves b.xmp, because made is false: that file was
    // there before the move.
    ASSERT_TRUE(rollback(*placed));
    EXPECT_EQ(names_in(dest_), (std::set<std::string>{"b.xmp"}));

    write(dest_ / "b.xmp", "someone else's");
    // The conflicting sidecar refuses the whole move, so the photo must not stay behind at the
    // destination either.
    auto refused = place(src, dest_, "b.CR3");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "a different sidecar is already at " + (dest_ / "b.xmp").string() + " (the original is kept)");
    EXPECT_EQ(names_in(dest_), (std::set<std::string>{"b.xmp"}));
    EXPECT_EQ(names_in(card_), (std::set<std::string>{"b.CR3", "b.xmp"}));
}

TEST_F(Place, FinishKeepsWhatIsInDoubt) {
    const auto src = write(card_ / "IMG_0001.CR3", "raw");
    // Shares the stem IMG_0001 with the raw file, so IMG_0001.xmp belongs to both. Removing it
    // along with the raw file would strip the JPG of its sidecar.
    write(card_ / "IMG_0001.JPG", "jpeg of the same shot");
    write(card_ / "IMG_0001.xmp", "shared");
    auto placed = place(src, dest_, "IMG_0001.CR3");
    ASSERT_TRUE(placed) << placed.error();
    auto kept = finish(*placed);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ((*kept)[0].path, (card_ / "IMG_0001.xmp").string());
    EXPECT_EQ((*kept)[0].reason, "also the sidecar of IMG_0001.JPG: kept beside it");
    EXPECT_FALSE(fs::exists(src));

    const auto other = write(card_ / "c.jpg", "jpeg");
    // Failing as a link across volumes does forces a real copy. With a hard link, shortening the
    // placed file below would shorten the source too.
    sys::calls().link = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    auto copy = place(other, dest_, "c.jpg");
    ASSERT_TRUE(copy) << copy.error();
    // Cuts the copy from 4 bytes to 1, so finish finds it changed and must not delete the source.
    fs::resize_file(copy->path, 1);
    auto refused = finish(*copy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), copy->path.string() + " is missing or changed: the original is kept");
    EXPECT_EQ(read_all(other), "jpeg");
}

// What a killed run left at a planned name is taken as this run's copy only when no photo records it
// and it holds exactly the content the import read; anything else moves the copy on to "-1".
TEST_F(Place, AFileLeftAtThePlannedNameIsTakenOnlyWhenUnrecordedAndIdentical) {
    const std::string bytes = "the card's bytes";
    const auto src = write(card_ / "IMG.jpg", bytes);
    struct Row {
        const char* what;
        std::string left;  // the bytes at dest/IMG.jpg; empty: a hard link to the source
        bool recorded;
        const char* want;
    };
    const Row rows[] = {
        {"identical, no record", bytes, false, "IMG.jpg"},
        {"identical, recorded", bytes, true, "IMG-1.jpg"},
        {"other bytes of the same size", "the card's bytez", false, "IMG-1.jpg"},
        {"a link to the original, no record", "", false, "IMG.jpg"},
    };
    for (const bool moving : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.what) + (moving ? " (move)" : " (copy)"));
            // Each row starts from an empty folder. The source survives from row to row because
            // finish is not called, and deleting a hard link leaves the other name intact.
            fs::remove_all(dest_);
            fs::create_directories(dest_);
            const fs::path left = dest_ / "IMG.jpg";
            if (row.left.empty())
                ASSERT_EQ(::link(src.c_str(), left.c_str()), 0);
            else
                write(left, row.left);
            RecordedPaths recorded;
            if (row.recorded) recorded.insert(left.string());
            fs::path got;
            if (moving) {
                auto placed = place(src, dest_, "IMG.jpg", hash_of(bytes), &recorded);
                ASSERT_TRUE(placed) << placed.error();
                got = placed->path;
            } else {
                auto copied = copy_new(src, dest_, "IMG.jpg", hash_of(bytes), &recorded);
                ASSERT_TRUE(copied) << copied.error();
                got = copied->path;
            }
            EXPECT_EQ(got, dest_ / row.want);
            EXPECT_EQ(read_all(got), bytes);
            // Whatever was left at the planned name must keep its bytes, whether it was taken or
            // passed over.
            EXPECT_EQ(read_all(left), row.left.empty() ? bytes : row.left);
            // A file that was taken stays the single entry; otherwise the new IMG-1.jpg stands
            // beside it.
            EXPECT_EQ(names_in(dest_).size(), std::string(row.want) == "IMG.jpg" ? 1u : 2u);
        }
    }
}

// A temporary file of a process that is gone is removed before the next copy into its folder; one of a
// live process, or a name of another pattern, stays.
TEST_F(Place, StaleTemporaryFilesAreSweptBeforeACopy) {
    const auto src = write(card_ / "a.jpg", "a");
    // Yields a process id that has just ended. _exit skips the exit handlers and buffers inherited
    // from the test program, and the child is waited for because an unreaped one would still hold
    // its id.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    // Two temporary name patterns count as stale when their process is gone, one with "import-"
    // and one without. Both need a number after the process id, so the name ending in -x stays.
    write(dest_ / (".velmora-import-" + dead + "-3.tmp"), "half a copy");
    write(dest_ / (".velmora-" + dead + "-0.tmp"), "half a sidecar");
    write(dest_ / ".velmora-import-1-3.tmp", "pid 1 lives");
    write(dest_ / (".velmora-import-" + dead + "-x.tmp"), "not the pattern");
    auto got = copy_new(src, dest_, "a.jpg", hash_of("a"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(names_in(dest_), (std::set<std::string>{"a.jpg", ".velmora-import-1-3.tmp",
                                                      ".velmora-import-" + dead + "-x.tmp"}));
}

TEST_F(Place, InsideFollowsLinksAndSiblingFindsPhotos) {
    const auto file = write(dest_ / "x" / "a.jpg", "a");
    fs::create_directory_symlink(dest_, base_ / "via");
    EXPECT_TRUE(inside(file, dest_));
    EXPECT_TRUE(inside(dest_, dest_ / ""));
    EXPECT_TRUE(inside(base_ / "via" / "x" / "a.jpg", dest_));
    EXPECT_FALSE(inside(card_ / "a.jpg", dest_));
    // "destination" begins with the text "dest" but is another folder, so comparing paths as plain
    // string prefixes would give the wrong answer.
    EXPECT_FALSE(inside(base_ / "destination", dest_));
    // The photo is found by the sidecar's stem: a.xmp leads to a.jpg although a.xmp itself does
    // not exist, and b.xmp has no match.
    EXPECT_EQ(sibling_photo(dest_ / "x" / "a.xmp"), "a.jpg");
    EXPECT_EQ(sibling_photo(dest_ / "x" / "b.xmp"), std::nullopt);
}

}  // namespace
}  // namespace vm::engine::import_move
