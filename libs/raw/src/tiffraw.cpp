// The strip and tile reader.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <raster/par_for.hpp>
#include <raw/jxl.hpp>
#include <raw/ljpeg.hpp>
#include <raw/tiffraw.hpp>
#include <raw/unpack.hpp>
#include <tiff/tags.hpp>

#include "jpeg_tile.hpp"

namespace vm::raw::tiffraw {

namespace {

using base::ByteReader;
using base::Endian;

// Format 3 is IEEE floating point in TIFF; other formats are handled as integers.
bool is_floating(const tiff::ImageInfo& l) {
    return l.sample_format == 3;
}
// The first entry stands for all samples of a pixel. One bit is the TIFF default when the tag is
// absent.
std::uint32_t first_bits(const tiff::ImageInfo& l) {
    return l.bits_per_sample.empty() ? 1 : l.bits_per_sample[0];
}
// Planar configuration 2 keeps each sample in a chunk of its own, so such a chunk carries one
// sample per pixel.
std::uint32_t chunk_samples(const tiff::ImageInfo& l) {
    return l.planar_config == 2 ? 1 : l.samples_per_pixel;
}

// Normal values get the implied leading bit 0x400 and are scaled by 2^(exp - 25): 0x3C00 has exp
// 15 and frac 0, so 1024 × 2^-10 = 1.0. Exponent 0 has no implied bit, and exponent 31 means
// infinity or NaN.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, frac = h & 0x3FF;
    float v;
    if (exp == 0)
        v = std::ldexp(static_cast<float>(frac), -24);
    else if (exp == 31)
        v = frac == 0 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
    else
        v = std::ldexp(static_cast<float>(frac | 0x400), static_cast<int>(exp) - 25);
    return sign ? -v : v;
}

// The layout is 1 sign bit, 7 exponent bits with bias 63, and 16 fraction bits. Adding 64 moves
// the exponent to the 32-bit bias of 127, and the fraction shifts up 7 places to fill 23 bits.
// 0x3F0000 has exponent 63, which becomes 127 and gives 1.0.
float float24_to_float(std::uint32_t w) {
    const std::uint32_t sign = (w >> 23) & 1, exp = (w >> 16) & 0x7F, frac = w & 0xFFFF;
    std::uint32_t bits;
    if (exp == 127) {
        // An all-ones exponent stays all ones, so infinities and NaN survive the widening.
        bits = (sign << 31) | (0xFFu << 23) | (frac << 7);
    } else if (exp == 0) {
        // Subnormals have no implied bit and are worth frac × 2^-78. That is within the normal
        // range of a 32-bit float, so nothing is lost.
        const float v = std::ldexp(static_cast<float>(frac), -78);
        return sign ? -v : v;
    } else {
        bits = (sign << 31) | ((exp + 64) << 23) | (frac << 7);
    }
    return std::bit_cast<float>(bits);
}

// Reads LSB-first packed samples: the first sample takes the low bits of the first byte.
class LsbBits {
  public:
    explicit LsbBits(ByteReader in) : in_(in) {}
    // Each new byte goes above the bits still waiting. For bytes 0x34, 0x12, get(12) returns 0x234
    // and the remaining 0x1 becomes the low bits of the next sample. Reads past the end supply
    // zero bytes.
    std::uint32_t get(unsigned n) {
        while (count_ < n) {
            acc_ |= std::uint64_t{in_.u8_at(pos_++).value_or(0)} << count_;
            count_ += 8;
        }
        const std::uint32_t v = static_cast<std::uint32_t>(acc_ & ((std::uint64_t{1} << n) - 1));
        acc_ >>= n;
        count_ -= n;
        return v;
    }

