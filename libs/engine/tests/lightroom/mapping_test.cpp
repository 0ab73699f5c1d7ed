// The catalog mapping on a catalog built in memory over a library that holds photos already: the
// matching rules (by path with either separator, as a duplicate under another path, new), the values
// a row gives, raw formats, missing originals, virtual copies of new photos and albums under a
// skipped parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <engine/lightroom/mapping.hpp>
#include <engine/session/session.hpp>

#include "catalog_rows.hpp"

namespace vm::engine::lightroom_test {
namespace {

using catalog::PhotoId;
using lightroom_catalog::CatalogPhoto;
using lightroom_catalog::CatalogRow;
using lightroom_catalog::Cell;

// Adds the id_local cell itself, so the row and source_id cannot disagree and callers list only
// the cells their case is about.
CatalogPhoto photo(std::int64_t id, std::string path, std::vector<std::pair<std::string, Cell>> cells) {
    CatalogPhoto p;
    p.source_id = id;
    p.path = std::move(path);
    cells.emplace_back("id_local", id);
    p.image = make_row(std::move(cells));
    return p;
}

TEST(LightroomMapping, MatchingRulesAndRowValues) {
    Session s;
    catalog::Photo held = catalog::Photo::make(s.new_photo_id(), catalog::Source::file("/p/a.jpg"), "a.jpg",
                                               "JPEG", 10, 10, "t");
    // Rating, label, capture time and edit mark are all set beforehand, so the test can tell a
    // value that was overwritten or cleared from one that was kept.
    held.rating = 3;
    held.label = catalog::ColorLabel::Red;
    held.captured = "2020-01-01T00:00:00";
    held.edited = "2020-02-02T00:00:00";
    const PhotoId held_id = held.id;
    ASSERT_TRUE(s.commit("add", catalog::Op::AddPhoto{held}));

    lightroom_catalog::CatalogImport cat;
    // Written with backslashes to check the index key, which comes out as "C:/cat/Main.lrcat:51":
    // the source with forward slashes, a colon and the collection's id.
    cat.source = "C:\\cat\\Main.lrcat";
    cat.photos.push_back(
        photo(1, "/p/a.jpg",
              {{"pick", 1.5}, {"colorLabels", std::string("Nope")}, {"captureTime", std::string()}}));
    // Names the same photo as row 1, so both write to it and the later one wins. The rating of 9
    // is clamped to 5, and a pick of 2 is neither 1 nor -1, so the flag ends as None.
    cat.photos.push_back(photo(2, "\\p\\a.jpg", {{"rating", std::int64_t{9}}, {"pick", std::int64_t{2}}}));
    // The format is in lower case and still counts as raw. The negative width must become 0 rather
    // than wrap round to a huge unsigned number.
    cat.photos.push_back(
        photo(3, "/q/b.CR3", {{"fileFormat", std::string("cr3")}, {"fileWidth", std::int64_t{-5}}}));
    cat.photos.push_back(
        photo(4, "/q/c.tif", {{"fileFormat", std::string("TIFF")}, {"fileWidth", std::int64_t{4000}}}));
    cat.photos.push_back(photo(5, "/r/d.jpg", {{"pick", std::int64_t{-1}}}));
    // Put at the front so that the copy is met before its master, row 3. Mapping in plain list
    // order would find no library photo for it to be a copy of.
    cat.photos.insert(cat.photos.begin(), photo(6, "/q/b.CR3",
                                                {{"masterImage", std::int64_t{3}},
                                                 {"copyName", std::string("V")},
                                                 {"rating", std::int64_t{5}}}));
    cat.collections.push_back(make_row({{"id_local", std::int64_t{50}}, {"systemOnly", std::int64_t{1}}}));
    cat.collections.push_back(make_row({{"id_local", std::int64_t{51}},
                                        {"name", std::string("Child")},
                                        {"parent", std::int64_t{50}},
                                        {"creationId", std::string("com.adobe.ag.library.collection")}}));
    cat.members.push_back(make_row({{"collection", std::int64_t{51}}, {"image", std::int64_t{6}}}));
    // No photo has the id 99, so this member has nothing to map to and must be dropped without
    // failing the import.
    cat.members.push_back(make_row({{"collection", std::int64_t{51}}, {"image", std::int64_t{99}}}));

    lightroom_catalog::ImportIndex index;
    const std::unordered_set<std::string> missing{"/q/b.CR3"};
    import::ImportReport file_step;
    // Stands for the outcome of the file import step: /r/d.jpg was found to have the same content
    // as the held photo. Row 5 names that path and must still get a photo of its own, one that
    // starts from the held photo's edits.
    file_step.duplicates.push_back(import::Duplicate{
        .existing = held_id, .path = "/r/d.jpg", .reason = "content", .content = std::nullopt});
    // Read before the mapping and handed to it as the length of the history before the import.
    // Afterwards the history is exactly one step longer.
    const std::size_t undo_len = s.undo().size();
    // The index is updated in place, so the local variable holds the new entries afterwards. The
    // catalog is moved in and must not be read again.
    auto applied = lightroom_catalog::apply_prepared(s, std::move(cat),
                                                     {.import_report = file_step,
                                                      .archive = std::nullopt,
                                                      .index = index,
                                                      .missing = missing,
                                                      .undo_len = undo_len});
    ASSERT_TRUE(applied) << applied.error().to_string();
    const json::Value& report = applied->report;
    auto id_of = [&](int source_id) {
        return PhotoId(report.find("mapping")->find(std::to_string(source_id))->as_u64());
    };

    EXPECT_EQ(id_of(1), held_id);
    EXPECT_EQ(id_of(2), held_id) << "a backslash path is the same photo";
    const auto a = s.catalog().photo(held_id);
    EXPECT_EQ(a->rating, 5) << "the later row (9, clamped) wins";
    EXPECT_EQ(a->flag, catalog::Flag::None) << "pick 2";
    EXPECT_EQ(a->label, std::nullopt) << "an unknown label name clears it";
    EXPECT_EQ(a->captured, "2020-01-01T00:00:00") << "an empty capture time keeps it";
    EXPECT_EQ(report.find("preservedExistingEdits")->as_u64(), 2u);

    const auto b = s.catalog().photo(id_of(3));
    EXPECT_EQ(b->kind, catalog::MediaKind::Raw);
    EXPECT_EQ(b->width, 0u);
    const auto c = s.catalog().photo(id_of(4));
    EXPECT_EQ(c->kind, catalog::MediaKind::Image);
    EXPECT_EQ(c->width, 4000u);
    const auto d = s.catalog().photo(id_of(5));
    EXPECT_NE(d->id, held_id);
    EXPECT_EQ(*d->source.path(), "/r/d.jpg");
    EXPECT_EQ(d->file_name, "d.jpg");
    EXPECT_EQ(d->edited, held.edited) << "the duplicate's edits come along";
    EXPECT_EQ(d->flag, catalog::Flag::Reject);
    const auto v = s.catalog().photo(id_of(6));
    EXPECT_EQ(v->copy_of, b->id) << "the copy listed first is mapped after its new master";
    EXPECT_EQ(v->copy_name, "V");
    EXPECT_EQ(v->rating, 5);
    // The copy shares its master's path and has a rating of 5. The master staying at 0 shows that
    // the copy's values did not land on it.
    EXPECT_EQ(b->rating, 0);

    // Rows 3 and 6 both name this file, but it is reported once.
    EXPECT_EQ(json::to_string(*report.find("missing")), R"(["/q/b.CR3"])");
    ASSERT_EQ(s.catalog().albums.size(), 1u);
    const catalog::Album& child = s.catalog().albums.begin()->second;
    // The child is not dropped along with its skipped parent; it moves to the top level instead.
    EXPECT_EQ(child.parent, std::nullopt) << "its parent is system-only";
    EXPECT_EQ(child.photos, std::vector<PhotoId>{v->id}) << "an unmapped member is left out";
    EXPECT_EQ(index.collections.begin()->first, "C:/cat/Main.lrcat:51");
    EXPECT_EQ(s.undo().size(), undo_len + 1);
    EXPECT_EQ(s.undo().back().label, "Import Lightroom Catalog");
}

}  // namespace
}  // namespace vm::engine::lightroom_test
