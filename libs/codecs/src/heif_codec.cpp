// HEIF through the HEIF component: its errors become codec errors, its samples go to the conversion.
#include <codecs/convert.hpp>
#include <codecs/memory_gate.hpp>
#include <cstring>
#include <heif/heif.hpp>

#include "formats.hpp"
#include "nclx.hpp"

namespace vm::codecs::heif_codec {

namespace {
constexpr std::string_view kNotDecodable =
    "the image is not a decodable HEVC still (image sequence, overlay, alpha-less grid or AVIF-coded item)";

Error map(const heif::HeifError& e) {
    if (e.kind == heif::HeifError::Kind::Unsupported) return Error::unsupported(Format::Heif, kNotDecodable);
    return Error::malformed(Format::Heif, e.message);
}

// The Exif item begins with the offset of the TIFF header; the stream from there is the EXIF block.
std::vector<std::uint8_t> exif_stream(const std::vector<std::uint8_t>& item) {
    if (item.size() >= 4) {
        const std::uint64_t off = (std::uint64_t{item[0]} << 24) | (std::uint64_t{item[1]} << 16) |
                                  (std::uint64_t{item[2]} << 8) | item[3];
        if (off <= item.size() - 4) return {item.begin() + 4 + static_cast<std::ptrdiff_t>(off), item.end()};
    }
    return item;
}
}  // namespace

void read_metadata(Bytes bytes, convert::Meta& meta) {
    auto blocks = heif::metadata_blocks(bytes);
    if (!blocks) return;
    if (blocks->exif) meta.exif = exif_stream(*blocks->exif);
    if (blocks->xmp) meta.xmp = std::vector<std::uint8_t>(blocks->xmp->begin(), blocks->xmp->end());
}

Result<Dims> header(Bytes bytes) {
    const auto info = heif::probe(bytes);
    if (!info) return base::unexpected(map(info.error()));
    if (auto c = convert::check_size(Format::Heif, info->width, info->height, kDefaultMaxPixels); !c)
        return base::unexpected(c.error());
    // The primary image's size after its transformations, which the decoder applies: orientation 1.
    return Dims{info->width, info->height, 1};
}

Result<Decoded> decode(Bytes bytes, const DecodeOptions& options) {
    const auto info = heif::probe(bytes);
    if (!info) return base::unexpected(map(info.error()));
    if (std::uint64_t{info->width} * info->height > options.max_pixels ||
        !gate_allows(info->width, info->height))
        return base::unexpected(Error::too_large(info->width, info->height));
    // A thumbnail item that covers the fit box is decoded in the primary image's place.
    auto img = heif::decode(bytes, heif::HeifOptions{options.max_pixels, true, options.fit});
    if (!img) return base::unexpected(map(img.error()));
    convert::Buf buf;
    if (img->high_bit_depth) {
        std::vector<std::uint16_t> v(img->pixel_bytes.size() / 2);
        std::memcpy(v.data(), img->pixel_bytes.data(), v.size() * 2);
        buf.samples = std::move(v);
        buf.bit_depth = 16;
    } else {
        buf.samples = std::move(img->pixel_bytes);
        buf.bit_depth = 8;
    }
    buf.width = img->width;
    buf.height = img->height;
    buf.alpha = img->has_alpha;
    buf.model = convert::ColourModel::Rgb;
    convert::Meta meta;
    // Without an ICC profile the nclx property states the colour: PQ and HLG samples are made linear
    // here, the other curves are applied by the conversion.
    if (!img->icc && img->nclx) {
        if (auto space = nclx::declared(img->nclx->primaries, img->nclx->transfer)) {
            if (nclx::is_hdr(img->nclx->transfer)) {
                nclx::linearize(buf, img->nclx->transfer, space->named.value_or(NamedSpace::Srgb));
                meta.linear = std::move(space);
            } else {
                meta.declared = std::move(space);
            }
        }
    }
    meta.icc = std::move(img->icc);
    if (img->exif) meta.exif = exif_stream(*img->exif);
    if (img->xmp) meta.xmp = std::vector<std::uint8_t>(img->xmp->begin(), img->xmp->end());
    meta.orientation = 1;
    auto d =
        convert::finish(Format::Heif, std::move(buf), std::move(meta), info->width, info->height, options);
    if (d) d->float_samples = false;  // linearised here, not float in the file
    return d;
}

}  // namespace vm::codecs::heif_codec
