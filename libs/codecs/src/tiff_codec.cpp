// Ordinary TIFF image files through libtiff: first image only, every sample type reduced to 8-bit,
// 16-bit or float samples, planar data interleaved, palettes expanded.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <codecs/convert.hpp>
#include <codecs/memory_gate.hpp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "formats.hpp"
#include "tiff_io.hpp"

namespace vm::codecs::tiff_codec {

namespace {

using tiff_io::Handle;

// The pixel limit for header(), which takes no options; decode() uses the caller's max_pixels
// instead.
constexpr std::uint64_t kHeaderMaxPixels = 1ull << 30;
constexpr std::uint64_t kResultBytesPerPixel = 32;
constexpr tmsize_t kMaxSingleAllocation = 134217728;  // tag values and compressed chunks
constexpr std::uint16_t kCompressionJpeg = 7;
// header() refuses a file whose Compression tag holds any other value.
constexpr std::array<std::uint32_t, 7> kAcceptedCompressions{1, 4, 5, 7, 8, 32773, 32946};

Error err(std::string_view detail) {
    return Error::malformed(Format::Tiff, detail);
}
Error unsupported(std::string_view reason) {
    return Error::unsupported(Format::Tiff, reason);
}

// ---- libtiff over memory ---------------------------------------------------------------------------

struct Source {
    // Borrowed, not owned: the caller's buffer must stay alive while libtiff reads through this
    // struct. The struct itself must outlive the handle as well, because libtiff keeps its
    // address; header() and decode() declare it before the handle, so it is destroyed after it.
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t pos;
    // Handed to the error handler along with the rest of the struct; lib_error() reads it and uses
    // its fallback text while it is empty.
    std::string message;
};

tmsize_t on_read(thandle_t h, void* buf, tmsize_t n) {
    auto* s = static_cast<Source*>(h);
    // on_seek() accepts positions past the end, so this test must come before the subtraction
    // below, which would wrap around. Near the end a read is shortened rather than refused.
    if (n <= 0 || s->pos >= s->size) return 0;
    const std::uint64_t k = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->size - s->pos);
    std::memcpy(buf, s->data + s->pos, k);
    s->pos += k;
    return static_cast<tmsize_t>(k);
}
tmsize_t on_write(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t on_seek(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<Source*>(h);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = s->pos;
    if (whence == SEEK_END) base = s->size;
    // Refuses a sum that would wrap around 64 bits and land at a small, valid-looking position.
    if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
    s->pos = base + off;
    return s->pos;
}
toff_t on_size(thandle_t h) {
    return static_cast<Source*>(h)->size;
}

Error lib_error(const Source& s, std::string_view fallback) {
    return err(s.message.empty() ? fallback : std::string_view(s.message));
}

// Yields an empty handle when either the options or the TIFF cannot be set up; src.message may
// then hold the reason. The handlers are attached through the options so that errors raised during
// opening itself are captured, and per file rather than through libtiff's global handlers.
Handle open(Source& src) {
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    if (o == nullptr) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(o, tiff_io::on_error<Source>, &src);
    TIFFOpenOptionsSetWarningHandlerExtR(o, tiff_io::on_warning, &src);
    // In the mode string "r" opens for reading and "m" turns memory mapping off, so the data comes
    // through on_read().
    Handle h(TIFFClientOpenExt("memory", "rm", &src, on_read, on_write, on_seek, tiff_io::on_close, on_size,
                               tiff_io::on_map, tiff_io::on_unmap, o));
    // libtiff copies the settings while opening, so the options can be released whether or not it
    // succeeded.
    TIFFOpenOptionsFree(o);
    return h;
}

// ---- the colour type -------------------------------------------------------------------------------

enum class Type { Gray, Rgb, Palette, GrayA, RgbA, Cmyk, CmykA, YCbCr, Lab, Multiband };

// Says how many samples a pixel has in the buffer and how many of them are colour. decode()
// derives alpha from the difference: RgbA has s = 4 and c = 3, Cmyk has 4 and 4.
struct Layout {
    Type type = Type::Gray;
    std::size_t s = 1;  // samples per pixel in the buffer
    std::size_t c = 1;  // colour channels kept
    convert::ColourModel model = convert::ColourModel::Gray;
    bool planar_check = true;
};

struct Facts {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 1, spp = 1, photometric = 1, sample_format = SAMPLEFORMAT_UINT;
    std::optional<std::uint16_t> compression;
    bool planar = false;
    Layout layout;
};

// Chooses the layout from the photometric tag and the samples per pixel. Combinations without a
// type of their own fall to multiband, which reads the first three samples as RGB or, with fewer
// than three, the first as grey. Zero samples are refused there.
Result<Layout> layout_of(std::uint16_t photometric, std::uint16_t spp) {
    using M = convert::ColourModel;
    const auto multiband = [&]() -> Result<Layout> {
        if (spp == 0) return base::unexpected(unsupported("colour type"));
        if (spp >= 3) return Layout{Type::Multiband, spp, 3, M::Rgb, true};
        return Layout{Type::Multiband, spp, 1, M::Gray, true};
    };
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            if (spp == 1) return Layout{Type::Gray, 1, 1, M::Gray, false};
            if (spp == 2) return Layout{Type::GrayA, 2, 1, M::Gray, true};
            return multiband();
        case PHOTOMETRIC_RGB:
            if (spp == 3) return Layout{Type::Rgb, 3, 3, M::Rgb, true};
            if (spp == 4) return Layout{Type::RgbA, 4, 3, M::Rgb, true};
            return multiband();
        case PHOTOMETRIC_PALETTE:
            if (spp == 1) return Layout{Type::Palette, 1, 1, M::Rgb, false};
            return multiband();
        case PHOTOMETRIC_SEPARATED:
            if (spp == 4) return Layout{Type::Cmyk, 4, 4, M::Cmyk, true};
            if (spp == 5) return Layout{Type::CmykA, 5, 4, M::Cmyk, true};
            return multiband();
        case PHOTOMETRIC_YCBCR:
            if (spp == 3) return Layout{Type::YCbCr, 3, 3, M::Rgb, true};
            return multiband();
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            // The zero counts are never used, because facts() refuses Lab right after this call.
            return Layout{Type::Lab, 0, 0, M::Rgb, true};
        default:
            return multiband();
    }
}

// TIFFGetField is variadic and writes through the pointer unchecked, so T must be exactly the type
// libtiff stores for the tag; a narrower T would let it write past v.
template <class T>
std::optional<T> field(TIFF* t, ttag_t tag) {
    T v{};
    if (TIFFGetField(t, tag, &v) != 1) return std::nullopt;
    return v;
}

// Dimensions, colour type and the refusals shared by header and decode.
Result<Facts> facts(TIFF* t, std::uint64_t max_pixels, bool decoding) {
    Facts f;
    // A missing dimension becomes 0 and is left to the size check, which runs before the other
    // tags are looked at.
    f.width = field<std::uint32_t>(t, TIFFTAG_IMAGEWIDTH).value_or(0);
    f.height = field<std::uint32_t>(t, TIFFTAG_IMAGELENGTH).value_or(0);
    if (auto c = decoding ? convert::check_decode_size(Format::Tiff, f.width, f.height, max_pixels)
                          : convert::check_size(Format::Tiff, f.width, f.height, max_pixels);
        !c)
        return base::unexpected(c.error());
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &f.spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &f.sample_format);
    // libtiff has no default for this tag, so a file without it is read as grey with black at
    // zero.
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &f.photometric)) f.photometric = PHOTOMETRIC_MINISBLACK;
    f.compression = field<std::uint16_t>(t, TIFFTAG_COMPRESSION);
    f.planar = field<std::uint16_t>(t, TIFFTAG_PLANARCONFIG) == std::uint16_t{PLANARCONFIG_SEPARATE};
    auto l = layout_of(f.photometric, f.spp);
    if (!l) return base::unexpected(l.error());
    f.layout = *l;
    if (f.layout.type == Type::Lab) return base::unexpected(unsupported("CIE L*a*b* TIFF"));
    // Nothing here converts YCbCr by itself: decode() relies on libtiff's JPEG codec to deliver
    // RGB, so other compressions are refused. An absent compression value compares unequal and is
    // refused too.
    if (f.layout.type == Type::YCbCr && f.compression != kCompressionJpeg)
        return base::unexpected(unsupported("uncompressed YCbCr TIFF"));
    // unpack() expects rows of interleaved samples with padding at the row's end, whereas separate
    // planes pad the rows of each sample on their own.
    if (f.layout.planar_check && f.planar && f.bits < 8 && f.layout.s >= 2)
        return base::unexpected(unsupported("planar TIFF with samples narrower than a byte"));
    return f;
}

