#pragma once
// The lens and perspective model of a render's geometry frame: where each colour channel of a
// lens-corrected position is read in the oriented working image, the perspective between corrected and
// transformed positions, the vignetting gain and the coverage of output pixels.

#include <array>
#include <develop/sections.hpp>
#include <geom/homography.hpp>
#include <geom/orientation.hpp>
#include <geom/types.hpp>
#include <optional>
#include <string>
#include <utility>

namespace vm::pipeline::optics {

using develop::EmbeddedLens;
using geom::Point;

struct Warp {
    double w = 0.0;  // oriented working image size in pixels
    double h = 0.0;
    geom::Homography persp;            // corrected → transformed, on centred coordinates
    geom::Homography persp_inv;        // transformed → corrected
    double k1 = 0.0;                   // manual radial distortion
    double vig_stops = 0.0;            // manual vignetting at the corners, in stops
    double vig_power = 4.0;            // exponent of the manual falloff
    std::array<double, 3> ca{};        // per-channel scale offsets about the centre (red, green, blue)
    std::optional<EmbeddedLens> lens;  // profile data turned to the photo's orientation
    double lens_dist = 0.0;            // strength of the profile's distortion correction, 0..2
    double lens_vig = 0.0;             // strength of the profile's vignetting correction, 0..2

    // Corrected position → position in the oriented image where channel ch (0 red, 1 green, 2 blue) is read.
    Point corrected_to_source_real(int ch, Point p) const;
    // Transformed → corrected position.
    Point to_corrected(Point p) const;
    Point to_source(int ch, Point p) const { return corrected_to_source_real(ch, to_corrected(p)); }
    // The corrected position and the green source position of output pixel (x, y) through `affine`
    // (output position → transformed pixels); none when the green source lies more than half a pixel
    // outside the oriented image.
    std::optional<std::pair<Point, Point>> frame(const geom::Affine& affine, std::uint64_t x,
                                                 std::uint64_t y) const;
    bool covers(const geom::Affine& affine, std::uint64_t x, std::uint64_t y) const {
        return frame(affine, x, y).has_value();
    }
    // For the block x0 ≤ x < x1, y0 ≤ y < y1: true when every pixel is covered, false when none is,
    // none when undecided (also for an empty block). Evaluated on outward-rounded intervals.
    std::optional<bool> block_coverage(const geom::Affine& affine, std::uint64_t x0, std::uint64_t x1,
                                       std::uint64_t y0, std::uint64_t y1) const;
    // Vignetting gain at an oriented-image position.
    float gain(Point s) const;
    // Whether vignetting changes any pixel.
    bool shades() const;
    // Whether red and blue must be read at their own positions.
    bool per_channel() const;
    // Whether the warp moves any pixel (perspective, distortion or chromatic aberration).
    bool moves() const;
    // The canonical text of every field, for stage keys.
    void append_text(std::string& out) const;
    friend bool operator==(const Warp&, const Warp&) = default;
};

// The lens data of a w × h sensor image turned to orientation o.
EmbeddedLens reorient_lens(const EmbeddedLens& lens, geom::Orientation o, double w, double h);

}  // namespace vm::pipeline::optics
