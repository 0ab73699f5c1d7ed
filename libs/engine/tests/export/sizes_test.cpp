// Photos around each source size the render jobs read, exported as PNG at their own size and smaller,
// read back with libpng and compared pixel by pixel with their source: a full-size export is the source
// itself, a smaller one as sharp as a Lanczos downscale of it.
#include <gtest/gtest.h>

#include <preview/render_keys.hpp>

#include "roundtrip_support.hpp"

namespace vm::engine::test_roundtrip {
namespace {

// Random pixels have no smooth part to hide a blur: an export at the photo's own size differs from its
// source only by rounding; one read from a smaller source and enlarged differs by tens of levels.
constexpr double kFullSizeMean = 0.5;
// A full-size JPEG export at quality 100 against its source decode.
constexpr double kJpegFullSizeMean = 1.5;
// A smaller export against a Lanczos-3 downscale of the source (in levels of 255, and as a share of the
// downscale's mean neighbour difference). On random pixels the export's own filters stay within 28.3
// levels and keep at least half its sharpness, also when the source was read at a tier's edge and
// resampled again; a picture enlarged from a smaller source, as 521 px from 512, is 38 levels off and
// keeps a third.
constexpr double kDownscaleMean = 30.0;
constexpr double kDownscaleSharpness = 0.45;
// The short edge of the photos: small, so that every row exports quickly.
constexpr std::uint32_t kShortEdge = 48;

TEST(ExportSizes, EveryExportIsAsSharpAsItsSourceAroundEachSourceSize) {
    Library lib;
    const std::uint64_t tier_edges[] = {preview::keys::kTier0Edge, preview::keys::kTier1Edge};
    const int offsets[] = {-1, 0, 1, 8, 9};
    for (const std::uint64_t tier_edge : tier_edges) {
        std::vector<std::uint32_t> edges;
        for (const int off : offsets) edges.push_back(static_cast<std::uint32_t>(tier_edge + off));
        std::vector<fs::path> files;
        std::vector<Rgb8> sources;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            // Every other photo stands upright.
            const bool portrait = i % 2 == 1;
            sources.push_back(random_picture(portrait ? kShortEdge : edges[i],
                                             portrait ? edges[i] : kShortEdge,
                                             static_cast<std::uint32_t>(edges[i])));
            files.push_back(lib.root / fmt::format("random-{}.png", edges[i]));
            ASSERT_TRUE(write_png(files.back(), sources.back()));
        }
        const std::vector<catalog::PhotoId> ids = lib.import(files);
        for (std::size_t i = 0; i < edges.size(); ++i) {
            // Full size, then each smaller long edge of the table.
            std::vector<std::optional<std::uint32_t>> sizes{std::nullopt};
            for (std::size_t j = i; j-- > 0;) sizes.push_back(edges[j]);
            for (const std::optional<std::uint32_t> size : sizes) {
                const std::string what = fmt::format("{} px photo exported at {}", edges[i],
                                                     size ? fmt::format("{}", *size) : "full size");
                SCOPED_TRACE(what);
                const std::string options =
                    size ? fmt::format(R"({{"format":"png","longEdge":{},"naming":"{{name}}_{}"}})", *size,
                                       *size)
                         : std::string(R"({"format":"png","naming":"{name}_full"})");
                auto written = lib.export_photos({ids[i]}, lib.root / "out", options);
                ASSERT_TRUE(written) << written.error();
                ASSERT_EQ(written->size(), 1u);
                const auto read = read_png(written->front());
                ASSERT_TRUE(read);
                const Rgb8& src = sources[i];
                const Rgb8& out = read->picture;
                if (!size) {
                    EXPECT_EQ(out.width, src.width);
                    EXPECT_EQ(out.height, src.height);
                    EXPECT_LE(mean_difference(out, src), kFullSizeMean);
                    continue;
                }
                ASSERT_EQ(std::max(out.width, out.height), *size);
                const Rgb8 reference = lanczos(src, out.width, out.height);
                EXPECT_LE(mean_difference(out, reference), kDownscaleMean);
                EXPECT_GE(mean_gradient(out) / mean_gradient(reference), kDownscaleSharpness);
            }
        }
    }
}

// A camera JPEG 516 pixels wide, exported at its own size as PNG and JPEG, is its own decode (djpeg's):
// its black caption stays black.
TEST(ExportSizes, ASmallCameraJpegExportsAsItsOwnPixels) {
    const fs::path sample = fs::path(VM_SAMPLES_DIR) / "jpeg/iptc-staff-photographer-example.jpg";
    if (!fs::exists(sample)) GTEST_SKIP() << "samples not found: " << sample;
    if (!have_tool("djpeg")) GTEST_SKIP() << "djpeg not installed";
    const auto source = djpeg(sample);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->width, 516u);
    Library lib;
    const auto ids = lib.import({sample});
    auto png = lib.export_photos(ids, lib.root / "out", R"({"format":"png"})");
    ASSERT_TRUE(png) << png.error();
    const auto read = read_png(png->front());
    ASSERT_TRUE(read);
    EXPECT_LE(mean_difference(read->picture, *source), kFullSizeMean);
    // JPEG's own loss at quality 100 stays within a level or two of the source.
    auto jpeg = lib.export_photos(ids, lib.root / "out", R"({"format":"jpeg","quality":100})");
    ASSERT_TRUE(jpeg) << jpeg.error();
    const auto decoded = djpeg(jpeg->front());
    ASSERT_TRUE(decoded);
    EXPECT_LE(mean_difference(*decoded, *source), kJpegFullSizeMean);
}

}  // namespace
}  // namespace vm::engine::test_roundtrip
