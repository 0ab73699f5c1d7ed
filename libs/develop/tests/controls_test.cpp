/*
 * Checks the table of develop controls through functions that take a key: the key leads to a row,
 * the row gives range and default, and a write lands in one field of a DevelopSettings. Keys are
 * either plain, such as light.exposure, or per item, such as pointColor.1.hueShift, which also
 * need that item to exist in the settings. No test leaves state for another, so they can run in
 * any order. The last group covers the JSON descriptions of the same rows and the reading of
 * section names.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <develop/controls.hpp>
#include <json/value.hpp>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace vm::develop {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The lists hold default-constructed items and the rest of the record stays at its defaults. The
// counts decide which indexes a test can read or write.
DevelopSettings with_items(std::size_t point_colors, std::size_t red_eyes) {
    DevelopSettings s;
    s.point_colors.resize(point_colors);
    s.red_eye.resize(red_eyes);
    return s;
}

TEST(ControlTable, RowsInOrderWithSaneRanges) {
    using controls::CONTROLS;
    // Fatal on mismatch, since positions 3 and 76 are read unchecked below. The total has to agree
    // with the section counts at the end of this test, which add up to 115.
    ASSERT_EQ(CONTROLS.size(), 115u);
    EXPECT_EQ(CONTROLS.front().id, "profile.amount");
    EXPECT_EQ(CONTROLS[3].id, "light.exposure");
    EXPECT_EQ(CONTROLS[76].id, "enhance.denoise");
    EXPECT_EQ(CONTROLS.back().id, "crop.angle");
    EXPECT_EQ(controls::INDEXED_CONTROLS.front().id, "pointColor.hueShift");
    EXPECT_EQ(controls::INDEXED_CONTROLS.back().id, "redEye.darken");

    std::set<std::string_view> ids;
    // One slot per Section value, indexed by the enumerator's number. A new section needs a slot
    // here and a count in the expected list, as operator[] checks no bounds.
    std::vector<std::size_t> per_section(16, 0);
    for (const ControlSpec& row : CONTROLS) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        EXPECT_LE(row.min, row.default_value) << row.id;
        EXPECT_LE(row.default_value, row.max) << row.id;
        ++per_section[static_cast<std::size_t>(row.section)];
        // Each row is addressable by its key and drives a field of its own: writing a non-default
        // value changes exactly that row's reading.
        ASSERT_EQ(controls::find(row.id), &row);
        // A new record for each row keeps the other fields at their defaults. In a shared record
        // the maxima written for earlier rows would look like side effects of this one.
        DevelopSettings s;
        ASSERT_TRUE(controls::set(s, row.id, row.default_value));
        EXPECT_EQ(controls::get(s, row.id), row.default_value) << row.id;
        ASSERT_TRUE(controls::set(s, row.id, row.max));
        for (const ControlSpec& other : CONTROLS) {
            if (&other == &row) continue;
            EXPECT_EQ(controls::get(s, other.id), controls::get(DevelopSettings{}, other.id))
                << row.id << " also moved " << other.id;
        }
    }
    // light, curve, color, mixer, bwMix, grading, effects, vignette, grain, detail, optics,
    // geometry, profile, calibration; none in the per-item sections.
    EXPECT_EQ(per_section, (std::vector<std::size_t>{6, 8, 4, 24, 8, 14, 3, 5, 3, 11, 13, 8, 1, 7, 0, 0}));
}

TEST(ControlTable, TableRowsMatchTheSettingsDefaults) {
    // The neutral value of every row is what a new photo holds in that field.
    const DevelopSettings fresh;
    for (const ControlSpec& row : controls::CONTROLS)
        EXPECT_EQ(controls::get(fresh, row.id), row.default_value) << row.id;
    const DevelopSettings one = with_items(1, 0);
    for (const auto& [key, row] : controls::indexed_instances(one))
        EXPECT_EQ(controls::get(one, key), row->default_value) << key;
}

// Finite input is clamped to the row's range: 7.0 becomes 5.0 for exposure, 100 becomes 2000 for
// wb.temp. Non-finite input takes the default whatever its sign, so minus infinity gives 6500 and
// not the minimum.
TEST(ControlTable, SetClampsAndReplacesNonFinite) {
    struct Case {
        const char* key;
        double value;
        double stored;
    } cases[] = {
        {"light.exposure", 7.0, 5.0},
        {"light.exposure", -7.0, -5.0},
        {"light.exposure", 1.25, 1.25},
        {"wb.temp", kNaN, 6500.0},
        {"wb.temp", kInf, 6500.0},
        {"wb.temp", -kInf, 6500.0},
        {"wb.temp", 100.0, 2000.0},
        {"detail.sharpenRadius", 0.0, 0.5},
        {"crop.angle", 50.0, 45.0},
        {"light.exposure", 0.123456789, 0.123456789},  // no snapping to the step
    };
    for (const Case& c : cases) {
        DevelopSettings s;
        s.light.exposure = 2.0;  // a non-default starting value
        // True means that the key was found and a value stored, not that it was stored as given.
        EXPECT_TRUE(controls::set(s, c.key, c.value)) << c.key;
        EXPECT_EQ(controls::get(s, c.key), c.stored) << c.key << " <- " << c.value;
    }
}

// Neighbours of a written field must survive: the mode stays Daylight when temp and tint change,
// and denoise_on stays false when a denoise amount is written.
TEST(ControlTable, WritingTouchesOneField) {
    DevelopSettings s;
    s.wb.mode = WbMode::Daylight;
    s.enhance.denoise_on = false;
    ASSERT_TRUE(controls::set(s, "wb.temp", 5000.0));
    ASSERT_TRUE(controls::set(s, "wb.tint", 10.0));
    ASSERT_TRUE(controls::set(s, "enhance.denoise", 40.0));
    ASSERT_TRUE(controls::set(s, "crop.angle", 3.5));
    DevelopSettings expected;
    expected.wb = {WbMode::Daylight, 5000.0, 10.0};
    expected.enhance.denoise = 40.0;
    expected.enhance.denoise_on = false;
    expected.crop.geometry.angle = 3.5;
    EXPECT_EQ(s, expected);
}

// The range is enforced on writing, not on reading. A caller of get() can meet 9.0 for a control
// that ends at 5.0.
TEST(ControlTable, GetReturnsStoredValueUnclamped) {
    DevelopSettings s;
    s.light.exposure = 9.0;  // as read from JSON: records clamp nothing
    EXPECT_EQ(controls::get(s, "light.exposure"), 9.0);
    EXPECT_EQ(controls::get(s, "curve.split_shadows"), std::nullopt);  // the JSON path is not a key
}

TEST(ControlTable, UnknownKeysChangeNothing) {
    // Matching is exact, so letter case, a trailing space or a bare section prefix all miss.
    // wb.mode is a real field without a row, and in pointColor.1.hueShift.x the field part is
    // hueShift.x, which matches no row even though item 1 exists.
    for (const char* key : {"Light.exposure", "light.exposure ", "", "light", "light.", "wb.mode",
                            "pointColor.0", "pointColor.1.hueShift.x", "mixer.0.hue", "redEye.0.center"}) {
        DevelopSettings s = with_items(2, 1);
        const DevelopSettings before = s;
        EXPECT_EQ(controls::find(key), nullptr) << key;
        EXPECT_EQ(controls::get(s, key), std::nullopt) << key;
        EXPECT_FALSE(controls::set(s, key, 1.0)) << key;
        EXPECT_EQ(s, before) << key;
    }
}

// The key is cut at its first two dots into list, index and field, and the field keeps further
// dots. Only the form is checked, so the unknown list "a" passes. One leading plus and leading
// zeros are accepted in the index; a minus, a space or a second plus is not.
TEST(ControlTable, SplitIndexedKeys) {
    struct Case {
        const char* key;
        bool splits;
        std::string_view list;
        // The index covers the full unsigned 64-bit range: 18446744073709551615 still splits, and
        // one more is refused instead of wrapping to 0.
        std::uint64_t index;
        std::string_view field;
    } cases[] = {
        {"pointColor.2.hueShift", true, "pointColor", 2, "hueShift"},
        {"pointColor.+1.hueShift", true, "pointColor", 1, "hueShift"},
        {"pointColor.007.hueShift", true, "pointColor", 7, "hueShift"},
        {"a.18446744073709551615.b.c", true, "a", 18446744073709551615ull, "b.c"},
        {"a.0.", true, "a", 0, ""},
        {"a.18446744073709551616.b", false, {}, 0, {}},
        {"pointColor.-1.hueShift", false, {}, 0, {}},
        {"pointColor..hueShift", false, {}, 0, {}},
        {"pointColor.+.hueShift", false, {}, 0, {}},
        {"pointColor.++1.hueShift", false, {}, 0, {}},
        {"pointColor.1x.hueShift", false, {}, 0, {}},
        {"pointColor. 1.hueShift", false, {}, 0, {}},
        {"pointColor.1", false, {}, 0, {}},
    };
    for (const Case& c : cases) {
        const auto parts = controls::split_indexed(c.key);
        ASSERT_EQ(parts.has_value(), c.splits) << c.key;
        if (!parts) continue;
        EXPECT_EQ(parts->list, c.list) << c.key;
        EXPECT_EQ(parts->index, c.index) << c.key;
        EXPECT_EQ(parts->field, c.field) << c.key;
    }
}

TEST(ControlTable, PerItemKeys) {
    DevelopSettings s = with_items(2, 1);
    s.point_colors[1].hue_shift = 12.0;

    // The row is found whatever the index; reading and writing need the item.
    EXPECT_EQ(controls::find("pointColor.5.hueShift"), &controls::INDEXED_CONTROLS[0]);
    EXPECT_EQ(controls::get(s, "pointColor.5.hueShift"), std::nullopt);
    const DevelopSettings before = s;
    EXPECT_FALSE(controls::set(s, "pointColor.5.hueShift", 10.0));
    EXPECT_EQ(s, before);

    // Three spellings of one index reach the same item, so two different keys can mean the same
    // field.
    for (const char* key : {"pointColor.1.hueShift", "pointColor.+1.hueShift", "pointColor.01.hueShift"})
        EXPECT_EQ(controls::get(s, key), 12.0) << key;
    EXPECT_TRUE(controls::set(s, "pointColor.1.hueShift", 250.0));
    EXPECT_EQ(s.point_colors[1].hue_shift, 100.0);
    EXPECT_TRUE(controls::set(s, "pointColor.01.lumRange", -3.0));
    EXPECT_EQ(s.point_colors[1].lum_range, 0.0);
    EXPECT_EQ(s.point_colors[0], PointColor{});

    EXPECT_TRUE(controls::set(s, "redEye.0.darken", kNaN));
    EXPECT_EQ(s.red_eye[0].darken, 50.0);
    EXPECT_TRUE(controls::set(s, "redEye.0.pupilSize", 101.0));
    EXPECT_EQ(s.red_eye[0].pupil_size, 100.0);
    EXPECT_EQ(controls::get(s, "redEye.1.darken"), std::nullopt);
    // The pointer leads into an element of the vector in s, so it is valid only until that vector
    // reallocates or the settings go away.
    EXPECT_EQ(controls::indexed_field(s, "redEye.0.pupilSize"), &s.red_eye[0].pupil_size);
    EXPECT_EQ(controls::indexed_field(s, "redEye.0.hueShift"), nullptr);
    EXPECT_EQ(controls::indexed_field(s, "pointColor.0.pupilSize"), nullptr);
}

TEST(ControlTable, IndexedInstancesOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, row] : controls::indexed_instances(with_items(0, 1))) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"redEye.0.pupilSize", "redEye.0.darken"}));

    // The settings are a temporary that ends with this statement, while the keys and row pointers
    // are used after it. The result must therefore not point into the settings.
    const auto all = controls::indexed_instances(with_items(2, 2));
    // The order is by row first, then by item. Eight point color rows for two items fill places 0
    // to 15 and two red eye rows fill 16 to 19, so 17 is pupilSize of the second eye.
    ASSERT_EQ(all.size(), 8u * 2 + 2u * 2);
    EXPECT_EQ(all[0].first, "pointColor.0.hueShift");
    EXPECT_EQ(all[1].first, "pointColor.1.hueShift");
    EXPECT_EQ(all[2].first, "pointColor.0.satShift");
    EXPECT_EQ(all[17].first, "redEye.1.pupilSize");
    EXPECT_EQ(all[19].first, "redEye.1.darken");
    for (const auto& [key, row] : all) EXPECT_EQ(controls::find(key), row) << key;
    EXPECT_TRUE(controls::indexed_instances(DevelopSettings{}).empty());
}

// The row decides the number of decimals and whether positive values get a plus: contrast 12 gives
// +12, splitShadows 25 gives 25. Ties go to the even digit, 2.5 to +2 but 3.5 to +4. Plain zero
// has no sign, while negative zero keeps its minus.
TEST(ControlTable, Format) {
    // The key has to name a row, as the pointer from find() is dereferenced at once.
    auto row = [](const char* key) { return *controls::find(key); };
    struct Case {
        const char* key;
        double value;
        const char* text;
    } cases[] = {
        {"light.contrast", 0.0, "0"},         {"light.contrast", 12.0, "+12"},
        {"light.contrast", -12.0, "-12"},     {"curve.splitShadows", 25.0, "25"},
        {"light.exposure", 0.004, "+0.00"},   {"light.exposure", -0.004, "-0.00"},
        {"detail.sharpenRadius", 1.0, "1.0"}, {"light.contrast", 2.5, "+2"},
        {"light.contrast", 3.5, "+4"},        {"light.contrast", -0.0, "-0"},
        {"light.contrast", kNaN, "NaN"},      {"wb.temp", 6500.0, "6500"},
        {"light.exposure", 1.005, "+1.00"},  // 1.005 is stored as 1.00499999999999989...
        {"light.exposure", 0.125, "+0.12"},  // an exact tie goes to the even digit
        {"light.contrast", 0.4, "+0"},       // the sign follows the value, not the digits
        {"grain.amount", 100.0, "100"},
    };
    for (const Case& c : cases) EXPECT_EQ(row(c.key).format(c.value), c.text) << c.key << " " << c.value;
}

// A reset puts back the fields that have a row and keeps the items themselves, with data such as
// hue and rx that no row drives.
TEST(ControlTable, ResetRowsOfListSections) {
    DevelopSettings s = with_items(2, 1);
    for (PointColor& p : s.point_colors) {
        p.hue = 120.0;  // the sampled colour has no control and stays
        p.hue_shift = 30.0;
        p.range = 10.0;
        p.lum_range = 90.0;
    }
    s.red_eye[0].darken = 80.0;
    s.red_eye[0].pupil_size = 5.0;
    s.red_eye[0].rx = 0.1;
    s.light.exposure = 1.0;

    controls::reset_rows(s, Section::PointColor);
    ASSERT_EQ(s.point_colors.size(), 2u);
    for (const PointColor& p : s.point_colors) {
        PointColor expected;
        expected.hue = 120.0;
        EXPECT_EQ(p, expected);
    }
    EXPECT_EQ(s.red_eye[0].darken, 80.0);

    controls::reset_rows(s, Section::RedEye);
    EXPECT_EQ(s.red_eye[0].darken, 50.0);
    EXPECT_EQ(s.red_eye[0].pupil_size, 50.0);
    EXPECT_EQ(s.red_eye[0].rx, 0.1);

    s.crop.geometry.angle = 4.0;  // the straighten angle sits in the geometry section
    controls::reset_rows(s, Section::Geometry);
    EXPECT_EQ(s.crop.geometry.angle, 0.0);
    EXPECT_EQ(s.light.exposure, 1.0);
}

// ---- JSON descriptions ----

TEST(ControlJson, Descriptions) {
    EXPECT_EQ(json::to_string(controls::to_json(*controls::find("light.exposure"))),
              R"({"decimals":2,"default":0.0,"id":"light.exposure","label":"Exposure","max":5.0,"min":-5.0,)"
              R"("section":"light","step":0.01,"track":{"kind":"centered"}})");
    // Bands count from 0 in the order red, orange, yellow, green, aqua, so orange is 1 and aqua
    // below is 4.
    EXPECT_EQ(json::to_string(controls::to_json(controls::find("mixer.orange.sat")->track)),
              R"({"band":1,"kind":"sat"})");
    EXPECT_EQ(json::to_string(controls::to_json(controls::find("color.saturation")->track)),
              R"({"from":"#7a7a7a","kind":"gradient","to":"#e04a3a"})");
    EXPECT_EQ(json::to_string(controls::to_json(controls::find("bw.aqua")->track)),
              R"({"band":4,"kind":"lum"})");
    EXPECT_EQ(json::to_string(controls::to_json(Section::BwMix)), R"("bwMix")");
}

// A section is read from a string or from a map with exactly one key whose value is null. Names
// are case-sensitive, and a failure says what was found and what was expected.
TEST(ControlJson, SectionReader) {
    struct Case {
        const char* text;
        const char* result;  // a section name or the error message
    } cases[] = {
        {R"("light")", "light"},
        {R"({"redEye":null})", "redEye"},
        {R"("Light")",
         "unknown variant `Light`, expected one of `light`, `curve`, `color`, `mixer`, `bwMix`, `grading`, "
         "`effects`, `vignette`, `grain`, `detail`, `optics`, `geometry`, `profile`, `calibration`, "
         "`pointColor`, `redEye`"},
        {"5", "invalid type: integer `5`, expected string or map"},
        {"[]", "invalid type: sequence, expected string or map"},
        {R"({"light":null,"color":null})", "invalid value: map, expected map with a single key"},
        {"{}", "invalid value: map, expected map with a single key"},
        {R"({"light":1})", "invalid type: integer `1`, expected unit"},
    };
    for (const Case& c : cases) {
        const auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text;
        const auto r = controls::section_from_json(*v);
        EXPECT_EQ(r ? std::string(controls::section_name(*r)) : r.error().message, c.result) << c.text;
    }
}

// Keeps the list's order. Each entry must have an id, as the result of find() is dereferenced
// unchecked.
std::vector<std::string> ids_of(const json::Value& list) {
    std::vector<std::string> ids;
    for (const json::Value& d : list.as_array()) ids.push_back(d.find("id")->as_string());
    return ids;
}

TEST(ControlJson, ControlList) {
    DevelopSettings s = with_items(0, 2);
    s.red_eye[1].darken = 70.0;
    s.wb.temp = 5100.0;

    EXPECT_EQ(ids_of(controls::describe(s, Section::Color)),
              (std::vector<std::string>{"wb.temp", "wb.tint", "color.vibrance", "color.saturation"}));
    // The prefix of an id does not tell its section: enhance.denoise is listed under Detail and
    // crop.angle under Geometry.
    EXPECT_EQ(ids_of(controls::describe(s, Section::Detail)).front(), "enhance.denoise");
    EXPECT_EQ(ids_of(controls::describe(s, Section::Geometry)).back(), "crop.angle");
    EXPECT_EQ(ids_of(controls::describe(s, Section::RedEye)),
              (std::vector<std::string>{"redEye.0.pupilSize", "redEye.1.pupilSize", "redEye.0.darken",
                                        "redEye.1.darken"}));
    EXPECT_TRUE(controls::describe(s, Section::PointColor).as_array().empty());
    // Without a section all rows are described: the 115 plain ones plus two red eye rows for two
    // items, and none for the empty point color list.
    EXPECT_EQ(controls::describe(s, std::nullopt).as_array().size(), 115u + 4u);

    // The element is copied out, because the described list is gone after this statement.
    const json::Value temp = controls::describe(s, Section::Color).as_array()[0];
    EXPECT_EQ(*temp.find("value"), json::Value(5100.0));
    // Place 3 is darken of the second red eye. Its id carries the index, and the description gains
    // the stored value, 70.
    const json::Value darken = controls::describe(s, Section::RedEye).as_array()[3];
    EXPECT_EQ(json::to_string(darken),
              R"({"decimals":0,"default":50.0,"id":"redEye.1.darken","label":"Darken","max":100.0,"min":0.0,)"
              R"("section":"redEye","step":1.0,"track":{"from":"#d0d0d0","kind":"gradient","to":"#101010"},)"
              R"("value":70.0})");
}

}  // namespace
}  // namespace vm::develop