// ---- sample conversions ----------------------------------------------------------------------------

// Values of 1, 2 or 4 bits, rows padded to bytes, to one byte each (scaled to 0…255 unless indices).
Result<std::vector<std::uint8_t>> unpack(Bytes packed, std::size_t width, std::size_t height, std::size_t s,
                                         unsigned bits, bool indices) {
    if (bits != 1 && bits != 2 && bits != 4)
        return base::unexpected(unsupported("TIFF samples of 3, 5, 6 or 7 bits"));
    const std::size_t per_row = width * s;
    // Rounds up to whole bytes: 10 samples of 1 bit take 2 bytes, and the last 6 bits are padding.
    const std::size_t row_bytes = (per_row * bits + 7) / 8;
    // The first test also protects the division from a zero row size. Dividing the buffer size,
    // instead of multiplying rows by height, avoids an overflow.
    if (per_row * bits == 0 || packed.size() / row_bytes < height)
        return base::unexpected(err("sample buffer too short"));
    // Spreads values over the full byte range: the factor is 255 for 1 bit, 85 for 2 and 17 for 4,
    // so the largest value always becomes 255. Palette indices stay as they are, since they are
    // looked up later.
    const unsigned scale = indices ? 1 : 255 / ((1u << bits) - 1);
    const unsigned mask = (1u << bits) - 1;
    std::vector<std::uint8_t> out(per_row * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = packed.data() + y * row_bytes;
        for (std::size_t i = 0; i < per_row; ++i) {
            const std::size_t bit = i * bits;
            // The first sample sits in the highest bits. With 2 bits and i = 1, bit is 2 and the
            // shift is 4, which selects the second pair from the left. These widths divide 8, so a
            // value never crosses a byte boundary.
            const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
            out[y * per_row + i] = static_cast<std::uint8_t>(v * scale);
        }
    }
    return out;
}

