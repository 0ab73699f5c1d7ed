// The import defaults: the preset chosen for a new photo, what the defaults give a photo, and their
// form in "prefs.json".
#include <gtest/gtest.h>

#include <base/utf8.hpp>
#include <engine/import/defaults.hpp>
#include <engine/session/session.hpp>
#include <engine/store/prefs.hpp>
#include <json/value.hpp>

#include "session/preferences.hpp"

namespace vm::engine::import {
namespace {

// Follows the import defaults from the choice of a preset to what a photo gets and to their stored
// text. preset_for picks by raw or not and, when switched on, by camera name. Camera names are
// compared without case and the first match decides, so the entry without a preset hides the
// second one for the same camera. apply_import_defaults reads the session's preferences at the
// time of the call, so the tests edit them first and then apply them to a photo built in memory. A
// DefaultSettings object passed along lets photos with equal starts share one settings handle.
TEST(ImportDefaultsPreset, ChosenByKindAndCamera) {
    ImportDefaults d;
    d.raw_preset = "R";
    d.other_preset = "O";
    d.per_camera = true;
    d.cameras = {{"Canon EOS R5", std::nullopt}, {"canon eos r5", "second"}, {"Sony A7", "S"}};
    struct Row {
        bool per_camera, is_raw;
        std::string_view camera;
        std::optional<std::string_view> want;
    };
    for (const Row& r : std::initializer_list<Row>{
             {true, true, "CANON EOS R5", std::nullopt},  // listed without a preset: none, not `raw_preset`
             {false, true, "CANON EOS R5", "R"},          // entries off
             {true, true, "", "R"},                       // no camera text
             {true, true, "Sony A7", "S"},
             {true, true, "Nikon Z8", "R"},  // not listed
             {true, false, "Sony A7", "O"},  // not raw
         }) {
        d.per_camera = r.per_camera;
        EXPECT_EQ(d.preset_for(r.is_raw, r.camera), r.want) << r.camera << " " << r.is_raw;
    }
}

class DefaultsApplied : public ::testing::Test {
  protected:
    // The name and format say CR3 for each kind, so whether the photo counts as raw depends on the
    // kind set here and not on its file name.
    catalog::Photo photo(catalog::MediaKind kind) {
        auto p = catalog::Photo::make(catalog::PhotoId(1), catalog::Source::file("/a.cr3"), "a.cr3", "CR3",
                                      60, 40, "2026-01-01T00:00:00");
        p.kind = kind;
        p.meta.camera = "Canon EOS R5";
        return p;
    }
    develop::Preset preset(std::string id, std::string_view settings) {
        develop::Preset p;
        p.id = std::move(id);
        p.name = p.id;
        p.settings = *json::parse(settings);
        return p;
    }
    Session s_;
};

TEST_F(DefaultsApplied, CopyrightAndCreatorFillOnlyBlankFields) {
    struct Row {
        std::string photo, fallback, want;
    };
    // A default is trimmed before use, and a field of spaces counts as blank. "  (c) Me  " fills
    // an empty field as "(c) Me", a default of spaces fills nothing, and "(c) Them" is not
    // replaced.
    for (const Row& r : std::initializer_list<Row>{{"", "  (c) Me  ", "(c) Me"},
                                                   {"   ", "(c) Me", "(c) Me"},
                                                   {"", "   ", ""},
                                                   {"(c) Them", "(c) Me", "(c) Them"}}) {
        EXPECT_TRUE(s_.edit_prefs([&](auto& edited) { edited.import.copyright = r.fallback; }));
        EXPECT_TRUE(s_.edit_prefs([&](auto& edited) { edited.import.creator = r.fallback; }));
        auto p = photo(catalog::MediaKind::Image);
        p.meta.copyright = r.photo;
        p.meta.creator = r.photo;
        apply_import_defaults(s_, p);
        EXPECT_EQ(p.meta.copyright, r.want);
        EXPECT_EQ(p.meta.creator, r.want);
    }
}

TEST_F(DefaultsApplied, ThePresetGivesTheStartAndTheImportLook) {
    Preferences{s_}.add_preset(preset("warm", R"({"light":{"exposure":0.7}})"));
    // This preset exists but sets nothing, to tell it apart from an id that no preset has.
    Preferences{s_}.add_preset(preset("nothing", R"({})"));
    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) {
        edited.metadata_presets.push_back({"studio", *json::parse(R"({"city":"Lyon"})")});
    }));
    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) { edited.import.metadata_preset = "STUDIO"; }));

    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) { edited.import.raw_preset = "warm"; }));
    auto raw = photo(catalog::MediaKind::Raw);
    apply_import_defaults(s_, raw);
    EXPECT_EQ(raw.develop->light.exposure, 0.7);
    ASSERT_TRUE(raw.import_look);
    // The look is kept beside the settings and equals them, so the photo counts as unedited
    // although its exposure is 0.7.
    EXPECT_EQ(*raw.import_look, *raw.develop);
    EXPECT_FALSE(raw.is_edited());
    EXPECT_EQ(raw.meta.city, "Lyon");
    // Defaults are a starting point and leave no history step, unlike a preset chosen in the
    // import options.
    EXPECT_TRUE(raw.history.empty());

    // A raw file shown only from its preview counts as not raw.
    auto preview_only = photo(catalog::MediaKind::Raw);
    preview_only.preview_only = "unsupported";
    apply_import_defaults(s_, preview_only);
    // The raw preset is still "warm" at this point, so an exposure of 0 shows that it was passed
    // over.
    EXPECT_EQ(preview_only.develop->light.exposure, 0.0);

    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) { edited.import.raw_preset = "nothing"; }));
    auto unchanged = photo(catalog::MediaKind::Raw);
    apply_import_defaults(s_, unchanged);
    // A preset that changes nothing leaves no import look, and the settings stay the camera
    // defaults.
    EXPECT_FALSE(unchanged.import_look);
    EXPECT_EQ(*unchanged.develop, unchanged.camera_defaults());

    // An id that no preset has is passed over without an error, so deleting a preset does not
    // break later imports.
    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) { edited.import.raw_preset = "deleted later"; }));
    auto missing = photo(catalog::MediaKind::Raw);
    apply_import_defaults(s_, missing);
    EXPECT_FALSE(missing.import_look);
}

