// The preview benchmarks' large raw input: the colour-chart sample's sensor data tiled to 6000 × 4000
// and written as a lossless-JPEG DNG by the raw writer.
#pragma once

#include <cstdint>
#include <vector>

namespace vm::bench {

// The colour-chart sample's bytes, from VM_SAMPLES_DIR (or the samples folder the build names); empty,
// with a message on standard error, when the file cannot be read.
std::vector<std::uint8_t> read_chart_sample();

// `chart_bytes` is the colour-chart sample file; the sensor data's active area is tiled, each tile an
// even number of rows and columns so the mosaic phase holds across tiles.
std::vector<std::uint8_t> make_dng(const std::vector<std::uint8_t>& chart_bytes);

}  // namespace vm::bench