// Values of 9 to 15 bits packed most significant bit first, rows padded to bytes; not rescaled.
Result<std::vector<std::uint16_t>> unpack_wide(Bytes packed, std::size_t width, std::size_t height,
                                               std::size_t s, unsigned bits) {
    const std::size_t per_row = width * s;
    const std::size_t row_bytes = (per_row * bits + 7) / 8;
    if (per_row == 0 || packed.size() / row_bytes < height)
        return base::unexpected(err("sample buffer too short"));
    std::vector<std::uint16_t> out(per_row * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = packed.data() + y * row_bytes;
        for (std::size_t i = 0; i < per_row; ++i) {
            unsigned v = 0;
            // Gathers one bit at a time because values do cross bytes here: with 12 bits, sample 1
            // starts at bit 12, in the middle of byte 1, and ends with byte 2.
            for (unsigned k = 0; k < bits; ++k) {
                const std::size_t bit = i * bits + k;
                v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
            }
            out[y * per_row + i] = static_cast<std::uint16_t>(v);
        }
    }
    return out;
}

// Turns plane after plane into pixel after pixel. With 2 pixels and 3 samples, RRGGBB becomes
// RGBRGB: the first G moves from index 2 to index 1. A buffer that is too short comes back
// unchanged.
template <class T>
std::vector<T> interleave(const std::vector<T>& in, std::size_t pixels, std::size_t s) {
    const std::size_t n = pixels * s;
    if (in.size() < n) return in;
    std::vector<T> out(n);
    for (std::size_t p = 0; p < s; ++p)
        for (std::size_t i = 0; i < pixels; ++i) out[i * s + p] = in[p * pixels + i];
    return out;
}

// Keeps the first k of s samples in each pixel and drops the rest; k must not exceed s. Too short
// a buffer is returned as it was.
template <class T>
std::vector<T> select_channels(const std::vector<T>& in, std::size_t pixels, std::size_t s, std::size_t k) {
    if (in.size() < pixels * s) return in;
    std::vector<T> out(pixels * k);
    for (std::size_t i = 0; i < pixels; ++i)
        std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(i * s), k,
                    out.begin() + static_cast<std::ptrdiff_t>(i * k));
    return out;
}

