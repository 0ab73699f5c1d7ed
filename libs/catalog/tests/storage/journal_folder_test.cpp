// The journal of a library whose folder is removed or replaced while it is open: no append is
// acknowledged, nothing is written into what is at the folder's path afterwards, and the lock no longer
// claims the folder.
#include <gtest/gtest.h>

#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <catalog/lock.hpp>
#include <functional>
#include <map>
#include <string>

#include "journal_fixtures.hpp"
#include "storage_fixtures.hpp"

namespace vm::catalog {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace journal_folder_test {
namespace {

using testing::line_for;
using testing::make_library;
using testing::open_library;
using testing::ops_for;
using testing::read_file;
using testing::ScratchDir;
using testing::ScriptedFaults;
using testing::state_after;

constexpr std::string_view kProgram = "Kestrane Ruzidav";
constexpr std::string_view kGone = "is gone (removed or replaced while it was open)";

std::string lines(std::uint64_t first, std::uint64_t last) {
    std::string out;
    for (auto s = first; s <= last; ++s) out += line_for(s);
    return out;
}

// Every file in `dir` with its bytes; nothing when there is no folder.
std::map<std::string, std::string> files_in(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const std::string& name : testing::names_in(dir)) out[name] = read_file(dir / name).value_or("?");
    return out;
}

// A library of 41 operations, its lock and its journal over a store that holds the lock.
struct OpenLibrary {
    ScratchDir root;
    fs::path dir = root / "lib.vmlx";
    fs::path moved = root / "moved.vmlx";
    std::optional<LibraryLock> lock;
    std::optional<Journal::Opened> opened;

    OpenLibrary() {
        fs::create_directory(dir);
        make_library(dir, 5, lines(6, 41));
        auto taken = LibraryLock::acquire(dir, kProgram);
        EXPECT_TRUE(taken);
        if (taken) lock.emplace(std::move(*taken));
        auto j = Journal::open(std::make_unique<FsStore>(dir, lock ? lock->hold() : nullptr));
        EXPECT_TRUE(j);
        if (j) opened.emplace(std::move(*j));
    }
};

TEST(JournalFolder, AppendsAndSnapshotsIntoAFolderRemovedOrReplacedAreRefused) {
    struct Case {
        const char* name;
        std::function<void(OpenLibrary&)> lose;
        bool moved;          // the library's own folder is elsewhere now
        bool other_library;  // another program made a library of its own at the path
    };
    const Case cases[] = {
        {"removed", [](OpenLibrary& l) { fs::remove_all(l.dir); }, false, false},
        {"removed and made again empty",
         [](OpenLibrary& l) {
             fs::remove_all(l.dir);
             fs::create_directory(l.dir);
         },
         false, false},
        {"moved away, an empty folder in its place",
         [](OpenLibrary& l) {
             fs::rename(l.dir, l.moved);
             fs::create_directory(l.dir);
         },
         true, false},
        {"moved away, another program's library in its place",
         [](OpenLibrary& l) {
             fs::rename(l.dir, l.moved);
             fs::create_directory(l.dir);
             make_library(l.dir, 3, lines(4, 5));
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLibrary lib;
        ASSERT_TRUE(lib.opened && lib.lock);
        Journal& journal = lib.opened->journal;
        ASSERT_TRUE(journal.append(ops_for(42, 42)));
        c.lose(lib);
        std::optional<LibraryLock> other;
        if (c.other_library) {
            auto taken = LibraryLock::acquire(lib.dir, "another program");
            ASSERT_TRUE(taken);  // the first program's lock is on the file moved away
            other.emplace(std::move(*taken));
        }
        EXPECT_FALSE(lib.lock->held());
        const auto at_path = files_in(lib.dir);
        // The open log takes the bytes, but they are not acknowledged; nor is the retry, which would
        // open the file at the path anew.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto r = journal.append(ops_for(43, 44));
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, CatalogError::Kind::Storage);
            EXPECT_NE(r.error().message().find(kGone), std::string::npos) << r.error().message();
            EXPECT_NE(r.error().message().find(lib.dir.string()), std::string::npos);
            EXPECT_EQ(journal.seq(), 42u);
            EXPECT_FALSE(journal.cut_back_pending());
        }
        auto snap = journal.snapshot(lib.opened->catalog);
        ASSERT_FALSE(snap);
        EXPECT_NE(snap.error().message().find(kGone), std::string::npos) << snap.error().message();
        EXPECT_EQ(files_in(lib.dir), at_path);
        if (c.moved) {
            // The folder moved away holds what was acknowledged, and the refused records were cut from it.
            EXPECT_EQ(read_file(lib.moved / "catalog.log"), lines(6, 42));
            auto again = open_library(lib.moved);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->catalog.to_snapshot(), state_after(42));
        }
        // Letting go of the lock leaves the other program's owner record in place.
        lib.lock.reset();
        if (c.other_library) {
            EXPECT_TRUE(fs::exists(lib.dir / kLockOwnerFile));
        }
        EXPECT_EQ(files_in(lib.dir), at_path);
    }
}

// The folder moved away and back: it is the library's again, and the retried records follow the
// acknowledged ones with the same numbers.
TEST(JournalFolder, AFolderPutBackTakesTheRetriedRecords) {
    OpenLibrary lib;
    ASSERT_TRUE(lib.opened && lib.lock);
    Journal& journal = lib.opened->journal;
    fs::rename(lib.dir, lib.moved);
    ASSERT_FALSE(journal.append(ops_for(42, 43)));
    fs::rename(lib.moved, lib.dir);
    EXPECT_TRUE(lib.lock->held());
    ASSERT_TRUE(journal.append(ops_for(42, 43)));
    EXPECT_EQ(read_file(lib.dir / "catalog.log"), lines(6, 43));
}

// The check goes through the system-call seam: when it cannot look at the path, the append fails as
// any failed append (cut back by name, the folder being the library's) and the retry goes through.
TEST(JournalFolder, ACheckThatCannotLookAtThePathFailsTheAppendForARetry) {
    OpenLibrary lib;
    ASSERT_TRUE(lib.opened && lib.lock);
    Journal& journal = lib.opened->journal;
    ASSERT_TRUE(journal.append(ops_for(42, 42)));  // the log is open: the next append looks once
    {
        ScriptedFaults faults;
        faults.fail_on(sys::Call::Stat, EIO);
        auto r = journal.append(ops_for(43, 44));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "catalog storage: Input/output error (os error 5)");
        EXPECT_EQ(faults.calls(sys::Call::Stat), 2);  // the log's path, then the lock's before the cut
    }
    EXPECT_EQ(read_file(lib.dir / "catalog.log"), lines(6, 42));
    ASSERT_TRUE(journal.append(ops_for(43, 44)));
    EXPECT_EQ(read_file(lib.dir / "catalog.log"), lines(6, 44));
}

}  // namespace
}  // namespace journal_folder_test
}  // namespace vm::catalog
