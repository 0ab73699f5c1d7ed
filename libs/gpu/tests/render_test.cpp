// The GPU render against the processor pipeline on real photos (a JPEG and the tinydng DNG developed
// as the photo sources do it): the final bytes over a table of settings, the intermediate stages read
// back from the card, the masks of every kind, the stage reuse of a view slot, and the edge cases of
// sizes, bands and black results.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <color/perceptual.hpp>
#include <cstdlib>
#include <limits>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/render.hpp>
#include <pipeline/stage_cache.hpp>

#include "cx.hpp"
#include "gpu/finish_block.hpp"
#include "gpu/masks.hpp"
#include "gpu/sampling.hpp"
#include "raw_source.hpp"
#include "render_fixture.hpp"

// Leak checking: the Vulkan driver keeps allocations for a device that lives as long as the process.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its unmangled name, hence the C linkage, and ignores leaks
    // whose stack passes through a module matching the pattern.
    return "leak:libvulkan_lvp.so\n";
}

namespace vm::gpu {
namespace {

using develop::DevelopSettings;
using pipeline::RenderOptions;
using pipeline::RgbImage;
using pipeline::RgbPtr;
using testing::agreement;
using testing::jpeg_source;

// A source with what the render needs to know about it.
struct Source {
    std::string name;
    RgbPtr image;
    pipeline::SourceInfo info;
};

// Loads the DNG at its own size and takes no fit; the render box does the reducing. None when the
// file cannot be loaded, so callers must test the result before use.
std::optional<Source> dng_source() {
    const auto path = std::filesystem::path(VM_SAMPLES_DIR) / "raw" / "dng" /
                      "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    auto raw = pipeline::testing::load_raw_source(path);
    if (!raw) return std::nullopt;
    return Source{"tinydng DNG", std::make_shared<const RgbImage>(std::move(raw->image)), raw->info};
}

// Gathers whichever samples are present, so a test may run on one source or two. The fit applies
// to the JPEG alone. An empty list is the caller's sign to skip.
std::vector<Source> real_sources(std::uint32_t fit) {
    std::vector<Source> out;
    if (auto j = jpeg_source("IMG_5910.jpg", fit)) out.push_back({"IMG_5910.jpg", j, {}});
    if (auto d = dng_source()) out.push_back(std::move(*d));
    if (out.empty()) std::cerr << "note: no sample under " << VM_SAMPLES_DIR << "\n";
    return out;
}

// Gives upper bounds, not an exact size: a 63 × 64 source in a 64 × 64 box stays 63 wide.
RenderOptions box(std::uint64_t w, std::uint64_t h) {
    RenderOptions o;
    o.max_width = w;
    o.max_height = h;
    return o;
}

develop::MaskComponent component(develop::MaskShape shape, develop::MaskOp op = develop::MaskOp::Add,
                                 bool invert = false) {
    develop::MaskComponent c;
    c.shape = std::move(shape);
    c.op = op;
    c.invert = invert;
    return c;
}

// Besides the given exposure, masks built here carry a fixed saturation and clarity change, so a
// render with one also runs those local adjustments. The id must differ between masks of one photo
// where they are addressed by it, as the overlay test does.
develop::Mask mask_of(std::uint32_t id, std::vector<develop::MaskComponent> comps, double exposure) {
    develop::Mask m;
    m.id = id;
    m.components = std::move(comps);
    m.adjust.exposure = exposure;
    m.adjust.saturation = -30;
    m.adjust.clarity = 25;
    return m;
}

// Makes a brush of a single stroke. Tests that need several strokes append the first stroke of
// another brush made here.
develop::shape::Brush brush(std::vector<geom::Point> pts, bool erase = false, bool auto_mask = false,
                            double size = 0.05) {
    develop::BrushStroke s;
    s.points = std::move(pts);
    s.size = size;
    s.erase = erase;
    s.auto_mask = auto_mask;
    develop::shape::Brush b;
    b.strokes.push_back(s);
    return b;
}

// Rows of settings, each a change of the defaults.
struct Row {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each row
    // depends on the settings passed in alone.
    void (*edit)(DevelopSettings&);
};

// Two tests walk this table, one on photos and one on a synthetic grey and black image, and both
// start each row from fresh defaults. Rows are therefore independent, and a new one is covered by
// both tests without further work. The text is what a failing comparison prints.
const Row kRows[] = {
    {"defaults", [](DevelopSettings&) {}},
    {"exposure", [](DevelopSettings& s) { s.light.exposure = 0.8; }},
    {"tone sliders",
     [](DevelopSettings& s) {
         s.light.contrast = 35, s.light.highlights = -60, s.light.shadows = 45, s.light.whites = 20,
         s.light.blacks = -25;
     }},
    {"white balance",
     [](DevelopSettings& s) { s.wb.mode = develop::WbMode::Custom, s.wb.temp = 4200, s.wb.tint = 12; }},
    {"noise reduction",
     [](DevelopSettings& s) { s.detail.nr_luminance = 60, s.detail.nr_color = 50, s.detail.nr_detail = 30; }},
    {"clarity and texture",
     [](DevelopSettings& s) {
         s.effects.clarity = 45, s.effects.texture = -30, s.detail.sharpen_amount = 60;
     }},
    {"dehaze", [](DevelopSettings& s) { s.effects.dehaze = 40; }},
    {"negative dehaze", [](DevelopSettings& s) { s.effects.dehaze = -50; }},
    {"vignette highlight priority",
     [](DevelopSettings& s) {
         s.vignette.amount = -60, s.vignette.highlights = 50, s.vignette.roundness = -40;
     }},
    {"vignette colour priority",
     [](DevelopSettings& s) {
         s.vignette.amount = -40, s.vignette.style = develop::VignetteStyle::ColorPriority;
     }},
    {"vignette paint overlay",
     [](DevelopSettings& s) {
         s.vignette.amount = 50, s.vignette.style = develop::VignetteStyle::PaintOverlay;
     }},
    {"grain", [](DevelopSettings& s) { s.grain.amount = 60, s.grain.roughness = 70, s.grain.seed = 7; }},
    {"curves",
     [](DevelopSettings& s) {
         s.curve.shadows = 30, s.curve.highlights = -20;
         s.curve.red = {{0, 0}, {0.5, 0.6}, {1, 1}};
         s.curve.refine_saturation = 40;
     }},
    {"vibrance and saturation", [](DevelopSettings& s) { s.color.vibrance = 50, s.color.saturation = -25; }},
    {"mixer",
     [](DevelopSettings& s) {
         s.mixer.red = {20, -30, 10};
         s.mixer.blue = {-15, 40, -20};
         s.mixer.green = {0, 25, 0};
     }},
    {"point colours",
     [](DevelopSettings& s) {
         develop::PointColor p;
         p.hue = 30, p.chroma = 0.08, p.lum = 0.6, p.hue_shift = 20, p.sat_shift = -40, p.lum_shift = 10;
         s.point_colors = {p};
     }},
    {"black and white",
     [](DevelopSettings& s) {
         s.treatment = develop::Treatment::Bw, s.bw_mix.red = 30, s.bw_mix.blue = -20;
     }},
    {"grading",
     [](DevelopSettings& s) {
         s.grading.shadows = {220, 30, -10};
         s.grading.highlights = {40, 25, 5};
     }},
    {"calibration",
     [](DevelopSettings& s) {
         s.calibration.red_hue = 20, s.calibration.blue_sat = -30, s.calibration.shadows_tint = 15;
     }},
    {"masks of the five card kinds",
     [](DevelopSettings& s) {
         // Five masks with distinct ids, one shape each, are stacked in one render. Their
         // exposures alternate between brightening and darkening to some extent, so that the
         // combined result depends on more than one mask being applied.
         s.masks.push_back(mask_of(1, {component(develop::shape::Linear{{0.2, 0.5}, {0.8, 0.5}})}, 0.7));
         develop::shape::Radial r{{0.5, 0.5}, 0.3, 0.2, 20, 60, false};
         s.masks.push_back(mask_of(2, {component(r)}, -0.6));
         develop::shape::LuminanceRange lr{0.3, 0.7, 0.1, 0.1};
         s.masks.push_back(mask_of(3, {component(lr)}, 0.5));
         develop::shape::ColorRange cr{{{0.7, 0.05, 0.05}, {0.5, -0.05, -0.08}}, 50};
         s.masks.push_back(mask_of(4, {component(cr)}, 0.4));
         s.masks.push_back(mask_of(5, {component(brush({{0.3, 0.3}, {0.6, 0.4}, {0.7, 0.7}}))}, -0.5));
     }},
    {"local adjustments of every kind",
     [](DevelopSettings& s) {
         // One mask turns on many local sliders together, in addition to the exposure, saturation
         // and clarity that mask_of sets. The amount of 80 also takes the adjustment's strength
         // away from its default.
         auto m = mask_of(9, {component(develop::shape::Radial{{0.45, 0.5}, 0.35, 0.3, 10, 70, false})}, 0.3);
         auto& a = m.adjust;
         a.temp = 30, a.tint = -20, a.contrast = 25, a.highlights = -30, a.shadows = 35, a.whites = 15;
         a.blacks = -20, a.texture = 30, a.dehaze = 25, a.hue = 20, a.sharpness = 40, a.noise = 30;
         a.moire = 50, a.defringe = 40, a.color_hue = 200, a.color_sat = 40, a.amount = 80;
         s.masks.push_back(m);
         // Noise and dehaze appear again with a negative sign, because the first mask covers just
         // the positive side of those sliders.
         auto neg = mask_of(10, {component(develop::shape::Linear{{0.0, 0.0}, {1.0, 1.0}})}, -0.2);
         neg.adjust.noise = -40, neg.adjust.dehaze = -30;
         s.masks.push_back(neg);
     }},
    {"sky mask on the processor",
     [](DevelopSettings& s) { s.masks.push_back(mask_of(6, {component(develop::shape::Sky{})}, -0.8)); }},
    {"crop and straighten",
     [](DevelopSettings& s) {
         s.crop.geometry = {geom::Rect{0.1, 0.05, 0.85, 0.9}, 4.0};
     }},
    {"lens distortion and vertical perspective",
     [](DevelopSettings& s) { s.optics.distortion = 20, s.geometry.vertical = 15; }},
    {"rotated", [](DevelopSettings& s) { s.orientation = geom::Orientation::Rotate90; }},
    {"defringe and a spot on the processor",
     [](DevelopSettings& s) {
         // Defringe, which works on the pixels of the whole frame, is combined with a spot whose
         // source lies at an offset of 0.1, 0.05 from its place.
         s.optics.defringe_purple_amount = 60, s.optics.defringe_green_amount = 40;
         develop::Spot spot;
         spot.points = {{0.4, 0.45}};
         spot.size = 0.04;
         spot.source_offset = geom::Point{0.1, 0.05};
         s.spots.push_back(spot);
     }},
    {"red eyes",
     [](DevelopSettings& s) {
         develop::RedEye e;
         e.center = {0.45, 0.4}, e.rx = 0.05, e.ry = 0.04, e.pupil_size = 60, e.darken = 40;
         e.catchlight = geom::Point{0.46, 0.39};
         s.red_eye.push_back(e);
         // The second eye starts as a copy of the first and differs in its centre, in being a
         // pet's eye and in having no catchlight position, so both settings of those two options
         // are rendered.
         develop::RedEye pet = e;
         pet.center = {0.6, 0.55}, pet.pet = true, pet.catchlight.reset();
         s.red_eye.push_back(pet);
     }},
};

// 1e-4 / ln 2 is about 1.44e-4, rounded up a little. It applies to planes holding logarithms,
// where a relative error in light becomes an absolute one.
constexpr float kStopsTolerance = 1.5e-4f;
constexpr float kMaskTolerance = 1e-5f;

// The worst agreement seen by this process, written at its end.
struct Worst {
    // The starting values are the best possible, so the min and max in expect_agree can only make
    // them worse.
    double within_one = 1.0;
    int max_delta = 0;
    std::size_t renders = 0;
    ~Worst() {
        // Nothing is printed when no render was compared, for example when the tests were skipped
        // for want of a device.
        if (renders > 0)
            std::cout << "GPU against processor over " << renders << " renders: worst share within 1 "
                      << within_one << ", largest difference " << max_delta << "\n";
    }
};
Worst worst;

// Compares one pair of renders and folds the result into the process-wide worst figures. The
// ASSERT returns from this helper, not from the calling test, so a caller that goes on to use the
// GPU result must check it again.
void expect_agree(const pipeline::Rendered& cpu, const std::optional<pipeline::Rendered>& gpu,
                  const std::string& what) {
    ASSERT_TRUE(gpu.has_value()) << what << ": " << last_fallback().value_or("");
    const auto a = agreement(cpu.image, gpu->image);
    worst.within_one = std::min(worst.within_one, a.within_one);
    worst.max_delta = std::max(worst.max_delta, a.max_delta);
    ++worst.renders;
    // Up to one sample in a thousand may be off by more than 1, and none by more than 3. A 96 × 64
    // picture has 24,576 samples, alpha included, so at most 24 of them may differ by 2 or 3.
    EXPECT_GE(a.within_one, 0.999) << what;
    EXPECT_LE(a.max_delta, 3) << what;
}

class GpuRender : public testing::RenderTest {
  protected:
    // n floats of a card buffer.
    std::vector<float> read(const ctx::Buf& b, std::size_t n) {
        // The encoder is fresh and holds no work of its own; it serves to carry the copy back.
        // Asking for more than the buffer's length throws.
        return gpu().finish_and_read(gpu().encoder(), b, n);
    }
};

TEST_F(GpuRender, FinalBytesMatchTheProcessorOverTheSettingsTable) {
    const auto sources = real_sources(320);
    if (sources.empty()) GTEST_SKIP() << "no sample";
    for (const auto& src : sources) {
        for (const auto& row : kRows) {
            DevelopSettings s;
            row.edit(s);
            const auto o = box(320, 320);
            const auto cpu = pipeline::render(*src.image, src.info, s, o);
            // Passing no cache makes each row render from the source, so no stage of an earlier
            // row can hide a mistake in this one.
            expect_agree(cpu, render_photo(src.image, src.info, s, o, nullptr), src.name + ", " + row.what);
        }
    }
}

// Colour operations meet grey (zero chroma) and black pixels, where hue is undefined.
TEST_F(GpuRender, ColourOperationsOnGreyAndBlackPixels) {
    RgbImage im(96, 64);
    for (std::size_t i = 0; i < im.pixels.size(); ++i) {
        // The column sets the brightness, from 0 at column 0 to exactly 1 at column 95. Rows 0 to
        // 15 are black, 16 to 47 grey and 48 to 63 coloured, so each operation meets zero light,
        // zero chroma and ordinary colour in one frame.
        const float v = static_cast<float>(i % 96) / 95.0f;
        const std::size_t row = i / 96;
        im.pixels[i] = row < 16   ? raster::RgbF{0, 0, 0}
                       : row < 48 ? raster::RgbF{v, v, v}
                                  : raster::RgbF{v, 0.5f * v, 0.2f};
    }
    const auto src = std::make_shared<const RgbImage>(std::move(im));
    for (const auto& row : kRows) {
        DevelopSettings s;
        row.edit(s);
        // The box equals the image size, so rows that leave the geometry alone are not resized and
        // the exact greys reach the colour steps.
        const auto o = box(96, 64);
        const auto cpu = pipeline::render(*src, {}, s, o);
        expect_agree(cpu, render_photo(src, {}, s, o, nullptr), std::string("grey and black, ") + row.what);
    }
}

// A sample photo (a path under the samples folder) decoded into the working space, fitted into
// fit × fit; none when it is missing.
RgbPtr sample_photo(const char* relative, std::uint32_t fit) {
    std::ifstream f(std::filesystem::path(VM_SAMPLES_DIR) / relative, std::ios::binary);
    if (!f) return nullptr;
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                          std::istreambuf_iterator<char>());
    codecs::DecodeOptions o;
    // Unlike jpeg_source, this takes a path from the samples root and always fits, and it decodes
    // afresh on each call.
    o.fit = std::pair<std::uint32_t, std::uint32_t>{fit, fit};
    auto d = codecs::decode(bytes, o);
    if (!d) return nullptr;
    return std::make_shared<const RgbImage>(std::move(d->pixels));
}

// Channel curves with saturation refinement on photos in colour and in black and white toned by the
// curves: the refinement has no step where a pixel's saturation before the curves nears 0 (every pixel
// of a black-and-white picture), so the two paths agree there too. The photos are fitted into 400 × 400:
// a frame of one band, rendered without a resize as at any side, and each photo's range of colours and
// of near-grey pixels is kept; the largest difference of every render is the same as at 1200.
TEST_F(GpuRender, ChannelCurvesWithRefinedSaturationOnSevenPhotos) {
    constexpr std::uint32_t kSide = 400;
    const char* const photos[] = {"jpeg/immich_portrait_mwg_faces.jpg",
                                  "jpeg/iptc-staff-photographer-example.jpg",
                                  "jpeg/iptc-agency-photographer-example.jpg",
                                  "jpeg/immich_rating.jpg",
                                  "jpeg/libvips_ultra-hdr_gainmap.jpg",
                                  "gpx/FurnaceCreekInn.jpg",
                                  "faces/skimage_astronaut.png"};
    // Missing photos are passed over one at a time. The test is skipped just when none was found,
    // so a partial set of samples still checks something.
    std::size_t found = 0;
    for (const char* name : photos) {
        const auto src = sample_photo(name, kSide);
        if (!src) continue;
        ++found;
        for (const auto treatment : {develop::Treatment::Color, develop::Treatment::Bw})
            for (const double refine : {0.0, 40.0}) {
                DevelopSettings s;
                s.treatment = treatment;
                // Red is lifted in the middle and blue is lowered, which pulls the channels apart
                // and gives even a black-and-white picture a tint. Each photo is rendered four
                // times: two treatments by two strengths of refinement.
                s.curve.red = {{0, 0}, {0.5, 0.58}, {1, 1}};
                s.curve.blue = {{0, 0}, {0.4, 0.34}, {1, 1}};
                s.curve.refine_saturation = refine;
                const auto o = box(kSide, kSide);
                const auto cpu = pipeline::render(*src, {}, s, o);
                const auto gpu = render_photo(src, {}, s, o, nullptr);
                // Needed before the print below, which reads the GPU image before expect_agree has
                // had a chance to test for it.
                ASSERT_TRUE(gpu.has_value()) << name;
                const std::string what = fmt::format(
                    "{}, {}, refine {}", name,
                    treatment == develop::Treatment::Bw ? "toned black and white" : "colour", refine);
                std::cout << what << ": largest difference " << agreement(cpu.image, gpu->image).max_delta
                          << "\n";
                expect_agree(cpu, gpu, what);
            }
    }
    if (found == 0) GTEST_SKIP() << "no sample under " << VM_SAMPLES_DIR;
}

// Nearly grey pixels, their saturation before the curves on both sides of 1e-6, through channel curves
// with saturation refinement: no step, so the two paths agree however their rounding falls.
TEST_F(GpuRender, RefinedSaturationNearGrey) {
    constexpr std::uint64_t kW = 96, kH = 64;
    const auto src =
        std::make_shared<const RgbImage>(RgbImage::from_fn(kW, kH, [](std::uint64_t x, std::uint64_t y) {
            const float g = 0.02f + 0.6f * static_cast<float>(x) / kW;
            // Red lies g·t above green and blue g·t below it, so the spread between channels
            // doubles every 8 rows while the brightness depends on the column: t is 1e-7 at row 0,
            // 2e-7 at row 8 and 1.6e-6 at row 32.
            const float t = 1e-7f * std::exp2(static_cast<float>(y) / 8.0f);  // 1e-7 to 2.5e-5
            return raster::RgbF{g * (1.0f + t), g, g * (1.0f - t)};
        }));
    // Refinement off is run as well, so a disagreement caused by the curves themselves can be told
    // from one caused by the refinement.
    for (const double refine : {0.0, 40.0}) {
        DevelopSettings s;
        s.curve.red = {{0, 0}, {0.5, 0.62}, {1, 1}};
        s.curve.blue = {{0, 0}, {0.4, 0.3}, {1, 1}};
        s.curve.refine_saturation = refine;
        const auto o = box(kW, kH);
        const auto cpu = pipeline::render(*src, {}, s, o);
        const auto gpu = render_photo(src, {}, s, o, nullptr);
        ASSERT_TRUE(gpu.has_value());
        std::cout << "near grey, refine " << refine << ": largest difference "
                  << agreement(cpu.image, gpu->image).max_delta << "\n";
        expect_agree(cpu, gpu, "near grey, refine " + std::to_string(refine));
    }
}

// A large frame (3000 wide) renders in bands and agrees with the processor.
TEST_F(GpuRender, LargeFrameInBands) {
    auto src = jpeg_source("libvips_ultra-hdr_gainmap.jpg");
    if (!src) GTEST_SKIP() << "sample missing";
    DevelopSettings s;
    s.effects.clarity = 20;
    s.vignette.amount = -30;
    const auto o = box(3000, 2000);
    const auto cpu = pipeline::render(*src, {}, s, o);
    // Guards the point of the test. A sample that came out narrower would allow more rows per band
    // and might no longer be split.
    ASSERT_EQ(cpu.image.width, 3000u);
    // At 3000 wide a band holds 1392 rows, so a taller picture needs at least two and the seam
    // between them is part of the comparison.
    EXPECT_GT(cpu.image.height, render::band_rows(3000));
    expect_agree(cpu, render_photo(src, {}, s, o, nullptr), "3000 wide");
}

// Stage by stage: the card's sampled image, wb/nr image and planes against the processor's cache.
TEST_F(GpuRender, StagesMatchTheProcessorsCache) {
    const auto sources = real_sources(400);
    if (sources.empty()) GTEST_SKIP() << "no sample";
    struct Case {
        const char* what;
        void (*edit)(DevelopSettings&);
    };
    const Case cases[] = {
        {"affine",
         [](DevelopSettings& s) {
             // Highlights, clarity, texture and dehaze are on together so that the optional planes
             // exist and are compared. The crop is tilted by -3 degrees but has no lens or
             // perspective change, unlike the next case.
             s.crop.geometry = {geom::Rect{0.05, 0.1, 0.9, 0.95}, -3.0};
             s.light.highlights = -40, s.effects.clarity = 30, s.effects.texture = 20, s.effects.dehaze = 30;
             s.detail.nr_luminance = 40, s.detail.nr_color = 40, s.wb.mode = develop::WbMode::Custom,
             s.wb.temp = 5200;
             s.masks.push_back(mask_of(1, {component(develop::shape::Linear{{0.1, 0.1}, {0.9, 0.9}})}, 0.2));
             s.masks.back().adjust.moire = 40;
         }},
        {"warped",
         [](DevelopSettings& s) {
             // Neither texture nor dehaze is set here, so those planes should be absent on both
             // sides, which the last checks of the loop test.
             s.optics.distortion = -25, s.geometry.vertical = -10, s.geometry.horizontal = 8;
             s.light.shadows = 50, s.effects.clarity = -20;
         }},
    };
    for (const auto& src : sources) {
        for (const auto& c : cases) {
            const std::string what = src.name + ", " + c.what;
            DevelopSettings s;
            c.edit(s);
            const auto o = box(400, 400);
            // The two paths get a cache each, so neither can pick up stages the other has left.
            pipeline::StageCache cpu_cache(2), gpu_cache(2);
            (void)pipeline::render_cached(src.image, src.info, s, o, cpu_cache);
            ASSERT_TRUE(render_photo(src.image, src.info, s, o, &gpu_cache)) << what;
            const auto eff = s.effective();
            // The plan is worked out from the effective settings. Its geometry key finds the
            // processor's entry, and its width and height give the number of values to read back.
            const auto plan = pipeline::plan(*src.image, src.info, *eff, o);
            const auto ce = cpu_cache.lookup(src.image, plan.geometry_key);
            const auto ge = stages_of(gpu_cache)->entries();
            ASSERT_TRUE(ce.has_value()) << what;
            // One render into an empty slot leaves one entry, so front() is the entry just made.
            ASSERT_EQ(ge.size(), 1u) << what;
            const auto& g = ge.front();
            const std::size_t n = plan.width * plan.height;
            const auto rgb = [](const RgbImage& im) {
                std::vector<float> v(im.pixels.size() * 3);
                // Treats the pixels as tightly packed float triples, 4 bytes per value, which is
                // also the order in which the card's image is read back.
                std::memcpy(v.data(), static_cast<const void*>(im.pixels.data()), v.size() * 4);
                return v;
            };
            const auto plane = [](const pipeline::PlanePtr& p) {
                return std::vector<float>(p->pixels.begin(), p->pixels.end());
            };
            testing::expect_close(read(*g.sampled, 3 * n), rgb(*ce->sampled), what + " sampled");
            testing::expect_close(read(*g.wbnr, 3 * n), rgb(*ce->lin), what + " wb/nr");
            // Log-luminance planes are in stops: rel 1e-4 of linear light is 1e-4 / ln 2 stops.
            const auto stops = [&](const ctx::Buf& b, const pipeline::PlanePtr& p, const std::string& name) {
                testing::expect_close(read(b, n), plane(p), what + " " + name, 1e-4f, kStopsTolerance);
            };
            stops(*g.planes.log_lum, ce->planes.log_l, "log luminance");
            const auto& cp = ce->planes;
            if (cp.base.plane) stops(*g.planes.base.buf, cp.base.plane, "base");
            if (cp.clarity.plane) stops(*g.planes.clar.buf, cp.clarity.plane, "clarity");
            if (cp.texture.plane) stops(*g.planes.tex.buf, cp.texture.plane, "texture");
            if (cp.dark.plane) {
                testing::expect_close(read(*g.planes.dark, n), plane(cp.dark.plane), what + " dark");
                // The airlight is a single number kept beside the plane, so it has its own check,
                // within 1e-4 of the processor's value.
                EXPECT_NEAR(g.planes.dark_airlight, cp.dark_airlight, 1e-4f * cp.dark_airlight) << what;
            }
            if (cp.chroma)
                testing::expect_close(read(*g.planes.chroma.buf, 3 * n), rgb(*cp.chroma), what + " chroma");
            // A plane made by one path and not by the other fails here, including a needless one
            // on the card that the comparisons above would pass over.
            EXPECT_EQ(!cp.base.plane, !g.planes.base.buf) << what;
            EXPECT_EQ(!cp.clarity.plane, !g.planes.clar.buf) << what;
            EXPECT_EQ(!cp.texture.plane, !g.planes.tex.buf) << what;
            EXPECT_EQ(!cp.dark.plane, !g.planes.dark) << what;
        }
    }
}

TEST_F(GpuRender, ReuseFollowsTheStageKeys) {
    auto src = jpeg_source("IMG_5910.jpg", 300);
    if (!src) GTEST_SKIP() << "sample missing";
    pipeline::StageCache cache(2);
    DevelopSettings s;
    s.effects.clarity = 30, s.light.shadows = 20, s.effects.dehaze = 20, s.effects.texture = 10;
    const auto o = box(300, 300);
    // Copies the newest entry out, so e1 to e3 keep describing their own render while the cache
    // moves on. Entries run from oldest to newest, hence back().
    const auto last = [&] { return stages_of(cache)->entries().back(); };
    ASSERT_TRUE(render_photo(src, {}, s, o, &cache));
    const auto e1 = last();
    // The later comparisons say nothing if a plane is missing, since two empty buffers are equal
    // too, so all four must exist first.
    ASSERT_TRUE(e1.planes.base.buf && e1.planes.clar.buf && e1.planes.tex.buf && e1.planes.dark);

    // Exposure is applied after the cached stages. The same entry serves again, and every buffer
    // compared below is the same one as before.
    s.light.exposure = 0.5;
    ASSERT_TRUE(render_photo(src, {}, s, o, &cache));
    const auto e2 = last();
    EXPECT_EQ(stages_of(cache)->entries().size(), 1u);
    EXPECT_EQ(e2.sampled, e1.sampled);
    EXPECT_EQ(e2.wbnr, e1.wbnr);
    EXPECT_EQ(e2.planes.log_lum, e1.planes.log_lum);
    EXPECT_EQ(e2.planes.base.buf, e1.planes.base.buf);
    EXPECT_EQ(e2.planes.clar.buf, e1.planes.clar.buf);
    EXPECT_EQ(e2.planes.tex.buf, e1.planes.tex.buf);
    EXPECT_EQ(e2.planes.dark, e1.planes.dark);

    // White balance sits between sampling and the planes, so the sampled image is kept while the
    // balanced image and what is derived from it are made anew.
    s.wb.mode = develop::WbMode::Custom, s.wb.temp = 4300;
    ASSERT_TRUE(render_photo(src, {}, s, o, &cache));
    const auto e3 = last();
    EXPECT_EQ(e3.sampled, e1.sampled);
    EXPECT_NE(e3.wbnr, e1.wbnr);
    EXPECT_NE(e3.planes.log_lum, e1.planes.log_lum);
    EXPECT_NE(e3.planes.base.buf, e1.planes.base.buf);
    EXPECT_NE(e3.planes.dark, e1.planes.dark);

    // Three crops in turn: the first one's entry is evicted and sampled again.
    const geom::Rect crops[] = {{0.0, 0.0, 0.8, 0.8}, {0.1, 0.1, 0.9, 0.9}, {0.2, 0.2, 1.0, 1.0}};
    std::vector<GpuStages::Entry> made;
    for (const auto& r : crops) {
        s.crop.geometry = {r, 0.0};
        ASSERT_TRUE(render_photo(src, {}, s, o, &cache));
        made.push_back(last());
    }
    const auto kept = stages_of(cache)->entries();
    // The cache holds two entries, so the uncropped one and the first crop have gone, and the
    // second and third crops remain in that order.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].geometry_key, made[1].geometry_key);
    EXPECT_EQ(kept[1].geometry_key, made[2].geometry_key);
    s.crop.geometry = {crops[0], 0.0};
    ASSERT_TRUE(render_photo(src, {}, s, o, &cache));
    EXPECT_EQ(last().geometry_key, made[0].geometry_key);
    // The key matches the earlier render but the buffer does not, which shows that the image was
    // sampled again and not found.
    EXPECT_NE(last().sampled, made[0].sampled);
    EXPECT_GT(stages_of(cache)->bytes(), 0u);
}

// A drag with dehaze on, on the GPU: the whole-frame airlight is measured once and found again in the
// slot's cache while the exposure moves, and the pictures equal those rendered without a cache.
TEST_F(GpuRender, DehazeAirlightIsFoundAgainInTheSlotsCache) {
    auto src = jpeg_source("IMG_5910.jpg", 300);
    if (!src) GTEST_SKIP() << "sample missing";
    pipeline::StageCache cache(2);
    DevelopSettings s;
    s.effects.dehaze = 30;
    const auto o = box(300, 300);
    for (const double exposure : {0.0, 0.3, 0.6}) {
        s.light.exposure = exposure;
        // The counter keeps rising over the cache's life, so the difference across one render is
        // what counts. The render without a cache cannot add to it.
        const std::uint64_t hits = cache.airlight_hits();
        const auto cached = render_photo(src, {}, s, o, &cache);
        const auto plain = render_photo(src, {}, s, o, nullptr);
        ASSERT_TRUE(cached && plain) << exposure;
        // The first pass has nothing to find and gives 0 hits; the two exposure changes after it
        // give 1 each.
        EXPECT_EQ(cache.airlight_hits() - hits, exposure == 0.0 ? 0u : 1u) << exposure;
        // Compared byte for byte with no tolerance: both pictures come from the card, so a
        // remembered airlight must not change anything.
        EXPECT_EQ(cached->image.pixels, plain->image.pixels) << exposure;
    }
}

// A slot's GPU stage bytes: none before a GPU render (and asking makes no GpuStages) or while the
// extension slot holds something else; after one, what its GpuStages hold, the source included.
TEST_F(GpuRender, StageBytesOfASlot) {
    // The image is black, and its 3,072 pixels stay under the 4,096 at which an all-black GPU
    // result is turned down. A larger one would leave no render to measure.
    const auto src = std::make_shared<const pipeline::RgbImage>(64, 48);
    pipeline::StageCache cache(2);
    EXPECT_EQ(stage_bytes(cache), 0u);
    // Checked after stage_bytes has been asked, to show that the question itself did not create
    // the stages.
    EXPECT_EQ(peek_stages(cache), nullptr);
    *cache.extension<int>() = 7;
    // The slot now holds an int, which must read as no stages and not be taken for them. The
    // render below then puts its own stages in the slot.
    EXPECT_EQ(stage_bytes(cache), 0u);
    DevelopSettings s;
    s.light.exposure = 1.0;
    (void)render_photo(src, {}, s, box(64, 48), &cache);
    const auto stages = peek_stages(cache);
    ASSERT_NE(stages, nullptr);
    ASSERT_EQ(stages->entries().size(), 1u);
    EXPECT_EQ(stage_bytes(cache), stages->bytes());
    // Rendered at its own size, the uploaded source serves as the sampled image and is counted once;
    // then the white-balanced image (three floats per pixel) and its log luminance (one).
    constexpr std::uint64_t n = 64 * 48;
    // With n at 3,072 this is 4 × 21,504 = 86,016 bytes. A second copy of the source would add
    // 36,864 and fail the check.
    EXPECT_EQ(stage_bytes(cache), 4 * (3 * n + 3 * n + n));
    stages->clear();
    EXPECT_EQ(stage_bytes(cache), 0u);
}

TEST_F(GpuRender, SecondRenderOfTheSameSizeAllocatesNoBuffer) {
    auto src = jpeg_source("IMG_5910.jpg", 320);
    if (!src) GTEST_SKIP() << "sample missing";
    DevelopSettings s;
    s.effects.clarity = 30, s.detail.nr_luminance = 30, s.effects.dehaze = 15;
    s.masks.push_back(mask_of(1, {component(develop::shape::Linear{{0.2, 0.5}, {0.8, 0.5}})}, 0.7));
    const auto o = box(320, 320);
    ASSERT_TRUE(render_photo(src, {}, s, o, nullptr));
    // The first render has filled the pool by now. The second has no cache and repeats the whole
    // render, so an unchanged figure means that its buffers came from the pool.
    const auto before = memory().allocated;
    s.light.exposure = 0.3;
    ASSERT_TRUE(render_photo(src, {}, s, o, nullptr));
    EXPECT_EQ(memory().allocated, before);
}

TEST(FinishBlock, AuxLayoutAndWords) {
    DevelopSettings s;
    const pipeline::geometry::Frame frame =
        pipeline::geometry::Frame::with_lens(300, 200, s, true, std::nullopt);
    auto p = pipeline::FinishParams::make(s, frame, {}, 300, 200, 300.0, 1.0f, pipeline::OutputSpace::Srgb);
    // Two rows of 21 floats add 42 to the aux data. In both layouts below word 3 plus 42 equals
    // its size: 8201 + 42 = 8243, and 11273 + 42 = 11315.
    const std::vector<std::array<float, 21>> rows(2, std::array<float, 21>{});
    auto b = params::finish_block(p, rows, {});
    EXPECT_EQ(b.words.size(), 214u);
    EXPECT_EQ(b.aux.size(), 8243u);
    EXPECT_EQ(b.words[3], 8201u);
    EXPECT_EQ(b.words[4], 4104u);
    EXPECT_EQ(b.words[5], 8201u);
    EXPECT_EQ(b.words[211], 0u);
    EXPECT_EQ(std::bit_cast<float>(b.words[212]), 1.0f);
    // With default settings words 164 to 175 are all zero. Word 171 among them is the one that
    // carries the vignette style further down.
    EXPECT_EQ(b.words[164], 0u);
    for (std::size_t i = 165; i <= 175; ++i) EXPECT_EQ(b.words[i], 0u) << i;

    s.curve.shadows = 20;
    // Ten point colours are given, more than the block takes: word 50 comes out as 8 and the last
    // two are dropped.
    for (int i = 0; i < 10; ++i) {
        develop::PointColor pc;
        pc.hue_shift = 10 + i;
        s.point_colors.push_back(pc);
    }
    p = pipeline::FinishParams::make(s, frame, {}, 300, 200, 300.0, 1.0f, pipeline::OutputSpace::AdobeRgb);
    b = params::finish_block(p, rows, {});
    EXPECT_EQ(b.aux.size(), 11315u);
    EXPECT_EQ(b.words[3], 11273u);
    EXPECT_EQ(b.words[6], 1u);
    EXPECT_EQ(b.words[50], 8u);
    // Point colours start at word 51 and take ten words each, so the fourth value of the eighth
    // one is at 51 + 70 + 3 = 124.
    EXPECT_EQ(std::bit_cast<float>(b.words[51 + 7 * 10 + 3]), p.ops.points[7].k[3]);
    EXPECT_EQ(b.words[211], 1u);
    // Adobe RGB's gamma is 563/256, which a float holds exactly, so comparing for equality is
    // sound.
    EXPECT_EQ(std::bit_cast<float>(b.words[212]), 2.19921875f);

    // The codes do not follow the order of the list, so each style is paired with its number
    // explicitly.
    const std::pair<develop::VignetteStyle, std::uint32_t> styles[] = {
        {develop::VignetteStyle::HighlightPriority, 1},
        {develop::VignetteStyle::ColorPriority, 0},
        {develop::VignetteStyle::PaintOverlay, 2}};
    for (const auto& [style, code] : styles) {
        DevelopSettings v;
        v.vignette.amount = -20, v.vignette.style = style;
        auto q =
            pipeline::FinishParams::make(v, frame, {}, 300, 200, 300.0, 1.0f, pipeline::OutputSpace::Srgb);
        EXPECT_EQ(params::finish_block(q, {}, {}).words[171], code);
    }
}

TEST(FinishBlock, BandsOfTheFinish) {
    // The figures fit a budget of 2^22 pixels per band, rounded down to a multiple of 16 rows.
    // 4194304 / 3000 is 1398, which gives 1392. At 300000 wide just 13 rows would fit, and the
    // floor of 16 applies. A width of 0 counts as 1 and does not divide by zero.
    EXPECT_EQ(render::band_rows(3000), 1392u);
    EXPECT_EQ(render::band_rows(300000), 16u);
    EXPECT_EQ(render::band_rows(0), 4194304u);
    EXPECT_EQ(render::band_rows(4096), 1024u);
}

TEST_F(GpuRender, OrientationMapsAreExact) {
    // The six numbers read as two rows that take an output position to a source position: x = -y +
    // 2 and y = x. The output's top left corner therefore comes from (2, 0), the source's top
    // right.
    EXPECT_EQ(sampling::orient_map(geom::Orientation::Rotate270, 3, 2),
              (std::array<std::int32_t, 6>{0, -1, 2, 1, 0, 0}));
    RgbImage im(5, 3);
    // Red holds the pixel's index and blue its negative, so a wrong position shows at once and the
    // values can be compared exactly.
    for (std::size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = {float(i), float(i) + 0.25f, -float(i)};
    std::vector<float> flat(im.pixels.size() * 3);
    std::memcpy(flat.data(), static_cast<const void*>(im.pixels.data()), flat.size() * 4);
    auto src = gpu().upload(flat);
    for (int k = 0; k < geom::kOrientationCount; ++k) {
        const auto o = static_cast<geom::Orientation>(k);
        const auto want = im.oriented(o);
        const auto m = sampling::orient_map(o, 5, 3);
        // The parameters are the source size, the output size and then the map. Negative entries
        // are passed as their 32-bit pattern, so -1 travels as 4294967295.
        std::vector<std::uint32_t> p = {5, 3, static_cast<std::uint32_t>(want.width),
                                        static_cast<std::uint32_t>(want.height)};
        for (auto v : m) p.push_back(static_cast<std::uint32_t>(v));
        auto out = gpu().buffer(flat.size());
        auto enc = gpu().encoder();
        // The third binding is left empty with a null pointer but must still be listed, because
        // the number of buffers has to match the kernel.
        gpu().run(enc, "orient", p, {&src, &out, nullptr}, ctx::groups2(want.width, want.height, 16, 16));
        const auto got = gpu().finish_and_read(std::move(enc), out, flat.size());
        for (std::size_t i = 0; i < want.pixels.size(); ++i) {
            EXPECT_EQ(got[3 * i], want.pixels[i].r) << geom::orientation_name(o) << " " << i;
            EXPECT_EQ(got[3 * i + 2], want.pixels[i].b) << geom::orientation_name(o) << " " << i;
        }
    }
}

TEST_F(GpuRender, OutputOverTheLimitFallsBackWithTheGpuOn) {
    // The expected message names a limit of 128 MiB, so the test means something on devices with
    // that limit alone.
    if (gpu().max_buffer_size() != 128 * ctx::kMiB)
        GTEST_SKIP() << "the device's limit is " << gpu().max_buffer_size() / ctx::kMiB << " MiB, not 128";
    // At 12 bytes per pixel, 4096 × 4096 takes 201,326,592 bytes, which is 192 MiB.
    const auto src = std::make_shared<const RgbImage>(4096, 4096);
    EXPECT_FALSE(render_photo(src, {}, DevelopSettings{}, box(4096, 4096), nullptr));
    EXPECT_EQ(last_fallback(),
              "GPU render: 4096×4096 needs 192 MiB buffers, over the device's 128 MiB storage-buffer limit");
    // Turning down one picture for its size must not switch the GPU off for those that follow.
    EXPECT_TRUE(enabled());
}

TEST_F(GpuRender, BlackResultsFromFourThousandPixelsFallBack) {
    const auto black64 = std::make_shared<const RgbImage>(64, 64);
    EXPECT_FALSE(render_photo(black64, {}, DevelopSettings{}, box(64, 64), nullptr));
    EXPECT_EQ(last_fallback(),
              "GPU render: the GPU result is entirely black; rendering it on the CPU to be sure");
    EXPECT_TRUE(enabled());
    // 63 × 64 is 4,032 pixels, just under the 4,096 of the case above, so here the black picture
    // is returned as it is, with full alpha.
    const auto black63 = std::make_shared<const RgbImage>(63, 64);
    const auto r = render_photo(black63, {}, DevelopSettings{}, box(64, 64), nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->image.width, 63u);
    for (const auto& p : r->image.pixels) EXPECT_EQ(p, (raster::Rgba8{0, 0, 0, 255}));
}

// A stroke of `count` dabs: points closer than the dab spacing, each kept as a dab.
develop::shape::Brush dense_brush(std::size_t count) {
    std::vector<geom::Point> pts;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(count);
        // The path runs from 0.2 to 0.8 across and follows 0.5 + 0.2 sin(6t) down, so it stays
        // between 0.3 and 0.7 and its points lie inside the frame.
        pts.push_back({0.2 + 0.6 * t, 0.3 + 0.4 * std::sin(6.0 * t) * 0.5 + 0.2});
    }
    return brush(std::move(pts), false, false, 0.08);
}

// Each mask evaluated on the card against the processor's evaluation of the same image.
TEST_F(GpuRender, MasksMatchTheProcessor) {
    const auto sources = real_sources(240);
    if (sources.empty()) GTEST_SKIP() << "no sample";
    using develop::MaskOp;
    namespace sh = develop::shape;
    struct Case {
        const char* what;
        std::vector<develop::MaskComponent> comps;
        double amount = 100;
        bool invert = false;
        double refine = 0;
        // How many masks are expected to be evaluated on the processor. It is 1 for the cases the
        // card does not take, so a silent change of path fails even when the values agree.
        std::uint32_t on_processor = 0;
    };
    // The two dense brushes sit on either side of what the card accepts: 4096 dabs are evaluated
    // there and 5000 are not. The cases with two strokes take the second from another brush, since
    // the helper makes one stroke at a time.
    const std::vector<Case> cases = {
        {"linear", {component(sh::Linear{{0.2, 0.5}, {0.8, 0.5}})}},
        {"radial inverted", {component(sh::Radial{{0.4, 0.6}, 0.3, 0.15, 35, 40, true})}},
        {"luminance range", {component(sh::LuminanceRange{0.2, 0.6, 0.1, 0.2})}},
        {"colour range", {component(sh::ColorRange{{{0.6, 0.02, 0.03}, {0.4, -0.03, -0.06}}, 70})}},
        {"colour range without samples", {component(sh::ColorRange{{}, 50})}},
        {"brush", {component(brush({{0.2, 0.2}, {0.5, 0.3}, {0.8, 0.6}}))}},
        {"brush erased", {component([] {
             auto b = brush({{0.2, 0.5}, {0.8, 0.5}});
             b.strokes.push_back(brush({{0.5, 0.2}, {0.5, 0.8}}, true).strokes[0]);
             return b;
         }())}},
        {"brush with an auto-mask stroke", {component([] {
             auto b = brush({{0.2, 0.5}, {0.8, 0.5}}, false, true, 0.08);
             b.strokes.push_back(brush({{0.5, 0.2}, {0.5, 0.8}}).strokes[0]);
             return b;
         }())}},
        {"brush of 4096 dabs", {component(dense_brush(4096))}},
        {"brush of 5000 dabs", {component(dense_brush(5000))}, 100, false, 0, 1},
        {"sky without a matte, inverted", {component(sh::Sky{}, MaskOp::Add, true)}, 100, false, 0, 1},
        {"first component intersect", {component(sh::Linear{{0.2, 0.5}, {0.8, 0.5}}, MaskOp::Intersect)}},
        {"add, subtract, intersect",
         {component(sh::Linear{{0.1, 0.1}, {0.9, 0.9}}),
          component(sh::Radial{{0.5, 0.5}, 0.2, 0.2, 0, 50, false}),
          component(sh::LuminanceRange{0.4, 0.9, 0.1, 0.1}, MaskOp::Subtract),
          component(sh::Radial{{0.5, 0.5}, 0.45, 0.4, 0, 30, false}, MaskOp::Intersect)}},
        {"amount 150, mask inverted", {component(sh::Linear{{0.3, 0.2}, {0.6, 0.9}})}, 150, true},
        {"refined", {component(sh::Radial{{0.5, 0.5}, 0.3, 0.3, 0, 20, false})}, 100, false, 40},
    };
    for (const auto& src : sources) {
        for (const auto& c : cases) {
            const std::string what = src.name + ", " + c.what;
            DevelopSettings s;
            auto m = mask_of(3, c.comps, 0.5);
            m.adjust.amount = c.amount;
            m.invert = c.invert;
            m.refine = c.refine;
            s.masks.push_back(m);
            const auto o = box(240, 240);
            pipeline::StageCache cache(2);
            (void)pipeline::render_cached(src.image, src.info, s, o, cache);
            const auto plan = pipeline::plan(*src.image, src.info, s, o);
            const auto e = cache.lookup(src.image, plan.geometry_key);
            ASSERT_TRUE(e.has_value());
            const std::size_t n = plan.width * plan.height;
            std::vector<float> lin(3 * n);
            std::memcpy(lin.data(), static_cast<const void*>(e->lin->pixels.data()), lin.size() * 4);
            // The card is given the processor's own balanced image and log luminance. A difference
            // found below then comes from the mask evaluation and not from an earlier stage.
            auto img = gpu().upload(lin);
            auto logl = gpu().upload(e->planes.log_l->pixels);
            render::Cx cx(gpu());
            render::Host host;
            auto got = render::masks(cx, plan, img, logl, nullptr, host);
            ASSERT_TRUE(got.planes.has_value()) << what;
            EXPECT_EQ(got.on_processor, c.on_processor) << what;
            const auto planes = cx.read(*got.planes, n);
            // After a failure a readback gives zeros, which would look like a wrong mask, so the
            // failure is reported first under its own message.
            ASSERT_FALSE(ctx::failure().has_value()) << what << ": " << ctx::failure()->message;
            const auto want =
                pipeline::masks::evaluate_all(s, plan.frame, *e->lin, *e->planes.log_l, nullptr);
            ASSERT_EQ(want.size(), 1u);
            testing::expect_close(
                planes, std::vector<float>(want[0].alpha->pixels.begin(), want[0].alpha->pixels.end()), what,
                1e-4f, kMaskTolerance);
        }
    }
}

// Mask overlays (a mask the card evaluates, and one it does not take) and a window of the output.
TEST_F(GpuRender, OverlaysAndWindowsMatchTheProcessor) {
    auto src = jpeg_source("IMG_5910.jpg", 320);
    if (!src) GTEST_SKIP() << "sample missing";
    DevelopSettings s;
    s.effects.dehaze = 30, s.vignette.amount = -40;
    s.masks.push_back(
        mask_of(7, {component(develop::shape::Radial{{0.5, 0.5}, 0.3, 0.2, 0, 50, false})}, 0.5));
    auto hidden = mask_of(8, {component(develop::shape::Linear{{0.1, 0.1}, {0.9, 0.9}})}, 0.5);
    // The mask is not applied to the picture, yet its overlay can still be asked for by id, so
    // this covers an overlay with no evaluated mask to draw on.
    hidden.visible = false;
    s.masks.push_back(hidden);
    struct Case {
        const char* what;
        pipeline::RenderOptions options;
    };
    std::vector<Case> cases;
    for (std::uint16_t id : {7, 8}) {
        auto o = box(320, 320);
        o.overlay = pipeline::Overlay::mask(255, 40, 40, 60, pipeline::MaskView::Color, id);
        cases.push_back({id == 7 ? "overlay of a card mask" : "overlay of a hidden mask", o});
    }
    auto w = box(320, 320);
    // The window covers part of the output. Dehaze and the vignette are on, and both depend on the
    // whole frame, so a render that treated the window as the frame would differ.
    w.window = pipeline::PixelWindow{40, 30, 150, 100};
    cases.push_back({"window", w});
    for (const auto& c : cases) {
        const auto cpu = pipeline::render(*src, {}, s, c.options);
        const auto g = render_photo(src, {}, s, c.options, nullptr);
        expect_agree(cpu, g, c.what);
        // expect_agree may have returned early on an empty result, so g is tested again before its
        // histogram is read.
        if (g) {
            EXPECT_EQ(g->histogram.total, cpu.histogram.total) << c.what;
        }
    }
}

// A NaN or infinite value in the source renders on the GPU as a 0 there, as on the processor: the
// stages that spread a pixel over its neighbours (noise reduction, the planes of clarity and dehaze)
// do not carry it into the picture, with or without a slot's stages.
TEST_F(GpuRender, NonFiniteSourceValuesRenderAsZero) {
    const auto src = jpeg_source("IMG_5910.jpg", 320);
    if (!src) GTEST_SKIP() << "sample missing";
    RgbImage bad = *src, zero = *src;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The first index is the middle of the photo, the second is column 20 of row 10. The second
    // lies above and to the left of the window used below, so there it can matter just through
    // stages that look beyond the window.
    const std::size_t centre = src->height / 2 * src->width + src->width / 2, corner = 10 * src->width + 20;
    bad.pixels[centre] = {nan, 0.2f, 0.3f};
    zero.pixels[centre] = {0.0f, 0.2f, 0.3f};
    // Three kinds of bad value in one pixel, and one NaN beside good channels in the other: the
    // good channels must survive, since zero keeps 0.2 and 0.3 there.
    bad.pixels[corner] = {inf, -inf, nan};
    zero.pixels[corner] = {0.0f, 0.0f, 0.0f};
    const auto bad_ptr = std::make_shared<const RgbImage>(bad),
               zero_ptr = std::make_shared<const RgbImage>(zero);
    DevelopSettings s;
    s.detail.nr_luminance = 50, s.detail.nr_color = 40, s.effects.dehaze = 30, s.effects.clarity = 40;
    for (const auto& window :
         {std::optional<pipeline::PixelWindow>{}, std::optional{pipeline::PixelWindow{40, 30, 150, 100}}}) {
        RenderOptions o = box(320, 320);
        o.window = window;
        const std::string what = window ? "window" : "whole";
        const auto want = render_photo(zero_ptr, {}, s, o, nullptr);
        ASSERT_TRUE(want) << what << ": " << last_fallback().value_or("");
        // The number of pixels that differ from the render of the source with zeros.
        const auto differing = [&](const std::optional<pipeline::Rendered>& got) {
            // A missing render counts as every pixel being different, so a fallback to the
            // processor cannot pass as agreement.
            if (!got) return want->image.pixels.size();
            std::size_t n = 0;
            for (std::size_t i = 0; i < want->image.pixels.size(); ++i)
                n += got->image.pixels[i] != want->image.pixels[i] ? 1 : 0;
            return n;
        };
        EXPECT_EQ(differing(render_photo(bad_ptr, {}, s, o, nullptr)), 0u) << what;
        pipeline::StageCache cache(2);
        // The first render with this cache fills the stages and the next one reads them, so a bad
        // value stored in a stage would show in one of the two.
        EXPECT_EQ(differing(render_photo(bad_ptr, {}, s, o, &cache)), 0u) << what << ", with stages";
        EXPECT_EQ(differing(render_photo(bad_ptr, {}, s, o, &cache)), 0u) << what << ", from the stages";
        expect_agree(pipeline::render(bad, {}, s, o), render_photo(bad_ptr, {}, s, o, nullptr),
                     what + ", against the processor");
    }
}

// The coverage bitmask against the processor's own per-pixel test, on a warp with perspective and
// lens distortion whose edge crosses the output.
TEST(Coverage, BitsFollowTheProcessorsTest) {
    DevelopSettings s;
    s.optics.distortion = -40, s.geometry.vertical = 30, s.geometry.rotate = 5;
    const auto frame = pipeline::geometry::Frame::with_lens(300, 200, s, true, std::nullopt);
    ASSERT_TRUE(frame.warp.has_value());
    // The widths cover a row that ends inside a word (300), one with a single bit in its last word
    // (97) and one that fills its word exactly (32).
    for (const auto& [W, H] : {std::pair<std::uint32_t, std::uint32_t>{300, 200}, {97, 33}, {32, 17}}) {
        const auto sp = frame.sample_plan(300, 200, W, H);
        const auto bits = sampling::coverage(*frame.warp, sp.affine, W, H);
        const std::size_t row_words = (W + 31) / 32;
        ASSERT_EQ(bits.size(), row_words * H);
        std::size_t covered = 0, wrong = 0;
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) {
                // Rows start on a word boundary and bits count from the lowest: x = 33 is bit 1 of
                // the row's second word.
                const bool bit = (bits[y * row_words + x / 32] >> (x % 32)) & 1u;
                covered += bit ? 1 : 0;
                wrong += bit != frame.warp->covers(sp.affine, x, y) ? 1 : 0;
            }
        EXPECT_EQ(wrong, 0u) << W << "×" << H;
        // Together with the next check this ensures that both covered and uncovered pixels occur;
        // a mask of one value throughout would prove little.
        EXPECT_GT(covered, 0u);
        EXPECT_LT(covered, std::size_t{W} * H) << "the edge should cross the output";
        for (std::uint32_t y = 0; y < H; ++y) {
            // A row that fills its last word has no spare bits to check, and its shift by 0 would
            // yield the word itself and not the padding.
            if (W % 32 != 0) {
                EXPECT_EQ(bits[y * row_words + row_words - 1] >> (W % 32), 0u) << "bits past the row";
            }
        }
    }
}

