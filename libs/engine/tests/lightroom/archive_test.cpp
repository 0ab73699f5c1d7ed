// The source archive: its bytes (header and a zlib stream of the catalog's JSON), numbering, reuse of
// identical content, retention, archive names and the folder checks.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <engine/lightroom/archive.hpp>
#include <fstream>
#include <json/value.hpp>

#include "lightroom/sqlite_oracle.hpp"

namespace vm::engine::lightroom_test {

namespace fs = std::filesystem;
using formats::lightroom_test::ScratchDir;

namespace {

namespace archive = lightroom_archive;
using lightroom_catalog::CatalogImport;
using lightroom_catalog::CatalogPhoto;

// Only the source varies, so two calls with one source give identical content and a new source
// gives new content, which is what the reuse and numbering checks rest on. The rest holds
// characters JSON must escape: a quote in the uuid, a single backslash in the path, a newline in a
// cell.
CatalogImport sample_catalog(std::string source) {
    CatalogImport c;
    c.source = std::move(source);
    CatalogPhoto p;
    p.source_id = 7;
    p.uuid = "U\"1";
    p.path = "C:\\Photos/a.jpg";
    p.keywords = {"Places|Paris"};
    // Names and cells pair up by position, so the two lists must stay equally long and in the same
    // order: a is "x\n", b has no value and comes out as null, rating is the integer 3.
    p.image.names =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b", "rating"});
    p.image.cells = {lightroom_catalog::Cell{std::string("x\n")}, std::nullopt,
                     lightroom_catalog::Cell{std::int64_t{3}}};
    c.photos.push_back(p);
    c.warnings = {"w"};
    return c;
}

// Binary mode keeps the zero byte and the compressed bytes as they are on disk. A file that cannot
// be opened reads as an empty string.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string inflate_all(std::string_view z) {
    std::string out(1 << 20, '\0');
    // On the way in this is the room in the buffer, on the way out the length written. A catalog
    // larger than 1 MiB once unpacked fails the expectation below, so larger samples need a larger
    // buffer.
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(z.data()), static_cast<uLong>(z.size())),
              Z_OK);
    out.resize(size);
    return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LightroomArchive, BytesAreTheHeaderAndTheCatalogAsCompressedJson) {
    ScratchDir dir;
    auto stored = archive::store_best_effort(dir.path / "Interop", sample_catalog("/cat/Main.lrcat"));
    ASSERT_TRUE(stored && *stored) << (stored ? "skipped" : stored.error());
    // The folder did not exist before the call: storing creates it, and numbering starts at 0.
    EXPECT_EQ(**stored, dir.path / "Interop" / "lightroom-import-0.vma");
    const std::string bytes = file_text(**stored);
    ASSERT_GT(bytes.size(), 12u);
    // The length is spelled out because the header holds a zero byte; without it the string would
    // end after the nine characters before that byte.
    EXPECT_EQ(bytes.substr(0, 12), std::string("VM-LRARCH\x00\x01Z", 12));
    // The comparison is of exact text, so it also fixes the order of the keys and that empty
    // fields are written as "" or [] and not left out.
    EXPECT_EQ(inflate_all(std::string_view(bytes).substr(12)),
              R"({"version":1,"source":"/cat/Main.lrcat","photos":[{"source_id":7,"uuid":"U\"1",)"
              R"("path":"C:\\Photos/a.jpg","image":{"a":"x\n","b":null,"rating":3},"settings":"","xmp":"",)"
              R"("keywords":["Places|Paris"],"history":[],"snapshots":[]}],"collections":[],"members":[],)"
              R"("collection_content":[],"warnings":["w"]})");
}

