#pragma once
// Real sensor data in maker containers: the mosaic of the tinydng sample (a Canon EOS Kiss X4 crop)
// written as CR2, NEF and RAF files by the raw decoders' test encoders.

#include <cstdint>
#include <string>
#include <vector>

namespace vm::engine::test_files {

struct MakerRaw {
    std::string ext;  // "cr2", "nef", "raf"
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> samples;  // the mosaic the file holds
};

// The three files, or an empty list when the sample cannot be read or decoded.
std::vector<MakerRaw> maker_raws();
// The tinydng sample's path.
std::string tinydng_path();

}  // namespace vm::engine::test_files
