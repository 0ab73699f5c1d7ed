// The DNG writer.
#include <libdeflate.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <bit>
#include <cmath>
#include <meta/metadata.hpp>
#include <meta/xmp_write.hpp>
#include <raster/par_for.hpp>
#include <raw/dngwrite.hpp>
#include <raw/gaintable.hpp>
#include <raw/ljpeg.hpp>
#include <raw/opcodes.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

namespace vm::raw::dngwrite {

namespace {

namespace tag = tiff::tag;
using tiff::Value;
using U16 = raster::PixelBuffer<std::uint16_t>;
using F32 = raster::PixelBuffer<float>;

// Value of the Predictor tag that tells a reader to undo the byte planes and differences
// float_tile applies to its rows.
constexpr std::uint16_t kPredictorFloatingPoint = 3;

// Converts to a half float by working on the bit fields, rounding to nearest with ties to even.
// For 1.0f the exponent field is 127, e becomes 15 and the result is 0x3C00.
std::uint16_t to_half(float f) {
    const std::uint32_t x = std::bit_cast<std::uint32_t>(f);
    const std::uint32_t sign = (x >> 16) & 0x8000;
    const std::uint32_t exp = (x >> 23) & 0xFF;
    std::uint32_t mant = x & 0x7FFFFF;
    // Infinity and NaN. Bit 0x200 is forced on for NaN, because a payload held only in the low 13
    // bits would otherwise be shifted out and leave infinity.
    if (exp == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00 | (mant ? 0x200 | (mant >> 13) : 0));
    const int e = static_cast<int>(exp) - 127 + 15;
    // Too large for a half float: 65536 gives e = 31 and turns into infinity with its sign kept.
    if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7C00);
    if (e <= 0) {
        // Magnitudes below 2^-25 are less than half of the smallest subnormal and round to a
        // signed zero. Subnormal floats leave here too, which is why the implicit bit can be set
        // unconditionally below.
        if (e < -10) return static_cast<std::uint16_t>(sign);
        // Half subnormals have no implicit leading one, so it is made explicit before the shift.
        // 2^-24 has e = -9 and shift 23, and 0x800000 >> 23 gives 1, the smallest subnormal.
        mant |= 0x800000;
        const unsigned shift = static_cast<unsigned>(14 - e);
        std::uint32_t h = mant >> shift;
        const std::uint32_t rem = mant & ((1u << shift) - 1), half = 1u << (shift - 1);
        // Rounding up from 0x3FF gives 0x400, which is exactly the encoding of the smallest normal
        // half, so the carry needs no special case.
        if (rem > half || (rem == half && (h & 1))) ++h;
        return static_cast<std::uint16_t>(sign | h);
    }
    // Exponent and mantissa are joined before rounding so that a carry runs from one into the
    // other. 65520 starts as 0x7BFF with a remainder of exactly 0x1000; being odd it rounds up to
    // 0x7C00, infinity.
    std::uint32_t h = (static_cast<std::uint32_t>(e) << 10) | (mant >> 13);
    const std::uint32_t rem = mant & 0x1FFF;
    if (rem > 0x1000 || (rem == 0x1000 && (h & 1))) ++h;  // may carry into the exponent, up to infinity
    return static_cast<std::uint16_t>(sign | h);
}

// Appends the low n bytes of v in the chosen order. 0x1234 with n = 2 adds 12 34 when big is set
// and 34 12 otherwise.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n, bool big) {
    for (unsigned i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (big ? 8 * (n - 1 - i) : 8 * i)));
}

// Produces a zlib-wrapped stream, the form that TIFF's Adobe Deflate compression expects, and not
// bare deflate data.
std::vector<std::uint8_t> deflate(const std::vector<std::uint8_t>& in) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    if (!c) throw std::bad_alloc();
    // The buffer is sized for the worst case, so compression cannot run out of room; it is cut to
    // the real length afterwards.
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, in.size()));
    const std::size_t n = libdeflate_zlib_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// Writes the tags that describe a table, while table_data supplies its values. The encoding tag is