// Copies instead of casting the pointer, since a byte buffer gives no right to read it as another
// type. No byte swapping is needed, because libtiff has already put the samples into host order.
template <class T>
T load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Widens a 16-bit float by changing the exponent bias from 15 to 127, which loses nothing: 0x3C00
// has exponent 15, which becomes 127, and gives 1.0.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = (h & 0x8000u) << 16;
    std::uint32_t exp = (h >> 10) & 0x1F, mant = h & 0x3FFu;
    std::uint32_t bits;
    if (exp == 0) {
        if (mant == 0) {
            bits = sign;
        } else {
            // Subnormal halves are normal numbers as floats, so the mantissa is shifted until its
            // leading bit reaches position 10, lowering the exponent each time. For 0x0001 that
            // takes 10 shifts, from 113 to 103, which is 2^-24.
            exp = 127 - 15 + 1;
            while ((mant & 0x400u) == 0) {
                mant <<= 1;
                --exp;
            }
            bits = sign | (exp << 23) | ((mant & 0x3FFu) << 13);
        }
    } else if (exp == 31) {
        // Infinity and NaN keep the all-ones exponent; a nonzero mantissa stays nonzero, so NaN
        // remains NaN.
        bits = sign | 0x7F800000u | (mant << 13);
    } else {
        bits = sign | ((exp + 127 - 15) << 23) | (mant << 13);
    }
    return std::bit_cast<float>(bits);
}

// The decoded bytes as one of the three sample kinds.
Result<convert::Raw> to_raw(std::vector<std::uint8_t>&& bytes, const Facts& f, std::size_t width,
                            std::size_t height, std::size_t s) {
    const unsigned bits = f.bits;
    const bool palette = f.layout.type == Type::Palette;
    // The buffer is in bytes; the divisions below turn this into a sample count and drop an
    // incomplete sample at the end.
    const std::size_t n8 = bytes.size();
    switch (f.sample_format) {
        case SAMPLEFORMAT_IEEEFP: {
            std::vector<float> out;
            if (bits == 16) {
                out.resize(n8 / 2);
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = half_to_float(load<std::uint16_t>(&bytes[2 * i]));
            } else if (bits == 32) {
                out.resize(n8 / 4);
                std::memcpy(out.data(), bytes.data(), out.size() * 4);
            } else if (bits == 64) {
                out.resize(n8 / 8);
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = static_cast<float>(load<double>(&bytes[8 * i]));
            } else {
                return base::unexpected(unsupported("colour type"));
            }
            return convert::Raw{std::move(out)};
        }
        case SAMPLEFORMAT_INT: {
            if (bits == 8) {
                for (auto& v : bytes) {
                    const auto sv = static_cast<std::int8_t>(v);
                    // Negative values become 0 and positive ones are doubled to fill the unsigned
                    // range, so 127 turns into 254. The 16-bit branch does the same, with 32767
                    // becoming 65534.
                    v = sv <= 0 ? 0 : static_cast<std::uint8_t>(2 * sv);
                }
                return convert::Raw{std::move(bytes)};
            }
            std::vector<std::uint16_t> out;
            if (bits == 16) {
                out.resize(n8 / 2);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const auto v = load<std::int16_t>(&bytes[2 * i]);
                    out[i] = v <= 0 ? 0 : static_cast<std::uint16_t>(2 * v);
                }
            } else if (bits == 32) {
                out.resize(n8 / 4);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const auto v = load<std::int32_t>(&bytes[4 * i]);
                    // The value is positive here and has 31 useful bits, so shifting by 15 leaves
                    // 16 of them: the maximum, 2^31 - 1, gives 65535. The 64-bit branch shifts 63
                    // bits by 47 for the same result.
                    out[i] = v <= 0 ? 0 : static_cast<std::uint16_t>(v >> 15);
                }
            } else if (bits == 64) {
                out.resize(n8 / 8);
                for (std::size_t i = 0; i < out.size(); ++i) {
                    const auto v = load<std::int64_t>(&bytes[8 * i]);
                    out[i] = v <= 0 ? 0 : static_cast<std::uint16_t>(v >> 47);
                }
            } else {
                return base::unexpected(unsupported("colour type"));
            }
            return convert::Raw{std::move(out)};
        }
        // Takes unsigned samples and any format code not handled above. Up to 8 bits the result is
        // bytes, beyond that 16-bit values; 32-bit and 64-bit samples keep their top 16 bits.
        default: {
            if (bits < 8) {
                auto u = unpack(bytes, width, height, s, bits, palette);
                if (!u) return base::unexpected(u.error());
                return convert::Raw{std::move(*u)};
            }
            if (bits == 8) return convert::Raw{std::move(bytes)};
            if (bits < 16) {
                auto u = unpack_wide(bytes, width, height, s, bits);
                if (!u) return base::unexpected(u.error());
                return convert::Raw{std::move(*u)};
            }
            std::vector<std::uint16_t> out;
            if (bits == 16) {
                out.resize(n8 / 2);
                std::memcpy(out.data(), bytes.data(), out.size() * 2);
            } else if (bits == 32) {
                out.resize(n8 / 4);
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = static_cast<std::uint16_t>(load<std::uint32_t>(&bytes[4 * i]) >> 16);
            } else if (bits == 64) {
                out.resize(n8 / 8);
                for (std::size_t i = 0; i < out.size(); ++i)
                    out[i] = static_cast<std::uint16_t>(load<std::uint64_t>(&bytes[8 * i]) >> 48);
            } else {
                return base::unexpected(unsupported("colour type"));
            }
            return convert::Raw{std::move(out)};
        }
    }
}

