/*
 * Reads one raw sample from disk and gives tests its Bayer mosaic as a row-major float plane with
 * its size and layout. `tinydng` reads, decodes, normalizes and finds the layout in turn, and
 * gives nullopt at the first step that fails. `cut` then derives smaller mosaics from the result,
 * whose red cell can sit elsewhere.
 */
#pragma once
// The tinydng sample's Bayer mosaic, scaled so that black reads 0 and white 1.

#include <array>
#include <cstdint>
#include <denoise_core/bayer.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <raw/develop.hpp>
#include <raw/dng.hpp>
#include <vector>

namespace test_mosaic {

struct Mosaic {
    std::vector<float> samples;
    std::size_t width = 0, height = 0;
    vm::denoise_core::bayer::Layout layout;

    // The mosaic without its first `dx` columns and `dy` rows, its layout following the cut.
    Mosaic cut(std::size_t dx, std::size_t dy) const {
        // `dx` and `dy` must not exceed the width and height, or the unsigned differences wrap.
        Mosaic m;
        m.width = width - dx;
        m.height = height - dy;
        m.samples.reserve(m.width * m.height);
        for (std::size_t y = dy; y < height; ++y)
            m.samples.insert(m.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(y * width + dx),
                             samples.begin() + static_cast<std::ptrdiff_t>((y + 1) * width));
        // Red in column 0 with dx = 1 gives (0 + 1) % 2 = 1, as the old column 2 is now column 1.
        m.layout = {(layout.red_x + dx) % 2, (layout.red_y + dy) % 2};
        return m;
    }
};

inline std::optional<Mosaic> tinydng() {
    std::ifstream in(
        std::filesystem::path(VM_SAMPLES_DIR) / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
        std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened yields no bytes and ends here too.
    if (bytes.empty()) return std::nullopt;
    auto raw = vm::raw::dng::decode(bytes, false);
    if (!raw) return std::nullopt;
    auto n = vm::raw::normalized(*raw);
    if (!n || n->channels != 1 || !n->cfa || !n->cfa->is_bayer()) return std::nullopt;
    const auto& c = *n->cfa;
    auto layout = vm::denoise_core::bayer::Layout::from_cell(
        {c.color(0, 0), c.color(0, 1), c.color(1, 0), c.color(1, 1)});
    if (!layout) return std::nullopt;
    return Mosaic{std::move(n->data), n->width, n->height, *layout};
}

}  // namespace test_mosaic