// set only for sRGB-encoded values, since its absence means linear.
void set_table(tiff::IfdBuilder& b, const HsvTable& dims_of, std::uint16_t dims, std::uint16_t encoding) {
    b.set(dims, Value::make_long({static_cast<std::uint32_t>(dims_of.hue_divisions),
                                  static_cast<std::uint32_t>(dims_of.sat_divisions),
                                  static_cast<std::uint32_t>(dims_of.val_divisions)}));
    if (dims_of.srgb_value) b.set(encoding, Value::make_long({1}));
}
// Flattens the entries in stored order, three floats for each, so the value count is three times
// the number of entries.
Value table_data(const HsvTable& t) {
    std::vector<float> v;
    v.reserve(t.data.size() * 3);
    for (const auto& e : t.data) v.insert(v.end(), e.begin(), e.end());
    return Value::make_float(std::move(v));
}
// Two hue/saturation maps can share a file only if this holds, because a single dimensions tag
// describes both.
bool same_divisions(const HsvTable& a, const HsvTable& b) {
    return a.hue_divisions == b.hue_divisions && a.sat_divisions == b.sat_divisions &&
           a.val_divisions == b.val_divisions;
}

// The sample of tile pixel (tx, ty), channel k, repeating the last column and row past the edges.
template <class T>
T tile_sample(const T* data, const RawImage& img, std::size_t x, std::size_t y, std::size_t k) {
    // With a width of 100, tile columns 100 and up all read column 99. The image must not be
    // empty, or the subtraction would wrap.
    x = std::min(x, img.width - 1);
    y = std::min(y, img.height - 1);
    return data[(y * img.width + x) * img.channels + k];
}

// One deflate tile of floating-point samples with the floating-point predictor: each row's samples as
// big-endian floats of `k` bytes (4, or 2 for half floats), split into byte planes (most significant
// first) and differenced byte by byte across the row. Integer samples go in as floats of the same values.
template <class T>
std::vector<std::uint8_t> float_tile(const T* s, const RawImage& img, std::size_t x0, std::size_t y0,
                                     std::size_t T_size, unsigned k) {
    // n is the number of samples in a tile row, and also the length of each byte plane.
    const std::size_t C = img.channels, n = T_size * C;
    std::vector<std::uint8_t> out, bytes, planes(n * k);
    out.reserve(T_size * n * k);
    for (std::size_t y = 0; y < T_size; ++y) {
        bytes.clear();
        for (std::size_t x = 0; x < T_size; ++x)
            for (std::size_t ch = 0; ch < C; ++ch) {
                const float v = static_cast<float>(tile_sample(s, img, x0 + x, y0 + y, ch));
                // The bytes are big-endian whatever the byte order of the file, because the
                // predictor defines its planes from the most significant byte down.
                if (k == 2)
                    put(bytes, to_half(v), 2, true);
                else
                    put(bytes, std::bit_cast<std::uint32_t>(v), 4, true);
            }
        // Gathers the bytes of equal significance. Two 4-byte samples a and b go from a0 a1 a2 a3
        // b0 b1 b2 b3 to a0 b0 a1 b1 a2 b2 a3 b3, which puts similar bytes side by side for
        // deflate.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < k; ++j) planes[j * n + i] = bytes[i * k + j];
        // Runs from the end backwards so that the byte subtracted is still the original one. The
        // distance is C, the same channel of the previous pixel, and the first C bytes stay as
        // they are. With C = 1, 10 12 15 becomes 10 2 3.
        for (std::size_t i = planes.size(); i-- > C;)
            planes[i] = static_cast<std::uint8_t>(planes[i] - planes[i - C]);
        out.insert(out.end(), planes.begin(), planes.end());
    }
    return deflate(out);
}

}  // namespace

// Signed rationals, since colour matrices commonly hold negative entries.
std::vector<tiff::SRational> srat_mat(const Matrix3& m) {
    std::vector<tiff::SRational> out;
    for (double d : m) out.push_back(tiff::writer::srational(d));
    return out;
}