  private:
    ByteReader in_;
    std::uint64_t pos_ = 0;
    std::uint64_t acc_ = 0;
    unsigned count_ = 0;
};

struct PredictorKind {
    bool floating = false;
    // Distance, in pixels, to the earlier pixel that a sample was predicted from; unpack_chunk
    // multiplies it by the samples per pixel.
    unsigned factor = 0;  // 0: none
};

// Codes 2, 34892 and 34893 are integer differences at distances 1, 2 and 4; codes 3, 34894 and
// 34895 are the floating-point ones at the same distances. Unlisted codes are refused, since
// samples with the differences left in would be wrong.
Result<PredictorKind> predictor_kind(std::uint16_t p) {
    switch (p) {
        case 1:
            return PredictorKind{false, 0};
        case 2:
            return PredictorKind{false, 1};
        case 34892:
            return PredictorKind{false, 2};
        case 34893:
            return PredictorKind{false, 4};
        case 3:
            return PredictorKind{true, 1};
        case 34894:
            return PredictorKind{true, 2};
        case 34895:
            return PredictorKind{true, 4};
        default:
            return fail(RawError::unsupported(fmt::format("predictor {}", p)));
    }
}

// Places one decoded chunk into the output.
template <class T>
void place(std::span<T> out, const std::vector<T>& px, const tiff::Chunk& c, const tiff::ImageInfo& l) {
    const std::uint64_t W = l.width, H = l.height, s = l.samples_per_pixel;
    // Excludes chunks that start outside the picture, so that the subtractions below cannot wrap.
    if (c.x >= W || c.y >= H) return;
    // Edge tiles are often padded to full size: a 256-wide tile at x = 900 in a 1000-wide picture
    // places only 100 columns.
    const std::uint64_t w = std::min<std::uint64_t>(c.width, W - c.x),
                        h = std::min<std::uint64_t>(c.height, H - c.y);
    const bool planar = l.planar_config == 2 && s > 1;
    // A plane number of s or more would write into the next pixel's samples.
    if (planar && c.plane >= s) return;
    const std::uint64_t sc = planar ? 1 : s;
    if (!planar) {
        // Interleaved samples: each row is one run, cut where the decoded samples end.
        for (std::uint64_t r = 0; r < h; ++r) {
            // The source step is the full chunk width and not the clipped w, because the padding
            // is present in the decoded rows.
            const std::uint64_t src = r * c.width * s;
            if (src >= px.size()) return;
            const std::uint64_t n = std::min<std::uint64_t>(w * s, px.size() - src);
            std::copy_n(px.data() + src, n, out.data() + ((c.y + r) * W + c.x) * s);
        }
        return;
    }
    for (std::uint64_t r = 0; r < h; ++r) {
        for (std::uint64_t col = 0; col < w; ++col) {
            const std::uint64_t src = (r * c.width + col) * sc;
            // Output is interleaved, so a plane fills every s-th sample: pixel 10 of plane 1 in a
            // three-sample image goes to index 31.
            const std::uint64_t dst = ((c.y + r) * W + c.x + col) * s;
            if (planar) {
                if (src < px.size()) out[dst + c.plane] = px[src];
            } else {
                for (std::uint64_t k = 0; k < s; ++k)
                    if (src + k < px.size()) out[dst + k] = px[src + k];
            }
        }
    }
}

// The bytes one stored row of n samples takes in an uncompressed or inflated chunk.
std::uint64_t stored_row_bytes(std::uint64_t n, std::uint32_t bits, bool floating, Packing packing) {
    // decode_chunk, pieces_of, shortfall and unpack_chunk all take row sizes from here, so they
    // agree on where a row starts. Rows are padded to a whole unit: 100 samples of 12 bits take
    // 150 bytes when packed, 200 as 16-bit words, and 152 in 32-bit words, since 1200 bits need 38
    // of them.
    if (floating) return n * ((bits + 7) / 8);
    if (bits == 8) return n;
    if (bits == 16 || packing == Packing::Word16) return 2 * n;
    if (packing == Packing::Words32Msb) return 4 * ((n * bits + 31) / 32);
    return (n * bits + 7) / 8;
}

jxl::TileSpec jxl_spec(const tiff::ImageInfo& l, const tiff::Chunk& c) {
    jxl::TileSpec t;
    t.tile_width = c.width;
    t.tile_height = c.height;
    // The edge size is the part of the tile that lies inside the picture, and zero for a tile that
    // starts beyond it.
    t.edge_width = c.x < l.width ? std::min(l.width - c.x, c.width) : 0;
    t.edge_height = c.y < l.height ? std::min(l.height - c.y, c.height) : 0;
    t.samples = chunk_samples(l);
    t.bits = first_bits(l);
    t.floating = is_floating(l);
    return t;
}

// Decodes one chunk, or for an uncompressed chunk the stored rows [rows.first, rows.second) of it.
Result<ChunkPx> decode_chunk(Bytes file, const tiff::ImageInfo& l, const tiff::Chunk& c, bool big_endian,
                             Packing packing, std::pair<std::uint32_t, std::uint32_t> rows) {
    const auto bytes = tiff::image::chunk_bytes(file, c);
    if (!bytes) return fail(RawError::corrupt("chunk offset past end of file"));
    const std::uint32_t sc = chunk_samples(l);
    // Samples in the whole chunk, padding included. The limit is tested before a decoder is
    // called, because the sizes come from the file.
    const std::uint64_t D = std::uint64_t{c.width} * c.height * sc;
    if (D > kMaxSamples) return fail(RawError::limit("chunk too large"));
    const std::uint32_t b = first_bits(l);
    const bool floating = is_floating(l);
    switch (l.compression) {
        case tiff::tag::kCompressionNone: {
            const std::uint64_t row = stored_row_bytes(std::uint64_t{c.width} * sc, b, floating, packing);
            // A band that starts past the stored bytes becomes empty, and unpack_chunk turns that
            // into zero samples without an error. A strip cut short therefore still yields its
            // leading rows.
            const Bytes band = bytes->size() > rows.first * row
                                   ? bytes->subspan(static_cast<std::size_t>(rows.first * row))
                                   : Bytes{};
            // The final 1 means no predictor, so l.predictor has no effect on uncompressed data.
            return unpack_chunk(band, big_endian, packing, c.width, rows.second - rows.first, sc, b, floating,
                                1);
        }
        case tiff::tag::kCompressionJpeg: {
            auto f = ljpeg::decode(*bytes, std::max<std::uint64_t>(2 * D, 65536));
            if (!f) return fail(f.error());
            std::vector<std::uint16_t> px = std::move(f->data);
            const std::uint64_t L = px.size(), row = std::uint64_t{c.width} * sc;
            // Only the total is compared, because the frame inside a tile may use another width
            // and component count than the tile. Extra samples are dropped, and a short result is
            // accepted only if it ends on a whole row. For a 256 × 256 tile, 51200 samples are 200
            // rows and get 56 zero rows, while 51300 samples are an error.
            if (L >= D) {
                px.resize(static_cast<std::size_t>(D));
            } else if (L > 0 && row != 0 && L % row == 0) {
                px.resize(static_cast<std::size_t>(D), 0);
            } else {
                return fail(
                    RawError::corrupt(fmt::format("lossless JPEG tile has {} samples, expected {}", L, D)));
            }
            return ChunkPx(std::move(px));
        }
        case tiff::tag::kCompressionAdobeDeflate:
        case tiff::tag::kCompressionDeflate: {
            const std::uint64_t row_bytes = floating ? std::uint64_t{c.width} * sc * ((b + 7) / 8)
                                                     : (std::uint64_t{c.width} * sc * b + 7) / 8;
            auto raw = unpack::inflate(*bytes, static_cast<std::size_t>(row_bytes * c.height));
            if (!raw) return fail(raw.error());
            // Inflated data goes through the same unpacking as uncompressed data, but here the
            // layout's predictor is undone as well.
            return unpack_chunk(*raw, big_endian, packing, c.width, c.height, sc, b, floating, l.predictor);
        }
        case tiff::tag::kCompressionLossyJpeg: {
            auto px = detail::decode_lossy_tile(*bytes, c.width, c.height, sc);
            if (!px) return fail(px.error());
            return ChunkPx(std::move(*px));
        }
        case tiff::tag::kCompressionJpegXl: {
            auto d = jxl::decode(*bytes, jxl_spec(l, c));
            if (!d) return fail(d.error());
            // The decoder's result decides the element type, and read_image places a chunk only if
            // that type matches its output.
            if (auto* f = std::get_if<raster::PixelBuffer<float>>(&*d))
                return ChunkPx(std::vector<float>(f->begin(), f->end()));
            const auto& u = std::get<raster::PixelBuffer<std::uint16_t>>(*d);
            return ChunkPx(std::vector<std::uint16_t>(u.begin(), u.end()));
        }
        default:
            return fail(RawError::unsupported(fmt::format("TIFF compression {}", l.compression)));
    }
}

// A chunk, or a band of rows of an uncompressed chunk, decoded as one task.
struct Piece {
    tiff::Chunk chunk;
    // Counted from the top of the chunk, not of the picture.
    std::pair<std::uint32_t, std::uint32_t> rows;  // stored rows [first, second) of the chunk
};

// Bands of uncompressed chunks hold about this many bytes.
constexpr std::uint64_t kBandBytes = std::uint64_t{1} << 20;

// Splitting needs the byte offset of a row to be computable, which holds only for uncompressed
// data. Other chunks, and those that are empty or outside the picture, stay whole.
std::vector<Piece> pieces_of(const std::vector<tiff::Chunk>& chunks, const tiff::ImageInfo& l,
                             Packing packing) {
    std::vector<Piece> pieces;
    pieces.reserve(chunks.size());
    for (const tiff::Chunk& c : chunks) {
        const bool inside = c.x < l.width && c.y < l.height;
        if (l.compression != tiff::tag::kCompressionNone || !inside || c.height == 0) {
            pieces.push_back({c, {0, c.height}});
            continue;
        }
        const std::uint64_t row = stored_row_bytes(std::uint64_t{c.width} * chunk_samples(l), first_bits(l),
                                                   is_floating(l), packing);
        // Rows below the picture are never placed, so they are not decoded either.
        const std::uint32_t rows =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(c.height, l.height - c.y));
        // At 8000 bytes a row, 1048576 / 8000 gives bands of 131 rows, so 3000 rows become 23
        // bands, the last with 118. A row larger than a band still gets a step of 1, without which
        // the loop would not advance. The test above guarantees at least one row, as clamp
        // requires its upper bound not to be below its lower one.
        const std::uint32_t step = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(kBandBytes / std::max<std::uint64_t>(row, 1), 1, rows));
        for (std::uint32_t r = 0; r < rows; r += step) pieces.push_back({c, {r, std::min(rows, r + step)}});
    }
    return pieces;
}

}  // namespace

