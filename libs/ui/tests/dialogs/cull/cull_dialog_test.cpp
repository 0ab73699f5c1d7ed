// The Assisted Culling dialog: its scope text and command parameters as tables, then the dialog in
// frames without a window over real sample files: the slider's range, the pick box, and OK running
// the analysis that flags the photos.

#include <gtest/gtest.h>

#include <catalog/model.hpp>
#include <filesystem>
#include <preview/fs_hooks.hpp>
#include <ui/dialogs/cull/cull.hpp>

#include "app_frames.hpp"
#include "probed_photo.hpp"

namespace vm::ui::dialogs::cull {
namespace {

constexpr const char* kCullSamples[] = {"jpeg/immich_portrait_mwg_faces.jpg", "jpeg/exiftool_MWG.jpg",
                                        "jpeg/IMG_5910.jpg"};

std::string cull_sample(const char* name) {
    return (std::filesystem::path(VM_SAMPLES_DIR) / name).string();
}

bool cull_samples_present() {
    for (const char* name : kCullSamples)
        if (!std::filesystem::exists(cull_sample(name))) return false;
    return true;
}

// A library of the sample files, read from disk as an import reads them.
std::unique_ptr<engine::Session> cull_session() {
    auto s = std::make_unique<engine::Session>();
    s->with_fs(preview::files::fs_hooks());
    for (const char* name : kCullSamples) {
        const std::string path = cull_sample(name);
        const auto info = preview::files::fs_hooks().prober(path);
        EXPECT_TRUE(info) << path;
        if (!info) continue;
        auto p = engine::test_files::probed_photo(s->new_photo_id(), path, *info, "2026-01-01T00:00:00");
        EXPECT_TRUE(s->commit("Import", catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
    }
    return s;
}

TEST(CullDialog, ScopeNamesTheSelectionFromTwoPhotosOnInBothLanguages) {
    struct Row {
        std::size_t selected, in_view;
        std::string_view en, fr;
    };
    const Row rows[] = {
        {0, 12, "the 12 photos in view", "les 12 photos affichées"},
        {1, 12, "the 12 photos in view", "les 12 photos affichées"},  // one selected photo is not the scope
        {2, 12, "the 2 selected photos", "les 2 photos sélectionnées"},
        {30, 0, "the 30 selected photos", "les 30 photos sélectionnées"},
    };
    for (const Row& r : rows) {
        kit::i18n::set_language(kit::Locale::En);
        EXPECT_EQ(dialogs::cull::cull_scope(r.selected, r.in_view), r.en);
        kit::i18n::set_language(kit::Locale::Fr);
        EXPECT_EQ(dialogs::cull::cull_scope(r.selected, r.in_view), r.fr);
    }
    kit::i18n::set_language(kit::Locale::En);
}

TEST(CullDialog, RejectBelowIsSentOnlyAboveZero) {
    struct Row {
        Cull d;
        std::optional<double> reject_below;
    };
    const Row rows[] = {
        {{0.0f, true}, std::nullopt},
        {{0.0f, false}, std::nullopt},
        {{1.0f, true}, 1.0},
        {{80.0f, false}, 80.0},
    };
    for (const Row& r : rows) {
        const auto call = dialogs::cull::cull_params(r.d);
        EXPECT_EQ(call.reject_below, r.reject_below) << r.d.reject_below;
        EXPECT_EQ(call.pick_best, std::optional(r.d.pick_best)) << r.d.reject_below;
        EXPECT_EQ(call.ids, std::nullopt);
    }
}

struct CullFrames : testing::AppFrames {
    CullFrames() : AppFrames(cull_session()) {}
    const Cull* cull() const {
        const dialogs::Dialog* d = dialog();
        return d ? d->get_if<Cull>() : nullptr;
    }
    // A press at (x, y) on the slider's row, a move to `to_x` and a release, one step a frame.
    void slide(float x, float y, float to_x) {
        feed.push(kit::input::PointerMove{x, y});
        settle();
        feed.push(kit::input::PointerButton{0, true, 0});
        settle();
        feed.push(kit::input::PointerMove{to_x, y});
        settle();
        feed.push(kit::input::PointerButton{0, false, 0});
        settle();
    }
};

TEST(CullDialog, TheSliderStopsAtEightyAndOkFlagsThePhotosInView) {
    if (!cull_samples_present()) GTEST_SKIP() << "samples not found under " << VM_SAMPLES_DIR;
    CullFrames f;
    ASSERT_TRUE(f.app.run("dialog.cull", json::Value::object()));
    f.frames(2);
    ASSERT_NE(f.cull(), nullptr);
    EXPECT_EQ(*f.cull(), (Cull{0.0f, true}));
    const auto slider = f.rect("field:cullReject");
    ASSERT_TRUE(slider);
    const float y = (slider->min_y + slider->max_y) / 2;
    // Dragged far past its right end: 80, not the 100 the command would take.
    f.slide(slider->min_x + 4, y, slider->max_x + 600);
    ASSERT_NE(f.cull(), nullptr);
    EXPECT_EQ(f.cull()->reject_below, kMaxRejectBelow);
    // Past the left end: 0, nothing rejected.
    f.slide(slider->max_x - 4, y, slider->min_x - 600);
    EXPECT_EQ(f.cull()->reject_below, 0.0f);
    // Whole steps in between.
    f.slide(slider->min_x + 4, y, (slider->min_x + slider->max_x) / 2);
    EXPECT_GT(f.cull()->reject_below, 0.0f);
    EXPECT_LT(f.cull()->reject_below, kMaxRejectBelow);
    EXPECT_EQ(f.cull()->reject_below, std::round(f.cull()->reject_below));

    f.slide(slider->min_x + 4, y, slider->max_x + 600);
    f.click("check:cullPick");
    ASSERT_NE(f.cull(), nullptr);
    EXPECT_EQ(*f.cull(), (Cull{80.0f, false}));

    f.click("button:dialogOk");
    EXPECT_EQ(f.dialog(), nullptr);
    // Every photo in view was scored; those under 80 became rejects, and none became a pick.
    for (const auto& [id, photo] : f.s().catalog().photos) {
        ASSERT_TRUE(photo->analysis) << id.value;
        EXPECT_EQ(photo->flag == catalog::Flag::Reject, photo->analysis->sharpness < 80.0f)
            << id.value << " " << photo->analysis->sharpness;
        EXPECT_NE(photo->flag, catalog::Flag::Pick) << id.value;
    }
    EXPECT_EQ(f.s().undo().back().label, "Assisted Culling");
}

}  // namespace
}  // namespace vm::ui::dialogs::cull