// Unsigned counterpart of srat_mat, used for levels, neutrals and similar values.
std::vector<tiff::Rational> rat_vec(const std::vector<double>& values) {
    std::vector<tiff::Rational> out;
    for (double d : values) out.push_back(tiff::writer::rational(d));
    return out;
}

// Collects the tags and the encoded pixels in one IFD and serialises it at the end. Integer data
// goes out as plain strips, lossless JPEG tiles or deflated float tiles; float data as one plain
// strip or deflated tiles. Bad input is reported through the Result, while a failed allocation
// throws.
Result<std::vector<std::uint8_t>> write_dng(const RawImage& img, const DngOptions& opt) {
    if (auto ok = img.check(true); !ok) return fail(ok.error());
    // The zeros that stand for the rows a cut file lacks would become a clean-looking DNG.
    if (img.shortfall) return fail(RawError::cut(shortfall_text(*img.shortfall)));
    const bool big = opt.big_endian;
    const std::size_t C = img.channels;
    const bool floating = is_float(img.data);
    // 0 is uncompressed, 1 lossless JPEG and 2 deflate; larger values fall back to uncompressed.
    const std::uint8_t compression = opt.compression <= 2 ? opt.compression : 0;
    tiff::IfdBuilder b;
    // Saturates sizes to 32 bits, the width of a LONG, instead of letting them wrap.
    const auto u32 = [](std::size_t v) {
        return static_cast<std::uint32_t>(std::min<std::size_t>(v, UINT32_MAX));
    };

    // Zero marks the main image, which is what raw_ifd looks for when the file is read back.
    b.set(tag::kNewSubfileType, Value::make_long({0}));
    b.set(tag::kImageWidth, Value::make_long({u32(img.width)}));
    b.set(tag::kImageLength, Value::make_long({u32(img.height)}));
    b.set(tag::kSamplesPerPixel, Value::make_short({static_cast<std::uint16_t>(C)}));
    // Channels are interleaved pixel by pixel, the order tile_sample and the strip loops read them
    // in.
    b.set(tag::kPlanarConfiguration, Value::make_short({1}));
    b.set(tag::kPhotometricInterpretation,
          Value::make_short({img.cfa ? tag::kPhotometricCfa : tag::kPhotometricLinearRaw}));
    b.set(tag::kDngVersion, Value::make_byte({1, 4, 0, 0}));
    b.set(tag::kDngBackwardVersion, Value::make_byte({1, 3, 0, 0}));
    const std::string make = img.metadata.make.value_or(""), model = img.metadata.model.value_or("");
    if (!make.empty()) b.set(tag::kMake, Value::make_ascii(make));
    if (!model.empty()) b.set(tag::kModel, Value::make_ascii(model));
    const std::string unique = meta::camera_name(make, model);
    // DNG requires this tag, so the software name fills in when neither make nor model gives a
    // name.
    b.set(tag::kUniqueCameraModel, Value::make_ascii(unique.empty() ? kSoftware : unique));
    b.set(tag::kOrientation, Value::make_short({static_cast<std::uint16_t>(img.orientation + 1)}));
    b.set(tag::kSoftware, Value::make_ascii(kSoftware));
    // Descriptive metadata travels only in the XMP packet: the caller's text, or else the packet of the
    // image's own metadata record (without develop settings).
    const std::string xmp = opt.xmp ? *opt.xmp : meta::write_xmp(img.metadata, std::nullopt);
    b.set(tag::kXmp, Value::make_byte(std::vector<std::uint8_t>(xmp.begin(), xmp.end())));
    if (img.cfa) {
        b.set(tag::kCfaRepeatPatternDim, Value::make_short({static_cast<std::uint16_t>(img.cfa->height),
                                                            static_cast<std::uint16_t>(img.cfa->width)}));
        // The pattern already holds plane positions, as decode stores them, so the plane list
        // written next to it is simply 0, 1, 2.
        b.set(tag::kCfaPattern, Value::make_byte(img.cfa->pattern));
        b.set(tag::kCfaPlaneColor, Value::make_byte({0, 1, 2}));
        b.set(tag::kCfaLayout, Value::make_short({1}));
    }
    const BlackLevel& bl = img.black_level;
    b.set(tag::kBlackLevelRepeatDim, Value::make_short({static_cast<std::uint16_t>(bl.repeat_rows),
                                                        static_cast<std::uint16_t>(bl.repeat_cols)}));
    std::vector<double> black(bl.values.begin(), bl.values.end());
    // The tag needs a value for each channel, so a single level is repeated: 64 with three
    // channels is written as 64, 64, 64. With a 1x1 repeat this is the count decode checks for.
    if (C > 1 && black.size() == 1) black.assign(C, black.front());
    b.set(tag::kBlackLevel, Value::make_rational(rat_vec(black)));
    auto srats = [](const std::vector<float>& v) {
        std::vector<tiff::SRational> out;
        for (float f : v) out.push_back(tiff::writer::srational(f));
        return Value::make_srational(std::move(out));
    };
    if (!bl.delta_h.empty()) b.set(tag::kBlackLevelDeltaH, srats(bl.delta_h));
    if (!bl.delta_v.empty()) b.set(tag::kBlackLevelDeltaV, srats(bl.delta_v));
    if (floating) {
        // DNG readers take WhiteLevel as SHORT or LONG only; float levels are whole numbers (1.0 for
        // normalised data) and go as LONG. A fractional level, which no integer can carry, stays RATIONAL.
        std::vector<double> w;
        for (std::size_t k = 0; k < C; ++k) w.push_back(img.white(k));
        const bool whole = std::all_of(w.begin(), w.end(), [](double v) {
            return v >= 1.0 && v <= static_cast<double>(UINT32_MAX) && v == std::floor(v);
        });
        if (whole) {
            std::vector<std::uint32_t> l;
            for (double v : w) l.push_back(static_cast<std::uint32_t>(v));
            b.set(tag::kWhiteLevel, Value::make_long(std::move(l)));
        } else {
            b.set(tag::kWhiteLevel, Value::make_rational(rat_vec(w)));
        }
    } else {
        std::vector<std::uint32_t> w;
        for (std::size_t k = 0; k < C; ++k) {
            const double r = std::round(static_cast<double>(img.white(k)));
            // NaN and anything not above zero become 0, and large values saturate, because casting
            // a double outside the 32-bit range is undefined.
            w.push_back(!(r > 0) ? 0 : r >= 4294967295.0 ? UINT32_MAX : static_cast<std::uint32_t>(r));
        }
        b.set(tag::kWhiteLevel, Value::make_long(std::move(w)));
    }
    const Rect& a = img.active_area;
    // Back to the tag's order of top, left, bottom, right: Rect{32, 16, 4000, 3000} is written as
    // 16, 32, 3016, 4032.
    b.set(tag::kActiveArea, Value::make_long({u32(a.y), u32(a.x), u32(a.y + a.height), u32(a.x + a.width)}));
    const Rect& dc = img.default_crop;
    b.set(tag::kDefaultCropOrigin, Value::make_long({u32(dc.x), u32(dc.y)}));
    b.set(tag::kDefaultCropSize, Value::make_long({u32(dc.width), u32(dc.height)}));

    const ColorData& c = img.color;
    // An illuminant is written only together with the colour matrix it describes.
    if (c.color_matrix1) b.set(tag::kCalibrationIlluminant1, Value::make_short({c.calibration_illuminant1}));
    if (c.color_matrix2) b.set(tag::kCalibrationIlluminant2, Value::make_short({c.calibration_illuminant2}));
    const std::pair<const std::optional<Matrix3>*, std::uint16_t> mats[] = {
        {&c.color_matrix1, tag::kColorMatrix1},
        {&c.color_matrix2, tag::kColorMatrix2},
        {&c.forward_matrix1, tag::kForwardMatrix1},
        {&c.forward_matrix2, tag::kForwardMatrix2},
        {&c.camera_calibration1, tag::kCameraCalibration1},
        {&c.camera_calibration2, tag::kCameraCalibration2}};
    for (const auto& [m, t] : mats)
        if (*m) b.set(t, Value::make_srational(srat_mat(**m)));
    if (c.analog_balance)
        b.set(tag::kAnalogBalance,
              Value::make_rational(rat_vec({c.analog_balance->begin(), c.analog_balance->end()})));
    // At most one description of the as-shot white is written, since DNG does not allow the
    // neutral and the xy form together. A stored neutral comes first, then the xy point, then the
    // white balance multipliers.
    if (c.as_shot_neutral) {
        b.set(tag::kAsShotNeutral,
              Value::make_rational(rat_vec({c.as_shot_neutral->begin(), c.as_shot_neutral->end()})));
    } else if (c.as_shot_white_xy) {
        b.set(tag::kAsShotWhiteXy,
              Value::make_rational(rat_vec({c.as_shot_white_xy->begin(), c.as_shot_white_xy->end()})));
    } else if (const auto& m = img.as_shot_multipliers;
               m && std::all_of(m->begin(), m->end(), [](float v) { return std::isfinite(v) && v > 0; })) {
        // A neutral is the camera's response to white, the reciprocal of the multipliers: 2, 1,
        // 1.6 become 0.5, 1, 0.625. The test above has ruled out zeros, so the divisions are
        // finite.
        b.set(tag::kAsShotNeutral, Value::make_rational(rat_vec({1.0 / static_cast<double>((*m)[0]),
                                                                 1.0 / static_cast<double>((*m)[1]),
                                                                 1.0 / static_cast<double>((*m)[2])})));
    }
    // decode adds the exposure offset into this value. No offset tag is written, so reading the
    // file back gives the same total and does not count the offset twice.
    b.set(tag::kBaselineExposure, Value::make_srational({tiff::writer::srational(c.baseline_exposure)}));
    if (c.baseline_sharpness)
        b.set(tag::kBaselineSharpness, Value::make_rational(rat_vec({*c.baseline_sharpness})));
    const ProfileLook& p = c.profile;
    if (p.hue_sat_map1) {
        set_table(b, *p.hue_sat_map1, tag::kProfileHueSatMapDims, tag::kProfileHueSatMapEncoding);
        b.set(tag::kProfileHueSatMapData1, table_data(*p.hue_sat_map1));
        // A second map with other divisions is left out, because the dimensions tag already
        // describes the first.
        if (p.hue_sat_map2 && same_divisions(*p.hue_sat_map1, *p.hue_sat_map2))
            b.set(tag::kProfileHueSatMapData2, table_data(*p.hue_sat_map2));
    } else if (p.hue_sat_map2) {
        // A second map on its own moves into the first slot.
        set_table(b, *p.hue_sat_map2, tag::kProfileHueSatMapDims, tag::kProfileHueSatMapEncoding);
        b.set(tag::kProfileHueSatMapData1, table_data(*p.hue_sat_map2));
    }
    if (p.look_table) {
        set_table(b, *p.look_table, tag::kProfileLookTableDims, tag::kProfileLookTableEncoding);
        b.set(tag::kProfileLookTableData, table_data(*p.look_table));
    }
    if (p.tone_curve) {
        std::vector<float> v;
        // The curve is stored as alternating x and y values.
        for (const auto& [x, y] : p.tone_curve->points) {
            v.push_back(x);
            v.push_back(y);
        }
        b.set(tag::kProfileToneCurve, Value::make_float(std::move(v)));
    }
    if (p.gain_table_map) {
        // The serialiser reports whether the map needs the extended layout, and that selects the
        // tag. decode passes the matching flag to the parser for the same pair of tags.
        auto [bytes, extended] = gaintable::to_bytes(*p.gain_table_map, big);
        b.set(extended ? tag::kProfileGainTableMap2 : tag::kProfileGainTableMap,
              Value::make_undefined(std::move(bytes)));
    }
    const std::pair<const std::vector<Opcode>*, std::uint16_t> lists[] = {
        {&img.opcodes.list1, tag::kOpcodeList1},
        {&img.opcodes.list2, tag::kOpcodeList2},
        {&img.opcodes.list3, tag::kOpcodeList3}};
    // Empty lists get no tag; decode turns a missing tag back into an empty list.
    for (const auto& [l, t] : lists)
        if (!l->empty()) b.set(t, Value::make_undefined(opcodes::write_list(*l)));

    // Image data.
    const auto shorts = [&](std::uint16_t v) { return Value::make_short(std::vector<std::uint16_t>(C, v)); };
    // Covers the image with T by T tiles, rounding the counts up, and hands encode_tile the top
    // left pixel of each. A width of 1000 with T = 256 gives 4 across, so tile 5 starts at (256,
    // 256).
    auto tiled = [&](std::size_t T, auto&& encode_tile) {
        const std::size_t across = (img.width + T - 1) / T, down = (img.height + T - 1) / T;
        // All slots exist before the parallel loop, and each index writes only its own, so no lock
        // is needed. encode_tile may run on several threads at once and must not change shared
        // state.
        std::vector<std::vector<std::uint8_t>> tiles(across * down);
        raster::par_for(tiles.size(),
                        [&](std::size_t i) { tiles[i] = encode_tile((i % across) * T, (i / across) * T); });
        b.set_image(tiff::ImageData::tiles(static_cast<std::uint32_t>(T), static_cast<std::uint32_t>(T),
                                           std::move(tiles)));
    };
    // TIFF wants tile sides that are multiples of 16, so the requested size is rounded down, with
    // 16 as the minimum: 100 becomes 96.
    const std::size_t deflate_T = opt.tile_size < 17 ? 16 : opt.tile_size / 16 * 16;
    // Deflate tiles hold floating-point samples with the floating-point predictor, the layout DNG readers
    // take deflate in.
    auto write_float_tiles = [&](const auto* s, unsigned k) {
        // k is the number of bytes per stored sample, giving 32 or 16 bits. SampleFormat is left
        // to the callers, which set it before coming here.
        b.set(tag::kBitsPerSample, shorts(static_cast<std::uint16_t>(8 * k)));
        b.set(tag::kCompression, Value::make_short({tag::kCompressionAdobeDeflate}));
        b.set(tag::kPredictor, Value::make_short({kPredictorFloatingPoint}));
        tiled(deflate_T,
              [&](std::size_t x0, std::size_t y0) { return float_tile(s, img, x0, y0, deflate_T, k); });
    };
    if (!floating && compression == 2) {
        // Integer samples become 32-bit floats of the same values, which holds every 16-bit value exactly:
        // the black and white levels and the opcode lists keep their scale.
        b.set(tag::kSampleFormat, shorts(3));
        write_float_tiles(std::get<U16>(img.data).data(), 4);
    } else if (!floating) {
        const std::uint16_t* s = std::get<U16>(img.data).data();
        if (compression == 1) {
            // Rounded down to an even number, at least 2, because single-channel tiles are coded
            // below as pairs of columns. 255 becomes 254.
            const std::size_t T = std::max<std::uint32_t>(opt.tile_size, 2) & ~std::uint32_t{1};
            // JPEG frame dimensions are 16-bit fields, and 65534 is the largest even value that
            // fits.
            if (T > 65534) return fail(RawError::limit("tile too large"));
            // The whole image is scanned because samples may exceed the declared depth, and the
            // JPEG precision has to cover the largest one.
            std::uint16_t largest = 0;
            for (std::uint16_t v : std::get<U16>(img.data)) largest = std::max(largest, v);
            const unsigned b_len = largest == 0 ? 0 : static_cast<unsigned>(std::bit_width(largest));
            // Takes the larger of the declared and the needed depth, within the 2 to 16 bits
            // lossless JPEG allows. Data declared as 12 bits with a maximum of 5000 needs 13, so B
            // is 13. BitsPerSample has to state the same number.
            const unsigned B = std::max(2u, std::max(b_len, std::min(img.bits_per_sample, 16u)));
            b.set(tag::kBitsPerSample, shorts(static_cast<std::uint16_t>(B)));
            b.set(tag::kCompression, Value::make_short({tag::kCompressionJpeg}));
            tiled(T, [&](std::size_t x0, std::size_t y0) {
                std::vector<std::uint16_t> px(T * T * C);
                for (std::size_t y = 0; y < T; ++y)
                    for (std::size_t x = 0; x < T; ++x)
                        for (std::size_t k = 0; k < C; ++k)
                            px[(y * T + x) * C + k] = tile_sample(s, img, x0 + x, y0 + y, k);
                // A single-channel tile is described as half as many columns of two components: T
                // = 256 gives 128 columns. The sample order in px is unchanged, but in a Bayer
                // mosaic neighbouring values of one component then share a colour and predict each
                // other better.
                const unsigned cols = C == 1 ? static_cast<unsigned>(T / 2) : static_cast<unsigned>(T);
                const unsigned comps = C == 1 ? 2 : static_cast<unsigned>(C);
                return ljpeg::encode(px, cols, static_cast<unsigned>(T), comps, B, 1, 0);
            });
        } else {
            b.set(tag::kBitsPerSample, shorts(16));
            b.set(tag::kCompression, Value::make_short({tag::kCompressionNone}));
            // Strips aim for at most 64 KiB. A row of 4000 single-channel pixels takes 8000 bytes,
            // so 8 rows go in a strip; a row that is longer than the limit gets a strip to itself.
            const std::size_t row_bytes = C * img.width * 2;
            const std::size_t rows =
                row_bytes <= 65536 ? std::min<std::size_t>(65536 / row_bytes, img.height) : 1;
            std::vector<std::vector<std::uint8_t>> strips;
            for (std::size_t y0 = 0; y0 < img.height; y0 += rows) {
                std::vector<std::uint8_t> strip;
                // The last strip holds only the rows that are left.
                const std::size_t n = std::min(rows, img.height - y0) * img.width * C;
                strip.reserve(n * 2);
                // Uncompressed samples follow the byte order of the file, unlike those in
                // float_tile.
                for (std::size_t i = 0; i < n; ++i) put(strip, s[y0 * img.width * C + i], 2, big);
                strips.push_back(std::move(strip));
            }
            b.set_image(tiff::ImageData::strips(static_cast<std::uint32_t>(rows), std::move(strips)));
        }
    } else {
        const float* s = std::get<F32>(img.data).data();
        b.set(tag::kSampleFormat, shorts(3));
        // Lossless JPEG takes integer samples only, so a request for it with float data ends up in
        // the uncompressed branch.
        if (compression == 2) {
            // Half floats apply to deflated float images only. They halve the raw size at the cost
            // of precision, and values from 65520 up become infinity.
            write_float_tiles(s, opt.half_float ? 2u : 4u);
        } else {
            b.set(tag::kBitsPerSample, shorts(32));
            b.set(tag::kCompression, Value::make_short({tag::kCompressionNone}));
            std::vector<std::uint8_t> strip;
            // The whole image goes into a single strip, so the rows per strip given below equal
            // the image height.
            const std::size_t n = img.width * img.height * C;
            strip.reserve(n * 4);
            for (std::size_t i = 0; i < n; ++i) put(strip, std::bit_cast<std::uint32_t>(s[i]), 4, big);
            std::vector<std::vector<std::uint8_t>> strips;
            strips.push_back(std::move(strip));
            b.set_image(tiff::ImageData::strips(static_cast<std::uint32_t>(img.height), std::move(strips)));
        }
    }

    tiff::TiffWriter w;
    // Has to agree with the order used above: the uncompressed samples and the gain table map are
    // already serialised, and the writer receives them as finished bytes.
    w.order = big ? tiff::ByteOrder::Big : tiff::ByteOrder::Little;
    w.big = false;
    auto out = w.write({b});
    if (!out) return fail(RawError::tiff(out.error()));
    return std::move(*out);
}

}  // namespace vm::raw::dngwrite
