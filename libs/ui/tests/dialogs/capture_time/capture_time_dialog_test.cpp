// The Edit Capture Time dialog: the preview line of each mode, the several-photos note, and the mode
// buttons with the rows they show.

#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <engine/render/demo.hpp>
#include <limits>
#include <ui/dialogs/capture_time/capture_time.hpp>

#include "app_frames.hpp"

namespace vm::ui {
namespace {

using dialogs::capture_time::CaptureTime;

catalog::Photo photo_taken(std::optional<std::string> captured) {
    auto p = catalog::Photo::make(catalog::PhotoId(1), catalog::Source::file("/p/IMG_1.jpg"), "IMG_1.jpg",
                                  "jpeg", 1, 1, "2026-01-02T03:04:05");
    p.captured = std::move(captured);
    return p;
}

TEST(CaptureTimeDialog, PreviewLines) {
    const auto taken = photo_taken("2026-09-30T10:00:00");
    const std::string bad = "Enter a date as YYYY-MM-DD HH:MM:SS";
    struct Row {
        catalog::Photo photo;
        CaptureTime dialog;
        std::string line;
    };
    const Row rows[] = {
        {taken, {"set", "2026-09-30 14:05"}, "IMG_1.jpg: 2026-09-30 10:00:00 → 2026-09-30 14:05:00"},
        {taken, {"set", "2026-09-30"}, "IMG_1.jpg: 2026-09-30 10:00:00 → 2026-09-30 00:00:00"},
        {taken, {"set", "2026-02-30 10:00:00"}, bad},
        {taken, {"set", "yesterday"}, bad},
        // 1 day − 2 h + 30 min = 81,000 s.
        {taken, {"shift", "", 1, -2, 30}, "IMG_1.jpg: 2026-09-30 10:00:00 → 2026-10-01 08:30:00"},
        {taken, {"zone", "", 0, 0, 0, 1.5f}, "IMG_1.jpg: 2026-09-30 10:00:00 → 2026-09-30 11:30:00"},
        {taken, {"other", "", 0, 0, 0, -2.0f}, "IMG_1.jpg: 2026-09-30 10:00:00 → 2026-09-30 08:00:00"},
        // Without a capture time the import time moves.
        {photo_taken(std::nullopt),
         {"shift", "", 0, 1, 0},
         "IMG_1.jpg: 2026-01-02 03:04:05 → 2026-01-02 04:04:05"},
        {photo_taken("not a date"), {"shift", "", 0, 1, 0}, bad},
    };
    for (const auto& r : rows)
        EXPECT_EQ(dialogs::capture_time::capture_preview(r.photo, r.dialog), r.line) << r.dialog.mode;
}

TEST(CaptureTimeDialog, ZoneSecondsRoundAndSaturate) {
    EXPECT_EQ(dialogs::capture_time::zone_seconds(1.5f), 5'400);
    EXPECT_EQ(dialogs::capture_time::zone_seconds(-26.0f), -93'600);
    EXPECT_EQ(dialogs::capture_time::zone_seconds(0.0001389f), 1);  // 0.5 s and a little: half away from zero
    EXPECT_EQ(dialogs::capture_time::zone_seconds(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(dialogs::capture_time::zone_seconds(std::numeric_limits<float>::infinity()),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(dialogs::capture_time::zone_seconds(-std::numeric_limits<float>::max()),
              std::numeric_limits<std::int64_t>::min());
}

TEST(CaptureTimeDialog, SeveralPhotosNote) {
    EXPECT_EQ(dialogs::capture_time::several_photos_note(1), "");
    EXPECT_EQ(dialogs::capture_time::several_photos_note(3),
              "All 3 selected photos move by the same amount.");
    kit::i18n::set_language(kit::Locale::Fr);
    EXPECT_EQ(dialogs::capture_time::several_photos_note(2),
              "Les 2 photos sélectionnées bougent de la même valeur.");
    kit::i18n::set_language(kit::Locale::En);
}

TEST(CaptureTimeDialog, TheModeButtonsChooseTheRow) {
    auto s = std::make_unique<engine::Session>();
    engine::demo::load(*s);
    testing::AppFrames f(std::move(s));
    f.select({0});
    f.frames(2);
    // What the views under the dialog show as selected.
    std::vector<std::string> behind;
    for (const auto& n : f.app.access_nodes())
        if (n.selected == true) behind.push_back(n.label);
    f.open(dialogs::Dialog{CaptureTime{"set", "2026-09-30 14:05:00"}});
    f.frames(2);
    EXPECT_TRUE(f.rect("field:captureTime"));
    f.click("button:captureMode-2");
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.dialog()->get<CaptureTime>().mode, "zone");
    EXPECT_FALSE(f.rect("field:captureTime"));
    // A mode naming none of the three selects no button and shows the Hours row.
    f.open(dialogs::Dialog{CaptureTime{"later", ""}});
    f.frames(2);
    for (const auto& n : f.app.access_nodes()) {
        if (std::ranges::find(behind, n.label) == behind.end()) {
            EXPECT_NE(n.selected, std::optional<bool>(true)) << n.label;
        }
    }
    f.click("button:captureMode-0");
    EXPECT_EQ(f.dialog()->get<CaptureTime>().mode, "set");
    EXPECT_TRUE(f.rect("field:captureTime"));
}

}  // namespace
}  // namespace vm::ui
