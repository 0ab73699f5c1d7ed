/*
 * Reads a bitmap in two stages, headers first and pixels second. The header parser checks the
 * fields and works out where the palette and masks lie; the layout check then makes sure that
 * palette and pixel data fall inside the file. The size query stops after the header parser, so it
 * still reports dimensions for a file whose pixels are cut short. The pixel reader passes the
 * layout check before it allocates, and its uncompressed path relies on that check instead of
 * testing each access. Output rows run from top to bottom, whatever the order in the file.
 */
#include "bmp.hpp"

#include <bit>
#include <cstring>

namespace vm::codecs::bmp {

namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;
// With both sides at most 2^24 and 32 bits per pixel, a row takes at most 2^26 bytes and all rows
// 2^50, so the size products stay far below the 64-bit limit.
constexpr std::uint32_t kMaxSide = 1u << 24;

using Fail = base::unexpected<std::string>;

// Does no range check; every caller must have compared the position with the file size first.
std::uint32_t le16(Bytes b, std::size_t at) {
    return b[at] | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le32(Bytes b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}

struct Info {
    std::uint32_t header = 0, width = 0, height = 0, bpp = 0, compression = 0, colours = 0;
    bool top_down = false;
    std::uint32_t offset = 0;
    std::uint32_t masks[4] = {0, 0, 0, 0};
    std::size_t palette_at = 0, palette_entry = 4;
};

base::expected<Info, std::string> info(Bytes b) {
    if (b.size() < kFileHeader + 4 || b[0] != 'B' || b[1] != 'M') return Fail("not a BMP file");
    Info i;
    i.offset = le32(b, 10);
    i.header = le32(b, 14);
    // From here on, the fields of an accepted header size can be read without further checks,
    // since each read below stays within the declared header; only the bit-field masks need their
    // own test.
    if (b.size() < kFileHeader + i.header) return Fail("truncated header");
    const std::size_t h = kFileHeader;
    if (i.header == 12) {
        // The 12-byte header stores its sides as unsigned 16-bit numbers and has no top-down form;
        // its palette entries take 3 bytes instead of 4.
        i.width = le16(b, h + 4);
        i.height = le16(b, h + 6);
        i.bpp = le16(b, h + 10);
        i.palette_entry = 3;
    } else if (i.header == 16 || i.header == 40 || i.header == 52 || i.header == 56 || i.header == 64 ||
               i.header == 108 || i.header == 124) {
        const auto w = static_cast<std::int32_t>(le32(b, h + 4));
        const auto ht = static_cast<std::int32_t>(le32(b, h + 8));
        if (w < 0) return Fail("negative width");
        i.width = static_cast<std::uint32_t>(w);
        i.top_down = ht < 0;
        // A negative height marks a top-down image. It is widened before the negation because
        // −2^31 has no positive 32-bit counterpart; the resulting 2147483648 is then refused by
        // the side limit.
        i.height = ht < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(ht))
                          : static_cast<std::uint32_t>(ht);
        i.bpp = le16(b, h + 14);
        if (i.header >= 40) {
            i.compression = le32(b, h + 16);
            i.colours = le32(b, h + 32);
        }
    } else {
        return Fail("unknown header size " + std::to_string(i.header));
    }
    if (i.width > kMaxSide || i.height > kMaxSide) return Fail("dimensions out of range");
    i.palette_at = h + i.header;
    if (i.compression == kBitfields || i.compression == kAlphaBitfields) {
        const int n = i.compression == kAlphaBitfields ? 4 : 3;
        std::size_t at = h + 40;
        // After a 40-byte header the masks follow as extra data and push the palette back by 12 or
        // 16 bytes. Longer headers hold the masks at the same offset 40 inside themselves, so the
        // palette position stays put.
        if (i.header == 40) i.palette_at += static_cast<std::size_t>(4 * n);
        if (i.header == 64) return Fail("bit fields with an OS/2 header");
        if (b.size() < at + 4u * static_cast<std::size_t>(n)) return Fail("truncated bit fields");
        for (int k = 0; k < n; ++k) i.masks[k] = le32(b, at + 4 * static_cast<std::size_t>(k));
        if (i.header >= 56 && n == 3) i.masks[3] = le32(b, at + 12);
    } else if (i.compression != kRgb && i.compression != kRle8 && i.compression != kRle4) {
        return Fail("unsupported compression " + std::to_string(i.compression));
    }
    switch (i.bpp) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return Fail("unsupported bits per pixel " + std::to_string(i.bpp));
    }
    if ((i.compression == kRle8 && i.bpp != 8) || (i.compression == kRle4 && i.bpp != 4))
        return Fail("RLE compression with the wrong bit depth");
    if ((i.compression == kBitfields || i.compression == kAlphaBitfields) && i.bpp != 16 && i.bpp != 32)
        return Fail("bit fields need 16 or 32 bits per pixel");
    if ((i.compression == kRle8 || i.compression == kRle4) && i.top_down) return Fail("top-down RLE bitmap");
    return i;
}

