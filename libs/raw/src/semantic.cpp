// DNG semantic masks.
#include <cmath>
#include <raw/semantic.hpp>
#include <raw/tiffraw.hpp>
#include <tiff/image.hpp>
#include <tiff/tags.hpp>

namespace vm::raw::semantic {

namespace {

constexpr std::uint16_t kPhotometricSemanticMask = 52527;
constexpr std::uint32_t kSubfileSemanticMask = 0x10004;
constexpr std::uint16_t kSemanticName = 52526;
constexpr std::uint16_t kSemanticInstanceId = 52528;
constexpr std::uint16_t kMaskSubArea = 52536;

// The name, a single sample per pixel and readable data are required, and lacking one rejects the
// mask. The sub-area and instance id are optional and are simply left unset.
std::optional<SemanticMask> read_mask(std::span<const std::uint8_t> file, const tiff::Ifd& ifd, bool big) {
    SemanticMask m;
    auto name = ifd.string(kSemanticName);
    if (!name || name->empty()) return std::nullopt;
    m.name = std::move(*name);
    auto layout = ifd.image();
    if (!layout || layout->samples_per_pixel != 1) return std::nullopt;
    m.width = layout->width;
    m.height = layout->height;
    // Tested before read_image so that an oversized mask is never decoded.
    if (m.width * m.height > kMaxMaskPixels) return std::nullopt;
    auto data = tiffraw::read_image(file, *layout, big, tiffraw::Packing::MsbFirst);
    if (!data) return std::nullopt;
    if (const auto* f = std::get_if<raster::PixelBuffer<float>>(&*data)) {
        // Floats are clamped to 0..1 and scaled, so 0.5 becomes 32768. Infinities and NaN become
        // 0, because converting NaN to an integer is undefined.
        for (float v : *f)
            m.samples.push_back(std::isfinite(v) ? static_cast<std::uint16_t>(
                                                       std::round(std::clamp(v, 0.0f, 1.0f) * 65535.0f))
                                                 : 0);
    } else {
        const auto& u = std::get<raster::PixelBuffer<std::uint16_t>>(*data);
        const unsigned b = layout->bits_per_sample.empty() ? 0 : layout->bits_per_sample[0];
        if (b == 16) {
            m.samples.assign(u.begin(), u.end());
        } else if (b >= 1 && b < 16) {
            // Stretches b-bit values to the full 16-bit range: at 8 bits, 128 becomes 128 / 255 ×
            // 65535 = 32896.
            const float top = static_cast<float>((1u << b) - 1);
            for (std::uint16_t v : u)
                m.samples.push_back(static_cast<std::uint16_t>(
                    std::min(std::round(static_cast<float>(v) / top * 65535.0f), 65535.0f)));
        } else {
            return std::nullopt;
        }
    }
    if (m.samples.size() != m.width * m.height) return std::nullopt;
    if (auto a = ifd.u64s(kMaskSubArea); a && a->size() == 4) {
        // The four values are taken as top, left, full width and full height. An area that does
        // not enclose the mask is ignored, and the mask is then treated as covering the whole
        // image. The UINT32_MAX tests keep the casts below from cutting off high bits.
        const std::uint64_t top = (*a)[0], left = (*a)[1], fw = (*a)[2], fh = (*a)[3];
        if (fw != 0 && fh != 0 && fw <= UINT32_MAX && fh <= UINT32_MAX && left + m.width <= fw &&
            top + m.height <= fh)
            m.sub_area = SubArea{static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(left),
                                 static_cast<std::uint32_t>(fw), static_cast<std::uint32_t>(fh)};
    }
    if (auto id = ifd.string(kSemanticInstanceId); id && !id->empty()) m.instance_id = std::move(*id);
    return m;
}

}  // namespace

// A file that does not parse, or a mask that cannot be read, adds nothing to the result and raises
// no error. Either of the two tags is enough to mark a directory as a mask.
std::vector<SemanticMask> semantic_masks(std::span<const std::uint8_t> file) {
    std::vector<SemanticMask> out;
    auto t = tiff::Tiff::parse(file);
    if (!t) return out;
    std::size_t looked = 0;
    for (const tiff::Ifd* ifd : t->all_ifds()) {
        const bool mask = ifd->u16(tiff::tag::kPhotometricInterpretation) == kPhotometricSemanticMask ||
                          ifd->u32(tiff::tag::kNewSubfileType) == kSubfileSemanticMask;
        if (!mask) continue;
        // Counts candidates, including those read_mask rejects, so the work stays bounded even
        // when none of them is usable.
        if (looked++ == kMaxMaskIfds) break;
        if (auto m = read_mask(file, *ifd, t->order == tiff::ByteOrder::Big)) out.push_back(std::move(*m));
    }
    return out;
}

// Takes a position on the full mask grid, moves it into the sub-area and blends the four nearest
// samples into a value from 0 to 1. Positions outside the stored mask give 0.
float SemanticMask::value_at(double x, double y) const {
    if (width == 0 || height == 0) return 0.0f;
    if (sub_area) {
        x -= sub_area->left;
        y -= sub_area->top;
    }
    if (x < 0 || y < 0 || x > static_cast<double>(width) || y > static_cast<double>(height)) return 0.0f;
    // Sample centres lie at half units, so x = 0.5 is exactly sample 0, and x = 2.0 gives fx =
    // 1.5, halfway between samples 1 and 2.
    const double fx = std::max(x - 0.5, 0.0), fy = std::max(y - 0.5, 0.0);
    const std::uint64_t ix = static_cast<std::uint64_t>(fx), iy = static_cast<std::uint64_t>(fy);
    // At the right and bottom edges both neighbours collapse onto the last sample.
    const std::uint64_t x0 = std::min(ix, width - 1), x1 = std::min(ix + 1, width - 1);
    const std::uint64_t y0 = std::min(iy, height - 1), y1 = std::min(iy + 1, height - 1);
    auto s = [&](std::uint64_t xx, std::uint64_t yy) {
        const std::uint64_t i = yy * width + xx;
        return i < samples.size() ? static_cast<float>(samples[i]) / 65535.0f : 0.0f;
    };
    const float wx = static_cast<float>(fx - static_cast<double>(ix)),
                wy = static_cast<float>(fy - static_cast<double>(iy));
    const float top = s(x0, y0) + (s(x1, y0) - s(x0, y0)) * wx;
    const float bottom = s(x0, y1) + (s(x1, y1) - s(x0, y1)) * wx;
    return top + (bottom - top) * wy;
}

// Resamples the part of the mask under a crop of an fw × fh image, at the mask's own resolution.
// With fw = 4000 and a full mask width of 1000, a crop 2000 wide gives 500 columns.
std::optional<raster::Image<std::uint8_t>> SemanticMask::developed(std::size_t fw, std::size_t fh,
                                                                   std::size_t x, std::size_t y,
                                                                   std::size_t w, std::size_t h) const {
    const std::size_t x0 = std::min(x, fw), y0 = std::min(y, fh);
    const std::size_t ww = std::min(w, fw - x0), hh = std::min(h, fh - y0);
    if (ww == 0 || hh == 0 || width == 0 || height == 0) return std::nullopt;
    const double full_w = sub_area ? sub_area->full_width : static_cast<double>(width);
    const double full_h = sub_area ? sub_area->full_height : static_cast<double>(height);
    // The early return has already excluded fw and fh of zero, since ww and hh would then be zero
    // too.
    const double sx = full_w / static_cast<double>(fw), sy = full_h / static_cast<double>(fh);
    const double cap_w = std::max(static_cast<double>(width), full_w),
                 cap_h = std::max(static_cast<double>(height), full_h);
    std::uint64_t ow = static_cast<std::uint64_t>(std::min(std::round(static_cast<double>(ww) * sx), cap_w));
    std::uint64_t oh = static_cast<std::uint64_t>(std::min(std::round(static_cast<double>(hh) * sy), cap_h));
    // A tiny crop can round to zero, and ow and oh are divisors below.
    if (ow == 0) ow = 1;
    if (oh == 0) oh = 1;
    if (oh > kMaxMaskPixels / ow) return std::nullopt;
    raster::Image<std::uint8_t> out(ow, oh);
    raster::par_rows(out.pixels.span(), ow, [&](std::size_t r, std::span<std::uint8_t> row) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Maps the centre of an output pixel back to the image. With ww = 2000, ow = 500 and
            // x0 = 0, column 0 lands at X = 2, and scaling by sx = 0.25 gives 0.5, the centre of
            // mask sample 0.
            const double X = static_cast<double>(x0) + (static_cast<double>(c) + 0.5) *
                                                           static_cast<double>(ww) / static_cast<double>(ow);
            const double Y = static_cast<double>(y0) + (static_cast<double>(r) + 0.5) *
                                                           static_cast<double>(hh) / static_cast<double>(oh);
            const float v = std::round(value_at(X * sx, Y * sy) * 255.0f);
            row[c] = static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
        }
    });
    return out;
}

}  // namespace vm::raw::semantic