// Returns cw × ch × samples values however short the input is, with zeros where bytes are missing.
// Errors come only from the predictor: an unknown code, or a kind that does not fit the sample
// type.
Result<ChunkPx> unpack_chunk(Bytes chunk, bool big_endian, Packing packing, std::uint32_t cw,
                             std::uint32_t ch, std::uint32_t samples, std::uint32_t bits, bool floating,
                             std::uint16_t predictor) {
    auto pk = predictor_kind(predictor);
    if (!pk) return fail(pk.error());
    // The factor is tested first because "no predictor" is stored with floating = false and must
    // still be accepted for float data.
    if (pk->factor != 0 && pk->floating && !floating)
        return fail(RawError::unsupported("floating-point predictor on integer data"));
    if (pk->factor != 0 && !pk->floating && floating)
        return fail(RawError::unsupported("integer predictor on float data"));
    const Endian order = big_endian ? Endian::Big : Endian::Little;
    const ByteReader in(chunk, order);
    const std::uint64_t n = std::uint64_t{cw} * samples;

    if (!floating) {
        std::vector<std::uint16_t> out(static_cast<std::size_t>(n * ch), 0);
        const std::uint64_t row_len = stored_row_bytes(n, bits, false, packing);
        // At 12 bits the mask is 0xFFF. Depths of 16 and above use the constant, as shifting a
        // 32-bit value by 32 or more is undefined.
        const std::uint32_t mask = bits >= 16 ? 0xFFFF : (1u << bits) - 1;
        for (std::uint64_t r = 0; r < ch; ++r) {
            // Each row is located from its index, so one short row does not displace the others.
            // The first row without any bytes ends the loop, and the rows after it keep their
            // initial zeros.
            const auto row = in.sub_clamped(r * row_len, row_len);
            if (!row || row->size() == 0) break;
            std::uint16_t* dst = out.data() + r * n;
            if (bits == 8) {
                for (std::uint64_t i = 0; i < n; ++i) dst[i] = row->u8_at(i).value_or(0);
            } else if ((bits == 16 || packing == Packing::Word16) && row->size() == 2 * n) {
                // A whole row of words: copied, and byte-swapped when the file's order is not the machine's.
                std::memcpy(dst, row->data().data(), static_cast<std::size_t>(2 * n));
                if ((order == Endian::Big) != (std::endian::native == std::endian::big))
                    for (std::uint64_t i = 0; i < n; ++i) dst[i] = std::byteswap(dst[i]);
            } else if (bits == 16 || packing == Packing::Word16) {
                // Handles a row shorter than 2 × n bytes. A lone last byte 0x12 becomes 0x1200 in
                // big-endian data and 0x0012 in little-endian data; samples after it stay zero.
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (const auto w = row->u16_at(2 * i))
                        dst[i] = *w;
                    else if (const auto last = row->u8_at(2 * i))  // a word cut by the end of the chunk
                        dst[i] = static_cast<std::uint16_t>(order == Endian::Big ? *last << 8 : *last);
                }
            } else if (packing == Packing::LsbFirst) {
                // A new reader for each row drops the padding bits at the end of the previous one.
                LsbBits br(*row);
                for (std::uint64_t i = 0; i < n; ++i)
                    dst[i] = static_cast<std::uint16_t>(br.get(bits) & mask);
            } else {
                // When the 32-bit words are regrouped, src becomes a view of this vector, so it
                // must live until the bit reader is done.
                std::vector<std::uint8_t> words;
                Bytes src = row->data();
                if (packing == Packing::Words32Msb) {
                    words = unpack::unpack_words32_msb(src, big_endian);
                    src = words;
                }
                base::BitReader br(src);
                for (std::uint64_t i = 0; i < n; ++i)
                    dst[i] = static_cast<std::uint16_t>(br.get(bits) & mask);
            }
            if (pk->factor != 0) {
                const std::uint64_t d = std::uint64_t{pk->factor} * samples;
                // Goes left to right because dst[i - d] must already be restored. The first d
                // samples are stored as they are, and sums wrap: 8-bit data 100, 5, 250 with d = 1
                // becomes 100, 105, 99.
                for (std::uint64_t i = d; i < n; ++i)
                    dst[i] = bits == 8 ? static_cast<std::uint16_t>((dst[i] + dst[i - d]) & 0xFF)
                                       : static_cast<std::uint16_t>(dst[i] + dst[i - d]);
            }
        }
        return ChunkPx(std::move(out));
    }

    // Bytes per sample. check_image admits 16, 24 and 32 bits for floats, which makes this 2, 3 or
    // 4.
    const unsigned k = (bits + 7) / 8;
    std::vector<float> out(static_cast<std::size_t>(n * ch), 0.0f);
    const std::uint64_t row_len = stored_row_bytes(n, bits, true, packing);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_len));
    for (std::uint64_t r = 0; r < ch; ++r) {
        // The buffer is reused, so without clearing it a short row would end with bytes of the row
        // before.
        std::fill(row.begin(), row.end(), std::uint8_t{0});
        const auto src = in.sub_clamped(r * row_len, row_len);
        if (!src || src->size() == 0) break;
        std::copy(src->data().begin(), src->data().end(), row.begin());
        Endian sample_order = order;
        if (pk->factor != 0) {
            // The floating-point predictor groups bytes of equal significance across the whole
            // row, so it has to be undone on a full row before samples are read. The restored
            // samples have their most significant byte first whatever the file's order, hence the
            // switch to big-endian.
            unpack::undo_float_predictor(row, static_cast<std::size_t>(n), k,
                                         std::size_t{pk->factor} * samples);
            sample_order = Endian::Big;
        }
        const ByteReader rr(row, sample_order);
        float* dst = out.data() + r * n;
        for (std::uint64_t i = 0; i < n; ++i) {
            // The raw bits are fetched as an integer first, and k then picks the conversion. A
            // read that fails gives zero bits and so 0.0.
            const std::uint64_t w = rr.uint_at(i * k, k).value_or(0);
            if (k == 2)
                dst[i] = half_to_float(static_cast<std::uint16_t>(w));
            else if (k == 3)
                dst[i] = float24_to_float(static_cast<std::uint32_t>(w));
            else
                dst[i] = std::bit_cast<float>(static_cast<std::uint32_t>(w));
        }
    }
    return ChunkPx(std::move(out));
}

