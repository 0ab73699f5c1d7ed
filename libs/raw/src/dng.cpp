// DNG reading.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <meta/exif.hpp>
#include <raw/dng.hpp>
#include <raw/gaintable.hpp>
#include <raw/opcodes.hpp>
#include <raw/profile.hpp>
#include <raw/tiffraw.hpp>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>

namespace vm::raw::dng {

namespace {

namespace tag = tiff::tag;

// Round half away from zero to an unsigned size, saturating; negatives and NaN give 0.
std::size_t round_size(double v) {
    // Written as a negated comparison because comparisons with NaN are false, so NaN leaves here
    // as well.
    if (!(v > 0)) return 0;
    const double r = std::round(v);
    // Converting a double that does not fit the integer type is undefined, so the top of the range
    // is caught before the cast. With a 64-bit size the limit itself rounds up to 2^64 as a
    // double, hence >= and not >.
    if (r >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
        return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(r);
}

// An absent tag and an empty one both give an empty vector, which decode takes as the cue for its
// defaults.
std::vector<float> to_f32(const std::optional<std::vector<double>>& v) {
    std::vector<float> out;
    if (v)
        for (double d : *v) out.push_back(static_cast<float>(d));
    return out;
}

// All or nothing: unless there are exactly three finite values above zero, the whole triple is
// dropped.
std::optional<std::array<double, 3>> positive3(const std::optional<std::vector<double>>& v) {
    if (!v || v->size() != 3) return std::nullopt;
    for (double d : *v)
        if (!std::isfinite(d) || !(d > 0)) return std::nullopt;
    return std::array<double, 3>{(*v)[0], (*v)[1], (*v)[2]};
}

// Falls back to 0.0, so that decode can add two optional exposure values without testing for
// either.
double first_finite(const std::optional<std::vector<double>>& v) {
    if (!v || v->empty() || !std::isfinite(v->front())) return 0.0;
    return v->front();
}

}  // namespace

// Takes nine finite values in stored order and refuses a matrix that is singular or nearly so,
// which keeps the result invertible for its users.
std::optional<Matrix3> mat3(const std::optional<std::vector<double>>& values) {
    if (!values || values->size() != 9) return std::nullopt;
    Matrix3 m;
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite((*values)[i])) return std::nullopt;
        m[i] = (*values)[i];
    }
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    // The negated test also refuses a NaN determinant, which huge finite entries can produce. A
    // diagonal of three 1e-5 values has determinant 1e-15 and is refused too.
    if (!(std::fabs(det) > 1e-12)) return std::nullopt;
    return m;
}

// Picks the largest full-resolution image whose photometric is CFA or LinearRaw, or returns null
// if there is none. The result points at one of the caller's IFDs and lives only as long as they
// do.
const tiff::Ifd* raw_ifd(const std::vector<const tiff::Ifd*>& ifds) {
    const tiff::Ifd* best = nullptr;
    std::uint64_t best_area = 0;
    for (const tiff::Ifd* ifd : ifds) {
        const auto sub = ifd->u32(tag::kNewSubfileType);
        // A missing NewSubfileType counts as 0, the main image; previews and other reduced images
        // carry a nonzero value.
        if (sub && *sub != 0) continue;
        const auto ph = ifd->u16(tag::kPhotometricInterpretation);
        if (ph != tag::kPhotometricCfa && ph != tag::kPhotometricLinearRaw) continue;
        const auto w = ifd->u64(tag::kImageWidth), h = ifd->u64(tag::kImageLength);
        std::uint64_t area = 0;
        // The product saturates instead of wrapping, so absurd dimensions cannot look small. An
        // IFD lacking either dimension has area 0 but can still win if nothing else qualifies.
        if (w && h) area = (*h != 0 && *w > UINT64_MAX / *h) ? UINT64_MAX : *w * *h;
        // On equal areas the later IFD wins.
        if (!best || area >= best_area) {
            best = ifd;
            best_area = area;
        }
    }
    return best;
}

