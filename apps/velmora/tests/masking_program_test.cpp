// The Masking panel and the loupe's mask overlay end to end: the built program on a library made from
// sample photos, its tiles, mask rows and their menu, swatches, handles, brush, colour samples, keys and
// the object tool with the scripted segmentation model driven over the control channel, and the masks
// read back through the engine. Runs without a window and, under Xvfb (VM_TEST_WINDOW=1), with its real
// window; screenshots go to the artifacts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "ui_remote.hpp"
#include "x_input.hpp"

namespace vm::app::masking_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Program;

constexpr std::uint64_t kJpegId = 1;
constexpr std::uint64_t kDngId = 2;

using testing::at;

using MaskLibrary = testing::SamplePairLibrary;

struct MaskRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    double value(std::uint64_t id, std::string_view section, std::string_view field) {
        return at(develop(id), {section, field}).number_as_f64();
    }
};

std::vector<json::Value> masks_of(MaskRemote& r) {
    const json::Value m = at(r.develop(kJpegId), {"masks"});
    return m.is_array() ? m.as_array() : std::vector<json::Value>{};
}

std::uint64_t last_mask_id(MaskRemote& r) {
    const auto m = masks_of(r);
    return m.empty() ? 0 : static_cast<std::uint64_t>(at(m.back(), {"id"}).number_as_f64());
}

std::size_t count_masks(MaskRemote& r, std::size_t want) {
    return r.until([&] { return masks_of(r).size(); }, [&](std::size_t n) { return n == want; });
}

// Shows the photo in the loupe and opens the masking panel by its key.
void open_masking(MaskRemote& r) {
    r.ok("ui.set", R"({"view":"detail","tool":""})");
    ASSERT_TRUE(r.wait_for("canvas:image"));
    r.ok("ui.key", R"({"key":"M"})");
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("masking"); }),
              json::Value("masking"));
    ASSERT_TRUE(r.wait_for("maskNew:sky"));
}

// How many new-mask tiles stand in the first row.
std::size_t tile_columns(MaskRemote& r) {
    static constexpr std::array<std::string_view, 5> kFirstTiles{"object", "prompt", "subject", "sky",
                                                                 "background"};
    const auto first = r.wait_for("maskNew:object");
    if (!first) return 0;
    std::size_t n = 0;
    for (std::string_view key : kFirstTiles) {
        const auto box = r.rect_of(fmt::format("maskNew:{}", key));
        if (box && (*box)[1] == (*first)[1]) ++n;
    }
    return n;
}