// Every strip or tile of every plane into one buffer; planes follow one another.
Result<std::vector<std::uint8_t>> read_image(TIFF* t, const Facts& f, Source& src, std::uint64_t limit) {
    const std::size_t planes = f.planar ? f.spp : 1;
    const std::uint64_t row_bytes = TIFFScanlineSize64(t);
    if (row_bytes == 0) return base::unexpected(lib_error(src, "cannot compute the row size"));
    std::uint64_t plane_bytes = 0, total = 0;
    // The sizes come from tags, so each product is checked for overflow, and the total is held
    // against the limit and the memory gate before the buffer is allocated.
    if (__builtin_mul_overflow(row_bytes, std::uint64_t{f.height}, &plane_bytes) ||
        __builtin_mul_overflow(plane_bytes, std::uint64_t{planes}, &total) || total > limit ||
        !gate_allows_bytes(total))
        return base::unexpected(err("the image needs more memory than the decoding limit allows"));
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total));
    if (TIFFIsTiled(t)) {
        std::uint32_t tw = 0, th = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tile_size = TIFFTileSize(t);
        const std::uint64_t tile_row = TIFFTileRowSize64(t);
        if (tw == 0 || th == 0 || tile_size <= 0 || tile_row == 0)
            return base::unexpected(lib_error(src, "bad tile layout"));
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(tile_size));
        // With separate planes a tile holds one sample per pixel, otherwise all of them; x_bytes
        // below depends on this.
        const std::uint64_t bits_per_pixel = std::uint64_t{f.bits} * (f.planar ? 1 : f.spp);
        for (std::size_t p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < f.height; y += th)
                for (std::uint32_t x = 0; x < f.width; x += tw) {
                    const ttile_t idx = TIFFComputeTile(t, x, y, 0, static_cast<tsample_t>(p));
                    if (TIFFReadEncodedTile(t, idx, tile.data(), tile_size) < 0)
                        return base::unexpected(lib_error(src, "cannot read a tile"));
                    const std::uint64_t x_bytes = x * bits_per_pixel / 8;
                    // Tiles are stored at full size even where they overhang the image, so the
                    // copy is trimmed at the right edge. In an 8-bit RGB image 100 pixels wide
                    // with 64-pixel tiles, the second tile starts at byte 192 and supplies 108 of
                    // its 192 bytes. The loop below stops at the bottom edge likewise.
                    const std::uint64_t n = std::min(tile_row, row_bytes - x_bytes);
                    for (std::uint32_t r = 0; r < th && y + r < f.height; ++r)
                        std::memcpy(out.data() + p * plane_bytes + (y + r) * row_bytes + x_bytes,
                                    tile.data() + r * tile_row, static_cast<std::size_t>(n));
                }
    } else {
        std::uint32_t rps = f.height;
        TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
        // The tag's default is a huge number meaning one strip for the whole image, so it is cut
        // to the height, which also keeps the rounding below from overflowing for it.
        if (rps == 0 || rps > f.height) rps = f.height;
        const std::uint32_t strips = (f.height + rps - 1) / rps;
        for (std::size_t p = 0; p < planes; ++p)
            for (std::uint32_t k = 0; k < strips; ++k) {
                // Computed in 64 bits, because strip, row and byte counts multiplied in 32 could
                // wrap.
                const std::uint64_t at = p * plane_bytes + std::uint64_t{k} * rps * row_bytes;
                // The last strip is usually shorter: a height of 100 with 32 rows per strip gives
                // 4 strips, the last with 4 rows.
                const std::uint64_t rows = std::min<std::uint64_t>(rps, f.height - std::uint64_t{k} * rps);
                // Strips are numbered through the first plane, then the second, and so on.
                const tstrip_t idx = static_cast<tstrip_t>(p * strips + k);
                if (TIFFReadEncodedStrip(t, idx, out.data() + at, static_cast<tmsize_t>(rows * row_bytes)) <
                    0)
                    return base::unexpected(lib_error(src, "cannot read a strip"));
            }
    }
    return out;
}

