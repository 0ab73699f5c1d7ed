// Pentax PEF: IFD0 holds the sensor image, uncompressed or coded with the maker note's prefix-code
// table; the crop comes from the maker note or from measuring dark borders.
#include "pef.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/byte_reader.hpp>
#include <meta/exif.hpp>
#include <raw/tiffraw.hpp>
#include <raw/vendor.hpp>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>

namespace vm::raw::vendor::pef {

namespace {

// Maker-note tags.
constexpr std::uint16_t kNoteCropOrigin = 0x38;
constexpr std::uint16_t kNoteCropSize = 0x39;
constexpr std::uint16_t kNoteBlack = 0x200;
constexpr std::uint16_t kNoteWhiteBalance = 0x201;
constexpr std::uint16_t kNoteHuffman = 0x220;

constexpr std::uint16_t kCompressionPackBits = 32773;
constexpr std::uint16_t kCompressionPentax = 65535;
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;

base::Endian endian(tiff::ByteOrder o) {
    return o == tiff::ByteOrder::Big ? base::Endian::Big : base::Endian::Little;
}

// A column's mean over the rows 0, sy, 2·sy, … below h.
double column_mean(std::span<const std::uint16_t> s, std::size_t w, std::size_t h, std::size_t sy,
                   std::size_t col) {
    double sum = 0;
    std::size_t n = 0;
    // The row step keeps the cost down on tall images. The caller must pass col < w and a span of
    // at least w × h samples.
    for (std::size_t r = 0; r < h; r += sy, ++n) sum += s[r * w + col];
    return n ? sum / static_cast<double>(n) : 0.0;
}

// The crop (x, y, w, h) when both two-number tags hold a rectangle inside the image.
std::optional<Rect> note_crop(const std::optional<tiff::MakerNote>& note, std::uint64_t w, std::uint64_t h) {
    if (!note) return std::nullopt;
    const auto o = note->ifd.u64s(kNoteCropOrigin);
    const auto s = note->ifd.u64s(kNoteCropSize);
    if (!o || !s || o->size() != 2 || s->size() != 2) return std::nullopt;
    const std::uint64_t x = (*o)[0], y = (*o)[1], cw = (*s)[0], ch = (*s)[1];
    // Written with subtractions so that large tag values cannot wrap a sum. Each subtraction is
    // reached only after x or y has been found to be within the image.
    if (cw == 0 || ch == 0 || x > w || cw > w - x || y > h || ch > h - y) return std::nullopt;
    return Rect{x, y, cw, ch};
}

// True when every strip or tile holds exactly its rows × ⌈width × bits ÷ 8⌉ bytes.
bool packbits_is_plain(const tiff::ImageInfo& info, std::uint64_t file_len) {
    // A match in size shows that the data was stored without run-length coding, whatever the
    // compression tag says. At 12 bits a row of 4000 samples takes 6000 bytes, so a strip of 100
    // rows must hold exactly 600,000. Depths outside 1 to 16 and images with several channels are
    // not treated as plain.
    const unsigned bits = info.bits_per_sample.empty() ? 0 : info.bits_per_sample[0];
    if (bits < 1 || bits > 16 || info.samples_per_pixel != 1 || info.planar_config != 1) return false;
    if (info.offsets.empty() || info.byte_counts.size() != info.offsets.size()) return false;
    for (const auto& c : info.chunks(file_len)) {
        const std::uint64_t row = (std::uint64_t{c.width} * bits + 7) / 8;
        if (c.byte_count != row * c.height) return false;
    }
    return true;
}

}  // namespace

// Expands each prefix code into every 12-bit index that begins with it, so that decoding a symbol
// takes one lookup whatever the code's length.
Result<Huffman> Huffman::make(std::span<const Code> codes) {
    Huffman h;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const unsigned len = codes[i].length;
        if (len == 0) continue;
        if (i >= kMaxSymbols || len > kBits)
            return fail(RawError::unsupported(fmt::format("PEF Huffman code of length {}", len)));
        // A code of length len leaves 12 − len free bits, hence 2^(12 − len) entries. Code 0xA00
        // with length 3 covers 0xA00 to 0xBFF, which is 512 entries. Masking the code to 12 bits
        // and clearing its free bits keeps base + span within the 4096 entries.
        const std::uint32_t span = 1u << (kBits - len);
        const std::uint32_t base = (codes[i].code & 0xFFFu) & ~(span - 1);
        for (std::uint32_t k = base; k < base + span; ++k)
            if (h.table_[k].length == 0)
                h.table_[k] = Entry{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(len)};
    }
    return h;
}