// A channel of a bit-field pixel scaled to 0…255.
std::uint8_t field(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const std::uint32_t m = mask >> shift;
    const std::uint64_t x = (v & mask) >> shift;
    // Rounds to nearest and uses 64 bits because a wide mask times 255 would overflow 32. With
    // mask 0x7C00 the maximum m is 31, so a stored 16 gives (4080 + 15) / 31 = 132 and a stored 31
    // gives 255.
    return static_cast<std::uint8_t>((x * 255 + m / 2) / m);
}

std::size_t palette_size(const Info& i) {
    // A count of zero, or one larger than the depth can address, means the full palette: 4 bits
    // per pixel with 0 or 300 colours gives 16. Called only for depths up to 8, where the shift is
    // in range.
    return i.colours == 0 || i.colours > (1u << i.bpp) ? (1u << i.bpp) : i.colours;
}

std::uint64_t stride_of(const Info& i) {
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, which round up to 3
    // words or 12 bytes.
    return (std::uint64_t{i.width} * i.bpp + 31) / 32 * 4;
}

bool is_rle(const Info& i) {
    return i.compression == kRle8 || i.compression == kRle4;
}

// The headers, with everything the pixel reader needs before it allocates: a palette where the depth
// asks for one, pixel data inside the file, and every uncompressed row present.
base::expected<Info, std::string> layout(Bytes b) {
    auto i = info(b);
    if (!i) return i;
    if (i->bpp <= 8 && i->palette_at + 3 > b.size()) return Fail("missing palette");
    if (i->offset >= b.size()) return Fail("pixel data past the end of the file");
    // The offset test above must come first, or this subtraction could wrap. RLE data is exempt,
    // as its length does not follow from the dimensions; the decoder checks it while reading.
    if (!is_rle(*i) && stride_of(*i) * i->height > b.size() - i->offset) return Fail("truncated pixel data");
    return i;
}

}  // namespace

base::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> size(Bytes b) {
    auto i = info(b);
    if (!i) return Fail(i.error());
    return std::pair{i->width, i->height};
}

base::expected<void, std::string> check_layout(Bytes b) {
    auto i = layout(b);
    if (!i) return Fail(i.error());
    return {};
}

