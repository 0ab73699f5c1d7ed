/*
 * Answers which backbone layers attend globally and builds a miniature configuration whose sizes
 * agree with each other.
 */
#include <algorithm>
#include <segment/config.hpp>

namespace vm::segment {

bool Sam3Config::is_global(std::size_t layer) const noexcept {
    return std::find(global_layers.begin(), global_layers.end(), layer) != global_layers.end();
}

Sam3Config Sam3Config::tiny() {
    Sam3Config c;
    // 56 / 14 gives the grid of 4, which window 2 divides evenly.
    c.image = 56;
    c.patch = 14;
    c.grid = 4;
    c.window = 2;
    c.position_side = 2;
    c.width = 32;
    c.heads = 2;
    c.mlp = 48;
    c.layers = 4;
    // Zero-based and below `layers`: layers 0 and 2 stay windowed.
    c.global_layers = {1, 3};
    c.neck_width = 16;
    c.queries = 8;
    c.text_width = 16;
    c.text_heads = 2;
    c.text_mlp = 24;
    c.text_layers = 2;
    c.detector_heads = 2;
    c.detector_mlp = 24;
    c.detector_encoder_layers = 2;
    c.detector_decoder_layers = 2;
    c.tracker_heads = 2;
    c.tracker_mlp = 24;
    // Two doublings of the grid: 4 · 2 · 2 = 16.
    c.mask_side = 16;
    return c;
}

}  // namespace vm::segment