// Sources up to 2^23 pixels stay in the slot's own source slot, larger ones in the process-wide one.
TEST_F(GpuRender, SourceSlotsSplitAtTwoToTheTwentyThreePixels) {
    if (gpu().max_buffer_size() < 12 * (GpuStages::kSlotPixels + 1))
        GTEST_SKIP() << "the device's buffers are too small for 2^23 pixels";
    // The shared source is process-wide and may still hold an image from an earlier test, which
    // would upset the zero expected below.
    render::release_shared_source();
    GpuStages stages;
    {
        // 4096 × 2048 is exactly 2^23 pixels, the largest size that stays in the slot. At 12 bytes
        // each it takes 96 MiB.
        const auto at = std::make_shared<const RgbImage>(4096, 2048);
        const auto buf = stages.source_buffer(gpu(), at);
        EXPECT_EQ(stages.source_buffer(gpu(), at), buf) << "reused while the slot holds the image";
        EXPECT_EQ(render::shared_source_bytes(), 0u);
        EXPECT_EQ(stages.bytes(), 12 * GpuStages::kSlotPixels);
    }
    stages.clear();
    EXPECT_EQ(stages.bytes(), 0u);
    {
        // One pixel more, laid out as a single row. It must go to the shared place, so the slot's
        // own count stays at 0.
        const auto over = std::make_shared<const RgbImage>(GpuStages::kSlotPixels + 1, 1);
        const auto buf = stages.source_buffer(gpu(), over);
        EXPECT_EQ(render::shared_source_bytes(), 12 * (GpuStages::kSlotPixels + 1));
        EXPECT_EQ(stages.bytes(), 0u);
        EXPECT_EQ(stages.source_buffer(gpu(), over), buf);
    }
    // By now the image and the test's own handle have gone out of scope, so trimming can let the
    // shared copy go.
    trim_pool(0);
    EXPECT_EQ(render::shared_source_bytes(), 0u);
}

