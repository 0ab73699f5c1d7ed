#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <catalog/op.hpp>
#include <engine/session/originals.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fat_volume.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTail =
    " in the library: Kestrane Ruzidav never writes over an original (choose another folder or file name)";

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// A folder tree of originals, sidecars, look-alikes and links:
//   a/IMG_0042.CR3          original "IMG_0042.CR3"
//   a/IMG_0042.xmp, a/IMG_0042.CR3.xmp   its sidecars
//   a/img_0042.cr3          a hard link to the original under another letter case
//   b/IMG_0042.CR3, b/IMG_0042.xmp       look-alikes in another folder
//   a/link.NEF -> c/real.raw             an original that is a symbolic link
//   d/alias.bin -> a/IMG_0042.CR3        a link to an original under another name
//   d/dangling -> d/nowhere              a dangling link
class Originals : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fs::temp_directory_path() / fmt::format("vm-originals-{}-{}", ::getpid(),
                                                       ::testing::UnitTest::GetInstance()->random_seed());
        fs::remove_all(root);
        for (const char* f : {"a/IMG_0042.CR3", "a/IMG_0042.xmp", "a/IMG_0042.CR3.xmp", "b/IMG_0042.CR3",
                              "b/IMG_0042.xmp", "c/real.raw"}) {
            touch(root / f);
        }
        fs::create_hard_link(root / "a/IMG_0042.CR3", root / "a/img_0042.cr3");
        fs::create_symlink(root / "c/real.raw", root / "a/link.NEF");
        fs::create_directories(root / "d");
        fs::create_symlink(root / "a/IMG_0042.CR3", root / "d/alias.bin");
        fs::create_symlink(root / "d/nowhere", root / "d/dangling");
    }
    void TearDown() override { fs::remove_all(root); }

    catalog::PhotoId add_photo(Session& s, const catalog::Source& source, const std::string& name) {
        const catalog::PhotoId id = s.new_photo_id();
        auto p = catalog::Photo::make(id, source, name, "raw", 1, 1, "2024-01-01T00:00:00");
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }

    fs::path root;
};

TEST_F(Originals, RefusesOriginalsAndSidecarsByFileIdentity) {
    OriginalGuard guard;
    guard.add(root / "a/IMG_0042.CR3", "IMG_0042.CR3");
    guard.add(root / "a/link.NEF", "link.NEF");
    EXPECT_EQ(guard.size(), 6U);

    struct Case {
        const char* target;
        const char* refused_as;  // nullptr: allowed
    };
    const Case cases[] = {
        {"a/IMG_0042.CR3", "the original of IMG_0042.CR3"},
        {"a/img_0042.cr3", "the original of IMG_0042.CR3"},  // same file, another letter case
        {"a/IMG_0042.xmp", "the XMP sidecar of IMG_0042.CR3"},
        {"a/IMG_0042.CR3.xmp", "the XMP sidecar of IMG_0042.CR3"},
        {"b/IMG_0042.CR3", nullptr},  // same name, another file
        {"b/IMG_0042.xmp", nullptr},
        {"c/real.raw", "the original of link.NEF"},       // the file an original links to
        {"d/alias.bin", "the original of IMG_0042.CR3"},  // reached through its canonical name
        {"d/dangling", nullptr},                          // exists, names nothing protected
        {"a/IMG_0042.CR2", nullptr},                      // nothing there
        {"a/new/IMG_0042.CR3", nullptr},
    };
    for (const Case& c : cases) {
        const fs::path target = root / c.target;
        const auto r = guard.check(target);
        if (c.refused_as == nullptr) {
            EXPECT_TRUE(r.has_value()) << c.target << ": " << (r ? "" : r.error());
        } else {
            ASSERT_FALSE(r.has_value()) << c.target;
            EXPECT_EQ(r.error(), fmt::format("{} is {}{}", target.string(), c.refused_as, kTail)) << c.target;
        }
    }
    // A folder, however named, is never written over.
    const auto folder = guard.check(root / "a/");
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), fmt::format("{}: not a regular file", (root / "a/").string()));
}

