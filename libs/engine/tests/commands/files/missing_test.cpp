// The missing-file commands: the folder search's rules one row per case, the re-checking commit of a
// plan from outside, the relink with its refusals, and undo that touches no file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <engine/commands/files/missing.hpp>
#include <preview/hash.hpp>

#include "file_fixture.hpp"
#include "parse_json.hpp"
#include "session/browser_state.hpp"

namespace vm::engine {
namespace {

using catalog::PhotoId;
using cmd::missing::FindCandidate;
using cmd::missing::FindPlan;
using file_tests::add_photo;
using file_tests::path_of;
using file_tests::Scratch;
namespace fs = std::filesystem;

// Hashes bytes in memory and gives the text form that photos record. The tests use it both as a
// photo's known content and as the reference for the hash that is read from a file.
std::string hash_of(std::string_view bytes) {
    return preview::hash::hash_bytes(
               std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        .text();
}

// The plan as compact JSON with the scratch folder written "R".
std::string plan_text(const FindPlan& plan, const Scratch& dir) {
    // The scratch folder has a new random name on each run, so its path is replaced before
    // comparing: <root>/in/x/IMG_1.jpg becomes R/in/x/IMG_1.jpg.
    std::string text = json::to_string(plan.to_json());
    const std::string root = dir.root.string();
    // The search resumes at the "R" just written. The root is an absolute path starting with a
    // slash, so it cannot match there again and the loop ends.
    for (auto at = text.find(root); at != std::string::npos; at = text.find(root, at))
        text.replace(at, root.size(), "R");
    return text;
}

// One row of the search table: the files that exist, the photos being looked for, and the exact
// plan expected. The files go under "in/", which is searched; the photos' recorded paths go under
// "gone/", which is never created, so each of them is missing.
struct SearchCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // folder files: relative path, bytes
    // A candidate lists its recorded path, its content hash if known, its photo id and its file
    // size in bytes.
    std::vector<FindCandidate> lost;                         // paths relative to "gone/"
    const char* plan;
};

TEST(FindMissing, SearchRules) {
    // `a` and `b` are both 4 bytes long, so size cannot tell them apart and only a hash can; `c`
    // has 6 bytes and fails a recorded size of 4.
    const std::string a = "aaaa", b = "bbbb", c = "cccccc";
    // Read together, the rows give the order of the rules. A same-name file of fitting size is
    // looked for first, with a known hash choosing among several; then a file of the same content
    // under another name; then a lone same-name file even if its content differs. What stays
    // ambiguous is also counted as missing, and a file claimed by one photo is not given to the
    // next.
    const std::vector<SearchCase> cases = {
        {"one same-name file of the same size, name case ignored",
         {{"new/IMG_1.JPG", a}},
         {{"IMG_1.jpg", std::nullopt, PhotoId{1}, 4}},
         R"({"ambiguous":[],"found":[{"by":"name","from":"R/gone/IMG_1.jpg","id":1,"to":"R/in/new/IMG_1.JPG"}],"missing":0})"},
        {"two same-name files and no hash: ambiguous and still missing",
         {{"x/IMG_1.jpg", a}, {"y/IMG_1.jpg", b}},
         {{"IMG_1.jpg", std::nullopt, PhotoId{1}, 4}},
         R"({"ambiguous":[{"candidates":["R/in/x/IMG_1.jpg","R/in/y/IMG_1.jpg"],"from":"R/gone/IMG_1.jpg","id":1}],"found":[],"missing":1})"},
        {"another size is no match",
         {{"x/IMG_1.jpg", c}},
         {{"IMG_1.jpg", std::nullopt, PhotoId{1}, 4}},
         R"({"ambiguous":[],"found":[],"missing":1})"},
        {"size 0 matches any size",
         {{"x/IMG_1.jpg", c}},
         {{"IMG_1.jpg", std::nullopt, PhotoId{1}, 0}},
         R"({"ambiguous":[],"found":[{"by":"name","from":"R/gone/IMG_1.jpg","id":1,"to":"R/in/x/IMG_1.jpg"}],"missing":0})"},
        {"renamed, found by content of the same size",
         {{"x/other.jpg", b}, {"x/renamed.jpg", a}},
         {{"IMG_1.jpg", hash_of(a), PhotoId{1}, 4}},
         R"({"ambiguous":[],"found":[{"by":"content","from":"R/gone/IMG_1.jpg","id":1,"to":"R/in/x/renamed.jpg"}],"missing":0})"},
        {"renamed without a hash stays missing",
         {{"x/renamed.jpg", a}},
         {{"IMG_1.jpg", std::nullopt, PhotoId{1}, 4}},
         R"({"ambiguous":[],"found":[],"missing":1})"},
        {"a hash picks the same-name file with that content",
         {{"x/IMG_1.jpg", b}, {"y/IMG_1.jpg", a}},
         {{"IMG_1.jpg", hash_of(a), PhotoId{1}, 4}},
         R"({"ambiguous":[],"found":[{"by":"name","from":"R/gone/IMG_1.jpg","id":1,"to":"R/in/y/IMG_1.jpg"}],"missing":0})"},
        {"known hash, one same-name file of other content: still by name",
         {{"x/IMG_1.jpg", b}},
         {{"IMG_1.jpg", hash_of(a), PhotoId{1}, 4}},
         R"({"ambiguous":[],"found":[{"by":"name","from":"R/gone/IMG_1.jpg","id":1,"to":"R/in/x/IMG_1.jpg"}],"missing":0})"},
        {"known hash, two same-name files of other content: ambiguous",
         {{"x/IMG_1.jpg", b}, {"y/IMG_1.jpg", "dddd"}},
         {{"IMG_1.jpg", hash_of(a), PhotoId{1}, 4}},
         R"({"ambiguous":[{"candidates":["R/in/x/IMG_1.jpg","R/in/y/IMG_1.jpg"],"from":"R/gone/IMG_1.jpg","id":1}],"found":[],"missing":1})"},
        {"two photos of one name, two files, no hash: both ambiguous",
         {{"x/IMG_1.jpg", a}, {"y/IMG_1.jpg", b}},
         {{"IMG_1.jpg", std::nullopt, PhotoId{1}, 4}, {"d/IMG_1.jpg", std::nullopt, PhotoId{2}, 4}},
         R"({"ambiguous":[{"candidates":["R/in/x/IMG_1.jpg","R/in/y/IMG_1.jpg"],"from":"R/gone/IMG_1.jpg","id":1},{"candidates":["R/in/x/IMG_1.jpg","R/in/y/IMG_1.jpg"],"from":"R/gone/d/IMG_1.jpg","id":2}],"found":[],"missing":2})"},
        {"two photos of one name, one file: the first claims it",
         {{"x/IMG_1.jpg", a}},
         {{"IMG_1.jpg", std::nullopt, PhotoId{1}, 4}, {"d/IMG_1.jpg", std::nullopt, PhotoId{2}, 4}},
         R"({"ambiguous":[],"found":[{"by":"name","from":"R/gone/IMG_1.jpg","id":1,"to":"R/in/x/IMG_1.jpg"}],"missing":1})"},
        {"a name that is not UTF-8 is never proposed",
         {{"x/IMG_\xE9.jpg", a}},
         {{"IMG_\xE9.jpg", std::nullopt, PhotoId{1}, 4}, {"r.jpg", hash_of(a), PhotoId{2}, 4}},
         R"({"ambiguous":[],"found":[],"missing":2})"},
        {"files that are not photos are not walked",
         {{"x/IMG_1.txt", a}},
         {{"IMG_1.txt", std::nullopt, PhotoId{1}, 0}},
         R"({"ambiguous":[],"found":[],"missing":1})"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // Each row gets its own folder, so files of an earlier row cannot turn up as matches in a
        // later one.
        Scratch dir;
        for (const auto& [rel, bytes] : row.files) dir.put("in/" + rel, bytes);
        // The table is const and holds relative paths, so a copy is made absolute under this row's
        // scratch folder.
        std::vector<FindCandidate> candidates = row.lost;
        for (auto& m : candidates) m.path = (dir.root / "gone" / m.path).string();
        auto plan = cmd::missing::plan_find_missing(candidates, (dir.root / "in").string());
        ASSERT_TRUE(plan) << plan.error();
        EXPECT_EQ(plan_text(*plan, dir), row.plan);
    }
}

// The folder is checked before the photos are: a path that is not a folder is an error even when
// no photo is missing, while a proper folder then gives the empty plan.
TEST(FindMissing, NothingMissingWalksNothingAndAFolderMustExist) {
    Scratch dir;
    const std::string present = dir.put("here/IMG_1.jpg", "x");
    const std::vector<FindCandidate> all_present = {{present, std::nullopt, PhotoId{1}, 1}};
    // An unreadable folder cannot be walked; with nothing missing it is never looked into.
    auto plan = cmd::missing::plan_find_missing(all_present, dir.root.string());
    ASSERT_TRUE(plan);
    EXPECT_EQ(json::to_string(plan->to_json()), R"({"ambiguous":[],"found":[],"missing":0})");
    const std::string nowhere = (dir.root / "nowhere").string();
    EXPECT_EQ(cmd::missing::plan_find_missing(all_present, nowhere).error(), nowhere + ": not a folder");
    // The path of an existing file is refused with the same words as a path that does not exist.
    EXPECT_EQ(cmd::missing::plan_find_missing(all_present, present).error(), present + ": not a folder");
}

TEST(FindMissing, FileHashStreamsToTheWholeFileHash) {
    Scratch dir;
    // Three read blocks and a tail.
    std::string bytes(3 * (std::size_t{1} << 20) + 12'345, '\0');
    // With this pattern, bytes that lie 1 MiB apart differ in their top bit, so neighbouring
    // blocks are unequal and reading one twice in place of the next would change the hash.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761U) >> 13);
    const std::string path = dir.put("big.jpg", bytes);
    EXPECT_EQ(cmd::missing::file_hash(path), hash_of(bytes));
    // A path that cannot be hashed gives no value rather than the hash of empty input; the same
    // holds for a folder, tried next.
    EXPECT_EQ(cmd::missing::file_hash((dir.root / "none.jpg").string()), std::nullopt);
    EXPECT_EQ(cmd::missing::file_hash(dir.root.string()), std::nullopt);
}

TEST(FindMissing, ManyFilesOfUnequalLengthsAreHashedWhole) {
    // More photos than files hashed side by side in one task, lengths around words and read blocks; the
    // last photo's same-name file has other bytes of its length, a renamed file has its own.
    Scratch dir;
    const std::size_t block = std::size_t{1} << 20;
    // The lengths sit just below, at and above 8 bytes and 1 MiB, where a hash that works in words
    // or blocks would drop or repeat its tail. They are all different and unsorted, so files
    // hashed together end at different moments.
    const std::size_t lengths[] = {1, 7, 8, 9, 4'096, block - 1, block, block + 3, 2 * block + 5, 100, 64};
    std::vector<FindCandidate> lost;
    std::string expected;
    for (std::size_t k = 0; k < std::size(lengths); ++k) {
        std::string bytes(lengths[k], '\0');
        // Mixing in `k` gives the files different byte patterns, so a hash credited to the wrong
        // file would not match.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + k * 7) >> 3);
        const std::string name = fmt::format("IMG_{}.jpg", k);
        const bool last = k + 1 == std::size(lengths);
        // For the last photo, IMG_10.jpg holds 64 times "x" while its real 64 bytes lie in
        // renamed.jpg. The expected "content" match shows that a file with the recorded content
        // wins over a same-name file with other bytes; the name alone decides only when no such
        // file is found.
        dir.put("in/" + name, last ? std::string(bytes.size(), 'x') : bytes);
        if (last) dir.put("in/renamed.jpg", bytes);
        // Ids start at 1, so photo k + 1 belongs to IMG_k.jpg.
        lost.push_back({(dir.root / "gone" / name).string(), hash_of(bytes), PhotoId{k + 1}, bytes.size()});
        // The first placeholder is the comma between rows, left empty for k = 0. The rows are
        // built in candidate order, which is the order the plan has to keep.
        expected += fmt::format(R"({}{{"by":"{}","from":"R/gone/{}","id":{},"to":"R/in/{}"}})", k ? "," : "",
                                last ? "content" : "name", name, k + 1, last ? "renamed.jpg" : name);
    }
    auto plan = cmd::missing::plan_find_missing(lost, (dir.root / "in").string());
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan_text(*plan, dir), R"({"ambiguous":[],"found":[)" + expected + R"(],"missing":0})");
}

TEST(FindMissing, PlansFromJsonAreReadLeniently) {
    // Reading drops a bad entry and keeps its neighbours. In `found`, ids -4 and 5.5, a `from`
    // that is a number, an absent `to` and the bare 9 are dropped, which leaves ids 1 to 3. In
    // `ambiguous`, the number 11 falls out of its list but entry 10 stays, while entries lacking
    // `candidates` or `from` go.
    const FindPlan plan = FindPlan::from_json(test_json::parse(R"({
        "found": [{"id": 1, "from": "/a", "to": "/b", "by": "content"},
                  {"id": 2, "from": "/c", "to": "/d", "by": "Content"},
                  {"id": 3, "from": "/e", "to": "/f"},
                  {"id": -4, "from": "/g", "to": "/h"}, {"id": 5.5, "from": "/g", "to": "/h"},
                  {"id": 6, "from": 7, "to": "/h"}, {"id": 8, "from": "/i"}, 9],
        "ambiguous": [{"id": 10, "from": "/j", "candidates": ["/k", 11, "/l"]},
                      {"id": 12, "from": "/m"}, {"id": 13, "candidates": []}],
        "missing": 4})"));
    // Only the exact word "content" counts as such: "Content" and an absent `by` both read as
    // "name". The count 4 is taken over as given, not worked out from the entries.
    EXPECT_EQ(
        json::to_string(plan.to_json()),
        R"({"ambiguous":[{"candidates":["/k","/l"],"from":"/j","id":10}],)"
        R"("found":[{"by":"content","from":"/a","id":1,"to":"/b"},{"by":"name","from":"/c","id":2,"to":"/d"},)"
        R"({"by":"name","from":"/e","id":3,"to":"/f"}],"missing":4})");
    // A list of the wrong type reads as empty, a negative or fractional count as 0, and a plan
    // that is not an object as the empty plan.
    for (const char* text : {R"({"found": {}, "ambiguous": 3, "missing": -1})", R"({"missing": 1.5})", "[]"})
        EXPECT_EQ(json::to_string(FindPlan::from_json(test_json::parse(text)).to_json()),
                  R"({"ambiguous":[],"found":[],"missing":0})")
            << text;
}

// A session with one photo for each way the commands treat it, and a "new" folder holding the
// files that two of them should find. Everything is added outside the undo history, so a test
// starts with no undo steps and can count its own.
struct Library {
    Scratch dir;
    Session s;
    PhotoId moved, renamed, present, demo, deleted;
    Library() {
        // No hash is recorded here, so name and size are all a search can go by; new/IMG_1.jpg has
        // the same name and the same 4 bytes of length.
        moved = add_photo(s, (dir.root / "old/IMG_1.jpg").string(), 4);
        // No file in "new" is called IMG_2.jpg, so this photo can be found only by content. The
        // recorded hash carries a ":dup7" suffix that must be ignored for holiday.jpg to match.
        renamed = add_photo(s, (dir.root / "old/IMG_2.jpg").string(), 4, hash_of("bbbb") + ":dup7");
        present = add_photo(s, dir.put("keep/IMG_3.jpg", "cc"), 2);
        demo = add_photo(s, "");
        // new/IMG_4.jpg fits this photo by name and size, so a search that forgot to skip deleted
        // photos would visibly relink it.
        deleted = add_photo(s, (dir.root / "old/IMG_4.jpg").string(), 4);
        EXPECT_TRUE(s.apply_system(catalog::Op{catalog::Op::SetDeleted{deleted, true}}));
        dir.put("new/IMG_1.jpg", "aaaa");
        dir.put("new/sub/holiday.jpg", "bbbb");
        dir.put("new/IMG_4.jpg", "dddd");
    }
};

TEST(FindMissing, ListAndFolderSearchRelinkInOneStepThatUndoesWithoutTouchingFiles) {
    Library lib;
    Session& s = lib.s;
    // The listing looks at the disk: the photo whose file exists is left out, and the two others
    // come in id order.
    auto listed = s.execute("library.missing", json::Value::object());
    ASSERT_TRUE(listed);
    const std::string root = lib.dir.root.string();
    EXPECT_EQ(json::to_string(*listed),
              fmt::format(R"([{{"id":{},"path":"{}/old/IMG_1.jpg"}},{{"id":{},"path":"{}/old/IMG_2.jpg"}}])",
                          lib.moved.value, root, lib.renamed.value, root));
    // The third candidate is the photo whose file is present: candidates are taken from the
    // catalog, whether or not their files exist.
    EXPECT_EQ(cmd::missing::candidates(s.catalog()).size(), 3u);  // demo and deleted photos are not counted

    const std::string before = s.catalog().to_snapshot();
    auto r =
        s.execute("library.findMissing", test_json::parse(fmt::format(R"({{"folder": "{}/new"}})", root)));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->find("missing")->as_u64(), 0u);
    EXPECT_EQ(path_of(s, lib.moved), root + "/new/IMG_1.jpg");
    EXPECT_EQ(path_of(s, lib.renamed), root + "/new/sub/holiday.jpg");
    // Relinking to a renamed file also changes the photo's file name, not just its source path.
    EXPECT_EQ(s.catalog().photo(lib.renamed)->file_name, "holiday.jpg");
    EXPECT_EQ(path_of(s, lib.deleted), root + "/old/IMG_4.jpg");
    // Both relinks share one undo step, so a single undo has to bring back both photos.
    ASSERT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(s.undo().back().label, "Find Missing Photos");
    const std::string after = s.catalog().to_snapshot();

    ASSERT_TRUE(s.execute("edit.undo", json::Value::object()));
    // Whole snapshots can be compared here, id counters included, because a relink hands out no
    // new id.
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    ASSERT_TRUE(s.execute("edit.redo", json::Value::object()));
    EXPECT_EQ(s.catalog().to_snapshot(), after);
    // No file was moved, copied or made.
    EXPECT_EQ(file_tests::slurp(lib.dir.root / "new/IMG_1.jpg"), "aaaa");
    // "old" was never on disk. Undo points the photos back into it without creating it.
    EXPECT_FALSE(fs::exists(lib.dir.root / "old"));

    // Nothing is missing any more: the empty plan, no step.
    auto again =
        s.execute("library.findMissing", test_json::parse(fmt::format(R"({{"folder": "{}"}})", root)));
    ASSERT_TRUE(again);
    EXPECT_EQ(json::to_string(*again), R"({"ambiguous":[],"found":[],"missing":0})");
    EXPECT_EQ(s.undo().size(), 1u);
}

TEST(FindMissing, APlanIsCheckedAgainstTheCatalogAndTheFilesAtCommit) {
    Library lib;
    Session& s = lib.s;
    const std::string root = lib.dir.root.string();
    // The plan is made but not committed, which leaves time for the catalog to change in between.
    auto plan = cmd::missing::plan_find_missing(cmd::missing::find_candidates(s.catalog()), root + "/new");
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->found.size(), 2u);
    // Meanwhile the first photo is relinked by hand, and another photo takes the second file.
    const std::string elsewhere = lib.dir.put("hand/IMG_1.jpg", "aaaa");
    // A relink by hand is an undo step of its own, so the step count and the snapshot are taken
    // after it.
    ASSERT_TRUE(s.execute("photo.relink", test_json::parse(fmt::format(R"({{"id": {}, "path": "{}"}})",
                                                                       lib.moved.value, elsewhere))));
    add_photo(s, root + "/new/sub/holiday.jpg", 4);
    const std::string before = s.catalog().to_snapshot();
    const std::size_t steps = s.undo().size();

    // The same command takes a finished plan in place of a folder, and checks each entry again
    // before applying it.
    auto stale = s.execute("library.findMissing", plan->to_json());
    ASSERT_TRUE(stale) << stale.error().to_string();
    // The relinked photo is dropped without counting; the taken file counts as missing.
    EXPECT_EQ(json::to_string(*stale), R"({"ambiguous":[],"found":[],"missing":1})");
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    // A commit that relinks nothing adds no undo step, so the user never meets an undo without
    // effect.
    EXPECT_EQ(s.undo().size(), steps);

    // A caller's plan pointing at a relative path, a folder, a file that is gone or a FIFO relinks
    // nothing: each counts as missing.
    const std::string fifo = root + "/new/pipe.jpg";
    // The pipe's name ends in .jpg, so the name alone would not rule it out. Opening a FIFO for
    // reading blocks until something writes to it, so the commit must look at the kind of file
    // first or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& to :
         {std::string("new/IMG_1.jpg"), root + "/new", root + "/new/none.jpg", fifo}) {
        SCOPED_TRACE(to);
        // `from` is the path the photo still records, so the entry itself is current and only its
        // target can be the reason it is turned down. The count then goes from 0 to 1.
        const std::string text = fmt::format(
            R"({{"found": [{{"id": {}, "from": "{}/old/IMG_2.jpg", "to": "{}"}}], "missing": 0}})",
            lib.renamed.value, root, to);
        auto r = s.execute("library.findMissing", test_json::parse(text));
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(json::to_string(*r), R"({"ambiguous":[],"found":[],"missing":1})");
        EXPECT_EQ(s.catalog().to_snapshot(), before);
    }

