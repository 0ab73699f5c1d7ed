/*
 * Chooses how large a picture to render for a view and which part of the source to render when the
 * view is zoomed in. plan gives the size for the whole picture and, where that would show clearly
 * less detail than the zoom calls for, a full size for a window. window_for turns the visible
 * rectangle into such a window, with a margin and block-aligned starts, and covering_side looks
 * for a side cap under which that window still holds the visible part. The functions keep no
 * state.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <ui/shell/render/region.hpp>

namespace vm::ui::shell::region {
namespace {

constexpr float kMinEdge = 8.0f;
constexpr std::uint64_t kMinSize = 8;
constexpr float kMinQuality = 0.1f;
constexpr std::uint64_t kMinScreen = 512;
constexpr std::uint32_t kMinLimit = 512;
constexpr std::uint32_t kMaxLimit = 8192;
constexpr float kMaxFull = 65536.0f;
constexpr std::uint64_t kRound = 64;
constexpr float kLarger = 1.25f;
constexpr float kZoomedIn = 1.05f;
constexpr double kMarginShare = 0.045;
constexpr double kMaxMargin = 768.0;

// A float as an unsigned integer: truncated toward zero, saturating.
std::uint64_t integer(float v) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(v > 0.0f)) return 0;
    // As a float the 64-bit maximum rounds up to 2^64, which does not fit the integer, so an equal
    // value has to saturate too.
    if (v >= static_cast<float>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// 65 with a step of 64 gives 128, and 64 stays 64. step must not be zero.
std::uint64_t round_up(std::uint64_t v, std::uint64_t step) {
    return (v + step - 1) / step * step;
}

struct Axis {
    std::uint64_t start;
    std::uint64_t length;
};

// Widens the visible span by the margin, rounds it outward to blocks and clips it to the source.
// If blocks were 64 long, a span of 200 to 300 with a margin of 64 in a source of 1000 would
// become 128 to 384. A span that lies outside the source or has no length gives nothing.
std::optional<Axis> axis(float lo, float hi, std::uint64_t size, std::uint64_t margin,
                         std::uint64_t max_side) {
    const double a = std::max(static_cast<double>(lo), 0.0);
    const double b = std::min(static_cast<double>(hi), static_cast<double>(size));
    if (b <= a) return std::nullopt;
    const auto fa = static_cast<std::uint64_t>(std::floor(a));
    const auto cb = static_cast<std::uint64_t>(std::ceil(b));
    std::uint64_t x = (fa > margin ? fa - margin : 0) / kBlock * kBlock;
    std::uint64_t end = std::min(size, round_up(cb + margin, kBlock));
    // Too long for the cap: the window is laid around the middle of the visible span instead, and
    // may then no longer hold all of it. covering_side tests for that case.
    if (end - x > max_side) {
        const auto centre = static_cast<std::uint64_t>((a + b) / 2.0);
        const std::uint64_t half = max_side / 2;
        x = (centre > half ? centre - half : 0) / kBlock * kBlock;
        end = std::min(size, x + max_side);
    }
    return Axis{x, end - x};
}

// Whether the window's span along one axis holds the pixels of the visible span lo … hi of a source
// `size` pixels long.
bool holds(std::uint64_t start, std::uint64_t length, float lo, float hi, std::uint64_t size) {
    // A pixel seen in part counts as a whole one: a visible span of 10.4 to 20.2 needs pixels 10
    // up to 21.
    const double a = std::max(static_cast<double>(lo), 0.0);
    const double b = std::min(static_cast<double>(hi), static_cast<double>(size));
    return static_cast<double>(start) <= std::floor(a) && static_cast<double>(start + length) >= std::ceil(b);
}

}  // namespace

Plan plan(std::uint32_t preview_limit, const PlanInput& in) {
    // Edges that are not finite are replaced here, the view by kMinEdge and the shown size by the
    // view, so NaN does not reach the arithmetic below.
    const float hi = std::isfinite(in.view) ? std::max(in.view, kMinEdge) : kMinEdge;
    const float lo = std::isfinite(in.shown) ? std::max(in.shown, kMinEdge) : hi;
    const bool finite_quality = std::isfinite(in.quality);
    const float q = finite_quality ? std::clamp(in.quality, kMinQuality, 1.0f) : 1.0f;
    const std::uint64_t src = std::max(in.source, kMinSize);
    const std::uint64_t screen = std::max(in.max_texture, kMinScreen);
    const std::uint64_t cap =
        preview_limit == 0 ? kMaxLimit : std::clamp(preview_limit, kMinLimit, kMaxLimit);
    const std::uint64_t limit = std::min(screen, cap);
    const auto limited = [&](float v) {
        return integer(std::min(static_cast<float>(limit), std::max(kMinEdge, v)));
    };
    // Without a window the picture has to carry the zoom itself, so full quality uses the shown
    // edge even beyond the view. A shown edge of 1000 at quality 1 gives 1024 after rounding, if
    // no limit is lower.
    if (!in.allow_region) {
        const float base = finite_quality && q < 1.0f ? std::min(lo, hi) : lo;
        return Plan{std::min({limit, src, round_up(limited(q * base), kRound)}), std::nullopt};
    }
    const std::uint64_t near = preview_limit == 0 ? kNearCap : preview_limit;
    const auto size_at = [&](float quality) {
        return std::min({near, limit, src, round_up(limited(quality * std::min(lo, hi)), kRound)});
    };
    Plan p{size_at(q), std::nullopt};
    const std::uint64_t full = std::min(src, integer(std::min(kMaxFull, std::max(kMinEdge, lo))));
    // Measured at quality 1, so that a lowered quality does not by itself bring up a window.
    const std::uint64_t reference = size_at(1.0f);
    const bool larger = static_cast<float>(full) > kLarger * static_cast<float>(reference);
    // With a preview limit of 2048, a view of 1000, a shown edge of 4000 and a source of 6000,
    // reference is 1024 and full is 4000. That is above 1280, and 4000 is above 1050, so a window
    // at 4000 is planned.
    if (larger && (lo > kZoomedIn * hi || preview_limit == 0)) p.window = full;
    return p;
}

std::optional<Window> window_for(std::uint64_t width, std::uint64_t height, float left, float top,
                                 float right, float bottom, std::uint64_t max_side) {
    if (width == 0 || height == 0) return std::nullopt;
    for (float v : {left, top, right, bottom})
        if (!std::isfinite(v)) return std::nullopt;
    const double margin = std::min(static_cast<double>(std::max(width, height)) * kMarginShare, kMaxMargin);
    const auto whole = static_cast<std::uint64_t>(margin);
    // The margin is whole blocks and at least one of them: a longer side of 6000 gives 270 pixels
    // before rounding up.
    const std::uint64_t m = std::max<std::uint64_t>(1, (whole + kBlock - 1) / kBlock) * kBlock;
    const auto x = axis(left, right, width, m, max_side);
    const auto y = axis(top, bottom, height, m, max_side);
    if (!x || !y) return std::nullopt;
    return Window{x->start, y->start, x->length, y->length};
}

// Returns limit unchanged when it already covers the view, and also when window_for gives no
// window, as there is nothing to cover then.
std::uint64_t covering_side(std::uint64_t width, std::uint64_t height, float left, float top, float right,
                            float bottom, std::uint64_t limit) {
    const auto covers = [&](std::uint64_t side) {
        const auto w = window_for(width, height, left, top, right, bottom, side);
        return !w ||
               (holds(w->x, w->width, left, right, width) && holds(w->y, w->height, top, bottom, height));
    };
    if (covers(limit)) return limit;
    // The visible part's longer side in whole blocks is where a covering cap can start.
    const double a = std::max(static_cast<double>(left), 0.0);
    const double b = std::min(static_cast<double>(right), static_cast<double>(width));
    const double c = std::max(static_cast<double>(top), 0.0);
    const double d = std::min(static_cast<double>(bottom), static_cast<double>(height));
    const auto span = static_cast<std::uint64_t>(std::ceil(std::max(b - a, d - c)));
    std::uint64_t side = std::max(limit, round_up(span, kBlock));
    while (side < kMaxWindowSide && !covers(side)) side += kBlock;
    // The search ends at kMaxWindowSide even if the view is still not covered there.
    return std::min(side, kMaxWindowSide);
}

}  // namespace vm::ui::shell::region
