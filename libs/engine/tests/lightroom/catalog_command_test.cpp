// "library.inspectLightroom" through the session: counts, missing files and warnings of a catalog
// the test makes, the catalog's files unchanged, and the command's refusals.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/session/session.hpp>
#include <json/value.hpp>

#include "test_catalog.hpp"

namespace vm::engine::lightroom_test {
namespace {

// Builds the parameter object the command takes. The path goes in as a string because a value of
// another kind is refused as if it were absent.
json::Value params(std::string_view path) {
    json::Value p = json::Value::object();
    p.set("path", std::string(path));
    return p;
}

std::vector<std::string> texts(const json::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

TEST(LightroomInspect, CountsMissingFilesAndWarnings) {
    ScratchDir dir;
    const std::string samples = std::string(VM_SAMPLES_DIR) + "/jpeg";
    // The first photo must exist on disk. Without it its path would join the missing list and the
    // exact comparison below would fail.
    if (!fs::is_directory(samples)) GTEST_SKIP() << "sample files not found in " << samples;
    TestCatalog cat(dir.path / "Main.lrcat");
    const auto real = cat.add_file(samples + "/", "", "IMG_5910.jpg");
    const auto gone = cat.add_file("/nowhere/", "trip/", "IMG_0001.CR2");
    const auto folder = cat.add_file("/", "", "tmp");  // names a folder, not a photo file
    const auto master = cat.add_image({.file = real});
    cat.add_image({.file = real, .master = master, .copy_name = "Copy 1"});
    const auto broken = cat.add_image({.file = gone});
    cat.add_image({.file = folder});
    // Two bytes cannot hold the four-byte length that opens a stored packet, so this image gives
    // the one expected warning.
    cat.set_xmp_blob(broken, {9, 9});
    cat.add_collection("Trips", "com.adobe.ag.library.group", 0);
    cat.add_collection("Quick Collection", "com.adobe.ag.library.collection", 0, true);
    const auto odd = cat.add_collection("Odd", "com.adobe.ag.library.collection", 0);
    // A text value in this numeric flag must not hide the collection: "Odd" still counts, while
    // "Quick Collection", made with the flag set, does not.
    cat.conn().exec(
        fmt::format("UPDATE AgLibraryCollection SET systemOnly = 'yes' WHERE id_local = {}", odd));
    // With automatic checkpoints off, the next collection is committed to the -wal file only, so
    // counting it proves that the log is read.
    cat.conn().exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    cat.add_collection("From the log", "com.adobe.ag.library.smart_collection", 0);
    // A two-page cache makes SQLite spill uncommitted pages into the log. The 200 "Torn" rows must
    // stay out of the count because no commit follows them.
    cat.conn().exec("PRAGMA cache_size=2; BEGIN;");
    for (int i = 0; i < 200; ++i) cat.add_collection(fmt::format("Torn {}", i), "c", 0);
    const Image before = snapshot(cat.file());

    Session s;
    auto r = s.execute("library.inspectLightroom", params(cat.file().string()));
    ASSERT_TRUE(r) << r.error().to_string();
    // The count is of images, not files: the master, its virtual copy, the one with no file and
    // the one naming a folder make 4.
    EXPECT_EQ(r->find("photos")->as_u64(), 4u);
    EXPECT_EQ(r->find("collections")->as_u64(), 3u) << "Trips, Odd and the committed smart collection";
    EXPECT_EQ(texts(*r->find("missing")), (std::vector<std::string>{"/nowhere/trip/IMG_0001.CR2", "/tmp"}));
    EXPECT_EQ(texts(*r->find("warnings")),
              std::vector<std::string>{fmt::format("image {}: truncated XMP header", broken)});
    // Taken before the rollback, so that only the command stands between the two snapshots.
    const Image after = snapshot(cat.file());
    EXPECT_EQ(after.db, before.db);
    EXPECT_EQ(after.wal, before.wal);
    cat.conn().exec("ROLLBACK;");
}

TEST(LightroomInspect, Refusals) {
    ScratchDir dir;
    Session s;
    json::Value no_path = json::Value::object();
    no_path.set("path", 3);
    EXPECT_EQ(s.execute("library.inspectLightroom", no_path).error().to_string(),
              "invalid parameters for `library.inspectLightroom`: missing path");
    EXPECT_EQ(s.execute("library.inspectLightroom", json::Value::object()).error().to_string(),
              "invalid parameters for `library.inspectLightroom`: missing path");
    { TestCatalog empty(dir.path / "Empty.lrcat", {"AgLibraryFolder"}); }
    // The catalog object above has already left its block, so the command opens a finished file.
    // Its refusal puts the command's prefix before the reader's own "file: reason" text.
    EXPECT_EQ(s.execute("library.inspectLightroom", params((dir.path / "Empty.lrcat").string()))
                  .error()
                  .to_string(),
              "invalid parameters for `library.inspectLightroom`: " + (dir.path / "Empty.lrcat").string() +
                  ": unsupported Lightroom catalog: missing AgLibraryFolder");
}

}  // namespace
}  // namespace vm::engine::lightroom_test
