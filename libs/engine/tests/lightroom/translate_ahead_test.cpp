// Develop settings translated ahead of the commit: the same library and report as settings translated
// during it, for new photos (raw and not), a held photo whose size differs from its row, a virtual copy
// and settings that fail; a translation stopped by a cancel leaves the rest to the commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <catalog/catalog.hpp>
#include <engine/lightroom/develop.hpp>
#include <engine/lightroom/mapping.hpp>
#include <engine/session/session.hpp>
#include <json/value.hpp>

#include "catalog_rows.hpp"

namespace vm::engine::lightroom_test {
namespace translate_ahead_test {

using catalog::PhotoId;
using lightroom_catalog::CatalogPhoto;
using lightroom_catalog::CatalogRow;
using lightroom_catalog::Cell;

// Makes one catalog photo as if read from the database. The id goes both into source_id and into
// the row's id_local cell, so the two cannot disagree; the caller's cells must not hold id_local
// themselves.
CatalogPhoto photo(std::int64_t id, std::string path, std::string settings,
                   std::vector<std::pair<std::string, Cell>> cells) {
    CatalogPhoto p;
    p.source_id = id;
    p.path = std::move(path);
    p.settings = std::move(settings);
    cells.emplace_back("id_local", id);
    p.image = make_row(std::move(cells));
    return p;
}

// Builds the five photos afresh on each call, because translating changes a catalog and applying
// consumes it. Source ids run from 1 to 5 in order, so photos[k] has source id k + 1.
lightroom_catalog::CatalogImport catalog_of() {
    const std::string crop =
        "s = { Exposure2012 = 0.5, CropLeft = 0.1, CropTop = 0.2, CropRight = 0.5, "
        "CropBottom = 0.6, CropAngle = 3, NoSuchSetting = 1 }";
    lightroom_catalog::CatalogImport cat;
    cat.source = "/cat/Main.lrcat";
    cat.photos.push_back(photo(1, "/p/raw.CR2", crop,
                               {{"fileFormat", std::string("RAW")},
                                {"fileWidth", std::int64_t{6000}},
                                {"fileHeight", std::int64_t{4000}},
                                {"orientation", std::string("BC")}}));
    // A new photo that is not raw, whose row gives a width but no height.
    cat.photos.push_back(photo(2, "/p/b.jpg", "s = { Contrast2012 = 20, Temperature = -999999 }",
                               {{"fileFormat", std::string("JPG")}, {"fileWidth", std::int64_t{3000}}}));
    // The settings text breaks off after the equals sign, so it cannot be read. The row holds
    // nothing but its id.
    cat.photos.push_back(photo(3, "/p/broken.jpg", "s = { Exposure2012 = ", {}));
    // Held by the library as a 10 × 10 JPEG: its row's kind and size are not the record's.
    cat.photos.push_back(photo(4, "/p/held.jpg",
                               "s = { Temperature = 5500, Tint = 10, IncrementalTemperature = 20 }",
                               {{"fileFormat", std::string("RAW")},
                                {"fileWidth", std::int64_t{4000}},
                                {"fileHeight", std::int64_t{1000}}}));
    // The virtual copy: it names photo 1 as its master and shares its path, but has settings of
    // its own.
    cat.photos.push_back(photo(5, "/p/raw.CR2", "s = { Exposure2012 = -1 }",
                               {{"masterImage", std::int64_t{1}}, {"copyName", std::string("V")}}));
    return cat;
}

// One import's outcome, in a session of its own, so that several imports of the same catalog can
// be compared.
struct Applied {
    Session session;
    json::Value report;
    std::vector<std::optional<develop::DevelopSettings>> settings;  // by source id 1 … 5
};

// Adds the held photo, imports the catalog and collects what each photo ended up with. It returns
// void because the ASSERT macros need that; a failed one leaves only this function, and the test
// goes on with settings partly filled.
void apply(Applied& out, lightroom_catalog::CatalogImport cat) {
    Session& s = out.session;
    // Has to come before the import, so that photo 4 meets a record already in the library under
    // its path.
    ASSERT_TRUE(s.commit("add", catalog::Op::AddPhoto{catalog::Photo::make(
                                    s.new_photo_id(), catalog::Source::file("/p/held.jpg"), "held.jpg",
                                    "JPEG", 10, 10, "t")}));
    lightroom_catalog::ImportIndex index;
    // Left empty: no path is named as missing, although the test creates none of these files.
    const std::unordered_set<std::string> missing;
    auto applied = lightroom_catalog::apply_prepared(s, std::move(cat),
                                                     {.import_report = {},
                                                      .archive = std::nullopt,
                                                      .index = index,
                                                      .missing = missing,
                                                      .undo_len = s.undo().size()});
    ASSERT_TRUE(applied) << applied.error().to_string();
    out.report = applied->report;
    // The report's mapping leads from a source id, written as text, to the library's photo id.
    // Walking it from 1 to 5 puts settings in source order, whatever ids the library gave out.
    for (int id = 1; id <= 5; ++id) {
        const json::Value* mapped = out.report.find("mapping")->find(std::to_string(id));
        ASSERT_NE(mapped, nullptr) << id;
        const auto held = s.catalog().photo(PhotoId(mapped->as_u64()));
        // Copies the settings out; a photo without any leaves an empty entry, so the positions
        // still match the source ids.
        out.settings.push_back(held->develop ? std::optional(*held->develop) : std::nullopt);
    }
}

TEST(LightroomTranslateAhead, SameLibraryAsTranslatingDuringTheCommit) {
    // The flag is the cancel signal: false lets the translation run to its end.
    const std::atomic<bool> go_on{false};
    lightroom_catalog::CatalogImport ahead = catalog_of();
    lightroom_catalog::translate_ahead(ahead, go_on);
    const std::size_t translated = static_cast<std::size_t>(
        std::count_if(ahead.photos.begin(), ahead.photos.end(),
                      [](const CatalogPhoto& p) { return p.translated != nullptr; }));
    // Counts the broken photo too: a failed translation still leaves an object behind, with the
    // failure inside it.
    EXPECT_EQ(translated, ahead.photos.size());
    EXPECT_FALSE(ahead.photos[2].translated->made) << "its failure is kept for the commit";
    EXPECT_EQ(ahead.photos[0].translated->kind, formats::crs::PhotoKind::Raw);

    // The held photo's settings read differently for its record than for its row.
    const auto as_row = lightroom_catalog::develop_from_catalog(catalog_of().photos[3], {},
                                                                formats::crs::PhotoKind::Raw, 4000, 1000);
    const auto as_record = lightroom_catalog::develop_from_catalog(catalog_of().photos[3], {},
                                                                   formats::crs::PhotoKind::NotRaw, 10, 10);
    ASSERT_TRUE(as_row && as_record);
    // Guards the comparison below. Were both readings equal, the held photo would come out the
    // same whichever kind and size had been used, and the test could not tell them apart.
    EXPECT_NE(as_row->settings, as_record->settings);

    // during gets a catalog with nothing translated and is the reference for the other runs;
    // before gets the one translated above.
    Applied during, before;
    apply(during, catalog_of());
    apply(before, std::move(ahead));
    // The report contains the mapping, so this also requires both sessions to give the photos the
    // same ids.
    EXPECT_EQ(json::to_string(before.report), json::to_string(during.report));
    // Checked with ASSERT because the loop indexes both lists by the same k.
    ASSERT_EQ(before.settings.size(), during.settings.size());
    for (std::size_t k = 0; k < during.settings.size(); ++k) {
        EXPECT_EQ(before.settings[k], during.settings[k]) << "source id " << k + 1;
        // Two empty entries would also compare equal, so settings must really be there. Only index
        // 2, the photo with the broken text, may have none.
        EXPECT_TRUE(during.settings[k] || k == 2) << "source id " << k + 1;
    }
    // The failure has to reach the user as a warning that names the photo by its source id.
    EXPECT_NE(json::to_string(*during.report.find("warnings")).find("image 3 settings: "), std::string::npos);

    // What was made ahead is what the commit applies when the record fits it.
    lightroom_catalog::CatalogImport planted = catalog_of();
    lightroom_catalog::translate_ahead(planted, go_on);
    // Works on a copy of photo 2's translation and swaps its good result for a failure with a text
    // of its own. That text occurs nowhere in the catalog, so finding it among the warnings shows
    // that the commit took the planted result and did not translate again. Photo 2 is new to the
    // library, so no earlier record disagrees with its row.
    auto swapped = std::make_shared<lightroom_catalog::TranslatedSettings>(*planted.photos[1].translated);
    swapped->made = base::unexpected(std::string("made ahead"));
    planted.photos[1].translated = swapped;
    Applied used;
    apply(used, std::move(planted));
    EXPECT_NE(json::to_string(*used.report.find("warnings")).find("made ahead"), std::string::npos);

    // Stopped before it starts: nothing translated, and the commit translates everything itself.
    const std::atomic<bool> stop{true};
    // The flag is already set when the translation is called, so the outcome does not depend on
    // timing.
    lightroom_catalog::CatalogImport stopped = catalog_of();
    lightroom_catalog::translate_ahead(stopped, stop);
    EXPECT_TRUE(std::none_of(stopped.photos.begin(), stopped.photos.end(),
                             [](const CatalogPhoto& p) { return p.translated != nullptr; }));
    Applied later;
    apply(later, std::move(stopped));
    // Compared with the same reference as before: a cancelled translation may cost time in the
    // commit but must not change the result.
    EXPECT_EQ(json::to_string(later.report), json::to_string(during.report));
    EXPECT_EQ(later.settings, during.settings);
}

}  // namespace translate_ahead_test
}  // namespace vm::engine::lightroom_test
