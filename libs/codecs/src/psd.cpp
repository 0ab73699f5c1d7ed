// Photoshop documents: an own big-endian reader over the caller's bytes.
#include "psd.hpp"

#include <bit>
#include <codecs/convert.hpp>
#include <codecs/exif_summary.hpp>
#include <cstring>
#include <new>
#include <stdexcept>

namespace vm::codecs::psd {

namespace {

// Used by header(), which has no options; decode() applies options.max_pixels instead.
constexpr std::uint64_t kHeaderMaxPixels = 1ull << 30;
constexpr std::uint16_t kMaxChannels = 56;
constexpr std::uint16_t kResIcc = 1039, kResExif = 1058, kResXmp = 1060;
// Three tables of 256 bytes each: red, then green, then blue.
constexpr std::size_t kPaletteBytes = 768;
enum Mode : std::uint16_t {
    Bitmap = 0,
    Grey = 1,
    Indexed = 2,
    Rgb = 3,
    Cmyk = 4,
    Multichannel = 7,
    Duotone = 8,
    Lab = 9
};

Error err(std::string_view d) {
    return Error::malformed(Format::Psd, d);
}

// Cursor over borrowed bytes. pos stays <= b.size(), so the subtractions in read and take cannot
// wrap, and a failed call leaves pos where it was.
struct Rd {
    Bytes b;
    std::size_t pos = 0;
    // Big-endian integer of n bytes; n must be at most 8, or the high bytes are shifted out.
    Result<std::uint64_t> read(int n) {
        if (b.size() - pos < static_cast<std::size_t>(n)) return base::unexpected(err("truncated"));
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | b[pos++];
        return v;
    }
    // Returns a view into b rather than a copy, so the result is valid only as long as the
    // caller's bytes.
    Result<Bytes> take(std::uint64_t n) {
        if (n > b.size() - pos) return base::unexpected(err("truncated"));
        const Bytes out = b.subspan(pos, static_cast<std::size_t>(n));
        pos += static_cast<std::size_t>(n);
        return out;
    }
};

// Unwraps a Result into a new variable or returns its error from the enclosing function. It
// expands to several statements and declares two names, so it needs a braced scope and a name not
// yet used there.
#define VM_TRY(var, expr)                                              \
    auto var##_r = (expr);                                             \
    if (!var##_r) return base::unexpected(std::move(var##_r.error())); \
    auto var = *var##_r

struct Resources {
    std::optional<std::vector<std::uint8_t>> icc, exif, xmp;
};

// Collects the three metadata blocks from the image resource section. A malformed entry ends the
// walk without an error and keeps what was found before it; of duplicate ids, the last one wins.
Resources resources(Bytes b) {
    Resources r;
    std::size_t at = 0;
    // 12 bytes is the smallest entry: signature 4, id 2, empty padded name 2, data size 4.
    while (b.size() - at >= 12 && std::memcmp(b.data() + at, "8BIM", 4) == 0) {
        const std::uint16_t id = static_cast<std::uint16_t>((b[at + 4] << 8) | b[at + 5]);
        const std::size_t n = b[at + 6];
        // The name is a length byte plus n characters, padded to an even total: n = 0 takes 2
        // bytes, n = 3 takes 4 and n = 4 takes 6.
        std::size_t p = at + 6 + ((n + 2) & ~std::size_t{1});
        if (p > b.size() || b.size() - p < 4) break;
        const std::uint64_t s = (std::uint64_t{b[p]} << 24) | (std::uint64_t{b[p + 1]} << 16) |
                                (std::uint64_t{b[p + 2]} << 8) | b[p + 3];
        p += 4;
        if (s > b.size() - p) break;
        const Bytes data = b.subspan(p, static_cast<std::size_t>(s));
        if (id == kResIcc) r.icc = std::vector<std::uint8_t>(data.begin(), data.end());
        // Data of up to 5 bytes is kept as it is and does not go through the prefix removal.
        if (id == kResExif)
            r.exif = data.size() > 5 ? strip_exif_prefix(data)
                                     : std::vector<std::uint8_t>(data.begin(), data.end());
        if (id == kResXmp)
            r.xmp = clean_xmp(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        // Data is padded to an even length, so 5 bytes advance by 6.
        at = p + static_cast<std::size_t>(s + (s & 1));
        // The padding can step one byte past the end; stopping here keeps b.size() - at in the
        // loop test from wrapping.
        if (at > b.size()) break;
    }
    return r;
}

struct Common {
    bool psb = false;
    std::uint16_t channels = 0, depth = 0, mode = 0;
    std::uint32_t width = 0, height = 0;
    // Views into the caller's bytes, not copies.
    Bytes mode_data, layers;
    Resources res;
    // After common() succeeds, this stands at the compression word of the merged image.
    Rd rd;
};

// Parses the part that header() and decode() share, in file order, and stops just before the
// merged image data. decoding selects which size check is applied to max_pixels.
Result<Common> common(Bytes b, std::uint64_t max_pixels, bool decoding) {
    if (b.size() < 4) return base::unexpected(err("truncated"));
    if (std::memcmp(b.data(), "8BPS", 4) != 0) return base::unexpected(err("bad signature"));
    if (b.size() < 6) return base::unexpected(err("truncated"));
    Common c;
    const unsigned version = (unsigned{b[4]} << 8) | b[5];
    if (version != 1 && version != 2) return base::unexpected(err("bad version"));
    // Version 2 is the large document format, with 8-byte layer section lengths here and 4-byte
    // row counts in the RLE table.
    c.psb = version == 2;
    if (b.size() < 14) return base::unexpected(err("truncated"));
    c.channels = static_cast<std::uint16_t>((b[12] << 8) | b[13]);
    // Bytes 6 to 11 are reserved and are not examined. Reading resumes at 14, where height comes
    // before width.
    c.rd = Rd{b, 14};
    VM_TRY(h, c.rd.read(4));
    VM_TRY(w, c.rd.read(4));
    VM_TRY(depth, c.rd.read(2));
    VM_TRY(mode, c.rd.read(2));
    c.height = static_cast<std::uint32_t>(h);
    c.width = static_cast<std::uint32_t>(w);
    c.depth = static_cast<std::uint16_t>(depth);
    c.mode = static_cast<std::uint16_t>(mode);
    if (auto s = decoding ? convert::check_decode_size(Format::Psd, w, h, max_pixels)
                          : convert::check_size(Format::Psd, w, h, max_pixels);
        !s)
        return base::unexpected(s.error());
    if (c.channels == 0 || c.channels > kMaxChannels) return base::unexpected(err("bad channel count"));
    VM_TRY(l1, c.rd.read(4));
    VM_TRY(md, c.rd.take(l1));
    c.mode_data = md;
    VM_TRY(l2, c.rd.read(4));
    VM_TRY(rs, c.rd.take(l2));
    c.res = resources(rs);
    // The layer section is kept whole, because decode() looks into it for the transparency mark.
    VM_TRY(l3, c.rd.read(c.psb ? 8 : 4));
    VM_TRY(layers, c.rd.take(l3));
    c.layers = layers;
    return c;
}

// Colour channels and model of a mode, after the depth and mode refusals.
Result<std::pair<std::size_t, convert::ColourModel>> mode_facts(const Common& c) {
    // Tested before the general depth check, so that 1-bit files are reported as unsupported and
    // not as malformed.
    if (c.depth == 1) return base::unexpected(Error::unsupported(Format::Psd, "1-bit bitmap PSD"));
    if (c.depth != 8 && c.depth != 16 && c.depth != 32) return base::unexpected(err("bad depth"));
    std::pair<std::size_t, convert::ColourModel> f;
    switch (c.mode) {
        case Grey:
        case Multichannel:
        case Duotone:
            f = {1, convert::ColourModel::Gray};
            break;
        case Indexed:
            // One stored plane of palette indexes, which decode() expands to three RGB samples per
            // pixel.
            f = {1, convert::ColourModel::Rgb};
            break;
        case Rgb:
            f = {3, convert::ColourModel::Rgb};
            break;
        case Cmyk:
            f = {4, convert::ColourModel::Cmyk};
            break;
        case Lab:
            return base::unexpected(Error::unsupported(Format::Psd, "Lab PSD"));
        default:
            return base::unexpected(err("unknown colour mode"));
    }
    // Extra channels are fine, but a file with fewer than its mode needs would leave colour planes
    // missing.
    if (c.channels < f.first) return base::unexpected(err("too few channels"));
    return f;
}

// Builds a vector of zeros and reports a failed allocation as too_large, so that a huge image
// becomes an error value and not an exception.
template <class T>
Result<std::vector<T>> zeroed(std::uint64_t count, std::uint32_t w, std::uint32_t h) {
    try {
        return std::vector<T>(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return base::unexpected(Error::too_large(w, h));
    } catch (const std::length_error&) {
        return base::unexpected(Error::too_large(w, h));
    }
}

}  // namespace

// Expands one PackBits row. For a 5-byte row, 01 AA BB FE CC copies two literals, then 0xFE, which
// is -2, repeats CC three times. Input that ends early is accepted and leaves the rest of the row
// untouched, so the caller should pass a zeroed row; input left over after a full row is ignored.
Result<void> unpackbits(Bytes src, std::span<std::uint8_t> row) {
    std::size_t i = 0, o = 0;
    const std::size_t n = row.size();
    while (o < n && i < src.size()) {
        const auto h = static_cast<std::int8_t>(src[i++]);
        if (h >= 0) {
            std::size_t k = static_cast<std::size_t>(h) + 1;
            // A literal run cut off by the end of the input is shortened to the bytes that exist.
            k = std::min(k, src.size() - i);
            if (k > n - o) return base::unexpected(err("RLE row overruns its width"));
            std::memcpy(row.data() + o, src.data() + i, k);
            i += k;
            o += k;
        } else if (h != -128) {
            if (i >= src.size()) break;
            // Widened before the subtraction; h = -127 gives the longest run, 128 bytes.
            const std::size_t k = 1 - static_cast<std::ptrdiff_t>(h);
            if (k > n - o) return base::unexpected(err("RLE row overruns its width"));
            std::memset(row.data() + o, src[i++], k);
            o += k;
        }
    }
    return {};
}

// Checks that the pixel data is complete without unpacking it. All channels are counted here,
// whereas decode() needs only the planes it uses.
Result<Dims> header(Bytes b) {
    VM_TRY(c, common(b, kHeaderMaxPixels, false));
    VM_TRY(compression, c.rd.read(2));
    // Called only for its refusals; the facts themselves are not needed.
    VM_TRY(mf, mode_facts(c));
    (void)mf;
    if (c.mode == Indexed && (c.depth != 8 || c.mode_data.size() < kPaletteBytes))
        return base::unexpected(err("bad indexed palette"));
    // Taken before the row table is read, so it covers the table as well as the rows.
    const std::uint64_t rest = b.size() - c.rd.pos;
    const std::uint64_t bps = c.depth / 8;
    // Raw data: a 100 by 50 RGB image at 16 bits needs 5000 * 2 * 3 = 30000 bytes.
    if (compression == 0) {
        std::uint64_t need = 0;
        if (__builtin_mul_overflow(std::uint64_t{c.width} * c.height, bps * c.channels, &need) || need > rest)
            return base::unexpected(err("truncated"));
    } else if (compression == 1) {
        const std::uint64_t entry = c.psb ? 4 : 2;
        const std::uint64_t table = std::uint64_t{c.channels} * c.height * entry;
        // Must precede the loop below, whose length comes from the file; a table that fits bounds
        // it by the file size.
        if (table > rest) return base::unexpected(err("truncated"));
        std::uint64_t sum = table;
        for (std::uint64_t i = 0; i < std::uint64_t{c.channels} * c.height; ++i) {
            VM_TRY(v, c.rd.read(static_cast<int>(entry)));
            // Saturates instead of wrapping, so that huge counts cannot add up to a small sum.
            sum = sum + v < sum ? UINT64_MAX : sum + v;
        }
        if (sum > rest) return base::unexpected(err("truncated"));
    } else {
        return base::unexpected(Error::unsupported(Format::Psd, "ZIP-compressed merged image data"));
    }
    std::uint16_t orientation = 1;
    if (c.res.exif) orientation = exif::summarize(*c.res.exif).orientation.value_or(1);
    return Dims{c.width, c.height, orientation};
}

// Reads planes, expands RLE rows if needed, interleaves the samples and hands them to
// convert::finish with the metadata.
Result<Decoded> decode(Bytes b, const DecodeOptions& options) {
    VM_TRY(c, common(b, options.max_pixels, true));
    const std::size_t mark_at = c.psb ? 8 : 4;
    // The layer section starts with the length of the layer info, followed by a signed 16-bit
    // layer count. A negative count says that the first extra channel is the transparency of the
    // merged image, so only the sign bit is tested.
    const bool mark = c.layers.size() >= mark_at + 2 && (c.layers[mark_at] & 0x80) != 0;
    VM_TRY(compression, c.rd.read(2));
    VM_TRY(mf, mode_facts(c));
    const auto [colour, model] = mf;
    const bool alpha = c.mode != Indexed && mark && c.channels > colour;
    // Channels beyond these are left unread: a marked RGB file with 5 channels yields 4 planes.
    const std::size_t planes = colour + (alpha ? 1 : 0);
    const std::uint64_t bps = c.depth / 8;
    std::uint64_t plane_bytes = 0;
    if (__builtin_mul_overflow(std::uint64_t{c.width} * c.height, bps, &plane_bytes))
        return base::unexpected(Error::too_large(c.width, c.height));
    const std::uint64_t row_bytes = std::uint64_t{c.width} * bps;

    std::vector<std::vector<std::uint8_t>> data;
    if (compression == 1) {
        const int entry = c.psb ? 4 : 2;
        VM_TRY(table, c.rd.take(std::uint64_t{c.channels} * c.height * static_cast<std::uint64_t>(entry)));
        // Byte count of row idx, with rows numbered channel by channel; an index outside the table
        // gives 0, which the minimum below rejects.
        const auto count = [&](std::uint64_t idx) -> std::uint64_t {
            const std::uint64_t at = idx * static_cast<std::uint64_t>(entry);
            if (at + static_cast<std::uint64_t>(entry) > table.size()) return 0;
            std::uint64_t v = 0;
            for (int i = 0; i < entry; ++i)
                v = (v << 8) | table[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
            return v;
        };
        // PackBits gets at most 128 output bytes from 2 input bytes. A 300-byte row thus needs at
        // least 2 * 3 = 6, and checking this first ties the plane allocations to data the file
        // claims to hold.
        const std::uint64_t min_row = 2 * ((row_bytes + 127) / 128);
        std::uint64_t sum = 0;
        for (std::uint64_t r = 0; r < planes * std::uint64_t{c.height}; ++r) {
            const std::uint64_t v = count(r);
            if (v < min_row) return base::unexpected(err("RLE row too short for its width"));
            sum = sum + v < sum ? UINT64_MAX : sum + v;
        }
        if (sum > b.size() - c.rd.pos) return base::unexpected(err("truncated"));
        for (std::size_t p = 0; p < planes; ++p) {
            VM_TRY(plane, zeroed<std::uint8_t>(plane_bytes, c.width, c.height));
            for (std::uint32_t y = 0; y < c.height; ++y) {
                // Rows lie one after another with no offsets, so they must be taken in exactly
                // this order.
                VM_TRY(src, c.rd.take(count(p * c.height + y)));
                auto u = unpackbits(src, std::span<std::uint8_t>(plane.data() + y * row_bytes, row_bytes));
                if (!u) return base::unexpected(u.error());
            }
            data.push_back(std::move(plane));
        }
    } else if (compression == 0) {
        for (std::size_t p = 0; p < planes; ++p) {
            // Taken before allocating, so a truncated file fails without reserving a plane.
            VM_TRY(src, c.rd.take(plane_bytes));
            VM_TRY(plane, zeroed<std::uint8_t>(plane_bytes, c.width, c.height));
            std::memcpy(plane.data(), src.data(), src.size());
            data.push_back(std::move(plane));
        }
    } else {
        return base::unexpected(Error::unsupported(Format::Psd, "ZIP-compressed merged image data"));
    }
    // total counts samples, not bytes: pixels times planes.
    std::uint64_t pixels = 0, total = 0;
    if (__builtin_mul_overflow(std::uint64_t{c.width}, std::uint64_t{c.height}, &pixels) ||
        __builtin_mul_overflow(pixels, std::uint64_t{planes}, &total))
        return base::unexpected(Error::too_large(c.width, c.height));

    convert::Buf buf;
    buf.width = c.width;
    buf.height = c.height;
    buf.alpha = alpha;
    buf.model = model;
    buf.bit_depth = static_cast<std::uint8_t>(c.depth);
    if (c.mode == Indexed) {
        if (c.depth != 8 || c.mode_data.size() < kPaletteBytes)
            return base::unexpected(err("bad indexed palette"));
        if (data.empty()) return base::unexpected(err("missing plane"));
        VM_TRY(out, zeroed<std::uint8_t>(pixels * 3, c.width, c.height));
        // The palette is planar, so index 5 reads bytes 5, 261 and 517. With 768 bytes guaranteed
        // above, the largest index, 255, ends at 767.
        const auto& idx = data[0];
        for (std::size_t i = 0; i < pixels && i < idx.size(); ++i) {
            out[3 * i] = c.mode_data[idx[i]];
            out[3 * i + 1] = c.mode_data[256 + idx[i]];
            out[3 * i + 2] = c.mode_data[512 + idx[i]];
        }
        buf.samples = std::move(out);
        buf.alpha = false;
    } else {
        const bool cmyk = c.mode == Cmyk;
        if (c.depth == 8) {
            VM_TRY(out, zeroed<std::uint8_t>(total, c.width, c.height));
            // Planar to interleaved: with 4 planes, plane 1 of pixel 2 lands at 2 * 4 + 1 = 9.
            for (std::size_t k = 0; k < planes; ++k)
                for (std::size_t n = 0; n < pixels; ++n) {
                    const std::uint8_t v = data[k][n];
                    // Photoshop stores CMYK inverted, with 0 as full ink. The four inks are
                    // flipped, so 0 becomes 255, while alpha at k = 4 stays as stored.
                    out[n * planes + k] = cmyk && k < 4 ? static_cast<std::uint8_t>(v ^ 0xFF) : v;
                }
            buf.samples = std::move(out);
        } else if (c.depth == 16) {
            VM_TRY(out, zeroed<std::uint16_t>(total, c.width, c.height));
            for (std::size_t k = 0; k < planes; ++k)
                for (std::size_t n = 0; n < pixels; ++n) {
                    // Samples are stored high byte first.
                    const auto v = static_cast<std::uint16_t>((data[k][2 * n] << 8) | data[k][2 * n + 1]);
                    out[n * planes + k] = cmyk && k < 4 ? static_cast<std::uint16_t>(v ^ 0xFFFF) : v;
                }
            buf.samples = std::move(out);
        } else {
            VM_TRY(out, zeroed<float>(total, c.width, c.height));
            for (std::size_t k = 0; k < planes; ++k)
                for (std::size_t n = 0; n < pixels; ++n) {
                    const std::uint8_t* p = &data[k][4 * n];
                    // Assembles the big-endian bits before the cast: 3F 80 00 00 becomes 1.0.
                    const float v =
                        std::bit_cast<float>((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                             (std::uint32_t{p[2]} << 8) | p[3]);
                    out[n * planes + k] = cmyk && k < 4 ? 1.0f - v : v;
                }
            buf.samples = std::move(out);
        }
    }
    // Releases the separate planes, so they are not held beside the interleaved copy while finish
    // runs.
    data.clear();
    convert::Meta meta;
    meta.icc = std::move(c.res.icc);
    meta.exif = std::move(c.res.exif);
    meta.xmp = std::move(c.res.xmp);
    return convert::finish(Format::Psd, std::move(buf), std::move(meta), c.width, c.height, options);
}

}  // namespace vm::codecs::psd
