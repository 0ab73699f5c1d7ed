/*
 * Turns a Canon CR2 file into a RawImage. The TIFF structure yields one raw IFD, whose kind tag
 * selects the Bayer path or the sRAW path. Both read a lossless JPEG stream from the first strip,
 * check the slice layout against the frame's sample count, and move the vertical slices to their
 * places in the image rows. Sensor area, black level and, for Bayer, white balance are then taken
 * from the maker note or the samples, with fallbacks when absent. A header-only run goes through
 * the same geometry checks but leaves out the pixel data.
 */
#include "cr2.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <meta/exif.hpp>
#include <meta/makers.hpp>
#include <raster/par_rows.hpp>
#include <raw/ljpeg.hpp>
#include <raw/vendor.hpp>
#include <tiff/image.hpp>
#include <tiff/makernote.hpp>
#include <tiff/tags.hpp>

namespace vm::raw::vendor::cr2 {
namespace {

// Canon's private tags of the raw IFD and of the maker note.
constexpr std::uint16_t kSliceLayout = 0xC640;    // n, w, last
constexpr std::uint16_t kRawKind = 0xC6C5;        // absent or 1 Bayer, 4 sRAW/mRAW
constexpr std::uint16_t kCfaLayoutCode = 0xC5E0;  // 1-4
constexpr std::uint16_t kSensorInfo = 0x00E0;     // maker note: at least 9 numbers
constexpr std::uint16_t kColorData = 0x4001;      // maker note: 16-bit words
constexpr std::uint32_t kKindBayer = 1;
constexpr std::uint32_t kKindSraw = 4;
constexpr std::size_t kMaxSlices = 64;
constexpr std::uint64_t kMaxSrawPixels = 357'913'942;  // 16-bit RGB output below 2^31 bytes
// Counts single values, not pixels: 16-bit samples at this limit take 32 MiB.
constexpr std::uint64_t kMaxPreviewValues = 16'777'216;
// Word offsets of the as-shot (R, G1, G2, B) levels in the colour data of the camera generations.
constexpr std::array<std::size_t, 9> kWbOffsets{63, 25, 24, 34, 71, 85, 105, 69, 77};

using Bytes = std::span<const std::uint8_t>;
using U16Buffer = raster::PixelBuffer<std::uint16_t>;

// With four or more IFDs the fourth is taken without looking at its tags; otherwise the search
// runs backwards, so the last IFD with a slice layout wins. The pointer refers into `t`, which
// must outlive it.
const tiff::Ifd* choose_raw_ifd(const tiff::Tiff& t) {
    if (t.ifds.size() >= 4) return &t.ifds[3];
    for (std::size_t i = t.ifds.size(); i-- > 0;)
        if (t.ifds[i].contains(kSliceLayout)) return &t.ifds[i];
    return nullptr;
}

// Needs at least one IFD because of front(). decode() ensures this: an empty list has already
// failed in choose_raw_ifd.
std::optional<tiff::MakerNote> maker_note(Bytes bytes, const tiff::Tiff& t) {
    const std::string make = t.ifds.front().string(tiff::tag::kMake).value_or(std::string{});
    const tiff::Ifd* exif = t.exif();
    if (!exif) return std::nullopt;
    const tiff::Entry* e = exif->get(tiff::tag::kMakerNote);
    if (!e) return std::nullopt;
    return tiff::makernote::parse_makernote(bytes, e->offset, e->count(), t.order, make);
}

// The colour data as 16-bit words: byte values are cut into words in the note's byte order.
std::vector<std::uint64_t> color_words(const tiff::MakerNote& mn) {
    const tiff::Value* v = mn.ifd.value(kColorData);
    if (!v) return {};
    if (v->type() == tiff::Type::Byte || v->type() == tiff::Type::Undefined) {
        const auto* b = v->elements<std::uint8_t>();
        if (!b) return {};
        // The halving drops an odd trailing byte. Bytes 0x12 0x34 become 0x1234 in a big-endian
        // note and 0x3412 in a little-endian one.
        std::vector<std::uint64_t> words(b->size() / 2);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::uint8_t lo = (*b)[2 * i], hi = (*b)[2 * i + 1];
            words[i] = mn.order == tiff::ByteOrder::Big ? (std::uint64_t{lo} << 8) | hi
                                                        : (std::uint64_t{hi} << 8) | lo;
        }
        return words;
    }
    return v->to_u64_vec();
}

// Tries the known offsets in table order and returns the first plausible quadruple, so reordering
// the table can change the result. The first offset whose four words would pass the end stops the
// search, hence fewer than 67 words give none.
std::optional<std::array<float, 3>> wb_multipliers(const std::vector<std::uint64_t>& words) {
    for (std::size_t off : kWbOffsets) {
        if (off + 4 > words.size()) return std::nullopt;
        const float r = static_cast<float>(words[off]), g1 = static_cast<float>(words[off + 1]),
                    g2 = static_cast<float>(words[off + 2]), b = static_cast<float>(words[off + 3]);
        // Filters out words that are not levels: the two greens must agree within 5 percent of g1,
        // so for g1 = 1024 a g2 of 1070 passes and 1080 does not.
        if (g1 > 16384.0f || b < 64.0f || r < 64.0f || g1 < 256.0f || g2 < 256.0f ||
            std::fabs(g1 - g2) > 0.05f * g1)
            continue;
        // Normalises to the mean green: levels 2048, 1024, 1024, 1536 give multipliers 2.0, 1.0,
        // 1.5.
        const float g = (g1 + g2) * 0.5f;
        const float rr = r / g, bb = b / g;
        if (!(rr >= 0.25f && rr < 6.0f && bb >= 0.25f && bb < 6.0f)) continue;
        return std::array<float, 3>{rr, 1.0f, bb};
    }
    return std::nullopt;
}

// The sensor area (left, top, right, bottom inclusive at indices 5-8) when it fits a w × h image.
std::optional<Rect> sensor_area(const std::optional<tiff::MakerNote>& mn, std::size_t w, std::size_t h) {
    if (!mn) return std::nullopt;
    const auto s = mn->ifd.u64s(kSensorInfo);
    if (!s || s->size() < 9) return std::nullopt;
    const std::uint64_t l = (*s)[5], t = (*s)[6], r = (*s)[7], b = (*s)[8];
    // The comparisons come before the subtractions, which are unsigned and would wrap for reversed
    // edges. The + 1 is there because right and bottom are inclusive: left 100 and right 5099 make
    // a width of 5000.
    if (b < h && r > l && b > t && r < w) return Rect{l, t, r - l + 1, b - t + 1};
    return std::nullopt;
}

// Shifts the tag's 1-8 to 0-7: 6 becomes 5, while 1, a missing tag and values outside the range
// all become 0.
std::uint8_t orientation_of(const tiff::Ifd& ifd0) {
    const auto o = ifd0.u16(tiff::tag::kOrientation);
    return o && *o >= 2 && *o <= 8 ? static_cast<std::uint8_t>(*o - 1) : 0;
}

// Call after active_area is set, since the reported size is that of the area and not of the full
// sensor. The metadata is replaced as a whole, so earlier changes to it would be lost.
void finish_metadata(RawImage& img, const tiff::Tiff& t) {
    img.metadata = meta::from_tiff(t);
    img.metadata.width = static_cast<std::uint32_t>(std::min<std::size_t>(img.active_area.width, UINT32_MAX));
    img.metadata.height =
        static_cast<std::uint32_t>(std::min<std::size_t>(img.active_area.height, UINT32_MAX));
    img.orientation = orientation_of(t.ifds.front());
    img.format = RawFormat::Cr2;
}

Result<RawImage> decode_bayer(Bytes bytes, const tiff::Tiff& t, const tiff::Ifd& raw, Bytes stream,
                              bool header_only) {
    auto info = ljpeg::frame_info(stream);
    if (!info) return fail(info.error());
    const auto [X, Y, C, P] = *info;
    const std::uint64_t n = std::uint64_t{X} * Y * C;  // each factor below 2^16
    std::vector<std::uint16_t> stream_samples;
    // Without decoding, the frame header alone supplies the sample count, so empty and oversized
    // frames have to be refused here.
    if (header_only) {
        if (n == 0) return fail(RawError::corrupt("bad CR2 frame size"));
        if (n > kMaxSamples) return fail(RawError::limit("lossless JPEG frame larger than expected"));
    } else {
        auto frame = ljpeg::decode(stream, std::min<std::uint64_t>(n, kMaxSamples));
        if (!frame) return fail(frame.error());
        stream_samples = std::move(frame->data);
    }
    const std::uint64_t count = header_only ? n : stream_samples.size();

    std::vector<std::uint64_t> widths;
    // Three numbers n, w, last describe n slices of width w followed by one of width last: 2,
    // 1728, 1888 gives 1728 + 1728 + 1888 = 5344 samples per row. The count n is cut to 64 here,
    // whereas the sRAW path rejects a larger one.
    if (auto s = raw.u64s(kSliceLayout); s && s->size() == 3 && (*s)[1] != 0 && (*s)[2] != 0) {
        widths.assign(std::min<std::uint64_t>((*s)[0], kMaxSlices), (*s)[1]);
        widths.push_back((*s)[2]);
    } else {
        // Without a usable layout the frame is one slice, and the copy below keeps the samples in
        // stream order.
        widths.push_back(std::uint64_t{X} * C);
    }
    std::uint64_t W = 0;
    for (std::uint64_t w : widths) {
        // There are at most 65 widths, so with each limited to 1/128 of the 64-bit range the sum
        // cannot wrap.
        if (w > UINT64_MAX / 128) return fail(RawError::corrupt("CR2 slice layout"));
        W += w;
    }
    // An exact division is what keeps the slice copy in bounds: W × H then equals the number of
    // decoded samples.
    if (W == 0 || count % W != 0)
        return fail(
            RawError::corrupt(fmt::format("CR2 slices ({}) do not divide the frame ({} samples)", W, count)));
    const std::uint64_t H = count / W;

    RawImage img;
    img.width = W;
    img.height = H;
    img.channels = 1;
    img.bits_per_sample = P;
    if (!header_only) {
        // May start uninitialized because the slices together cover each row, so the loop writes
        // every sample once.
        auto out = U16Buffer::uninitialized(count);
        // The stream stores each slice from top to bottom before the next begins. `p` runs on
        // through the stream and `x0` is the slice's left column. With widths 3 and 2 and H = 2,
        // samples 0-5 fill columns 0-2 of both rows, and sample 6 lands in row 0, column 3.
        std::uint64_t p = 0, x0 = 0;
        for (std::uint64_t w : widths) {
            for (std::uint64_t r = 0; r < H; ++r, p += w)
                std::copy_n(stream_samples.data() + p, w, out.data() + r * W + x0);
            x0 += w;
        }
        // Swapping with an empty vector releases the memory at once; clear() would keep the
        // capacity.
        std::vector<std::uint16_t>().swap(stream_samples);
        img.data = std::move(out);
    }

    const auto mn = maker_note(bytes, t);
    img.active_area = sensor_area(mn, W, H).value_or(Rect{0, 0, W, H});
    // The crop is counted from the corner of the active area, hence the zero origin.
    img.default_crop = Rect{0, 0, img.active_area.width, img.active_area.height};
    if (mn) img.as_shot_multipliers = wb_multipliers(color_words(*mn));
    const tiff::Entry* cfa_entry = raw.get(kCfaLayoutCode);
    // An absent tag or a code outside 1-4 falls back to RGGB.
    img.cfa = cfa_from_tag(cfa_entry != nullptr, raw.u64(kCfaLayoutCode).value_or(0))
                  .value_or(Cfa::bayer_static("RGGB"));

    const auto& samples = std::get<U16Buffer>(img.data);
    const std::span<const std::uint16_t> view(samples.data(), samples.size());
    const Rect& a = img.active_area;
    // Black is measured in the columns left of the active area, kept two columns away from either
    // end. The minimum of 8 leaves a usable strip: x = 8 gives the bounds 2 and 6. A narrower
    // margin means black 0.
    img.black_level = a.x >= 8
                          ? vendor::black_from_columns(view, W, 2, a.x - 2, a.y, a.y + a.height, a.x, a.y)
                          : BlackLevel::uniform(0.0f);
    img.white_levels = {vendor::white_from_data(view, P)};
    finish_metadata(img, t);
    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

// The black level the colour data records for the sRAW conversion; 0 when unknown.
float sraw_black(const std::optional<tiff::MakerNote>& mn) {
    if (!mn) return 0.0f;
    const auto words = color_words(*mn);
    if (words.empty()) return 0.0f;
    std::size_t off = 0;
    // The low 16 bits of the first word select where the four levels start; an unlisted value
    // yields 0 rather than a guess.
    switch (words[0] & 0xFFFF) {
        case 6:
        case 7:
        case 9:
            off = 231;
            break;
        case 10:
        case 11:
            off = 276;
            break;
        case 12:
        case 13:
        case 15:
            off = 326;
            break;
        default:
            return 0.0f;
    }
    if (off + 4 > words.size()) return 0.0f;
    const auto first = words.begin() + static_cast<std::ptrdiff_t>(off);
    const auto [lo, hi] = std::minmax_element(first, first + 4);
    // Accepts the words only if they look like black levels: none below 256, the smallest at most
    // 4096, and a spread of at most 8. Then 2047, 2048, 2048, 2049 average to 2048.
    if (*lo < 256 || *lo > 4096 || *hi - *lo > 8) return 0.0f;
    return static_cast<float>(words[off] + words[off + 1] + words[off + 2] + words[off + 3]) * 0.25f;
}

// The third IFD's 16-bit RGB image, when it is one.
std::optional<sraw::Preview> preview_of(Bytes bytes, const tiff::Tiff& t) {
    if (t.ifds.size() < 3) return std::nullopt;
    auto im = t.ifds[2].image();
    if (!im) return std::nullopt;
    // Only uncompressed, interleaved, unsigned 16-bit RGB passes, because the code below reads the
    // chunk bytes directly as samples.
    if (im->samples_per_pixel != 3 || im->bits_per_sample != std::vector<std::uint16_t>{16, 16, 16} ||
        im->compression != 1 || im->planar_config != 1 || im->sample_format != 1)
        return std::nullopt;
    const std::uint64_t N = std::uint64_t{im->width} * im->height * 3;
    if (N < 1 || N > kMaxPreviewValues) return std::nullopt;
    std::vector<std::uint8_t> raw_bytes;
    // Joins the chunks until 2 × N bytes are there and trims the surplus of the last one. One
    // unreadable chunk or too few bytes in total drops the preview, which costs only the fitted
    // gains.
    for (const tiff::Chunk& c : im->chunks(bytes.size())) {
        if (raw_bytes.size() >= 2 * N) break;
        const auto b = tiff::image::chunk_bytes(bytes, c);
        if (!b) return std::nullopt;
        raw_bytes.insert(raw_bytes.end(), b->begin(),
                         b->begin() + static_cast<std::ptrdiff_t>(
                                          std::min<std::uint64_t>(b->size(), 2 * N - raw_bytes.size())));
    }
    if (raw_bytes.size() < 2 * N) return std::nullopt;
    sraw::Preview p;
    p.width = im->width;
    p.height = im->height;
    p.rgb.resize(N);
    const bool big = t.order == tiff::ByteOrder::Big;
    for (std::size_t i = 0; i < N; ++i) {
        const std::uint8_t a = raw_bytes[2 * i], b = raw_bytes[2 * i + 1];
        p.rgb[i] = static_cast<std::uint16_t>(big ? (a << 8) | b : (b << 8) | a);
    }
    return p;
}

Result<RawImage> decode_sraw(Bytes bytes, const tiff::Tiff& t, const tiff::Ifd& raw, Bytes stream,
                             bool header_only) {
    auto info = ljpeg::frame_info_subsampled(stream);
    if (!info) return fail(info.error());
    const auto [X, Y, V] = *info;
    const auto s = raw.u64s(kSliceLayout);
    // There is no single-slice fallback as in the Bayer path: a missing layout is an error.
    if (!s || s->size() != 3) return fail(RawError::corrupt("sRAW without slice layout"));
    const std::uint64_t ns = (*s)[0], sw = (*s)[1], last = (*s)[2];
    if (sw == 0 || last == 0 || ns > kMaxSlices) return fail(RawError::corrupt("sRAW slice layout"));
    // Samples per MCU: two luma columns of V rows plus one Cb and one Cr, so 4 for V = 1 and 6 for
    // V = 2.
    const std::uint64_t M = 2 * std::uint64_t{V} + 2;
    if (sw % M != 0 || last % M != 0)
        return fail(RawError::corrupt("sRAW slice is not a whole number of MCUs"));
    const std::uint64_t L = std::uint64_t{X} * Y;  // each factor below 2^16
    // Luma samples plus both chroma planes: X = 8, Y = 4, V = 2 gives L = 32 and T = 48.
    const std::uint64_t T = L + L / V;
    // Checked by division before the sum is formed, so ns * sw + last cannot wrap.
    if (sw > (UINT64_MAX - last) / (ns + 1)) return fail(RawError::limit("sRAW slice widths"));
    const std::uint64_t S = ns * sw + last;
    if (T == 0 || S == 0 || T % S != 0)
        return fail(RawError::corrupt(
            fmt::format("sRAW slices ({} samples per row) do not divide the frame ({} samples)", S, T)));
    // `rows` counts MCU rows and `Q` MCUs per row. Continuing with T = 48 and two slices of 12
    // samples: S = 24, rows = 2, Q = 4, and the image is 8 × 4.
    const std::uint64_t rows = T / S, Q = S / M;
    const std::uint64_t width = 2 * Q, height = rows * V;
    if (height != 0 && width > UINT64_MAX / height) return fail(RawError::limit("sRAW image too large"));
    // Three channels of two bytes make 6 bytes per pixel; the largest size let through,
    // 357,913,941 pixels, takes 2,147,483,646 bytes, just under 2^31.
    if (width * height >= kMaxSrawPixels) return fail(RawError::limit("sRAW image too large"));

    const auto mn = maker_note(bytes, t);
    Rect crop{0, 0, width, height};
    if (mn)
        if (auto v = mn->ifd.u64s(kSensorInfo); v && v->size() >= 9) {
            const std::uint64_t l = (*v)[5], tp = (*v)[6], r = (*v)[7], b = (*v)[8];
            if (b < height && r < width && r > l && b > tp) crop = Rect{l, tp, r - l + 1, b - tp + 1};
        }
    const float black = sraw_black(mn);

    RawImage img;
    img.width = width;
    img.height = height;
    img.channels = 3;
    img.bits_per_sample = 14;
    if (!header_only) {
        auto frame = ljpeg::decode_subsampled(stream, std::min<std::uint64_t>(T, kMaxSamples), true);
        if (!frame) return fail(frame.error());
        sraw::Planes planes;
        planes.width = width;
        planes.height = height;
        planes.vertical = V;
        planes.luma.assign(width * height, 0);
        planes.cb.assign(Q * rows, 0);
        planes.cr.assign(Q * rows, 0);
        // The frame's own MCU grid, F per row, can be shaped differently from the image's Q × rows
        // grid, so positions are converted through a running MCU number.
        const std::uint64_t F = X / 2, mcus = F * (Y / V);
        const auto& fl = frame->planes[0];
        std::uint64_t p = 0;
        std::vector<std::uint64_t> widths(ns, sw);
        widths.push_back(last);
        for (std::uint64_t w : widths) {
            const std::uint64_t m = w / M, c0 = p / M;
            for (std::uint64_t r = 0; r < rows; ++r)
                for (std::uint64_t j = 0; j < m; ++j) {
                    // Earlier slices hold c0 * rows MCUs, then come r rows of this slice. In the 8
                    // × 4 example the second slice has c0 = 2 and m = 2; r = 0, j = 1 gives u = 5,
                    // which is frame row 1, column 1, and goes to image row 0, column 3.
                    const std::uint64_t u = c0 * rows + r * m + j;
                    // Must precede the division and the reads: it keeps `u` inside the frame's
                    // planes and also catches F = 0, where mcus is 0.
                    if (u >= mcus) return fail(RawError::corrupt("sRAW slices do not match the frame"));
                    const std::uint64_t f = u / F, g = u % F, c = c0 + j;
                    for (unsigned k = 0; k < V; ++k) {
                        // Copies the MCU's luma block row by row. For u = 5 above and k = 0, src =
                        // 2 * 8 + 2 = 18 and dst = 6.
                        const std::uint64_t src = (f * V + k) * X + 2 * g, dst = (r * V + k) * width + 2 * c;
                        planes.luma[dst] = fl[src];
                        planes.luma[dst + 1] = fl[src + 1];
                    }
                    planes.cb[r * Q + c] = frame->planes[1][u];
                    planes.cr[r * Q + c] = frame->planes[2][u];
                }
            p += w;
        }
        // Drops the decoded planes before the RGB conversion needs memory of its own.
        frame = ljpeg::FrameSubsampled{};
        // Both gains stay 1 unless a preview exists and the fit succeeds. The fit compares against
        // the filled planes, so it has to follow the slice loop.
        float kr = 1.0f, kb = 1.0f;
        if (auto pv = preview_of(bytes, t))
            if (auto k = sraw::fit_gains(planes, *pv, sraw::Crop{crop.x, crop.y, crop.width, crop.height})) {
                kr = static_cast<float>(k->first);
                kb = static_cast<float>(k->second);
            }
        auto rgb = planes.to_rgb(kr, kb);
        img.data = U16Buffer(std::span<const std::uint16_t>(rgb));
    }
    img.active_area = crop;
    img.default_crop = Rect{0, 0, crop.width, crop.height};
    // The black level only lowers the white point here: black 0 gives 14335.125, black 2048 gives
    // 12543.125.
    img.white_levels = {(16383.0f - black) * 0.875f};
    img.as_shot_multipliers = std::array<float, 3>{1.0f, 1.0f, 1.0f};
    finish_metadata(img, t);
    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace

// Returns none for an absent tag and for an unknown code alike, leaving the choice of a default
// pattern to the caller.
std::optional<Cfa> cfa_from_tag(bool present, std::uint64_t value) {
    if (!present) return std::nullopt;
    switch (value) {
        case 1:
            return Cfa::bayer_static("RGGB");
        case 2:
            return Cfa::bayer_static("BGGR");
        case 3:
            return Cfa::bayer_static("GBRG");
        case 4:
            return Cfa::bayer_static("GRBG");
        default:
            return std::nullopt;
    }
}

Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only) {
    auto parsed = tiff::Tiff::parse(bytes);
    if (!parsed) return fail(RawError::tiff(parsed.error()));
    const tiff::Tiff& t = *parsed;
    const tiff::Ifd* raw = choose_raw_ifd(t);
    if (!raw) return fail(RawError::corrupt("CR2 without raw IFD"));
    // A missing kind tag counts as Bayer; kinds other than 1 and 4 are refused before the strip is
    // looked at.
    const std::uint32_t kind = raw->u32(kRawKind).value_or(kKindBayer);
    if (kind != kKindBayer && kind != kKindSraw)
        return fail(RawError::unsupported(fmt::format("{} raw type {}", meta::makers::kCanon.name, kind)));
    const auto offsets = raw->u64s(tiff::tag::kStripOffsets);
    if (!offsets || offsets->empty())
        return fail(RawError::tiff(tiff::TiffError::missing_tag(tiff::tag::kStripOffsets)));
    const std::uint64_t offset = offsets->front();
    // Has to come before the subtraction below, which would wrap for an offset beyond the end.
    if (offset >= bytes.size()) return fail(RawError::corrupt("raw strip outside file"));
    std::uint64_t length = bytes.size() - offset;
    // The stored byte count can only shorten the stream: at offset 1000 in a 5000-byte file, a
    // count of 6000 is cut to 4000. Without the tag the stream runs to the end of the file.
    if (auto counts = raw->u64s(tiff::tag::kStripByteCounts); counts && !counts->empty())
        length = std::min(counts->front(), length);
    const Bytes stream = bytes.subspan(offset, length);
    return kind == kKindSraw ? decode_sraw(bytes, t, *raw, stream, header_only)
                             : decode_bayer(bytes, t, *raw, stream, header_only);
}

}  // namespace vm::raw::vendor::cr2
