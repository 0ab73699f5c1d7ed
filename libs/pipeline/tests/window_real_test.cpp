// Windows of real photos stitched together against the whole render: the loupe draws a zoomed view
// this way, so a window must equal its part of the whole picture, near its edges too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <pipeline/render.hpp>
#include <string>
#include <vector>

#include "jpeg_sample.hpp"
#include "raw_source.hpp"

namespace vm::pipeline {
namespace {

using develop::DevelopSettings;

constexpr std::uint64_t kLongSide = 1200;
constexpr std::uint64_t kWindow = 256;

struct Source {
    std::string name;
    RgbImage image;
    SourceInfo info;
};

std::vector<Source> sources() {
    std::vector<Source> out;
    if (auto j = testing::load_jpeg(testing::sample_jpeg()))
        out.push_back({"IMG_5910.jpg", std::move(*j), {}});
    const auto dng = std::filesystem::path(VM_SAMPLES_DIR) / "raw" / "dng" /
                     "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    if (auto r = testing::load_raw_source(dng)) out.push_back({"tinydng DNG", std::move(r->image), r->info});
    return out;
}

// The largest channel difference allowed between a stitched window and the whole render.
constexpr int kMostLevels = 1;

// The settings of each row; the JPEG's 801 rows are no multiple of the fast guided filter's cell.
const struct {
    const char* what;
    void (*edit)(DevelopSettings&);
} kRows[] = {
    {"clarity", [](DevelopSettings& s) { s.effects.clarity = 60; }},
    {"dehaze", [](DevelopSettings& s) { s.effects.dehaze = 50; }},
    {"highlights and shadows", [](DevelopSettings& s) { s.light.highlights = -70, s.light.shadows = 60; }},
    {"every neighbourhood stage",
     [](DevelopSettings& s) {
         s.effects.clarity = -40, s.effects.dehaze = 30, s.effects.texture = 40;
         s.light.highlights = -50, s.light.shadows = 50;
         s.detail.nr_luminance = 60, s.detail.nr_color = 70, s.detail.nr_color_smoothness = 80;
         s.detail.sharpen_amount = 50;
         s.optics.defringe_purple_amount = 10, s.optics.defringe_green_amount = 10;
         develop::Mask m;
         m.id = 1;
         develop::MaskComponent c;
         c.shape = develop::shape::LuminanceRange{0.3, 0.8, 0.1, 0.1};
         m.components.push_back(c);
         m.adjust.clarity = 50, m.adjust.noise = 40, m.adjust.moire = 60;
         s.masks.push_back(m);
     }},
};

// The largest channel difference between the whole render and the same render put together from
// windows of kWindow × kWindow pixels.
int stitched_difference(const Source& src, const DevelopSettings& s) {
    RenderOptions o;
    o.max_width = o.max_height = kLongSide;
    const Rendered full = render(src.image, src.info, s, o);
    int worst = 0;
    for (std::uint64_t y0 = 0; y0 < full.image.height; y0 += kWindow)
        for (std::uint64_t x0 = 0; x0 < full.image.width; x0 += kWindow) {
            const std::uint64_t w = std::min(kWindow, full.image.width - x0),
                                h = std::min(kWindow, full.image.height - y0);
            o.window = PixelWindow{x0, y0, w, h};
            const Rendered part = render(src.image, src.info, s, o);
            EXPECT_EQ(part.image.width, w);
            EXPECT_EQ(part.image.height, h);
            if (part.image.width != w || part.image.height != h) return 256;
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x) {
                    const auto a = part.image.get(x, y), b = full.image.get(x0 + x, y0 + y);
                    worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
                }
        }
    return worst;
}

TEST(WindowReal, StitchedWindowsEqualTheWholeRender) {
    const auto all = sources();
    if (all.empty()) GTEST_SKIP() << "no sample under " << VM_SAMPLES_DIR;
    for (const auto& src : all)
        for (const auto& row : kRows) {
            DevelopSettings s = src.info.raw
                                    ? DevelopSettings::for_raw(src.info.as_shot_temp, src.info.as_shot_tint)
                                    : DevelopSettings{};
            row.edit(s);
            const int worst = stitched_difference(src, s);
            std::cout << src.name << ", " << row.what << ": largest difference " << worst << "\n";
            EXPECT_LE(worst, kMostLevels) << src.name << ", " << row.what;
        }
}

}  // namespace
}  // namespace vm::pipeline
