// A library opened from its snapshot answers the commands that read a photo's history as the same
// photos put in memory do: the history list, the settings, the before side pinned at each step, each
// step restored and undone, and the file an export renders after each restore. The snapshot reader
// takes most of each step's settings over from the step before; nothing a command shows may differ.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <catalog/file_store.hpp>
#include <catalog/journal.hpp>
#include <catalog/op.hpp>
#include <engine/export/prepare.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <string>
#include <vector>

#include "../probed_photo.hpp"

// The names stand in a namespace of their own: the test tree compiles this file with the other
// export tests in one unit.
namespace vm::engine::exports::opened_histories {

using formats::exports::ExportOptions;

namespace {

namespace fs = std::filesystem;
using catalog::PhotoId;

const fs::path kJpeg = fs::path(VM_SAMPLES_DIR) / "jpeg/IMG_5910.jpg";
constexpr std::size_t kPhotos = 3;
constexpr std::size_t kSteps = 7;
constexpr const char* kExport = R"({"format":"jpeg","longEdge":96})";

// What step `k` changes over the step before: a slider, a curve, a heal spot, a brush mask, the
// mask's amount, a stroke more on the brush mask twice over; a step of a later photo starts its
// round further on.
develop::DevelopSettings edited(develop::DevelopSettings s, std::size_t k) {
    switch (k % kSteps) {
        case 0:
            s.light.exposure += 0.5;
            break;
        case 1:
            s.curve.master = {{0.0, 0.0}, {0.3, 0.22}, {0.7, 0.8}, {1.0, 1.0}};
            break;
        case 2: {
            develop::Spot spot;
            spot.points = {{0.4, 0.45}};
            spot.size = 0.05;
            s.spots.push_back(spot);
            break;
        }
        case 3: {
            develop::Mask m;
            m.id = s.next_mask_id();
            develop::shape::Brush brush;
            develop::BrushStroke stroke;
            for (int p = 0; p < 30; ++p) stroke.points.push_back({0.2 + 0.02 * p, 0.3 + 0.01 * p});
            stroke.size = 0.08;
            brush.strokes.push_back(stroke);
            m.components.push_back(develop::MaskComponent{std::nullopt, {}, false, brush});
            m.adjust.exposure = -0.75;
            s.masks.push_back(m);
            break;
        }
        case 4:
            if (!s.masks.empty()) s.masks.back().adjust.exposure += 0.5;
            s.light.contrast = 20.0;
            break;
        default:
            if (!s.masks.empty())
                if (auto* brush =
                        std::get_if<develop::shape::Brush>(&s.masks.back().components.front().shape)) {
                    develop::BrushStroke stroke;
                    const double y = 0.35 + 0.1 * static_cast<double>(brush->strokes.size());
                    for (int p = 0; p < 30; ++p) stroke.points.push_back({0.15 + 0.025 * p, y});
                    stroke.size = 0.06;
                    brush->strokes.push_back(stroke);
                }
            break;
    }
    return s;
}

catalog::Catalog photos_with_histories() {
    const auto info = preview::files::fs_hooks().prober(kJpeg.string());
    EXPECT_TRUE(info) << (info ? "" : info.error());
    catalog::Catalog cat;
    for (std::uint64_t i = 1; i <= kPhotos; ++i) {
        catalog::Photo p = test_files::probed_photo(PhotoId{i}, kJpeg.string(), *info, "2026-01-01T00:00:00");
        develop::DevelopSettings s = *p.develop;
        for (std::size_t k = 0; k < kSteps; ++k) {
            s = edited(s, k + i);
            p.history.push_back(
                catalog::HistoryStep{fmt::format("Step {}", k + 1), catalog::make_settings(s)});
        }
        p.develop = p.history.back().settings;
        p.edited = "2026-01-02T00:00:00";
        cat.photos.emplace(p.id, std::make_shared<catalog::Photo>(std::move(p)));
    }
    cat.next_photo = kPhotos + 1;
    return cat;
}

// The library folder with the catalog in its snapshot and an empty log.
void write_library(const fs::path& dir, const catalog::Catalog& cat) {
    fs::create_directories(dir);
    catalog::FsStore store(dir);
    auto written = catalog::journal::store_snapshot(store, 1, cat);
    ASSERT_TRUE(written);
}

// The command's answer as text, or its error prefixed with "error: ".
std::string call(Session& s, const char* command, const std::string& params) {
    auto r = s.execute(command, json::parse(params).value());
    if (!r) return "error: " + r.error().to_string();
    return json::to_string(*r);
}

// The bytes and size of the photo's export at the test's options.
std::string exported(Session& s, PhotoId id) {
    auto options = ExportOptions::from_params(json::parse(kExport).value());
    EXPECT_TRUE(options);
    const PhotoId ids[] = {id};
    auto prepared = prepare_batch(s, ids, *options);
    if (!prepared) return "error: " + prepared.error();
    auto out = prepared->front().run();
    if (!out) return "error: " + out.error();
    return fmt::format("{}x{} ", out->width, out->height) + out->bytes;
}

TEST(OpenedHistories, ALibraryReadFromItsSnapshotAnswersAsThePhotosInMemory) {
    std::string pattern = (fs::temp_directory_path() / "vm-opened-histories-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const catalog::Catalog cat = photos_with_histories();
    ASSERT_NO_FATAL_FAILURE(write_library(root / "Lib.vmlx", cat));

    Session opened;
    ASSERT_TRUE(opened.open_library(root / "Lib.vmlx"));
    Session memory;
    for (const auto& [id, photo] : cat.photos)
        ASSERT_TRUE(memory.apply_system(catalog::Op{catalog::Op::AddPhoto{*photo}}));
    for (Session* s : {&opened, &memory}) s->with_fs(preview::files::fs_hooks());

    // Each session answers the same step of the same script; the answers are compared row by row.
    struct Step {
        const char* command;
        std::string params;  // "export": the photo's export instead of a command
    };
    for (const auto& [id, photo] : cat.photos) {
        const std::string photo_id = fmt::format(R"({{"id":{}}})", id.value);
        std::vector<Step> script = {{"history.list", "{}"}, {"develop.get", photo_id}, {"export", ""}};
        for (std::size_t k = 0; k < kSteps; ++k) {
            const std::string index = fmt::format(R"({{"index":{}}})", k);
            script.push_back(
                {"beforeAfter.setBefore", fmt::format(R"({{"source":"history","index":{}}})", k)});
            script.push_back({"history.restore", index});
            script.push_back({"develop.get", photo_id});
            script.push_back({"export", ""});
            script.push_back({"edit.undo", "{}"});
            script.push_back({"develop.get", photo_id});
        }
        script.push_back({"history.list", "{}"});
        for (Session* s : {&opened, &memory}) s->select(Selection::single(id));
        for (const Step& step : script) {
            const bool is_export = std::string_view(step.command) == "export";
            const std::string a = is_export ? exported(opened, id) : call(opened, step.command, step.params);
            const std::string b = is_export ? exported(memory, id) : call(memory, step.command, step.params);
            const std::string where = fmt::format("photo {} {} {}", id.value, step.command, step.params);
            EXPECT_FALSE(a.starts_with("error: ")) << where << ": " << a;
            EXPECT_EQ(a.size(), b.size()) << where;
            EXPECT_EQ(a, b) << where;
        }
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace vm::engine::exports::opened_histories
