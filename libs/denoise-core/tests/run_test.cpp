/*
 * Exercises the tiled denoiser from single steps up to whole runs, with fake models in place of a
 * network. A mosaic is packed into tiles of four colour planes, a TileRunner turns each into RGB
 * at twice the size, and the result is gain-matched, protected near the clip and blended into the
 * picture. FnRunner supplies the fake model and counts its calls, which lets the tests tell how
 * far a failed or cancelled run got. Tile sizes, overlaps and tile positions are in cells of 2 × 2
 * sites, while picture sizes are in pixels.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <denoise_core/run.hpp>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

#include "tinydng_mosaic.hpp"

namespace {

namespace dc = vm::denoise_core;
using dc::bayer::Layout;
using dc::run::Error;
using dc::run::Picture;
using dc::run::RunProgress;
using dc::run::RunSettings;
using dc::run::TilePlace;

// Packed planes back to RGB at twice the size: every pixel of a cell gets the cell's red, the mean of
// its greens and its blue, so the blended picture cannot depend on where the tiles lie.
std::vector<float> copy_tile(std::span<const float> in) {
    // The tile side is recovered from the length alone: 1024 numbers are four planes of 256, so t
    // = 16, side = 32 and the output holds 3 × 32 × 32 = 3072 numbers. Rounding keeps an inexact
    // root from losing a cell.
    const auto t = static_cast<std::size_t>(std::lround(std::sqrt(static_cast<double>(in.size() / 4))));
    const std::size_t area = t * t, side = 2 * t;
    std::vector<float> out(3 * side * side);
    for (std::size_t i = 0; i < t; ++i)
        for (std::size_t j = 0; j < t; ++j) {
            const std::size_t c = i * t + j;
            // Plane order is red, the two greens, then blue, as pack_tile writes them.
            const float rgb[3] = {in[c], (in[area + c] + in[2 * area + c]) * 0.5f, in[3 * area + c]};
            // d walks the four pixels of the cell: d / 2 is the row in it and d % 2 the column.
            for (std::size_t d = 0; d < 4; ++d)
                for (std::size_t ch = 0; ch < 3; ++ch)
                    out[ch * side * side + (2 * i + d / 2) * side + 2 * j + d % 2] = rgb[ch];
        }
    return out;
}

// A runner made of a function of the call number and the input.
class FnRunner : public dc::TileRunner {
  public:
    using Fn = std::function<vm::expected<std::vector<float>, Error>(std::size_t, std::span<const float>)>;
    explicit FnRunner(Fn fn) : fn_(std::move(fn)) {}
    // The call number is taken atomically, so calls that overlap in time still get different
    // numbers, counted from 0. The function itself must cope with being called from several
    // threads.
    vm::expected<std::vector<float>, Error> run(std::span<const float> input) const override {
        return fn_(calls_.fetch_add(1), input);
    }
    std::size_t calls() const { return calls_.load(); }

  private:
    Fn fn_;
    // Mutable because run() is const, yet must count.
    mutable std::atomic<std::size_t> calls_{0};
};

// The atomic member makes FnRunner neither copyable nor movable, so this has to return a temporary
// that is built directly in the caller's variable.
FnRunner copier() {
    return FnRunner([](std::size_t, std::span<const float> in) { return copy_tile(in); });
}

// Gain and highlight clip keep their defaults; tests that need them set them on the result.
RunSettings plain(std::size_t tile, std::size_t overlap, std::size_t at_once = 2) {
    RunSettings s;
    s.tile = tile;
    s.overlap = overlap;
    s.at_once = at_once;
    return s;
}

// A cell lists its colours row by row, with 0 for red, 1 for green and 2 for blue, and the layout
// is the column and row of red. For {1, 0, 2, 1} red is at index 1, which gives column 1, row 0.
// Red and blue must lie on a diagonal with green on both other sites.
TEST(DenoiseLayout, FromCellTakesTheFourBayerOrdersOnly) {
    const struct {
        std::array<std::uint8_t, 4> cell;
        std::optional<Layout> layout;
    } rows[] = {
        {{0, 1, 1, 2}, Layout{0, 0}},  // RGGB
        {{1, 0, 2, 1}, Layout{1, 0}},  // GRBG
        {{1, 2, 0, 1}, Layout{0, 1}},  // GBRG
        {{2, 1, 1, 0}, Layout{1, 1}},  // BGGR
        {{0, 1, 2, 1}, std::nullopt},  // red and blue on one row
        {{0, 1, 1, 1}, std::nullopt}, {{0, 2, 2, 1}, std::nullopt},
        {{0, 1, 1, 3}, std::nullopt}, {{0, 0, 1, 1}, std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Layout::from_cell(r.cell), r.layout) << int(r.cell[0]) << int(r.cell[1]);
}

TEST(DenoisePack, MirrorsSitesOutsideTheMosaicKeepingTheirColour) {
    // A 5 × 3 mosaic whose samples are their indices; red at column 1 of the cell (GRBG).
    std::vector<float> m(15);
    // Site (x, y) holds 5y + x, so a packed value tells which site it was read from.
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<float>(i);
    std::vector<float> out(4 * 4 * 4, -1.0f);
    // With red at column 1 the first cell starts one column left of the mosaic. Folding mirrors
    // about the edge site without repeating it, with a period of 2 × (5 − 1) = 8 across and 2 × (3
    // − 1) = 4 down; an even period keeps a site's parity and so its colour.
    ASSERT_TRUE(dc::bayer::pack_tile(m, 5, 3, 1, 0, 0, 0, 4, out));
    // Plane 0 (red) row 0: mosaic row 0, columns −1, 1, 3, 5 fold to 1, 1, 3, 3.
    EXPECT_EQ((std::vector<float>(out.begin(), out.begin() + 4)), (std::vector<float>{1, 1, 3, 3}));
    // Plane 3 (blue) row 1: mosaic row 3 folds to 1; columns 0, 2, 4, 6 fold to 0, 2, 4, 2.
    EXPECT_EQ((std::vector<float>(out.begin() + 3 * 16 + 4, out.begin() + 3 * 16 + 8)),
              (std::vector<float>{5, 7, 9, 7}));
    // Plane 2 (green on red's column) row 2: mosaic row 5 folds to 1 (period 4: 5 → 1).
    EXPECT_EQ(out[2 * 16 + 2 * 4 + 1], 6.0f);

    // With a single site there is no second colour to keep: every position folds onto that one
    // sample.
    const std::vector<float> one{0.25f};
    std::vector<float> cell(4 * 16 * 16);
    ASSERT_TRUE(dc::bayer::pack_tile(one, 1, 1, 0, 0, 0, 0, 16, cell));
    EXPECT_TRUE(std::all_of(cell.begin(), cell.end(), [](float v) { return v == 0.25f; }));

    // In order: no width, a red column other than 0 or 1, an empty tile, an output of 63 where 4 ×
    // 4 × 4 = 64 are needed, a size that does not match the 15 samples, and a start so large that
    // adding the tile wraps around.
    const struct {
        std::size_t width, height, red_x, x, tile, out;
    } refused[] = {
        {0, 3, 0, 0, 4, 64}, {5, 3, 2, 0, 4, 64},
        {5, 3, 0, 0, 0, 0},  {5, 3, 0, 0, 4, 63},
        {4, 3, 0, 0, 4, 64}, {5, 3, 0, std::numeric_limits<std::size_t>::max() - 2, 4, 64},
    };
    for (const auto& r : refused) {
        std::vector<float> o(r.out, -1.0f);
        EXPECT_FALSE(dc::bayer::pack_tile(m, r.width, r.height, r.red_x, 0, r.x, 0, r.tile, o)) << r.width;
        // A refused call must leave the output untouched, so the −1 fill has to survive.
        EXPECT_TRUE(std::all_of(o.begin(), o.end(), [](float v) { return v == -1.0f; }));
    }
}

TEST(DenoiseRun, RequestChecksInOrder) {
    // A passing request reaches the cancel flag, which is set: the run ends "cancelled" unrun.
    std::atomic<bool> cancel{true};
    RunProgress stop;
    stop.cancel = &cancel;
    auto runner = copier();
    const std::vector<float> small(64 * 64, 0.5f);
    const auto mm = [](float nominal, float dev) { return dc::Gain{dc::gain::MatchMean{nominal, dev}}; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::string kSize = "the picture has no size, or is too large";
    const std::string kCount = "the mosaic does not have width × height samples";
    const std::string kTile = "the tile size and overlap do not fit";
    const std::string kGain = "the model gain is not finite or within its supported range";
    const std::string kClip = "the highlight clip must be finite and positive";
    // Rows sit on both sides of each limit. 10'000 × 10'000 passes the size check and fails on the
    // count, while one more row is too large. The tile runs from 16 to 2048, and twice the overlap
    // must be less than the tile: 255 takes 127 (254) but not 128 (256). The deviation may be 0 to
    // 0.5, and the smallest positive float is still a valid clip.
    const struct {
        std::size_t width, height, samples, tile, overlap, red_x;
        dc::Gain gain;
        std::optional<float> clip;
        std::string text;
    } rows[] = {
        {10'000, 10'000, 0, 256, 32, 0, {}, {}, kCount},
        {10'000, 10'001, 0, 256, 32, 0, {}, {}, kSize},
        {0, 64, 0, 256, 32, 0, {}, {}, kSize},
        {std::numeric_limits<std::size_t>::max(), 2, 0, 256, 32, 0, {}, {}, kSize},
        {64, 64, 64 * 63, 256, 32, 0, {}, {}, kCount},
        {64, 64, 4096, 16, 7, 0, {}, {}, "cancelled"},
        {64, 64, 4096, 15, 2, 0, {}, {}, kTile},
        {64, 64, 4096, 2048, 32, 0, {}, {}, "cancelled"},
        {64, 64, 4096, 2049, 32, 0, {}, {}, kTile},
        {64, 64, 4096, 256, 127, 0, {}, {}, "cancelled"},
        {64, 64, 4096, 256, 128, 0, {}, {}, kTile},
        {64, 64, 4096, 255, 127, 0, {}, {}, "cancelled"},
        {64, 64, 4096, 255, 128, 0, {}, {}, kTile},
        {64, 64, 4096, 256, 32, 2, {}, {}, kTile},
        {64, 64, 4096, 256, 32, 0, mm(0.000001f, 0.0f), {}, "cancelled"},
        {64, 64, 4096, 256, 32, 0, mm(1.0f, 0.5f), {}, "cancelled"},
        {64, 64, 4096, 256, 32, 0, mm(0.0000009f, 0.1f), {}, kGain},
        {64, 64, 4096, 256, 32, 0, mm(nan, 0.1f), {}, kGain},
        {64, 64, 4096, 256, 32, 0, mm(1.0f, 0.51f), {}, kGain},
        {64, 64, 4096, 256, 32, 0, mm(1.0f, -0.01f), {}, kGain},
        {64, 64, 4096, 256, 32, 0, mm(1e13f, 0.1f), {}, kGain},
        {64, 64, 4096, 256, 32, 0, {}, 0.0f, kClip},
        {64, 64, 4096, 256, 32, 0, {}, -1.0f, kClip},
        {64, 64, 4096, 256, 32, 0, {}, inf, kClip},
        {64, 64, 4096, 256, 32, 0, {}, nan, kClip},
        {64, 64, 4096, 256, 32, 0, {}, std::numeric_limits<float>::denorm_min(), "cancelled"},
        // Gain is checked before the clip.
        {64, 64, 4096, 256, 32, 0, mm(nan, 0.1f), -1.0f, kGain},
    };
    for (const auto& r : rows) {
        RunSettings s = plain(r.tile, r.overlap);
        s.gain = r.gain;
        s.highlight_clip = r.clip;
        // The span length alone stages a wrong sample count, so the rows with huge sizes need no
        // memory; it is capped at what `small` holds.
        const std::span<const float> samples(small.data(), std::min(r.samples, small.size()));
        auto got = dc::run::denoise_bayer(samples, r.width, r.height, Layout{r.red_x, 0}, runner, s, stop);
        ASSERT_FALSE(got) << r.width << "×" << r.height << " tile " << r.tile;
        EXPECT_EQ(got.error().text(), r.text)
            << r.width << "×" << r.height << " tile " << r.tile << " " << r.overlap;
    }
    // Neither a refused request nor one cancelled beforehand may reach the model.
    EXPECT_EQ(runner.calls(), 0u);
}

// The largest difference between two pictures relative to the largest magnitude in the second.
float picture_difference(const Picture& a, const Picture& b) {
    // Infinity makes pictures of different sizes fail any upper bound, and avoids reading past the
    // shorter one.
    if (a.width != b.width || a.height != b.height) return INFINITY;
    // The small starting scale keeps an all-zero second picture from causing a division by zero.
    float worst = 0.0f, scale = 1e-6f;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const auto p = a.pixels[i], q = b.pixels[i];
        worst = std::max({worst, std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)});
        scale = std::max({scale, std::fabs(q.r), std::fabs(q.g), std::fabs(q.b)});
    }
    return worst / scale;
}

TEST(DenoiseRun, TinydngIsTheSameWhateverTheTilesInEveryBayerPhase) {
    const auto full = test_mosaic::tinydng();
    ASSERT_TRUE(full) << "tinydng sample";
    // The active area of the 1888 × 1182 sensor.
    ASSERT_EQ(full->width, 1734u);
    ASSERT_EQ(full->height, 1156u);
    EXPECT_EQ(full->layout, (Layout{0, 0}));
    auto runner = copier();
    using Cut = std::pair<std::size_t, std::size_t>;
    // Offsets of 0 and 1 in both directions cover the four phases. The layout passed to the run is
    // the one the cut carries, so it has to agree with the cut's samples.
    for (const auto& [dx, dy] : {Cut{0, 0}, Cut{1, 0}, Cut{0, 1}, Cut{1, 1}}) {
        const auto m = full->cut(dx, dy);
        const auto run = [&](std::size_t tile, std::size_t overlap, std::size_t at_once) {
            return dc::run::denoise_bayer(m.samples, m.width, m.height, m.layout, runner,
                                          plain(tile, overlap, at_once), {});
        };
        const auto whole = run(1024, 0, 1);  // one tile covers the plane
        ASSERT_TRUE(whole) << whole.error().text();
        // Each picture pixel is its cell's copy: red, green mean, blue of the cell's sites.
        const std::size_t x = 601, y = 333;
        // First column of the cell holding x, in mosaic coordinates: for x = 601 it is 600 when
        // red_x is 0 and 601 when red_x is 1. Adding red_x before halving and taking it off
        // afterwards allows for a first cell that starts at column −1.
        const std::size_t cx = 2 * ((x + m.layout.red_x) / 2) - m.layout.red_x;
        const std::size_t cy = 2 * ((y + m.layout.red_y) / 2) - m.layout.red_y;
        const auto at = [&](std::size_t xx, std::size_t yy) { return m.samples[yy * m.width + xx]; };
        const auto p = whole->get(x, y);
        // Exact equality is fair here because one tile covers the picture. The tiled runs below go
        // through overlapping weights and get a tolerance for rounding.
        EXPECT_EQ(p.r, at(cx, cy));
        EXPECT_EQ(p.g, (at(cx + 1, cy) + at(cx, cy + 1)) * 0.5f);
        EXPECT_EQ(p.b, at(cx + 1, cy + 1));
        using Tiling = std::tuple<std::size_t, std::size_t, std::size_t>;
        // Tile, overlap and group size vary together; since the copy depends on its own cell only,
        // any larger difference comes from tiling or blending.
        for (const auto& [tile, overlap, at_once] :
             {Tiling{16, 4, 4}, Tiling{64, 16, 3}, Tiling{256, 32, 2}, Tiling{300, 0, 1}}) {
            const auto tiled = run(tile, overlap, at_once);
            ASSERT_TRUE(tiled) << tiled.error().text();
            EXPECT_LT(picture_difference(*tiled, *whole), 2e-6f) << dx << dy << " tile " << tile;
        }
    }
}

TEST(DenoiseRun, OneSiteMosaicGivesOnePixelFromItsTile) {
    auto runner = copier();
    const std::vector<float> one{0.375f};
    // The lone sample is mirrored over a full tile of 16 cells, and the picture must still be
    // cropped to one pixel.
    const auto got = dc::run::denoise_bayer(one, 1, 1, {}, runner, plain(16, 0), {});
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->pixels.size(), 1u);
    EXPECT_EQ(got->pixels[0], (vm::raster::RgbF{0.375f, 0.375f, 0.375f}));
    EXPECT_EQ(runner.calls(), 1u);
}

// A run of 64 tiles of 16 (a 256 × 256 mosaic with overlap 0 gives 8 × 8 tiles of 16 cells).
struct SmallRun {
    std::vector<float> samples = std::vector<float>(256 * 256, 0.5f);
    std::size_t reported = 0;
    std::atomic<bool> cancel{false};
    // The callback keeps a pointer to this object and the result points at its cancel flag, so the
    // SmallRun must stay in place until the run ends. `reported` is stored before on_report runs,
    // so the last count is kept even when the hook cancels.
    RunProgress progress() {
        RunProgress p;
        p.report = [this](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, 64u);
            reported = done;
            if (on_report) on_report(done);
        };
        p.cancel = &cancel;
        return p;
    }
    // Optional hook. It is tested before use because calling an empty std::function throws.
    std::function<void(std::size_t)> on_report;
    vm::expected<Picture, Error> run(const FnRunner& runner, std::size_t at_once) {
        return dc::run::denoise_bayer(samples, 256, 256, {}, runner, plain(16, 0, at_once), progress());
    }
};

TEST(DenoiseRun, ATileErrorSurfacesOneGroupLate) {
    SmallRun r;
    const FnRunner failing(
        [](std::size_t call, std::span<const float> in) -> vm::expected<std::vector<float>, Error> {
            if (call == 2) return vm::unexpected(Error::run("card lost"));
            return copy_tile(in);
        });
    // With one tile at a time the call number equals the tile number, so call 2 is tile 2.
    const auto got = r.run(failing, 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), Error::run("card lost"));
    // Tile 3 was already running while tile 2's group was blended; tiles 0 and 1 were blended.
    EXPECT_EQ(failing.calls(), 4u);
    EXPECT_EQ(r.reported, 2u);
}

TEST(DenoiseRun, CancelBeforeAndBetweenGroups) {
    {
        SmallRun r;
        // Set before the run starts, so not even the first group may be launched.
        r.cancel = true;
        auto runner = copier();
        const auto got = r.run(runner, 1);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), Error::cancelled());
        EXPECT_EQ(runner.calls(), 0u);
    }
    {
        // Set while tile 0 is blended and tile 1 runs: tile 1 finishes and is dropped unblended.
        SmallRun r;
        // The hook fires once tile 0 has been blended, by which time the next group is already
        // under way; that is why two calls but only one report are expected.
        r.on_report = [&](std::size_t done) {
            if (done == 1) r.cancel = true;
        };
        auto runner = copier();
        const auto got = r.run(runner, 1);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), Error::cancelled());
        EXPECT_EQ(runner.calls(), 2u);
        EXPECT_EQ(r.reported, 1u);
    }
}

TEST(DenoiseRun, BadTileOutputs) {
    const std::vector<float> samples(512 * 512, 0.5f);
    // A tile of 256 cells gives 512 × 512 pixels in three channels, or 786432 numbers. One too few
    // and one too many both have to be refused, and a single NaN is enough to reject a tile of the
    // right length.
    const struct {
        std::ptrdiff_t length_change;
        bool nan;
        std::string text;
    } rows[] = {
        {-1, false, "the model gave 786431 numbers for a tile, not the 786432 expected"},
        {1, false, "the model gave 786433 numbers for a tile, not the 786432 expected"},
        {0, true, "the model gave numbers that are not finite"},
    };
    for (const auto& r : rows) {
        const FnRunner bad([&](std::size_t, std::span<const float> in) {
            auto out = copy_tile(in);
            // The change can be −1, so the sum is done in a signed type before going back to
            // size_t.
            out.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(out.size()) + r.length_change));
            if (r.nan) out[1234] = std::numeric_limits<float>::quiet_NaN();
            return out;
        });
        const auto got = dc::run::denoise_bayer(samples, 512, 512, {}, bad, plain(256, 32), {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), Error::Kind::Output);
        EXPECT_EQ(got.error().text(), r.text);
    }
}

TEST(DenoiseRun, ProfileLineNamesTheGroupSize) {
    auto runner = copier();
    const std::vector<float> samples(256 * 256, 0.5f);
    // The environment belongs to the whole process, so the variable is removed again at the end of
    // the test.
    ASSERT_EQ(setenv("VELMORA_PROFILE", "", 1), 0);
    using Shown = std::pair<std::size_t, std::size_t>;
    // The shown group size is the one used, not the one asked for: 0 is raised to 1, 3 stays, and
    // 9 is lowered to 4.
    for (const auto& [at_once, shown] : {Shown{0, 1}, Shown{3, 3}, Shown{9, 4}}) {
        testing::internal::CaptureStderr();
        const auto got = dc::run::denoise_bayer(samples, 256, 256, {}, runner, plain(16, 0, at_once), {});
        // The capture is ended before the first assertion of the pass, so an early return cannot
        // leave stderr redirected.
        const std::string line = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(got);
        const std::string lead = "\n[denoise] 64 tiles, " + std::to_string(shown) + " at once: tiles ";
        // rfind from position 0 is a starts-with test. Timings differ from run to run, so only the
        // fixed wording around them is compared.
        EXPECT_EQ(line.rfind(lead, 0), 0u) << line;
        EXPECT_NE(line.find(" ms (blending, "), std::string::npos) << line;
        EXPECT_NE(line.find(" ms of it, overlaps the model), normalise "), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(" ms\n")) << line;
    }
    unsetenv("VELMORA_PROFILE");
}

// A packed tile of tinydng cells and the copy of it, for the per-tile steps.
struct RealTile {
    static constexpr std::size_t kT = 64;
    std::vector<float> input = std::vector<float>(4 * kT * kT);
    // The first tile on a grid whose four planes all have a mean of at least `least`.
    explicit RealTile(float least) {
        const auto m = test_mosaic::tinydng();
        if (!m) return;
        // The bounds count cells, half the mosaic size, and keep the tile inside the picture so
        // that no mirrored sites enter the means.
        for (std::size_t y = 0; y + kT < m->height / 2; y += kT)
            for (std::size_t x = 0; x + kT < m->width / 2; x += kT) {
                dc::bayer::pack_tile(m->samples, m->width, m->height, 0, 0, x, y, kT, input);
                float darkest = INFINITY;
                // The darkest plane decides, because a tile bright in one colour only could still
                // be too dark to measure in another.
                for (std::size_t p = 0; p < 4; ++p) {
                    double sum = 0;
                    for (std::size_t i = 0; i < kT * kT; ++i) sum += input[p * kT * kT + i];
                    darkest = std::min(darkest, static_cast<float>(sum / (kT * kT)));
                }
                if (darkest >= least) return;
            }
        // An empty input tells the caller that no tile on the grid was bright enough.
        input.clear();
    }
    // Acts as a model whose only fault is a gain of `by`, which makes the right correction known
    // beforehand.
    std::vector<float> scaled_copy(float by) const {
        auto out = copy_tile(input);
        for (float& v : out) v *= by;
        return out;
    }
};

TEST(DenoiseRun, GainMatchingMeasuresInsideTheMarginsAndStaysInRange) {
    const RealTile tile(0.02f);
    ASSERT_FALSE(tile.input.empty()) << "a bright enough tile of tinydng";
    const auto copy = tile.scaled_copy(1.0f);
    const auto mm = [](float nominal, float dev) { return dc::Gain{dc::gain::MatchMean{nominal, dev}}; };
    const std::size_t side = 2 * RealTile::kT;
    // The output is divided by the measured gain, held within nominal × (1 ± deviation). A scale
    // of 2 with nominal 1 and deviation 0.5 is held to 1.5 and leaves 2 / 1.5; a scale of 0.5 with
    // deviation 0.1 is held to 0.9 and leaves 0.5 / 0.9. Without a gain the output stays as it
    // was.
    const struct {
        float scale;
        dc::Gain gain;
        TilePlace sides;
        float expected;  // the output's scale after matching
        bool left_band;  // a band at the left edge scaled ×10 more
    } rows[] = {
        {2.0f, mm(2.0f, 0.2f), {}, 1.0f, false},
        {2.0f, mm(1.0f, 0.5f), {}, 2.0f / 1.5f, false},
        {0.5f, mm(1.0f, 0.1f), {}, 0.5f / 0.9f, false},
        {2.0f, dc::Gain{dc::gain::None{}}, {}, 2.0f, false},
        // With a neighbour on the left, the band inside the margin is not measured.
        {2.0f, mm(2.0f, 0.5f), {0, 0, true, false, false, false}, 1.0f, true},
    };
    for (const auto& r : rows) {
        auto out = tile.scaled_copy(r.scale);
        // The band is 8 cells, or 16 of 128 pixels, well inside the overlap of 16 cells. On an
        // even tile, measuring it would lift the mean 2.125 times, push the gain from 2 to its
        // limit of 3 and miss the expected scale of 1.
        if (r.left_band)
            for (std::size_t ch = 0; ch < 3; ++ch)
                for (std::size_t y = 0; y < side; ++y)
                    for (std::size_t x = 0; x < 2 * 8; ++x) out[ch * side * side + y * side + x] *= 10.0f;
        RunSettings s = plain(RealTile::kT, 16);
        s.gain = r.gain;
        dc::run::finish_tile(tile.input, out, s, r.sides);
        // Away from the band, every value is the copy times the expected scale.
        float worst = 0.0f, largest = 0.0f;
        for (std::size_t i = 0; i < out.size(); ++i) {
            largest = std::max(largest, copy[i] * r.expected);
            // i % side is the pixel column, so the 16 columns of the band are left out of the
            // comparison.
            if (i % side >= 16) worst = std::max(worst, std::fabs(out[i] - copy[i] * r.expected));
        }
        EXPECT_LT(worst / largest, 1e-5f) << r.scale << " → " << r.expected;
    }
    // A tile too dark to measure (mean below 0.003) uses the nominal gain.
    std::vector<float> dark(4 * 16 * 16, 0.001f);
    auto out = copy_tile(dark);
    for (float& v : out) v *= 3.0f;
    RunSettings s = plain(16, 0);
    s.gain = mm(1.5f, 0.5f);
    dc::run::finish_tile(dark, out, s, {});
    // 0.001 × 3 / 1.5 = 0.002. A measured gain of 3 would have been held to 1.5 × 1.5 = 2.25 and
    // given about 0.00133 instead.
    EXPECT_FLOAT_EQ(out[0], 0.002f);
}

TEST(DenoiseRun, HighlightProtectionNearTheClipOnly) {
    constexpr std::size_t kT = 16, side = 2 * kT;
    std::vector<float> in(4 * kT * kT, 0.5f);
    const auto protect = [&](std::vector<float> input, float clip) {
        // The output starts at 0.25 and the mosaic at 0.5, so a pixel shows which of the two it
        // came from.
        std::vector<float> out(3 * side * side, 0.25f);
        dc::run::protect_clipped(input, out, kT, clip);
        return out;
    };
    // Peaks of 0.98 are within the ramp (from 0.96) but none reaches the clip: nothing moves.
    std::vector<float> near(in);
    for (std::size_t p = 0; p < 4; ++p) near[p * kT * kT + 5 * kT + 5] = 0.98f;
    EXPECT_EQ(protect(near, 0.99f), std::vector<float>(3 * side * side, 0.25f));
    // One cell at 1.0 in blue: it and its eight neighbours take the mosaic values; two cells away not.
    std::vector<float> clipped(in);
    // Plane 3 is blue, and the index is cell row × kT + cell column, here cell (5, 5).
    clipped[3 * kT * kT + 5 * kT + 5] = 1.0f;
    const auto out = protect(clipped, 0.99f);
    // Reads pixel d of cell (cx, cy), with d / 2 as row and d % 2 as column, as in copy_tile.
    const auto at = [&](std::size_t ch, std::size_t cx, std::size_t cy, std::size_t d) {
        return out[ch * side * side + (2 * cy + d / 2) * side + 2 * cx + d % 2];
    };
    // The clipped cell takes its own mosaic colour (0.5, 0.5, 1.0) and its neighbours take theirs,
    // 0.5 in every channel, not the blue of the clipped cell. Cells (7, 5) and (5, 3) are two away
    // and keep the model's 0.25.
    for (std::size_t d = 0; d < 4; ++d) {
        EXPECT_EQ(at(0, 5, 5, d), 0.5f);
        EXPECT_EQ(at(1, 5, 5, d), 0.5f);
        EXPECT_EQ(at(2, 5, 5, d), 1.0f);
        EXPECT_EQ(at(2, 4, 6, d), 0.5f);
        EXPECT_EQ(at(0, 6, 4, d), 0.5f);
        EXPECT_EQ(at(0, 7, 5, d), 0.25f);
        EXPECT_EQ(at(2, 5, 3, d), 0.25f);
    }
    // Halfway up the ramp: s = 0.5.
    std::vector<float> half(in);
    // The ramp is 0.03 wide and ends at the clip, so with a clip of 1.015 it starts at 0.985 and a
    // red of 1.0 lies in the middle. The pixel moves half of the way from 0.25 to 1.0, to 0.625.
    half[5 * kT + 5] = 1.0f;
    half[12 * kT + 12] = 2.0f;  // some cell must reach the clip
    const auto mid = protect(half, 1.015f);
    EXPECT_NEAR(mid[(2 * 5) * side + 2 * 5], 0.25f + (1.0f - 0.25f) * 0.5f, 1e-5f);
}

TEST(DenoiseRun, BlendingRampsAtTheSidesWithNeighbours) {
    // The factors fit 3u² − 2u³ with u = (p + 0.5) / overlap, an overlap of 0 counting as 1. For p
    // = 31 of 32, u = 0.984 gives 0.99927; for overlap 0, u = 0.5 gives 0.5. At p = 0 of 32 the
    // curve alone would give about 0.0007, so the expected 0.001 acts as a floor.
    const struct {
        std::size_t tile, overlap;
        std::size_t p;
        float low_factor;
    } rows[] = {
        {256, 32, 0, 0.001f}, {256, 32, 31, 0.99927f},
        {256, 32, 32, 1.0f},  {256, 0, 0, 0.5f},  // overlap 0 still ramps the edge cell
        {256, 0, 1, 1.0f},
    };
    for (const auto& r : rows) {
        const std::size_t t = r.tile;
        // A picture one cell high and exactly one tile wide, so the weights hold one number per
        // cell column and no ramp from above or below mixes in.
        const dc::run::Geometry g{2 * t, 2, t, 1, {}};
        Picture picture(2 * t, 2);
        std::vector<float> weights(t, 0.0f);
        const std::vector<float> output(12 * t * t, 1.0f);
        dc::run::blend_tile(output, picture, weights, g, {0, 0, true, false, false, false},
                            plain(t, r.overlap));
        EXPECT_NEAR(weights[r.p], r.low_factor, 1e-5f) << r.overlap << " at " << r.p;
        // The model output is 1 everywhere and blending adds value × weight without dividing yet,
        // so the pixel must equal the weight of its cell. Column 2p + 1 is the right-hand pixel of
        // cell p.
        EXPECT_EQ(picture.get(2 * r.p + 1, 1).g, weights[r.p]);
        // The far side has no neighbour.
        EXPECT_EQ(weights[t - 1], 1.0f);
    }
}

}  // namespace