    // A plan committed twice relinks the second time nothing.
    const std::string ok = lib.dir.put("found/IMG_2.jpg", "bbbb");
    // The plan claims 2 missing. "/elsewhere" is not the path the present photo records, so that
    // entry goes and the first commit answers 1.
    const std::string text = fmt::format(
        R"({{"found": [{{"id": {}, "from": "{}/old/IMG_2.jpg", "to": "{}", "by": "content"}}],
            "ambiguous": [{{"id": {}, "from": "{}/old/IMG_2.jpg", "candidates": []}},
                          {{"id": {}, "from": "/elsewhere", "candidates": ["/x"]}}], "missing": 2}})",
        lib.renamed.value, root, ok, lib.renamed.value, root, lib.present.value);
    auto first = s.execute("library.findMissing", test_json::parse(text));
    ASSERT_TRUE(first);
    EXPECT_EQ(path_of(s, lib.renamed), ok);
    EXPECT_EQ(first->find("found")->as_array().size(), 1u);
    // The ambiguous entry of a photo that no longer records its path is dropped and uncounted.
    EXPECT_EQ(first->find("missing")->as_u64(), 1u);
    const std::size_t after_first = s.undo().size();
    auto second = s.execute("library.findMissing", test_json::parse(text));
    ASSERT_TRUE(second);
    // By now the photo records the new path, so the found entry is stale and is dropped uncounted.
    // Both ambiguous entries are stale too, which takes the count from 2 to 0.
    EXPECT_EQ(json::to_string(*second), R"({"ambiguous":[],"found":[],"missing":0})");
    EXPECT_EQ(s.undo().size(), after_first);
}