// The first number plus 12 gives the symbol count n. The n codes of two bytes each start at byte
// 14, and n one-byte lengths follow them. The size test is 14 + 3n written in terms of e. For e =
// 1 there are 13 codes at bytes 14 to 39 and lengths at 40 to 52, so 53 bytes are needed. The
// limit e ≤ 5 keeps n within the 17 symbols that Huffman::make accepts.
Result<Huffman> table(Bytes bytes, tiff::ByteOrder order) {
    const base::ByteReader r(bytes, endian(order));
    if (bytes.size() < 2) return fail(RawError::corrupt("PEF Huffman table too short"));
    const std::uint32_t e = *r.u16_at(0);
    if (e > 5 || bytes.size() < 3 * std::uint64_t{e} + 50)
        return fail(RawError::corrupt(
            fmt::format("PEF Huffman table: {} symbols in {} bytes", e + 12, bytes.size())));
    const std::size_t n = e + 12;
    std::vector<Huffman::Code> codes(n);
    for (std::size_t i = 0; i < n; ++i) {
        codes[i].code = static_cast<std::uint16_t>(r.u16_at(14 + 2 * i).value_or(0) & 0xFFF);
        codes[i].length = r.u8_at(14 + 2 * n + i).value_or(0);
    }
    return Huffman::make(codes);
}

// Each sample is a prefix code, which gives the number of extra bits, followed by those bits,
// which give a signed difference. The difference is added to the nearest earlier sample of the
// same colour: two rows up for the first two columns, two columns to the left for the rest.
Result<raster::PixelBuffer<std::uint16_t>> decode_huffman(Bytes data, const Huffman& table,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t bits) {
    const std::uint64_t n = std::uint64_t{width} * height;
    if (n > kMaxPixels || n > kMaxSamples) return fail(RawError::limit("image too large"));
    // Every code is at least one bit long and decoding stops after the row that reads more than 8 bytes
    // past the data, so a stream of T bytes yields at most 8 × (T + 8) + 64 samples plus one row before
    // it fails: a short stream never allocates the whole declared image.
    const std::uint64_t bound = (std::uint64_t{data.size()} + 8) * 8 + 64 + 2 * std::uint64_t{width};
    // Starts with what the stream could fill at most, or with the full image if that is smaller.
    // For 4000 × 3000 samples and 1000 bytes of data that is 16,128 samples, enough for four rows.
    raster::PixelBuffer<std::uint16_t> out(static_cast<std::size_t>(std::min(n, bound)));
    const std::int32_t top = static_cast<std::int32_t>((1u << std::min(bits, 16u)) - 1);
    base::BitReader br(data);
    // Holds the running value of columns 0 and 1 for even and odd rows separately. It starts at
    // zero and carries over from row to row, so rows must be decoded in order.
    std::int32_t vpred[2][2] = {{0, 0}, {0, 0}};
    std::int32_t hpred[2] = {0, 0};
    const std::uint64_t limit_bytes = data.size() + 8;
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::size_t row_start = std::size_t{r} * width;
        // The buffer grows to the full image once the stream has proved long enough to get here.
        // This must come before the row pointer is taken, because resizing may move the samples.
        if (row_start + width > out.size()) out.resize(static_cast<std::size_t>(n));
        std::uint16_t* o = out.data() + row_start;
        std::int32_t* vp = vpred[r & 1];
        for (std::uint32_t c = 0; c < width; ++c) {
            const Huffman::Entry e = table.at(br.peek(Huffman::kBits));
            // Length 0 marks bits that begin no code. Going on would consume nothing and leave the
            // reader where it is.
            if (e.length == 0 || e.symbol > 16)
                return fail(RawError::corrupt(fmt::format("PEF: invalid Huffman code at row {}", r)));
            br.consume(e.length);
            std::int32_t diff = 0;
            // The lower half of the s-bit range stands for negative differences. With s = 3, the
            // values 4 to 7 mean themselves and 0 to 3 mean −7 to −4, so 2 gives 2 − 8 + 1 = −5.
            // Symbol 0 carries no extra bits and means no change. It has to be kept out of this
            // step, where it would shift by s − 1 = −1.
            if (const unsigned s = e.symbol; s != 0) {
                const auto v = static_cast<std::int32_t>(br.get(s));
                diff = v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
            }
            std::int32_t value;
            if (c < 2) {
                // The first two columns continue from the row two above and also restart the
                // horizontal predictors, so nothing is carried over from the end of the previous
                // row.
                vp[c] += diff;
                hpred[c] = vp[c];
                value = hpred[c];
            } else {
                // The predictor keeps the unclamped sum and only the stored sample is limited to
                // 0..top. Feeding the clamped value back would shift all later samples of that
                // colour in the row.
                value = (hpred[c & 1] += diff);
            }
            *o++ = static_cast<std::uint16_t>(std::clamp(value, 0, top));
        }
        if (br.byte_pos() + br.fill_bits() / 8 > limit_bytes)
            return fail(RawError::corrupt(fmt::format("PEF: data ends at row {} of {}", r, height)));
    }
    return out;
}

