/*
 * Builds the sample view that the encoders take, checks it against its stated dimensions, and maps
 * TIFF compression kinds to and from text. The samples are a variant of spans, so lengths are
 * counted in samples, not bytes. The encoders call validate() before they index the samples,
 * because their own loops rely on its result.
 */
#include <fmt/format.h>

#include <codecs/encode.hpp>
#include <raster/image.hpp>

namespace vm::codecs {

// The result points into the image's pixels without copying, so the image must outlive it.
EncodeImage EncodeImage::rgba8(const raster::Image<raster::Rgba8>& image) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
    return EncodeImage{std::span<const std::uint8_t>(bytes, image.pixels.size() * 4),
                       static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height), 4};
}

std::size_t EncodeImage::sample_count() const {
    return std::visit([](const auto& s) { return s.size(); }, samples);
}

base::expected<void, Error> EncodeImage::validate() const {
    if (channels == 0 || channels > 4)
        return base::unexpected(Error::encode(fmt::format("unsupported channel count {}", channels)));
    if (width == 0 || height == 0) return base::unexpected(Error::encode("zero dimension"));
    // width × height fits 64 bits; the channel factor may not, and then saturates (no slice is that long).
    std::uint64_t need = 0;
    if (__builtin_mul_overflow(std::uint64_t{width} * height, std::uint64_t{channels}, &need))
        need = UINT64_MAX;
    const std::size_t have = sample_count();
    // A longer buffer passes: a 2 × 2 RGB image needs 12 samples and 13 are accepted, so an
    // encoder must not take the span's length as the image size.
    if (need > have)
        return base::unexpected(Error::encode(fmt::format("sample buffer too short: {} < {}", have, need)));
    return {};
}

std::string_view name(TiffCompression c) {
    switch (c) {
        case TiffCompression::None:
            return "None";
        case TiffCompression::Lzw:
            return "Lzw";
        case TiffCompression::Deflate:
            return "Deflate";
        case TiffCompression::PackBits:
            return "PackBits";
    }
    // Reached only for a value outside the listed enumerators.
    return "None";
}

std::optional<TiffCompression> tiff_compression_from_name(std::string_view s) {
    // The match is exact, so "lzw" finds nothing. A new kind must be added to this list as well as
    // to the switch in name().
    for (auto c :
         {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate, TiffCompression::PackBits})
        if (name(c) == s) return c;
    return std::nullopt;
}

}  // namespace vm::codecs