TEST(Relink, RefusalsChangeNothing) {
    Library lib;
    Session& s = lib.s;
    const std::string root = lib.dir.root.string();
    const std::string file = root + "/new/IMG_1.jpg";
    struct Row {
        std::string params;
        std::string message;
    };
    // Several rows pin down which check speaks. Nothing is selected, so leaving out `id` leaves no
    // photo; an empty path fails while being made absolute, before the disk is looked at; a folder
    // gets the same answer as an absent file; and a relative path is reported as it was given. The
    // demo row uses an existing photo file, so the refusal is about the photo.
    const std::vector<Row> rows = {
        {fmt::format(R"({{"path": "{}"}})", file), "no photo (give `id`)"},
        {fmt::format(R"({{"id": -1, "path": "{}"}})", file), "`id` must be a photo id, not -1"},
        {fmt::format(R"({{"id": {}}})", lib.moved.value), "missing `path`"},
        {fmt::format(R"({{"id": {}, "path": 3}})", lib.moved.value), "missing `path`"},
        {fmt::format(R"({{"id": {}, "path": ""}})", lib.moved.value), "cannot make an empty path absolute"},
        {fmt::format(R"({{"id": {}, "path": "{}/new"}})", lib.moved.value, root),
         root + "/new: no such file"},
        {fmt::format(R"({{"id": {}, "path": "nowhere/x.jpg"}})", lib.moved.value),
         "nowhere/x.jpg: no such file"},
        {fmt::format(R"({{"id": {}, "path": "{}"}})", lib.demo.value, file),
         "only photos from files can be relinked"},
    };
    const std::string before = s.catalog().to_snapshot();
    for (const auto& row : rows) {
        auto r = s.execute("photo.relink", test_json::parse(row.params));
        ASSERT_FALSE(r) << row.params;
        EXPECT_EQ(r.error().to_string(), "invalid parameters for `photo.relink`: " + row.message);
        EXPECT_EQ(s.catalog().to_snapshot(), before);
        EXPECT_TRUE(s.undo().empty());
    }
    // An id that is well formed but unknown gets an error without the "invalid parameters" prefix,
    // so it cannot be a row of the table above.
    auto unknown =
        s.execute("photo.relink", test_json::parse(fmt::format(R"({{"id": 999, "path": "{}"}})", file)));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "no such photo PhotoId(999)");
    EXPECT_EQ(s.catalog().to_snapshot(), before);
    // A `folder` of the wrong type is reported as missing, just as a numeric `path` is for a
    // relink.
    auto folder = s.execute("library.findMissing", test_json::parse(R"({"folder": 1})"));
    EXPECT_EQ(folder.error().to_string(), "invalid parameters for `library.findMissing`: missing `folder`");
    auto nowhere =
        s.execute("library.findMissing", test_json::parse(fmt::format(R"({{"folder": "{}/x"}})", root)));
    EXPECT_EQ(nowhere.error().to_string(),
              fmt::format("invalid parameters for `library.findMissing`: {}/x: not a folder", root));
}