TEST_F(Originals, ConcurrentChecksShareOneLinkedList) {
    OriginalGuard guard;
    guard.add(root / "a/link.NEF", "link.NEF");
    std::vector<std::thread> threads;
    std::vector<int> refused(4, 0);
    for (std::size_t t = 0; t < refused.size(); ++t) {
        threads.emplace_back([&, t] { refused[t] = guard.check(root / "c/real.raw").has_value() ? 0 : 1; });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(refused, std::vector<int>(4, 1));
    // An entry added afterwards is seen by the next check (the linked list is computed again).
    EXPECT_TRUE(guard.check(root / "d/alias.bin").has_value());
    guard.add(root / "d/alias.bin", "alias.bin");
    EXPECT_FALSE(guard.check(root / "a/IMG_0042.CR3").has_value());
}

TEST_F(Originals, GuardFollowsTheCatalogItWasBuiltFrom) {
    Session s;
    add_photo(s, catalog::Source::demo(1), "IMG_0042.CR3");
    add_photo(s, catalog::Source::file((root / "a/IMG_0042.CR3").string()), "IMG_0042.CR3");
    // A virtual copy shares the original's path; the first photo's description wins.
    add_photo(s, catalog::Source::file((root / "a/IMG_0042.CR3").string()), "copy.CR3");
    // A photo whose file is missing is still registered.
    add_photo(s, catalog::Source::file((root / "gone/x.raw").string()), "x.raw");

    const OriginalGuard guard(s.catalog());
    EXPECT_EQ(guard.size(), 9U);  // three files, three entries each; the demo photo adds nothing
    const auto r = guard.check(root / "a/IMG_0042.CR3");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("is the original of IMG_0042.CR3 in the library"), std::string::npos)
        << r.error();

    add_photo(s, catalog::Source::file((root / "c/real.raw").string()), "real.raw");
    EXPECT_TRUE(guard.check(root / "c/real.raw").has_value())
        << "a guard keeps the catalog it was built from";
    const auto now = s.check_write_target(root / "c/real.raw");
    ASSERT_FALSE(now.has_value());
    EXPECT_EQ(now.error(),
              fmt::format("{} is the original of real.raw{}", (root / "c/real.raw").string(), kTail));
    EXPECT_TRUE(s.check_write_target(root / "c/other.raw").has_value());
    EXPECT_TRUE(s.check_write_target(root / "b/IMG_0042.CR3").has_value());
}

// On a FAT image mounted through FUSE each spelling of a name has its own inode number, so the file
// identity alone takes a case variant of an original for another file; the folder's listing decides.
TEST(OriginalsOnFat, CaseVariantsOfAnOriginalAreRefused) {
    std::string why;
    auto v = test_volumes::Volume::fat(why);
    if (!v) GTEST_SKIP() << why;
    const std::string original = v->put("IMG_0042.CR3", "raw");
    v->put("IMG_0042.XMP", "<x/>");
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat(original.c_str(), &a), 0);
    ASSERT_EQ(::stat(v->at("img_0042.cr3").c_str(), &b), 0);
    EXPECT_NE(a.st_ino, b.st_ino) << "this FUSE FAT numbers both spellings alike";

    OriginalGuard guard;
    guard.add(original, "IMG_0042.CR3");
    const struct {
        const char* target;
        const char* refused_as;
    } cases[] = {
        {"IMG_0042.CR3", "the original of IMG_0042.CR3"},
        {"img_0042.cr3", "the original of IMG_0042.CR3"},
        {"Img_0042.Cr3", "the original of IMG_0042.CR3"},
        {"img_0042.xmp", "the XMP sidecar of IMG_0042.CR3"},
        {"img_0043.cr3", nullptr},
    };
    v->put("IMG_0043.CR3", "other");
    for (const auto& c : cases) {
        const auto r = guard.check(v->at(c.target));
        if (c.refused_as == nullptr) {
            EXPECT_TRUE(r.has_value()) << c.target;
        } else {
            ASSERT_FALSE(r.has_value()) << c.target;
            EXPECT_EQ(r.error(), fmt::format("{} is {}{}", v->at(c.target), c.refused_as, kTail));
        }
    }
}

}  // namespace
}  // namespace vm::engine
