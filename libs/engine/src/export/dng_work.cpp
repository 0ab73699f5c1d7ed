/*
 * Turns a raw original into a DNG: reads it through read_source, probes it, decodes it and writes
 * the decoded image with the chosen compression. The metadata packet goes inside the DNG, so the
 * result carries no sidecar. Errors from the decoder and the writer are prefixed with the source
 * name.
 */
#include <fmt/format.h>

#include <engine/export/dng_work.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <span>

namespace vm::engine::exports {

using formats::exports::DngCompression;

namespace {

constexpr std::uint32_t kDngTile = 256;

std::uint8_t dng_code(DngCompression compression) {
    constexpr std::uint8_t kUncompressed = 0;
    constexpr std::uint8_t kLosslessJpeg = 1;
    constexpr std::uint8_t kDeflate = 2;
    switch (compression) {
        case DngCompression::Lossless:
            return kLosslessJpeg;
        case DngCompression::Deflate:
            return kDeflate;
        case DngCompression::Uncompressed:
            return kUncompressed;
    }
    // Reached only by a value outside the enumerators; it falls back to lossless JPEG.
    return kLosslessJpeg;
}

}  // namespace

base::expected<Exported, std::string> run_dng(const CopyWork& work, DngCompression compression,
                                              const std::string& file_name) {
    auto bytes = read_source(work);
    if (!bytes) return base::unexpected(std::move(bytes.error()));
    // A view into the string held by bytes, not a copy, so it is valid only until that string is
    // released below.
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                             bytes->size());
    if (raw::probe(data) == raw::kNotRaw)
        return base::unexpected(fmt::format("{}: DNG export needs a raw photo", work.source_name));
    auto image = raw::decode(data);
    // Swapping with an empty temporary gives the buffer back now, before the DNG is built in
    // memory; clear() could keep the capacity. Nothing may read data after this.
    std::string().swap(*bytes);  // the original's bytes are not needed once decoded
    if (!image) return base::unexpected(fmt::format("{}: {}", work.source_name, image.error().message()));
    raw::dngwrite::DngOptions options;
    options.xmp = work.packet;
    options.compression = dng_code(compression);
    options.tile_size = kDngTile;
    auto written = raw::dngwrite::write_dng(*image, options);
    if (!written) return base::unexpected(fmt::format("{}: {}", work.source_name, written.error().message()));
    Exported out;
    out.file_name = file_name;
    out.bytes.assign(reinterpret_cast<const char*>(written->data()), written->size());
    out.width = image->width;
    out.height = image->height;
    return out;
}

}  // namespace vm::engine::exports