// With the render's uncapped flag the base plane's radius grows past its cap of 24, as on the processor.
TEST_F(GpuRender, UncappedBasePlaneFollowsTheRendersFlag) {
    auto src = jpeg_source("libvips_ultra-hdr_gainmap.jpg", 1800);
    if (!src) GTEST_SKIP() << "sample missing";
    DevelopSettings s;
    s.light.highlights = -50;
    // The size matters: the radius grows with the scale, and at a small size it might stay under
    // 24 with the flag on or off.
    auto o = box(1800, 1800);
    for (bool uncapped : {false, true}) {
        o.uncapped_base = uncapped;
        // A new cache for each pass, so the second cannot be served the base plane made with the
        // other setting.
        pipeline::StageCache cache(2);
        ASSERT_TRUE(render_photo(src, {}, s, o, &cache)) << last_fallback().value_or("");
        const auto plan = pipeline::plan(*src, {}, s, o);
        const auto want = pipeline::local::plane_sigmas(s, uncapped, plan.scale).base;
        ASSERT_TRUE(want.has_value());
        // Confirms that the flag makes a difference at this size. Without it the comparison of
        // radii could pass while the cap was not being tested.
        EXPECT_EQ(*want > 24.0f, uncapped);
        EXPECT_EQ(stages_of(cache)->entries().back().planes.base.radius, *want) << "uncapped " << uncapped;
    }
}

