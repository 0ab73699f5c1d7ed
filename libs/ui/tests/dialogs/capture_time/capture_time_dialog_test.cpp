// The Edit Capture Time dialog: the preview line of each mode, the several-photos note, the mode
// buttons with the rows they show, and each mode confirmed.

#include <gtest/gtest.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <engine/render/demo.hpp>
#include <limits>
#include <ui/dialogs/capture_time/capture_time.hpp>

#include "app_frames.hpp"

namespace vm::ui::dialogs::capture_time {
namespace {

using dialogs::capture_time::CaptureTime;

// Covers the dialog from its pure functions up to the catalog. The preview, rounding and note
// functions are called directly with hand-made photos and dialog values. The later tests open the
// dialog in a running app, click its buttons by name, and read back the dialog's mode or the
// capture times held by the session. Photos made here share one import time, which matters when
// there is no capture time to move.
catalog::Photo photo_taken(std::optional<std::string> captured) {
    auto p = catalog::Photo::make(catalog::PhotoId(1), catalog::Source::file("/p/IMG_1.jpg"), "IMG_1.jpg",
                                  "jpeg", 1, 1, "2026-01-02T03:04:05");
    p.captured = std::move(captured);
    return p;
}

TEST(CaptureTimeDialog, PreviewLines) {
    // The capture time that the rows below start from, unless they make their own photo.
    const auto taken = photo_taken("2026-09-30T10:00:00");
    const std::string bad = "Enter a date as YYYY-MM-DD HH:MM:SS";
    struct Row {
        catalog::Photo photo;
        CaptureTime dialog;
        std::string line;
    };
    // The dialog values are mode, time, days, hours, minutes and zone hours, in that order. A time
    // without seconds gets :00 and a bare date means midnight, but 30 February is refused although
    // its shape is right. A mode that is none of the three is treated as a zone change: −2.0 hours
    // moves 10:00 to 08:00.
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
    // −26 × 3,600 = −93,600: the offset is not limited to one day.
    EXPECT_EQ(dialogs::capture_time::zone_seconds(-26.0f), -93'600);
    EXPECT_EQ(dialogs::capture_time::zone_seconds(0.0001389f), 1);  // 0.5 s and a little: half away from zero
    // Converting NaN or an out-of-range float to an integer is undefined in C++, so these inputs
    // need answers of their own: 0 for NaN and the nearest end of the 64-bit range for the rest.
    EXPECT_EQ(dialogs::capture_time::zone_seconds(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(dialogs::capture_time::zone_seconds(std::numeric_limits<float>::infinity()),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(dialogs::capture_time::zone_seconds(-std::numeric_limits<float>::max()),
              std::numeric_limits<std::int64_t>::min());
}

TEST(CaptureTimeDialog, SeveralPhotosNote) {
    // With one photo there is nothing else to move, so the note is empty.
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
    // The app's nodes include the views behind the dialog. Their selected labels are noted before
    // it opens, so that they aren't mistaken for mode buttons later.
    for (const auto& n : f.app.access_nodes())
        if (n.selected == true) behind.push_back(n.label);
    f.open(dialogs::Dialog{CaptureTime{"set", "2026-09-30 14:05:00"}});
    f.frames(2);
    EXPECT_TRUE(f.rect("field:captureTime"));
    f.click("button:captureMode-2");
    // The next line dereferences the dialog, so the test has to stop here if the click closed it.
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.dialog()->get<CaptureTime>().mode, "zone");
    EXPECT_FALSE(f.rect("field:captureTime"));
    // A mode naming none of the three selects no button and shows the Hours row.
    f.open(dialogs::Dialog{CaptureTime{"later", ""}});
    f.frames(2);
    for (const auto& n : f.app.access_nodes()) {
        if (std::ranges::find(behind, n.label) == behind.end()) {
            // Both an empty state and false count as not selected.
            EXPECT_NE(n.selected, std::optional<bool>(true)) << n.label;
        }
    }
    // A click on a mode button also recovers from the unknown mode and brings the time field back.
    f.click("button:captureMode-0");
    EXPECT_EQ(f.dialog()->get<CaptureTime>().mode, "set");
    EXPECT_TRUE(f.rect("field:captureTime"));
}

// Each mode confirmed with OK on two selected photos taken two hours apart: the capture times the catalog
// holds after, and the status line of a refusal (the dialog closes either way).
TEST(CaptureTimeDialog, EachModeConfirmedReachesTheCatalog) {
    struct Row {
        std::string_view what;
        CaptureTime dialog;
        std::string_view after;
        std::string_view status;
    };
    // The photos start at 10:00 and 12:00 on 1 May. Setting the first to 09:00 on 2 May is a move
    // of 23 hours, which takes the second to 11:00 that day. The shift is 24 − 2 + 0.5 = 22.5
    // hours, giving 08:30 and 10:30. The refused row leaves both times as they were.
    const Row rows[] = {
        {"a time set on the active photo moves the other by as much",
         {.mode = "set", .time = "2026-05-02 09:00:00"},
         "2026-05-02T09:00:00 2026-05-02T11:00:00",
         ""},
        {"a shift of days, hours and minutes",
         {.mode = "shift", .time = "", .days = 1, .hours = -2, .minutes = 30},
         "2026-05-02T08:30:00 2026-05-02T10:30:00",
         ""},
        {"time-zone hours",
         {.mode = "zone", .time = "", .zone_hours = -1.5f},
         "2026-05-01T08:30:00 2026-05-01T10:30:00",
         ""},
        {"a time that is not a date is refused",
         {.mode = "set", .time = "soon"},
         "2026-05-01T10:00:00 2026-05-01T12:00:00",
         "invalid parameters for `photo.setCaptureTime`: `soon` is not a date (YYYY-MM-DDTHH:MM:SS)"},
    };
    for (const Row& r : rows) {
        // A fresh session for each row, so one row's move does not add to the next.
        auto s = std::make_unique<engine::Session>();
        for (const char* taken : {"2026-05-01T10:00:00", "2026-05-01T12:00:00"}) {
            // The import time is a month later than the capture times, so a move based on it by
            // mistake would show in the result.
            auto p = catalog::Photo::make(s->new_photo_id(), catalog::Source::file("/p/x.jpg"), "x.jpg",
                                          "jpeg", 1, 1, "2026-06-01T00:00:00");
            p.captured = taken;
            ASSERT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        }
        testing::AppFrames f(std::move(s));
        // The first row's expected times depend on the 10:00 photo being the active one of the
        // two.
        f.select({0, 1});
        f.open(dialogs::Dialog{r.dialog});
        f.click("button:dialogOk");
        EXPECT_EQ(f.dialog(), nullptr) << r.what;
        std::string after;
        // Joins the times in the catalog's own order, with a dash for a photo that has none.
        for (const auto& [id, photo] : f.s().catalog().photos)
            after += (after.empty() ? "" : " ") + photo->captured.value_or("-");
        EXPECT_EQ(after, r.after) << r.what;
        EXPECT_EQ(f.app.state().status, r.status) << r.what;
    }
}

}  // namespace
}  // namespace vm::ui::dialogs::capture_time