TEST_F(DefaultsApplied, PhotosThatStartAlikeShareTheirSettings) {
    Preferences{s_}.add_preset(preset("warm", R"({"light":{"exposure":0.7}})"));
    EXPECT_TRUE(s_.edit_prefs([&](auto& edited) { edited.import.raw_preset = "warm"; }));
    struct Row {
        catalog::MediaKind kind;
        bool lens;                // a lens profile read from the file
        std::size_t shares_with;  // the row whose handle it gets; its own index when new
    };
    // The groups are rows 0, 1 and 5, row 2 alone, and rows 3 and 4. Row 5 returns to the first
    // handle after other starts came between, so remembering just the last one would not be
    // enough.
    const Row rows[] = {
        {catalog::MediaKind::Raw, false, 0},   {catalog::MediaKind::Raw, false, 0},
        {catalog::MediaKind::Raw, true, 2},     // starts with the lens profile on
        {catalog::MediaKind::Image, false, 3},  // no preset for other images
        {catalog::MediaKind::Image, false, 3}, {catalog::MediaKind::Raw, false, 0},
    };
    DefaultSettings shared;
    std::vector<catalog::Photo> photos;
    for (const Row& r : rows) {
        auto alone = photo(r.kind);
        if (r.lens) alone.embedded_lens = develop::EmbeddedLens{};
        // Copied before any defaults are applied, so both photos start equal and differ only in
        // whether the shared object is used.
        auto p = alone;
        apply_import_defaults(s_, alone);
        apply_import_defaults(s_, p, &shared);
        const std::size_t i = photos.size();
        EXPECT_EQ(*p.develop, *alone.develop) << i;
        EXPECT_EQ(p.import_look != nullptr, alone.import_look != nullptr) << i;
        if (p.import_look) {
            // Compares the handles and not the settings: the look and the start are one object.
            EXPECT_EQ(p.import_look, p.develop) << i;
        }
        // Stored before the comparison, because a row that starts a new group names its own index.
        photos.push_back(std::move(p));
        EXPECT_EQ(photos[i].develop, photos[r.shares_with].develop) << i;
        for (std::size_t j = 0; j < i; ++j) {
            // Photos of different groups must not share a handle, or two different starts would
            // have become one.
            if (rows[j].shares_with != r.shares_with) {
                EXPECT_NE(photos[i].develop, photos[j].develop) << i << " " << j;
            }
        }
    }
}

TEST(ImportDefaultsJson, ReadAndWrittenInKeyOrder) {
    auto empty = prefs_from_text(R"({"import":{}})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->import, ImportDefaults{});
    // An unknown key is passed over and the known key after it is still read.
    auto unknown = prefs_from_text(R"({"import":{"future":1,"autoCopy":true}})");
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->import.auto_copy);
    // A key given twice is an error even though each value alone would be valid.
    auto twice = prefs_from_text(R"({"import":{"perCamera":true,"perCamera":false}})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().to_string().find("duplicate field `perCamera`"), std::string::npos)
        << twice.error().to_string();
    // The array form gives the fields by position, in the order in which they are written below.
    // It stops after the third here, and the fields left out do not make it fail.
    auto as_array = prefs_from_text(R"({"import":["P1",true,[{"camera":"X","preset":null}]]})");
    ASSERT_TRUE(as_array);
    EXPECT_EQ(as_array->import.raw_preset, "P1");
    EXPECT_EQ(as_array->import.cameras.size(), 1u);

    const std::string text = to_text(PrefsFile{});
    const auto at = text.find("\"import\": {");
    ASSERT_NE(at, std::string::npos) << text;
    // The block ends at the first closing brace. That works because the default camera list is
    // empty and puts no object of its own inside.
    const std::string block = text.substr(at, text.find('}', at) - at);
    std::string keys;
    // Takes the text after each line break, trims it and adds one space. The blank rest before the
    // closing brace adds a space of its own, which is why the expected text ends in two.
    for (std::size_t i = block.find('\n'); i != std::string::npos; i = block.find('\n', i + 1))
        keys += std::string(base::trim(block.substr(i + 1, block.find('\n', i + 1) - i - 1))) + " ";
    EXPECT_EQ(keys,
              "\"rawPreset\": null, \"perCamera\": false, \"cameras\": [], \"otherPreset\": null, "
              "\"copyright\": \"\", \"creator\": \"\", \"metadataPreset\": null, \"autoFolder\": null, "
              "\"autoCopy\": false, \"autoAlbum\": null  ");
}

}  // namespace
}  // namespace vm::engine::import
