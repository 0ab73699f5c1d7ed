/*
 * Reads the whole chart sample into memory, then decodes it, tiles its sensor data and encodes a
 * DNG, also in memory. Callers check read_chart_sample's result for emptiness before passing it to
 * make_dng, which takes each step's value() directly and has no error return of its own.
 */
#include "chart_dng.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>

namespace vm::bench {

std::vector<std::uint8_t> read_chart_sample() {
    const char* dir = std::getenv("VM_SAMPLES_DIR");
    const std::string chart = std::string(dir ? dir : VM_SAMPLES_DIR) +
                              "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    std::ifstream in(chart, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) std::fprintf(stderr, "cannot read %s\n", chart.c_str());
    return bytes;
}

std::vector<std::uint8_t> make_dng(const std::vector<std::uint8_t>& chart_bytes) {
    const raw::RawImage big = raw::testing::tiled(raw::decode(chart_bytes).value(), 6000, 4000);
    raw::dngwrite::DngOptions opt;
    opt.compression = 1;
    return raw::dngwrite::write_dng(big, opt).value();
}

}  // namespace vm::bench
