#pragma once
// Every fixed size of the segmentation model. The defaults are the published model's; tests run the same
// code on a tiny model.

#include <cstddef>
#include <vector>

namespace vm::segment {

struct Sam3Config {
    std::size_t image = 1008;        // side of the model input
    std::size_t patch = 14;          // side of one patch
    std::size_t grid = 72;           // patches a side: image / patch
    std::size_t window = 24;         // side of an attention window, in patches
    std::size_t position_side = 24;  // side of the checkpoint's position table, tiled over the grid
    std::size_t width = 1024;        // backbone width
    std::size_t heads = 16;
    std::size_t mlp = 4736;  // backbone perceptron width
    std::size_t layers = 32;
    std::vector<std::size_t> global_layers = {7, 15, 23, 31};
    std::size_t neck_width = 256;
    std::size_t queries = 200;
    std::size_t vocabulary = 49408;
    std::size_t context = 32;
    std::size_t text_width = 1024;  // text encoder width
    std::size_t text_heads = 16;
    std::size_t text_mlp = 4096;  // text encoder perceptron width
    std::size_t text_layers = 24;
    std::size_t detector_heads = 8;  // the detector works at the neck width
    std::size_t detector_mlp = 2048;
    std::size_t detector_encoder_layers = 6;
    std::size_t detector_decoder_layers = 6;
    std::size_t tracker_heads = 8;  // the click decoder works at the neck width
    std::size_t tracker_mlp = 2048;
    std::size_t mask_side = 288;

    std::size_t head_width() const noexcept { return width / heads; }
    // The global layers' rotary positions are in window units: 24 / 72 = 1/3 for the published model.
    double rope_global_scale() const noexcept {
        return static_cast<double>(window) / static_cast<double>(grid);
    }
    bool is_global(std::size_t layer) const noexcept;
    bool operator==(const Sam3Config&) const = default;

    // A model of a few thousand weights on a 4 × 4 grid: two windows a side, two of its four layers global.
    static Sam3Config tiny();
};

}  // namespace vm::segment