base::expected<Bitmap, std::string> read(Bytes b) {
    auto ir = layout(b);
    if (!ir) return Fail(ir.error());
    const Info& i = *ir;
    std::vector<std::array<std::uint8_t, 3>> palette;
    if (i.bpp <= 8) {
        const std::size_t n = palette_size(i);
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = i.palette_at + k * i.palette_entry;
            // A palette cut off by the end of the file keeps the entries that fit. The layout
            // check guarantees at least one, which put_index needs to clamp an index to the last
            // entry.
            if (at + 3 > b.size()) break;
            palette.push_back({b[at + 2], b[at + 1], b[at]});
        }
    }
    const std::size_t w = i.width, h = i.height;
    const std::uint64_t stride = stride_of(i);
    const bool rle = is_rle(i);
    const bool has_alpha = (i.bpp == 32 || i.bpp == 16) && i.masks[3] != 0 &&
                           (i.compression == kBitfields || i.compression == kAlphaBitfields);
    const std::size_t ch = has_alpha ? 4 : 3;
    // The zero fill matters for RLE: pixels that are skipped or never coded stay black.
    Bitmap out{i.width, i.height, has_alpha, std::vector<std::uint8_t>(w * h * ch, 0)};
    if (has_alpha)
        for (std::size_t p = 0; p < w * h; ++p) out.samples[p * 4 + 3] = 255;
    const auto put_index = [&](std::size_t x, std::size_t y, std::size_t idx) {
        const auto& c = palette[std::min(idx, palette.size() - 1)];
        std::memcpy(&out.samples[(y * w + x) * ch], c.data(), 3);
    };
    const auto row_of = [&](std::size_t file_row) { return i.top_down ? file_row : h - 1 - file_row; };
    if (rle) {
        std::size_t at = i.offset, x = 0, fr = 0;
        // The loop condition keeps the row valid for every write below, including after a delta
        // has moved it past the last row. Data that ends without an end marker yields the pixels
        // decoded so far.
        while (at + 1 < b.size() && fr < h) {
            const std::uint8_t n = b[at], v = b[at + 1];
            at += 2;
            if (n > 0) {
                // A run that crosses the right edge is cut there, not wrapped into the next row.
                // In RLE4 the two nibbles of the value alternate, high one first.
                for (std::size_t k = 0; k < n && x < w; ++k, ++x) {
                    const std::size_t idx = i.compression == kRle8 ? v : (k % 2 == 0 ? v >> 4 : v & 0x0F);
                    put_index(x, row_of(fr), idx);
                }
            } else if (v == 0) {
                x = 0;
                ++fr;
            } else if (v == 1) {
                break;
            } else if (v == 2) {
                if (at + 1 >= b.size()) break;
                x += b[at];
                fr += b[at + 1];
                at += 2;
            } else {
                const std::size_t count = v;
                const std::size_t bytes = i.compression == kRle8 ? count : (count + 1) / 2;
                if (at + bytes > b.size()) return Fail("truncated RLE data");
                for (std::size_t k = 0; k < count && x < w; ++k, ++x) {
                    const std::size_t idx = i.compression == kRle8
                                                ? b[at + k]
                                                : (k % 2 == 0 ? b[at + k / 2] >> 4 : b[at + k / 2] & 0x0F);
                    put_index(x, row_of(fr), idx);
                }
                // Literal runs are padded to an even length: 5 RLE4 pixels take 3 bytes, and the
                // position moves on by 4.
                at += (bytes + 1) & ~std::size_t{1};
            }
        }
        return out;
    }

    std::uint32_t masks[4] = {i.masks[0], i.masks[1], i.masks[2], i.masks[3]};
    // Without bit fields, 16-bit pixels are read as 5-5-5 with the top bit ignored, and 32-bit
    // pixels as blue, green, red and an ignored byte.
    if (i.compression == kRgb && i.bpp == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    }
    if (i.compression == kRgb && i.bpp == 32) {
        masks[0] = 0x00FF0000;
        masks[1] = 0x0000FF00;
        masks[2] = 0x000000FF;
    }
    bool any_alpha = false;
    for (std::size_t fr = 0; fr < h; ++fr) {
        const std::uint8_t* row = b.data() + i.offset + fr * stride;
        std::uint8_t* dst = out.samples.data() + row_of(fr) * w * ch;
        for (std::size_t x = 0; x < w; ++x, dst += ch) {
            switch (i.bpp) {
                case 1:
                    put_index(x, row_of(fr), (row[x / 8] >> (7 - x % 8)) & 1);
                    break;
                case 4:
                    put_index(x, row_of(fr), (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
                    break;
                case 8:
                    put_index(x, row_of(fr), row[x]);
                    break;
                case 24:
                    dst[0] = row[3 * x + 2];
                    dst[1] = row[3 * x + 1];
                    dst[2] = row[3 * x];
                    break;
                default: {
                    const std::uint32_t v =
                        i.bpp == 16 ? le16(Bytes(row, stride), 2 * x) : le32(Bytes(row, stride), 4 * x);
                    dst[0] = field(v, masks[0]);
                    dst[1] = field(v, masks[1]);
                    dst[2] = field(v, masks[2]);
                    if (has_alpha) {
                        dst[3] = field(v, masks[3]);
                        any_alpha = any_alpha || dst[3] != 0;
                    }
                }
            }
        }
    }
    // An alpha channel that is zero everywhere is an unused one: the image is opaque.
    if (has_alpha && !any_alpha)
        for (std::size_t p = 0; p < w * h; ++p) out.samples[p * 4 + 3] = 255;
    return out;
}

}  // namespace vm::codecs::bmp
