// The tiled run: checks, the tile list, groups of tiles run while the group before is blended, and
// the normalisation by the summed blending weights.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <denoise_core/run.hpp>
#include <denoise_core/tiles.hpp>
#include <new>
#include <raster/par_for.hpp>
#include <stdexcept>

namespace vm::denoise_core::run {

namespace {

// A lower limit above zero matters because match_gain divides by a gain held near the nominal one.
constexpr float kMinNominalGain = 0.000001f;
constexpr float kMaxNominalGain = 1e12f;
// At this limit the gain may fall to half the nominal value, so the lower clamp in match_gain
// stays positive.
constexpr float kMaxGainDeviation = 0.5f;
// The blending ramp never weighs a cell below this, so every covered cell has a usable weight.
constexpr float kLeastRampWeight = 0.001f;
constexpr std::size_t kInputPlanes = 4;
constexpr std::size_t kOutputPlanes = 3;
constexpr const char* kNoMemory = "not enough memory for denoise";

using Clock = std::chrono::steady_clock;
using TileResult = vm::expected<std::vector<float>, Error>;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs before any allocation or tile work. The later steps rely on these limits and do not repeat
// them.
vm::expected<void, Error> check(std::span<const float> samples, std::size_t width, std::size_t height,
                                bayer::Layout layout, const RunSettings& s) {
    std::size_t count = 0;
    if (__builtin_mul_overflow(width, height, &count) || count == 0 || count > kMaxSamples)
        return vm::unexpected(Error::message("the picture has no size, or is too large"));
    if (samples.size() != count)
        return vm::unexpected(Error::message("the mosaic does not have width × height samples"));
    // The overlap must stay below the tile's larger half: a tile of 256 allows at most 127. Ramps
    // from opposite edges therefore never meet, and tiles can always step forward.
    if (s.tile < kMinTile || s.tile > kMaxTile || layout.red_x > 1 || layout.red_y > 1 ||
        s.overlap >= s.tile - s.tile / 2)
        return vm::unexpected(Error::message("the tile size and overlap do not fit"));
    if (const auto* g = std::get_if<gain::MatchMean>(&s.gain)) {
        // NaN and infinity are refused first, then the range is checked. The limits themselves are
        // allowed.
        const bool nominal_ok =
            std::isfinite(g->nominal) && g->nominal >= kMinNominalGain && g->nominal <= kMaxNominalGain;
        const bool deviation_ok = std::isfinite(g->max_deviation) && g->max_deviation >= 0.0f &&
                                  g->max_deviation <= kMaxGainDeviation;
        if (!nominal_ok || !deviation_ok)
            return vm::unexpected(
                Error::message("the model gain is not finite or within its supported range"));
    }
    if (s.highlight_clip && !(std::isfinite(*s.highlight_clip) && *s.highlight_clip > 0.0f))
        return vm::unexpected(Error::message("the highlight clip must be finite and positive"));
    return {};
}

// The ramp factor of position p from the near edge: smoothstep over the overlap, never below the floor.
float ramp(std::size_t p, float ov) {
    // The half-cell offset makes facing ramps mirror each other, so their weights add up to 1
    // wherever the floor is not reached. With an overlap of 32, p = 0 gives t = 0.0156 and about
    // 0.0007, which the floor lifts to 0.001.
    const float t = std::min((static_cast<float>(p) + 0.5f) / ov, 1.0f);
    return std::max(t * t * (3.0f - 2.0f * t), kLeastRampWeight);
}

// Only a side with a neighbouring tile is ramped. On the picture's border the weight stays 1,
// since no other tile would make up for a fade there.
void axis_weights(std::span<float> out, bool low, bool high, float ov) {
    const std::size_t t = out.size();
    for (std::size_t p = 0; p < t; ++p) {
        const float a = low ? ramp(p, ov) : 1.0f;
        const float b = high ? ramp(t - 1 - p, ov) : 1.0f;
        out[p] = std::min(a, b);
    }
}

// Steps 5 to 8 for one tile: pack, run, check the output, finish it.
TileResult tile_body(std::span<const float> samples, const Geometry& g, const TileRunner& runner,
                     const RunSettings& s, const TilePlace& place) {
    // Turns running out of memory, here or inside the runner, into this tile's error instead of an
    // exception leaving a parallel job.
    try {
        const std::size_t t = s.tile;
        auto input = allocate(kInputPlanes * t * t, 0.0f);
        if (!input) return vm::unexpected(input.error());
        if (!bayer::pack_tile(samples, g.width, g.height, g.layout.red_x, g.layout.red_y, place.x, place.y, t,
                              *input))
            return vm::unexpected(Error::message("a tile could not be packed"));
        auto output = runner.run(*input);
        if (!output) return output;
        // Three colour planes at twice the tile's side: a tile of 128 takes 4 × 16,384 = 65,536
        // numbers in and must give 196,608 back. blend_tile and finish_tile index by this size
        // without checking it.
        const std::size_t expected = kOutputPlanes * 4 * t * t;
        if (output->size() != expected)
            return vm::unexpected(Error::output(
                fmt::format("{} numbers for a tile, not the {} expected", output->size(), expected)));
        // A single NaN would spread through the channel means and the blending sums, so the whole
        // tile is refused.
        if (!std::all_of(output->begin(), output->end(), [](float v) { return std::isfinite(v); }))
            return vm::unexpected(Error::output("numbers that are not finite"));
        finish_tile(*input, *output, s, place);
        return output;
    } catch (const std::bad_alloc&) {
        return vm::unexpected(Error::message(kNoMemory));
    } catch (const std::length_error&) {
        return vm::unexpected(Error::message(kNoMemory));
    }
}

// A run of consecutive tiles: results[i] belongs to the tile at places[first + i].
struct Group {
    std::size_t first = 0;
    std::vector<TileResult> results;
};

}  // namespace

// A count beyond what a vector can hold throws length_error rather than bad_alloc; both become the
// same memory error.
vm::expected<std::vector<float>, Error> allocate(std::size_t count, float value) {
    try {
        return std::vector<float>(count, value);
    } catch (const std::bad_alloc&) {
        return vm::unexpected(Error::message(kNoMemory));
    } catch (const std::length_error&) {
        return vm::unexpected(Error::message(kNoMemory));
    }
}

// Adds weighted colours to the picture and weights to the cell sums; the division comes later in
// denoise_bayer. The sums have no lock, so only one call may run at a time on the same picture.
void blend_tile(std::span<const float> output, Picture& picture, std::span<float> weights, const Geometry& g,
                const TilePlace& place, const RunSettings& s) {
    const std::size_t t = s.tile, side = 2 * t, out_area = side * side;
    // An overlap of 0 would divide by zero in ramp. With 1, an inner edge cell gets 0.5, which the
    // normalisation cancels.
    const float ov = static_cast<float>(std::max<std::size_t>(s.overlap, 1));
    std::vector<float> wx(t), wy(t);
    axis_weights(wx, place.left, place.right, ov);
    axis_weights(wy, place.top, place.bottom, ov);
    const float* red = output.data();
    const float* green = red + out_area;
    const float* blue = green + out_area;
    // A tile may reach past the planes when the picture is smaller than the tile; those cells have
    // no place in the weights and are dropped.
    const std::size_t rows = std::min(t, g.plane_height - place.y);
    const std::size_t cols = std::min(t, g.plane_width - place.x);
    for (std::size_t i = 0; i < rows; ++i) {
        const std::size_t cy = place.y + i;
        for (std::size_t j = 0; j < cols; ++j) {
            const std::size_t cx = place.x + j;
            const float w = wx[j] * wy[i];
            // One weight per 2 × 2 cell is enough, because its four pixels are given the same w.
            weights[cy * g.plane_width + cx] += w;
            for (std::size_t dy = 0; dy < 2; ++dy) {
                // Mosaic row 2·cy − red_y + dy; below 0 or past the bottom it is outside the picture.
                const std::size_t y2 = 2 * cy + dy;
                // The values are unsigned, so the test must come before the subtraction. With
                // red_y = 1, cell row 0 and dy = 0 would mean row −1 and is skipped.
                if (y2 < g.layout.red_y || y2 - g.layout.red_y >= g.height) continue;
                raster::RgbF* row = picture.pixels.data() + (y2 - g.layout.red_y) * g.width;
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::size_t x2 = 2 * cx + dx;
                    if (x2 < g.layout.red_x || x2 - g.layout.red_x >= g.width) continue;
                    const std::size_t o = (2 * i + dy) * side + 2 * j + dx;
                    raster::RgbF& p = row[x2 - g.layout.red_x];
                    p.r += w * red[o];
                    p.g += w * green[o];
                    p.b += w * blue[o];
                }
            }
        }
    }
}

