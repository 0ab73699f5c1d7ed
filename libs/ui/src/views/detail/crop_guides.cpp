/*
 * Builds the crop guides as polylines in the crop's unit square, from (0, 0) to (1, 1), which the
 * caller maps to the screen. The entry point makes the side lengths usable, picks one builder by
 * kind and mirrors the result where orientation matters. Builders that depend on the crop's
 * proportions work in lengths and divide back to unit coordinates at the end.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <ui/views/detail/crop.hpp>

namespace vm::ui::views::detail::crop_overlay {
namespace {

constexpr float kMinLength = 0.001f;
constexpr std::array<float, 2> kThirds{1.0f / 3.0f, 2.0f / 3.0f};
constexpr std::array<float, 7> kGrid{0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f};
constexpr std::array<float, 2> kGolden{0.382f, 0.618f};
constexpr int kSpiralSteps = 10;
constexpr int kArcPoints = 13;
constexpr float kArcStep = 90.0f / 12.0f;
constexpr float kDegree = 0.017453292f;
constexpr float kSpiralStop = 0.01f;

// Zero, negative and non-finite lengths all become 0.001, so the builders can divide by them.
float length(float v) {
    return std::isfinite(v) ? std::max(v, kMinLength) : kMinLength;
}

void lines(std::span<const float> at, std::vector<Polyline>& out) {
    for (const float p : at) {
        out.push_back({{p, 0.0f}, {p, 1.0f}});
        out.push_back({{0.0f, p}, {1.0f, p}});
    }
}

// Bit 0 flips left to right and bit 1 top to bottom; a value of 3 does both, a half turn.
void mirror(std::vector<Polyline>& out, std::uint8_t orientation) {
    for (auto& line : out) {
        for (auto& p : line) {
            if ((orientation & 1u) != 0) p.x = 1.0f - p.x;
            if ((orientation & 2u) != 0) p.y = 1.0f - p.y;
        }
    }
}

// Lines at 45 degrees on screen from the four corners, as long as the shorter side allows. For 300
// by 200 the first ends at (2/3, 1).
std::vector<Polyline> diagonal(float w, float h) {
    const float s = std::min(w, h);
    const float u = s / w;
    const float v = s / h;
    return {{{0.0f, 0.0f}, {u, v}},
            {{1.0f, 0.0f}, {1.0f - u, v}},
            {{0.0f, 1.0f}, {u, 1.0f - v}},
            {{1.0f, 1.0f}, {1.0f - u, 1.0f - v}}};
}

// One diagonal and the perpendiculars to it from the other two corners. For 300 by 400 the
// diagonal is 500 and t1 is 180, so the first foot is (108, 144), or (0.36, 0.36) in unit
// coordinates.
std::vector<Polyline> triangle(float w, float h) {
    const float d = std::sqrt(w * w + h * h);
    const float ux = w / d;
    const float uy = h / d;
    const float t1 = w * ux;
    const float t2 = h * uy;
    return {{{0.0f, 0.0f}, {1.0f, 1.0f}},
            {{1.0f, 0.0f}, {t1 * ux / w, t1 * uy / h}},
            {{0.0f, 1.0f}, {t2 * ux / w, t2 * uy / h}}};
}

// Cuts squares from what remains of a landscape rectangle: left, top, right, bottom, and round
// again. For 300 by 200 the sides are 200, 100 and 100, after which nothing is left and the loop
// stops.
std::vector<Polyline> spiral(float w, float h) {
    const float L = std::max(w, h);
    const float S = std::min(w, h);
    const bool portrait = h > w;
    const float eps = kSpiralStop * S;
    float ox = 0.0f;
    float oy = 0.0f;
    float rw = L;
    float rh = S;
    std::vector<Polyline> out;
    Polyline curve;
    for (int i = 0; i < kSpiralSteps; ++i) {
        const float s = std::min(rw, rh);
        if (s < eps) break;
        float x = ox;
        float y = oy;
        float cx = 0.0f;
        float cy = 0.0f;
        float start = 0.0f;
        switch (i % 4) {
            case 0:
                cx = ox + s;
                cy = oy + s;
                start = 180.0f;
                ox += s;
                rw -= s;
                break;
            case 1:
                cx = ox;
                cy = oy + s;
                start = 270.0f;
                oy += s;
                rh -= s;
                break;
            case 2:
                x = ox + rw - s;
                cx = x;
                cy = oy;
                start = 0.0f;
                rw -= s;
                break;
            default:
                y = oy + rh - s;
                cx = ox + s;
                cy = y;
                start = 90.0f;
                rh -= s;
                break;
        }
        // Thirteen points at steps of 7.5 degrees span the quarter circle. All arcs go into one
        // polyline.
        for (int j = 0; j < kArcPoints; ++j) {
            const float theta = (start + static_cast<float>(j) * kArcStep) * kDegree;
            curve.push_back({cx + s * std::cos(theta), cy + s * std::sin(theta)});
        }
        out.push_back({{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}, {x, y}});
    }
    out.push_back(std::move(curve));
    for (auto& line : out) {
        // The layout was made lying down, so a portrait crop swaps x and y here.
        for (auto& p : line) p = portrait ? UnitPoint{p.y / S, p.x / L} : UnitPoint{p.x / L, p.y / S};
    }
    return out;
}

}  // namespace

std::vector<Polyline> paths(shell::CropOverlay kind, std::uint8_t orientation, float w, float h) {
    w = length(w);
    h = length(h);
    std::vector<Polyline> out;
    switch (kind) {
        case shell::CropOverlay::thirds:
            lines(kThirds, out);
            break;
        case shell::CropOverlay::grid:
            lines(kGrid, out);
            break;
        case shell::CropOverlay::golden:
            lines(kGolden, out);
            break;
        case shell::CropOverlay::diagonal:
            out = diagonal(w, h);
            break;
        case shell::CropOverlay::triangle:
            out = triangle(w, h);
            mirror(out, orientation);
            break;
        case shell::CropOverlay::spiral:
            out = spiral(w, h);
            mirror(out, orientation);
            break;
        case shell::CropOverlay::none:
            break;
    }
    return out;
}

}  // namespace vm::ui::views::detail::crop_overlay
