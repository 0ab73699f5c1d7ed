// The eight photo orientations in EXIF order and the mapping of normalised rectangles
// from the stored image to the displayed one.
#pragma once

#include <cstdint>
#include <geom/types.hpp>
#include <optional>
#include <string_view>

namespace vm::geom {

// The value with EXIF code k is the (k-1)-th enumerator.
enum class Orientation : std::uint8_t {
    Normal,
    FlipH,
    Rotate180,
    FlipV,
    Transpose,
    Rotate90,
    Transverse,
    Rotate270,
};

inline constexpr int kOrientationCount = 8;

// "Normal", "FlipH", ... exactly as the enumerators are spelled.
std::string_view orientation_name(Orientation o);
// Exact, case-sensitive match of the eight names.
std::optional<Orientation> orientation_from_name(std::string_view name);

// EXIF code 1 to 8.
int exif_code(Orientation o);
std::optional<Orientation> orientation_from_exif(int code);

// How the orientation is built: an optional mirror (x -> 1 - x) first, then clockwise quarter
// turns (x, y) -> (1 - y, x).
bool mirrors(Orientation o);
int quarter_turns(Orientation o);  // 0 to 3
// The orientation with the given mirror flag and number of clockwise quarter turns (taken mod 4).
Orientation orientation_from(bool mirror, int quarter_turns);

// Transpose, Rotate90, Transverse and Rotate270 exchange width and height.
bool swaps_axes(Orientation o);

// The pixel steps that show a stored image in this orientation, in this order: mirror each row,
// reverse the whole pixel order (a half turn), then one clockwise quarter turn.
struct PixelSteps {
    bool mirror = false;
    bool reverse = false;
    bool turn = false;
};
constexpr PixelSteps pixel_steps(Orientation o) {
    switch (o) {
        case Orientation::Normal:
            return {};
        case Orientation::FlipH:
            return {.mirror = true};
        case Orientation::Rotate180:
            return {.reverse = true};
        case Orientation::FlipV:
            return {.mirror = true, .reverse = true};
        case Orientation::Transpose:
            return {.mirror = true, .reverse = true, .turn = true};
        case Orientation::Rotate90:
            return {.turn = true};
        case Orientation::Transverse:
            return {.mirror = true, .turn = true};
        case Orientation::Rotate270:
            return {.reverse = true, .turn = true};
    }
    return {};
}

// Maps a normalised point of the stored image to the displayed image.
Point map_norm_point(Orientation o, Point p);

// Maps both corners and returns the rectangle they span (x0, y0 the smaller coordinates).
// A NaN coordinate loses to the other one in the min/max.
Rect map_norm_rect(Orientation o, Rect r);

}  // namespace vm::geom