// Returns the total sample count, which read_image uses as its allocation size. All limits on
// size, depth and available data are therefore applied before any output memory is reserved.
Result<std::uint64_t> check_image(Bytes file, const tiff::ImageInfo& l) {
    const std::uint64_t W = l.width, H = l.height, s = l.samples_per_pixel;
    const std::uint64_t n = W * H * s;  // used only once the checks below have passed
    // The zero tests come first because the next ones divide by W and s. Dividing the limit shows
    // that a product is too large without having to compute it.
    if (W == 0 || H == 0 || s == 0 || H > kMaxSamples / W || W * H > kMaxSamples / s || n > kMaxSamples)
        return fail(RawError::limit("image too large"));
    const std::uint32_t b = first_bits(l);
    if (is_floating(l)) {
        if (b != 16 && b != 24 && b != 32)
            return fail(RawError::unsupported(fmt::format("{}-bit floating point samples", b)));
    } else if (b < 1 || b > 16) {
        return fail(RawError::unsupported(fmt::format("{}-bit integer samples", b)));
    }
    const auto chunks = l.chunks(file.size());
    if (chunks.empty()) return fail(RawError::corrupt("no image data chunks"));
    std::uint64_t total = 0;
    // Chunks that lie outside the file add nothing to the total.
    for (const auto& c : chunks)
        if (const auto bytes = tiff::image::chunk_bytes(file, c)) total += bytes->size();
    // Refuses pictures that claim more than 2048 samples for each byte present: 24,000,000 samples
    // need at least 11,719 bytes. The 2^53 bound keeps total × 2048 within 64 bits.
    if (total < (std::uint64_t{1} << 53) && total * 2048 < n)
        return fail(
            RawError::corrupt(fmt::format("{} bytes of image data cannot hold {} samples", total, n)));
    return n;
}

