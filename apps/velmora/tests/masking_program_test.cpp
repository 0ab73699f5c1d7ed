// The Masking panel and the loupe's mask overlay end to end: the built program on a library made from
// sample photos, its tiles, mask rows, swatches, handles, brush and keys driven over the control
// channel, and the masks read back through the engine. Runs without a window and, under Xvfb
// (VM_TEST_WINDOW=1), with its real window; screenshots go to the artifacts.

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

namespace vm::app {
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

TEST(MaskingProgram, TilesRowsSwatchesHandlesBrushAndKeys) {
    MaskLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    MaskRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.ok("ui.set", R"({"view":"detail","tool":""})");
    ASSERT_TRUE(r.wait_for("canvas:image"));
    r.ok("ui.key", R"({"key":"M"})");
    EXPECT_EQ(r.until([&] { return at(r.ui(), {"right"}); },
                      [](const json::Value& v) { return v == json::Value("masking"); }),
              json::Value("masking"));
    ASSERT_TRUE(r.wait_for("maskNew:sky"));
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

}  // namespace
}  // namespace vm::app