// The OkLab matrices written into the kernels' source are the processor's, bit for bit.
TEST(KernelSource, OkLabMatricesAreTheProcessors) {
    std::ifstream f(std::filesystem::path(VM_GPU_KERNEL_DIR) / "oklab.glsl");
    ASSERT_TRUE(f) << VM_GPU_KERNEL_DIR;
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto& m = color::perceptual::mats();
    const std::pair<const char*, const std::array<float, 9>*> named[] = {{"OK_TO_LMS", &m.rgb_to_lms},
                                                                         {"OK_FROM_LMS", &m.lms_to_rgb},
                                                                         {"OK_TO_LAB", &m.lms_to_lab},
                                                                         {"OK_FROM_LAB", &m.lab_to_lms}};
    for (const auto& [name, want] : named) {
        // The search needs this exact spelling, spaces included, so reformatting the declaration
        // in the kernel source breaks the test.
        const auto at = text.find(std::string("const float ") + name + "[9] = float[9](");
        ASSERT_NE(at, std::string::npos) << name;
        const char* p = text.c_str() + text.find('(', at) + 1;
        for (std::size_t i = 0; i < 9; ++i) {
            char* end = nullptr;
            const float v = std::strtof(p, &end);
            // strtof leaves end at the start when it finds no number, so too few entries or stray
            // text stops the test here.
            ASSERT_NE(end, p) << name << " [" << i << "]";
            EXPECT_EQ(std::bit_cast<std::uint32_t>(v), std::bit_cast<std::uint32_t>((*want)[i]))
                << name << " [" << i << "]";
            // Steps over exactly one character, so each number must be followed directly by its
            // comma. A suffix such as f would leave the comma in the way of the next number.
            p = end + 1;  // past the comma
        }
    }
}