// Removes columns at the left and right whose mean is below 5% of the brightness in the middle
// half of the image, at most 64 on each side. Images narrower than 256, empty ones and ones with
// too few samples come back whole. The height is left as it is.
Rect dark_trimmed(std::span<const std::uint16_t> s, std::size_t w, std::size_t h) {
    if (w < 256 || h == 0 || s.size() < w * h) return Rect{0, 0, w, h};
    // Tall images are sampled at roughly 256 rows or somewhat more, shorter ones at every row.
    const std::size_t sy = std::max<std::size_t>(h / 256, 1);
    double ref = 0;
    for (std::size_t c = w / 4; c < 3 * w / 4; c += w / 64) ref += column_mean(s, w, h, sy, c);
    // 0.03125 is 1/32, which averages the reference columns: a width of 4096 gives columns 1024 to
    // 3008 in steps of 64, 32 in all. In an entirely black image the threshold is 0 and no column
    // falls below it.
    const double t = ref * 0.03125 * 0.05;
    std::size_t left = 0;
    while (left < 64 && column_mean(s, w, h, sy, left) < t) ++left;
    // An even left edge keeps the CFA layout the same in the crop as in the full image.
    left += left & 1;
    std::size_t right = w;  // one past the last bright column
    while (right > w - 64 && column_mean(s, w, h, sy, right - 1) < t) --right;
    // Rounded down to even. With 13 dark columns on the left and 5 on the right of 4096, left
    // becomes 14, right is 4091, and the width goes from 4077 to 4076.
    const std::size_t width = right > left ? (right - left) & ~std::size_t{1} : 0;
    return Rect{left, 0, width, h};
}

std::optional<tiff::MakerNote> maker_note(const tiff::Tiff& t, Bytes bytes) {
    const tiff::Ifd* exif = t.exif();
    if (!exif) return std::nullopt;
    const tiff::Entry* e = exif->get(tiff::tag::kMakerNote);
    if (!e) return std::nullopt;
    const std::string make = t.ifds.front().string(tiff::tag::kMake).value_or("");
    return tiff::makernote::parse_makernote(bytes, e->offset, e->count(), t.order, make);
}