// Suits just those tags for which libtiff returns a 32-bit count and a pointer, as it does for the
// ICC profile and XMP. The data belongs to the handle, so it is copied to outlive it.
std::optional<std::vector<std::uint8_t>> tag_bytes(TIFF* t, ttag_t tag) {
    std::uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(t, tag, &count, &data) != 1 || data == nullptr) return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + count);
}

}  // namespace

// Checks a file without decoding samples: besides the dimensions, it tests the compression and
// whether the strips or tiles start inside the file.
Result<Dims> header(Bytes bytes) {
    Source src{bytes.data(), bytes.size(), 0, {}};
    Handle t = open(src);
    if (!t) return base::unexpected(lib_error(src, "not a readable TIFF file"));
    auto f = facts(t.get(), kHeaderMaxPixels, false);
    if (!f) return base::unexpected(f.error());
    if (f->compression && std::find(kAcceptedCompressions.begin(), kAcceptedCompressions.end(),
                                    *f->compression) == kAcceptedCompressions.end())
        return base::unexpected(unsupported("compression method"));
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    const bool tiled = TIFFIsTiled(t.get());
    if (!TIFFGetField(t.get(), tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t.get(), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
        offsets == nullptr || counts == nullptr)
        return base::unexpected(err("no image data"));
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(t.get()) : TIFFNumberOfStrips(t.get());
    if (n == 0) return base::unexpected(err("truncated: image data past the end of the file"));
    // A chunk with a byte count of 0 has no data, so its offset is not judged.
    for (std::uint32_t i = 0; i < n; ++i)
        if (counts[i] != 0 && offsets[i] >= bytes.size())
            return base::unexpected(err("truncated: image data past the end of the file"));
    std::uint16_t orientation = 1;
    // A value outside 1 to 8 is ignored, which leaves 1, the normal orientation.
    if (const auto o = field<std::uint16_t>(t.get(), TIFFTAG_ORIENTATION); o && *o >= 1 && *o <= 8)
        orientation = *o;
    return Dims{f->width, f->height, orientation};
}

// Runs in a fixed order: tags, size checks, reading, conversion to one sample type, inversion,
// interleaving, then palette expansion or channel selection. The later steps index pixel by pixel
// and so depend on the earlier ones.
Result<Decoded> decode(Bytes bytes, const DecodeOptions& options) {
    Source src{bytes.data(), bytes.size(), 0, {}};
    Handle t = open(src);
    if (!t) return base::unexpected(lib_error(src, "not a readable TIFF file"));
    auto fr = facts(t.get(), options.max_pixels, true);
    if (!fr) return base::unexpected(fr.error());
    const Facts& f = *fr;
    convert::Meta meta;
    meta.icc = tag_bytes(t.get(), TIFFTAG_ICCPROFILE);
    if (auto x = tag_bytes(t.get(), TIFFTAG_XMLPACKET))
        meta.xmp = clean_xmp(std::string_view(reinterpret_cast<const char*>(x->data()), x->size()));
    meta.orientation = field<std::uint16_t>(t.get(), TIFFTAG_ORIENTATION);

    const Layout& l = f.layout;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetField(t.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    const bool palette = l.type == Type::Palette;
    const bool alpha = l.c < l.s && !palette;
    const bool premultiplied =
        alpha && extra_count > 0 && extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    // Must be set before read_image(), because it makes libtiff deliver upsampled RGB and so
    // changes the row and tile sizes that read_image() asks for.
    if (l.type == Type::YCbCr) TIFFSetField(t.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    // The memory gate is asked before the samples are read: a few hundred bytes may declare gigabytes.
    if (!gate_allows(f.width, f.height)) return base::unexpected(Error::too_large(f.width, f.height));
    std::uint64_t limit = UINT64_MAX;
    // Below 2^59 the product with 32 fits into 64 bits; from there on the limit stays at its
    // maximum, and the memory gate still applies.
    if (options.max_pixels < (1ull << 59)) limit = options.max_pixels * kResultBytesPerPixel;
    auto data = read_image(t.get(), f, src, limit);
    if (!data) return base::unexpected(data.error());
    const std::size_t w = f.width, h = f.height, pixels = w * h;
    auto raw = to_raw(std::move(*data), f, w, h, l.s);
    if (!raw) return base::unexpected(raw.error());
    if (f.photometric == PHOTOMETRIC_MINISWHITE) {
        if (auto* v8 = std::get_if<std::vector<std::uint8_t>>(&*raw))
            for (auto& v : *v8) v = static_cast<std::uint8_t>(255 - v);
        if (auto* v16 = std::get_if<std::vector<std::uint16_t>>(&*raw))
            for (auto& v : *v16) v = static_cast<std::uint16_t>(65535 - v);
    }
    if (l.s >= 2 && f.planar) std::visit([&](auto& v) { v = interleave(v, pixels, l.s); }, *raw);

    convert::Buf buf;
    buf.width = w;
    buf.height = h;
    // Records the depth stored in the file, not that of the buffer: a 4-bit image reports 4
    // although its samples are now bytes. The cap keeps the cast from wrapping.
    buf.bit_depth = static_cast<std::uint8_t>(std::min<unsigned>(f.bits, 255));
    if (palette) {
        std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(t.get(), TIFFTAG_COLORMAP, &r, &g, &b) || r == nullptr || g == nullptr ||
            b == nullptr)
            return base::unexpected(err("palette image without ColorMap"));
        const unsigned bits = std::min<unsigned>(f.bits, 16);
        // A ColorMap has 2^bits entries for each colour, 16 for a 4-bit image. Indices are clamped
        // to the last entry below so that a lookup stays inside the map.
        const std::size_t entries = std::size_t{1} << bits;
        if (std::holds_alternative<std::vector<float>>(*raw)) return base::unexpected(err("float palette"));
        std::vector<std::uint16_t> out;
        std::visit(
            [&](const auto& idx) {
                using T = typename std::remove_cvref_t<decltype(idx)>::value_type;
                // Float samples were refused above, but std::visit still compiles this lambda for
                // them, and a float cannot serve as an index.
                if constexpr (!std::is_same_v<T, float>) {
                    const std::size_t n = std::min(pixels, idx.size());
                    out.resize(n * 3);
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::size_t k = std::min<std::size_t>(idx[i], entries - 1);
                        out[3 * i] = r[k];
                        out[3 * i + 1] = g[k];
                        out[3 * i + 2] = b[k];
                    }
                }
            },
            *raw);
        buf.samples = std::move(out);
        buf.model = convert::ColourModel::Rgb;
    } else {
        // Keeps the colour channels and at most one extra sample, which is treated as alpha: six
        // samples with c = 3 give k = 4, so the last two are dropped.
        const std::size_t k = l.c + (alpha ? 1 : 0);
        if (k != l.s) std::visit([&](auto& v) { v = select_channels(v, pixels, l.s, k); }, *raw);
        buf.samples = std::move(*raw);
        buf.alpha = alpha;
        buf.premultiplied = premultiplied;
        buf.model = l.model;
    }
    return convert::finish(Format::Tiff, std::move(buf), std::move(meta), f.width, f.height, options);
}

}  // namespace vm::codecs::tiff_codec