TEST(Relink, ARelativePathIsStoredAbsoluteAndUndoPointsBack) {
    Library lib;
    Session& s = lib.s;
    const std::string root = lib.dir.root.string();
    // The command below gives no `id`, so the selected photo is the one relinked.
    BrowserState{s}.select(Selection::single(lib.deleted));  // deleted photos can be relinked
    const fs::path cwd = fs::current_path();
    fs::current_path(lib.dir.root);
    auto r = s.execute("photo.relink", test_json::parse(R"({"path": "new/IMG_4.jpg"})"));
    // The working directory belongs to the whole process. It is restored before the first
    // assertion, since a failing ASSERT returns at once and would leave later tests inside a
    // scratch folder that is about to be removed.
    fs::current_path(cwd);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(json::to_string(*r),
              fmt::format(R"({{"id":{},"path":"{}/new/IMG_4.jpg"}})", lib.deleted.value, root));
    EXPECT_EQ(path_of(s, lib.deleted), root + "/new/IMG_4.jpg");
    ASSERT_EQ(s.undo().size(), 1u);
    EXPECT_EQ(s.undo().back().label, "Relink Photo");
    ASSERT_TRUE(s.execute("edit.undo", json::Value::object()));
    // Undo restores the recorded path even though no file exists there.
    EXPECT_EQ(path_of(s, lib.deleted), root + "/old/IMG_4.jpg");
    EXPECT_EQ(file_tests::slurp(lib.dir.root / "new/IMG_4.jpg"), "dddd");
}