// The tiles keep their columns when the masks' list grows long enough for the panel to scroll.
TEST(MaskingProgram, TilesKeepTheirColumnsWhenThePanelScrolls) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_NO_FATAL_FAILURE(open_masking(r));
    const std::size_t before = tile_columns(r);
    ASSERT_GE(before, 2u);
    constexpr std::size_t kMasks = 12;
    for (std::size_t i = 1; i <= kMasks; ++i) {
        r.click("maskNew:radial");
        ASSERT_EQ(count_masks(r, i), i);
        EXPECT_EQ(tile_columns(r), before) << "after " << i << " masks";
    }
    r.shot(lib, "masking-many");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MaskingProgram, TilesRowsSwatchesHandlesBrushAndKeys) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    ASSERT_NO_FATAL_FAILURE(open_masking(r));
    r.shot(lib, "masking-empty");

    // "Brush" only arms; "Sky" adds a sky mask and leaves the tool; "Color" adds and arms.
    r.click("maskNew:brush");
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"tool"}); },
                      [](const json::Value& v) { return v == json::Value("brush"); }),
              json::Value("brush"));
    EXPECT_EQ(masks_of(r).size(), 0u);
    r.click("maskNew:sky");
    ASSERT_EQ(count_masks(r, 1), 1u);
    EXPECT_EQ(at(r.ui(), {"tool"}), json::Value("brush"));
    r.click("maskNew:radial");
    ASSERT_EQ(count_masks(r, 2), 2u);
    const std::uint64_t radial = last_mask_id(r);

    // A drag of the radial's axis handle is one journal record and one "Edit Mask" undo step.
    const std::string handle = fmt::format("maskHandle:{}:0:1", radial);
    const auto h = r.wait_for(handle);
    ASSERT_TRUE(h);
    std::size_t records = lib.records();
    r.ok("ui.dragWidget", fmt::format(R"({{"id":"{}","toX":{},"steps":12}})", handle, (*h)[0] + 60.0f));
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Edit Mask"})");
    r.command("edit.redo");

    // A brush stroke of 200 points is one command and one journal record; Alt at release erases.
    r.ok("ui.set", R"({"tool":"brush","brushErase":false})");
    const auto image = r.wait_for("canvas:image");
    ASSERT_TRUE(image);
    records = lib.records();
    const float cx = (*image)[0] + (*image)[2] / 2.0f;
    const float cy = (*image)[1] + (*image)[3] / 2.0f;
    r.ok("ui.drag", fmt::format(R"({{"x":{},"y":{},"toX":{},"toY":{},"steps":200,"alt":true}})", cx - 80.0f,
                                cy, cx + 80.0f, cy + 20.0f));
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records(), records + 1) << "one stroke, one record";
    const auto comps =
        at(r.until([&] { return masks_of(r).back(); },
                   [](const json::Value& m) { return at(m, {"components"}).as_array().size() > 1; }),
           {"components"});
    ASSERT_TRUE(comps.is_array());
    const json::Value stroke = at(comps.as_array().back(), {"shape", "strokes"});
    ASSERT_TRUE(stroke.is_array() && !stroke.as_array().empty()) << json::to_string(comps);
    EXPECT_EQ(at(stroke.as_array()[0], {"erase"}), json::Value(true));
    // One point per frame: the synthetic moves reach the program in as many frames as it draws.
    EXPECT_GE(at(stroke.as_array()[0], {"points"}).as_array().size(), 1u);

    // A linear gradient, its end handle dragged; the green swatch.
    r.ok("ui.set", R"({"tool":""})");
    r.click("maskNew:linear");
    ASSERT_EQ(count_masks(r, 3), 3u);
    const std::string end = fmt::format("maskHandle:{}:0:1", last_mask_id(r));
    const auto e = r.wait_for(end);
    ASSERT_TRUE(e);
    records = lib.records();
    r.ok("ui.dragWidget", fmt::format(R"({{"id":"{}","dy":-40,"steps":8}})", end));
    r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Edit Mask"})");
    r.command("edit.redo");
    r.click("maskOverlayColor:28c846");
    EXPECT_EQ(
        json::to_string(r.until([&] { return at(r.ui(), {"maskOverlayColor"}); },
                                [](const json::Value& v) { return json::to_string(v) == "[40,200,70]"; })),
        "[40,200,70]");
    r.shot(lib, "masking-three-masks");

    // Keys: O switches the overlay; Delete removes the selected mask.
    const json::Value overlay = at(r.ui(), {"maskOverlay"});
    r.ok("ui.key", R"({"key":"O"})");
    EXPECT_NE(r.until([&] { return at(r.ui(), {"maskOverlay"}); },
                      [&](const json::Value& v) { return v != overlay; }),
              overlay);
    r.ok("ui.key", R"({"key":"Delete"})");
    EXPECT_EQ(count_masks(r, 2), 2u);
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MaskingProgram, TheObjectTileOffersTheModelByHandWithoutIt) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path models = lib.home.path / "sam3";
    lib.env.push_back("VELMORA_SAM3_DIR=" + models.string());
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","right":"masking","rightWidth":260})");
    ASSERT_TRUE(r.wait_for("maskNew:object"));
    r.shot(lib, "masking-tiles-260");
    r.click("maskNew:object");
    // The model is missing: the offer opens with the by-hand body (no download source in tests).
    ASSERT_TRUE(r.wait_for("link:samHelp"));
    EXPECT_FALSE(r.rect_of("button:samCancel")) << "no download runs";
    r.shot(lib, "masking-sam-dialog");
    // Its folder button makes the model folder.
    if (r.rect_of("button:samFolder")) {
        r.click("button:samFolder");
        EXPECT_TRUE(r.until([&] { return fs::is_directory(models); }, [](bool b) { return b; }));
    }
    r.ok("ui.dialog.cancel");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