// Output spaces with their own transfer curves, and a camera tone curve with chroma gains on the DNG.
TEST_F(GpuRender, OutputSpacesAndCameraToneMatchTheProcessor) {
    auto sources = real_sources(320);
    if (sources.empty()) GTEST_SKIP() << "no sample";
    DevelopSettings s;
    s.light.contrast = 20, s.color.vibrance = 30;
    for (const auto& src : sources) {
        for (auto space : {pipeline::OutputSpace::AdobeRgb, pipeline::OutputSpace::DisplayP3,
                           pipeline::OutputSpace::ProPhoto, pipeline::OutputSpace::Rec2020}) {
            auto o = box(320, 320);
            o.space = space;
            const auto cpu = pipeline::render(*src.image, src.info, s, o);
            expect_agree(cpu, render_photo(src.image, src.info, s, o, nullptr),
                         src.name + ", output space " + std::to_string(static_cast<int>(space)));
        }
    }
    // Loaded afresh, because its tone data is changed below. The output spaces have been compared
    // by now, so a missing DNG skips just the rest.
    auto dng = dng_source();
    if (!dng) GTEST_SKIP() << "the tinydng DNG is missing";
    pipeline::CameraTone::Knots knots{};
    for (std::size_t i = 0; i < knots.size(); ++i) {
        // The inputs double every four knots: 0.02, then 0.04 at knot 4 and 0.08 at knot 8. The
        // outputs rise with them but stay below 0.95; an input of 0.25 would give 0.475.
        const float x = 0.02f * std::exp2(0.25f * static_cast<float>(i));
        knots[i] = {x, 0.95f * x / (x + 0.25f)};
    }
    const auto tone = pipeline::CameraTone::make(knots);
    ASSERT_TRUE(tone.has_value());
    dng->info.camera_tone =
        pipeline::CameraTone::with_chroma(*tone, {0.8f, 1.1f, 1.2f, 1.15f, 1.05f, 1.0f, 0.9f, 0.7f});
    ASSERT_TRUE(dng->info.camera_tone.has_value());
    dng->info.raw = true;
    // The camera curve is tried alone and then together with the contrast slider, since both shape
    // the tones.
    for (double contrast : {0.0, 30.0}) {
        DevelopSettings t;
        t.light.contrast = contrast;
        const auto o = box(320, 320);
        const auto cpu = pipeline::render(*dng->image, dng->info, t, o);
        expect_agree(cpu, render_photo(dng->image, dng->info, t, o, nullptr),
                     "camera tone, contrast " + std::to_string(contrast));
    }
}