// A relink target is a photo file, and of the photo's own content when the library knows it unless the
// call asks for another picture's file.
TEST(Relink, OnlyAPhotoFileOfTheRecordedContentIsTakenSilently) {
    Library lib;
    Session& s = lib.s;
    const std::string root = lib.dir.root.string();
    const std::string text_file = lib.dir.put("etc/passwd", "root:x:0:0");
    // These 4 bytes match the size recorded for the photo, so size cannot be the reason for the
    // refusal.
    const std::string named_text = lib.dir.put("etc/notes.txt", "aaaa");
    // Same name and same length as the file recorded for the renamed photo; only the content
    // differs, so only the hash can tell.
    const std::string other = lib.dir.put("x/IMG_2.jpg", "zzzz");
    const std::string before = s.catalog().to_snapshot();
    struct Row {
        PhotoId id;
        std::string path;
        std::string message;
    };
    const std::vector<Row> refused = {
        {lib.moved, text_file, text_file + ": not a photo file"},
        {lib.moved, named_text, named_text + ": not a photo file"},
        {lib.renamed, other,
         other + " holds other content than the photo's file (give `differentContent: true` to point the "
                 "photo at it)"},
    };
    for (const auto& row : refused) {
        auto r =
            s.execute("photo.relink",
                      test_json::parse(fmt::format(R"({{"id": {}, "path": "{}"}})", row.id.value, row.path)));
        ASSERT_FALSE(r) << row.path;
        EXPECT_EQ(r.error().to_string(), "invalid parameters for `photo.relink`: " + row.message);
        EXPECT_EQ(s.catalog().to_snapshot(), before);
        EXPECT_TRUE(s.undo().empty());
    }
    // The recorded content (its ":dup" suffix aside) is taken; so is any photo file for a photo whose
    // content the library does not know.
    const std::string same = lib.dir.put("y/holiday.jpg", "bbbb");
    ASSERT_TRUE(s.execute("photo.relink", test_json::parse(fmt::format(R"({{"id": {}, "path": "{}"}})",
                                                                       lib.renamed.value, same))));
    EXPECT_EQ(path_of(s, lib.renamed), same);
    // This is the file refused above for the renamed photo. The moved photo has no recorded hash
    // to compare with, so it is accepted without a flag.
    ASSERT_TRUE(s.execute("photo.relink", test_json::parse(fmt::format(R"({{"id": {}, "path": "{}"}})",
                                                                       lib.moved.value, other))));
    EXPECT_EQ(path_of(s, lib.moved), other);

    // Asked for, another picture's file is taken; a non-photo never is, nor by a search plan (which
    // then counts the photo as missing).
    const std::string picture = root + "/new/IMG_1.jpg";
    // `differentContent` lifts the content check alone; the next call shows that the photo-file
    // check still holds.
    ASSERT_TRUE(s.execute("photo.relink", test_json::parse(fmt::format(
                                              R"({{"id": {}, "path": "{}", "differentContent": true}})",
                                              lib.renamed.value, picture))));
    EXPECT_EQ(path_of(s, lib.renamed), picture);
    auto text =
        s.execute("photo.relink",
                  test_json::parse(fmt::format(R"({{"id": {}, "path": "{}", "differentContent": true}})",
                                               lib.renamed.value, text_file)));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_string(),
              "invalid parameters for `photo.relink`: " + text_file + ": not a photo file");
    // `from` has to be the path set by the relink above. With the old one the entry would be
    // dropped as stale and not counted, and `missing` would stay 0 instead of becoming 1.
    auto plan = s.execute("library.findMissing",
                          test_json::parse(fmt::format(
                              R"({{"found": [{{"id": {}, "from": "{}", "to": "{}", "by": "name"}}],
                                  "missing": 0, "ambiguous": []}})",
                              lib.moved.value, other, text_file)));
    ASSERT_TRUE(plan) << plan.error().to_string();
    EXPECT_EQ(plan->find("missing")->as_u64(), 1u);
    EXPECT_EQ(path_of(s, lib.moved), other);
}

}  // namespace
}  // namespace vm::engine