namespace masking_program {

// A widget's centre as a fraction of the displayed photo, as "ui.pointer" takes points.
std::array<double, 2> on_image(MaskRemote& r, std::string_view name) {
    const auto image = r.wait_for("canvas:image");
    const auto w = r.wait_for(name);
    EXPECT_TRUE(image && w) << name;
    if (!image || !w) return {0.5, 0.5};
    return {((*w)[0] + (*w)[2] / 2.0 - (*image)[0]) / (*image)[2],
            ((*w)[1] + (*w)[3] / 2.0 - (*image)[1]) / (*image)[3]};
}

// A press at `from`, moves through `path` and a release, as one "ui.pointer" request; `extra` adds
// modifiers (`,"shift":true`).
std::string pointer_path(std::array<double, 2> from, const std::vector<std::array<double, 2>>& path,
                         std::string_view extra = "") {
    std::string events = fmt::format(R"({{"x":{},"y":{},"kind":"down"}})", from[0], from[1]);
    for (const auto& p : path) events += fmt::format(R"(,{{"x":{},"y":{}}})", p[0], p[1]);
    events += R"(,{"kind":"up"})";
    return fmt::format(R"({{"events":[{}]{}}})", events, extra);
}

json::Value first_shape(MaskRemote& r, std::uint64_t mask) {
    for (const auto& m : masks_of(r))
        if (static_cast<std::uint64_t>(at(m, {"id"}).number_as_f64()) == mask)
            return at(at(m, {"components"}).as_array().at(0), {"shape"});
    return json::Value();
}

std::size_t grown(testing::SamplePairLibrary& lib, MaskRemote& r, std::size_t from) {
    return r.until([&] { return lib.records(); }, [&](std::size_t n) { return n > from; });
}

bool has_button(MaskRemote& r, std::string_view label) {
    const json::Value nodes = at(r.ok("ui.inspect"), {"accessNodes"});
    return std::any_of(nodes.as_array().begin(), nodes.as_array().end(), [&](const json::Value& n) {
        return at(n, {"role"}) == json::Value("button") &&
               at(n, {"label"}) == json::Value(std::string(label));
    });
}

}  // namespace masking_program