// A source over the device's buffer limit is sampled on the processor, uploaded at the output size,
// and rendered on the card.
TEST_F(GpuRender, SourceOverTheLimitIsSampledOnTheProcessor) {
    const std::uint64_t limit = gpu().max_buffer_size();
    if (limit > 128 * ctx::kMiB) GTEST_SKIP() << "the device's limit is " << limit / ctx::kMiB << " MiB";
    // The division rounds down and one row is added, which makes it just too large. For 128 MiB h
    // is 2729 and the image takes 134,266,800 bytes against 134,217,728.
    const std::uint64_t w = 4100, h = limit / 12 / w + 1;
    ASSERT_GT(12 * w * h, limit);
    auto im = RgbImage::uninitialized(w, h);
    // The image was created without initial values, so these loops must write every pixel. Red
    // rises across and blue rises down, while green alternates in blocks of 37 × 23, so both
    // smooth areas and edges go through the reduction.
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            im.pixels[y * w + x] = {0.02f + 0.6f * float(x) / float(w),
                                    0.1f + 0.3f * float((x / 37 + y / 23) % 2),
                                    0.05f + 0.5f * float(y) / float(h)};
    const auto src = std::make_shared<const RgbImage>(std::move(im));
    DevelopSettings s;
    s.effects.clarity = 30, s.light.shadows = 20;
    const auto o = box(400, 400);
    pipeline::StageCache cache(2);
    const auto cpu = pipeline::render(*src, {}, s, o);
    expect_agree(cpu, render_photo(src, {}, s, o, &cache), "source over the limit");
    // Only the output-sized stages are on the card: no source copy in either slot.
    const auto e = stages_of(cache)->entries();
    ASSERT_EQ(e.size(), 1u);
    // A copy of the source would take four times this bound on its own, so staying below it shows
    // that just reduced images were kept.
    EXPECT_LT(stages_of(cache)->bytes(), 12 * w * h / 4);
    EXPECT_EQ(render::shared_source_bytes(), 0u);
}

}  // namespace
}  // namespace vm::gpu