// Pixels and their levels come first, then geometry, CFA, opcodes, metadata and colour, and a
// consistency check ends the work. The IFD pointers used throughout refer into the parsed file, so
// it has to stay alive until the return.
Result<RawImage> decode(std::span<const std::uint8_t> bytes, bool header_only) {
    auto parsed = tiff::Tiff::parse(bytes);
    if (!parsed) return fail(RawError::tiff(parsed.error()));
    const tiff::Tiff& t = *parsed;
    const tiff::Ifd* raw = raw_ifd(t.all_ifds());
    if (!raw) return fail(RawError::corrupt("DNG without a raw image IFD"));
    const tiff::Ifd* ifd0 = &t.ifds.front();
    auto layout = raw->image();
    if (!layout) return fail(RawError::tiff(layout.error()));
    const std::size_t spp = layout->samples_per_pixel;
    if (spp < 1 || spp > 4) return fail(RawError::unsupported(fmt::format("{} samples per pixel", spp)));

    RawImage img;
    img.format = RawFormat::Dng;
    img.width = layout->width;
    img.height = layout->height;
    img.channels = spp;
    // An empty BitsPerSample means 1, the TIFF default. The first sample's depth stands for all
    // channels.
    img.bits_per_sample = layout->bits_per_sample.empty() ? 1 : layout->bits_per_sample[0];
    const bool big = t.order == tiff::ByteOrder::Big;
    auto data = tiffraw::read_image_in(header_only, bytes, *layout, big, tiffraw::Packing::MsbFirst);
    if (!data) return fail(data.error());
    img.data = std::move(*data);
    // Missing pixel data is recorded here and not treated as an error; write_dng later refuses an
    // image that carries this mark.
    img.shortfall = tiffraw::shortfall(bytes, *layout, tiffraw::Packing::MsbFirst);

    // Linearisation of 16-bit samples.
    if (auto table = raw->u64s(tag::kLinearizationTable); table && !table->empty() && !is_float(img.data)) {
        std::vector<std::uint16_t> lut(table->size());
        for (std::size_t i = 0; i < lut.size(); ++i)
            lut[i] = static_cast<std::uint16_t>(std::min<std::uint64_t>((*table)[i], 65535));
        // Samples past the end of the table take its last entry. With the table {0, 10, 40, 90} a
        // sample of 7 is looked up at index 3 and becomes 90.
        const std::size_t last = lut.size() - 1;
        for (auto& s : std::get<raster::PixelBuffer<std::uint16_t>>(img.data))
            s = lut[std::min<std::size_t>(s, last)];
        img.linearized = true;
    }

    // The largest value of the declared depth: 14 bits give (1 << 14) - 1 = 16383. Capping the
    // depth at 16 keeps the shift in range and matches the 16-bit sample buffer.
    const float default_white =
        is_float(img.data) ? 1.0f
                           : static_cast<float>((1u << std::min<std::uint32_t>(img.bits_per_sample, 16)) - 1);
    // Levels that are zero, negative or NaN are skipped, so the list may end up shorter than the
    // number of channels.
    for (float w : to_f32(raw->f64s(tag::kWhiteLevel)))
        if (w > 0) img.white_levels.push_back(w);
    if (img.white_levels.empty()) img.white_levels.push_back(default_white);

    std::size_t rows = 1, cols = 1;
    if (auto dim = raw->u64s(tag::kBlackLevelRepeatDim);
        dim && dim->size() == 2 && (*dim)[0] >= 1 && (*dim)[0] <= 16 && (*dim)[1] >= 1 && (*dim)[1] <= 16) {
        rows = (*dim)[0];
        cols = (*dim)[1];
    }
    std::vector<float> black = to_f32(raw->f64s(tag::kBlackLevel));
    // The tag has to hold one value per pattern cell and channel. A 2x2 repeat with one channel
    // needs four; if three arrive, the first one serves for the whole image and the repeat drops
    // to 1x1.
    if (black.size() != rows * cols * spp) {
        black = {black.empty() ? 0.0f : black.front()};
        rows = cols = 1;
    }
    img.black_level.values = std::move(black);
    img.black_level.repeat_rows = rows;
    img.black_level.repeat_cols = cols;
    img.black_level.delta_h = to_f32(raw->f64s(tag::kBlackLevelDeltaH));
    img.black_level.delta_v = to_f32(raw->f64s(tag::kBlackLevelDeltaV));

    img.active_area = Rect{0, 0, img.width, img.height};
    if (auto a = raw->u64s(tag::kActiveArea); a && a->size() == 4) {
        // The tag is ordered top, left, bottom, right, while Rect takes x, y, width, height. {16,
        // 32, 3016, 4032} becomes Rect{32, 16, 4000, 3000}. An empty area or one reaching outside
        // the image is ignored.
        const std::uint64_t top = (*a)[0], left = (*a)[1], bottom = (*a)[2], right = (*a)[3];
        if (top < bottom && bottom <= img.height && left < right && right <= img.width)
            img.active_area = Rect{left, top, right - left, bottom - top};
    }
    const std::size_t aw = img.active_area.width, ah = img.active_area.height;
    // Crop coordinates are relative to the active area, not to the full sensor image.
    img.default_crop = Rect{0, 0, aw, ah};
    const auto origin = raw->f64s(tag::kDefaultCropOrigin), size = raw->f64s(tag::kDefaultCropSize);
    if (origin && size && origin->size() == 2 && size->size() == 2 && (*size)[0] >= 1.0 &&
        (*size)[1] >= 1.0 && (*origin)[0] >= 0.0 && (*origin)[1] >= 0.0) {
        // The origin is clamped first, so that aw - x and ah - y cannot wrap below zero. With aw =
        // 4000, an origin of 10 and a size of 4000, the width is cut to 3990.
        const std::size_t x = std::min(round_size((*origin)[0]), aw),
                          y = std::min(round_size((*origin)[1]), ah);
        img.default_crop =
            Rect{x, y, std::min(aw - x, round_size((*size)[0])), std::min(ah - y, round_size((*size)[1]))};
    }

    if (layout->photometric == tag::kPhotometricCfa) {
        if (auto l = raw->u16(tag::kCfaLayout); l && *l != 1)
            return fail(RawError::unsupported("non-rectangular CFA layout"));
        // Without CFARepeatPatternDim the pattern is taken as 2x2; a dimension tag that is present
        // but malformed is an error.
        std::size_t prow = 2, pcol = 2;
        if (raw->contains(tag::kCfaRepeatPatternDim)) {
            const auto dim = raw->u64s(tag::kCfaRepeatPatternDim);
            if (!dim || dim->size() != 2 || (*dim)[0] < 1 || (*dim)[0] > 16 || (*dim)[1] < 1 ||
                (*dim)[1] > 16)
                return fail(RawError::corrupt("bad CFARepeatPatternDim"));
            prow = (*dim)[0];
            pcol = (*dim)[1];
        }
        const auto pattern = raw->bytes(tag::kCfaPattern);
        if (!pattern) return fail(RawError::corrupt("missing CFAPattern"));
        if (pattern->size() != prow * pcol) return fail(RawError::corrupt("CFAPattern size mismatch"));
        // The pattern holds colour codes, and the plane list says which code belongs to which
        // plane. The image stores plane positions instead: with planes {1, 0, 2}, code 0 is stored
        // as 1.
        std::vector<std::uint8_t> planes{0, 1, 2};
        if (auto pc = raw->bytes(tag::kCfaPlaneColor)) planes.assign(pc->begin(), pc->end());
        Cfa cfa;
        cfa.width = pcol;
        cfa.height = prow;
        for (std::uint8_t b : *pattern) {
            const auto it = std::find(planes.begin(), planes.end(), b);
            if (it == planes.end() || it - planes.begin() >= 3)
                return fail(RawError::unsupported("CFA with more than three colours"));
            cfa.pattern.push_back(static_cast<std::uint8_t>(it - planes.begin()));
        }
        if (spp != 1) return fail(RawError::unsupported("CFA data with several samples per pixel"));
        img.cfa = std::move(cfa);
    }

    // A missing opcode tag yields an empty list.
    auto list = [&](std::uint16_t tg) {
        const auto b = raw->bytes(tg);
        return b ? opcodes::parse_list(*b) : std::vector<Opcode>{};
    };
    img.opcodes.list1 = list(tag::kOpcodeList1);
    img.opcodes.list2 = list(tag::kOpcodeList2);
    img.opcodes.list3 = list(tag::kOpcodeList3);

    img.metadata = meta::from_tiff(t);
    // Replaces whatever size the metadata reader found with the size of the default crop, so this
    // has to follow the assignment from from_tiff.
    img.metadata.width =
        static_cast<std::uint32_t>(std::min<std::size_t>(img.default_crop.width, UINT32_MAX));
    img.metadata.height =
        static_cast<std::uint32_t>(std::min<std::size_t>(img.default_crop.height, UINT32_MAX));
    // The tag's 1 to 8 is stored as 0 to 7, so 6 becomes 5; write_dng adds the 1 back. A value of
    // 1, a missing tag or one out of range leaves the default.
    if (auto o = ifd0->u16(tag::kOrientation); o && *o >= 2 && *o <= 8)
        img.orientation = static_cast<std::uint8_t>(*o - 1);

    // Colour tags may sit in the raw IFD or in IFD0. The choice is made tag by tag, and the raw
    // IFD wins where it has the tag.
    const auto from = [&](std::uint16_t tg) -> const tiff::Ifd* { return raw->contains(tg) ? raw : ifd0; };
    ColorData& c = img.color;
    c.calibration_illuminant1 =
        from(tag::kCalibrationIlluminant1)->u16(tag::kCalibrationIlluminant1).value_or(0);
    c.calibration_illuminant2 =
        from(tag::kCalibrationIlluminant2)->u16(tag::kCalibrationIlluminant2).value_or(0);
    const auto doubles = [&](std::uint16_t tg) { return from(tg)->f64s(tg); };
    c.color_matrix1 = mat3(doubles(tag::kColorMatrix1));
    c.color_matrix2 = mat3(doubles(tag::kColorMatrix2));
    c.forward_matrix1 = mat3(doubles(tag::kForwardMatrix1));
    c.forward_matrix2 = mat3(doubles(tag::kForwardMatrix2));
    c.camera_calibration1 = mat3(doubles(tag::kCameraCalibration1));
    c.camera_calibration2 = mat3(doubles(tag::kCameraCalibration2));
    c.analog_balance = positive3(doubles(tag::kAnalogBalance));
    c.as_shot_neutral = positive3(doubles(tag::kAsShotNeutral));
    if (auto xy = doubles(tag::kAsShotWhiteXy); xy && xy->size() == 2 && (*xy)[0] > 0 && (*xy)[1] > 0)
        c.as_shot_white_xy = std::array<double, 2>{(*xy)[0], (*xy)[1]};
    // The offset is folded into the exposure: 0.5 and -0.25 are stored as 0.25, and a missing
    // value counts as 0.
    c.baseline_exposure =
        first_finite(doubles(tag::kBaselineExposure)) + first_finite(doubles(tag::kBaselineExposureOffset));
    if (auto s = doubles(tag::kBaselineSharpness);
        s && !s->empty() && std::isfinite(s->front()) && s->front() > 0 && s->front() <= 16)
        c.baseline_sharpness = s->front();
    // Both hue/saturation maps are read with the same dimension and encoding tags; only the data
    // tag differs.
    c.profile.hue_sat_map1 = profile_look(raw, ifd0, tag::kProfileHueSatMapDims, tag::kProfileHueSatMapData1,
                                          tag::kProfileHueSatMapEncoding);
    c.profile.hue_sat_map2 = profile_look(raw, ifd0, tag::kProfileHueSatMapDims, tag::kProfileHueSatMapData2,
                                          tag::kProfileHueSatMapEncoding);
    c.profile.look_table = profile_look(raw, ifd0, tag::kProfileLookTableDims, tag::kProfileLookTableData,
                                        tag::kProfileLookTableEncoding);
    if (auto curve = from(tag::kProfileToneCurve)->f64s(tag::kProfileToneCurve))
        c.profile.tone_curve = profile::from_tag(*curve);
    // Candidates in order of preference: the newer tag in either IFD goes before the older one.
    // The flag tells the parser which of the two layouts to expect.
    const std::pair<const tiff::Ifd*, std::pair<std::uint16_t, bool>> maps[] = {
        {ifd0, {tag::kProfileGainTableMap2, true}},
        {raw, {tag::kProfileGainTableMap2, true}},
        {raw, {tag::kProfileGainTableMap, false}},
        {ifd0, {tag::kProfileGainTableMap, false}}};
    for (const auto& [ifd, which] : maps) {
        if (auto b = ifd->bytes(which.first))
            if (auto m = gaintable::parse(*b, big, which.second)) {
                // The first map that parses is kept; one that does not parse lets the search go on
                // to the next candidate.
                c.profile.gain_table_map = std::move(*m);
                break;
            }
    }

    if (auto ok = img.check(!header_only); !ok) return fail(ok.error());
    return img;
}

}  // namespace vm::raw::dng