std::optional<Cfa> cfa_from_tags(const tiff::Ifd& ifd) {
    const auto dim = ifd.u64s(tiff::tag::kCfaRepeatPatternDim);
    const auto pat = ifd.bytes(tiff::tag::kCfaPattern);
    if (!dim || *dim != std::vector<std::uint64_t>{2, 2} || !pat || pat->size() != 4) return std::nullopt;
    Cfa cfa;
    cfa.width = 2;
    cfa.height = 2;
    for (const std::uint8_t v : *pat) {
        if (v > 2) return std::nullopt;
        cfa.pattern.push_back(v);
    }
    return cfa;
}

std::uint8_t orientation(const tiff::Ifd& ifd0) {
    const auto o = ifd0.u16(tiff::tag::kOrientation);
    // Orientation 6 gives 5. A missing tag, the normal value 1 and values above 8 all give 0.
    return o && *o >= 2 && *o <= 8 ? static_cast<std::uint8_t>(*o - 1) : 0;
}

std::optional<std::vector<double>> note_numbers(const std::optional<tiff::MakerNote>& note,
                                                std::uint16_t tag) {
    if (!note) return std::nullopt;
    return note->ifd.f64s(tag);
}

// Reads the samples according to the compression tag, then adds crop, layout, levels and balance.
// The maker note is parsed before the samples, because it holds the prefix-code table and because
// its crop decides whether a header-only call can leave the samples out.
Result<RawImage> decode(Bytes bytes, bool header_only) {
    auto parsed = tiff::Tiff::parse(bytes);
    if (!parsed) return fail(RawError::tiff(parsed.error()));
    const tiff::Tiff& t = *parsed;
    const tiff::Ifd& ifd0 = t.ifds.front();
    auto info = ifd0.image();
    if (!info) return fail(RawError::tiff(info.error()));
    const std::uint64_t w = info->width, h = info->height;
    if (w == 0 || h == 0 || w * h > kMaxPixels) return fail(RawError::limit("image too large"));
    const unsigned bits = info->bits_per_sample.empty() ? 0 : info->bits_per_sample[0];
    const bool big = t.order == tiff::ByteOrder::Big;

    const auto note = maker_note(t, bytes);
    const auto crop_from_note = note_crop(note, w, h);
    // Without a crop in the note, dark_trimmed has to measure the samples, so they are read even
    // for a header-only call.
    const bool skip = header_only && crop_from_note.has_value();

    // Starts out as the error for an unsupported compression. A branch that can read the data
    // overwrites it, so an unknown tag, or PackBits data that is really run-length coded, ends in
    // this error.
    Result<RawData> data = fail(RawError::unsupported(fmt::format("PEF compression {}", info->compression)));
    std::optional<Shortfall> shortfall;  // of the strips the strip reader reads
    if (info->compression == tiff::tag::kCompressionNone) {
        std::uint64_t total = 0;
        for (const auto c : info->byte_counts) total += c;
        // Two or more bytes per sample mean one 16-bit word each; less means samples packed most
        // significant bit first.
        const auto packing = total >= 2 * w * h ? tiffraw::Packing::Word16 : tiffraw::Packing::MsbFirst;
        data = tiffraw::read_image_in(skip, bytes, *info, big, packing);
        shortfall = tiffraw::shortfall(bytes, *info, packing);
    } else if (info->compression == kCompressionPackBits) {
        if (packbits_is_plain(*info, bytes.size())) {
            tiff::ImageInfo plain = *info;
            plain.compression = tiff::tag::kCompressionNone;
            data = tiffraw::read_image_in(skip, bytes, plain, big, tiffraw::Packing::MsbFirst);
            shortfall = tiffraw::shortfall(bytes, plain, tiffraw::Packing::MsbFirst);
        }
    } else if (info->compression == kCompressionPentax) {
        if (!note) return fail(RawError::corrupt("compressed PEF without maker note"));
        const auto tb = note->ifd.bytes(kNoteHuffman);
        if (!tb) return fail(RawError::unsupported("compressed PEF without a Huffman table"));
        auto huff = table(*tb, note->order);
        if (!huff) return fail(huff.error());
        const auto chunks = info->chunks(bytes.size());
        if (chunks.empty()) return fail(RawError::corrupt("PEF without image data"));
        // The chunks are decoded as a single stream that begins at the first offset, with their
        // byte counts added up and cut at the end of the file. The later offsets are not used.
        // Testing start first keeps the subtraction below from wrapping.
        const std::uint64_t start = chunks.front().offset;
        if (start > bytes.size()) return fail(RawError::corrupt("PEF data outside file"));
        std::uint64_t sum = 0;
        for (const auto& c : chunks) sum += c.byte_count;
        const std::uint64_t len = std::min(std::max(sum, chunks.front().byte_count), bytes.size() - start);
        // The table has been parsed by now, so a missing or malformed one is reported for
        // header-only calls too.
        if (skip) {
            data = RawData(raster::PixelBuffer<std::uint16_t>());
        } else {
            auto px = decode_huffman(bytes.subspan(start, len), *huff, info->width, info->height, bits);
            if (!px) return fail(px.error());
            data = RawData(std::move(*px));
        }
    }
    if (!data) return fail(data.error());
    if (is_float(*data)) return fail(RawError::unsupported("float PEF"));
    // Refers to the buffer inside data, so data may be moved into the image only after the last
    // use of samples.
    const auto& samples = std::get<raster::PixelBuffer<std::uint16_t>>(*data);

    RawImage img;
    img.width = w;
    img.height = h;
    img.channels = 1;
    img.bits_per_sample = bits;
    img.format = RawFormat::Pef;
    img.shortfall = shortfall;
    img.orientation = orientation(ifd0);
    const Rect crop = crop_from_note ? *crop_from_note : dark_trimmed(samples.span(), w, h);
    img.active_area = crop;
    img.default_crop = Rect{0, 0, crop.width, crop.height};

    // The layout comes from the IFD's own CFA tags, then from EXIF, and is BGGR if neither gives
    // one.
    Cfa cfa = cfa_from_tags(ifd0).value_or(vendor::cfa_from_exif(t).value_or(Cfa::bayer_static("BGGR")));
    if (const auto k = note_numbers(note, kNoteBlack); k && k->size() == 4) {
        // The four levels are red, two greens and blue. They are laid out by the colours seen from
        // the crop's corner, with both greens averaged.
        const Cfa seen = cfa.shifted(crop.x, crop.y);
        BlackLevel bl;
        bl.repeat_rows = 2;
        bl.repeat_cols = 2;
        bl.values.resize(4);
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t colour = seen.color(i / 2, i % 2);
            const double v = colour == 0 ? (*k)[0] : colour == 1 ? ((*k)[1] + (*k)[2]) * 0.5 : (*k)[3];
            bl.values[i] = static_cast<float>(v);
        }
        img.black_level = std::move(bl);
    } else if (crop.x >= 4) {
        // With no levels in the note, they are measured in the border left of the crop, keeping
        // two columns away from the picture. This needs a crop that starts at column 4 or later.
        img.black_level = vendor::black_from_columns(samples.span(), w, 0, crop.x - 2, 0, h, crop.x, crop.y);
    }
    if (const auto k = note_numbers(note, kNoteWhiteBalance);
        k && k->size() == 4 && std::all_of(k->begin(), k->end(), [](double v) { return v > 0; })) {
        // All four numbers are positive here, so the division is defined. For 16200, 8000, 8200,
        // 12150 the green mean is 8100 and the multipliers are 2.0, 1.0 and 1.5.
        const double g = ((*k)[1] + (*k)[2]) * 0.5;
        img.as_shot_multipliers =
            std::array<float, 3>{static_cast<float>((*k)[0] / g), 1.0f, static_cast<float>((*k)[3] / g)};
    }
    img.cfa = std::move(cfa);
    img.white_levels = {vendor::white_from_data(samples.span(), bits)};
    img.metadata = meta::from_tiff(t);
    img.metadata.width = static_cast<std::uint32_t>(crop.width);
    img.metadata.height = static_cast<std::uint32_t>(crop.height);
    img.data = std::move(*data);
    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::vendor::pef
