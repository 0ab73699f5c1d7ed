// A brush stroke added to settings of known compact text: the text made by putting the stroke in is the
// text writing the whole settings gives, in the unit and in the journal records of a library on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <catalog/journal.hpp>
#include <commands/masks/masks_stroke_text.hpp>
#include <depth_sink.hpp>
#include <develop/json.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "parse_json.hpp"

namespace vm::engine {
namespace {

namespace sh = develop::shape;
namespace fs = std::filesystem;
using develop::BrushStroke;
using develop::DevelopSettings;
using develop::Mask;
using develop::MaskComponent;
using develop::MaskOp;

BrushStroke stroke(std::size_t points, std::size_t seed) {
    BrushStroke s;
    for (std::size_t k = 0; k < points; ++k)
        s.points.push_back({0.1 + 0.8 * static_cast<double>(k) / static_cast<double>(points),
                            0.001 * static_cast<double>(seed)});
    return s;
}

MaskComponent brush(std::vector<BrushStroke> strokes, std::optional<std::string> name = std::nullopt) {
    return {std::move(name), MaskOp::Add, false, develop::MaskShape{sh::Brush{std::move(strokes)}}};
}

MaskComponent radial() {
    sh::Radial r;
    r.center = {0.5, 0.5};
    r.rx = 0.2;
    r.ry = 0.1;
    return {std::nullopt, MaskOp::Subtract, true, develop::MaskShape{r}};
}

MaskComponent color_range() {
    sh::ColorRange c;
    c.samples = {{0.1, 0.2, 0.3}, {1e-7, 1e16, -0.5}};
    c.refine = 50;
    return {std::string("Range ]}\"\\"), MaskOp::Intersect, false, develop::MaskShape{c}};
}

Mask mask(std::uint32_t id, std::string name, std::vector<MaskComponent> components) {
    Mask m;
    m.id = id;
    m.name = std::move(name);
    m.components = std::move(components);
    return m;
}

struct Place {
    std::size_t mask;
    std::size_t component;
};

// Where two texts first differ (npos when they are equal): texts of a megabyte are not printed whole.
std::size_t first_difference(std::string_view a, std::string_view b) {
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return x == a.end() && y == b.end() ? std::string_view::npos : static_cast<std::size_t>(x - a.begin());
}

// The settings with `added` at the end of the strokes of the brush at `at`.
DevelopSettings with(DevelopSettings s, Place at, const BrushStroke& added) {
    std::get<sh::Brush>(s.masks[at.mask].components[at.component].shape).strokes.push_back(added);
    return s;
}

TEST(StrokeText, PutInIsTheWholeText) {
    std::vector<BrushStroke> many;
    for (std::size_t i = 0; i < 500; ++i) many.push_back(stroke(50, i));
    BrushStroke odd = stroke(3, 7);
    odd.points.push_back({1e-7, 1e16});
    odd.points.push_back({-0.0, 0.1 + 0.2});
    odd.size = 0.1;
    odd.feather = 0;
    odd.flow = 12.5;
    odd.density = 1e-300;
    odd.erase = true;
    odd.auto_mask = true;

    DevelopSettings big;
    big.masks.push_back(mask(1, "Mask 1", {brush(many)}));

    DevelopSettings mixed;
    mixed.light.exposure = 0.7;
    mixed.masks.push_back(mask(1, "Sky [1]", {radial()}));
    mixed.masks.push_back(mask(2, "Quote \" back \\ brace { } bracket [ ] été",
                               {radial(), brush({stroke(4, 1)}), color_range()}));
    mixed.masks.back().refine = 25;
    mixed.masks.push_back(mask(3, "After", {brush({stroke(2, 2)}, "Named"), brush({})}));
    mixed.spots.push_back(develop::Spot{});

    // Settings whose deepest text is the empty list of strokes: the stroke makes it deeper.
    DevelopSettings flat;
    flat.masks.push_back(mask(1, "Mask 1", {brush({})}));

    const struct {
        const char* name;
        const DevelopSettings& settings;
        Place at;
        BrushStroke added;
    } cases[] = {
        {"500 strokes of 50 points, one more", big, {0, 0}, stroke(50, 500)},
        {"a stroke without points", big, {0, 0}, BrushStroke{}},
        {"a middle mask, its middle component", mixed, {1, 1}, odd},
        {"a named brush", mixed, {2, 0}, stroke(5, 3)},
        {"an empty list of strokes", mixed, {2, 1}, odd},
        {"an empty list, a stroke without points", mixed, {2, 1}, BrushStroke{}},
        {"deeper than before", flat, {0, 0}, odd},
        {"deeper than before, without points", flat, {0, 0}, BrushStroke{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = develop::to_compact(c.settings);
        const std::string whole = develop::to_compact(with(c.settings, c.at, c.added));
        auto put_in = cmd::masks::with_stroke_added(text, catalog::detail::text_levels(text), c.at.mask,
                                                    c.at.component, c.added);
        ASSERT_TRUE(put_in);
        EXPECT_EQ(first_difference(put_in->json, whole), std::string_view::npos);
        EXPECT_EQ(put_in->levels, catalog::detail::text_levels(whole));
    }

    // Places the text does not hold: a shape without strokes, positions past the ends, a cut text.
    const std::string text = develop::to_compact(mixed);
    const std::size_t levels = catalog::detail::text_levels(text);
    EXPECT_FALSE(cmd::masks::with_stroke_added(text, levels, 0, 0, odd));  // a radial shape
    EXPECT_FALSE(cmd::masks::with_stroke_added(text, levels, 3, 0, odd));
    EXPECT_FALSE(cmd::masks::with_stroke_added(text, levels, 1, 3, odd));
    EXPECT_FALSE(
        cmd::masks::with_stroke_added(std::string_view(text).substr(0, text.size() / 2), levels, 2, 1, odd));
}

// Strokes through the command into a library on disk: each journal record holds the settings as writing
// them whole gives (the change and its history step), and the library reopens with every stroke.
TEST(StrokeText, JournalRecordsOfStrokes) {
    std::string pattern = (fs::temp_directory_path() / "vm-strokes-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path lib = root / "Lib.vmlx";
    catalog::PhotoId id;
    DevelopSettings last;
    {
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        id = s.new_photo_id();
        ASSERT_TRUE(s.apply_system(catalog::Op{catalog::Op::AddPhoto{catalog::Photo::make(
            id, catalog::Source::file("/p/1.jpg"), "1.jpg", "jpeg", 3000, 2000, "2026-01-01T00:00:00")}}));
        s.select(Selection::single(id));
        const char* steps[] = {
            R"({"points":[[0.1,0.2],[0.3,0.4]]})",             // a new mask
            R"({"points":[[0.5,0.6]],"size":0.1})",            // into its brush
            R"({"points":[],"erase":true})",                   // no points
            R"({"id":1,"points":[[0.11,0.22]],"flow":33.3})",  // by id
            R"({"id":7,"points":[[0.9,0.9]]})",                // a second mask
            R"({"id":1,"points":[[1e-7,0.5]],"autoMask":true})",
        };
        for (const char* p : steps) {
            SCOPED_TRACE(p);
            ASSERT_TRUE(s.execute("mask.brushStroke", test_json::parse(p)));
            last = *s.develop_of(id);
            std::ifstream in(lib / "catalog.log", std::ios::binary);
            std::string line, record;
            while (std::getline(in, line))
                if (!line.empty()) record = line;
            const catalog::journal::DecodedLine decoded = catalog::journal::decode_line(record);
            ASSERT_EQ(decoded.kind, catalog::journal::DecodedLine::Kind::Record);
            const std::string whole = develop::to_compact(last);
            const std::size_t first = record.find(whole);
            ASSERT_NE(first, std::string::npos);
            EXPECT_NE(record.find(whole, first + whole.size()), std::string::npos);
            EXPECT_EQ(record, catalog::journal::encode_record(decoded.seq, decoded.op));
        }
        ASSERT_EQ(last.masks.size(), 2u);
        ASSERT_EQ(std::get<sh::Brush>(last.masks[0].components[0].shape).strokes.size(), 5u);
    }
    {
        Session s;
        ASSERT_TRUE(s.open_library(lib));
        ASSERT_TRUE(s.develop_of(id));
        EXPECT_EQ(*s.develop_of(id), last);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace vm::engine