TEST(MaskingProgram, PointerDragsOnTheKnobAndBackAndAClickPaintsOnePoint) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","right":"masking","tool":""})");
    r.click("maskNew:radial");
    ASSERT_EQ(count_masks(r, 1), 1u);
    const std::uint64_t radial = last_mask_id(r);
    const json::Value start = masking_program::first_shape(r, radial);

    // The knob turns the ellipse: one journal record and one "Edit Mask" step.
    const auto knob = masking_program::on_image(r, fmt::format("maskHandle:{}:0:5", radial));
    std::size_t records = lib.records();
    r.ok("ui.pointer", masking_program::pointer_path(knob, {{knob[0], knob[1] + 0.05},
                                                            {knob[0] - 0.02, knob[1] + 0.1},
                                                            {knob[0] - 0.05, knob[1] + 0.15}}));
    masking_program::grown(lib, r, records);
    r.settle(4);
    EXPECT_EQ(lib.records(), records + 1);
    const json::Value turned = masking_program::first_shape(r, radial);
    EXPECT_GT(std::abs(at(turned, {"angle"}).number_as_f64()), 10.0) << json::to_string(turned);
    EXPECT_EQ(at(turned, {"rx"}), at(start, {"rx"}));
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Edit Mask"})");
    EXPECT_EQ(masking_program::first_shape(r, radial), start);

    // The centre pin out (the ellipse moves while the button is down) and back to where it was pressed:
    // each update is made from the start shape, so the last one is the start shape, and a drag that changed
    // nothing leaves no undo step and no journal record.
    const auto pin = masking_program::on_image(r, fmt::format("maskPin:{}:0", radial));
    records = lib.records();
    r.ok("ui.pointer", fmt::format(R"({{"events":[{{"x":{},"y":{},"kind":"down"}},{{"x":{},"y":{}}},)"
                                   R"({{"x":{},"y":{}}}]}})",
                                   pin[0], pin[1], pin[0] + 0.05, pin[1], pin[0] + 0.1, pin[1] + 0.05));
    const double start_x = at(start, {"center", "x"}).number_as_f64();
    EXPECT_GT(r.until(
                  [&] {
                      return at(masking_program::first_shape(r, radial), {"center", "x"}).number_as_f64();
                  },
                  [&](double x) { return x > start_x + 0.05; }),
              start_x + 0.05);
    r.ok("ui.pointer", fmt::format(R"({{"events":[{{"x":{},"y":{}}},{{"x":{},"y":{}}},{{"kind":"up"}}]}})",
                                   pin[0] + 0.05, pin[1], pin[0], pin[1]));
    const json::Value back = r.until([&] { return masking_program::first_shape(r, radial); },
                                     [&](const json::Value& v) { return v == start; });
    EXPECT_EQ(json::to_string(back), json::to_string(start));
    r.settle(4);
    EXPECT_EQ(lib.records(), records);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Add Mask"})");
    r.command("edit.redo");

    // A brush click without movement is a stroke of one point; the outline follows the pointer.
    r.ok("ui.set", R"({"tool":"brush","brushErase":false})");
    records = lib.records();
    r.ok("ui.pointer", masking_program::pointer_path({0.3, 0.3}, {}));
    masking_program::grown(lib, r, records);
    EXPECT_EQ(lib.records(), records + 1);
    const auto comps = at(masks_of(r).back(), {"components"}).as_array();
    const json::Value strokes = at(comps.back(), {"shape", "strokes"});
    ASSERT_TRUE(strokes.is_array() && strokes.as_array().size() == 1) << json::to_string(comps.back());
    EXPECT_EQ(at(strokes.as_array()[0], {"points"}).as_array().size(), 1u);
    r.ok("ui.pointer", R"({"events":[{"x":0.55,"y":0.45}]})");
    r.settle(4);
    r.shot(lib, "masking-loupe-pins-handles-brush");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MaskingProgram, ColorTileArmsTheSamplerAndShiftClicksAddUpToFiveSamples) {
    MaskLibrary lib;
    if (!lib.fill(kDngId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","right":"masking","tool":""})");
    r.click("maskNew:colorRange");
    const auto masks = [&] {
        const json::Value m = at(r.develop(kDngId), {"masks"});
        return m.is_array() ? m.as_array() : std::vector<json::Value>{};
    };
    ASSERT_EQ(r.until(masks, [](const auto& m) { return m.size() == 1; }).size(), 1u);
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"tool"}); },
                      [](const json::Value& v) { return v == json::Value("colorRange"); }),
              json::Value("colorRange"));
    const auto samples = [&] {
        const auto m = masks();
        if (m.empty()) return std::size_t{0};
        const json::Value list = at(at(m[0], {"components"}).as_array().at(0), {"shape", "samples"});
        return list.is_array() ? list.as_array().size() : std::size_t{0};
    };
    // A plain click replaces the samples; Shift-clicks add, five at most.
    const std::array<std::array<double, 2>, 7> points{
        {{0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4}, {0.5, 0.5}, {0.6, 0.6}, {0.7, 0.7}, {0.8, 0.3}}};
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t records = lib.records();
        r.ok("ui.pointer", masking_program::pointer_path(points[i], {}, i == 0 ? "" : R"(,"shift":true)"));
        masking_program::grown(lib, r, records);
        EXPECT_EQ(r.until(samples, [&](std::size_t n) { return n == std::min<std::size_t>(i + 1, 5); }),
                  std::min<std::size_t>(i + 1, 5))
            << i;
    }
    // A radial with the colour range subtracted, a brush and a linear: the panel with three masks.
    r.ok("ui.set", R"({"tool":""})");
    r.click("maskNew:radial");
    ASSERT_EQ(r.until(masks, [](const auto& m) { return m.size() == 2; }).size(), 2u);
    r.command("mask.addComponent", R"({"op":"subtract","kind":"colorRange","samples":[[0.2,0.5,0.2]]})");
    r.command("mask.add", R"({"kind":"brush"})");
    r.command("mask.brushStroke", R"({"points":[[0.2,0.7],[0.3,0.75],[0.4,0.7]]})");
    r.click("maskNew:linear");
    ASSERT_EQ(r.until(masks, [](const auto& m) { return m.size() == 4; }).size(), 4u);
    r.command("mask.select", fmt::format(R"({{"id":{}}})", at(masks()[1], {"id"}).number_as_f64()));
    r.settle(4);
    r.shot(lib, "masking-dng-masks-with-subtracted-colour");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MaskingProgram, RowsRenameMoveHideDuplicateInvertAndDelete) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","right":"masking","tool":""})");
    for (const char* kind : {"radial", "linear", "sky"})
        r.command("mask.add", fmt::format(R"({{"kind":"{}"}})", kind));
    ASSERT_EQ(count_masks(r, 3), 3u);
    const std::uint64_t a = static_cast<std::uint64_t>(at(masks_of(r)[0], {"id"}).number_as_f64());
    const std::string row = fmt::format("mask:{}", a);
    const auto name_of_a = [&] {
        for (const auto& m : masks_of(r))
            if (static_cast<std::uint64_t>(at(m, {"id"}).number_as_f64()) == a) return at(m, {"name"});
        return json::Value();
    };

    // The row menu: a right click on the row opens it; each command entry is one journal record.
    const auto open_menu = [&] {
        const auto box = r.wait_for(row);
        ASSERT_TRUE(box);
        r.ok("ui.click", fmt::format(R"({{"x":{},"y":{},"button":"right"}})", (*box)[0] + (*box)[2] / 2,
                                     (*box)[1] + (*box)[3] / 2));
    };
    const auto menu = [&](std::string_view entry) {
        open_menu();
        const std::size_t records = lib.records();
        r.click(fmt::format("maskMenu:{}:{}", a, entry));
        masking_program::grown(lib, r, records);
        EXPECT_EQ(lib.records(), records + 1) << entry;
    };

    // Renames through "Rename…": Enter commits the trimmed name; blanks and Escape send nothing.
    const struct {
        const char* typed;
        const char* key;
        const char* want;
        std::size_t records;
    } renames[] = {
        {"  Glow  ", "Enter", "Glow", 1}, {"   ", "Enter", "Glow", 0}, {"Other", "Escape", "Glow", 0}};
    for (const auto& c : renames) {
        open_menu();
        r.click(fmt::format("maskMenu:{}:rename", a));
        ASSERT_TRUE(r.wait_for(fmt::format("maskRename:{}", a))) << c.typed;
        const std::size_t records = lib.records();
        r.ok("ui.key", R"({"key":"A","ctrl":true})");
        r.ok("ui.key", R"({"key":"Backspace"})");
        r.ok("ui.text", fmt::format(R"({{"text":"{}"}})", c.typed));
        r.ok("ui.key", fmt::format(R"({{"key":"{}"}})", c.key));
        r.until([&] { return r.rect_of(fmt::format("maskRename:{}", a)).has_value(); },
                [](bool open) { return !open; });
        if (c.records > 0) masking_program::grown(lib, r, records);
        r.settle(4);
        EXPECT_EQ(name_of_a(), json::Value(c.want)) << c.typed;
        EXPECT_EQ(lib.records(), records + c.records) << c.typed;
    }

    menu("Move Down");
    EXPECT_EQ(at(masks_of(r)[1], {"id"}).number_as_f64(), static_cast<double>(a));
    menu("Hide Mask");
    EXPECT_EQ(at(masks_of(r)[1], {"visible"}), json::Value(false));
    menu("Invert Mask");
    EXPECT_EQ(at(masks_of(r)[1], {"invert"}), json::Value(true));
    menu("Duplicate and Invert Mask");
    ASSERT_EQ(count_masks(r, 4), 4u);
    menu("delete");
    ASSERT_EQ(count_masks(r, 3), 3u);
    for (const auto& m : masks_of(r)) EXPECT_NE(at(m, {"id"}).number_as_f64(), static_cast<double>(a));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MaskingProgram, KeysArmToolsAndChangeTheBrushAndTheOverlay) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","right":"masking","tool":"","brushSize":0.04,"brushFeather":50})");
    ASSERT_TRUE(r.wait_for("maskNew:sky"));
    const auto ui_until = [&](std::string_view key, const json::Value& want) {
        return r.until([&] { return at(r.ui(), {key}); }, [&](const json::Value& v) { return v == want; });
    };
    // B arms the brush; L and R arm their gradient and add one.
    const struct {
        const char* key;
        const char* tool;
        std::size_t masks;
    } tools[] = {{"B", "brush", 0}, {"L", "linear", 1}, {"R", "radial", 2}};
    for (const auto& t : tools) {
        r.ok("ui.key", fmt::format(R"({{"key":"{}"}})", t.key));
        EXPECT_EQ(ui_until("tool", json::Value(t.tool)), json::Value(t.tool)) << t.key;
        EXPECT_EQ(count_masks(r, t.masks), t.masks) << t.key;
    }
    // [ and ] change the size by a sixth and a fifth; with Shift the feather by 10.
    const auto number = [&](std::string_view key) { return at(r.ui(), {key}).number_as_f64(); };
    const struct {
        const char* key;
        const char* mods;
        const char* field;
        double want;
    } brush[] = {{"]", "", "brushSize", 0.048},
                 {"[", "", "brushSize", 0.04},
                 {"]", R"(,"shift":true)", "brushFeather", 60},
                 {"[", R"(,"shift":true)", "brushFeather", 50}};
    for (const auto& b : brush) {
        r.ok("ui.key", fmt::format(R"({{"key":"{}"{}}})", b.key, b.mods));
        EXPECT_NEAR(
            r.until([&] { return number(b.field); }, [&](double v) { return std::abs(v - b.want) < 1e-4; }),
            b.want, 1e-4)
            << b.key << b.mods;
    }
    // Shift+O moves the overlay colour to the next swatch; O switches the overlay.
    r.ok("ui.set", R"({"maskOverlayColor":[230,30,40],"maskOverlay":true})");
    r.ok("ui.key", R"({"key":"O","shift":true})");
    EXPECT_EQ(
        json::to_string(r.until([&] { return at(r.ui(), {"maskOverlayColor"}); },
                                [](const json::Value& v) { return json::to_string(v) != "[230,30,40]"; })),
        "[40,200,70]");
    r.ok("ui.key", R"({"key":"O"})");
    EXPECT_EQ(ui_until("maskOverlay", json::Value(false)), json::Value(false));

    // A drag on the selected mask's Exposure is one bracket: one journal record, one "Exposure" step.
    ASSERT_TRUE(r.wait_for("slider:exposure"));
    const std::size_t records = lib.records();
    r.ok("ui.dragWidget", R"({"id":"slider:exposure","dx":40,"steps":10})");
    masking_program::grown(lib, r, records);
    r.settle(4);
    EXPECT_EQ(lib.records(), records + 1);
    EXPECT_GT(at(masks_of(r).back(), {"adjust", "exposure"}).number_as_f64(), 0.0)
        << json::to_string(masks_of(r).back());
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Exposure"})");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MaskingProgram, AParkedObjectResumesThroughContinueAndClicksAddPoints) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path models = lib.home.path / "sam3";
    lib.env.push_back("VELMORA_SAM3_DIR=" + models.string());
    lib.env.push_back("VELMORA_SAM3_SCRIPTED=200");
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","right":"masking","tool":""})");
    r.click("maskNew:object");
    // The model is missing: the offer, installed by hand, has "Close" only.
    ASSERT_TRUE(r.wait_for("link:samHelp"));
    EXPECT_TRUE(masking_program::has_button(r, "Close"));
    EXPECT_FALSE(masking_program::has_button(r, "Continue"));
    EXPECT_FALSE(masking_program::has_button(r, "Download"));
    EXPECT_TRUE(masks_of(r).empty());
    // The files put in by hand: the offer shows the installed line and "Continue", which resumes.
    fs::create_directories(models);
    for (const char* f : {"model.safetensors", "vocab.json", "merges.txt"}) std::ofstream(models / f) << "x";
    EXPECT_TRUE(
        r.until([&] { return masking_program::has_button(r, "Continue"); }, [](bool b) { return b; }));
    r.shot(lib, "masking-sam-dialog-installed");
    r.click("button:dialogOk");
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"tool"}); },
                      [](const json::Value& v) { return v == json::Value("object"); }),
              json::Value("object"));
    ASSERT_EQ(count_masks(r, 1), 1u);
    EXPECT_FALSE(r.rect_of("link:samHelp")) << "the dialog closed";

    // A click includes, an Alt-click excludes; the scripted model answers both.
    r.ok("ui.pointer", masking_program::pointer_path({0.4, 0.5}, {}));
    r.settle(4);
    r.ok("ui.pointer", masking_program::pointer_path({0.7, 0.5}, {}, R"(,"alt":true)"));
    const auto shape = [&] {
        const auto m = masks_of(r);
        return m.empty() ? json::Value() : at(at(m[0], {"components"}).as_array().at(0), {"shape"});
    };
    const json::Value answered = r.until(shape, [](const json::Value& s) {
        const json::Value hint = at(s, {"hint"});
        const json::Value exclude = at(s, {"exclude"});
        return hint.is_array() && hint.as_array().size() == 1 && exclude.is_array() &&
               exclude.as_array().size() == 1 && !at(s, {"seg"}).is_null();
    });
    EXPECT_EQ(at(answered, {"hint"}).as_array().size(), 1u) << json::to_string(answered);
    EXPECT_EQ(at(answered, {"exclude"}).as_array().size(), 1u) << json::to_string(answered);
    EXPECT_FALSE(at(answered, {"seg"}).is_null()) << json::to_string(answered);
    r.shot(lib, "masking-object-clicks");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// In the real window, an Object mask clicked, a second one made from its tile and clicked before the
