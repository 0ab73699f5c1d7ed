// Settings of other applications applied to a real photo and rendered: the Lightroom sidecar of
// IMG_5910.jpg, the other Lightroom and Camera Raw samples, and a template with radial and brush masks
// refitted to the photo's own aspect. Each patch goes through apply_partial, is storable, and renders;
// every one but a packet of neutral values changes the picture.
#include <gtest/gtest.h>

#include <develop/presets.hpp>
#include <develop/settings.hpp>
#include <engine/session/session.hpp>
#include <formats/crs_masks.hpp>
#include <formats/crs_report.hpp>
#include <formats/lua_settings.hpp>
#include <pipeline/render.hpp>
#include <preview/fs_hooks.hpp>

#include "foreign_support.hpp"
#include "probed_photo.hpp"

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

TEST(ForeignRender, SamplesAndMasksRenderOnTheirPhoto) {
    const auto dir = meta::testing::samples_dir();
    if (!dir) GTEST_SKIP() << "samples folder not found";
    Session s;
    s.with_fs(preview::files::fs_hooks());
    const auto jpeg = (*dir / "jpeg/IMG_5910.jpg").string();
    const auto info = preview::files::fs_hooks().prober(jpeg);
    ASSERT_TRUE(info) << info.error();
    ASSERT_EQ(info->width, 1394u);
    ASSERT_EQ(info->height, 930u);
    const auto id = s.new_photo_id();
    ASSERT_TRUE(s.apply_system(
        catalog::Op{catalog::Op::AddPhoto{test_files::probed_photo(id, jpeg, *info, "2026")}}));
    constexpr std::uint64_t kBox = 128;
    const auto plain = s.render_now(id, kBox, kBox);
    ASSERT_TRUE(plain) << plain.error();

    std::vector<std::pair<std::string, json::Value>> patches;
    for (const char* file : {"xmp/IMG_5910.xmp", "xmp/lr69_crs_full.xmp", "xmp/lrc73_crs_full.xmp",
                             "xmp/acr_cs3_element_form.xmp"}) {
        const auto packet = meta::parse_xmp(formats::foreign_test::text_of(*dir / file));
        ASSERT_TRUE(packet.has_value()) << file;
        auto report = formats::crs::to_partial_report(
            packet->props, &packet->values, formats::crs::PhotoKind::NotRaw, formats::crs::kAssumedAspect);
        patches.emplace_back(file, std::move(report.patch));
    }
    const auto lrtemplate = formats::preset_import::lrtemplate_props(
        formats::foreign_test::text_of(fs::path(VM_ENGINE_FOREIGN_FIXTURES) / "masks.lrtemplate"));
    ASSERT_TRUE(lrtemplate.has_value()) << lrtemplate.error();
    auto masks =
        formats::crs::to_partial_report(lrtemplate->settings.props, &lrtemplate->settings.values,
                                        formats::crs::PhotoKind::NotRaw, formats::crs::kAssumedAspect);
    formats::crs_masks::refit_radials(masks.patch, formats::crs::kAssumedAspect, 1394.0 / 930.0);
    patches.emplace_back("masks.lrtemplate", std::move(masks.patch));

    for (const auto& [what, patch] : patches) {
        const auto settings = develop::presets::apply_partial(develop::DevelopSettings{}, patch, 1.0);
        EXPECT_EQ(develop::find_unstorable(settings), std::nullopt) << what;
        if (what == "masks.lrtemplate") {
            ASSERT_EQ(settings.masks.size(), 2u);
        }
        ASSERT_TRUE(s.set_develop(id, settings, "Import")) << what;
        const auto r = s.render_now(id, kBox, kBox);
        ASSERT_TRUE(r) << what << ": " << r.error();
        // The Lightroom Classic 7.3 packet holds only neutral values: its picture is the unedited one.
        if (what == "xmp/lrc73_crs_full.xmp") {
            EXPECT_EQ(r->image.pixels, plain->image.pixels) << what;
        } else {
            EXPECT_NE(r->image.pixels, plain->image.pixels) << what;
        }
    }
}

}  // namespace
}  // namespace vm::engine