TEST(LightroomArchive, SameContentIsReusedNewContentNumberedAndTheNinthRetiresTheOldest) {
    ScratchDir dir;
    const fs::path interop = dir.path / "Interop";
    fs::create_directories(interop);
    std::ofstream(interop / ".lightroom-import-1-0.tmp") << "left by another process";
    auto first = archive::store_best_effort(interop, sample_catalog("/c/0"));
    auto again = archive::store_best_effort(interop, sample_catalog("/c/0"));
    ASSERT_TRUE(first && again && *first && *again);
    EXPECT_EQ(**again, **first);
    // Archive 0 is there already, so i = 8 stores the ninth. Eight are kept, and the numbers run
    // on upwards.
    for (int i = 1; i < 9; ++i) {
        auto next = archive::store_best_effort(interop, sample_catalog(fmt::format("/c/{}", i)));
        ASSERT_TRUE(next && *next);
        EXPECT_EQ((*next)->filename().string(), fmt::format("lightroom-import-{}.vma", i));
    }
    std::vector<std::string> expected{".lightroom-import-1-0.tmp"};
    for (int i = 1; i < 9; ++i) expected.push_back(fmt::format("lightroom-import-{}.vma", i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(interop), expected) << "number 0 retired, the foreign temporary file kept";
}

TEST(LightroomArchive, RetentionBySizeNeverTakesTheProtectedArchive) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    std::vector<archive::Managed> list{
        {"/i/a", 0, 60 * kMiB}, {"/i/b", 1, 60 * kMiB}, {"/i/c", 2, 60 * kMiB}};
    // The three make 180 MiB, which is over the limit, while two make 120 and fit. Number 0 would
    // go first as the oldest, but it is protected, so number 1 goes in its place.
    auto retire = archive::retirement_set_protected(list, fs::path("/i/a"));
    ASSERT_TRUE(retire);
    ASSERT_EQ(retire->size(), 1u);
    EXPECT_EQ(retire->front().path, "/i/b");
    // Here the protected archive alone is over the limit, so nothing may be retired and the result
    // is an error.
    list = {{"/i/a", 0, 200 * kMiB}};
    EXPECT_EQ(archive::retirement_set_protected(list, fs::path("/i/a")).error(),
              "cannot satisfy archive retention limit");
    // Added in 64 bits these sizes would wrap round to 0 and seem to fit; the sum reports the
    // overflow instead.
    list = {{"/i/a", 0, UINT64_MAX}, {"/i/b", 1, 1}};
    EXPECT_EQ(archive::retirement_set_protected(list, std::nullopt).error(), "archive size overflow");
}

TEST(LightroomArchive, ArchiveNames) {
    struct Case {
        std::string_view name;
        std::optional<std::uint64_t> number;
    };
    // Leading zeros are accepted, so 007 is 7. The largest 64-bit number still counts, and one
    // more gives no number rather than a wrapped one.
    const Case cases[] = {
        {"lightroom-import-0.vma", 0},
        {"lightroom-import-007.vma", 7},
        {"lightroom-import-18446744073709551615.vma", UINT64_MAX},
        {"lightroom-import-18446744073709551616.vma", std::nullopt},
        {"lightroom-import-.vma", std::nullopt},
        {"lightroom-import-7a.vma", std::nullopt},
        {"lightroom-import--7.vma", std::nullopt},
        {"lightroom-import-7.vma.tmp", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(archive::archive_number(c.name), c.number) << c.name;
}

TEST(LightroomArchive, FolderAndEntryRefusals) {
    ScratchDir dir;
    fs::create_directories(dir.path / "real");
    fs::create_directory_symlink(dir.path / "real", dir.path / "link");
    // The link leads to a real folder and is refused all the same.
    EXPECT_EQ(archive::store_best_effort(dir.path / "link", sample_catalog("/c")).error(),
              fmt::format("archive directory is not a real directory: {}", (dir.path / "link").string()));

    const fs::path full = dir.path / "full";
    fs::create_directories(full / "lightroom-import-3.vma");  // a folder with an archive's name: passed over
    // 1,023 files and the folder above make 1,024 entries. That folder's 3 does not count towards
    // numbering, so the archive stored next gets 0.
    for (int i = 1; i < 1024; ++i) std::ofstream(full / fmt::format("f{}", i));
    auto stored = archive::store_best_effort(full, sample_catalog("/c"));
    ASSERT_TRUE(stored && *stored) << "1,024 entries still work";
    EXPECT_EQ((*stored)->filename(), "lightroom-import-0.vma");
    // With the archive just stored and this file the folder holds 1,026 entries.
    std::ofstream(full / "one-more");
    EXPECT_EQ(archive::store_best_effort(full, sample_catalog("/d")).error(),
              "too many entries in archive directory (limit 1024)");
}

TEST(LightroomArchive, PublicationNeverReplacesAFile) {
    ScratchDir dir;
    std::ofstream(dir.path / "new") << "n";
    std::ofstream(dir.path / "taken") << "t";
    EXPECT_EQ(archive::publish_new(dir.path / "new", dir.path / "taken").error(),
              "cannot atomically publish archive: File exists (os error 17)");
    EXPECT_EQ(file_text(dir.path / "taken"), "t");
    // The path given is the scratch folder itself: removal takes regular files only.
    EXPECT_EQ(archive::remove_managed_file(dir.path).error(), "refusing to remove non-regular archive path");
}

}  // namespace
}  // namespace vm::engine::lightroom_test