// Tiles run in groups of k, and while one group goes through the model the group before is
// blended. The sums become colours only in the normalisation at the end, so an early return gives
// an error and no partial picture.
vm::expected<Picture, Error> denoise_bayer(std::span<const float> samples, std::size_t width,
                                           std::size_t height, bayer::Layout layout, const TileRunner& runner,
                                           const RunSettings& settings, const RunProgress& progress) {
    if (auto ok = check(samples, width, height, layout, settings); !ok) return vm::unexpected(ok.error());
    // Adding the red offset counts a cell that is cut by the left or top edge. Width 5 with red_x
    // = 1 gives (5 + 1 + 1) / 2 = 3 cells, covering columns −1 to 4.
    const Geometry g{width, height, (width + layout.red_x + 1) / 2, (height + layout.red_y + 1) / 2, layout};
    const auto xs = tiles::starts(g.plane_width, settings.tile, settings.overlap);
    const auto ys = tiles::starts(g.plane_height, settings.tile, settings.overlap);
    if (xs.empty() || ys.empty()) return vm::unexpected(Error::message("the picture needs too many tiles"));

    std::vector<TilePlace> places;
    Picture picture;
    auto weights = allocate(g.plane_width * g.plane_height, 0.0f);
    if (!weights) return vm::unexpected(weights.error());
    try {
        places.reserve(xs.size() * ys.size());
        // Row by row, with a side flagged when a neighbour exists there. Blending keeps this
        // order, so the floating-point sums do not depend on how many tiles run at once.
        for (std::size_t r = 0; r < ys.size(); ++r)
            for (std::size_t c = 0; c < xs.size(); ++c)
                places.push_back({xs[c], ys[r], c != 0, c + 1 < xs.size(), r != 0, r + 1 < ys.size()});
        picture = Picture(width, height);
    } catch (const std::bad_alloc&) {
        return vm::unexpected(Error::message(kNoMemory));
    }

    // At least 1, or the loop below would never advance.
    const std::size_t k = std::clamp<std::size_t>(settings.at_once, 1, kMaxAtOnce);
    const std::size_t total = places.size();
    std::size_t blended = 0;
    double blend_ms = 0.0;
    // Blends a finished group in tile order; the first failed tile's error ends it.
    auto blend_group = [&](Group& group) -> vm::expected<void, Error> {
        for (std::size_t i = 0; i < group.results.size(); ++i) {
            auto& result = group.results[i];
            if (!result) return vm::unexpected(result.error());
            blend_tile(*result, picture, *weights, g, places[group.first + i], settings);
            // A blended output is no longer needed, so its memory is given up before the next tile
            // is blended.
            result->clear();
            result->shrink_to_fit();
            ++blended;
            // Called from inside the blend, which for all but the last group is a par_for job, so
            // the callback must not assume the caller's thread.
            if (progress.report) progress.report(blended, total);
        }
        return {};
    };

    const auto start = Clock::now();
    std::optional<Group> pending;
    for (std::size_t first = 0; first < total; first += k) {
        // Cancelling is looked at between groups: a group already started runs to its end first.
        if (progress.cancel && progress.cancel->load(std::memory_order_relaxed))
            return vm::unexpected(Error::cancelled());
        Group group{first, {}};
        vm::expected<void, Error> blend_outcome;
        double this_blend_ms = 0.0;
        try {
            // Slots start out as errors, so one that was never filled would count as a failure and
            // not as an empty output handed to blend_tile.
            group.results.resize(std::min(k, total - first), vm::unexpected(Error::message(kNoMemory)));
            // Job 0 runs this group's tiles and job 1 blends the group before. With 10 tiles and k
            // = 4 the groups hold 4, 4 and 2, and tiles 0 to 3 are blended while 4 to 7 run. The
            // jobs share no results: one fills group, the other reads pending.
            raster::par_for(2, [&](std::size_t job) {
                if (job == 0) {
                    raster::par_for(group.results.size(), [&](std::size_t i) {
                        group.results[i] = tile_body(samples, g, runner, settings, places[first + i]);
                    });
                } else if (pending) {
                    const auto b = Clock::now();
                    blend_outcome = blend_group(*pending);
                    this_blend_ms = ms_since(b);
                }
            });
        } catch (const std::bad_alloc&) {
            return vm::unexpected(Error::message(kNoMemory));
        }
        // Read only after both jobs have ended. An error here belongs to an earlier tile than any
        // in the current group, so the first failed tile in order is reported.
        if (!blend_outcome) return vm::unexpected(blend_outcome.error());
        blend_ms += this_blend_ms;
        // At most two groups of outputs are alive at once: the one being filled and the one being
        // blended.
        pending = std::move(group);
    }
    // The last group has no successor to be blended beside, so it is handled here.
    if (pending) {
        const auto b = Clock::now();
        if (auto ok = blend_group(*pending); !ok) return vm::unexpected(ok.error());
        blend_ms += ms_since(b);
    }
    const double tiles_ms = ms_since(start);

    const auto norm_start = Clock::now();
    const std::span<const float> w = *weights;
    raster::par_rows(picture.pixels.span(), width, [&](std::size_t y, std::span<raster::RgbF> row) {
        // The reverse of the mapping in blend_tile: with red_y = 1, row 3 lies in cell row (3 + 1)
        // / 2 = 2.
        const float* cells = w.data() + ((y + layout.red_y) / 2) * g.plane_width;
        for (std::size_t x = 0; x < row.size(); ++x) {
            const float cw = cells[(x + layout.red_x) / 2];
            // Dividing by the summed weight turns the sums into a weighted mean: weights 0.3 and
            // 0.6 are divided by 0.9. The test keeps a zero weight from producing NaN.
            if (cw > 0.0f) row[x] = {row[x].r / cw, row[x].g / cw, row[x].b / cw};
        }
    });
    const double norm_ms = ms_since(norm_start);
    // Any value of the variable, even an empty one, turns the report on. The blending time is part
    // of the tiles time, so the two must not be added.
    if (std::getenv("VELMORA_PROFILE") != nullptr) {
        std::fputs(
            fmt::format("\n[denoise] {} tiles, {} at once: tiles {:.0f} ms (blending, {:.0f} ms of it, "
                        "overlaps the model), normalise {:.0f} ms\n",
                        total, k, tiles_ms, blend_ms, norm_ms)
                .c_str(),
            stderr);
    }
    return picture;
}

}  // namespace vm::denoise_core::run
