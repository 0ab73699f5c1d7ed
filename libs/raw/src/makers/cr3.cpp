/*
 * Turns a CR3 file into a RawImage, with decode() driving the other functions. It picks the
 * largest raw track, checks its descriptor, and decodes the samples unless only the header is
 * wanted. The maker notes and the image-area box then give the geometry, which has to be known
 * before the black level because that is stored relative to the active area. Camera levels carry
 * validity flags, and an invalid black or white level is replaced by a default or an estimate from
 * the samples.
 */
#include "cr3.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <meta/extract.hpp>
#include <meta/makers.hpp>
#include <raw/vendor.hpp>

#include "crx.hpp"

namespace vm::raw::vendor::cr3 {
namespace {

// A list of numbers whose first entry is a version; positions() maps that version to the places of
// the levels.
constexpr std::uint16_t kColorData = 0x4001;
constexpr std::uint16_t kSensorInfo = 0x00E0;
constexpr std::uint16_t kAspectInfo = 0x009A;
constexpr std::uint16_t kLensModel = 0x0095;
constexpr std::uint32_t kTimedMakerNote = 0x927C;
// Limit on the pixel count, tested before any samples are decoded.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 30;
// Indexed by the descriptor's CFA layout. The order must match the rows of kChannel in
// black_at_active().
constexpr std::array<const char*, 4> kCfaNames{"RGGB", "GRBG", "GBRG", "BGGR"};

// Indices into the colour data list: `wb` and `black` each start a run of four values (red, green
// 1, green 2, blue), `white` is a single value.
struct Positions {
    std::size_t wb, black, white;
};

// An unknown version gives none, so that levels are not read from the wrong places;
// camera_levels() then leaves every flag false.
std::optional<Positions> positions(std::uint64_t version) {
    switch (version) {
        case 16:
        case 17:
        case 18:
        case 19:
            return Positions{71, 329, 797};
        case 32:
        case 33:
            return Positions{85, 343, 811};
        case 34:
        case 48:
            return Positions{105, 363, 641};
        case 64:
        case 65:
            return Positions{105, 383, 661};
        default:
            return std::nullopt;
    }
}

// The white level vendor::white_from_data finds in `samples` (all of them below 2^bits), without reading
// them when the highest set bit of the largest, that of `top_bits`, shows that it is that ceiling, 2^bits
// - 1: the largest sample is then at most half of it.
float white_from_samples(std::span<const std::uint16_t> samples, unsigned bits, std::uint16_t top_bits) {
    const float ceiling = static_cast<float>((1u << bits) - 1);
    // `samples` is empty after a header-only decode. For 14 bits, top_bits 0x1FFF shifted right by
    // 13 is 0, so the ceiling 16383 is returned without a scan. `bits` must be at least 1 for the
    // shift.
    if (samples.empty() || (top_bits >> (bits - 1)) == 0) return ceiling;
    return vendor::white_from_data(samples, bits);
}

}  // namespace

// White balance, black and white are checked separately, so one implausible group does not discard
// the others. A null IFD, a missing list or an unknown version returns with all flags false.
CameraLevels camera_levels(const tiff::Ifd* levels, unsigned bits) {
    CameraLevels out;
    if (!levels) return out;
    const auto v = levels->u64s(kColorData);
    if (!v || v->empty()) return out;
    const auto pos = positions((*v)[0]);
    if (!pos) return out;
    const float maximum = static_cast<float>((1u << std::min(bits, 16u)) - 1);
    if (pos->wb + 4 <= v->size()) {
        const float r = static_cast<float>((*v)[pos->wb]), g1 = static_cast<float>((*v)[pos->wb + 1]),
                    g2 = static_cast<float>((*v)[pos->wb + 2]), b = static_cast<float>((*v)[pos->wb + 3]);
        // The balance is normalised to the mean green: 2048, 1024, 1024, 1536 becomes 2, 1, 1.5.
        // Testing g >= 64 first keeps the divisions away from zero, and greens more than 10% apart
        // are taken as implausible.
        const float g = (g1 + g2) / 2;
        if (g >= 64 && g <= 32767 && std::fabs(g1 - g2) <= 0.1f * g && r / g >= 0.1f && r / g < 8.0f &&
            b / g >= 0.1f && b / g < 8.0f) {
            out.wb_valid = true;
            out.wb = {r / g, 1.0f, b / g};
        }
    }
    float black_max = 0;
    if (pos->black + 4 <= v->size()) {
        bool all_zero = true, below = true;
        for (int i = 0; i < 4; ++i) {
            const float x = static_cast<float>((*v)[pos->black + i]);
            // Stored before the plausibility test, so `black` may hold rejected values; read it
            // only when black_valid is set.
            out.black[i] = x;
            all_zero = all_zero && x == 0;
            below = below && x < maximum / 2;
        }
        // Four zeros count as no black level, but a single zero is accepted. Each value must also
        // lie below half the sample range.
        out.black_valid = !all_zero && below;
        if (out.black_valid) black_max = *std::max_element(out.black.begin(), out.black.end());
    }
    if (pos->white < v->size()) {
        const float w = static_cast<float>((*v)[pos->white]);
        // White must lie in the upper half of the range and above the largest accepted black. For
        // 14 bits that means 8191.5 to 16383. If black was rejected, black_max is 0.
        if (maximum / 2 <= w && w <= maximum && w > black_max) {
            out.white_valid = true;
            out.white = w;
        }
    }
    return out;
}

// `right` and `bottom` are the last column and row inside the rectangle, hence the + 1. Columns 10
// to 19 give x 10 and width 10; in an image 15 wide the width is cut to 5. A reversed rectangle,
// or one starting outside the image, gives none.
std::optional<Rect> inclusive_rect(std::uint64_t left, std::uint64_t top, std::uint64_t right,
                                   std::uint64_t bottom, std::size_t width, std::size_t height) {
    if (top <= bottom && left <= right && left < width && top < height)
        return Rect{left, top, std::min<std::uint64_t>(right + 1, width) - left,
                    std::min<std::uint64_t>(bottom + 1, height) - top};
    return std::nullopt;
}

// The active area comes from rect_d, then the sensor info, then the full frame. The crop comes
// from rect_a, then the sensor info, and otherwise covers the whole active area. The returned crop
// is relative to the active area, not to the frame.
Geometry geometry(const std::optional<meta::Cr3ImageArea>& area_in, const tiff::Ifd* mn, std::size_t width,
                  std::size_t height) {
    std::optional<meta::Cr3ImageArea> area;
    // A box written for other dimensions than the decoded image is ignored, since its coordinates
    // would not apply.
    if (area_in && area_in->width == width && area_in->height == height) area = area_in;
    std::optional<Rect> sensor;
    if (mn)
        if (auto s = mn->u64s(kSensorInfo);
            s && s->size() > 8 && (*s)[5] < 65536 && (*s)[6] < 65536 && (*s)[7] < 65536 && (*s)[8] < 65536)
            sensor = inclusive_rect((*s)[5], (*s)[6], (*s)[7], (*s)[8], width, height);
    auto rect = [&](const meta::Cr3Rect& r) {
        return inclusive_rect(r.left, r.top, r.right, r.bottom, width, height);
    };
    Geometry g;
    std::optional<Rect> active;
    if (area && area->rect_d) active = rect(*area->rect_d);
    if (!active) active = sensor;
    g.active = active.value_or(Rect{0, 0, width, height});
    std::optional<Rect> candidate;
    if (area) candidate = rect(area->rect_a);
    if (!candidate) candidate = sensor;
    g.crop = Rect{0, 0, g.active.width, g.active.height};
    // Starting at or after the active area keeps the unsigned subtractions below from wrapping.
    if (candidate && candidate->x >= g.active.x && candidate->y >= g.active.y && candidate->width >= 2 &&
        candidate->height >= 2) {
        // An active area at x 100 and a candidate at x 112 give rx 12. A candidate reaching past
        // the active area is dropped whole, not clipped.
        const std::size_t rx = candidate->x - g.active.x, ry = candidate->y - g.active.y;
        if (rx + candidate->width <= g.active.width && ry + candidate->height <= g.active.height) {
            g.crop = Rect{rx, ry, candidate->width, candidate->height};
            if (mn)
                if (auto a = mn->u64s(kAspectInfo); a && a->size() >= 5) {
                    // Width, height, left and top, taken relative to the crop just set. They can
                    // only narrow it; a rectangle that does not fit leaves it unchanged.
                    const std::uint64_t w = (*a)[1], h = (*a)[2], l = (*a)[3], t = (*a)[4];
                    if (w > 1 && h > 1 && l + w <= g.crop.width && t + h <= g.crop.height)
                        g.crop = Rect{g.crop.x + l, g.crop.y + t, w, h};
                }
        }
    }
    return g;
}

// Reorders the per-channel blacks into the 2 × 2 pattern seen from the active area's corner. For
// layout 0 and an active area at x 1, y 0, the result is green 1, red, blue, green 2.
BlackLevel black_at_active(const std::array<float, 4>& black, unsigned layout, const Rect& active) {
    // One row per layout; each entry gives the index in `black` for a position of the frame's 2 ×
    // 2 cell, counted row by row.
    static constexpr std::array<std::array<int, 4>, 4> kChannel{
        {{0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}}};
    BlackLevel b;
    b.repeat_rows = 2;
    b.repeat_cols = 2;
    b.values.resize(4);
    for (std::size_t dy = 0; dy < 2; ++dy)
        for (std::size_t dx = 0; dx < 2; ++dx) {
            // Position in the frame's cell: an odd active x swaps columns and an odd active y
            // swaps rows.
            const std::size_t pos = ((active.y + dy) % 2) * 2 + (active.x + dx) % 2;
            b.values[dy * 2 + dx] = black[kChannel[layout & 3][pos]];
        }
    return b;
}

// Structural checks come before sample decoding, so a header-only call reports the same descriptor
// and range errors. It differs in leaving the samples empty.
Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only) {
    const auto file = meta::parse_cr3(bytes);
    if (!file) return fail(RawError::not_raw());
    const meta::Cr3Track* track = nullptr;
    std::uint64_t best = 0;
    for (const auto& t : file->tracks) {
        if (t.codec.kind != meta::Cr3Codec::Kind::Raw && t.codec.kind != meta::Cr3Codec::Kind::Crx) continue;
        const std::uint64_t area = std::uint64_t{t.width} * t.height;
        // The first of equally large tracks wins, and a track with zero area is never chosen. The
        // product is formed in 64 bits so that it cannot wrap.
        if (area > best) {
            best = area;
            track = &t;
        }
    }
    if (!track) return fail(RawError::unsupported("CR3 without a Bayer raw track"));
    const auto cmp = track->compression(bytes);
    if (!cmp) return fail(RawError::corrupt("CR3 raw track has an invalid CMP1 descriptor"));
    if (cmp->encoding != 0 || cmp->planes != 4)
        return fail(RawError::unsupported(fmt::format(
            "{} CR3 encoding {} with {} planes", meta::makers::kCanon.name, cmp->encoding, cmp->planes)));
    const std::uint64_t pixels = std::uint64_t{cmp->width} * cmp->height;
    if (pixels == 0 || pixels > kMaxPixels) return fail(RawError::limit("CR3 sensor dimensions"));
    if (cmp->cfa_layout > 3)
        return fail(
            RawError::unsupported(fmt::format("{} CR3 CFA {}", meta::makers::kCanon.name, cmp->cfa_layout)));
    const Cfa cfa = Cfa::bayer_static(kCfaNames[cmp->cfa_layout]);
    // Comparing the size with the bytes left after the offset avoids adding the two, which could
    // overflow.
    if (!track->in_file || track->offset > bytes.size() || track->size > bytes.size() - track->offset)
        return fail(RawError::corrupt("CR3 raw sample outside file"));
    const auto sample = bytes.subspan(track->offset, track->size);
    if (sample.size() < cmp->header_size) return fail(RawError::corrupt("CR3 coding header outside sample"));
    if (auto v = crx::validate(sample, *cmp); !v) return fail(v.error());

    RawImage img;
    img.width = cmp->width;
    img.height = cmp->height;
    img.channels = 1;
    img.bits_per_sample = cmp->bits;
    img.cfa = cfa;
    img.format = RawFormat::Cr3;
    std::uint16_t top_bits = 0;
    if (!header_only) {
        auto mosaic = crx::decode_mosaic(sample, *cmp);
        if (!mosaic) return fail(mosaic.error());
        // The image takes its dimensions from the descriptor, so a different sample count would
        // break row addressing.
        if (mosaic->samples.size() != pixels)
            return fail(RawError::corrupt("CR3 decoded sample count does not match CMP1"));
        img.data = std::move(mosaic->samples);
        top_bits = mosaic->top_bits;
    }

    // `mn` and `levels_ifd` point into `notes` and `timed`, so both must live until the last use
    // of those pointers.
    std::optional<tiff::Tiff> notes;
    if (file->cmt[2] && file->cmt[2]->offset <= bytes.size() &&
        file->cmt[2]->size <= bytes.size() - file->cmt[2]->offset)
        if (auto t = tiff::Tiff::parse(file->cmt[2]->in(bytes))) notes = std::move(*t);
    const tiff::Ifd* mn = notes ? &notes->ifds.front() : nullptr;
    std::optional<tiff::Tiff> timed;
    // The first timed maker note that holds colour data supplies the levels; without one they come
    // from `mn`. Geometry and lens name use `mn` in either case.
    for (const auto& rec : file->timed_exif(bytes)) {
        if (rec.tag != kTimedMakerNote) continue;
        auto t = tiff::Tiff::parse(rec.data.in(bytes));
        if (t && t->ifds.front().contains(kColorData)) {
            timed = std::move(*t);
            break;
        }
    }
    const tiff::Ifd* levels_ifd = timed ? &timed->ifds.front() : mn;

    const Geometry g = geometry(track->image_area(bytes), mn, img.width, img.height);
    img.active_area = g.active;
    img.default_crop = g.crop;
    const CameraLevels lv = camera_levels(levels_ifd, cmp->bits);
    const auto& buf = std::get<raster::PixelBuffer<std::uint16_t>>(img.data);
    const std::span<const std::uint16_t> view(buf.data(), buf.size());
    // Without camera blacks, a left border narrower than 8 columns gives black 0. A wider one is
    // measured, keeping 2 columns away from the frame edge and from the active area: for active x
    // 100 the bounds are 2 and 98.
    if (lv.black_valid)
        img.black_level = black_at_active(lv.black, cmp->cfa_layout, g.active);
    else if (g.active.x < 8)
        img.black_level = BlackLevel::uniform(0.0f);
    else
        img.black_level = vendor::black_from_columns(view, img.width, 2, g.active.x - 2, g.active.y,
                                                     g.active.y + g.active.height, g.active.x, g.active.y);
    img.white_levels = {lv.white_valid ? lv.white : white_from_samples(view, cmp->bits, top_bits)};
    if (lv.wb_valid) img.as_shot_multipliers = lv.wb;

    img.metadata = meta::extract(bytes);
    // The maker note's lens name only fills a gap; a lens that meta::extract() found is kept.
    if (!img.metadata.lens && mn)
        if (auto s = mn->string(kLensModel)) {
            std::string t(base::trim_ascii(*s));
            if (!t.empty()) img.metadata.lens = std::move(t);
        }
    // Reported dimensions are those of the crop, not of the full sensor frame.
    img.metadata.width = static_cast<std::uint32_t>(std::min<std::size_t>(g.crop.width, UINT32_MAX));
    img.metadata.height = static_cast<std::uint32_t>(std::min<std::size_t>(g.crop.height, UINT32_MAX));
    // EXIF codes start at 1, while the image stores the orientation from 0.
    if (img.metadata.orientation)
        img.orientation = static_cast<std::uint8_t>(geom::exif_code(*img.metadata.orientation) - 1);
    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::vendor::cr3
