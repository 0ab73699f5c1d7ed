/*
 * Decodes one DNG sample to its 16-bit mosaic and passes that same mosaic, with its size and a
 * shared depth of 14 bits, to three test encoders. Each entry pairs a container's bytes with the
 * samples that went into it, so a caller can compare a decoder's result value by value. The
 * entries come in the order CR2, NEF, RAF.
 */
#include "maker_raws.hpp"

#include <raw/probe.hpp>
#include <variant>

#include "makers/canon_encode.hpp"
#include "makers/nps_encode.hpp"
#include "makers/raf_encoder.hpp"
#include "peer.hpp"

namespace vm::engine::test_files {

std::string tinydng_path() {
    return raw::test::samples_dir() + "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
}

std::vector<MakerRaw> maker_raws() {
    constexpr unsigned kBits = 14;
    const auto dng = raw::test::read_file(tinydng_path());
    if (!dng) return {};
    auto image = raw::decode(*dng);
    // A sample that decodes to something other than 16-bit integers is treated like one that
    // cannot be read: std::get below would throw on it.
    if (!image || !std::holds_alternative<raster::PixelBuffer<std::uint16_t>>(image->data)) return {};
    const auto& buffer = std::get<raster::PixelBuffer<std::uint16_t>>(image->data);
    std::vector<std::uint16_t> mosaic(buffer.data(), buffer.data() + buffer.size());
    const auto w = static_cast<std::uint32_t>(image->width);
    const auto h = static_cast<std::uint32_t>(image->height);

    std::vector<MakerRaw> out;
    raw::test::Cr2Spec cr2;
    cr2.samples = mosaic;
    cr2.width = w;
    cr2.height = h;
    cr2.precision = kBits;
    out.push_back({"cr2", raw::test::write_cr2(cr2), mosaic});

    raw::test::nps::RawSpec nef;
    nef.width = w;
    nef.height = h;
    nef.bits = kBits;
    nef.strip = raw::test::nps::pack_words16(mosaic, false);
    nef.make = "NIKON CORPORATION";
    nef.model = "NIKON D750";
    out.push_back({"nef", raw::test::nps::write_nef(nef), mosaic});

    raw::test::RafSpec raf;
    raf.width = w;
    raf.height = h;
    raf.bits = kBits;
    raf.samples = mosaic;
    auto raf_bytes = raw::test::encode_raf(raf);
    out.push_back({"raf", std::move(raf_bytes), raf.samples});
    return out;
}

}  // namespace vm::engine::test_files