// Works from offsets and byte counts alone, without decoding, so it reports rows missing from the
// file and not rows that fail to decode.
std::optional<Shortfall> shortfall(Bytes file, const tiff::ImageInfo& l, Packing packing) {
    const std::uint64_t H = l.height;
    // Also bounds the size of the per-row table allocated below.
    if (H == 0 || l.width == 0 || H > kMaxSamples / l.width) return std::nullopt;
    // Rows wholly in the file up to the first missing one, per chunk; a cut compressed chunk has none.
    std::vector<std::uint8_t> missing(static_cast<std::size_t>(H), 0);
    for (const tiff::Chunk& c : l.chunks(file.size())) {
        if (c.x >= l.width || c.y >= H || c.height == 0) continue;
        const std::uint64_t rows = std::min<std::uint64_t>(c.height, H - c.y);
        // The offset is compared first, since subtracting a larger one from the file size would
        // wrap.
        const std::uint64_t held =
            c.offset < file.size() ? std::min(file.size() - c.offset, c.byte_count) : 0;
        std::uint64_t read = 0;
        if (l.compression == tiff::tag::kCompressionNone) {
            const std::uint64_t row = stored_row_bytes(std::uint64_t{c.width} * chunk_samples(l),
                                                       first_bits(l), is_floating(l), packing);
            read = row == 0 ? rows : std::min(rows, held / row);
        } else if (held == c.byte_count) {
            read = rows;
        }
        // Marks rows of the picture and not of the chunk, so tiles side by side, or planes of the
        // same area, count a lost row once. Two neighbouring tiles that both lack the same 50 rows
        // give 50 lost rows, not 100.
        for (std::uint64_t r = read; r < rows; ++r) missing[static_cast<std::size_t>(c.y + r)] = 1;
    }
    const std::uint64_t lost = static_cast<std::uint64_t>(std::count(missing.begin(), missing.end(), 1));
    if (lost == 0) return std::nullopt;
    return Shortfall{static_cast<std::size_t>(H - lost), static_cast<std::size_t>(H)};
}