// scripted model has answered the first: each mask keeps its own click and is segmented from it.
TEST(MaskingProgram, TwoObjectMasksClickedBeforeTheModelAnswersKeepTheirClicks) {
    if (!testing::window_run()) GTEST_SKIP() << "needs the real window (VM_TEST_WINDOW=1 under Xvfb)";
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const fs::path models = lib.home.path / "sam3";
    fs::create_directories(models);
    for (const char* f : {"model.safetensors", "vocab.json", "merges.txt"}) std::ofstream(models / f) << "x";
    lib.env.push_back("VELMORA_SAM3_DIR=" + models.string());
    // Long enough for the second mask's click to be queued before the first answer.
    lib.env.push_back("VELMORA_SAM3_SCRIPTED=1500");
    MaskRemote r(lib.start_ui(true));
    ASSERT_TRUE(r.client);
    testing::XInput x("Orvane Kestrane Ruzidav");
    ASSERT_TRUE(x.ok()) << "no X display or window";
    r.ok("ui.set", R"({"view":"detail","right":"masking","tool":""})");
    const float ppp = static_cast<float>(at(r.ok("ui.inspect"), {"pixelsPerPoint"}).number_as_f64());
    ASSERT_GT(ppp, 0.0f);
    const auto centre_of = [&](std::string_view name) {
        const auto box = r.wait_for(name);
        EXPECT_TRUE(box) << name;
        return box ? std::array<float, 2>{ppp * ((*box)[0] + (*box)[2] / 2),
                                          ppp * ((*box)[1] + (*box)[3] / 2)}
                   : std::array<float, 2>{};
    };
    const auto on_photo = [&](double u, double v) {
        const auto image = r.wait_for("canvas:image");
        EXPECT_TRUE(image);
        if (!image) return;
        x.click(ppp * ((*image)[0] + static_cast<float>(u) * (*image)[2]),
                ppp * ((*image)[1] + static_cast<float>(v) * (*image)[3]));
    };
    const double clicked[] = {0.3, 0.7};  // across, both halfway down
    for (std::size_t i = 0; i < std::size(clicked); ++i) {
        const auto tile = centre_of("maskNew:object");
        x.click(tile[0], tile[1]);
        ASSERT_EQ(count_masks(r, i + 1), i + 1);
        ASSERT_EQ(r.until([&] { return at(r.ui(), {"tool"}); },
                          [](const json::Value& v) { return v == json::Value("object"); }),
                  json::Value("object"));
        on_photo(clicked[i], 0.5);
        r.settle(4);
    }
    const auto answered = [&](const std::vector<json::Value>& masks) {
        if (masks.size() != std::size(clicked)) return false;
        for (const auto& m : masks) {
            const json::Value shape = at(at(m, {"components"}).as_array().at(0), {"shape"});
            const json::Value hint = at(shape, {"hint"});
            if (!hint.is_array() || hint.as_array().size() != 1 || at(shape, {"seg"}).is_null()) return false;
        }
        return true;
    };
    std::vector<json::Value> masks = masks_of(r);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered(masks) && std::chrono::steady_clock::now() < until) {
        const json::Value status = r.command("segment.model.status");
        masks = masks_of(r);
        if (answered(masks) || at(status, {"busy"}) == json::Value(false)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.settle(4);
    masks = masks_of(r);
    ASSERT_EQ(masks.size(), std::size(clicked));
    for (std::size_t i = 0; i < std::size(clicked); ++i) {
        SCOPED_TRACE(i + 1);
        const json::Value shape = at(at(masks[i], {"components"}).as_array().at(0), {"shape"});
        const json::Value hint = at(shape, {"hint"});
        ASSERT_TRUE(hint.is_array() && hint.as_array().size() == 1) << json::to_string(shape);
        EXPECT_NEAR(at(hint.as_array()[0], {"x"}).number_as_f64(), clicked[i], 0.01)
            << json::to_string(shape);
        EXPECT_NEAR(at(hint.as_array()[0], {"y"}).number_as_f64(), 0.5, 0.01) << json::to_string(shape);
        EXPECT_FALSE(at(shape, {"seg"}).is_null()) << json::to_string(shape);
    }
    r.shot(lib, "masking-two-object-masks");
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(MaskingProgram, TilesFitNarrowPanelsAndEachOverlayModeIsDrawn) {
    MaskLibrary lib;
    if (!lib.fill(kDngId)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    const std::array<const char*, 10> keys{"object", "prompt",         "subject", "sky",    "background",
                                           "brush",  "luminanceRange", "linear",  "radial", "colorRange"};
    // At the narrowest panel (widths are kept between 250 and 520 points) and at 260 the ten tiles stay
    // inside the panel's frame and never overlap.
    for (const int asked : {180, 260}) {
        r.ok("ui.set", fmt::format(R"({{"view":"detail","right":"masking","rightWidth":{}}})", asked));
        const int width = std::max(asked, 250);  // the panel is drawn 250 points wide at least
        ASSERT_TRUE(r.wait_for("maskNew:colorRange"));
        r.settle(4);
        std::vector<testing::Box> tiles;
        for (const char* key : keys) {
            const auto box = r.rect_of(fmt::format("maskNew:{}", key));
            ASSERT_TRUE(box) << key;
            tiles.push_back(*box);
        }
        // The tiles' frame keeps 24 points on the left and 22 on the right of the panel.
        float left = tiles[0][0];
        float right = tiles[0][0] + tiles[0][2];
        for (const auto& t : tiles) {
            left = std::min(left, t[0]);
            right = std::max(right, t[0] + t[2]);
        }
        EXPECT_LE(right - left, static_cast<float>(width - 46) + 0.5f) << width;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            EXPECT_GE(tiles[i][2], 24.0f) << width << " " << keys[i];
            for (std::size_t j = i + 1; j < tiles.size(); ++j) {
                const bool apart = tiles[i][0] + tiles[i][2] <= tiles[j][0] + 0.5f ||
                                   tiles[j][0] + tiles[j][2] <= tiles[i][0] + 0.5f ||
                                   tiles[i][1] + tiles[i][3] <= tiles[j][1] + 0.5f ||
                                   tiles[j][1] + tiles[j][3] <= tiles[i][1] + 0.5f;
                EXPECT_TRUE(apart) << width << " " << keys[i] << " " << keys[j];
            }
        }
        r.shot(lib, fmt::format("masking-dng-tiles-{}", width));
    }
    // The luminance bar of a luminance range, then the photo under each overlay mode.
    r.ok("ui.set", R"({"rightWidth":300})");
    r.click("maskNew:luminanceRange");
    ASSERT_TRUE(r.wait_for("lumRange:0"));
    r.shot(lib, "masking-dng-luminance-bar");
    for (const char* mode : {"color", "colorOnBw", "imageOnBlack", "imageOnWhite", "whiteOnBlack"}) {
        r.ok("ui.set", fmt::format(R"({{"maskOverlay":true,"maskOverlayMode":"{}"}})", mode));
        EXPECT_EQ(r.until([&] { return at(r.ui(), {"maskOverlayMode"}); },
                          [&](const json::Value& v) { return v == json::Value(mode); }),
                  json::Value(mode));
        r.settle(4);
        r.shot(lib, fmt::format("masking-dng-overlay-{}", mode));
    }
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

}  // namespace
}  // namespace vm::app::masking_program_test
