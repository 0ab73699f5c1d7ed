#pragma once
// The shape planes evaluated outside masks.cpp: brush strokes, semantic mattes with their estimates,
// and segmentation logits.

#include <pipeline/masks.hpp>

namespace vm::pipeline::masks::detail {

Plane brush_plane(const develop::shape::Brush& brush, const Scene& scene);

enum class Semantic : std::uint8_t { Subject, Sky, People };
// The mattes chosen for a shape, or the estimate when there are none.
Plane semantic_plane(Semantic kind, const std::vector<std::string>& parts, const Scene& scene);
Plane subject_estimate(const Scene& scene);
Plane sky_estimate(const Scene& scene);
// The plane of segmentation logits; none when neither a coarse nor a detail grid decodes.
std::optional<Plane> seg_plane(const std::optional<develop::SegMask>& seg,
                               const std::vector<develop::SegMask>& detail, double edge, const Scene& scene);

// Calls f(x, y, p) for every output pixel in parallel rows, p its normalised position.
template <class F>
void per_norm(Plane& plane, const Scene& s, F&& f) {
    const geom::Affine a = s.frame.out_to_norm(static_cast<double>(s.width), static_cast<double>(s.height));
    raster::par_rows(plane, [&](std::size_t y, std::span<float> row) {
        for (std::size_t x = 0; x < row.size(); ++x)
            row[x] = f(x, y, a.apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5}));
    });
}

}  // namespace vm::pipeline::masks::detail