// With header_only set, runs the same checks on the layout, looks into the first chunk for the two
// codecs below, and returns an empty buffer. Its element type still tells float from integer for
// is_float, but its length cannot pass RawImage::check with check_samples on.
Result<RawData> read_image_in(bool header_only, Bytes file, const tiff::ImageInfo& l, bool big_endian,
                              Packing packing) {
    if (!header_only) return read_image(file, l, big_endian, packing);
    auto n = check_image(file, l);
    if (!n) return fail(n.error());
    const auto chunks = l.chunks(file.size());
    // front() is valid because check_image has refused a layout without chunks. A first chunk
    // outside the file is not an error at this point.
    if (const auto first = tiff::image::chunk_bytes(file, chunks.front())) {
        if (l.compression == tiff::tag::kCompressionJpeg) {
            auto info = ljpeg::frame_info(*first);
            if (!info) return fail(info.error());
        }
        if (l.compression == tiff::tag::kCompressionJpegXl) {
            auto ok = jxl::check(*first, jxl_spec(l, chunks.front()));
            if (!ok) return fail(ok.error());
        }
    }
    if (is_floating(l)) return RawData(raster::PixelBuffer<float>());
    return RawData(raster::PixelBuffer<std::uint16_t>());
}

Result<RawData> read_image(Bytes file, const tiff::ImageInfo& l, bool big_endian, Packing packing) {
    auto n = check_image(file, l);
    if (!n) return fail(n.error());
    const auto chunks = l.chunks(file.size());
    // The output is allocated once; each piece's decoder places its samples straight into its own
    // region (chunks of one layout never overlap), so decoded chunks are not all held at once.
    const bool floating = is_floating(l);
    RawData out = floating ? RawData(raster::PixelBuffer<float>(static_cast<std::size_t>(*n)))
                           : RawData(raster::PixelBuffer<std::uint16_t>(static_cast<std::size_t>(*n)));
    // Uncompressed chunks are cut into bands of rows decoded side by side (a file often holds the
    // whole picture in one strip); any other chunk is one piece.
    const std::vector<Piece> pieces = pieces_of(chunks, l, packing);
    // One slot per piece lets the parallel tasks record failures without a lock, as no two write
    // the same element.
    std::vector<std::optional<RawError>> errors(pieces.size());
    raster::par_for(errors.size(), [&](std::size_t i) {
        const Piece& piece = pieces[i];
        auto px = decode_chunk(file, l, piece.chunk, big_endian, packing, piece.rows);
        if (!px) {
            errors[i] = px.error();
            return;
        }
        tiff::Chunk band = piece.chunk;
        // The decoded band starts at its own row 0, so the chunk is moved to match. Rows 131 to
        // 262 of a chunk at y = 0 become a chunk at y = 131 with height 131.
        band.y += piece.rows.first;
        band.height = piece.rows.second - piece.rows.first;
        std::visit(
            [&](auto& dst) {
                using T = std::remove_reference_t<decltype(dst[0])>;
                // The output's element type selects which vector to take from the decoded piece.
                if (auto* v = std::get_if<std::vector<T>>(&*px)) place<T>(dst.span(), *v, band, l);
            },
            out);
    });
    std::optional<RawError> first;
    bool any = false;
    // One decoded piece is enough for success, so a damaged file still gives a partial picture. If
    // all fail, the error of the lowest-numbered piece is returned, which does not depend on the
    // order in which the tasks finished.
    for (auto& e : errors) {
        if (!e)
            any = true;
        else if (!first)
            first = std::move(e);
    }
    if (!any) return fail(first ? std::move(*first) : RawError::corrupt("no decodable chunks"));
    return out;
}

}  // namespace vm::raw::tiffraw
