/*
 * Turns the sample buffers of the decoders into linear float RGB, and that into working-space or
 * 8-bit sRGB pixels. A decision step looks at colour model, sample type and metadata and names the
 * treatment; the finishing step carries it out, undoes premultiplied alpha, shrinks the image if
 * asked and fills the result. The result keeps its linear pixels together with the space that
 * describes them, and both output conversions build their matrix from that space, so the two must
 * change together. A row converter takes 8-bit samples straight to sRGB bytes through tables,
 * sharing the encoding helper of the whole-image path.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <codecs/convert.hpp>
#include <codecs/exif_summary.hpp>
#include <codecs/icc.hpp>
#include <codecs/memory_gate.hpp>
#include <color/transfer.hpp>
#include <cstring>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vm::codecs::convert {

namespace {

using raster::GrayF;
using raster::RgbF;

constexpr double kBoxFilterRatio = 2.0;

template <class T>
float unit(T v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return static_cast<float>(v) / 255.0f;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return static_cast<float>(v) / 65535.0f;
    } else {
        // Float samples pass unchanged and may lie outside 0…1 or be NaN, so callers that need the
        // range clamp the result themselves.
        return v;
    }
}

std::size_t sample_count(const Raw& r) {
    return std::visit([](const auto& v) { return v.size(); }, r);
}

bool all_equal(const std::array<Trc, 3>& c) {
    return c[0] == c[1] && c[1] == c[2];
}

raster::Image<GrayF> alpha_plane(const Buf& buf, std::size_t stride) {
    auto out = raster::Image<GrayF>::uninitialized(buf.width, buf.height);
    std::visit(
        [&](const auto& s) {
            raster::par_rows(out.pixels.span(), buf.width, [&](std::size_t y, std::span<GrayF> row) {
                // Alpha is the last of the `stride` samples of a pixel: with stride 4, pixel 2 of
                // the first row reads sample 3 + 2 × 4 = 11.
                const std::size_t base = y * buf.width * stride + stride - 1;
                for (std::size_t x = 0; x < row.size(); ++x)
                    row[x] = std::clamp(unit(s[base + x * stride]), 0.0f, 1.0f);
            });
        },
        buf.samples);
    return out;
}

Image3 through_cms(const std::vector<std::array<float, 3>>& rgb, std::size_t w, std::size_t h) {
    auto out = Image3::uninitialized(w, h);
    raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
        const std::size_t base = y * w;
        for (std::size_t x = 0; x < row.size(); ++x) {
            const auto& p = rgb[base + x];
            row[x] = {p[0], p[1], p[2]};
        }
    });
    return out;
}

// Describes what the colour-management library returns: already linear Rec.2020, hence no curves.
// The name also lets to_working leave out its matrix.
SourceSpace managed_space() {
    SourceSpace s = SourceSpace::from_named(NamedSpace::Rec2020, SpaceOrigin::Managed);
    s.trc.reset();
    return s;
}

SourceSpace srgb_with(SpaceOrigin origin) {
    return SourceSpace::from_named(NamedSpace::Srgb, origin);
}

}  // namespace

std::size_t channels(ColourModel m) {
    switch (m) {
        case ColourModel::Gray:
            return 1;
        case ColourModel::Rgb:
            return 3;
        case ColourModel::Cmyk:
            return 4;
    }
    return 3;
}

Result<void> check_size(Format format, std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
    if (width == 0 || height == 0) return base::unexpected(Error::malformed(format, "zero dimension"));
    std::uint64_t n = 0;
    // A product that does not fit is replaced by the largest value. Otherwise 2^33 × 2^33 would
    // wrap to 0 and pass the limit.
    if (__builtin_mul_overflow(width, height, &n)) n = UINT64_MAX;
    if (n > max_pixels) return base::unexpected(Error::too_large(width, height));
    return {};
}

Result<void> check_decode_size(Format format, std::uint64_t width, std::uint64_t height,
                               std::uint64_t max_pixels) {
    if (auto c = check_size(format, width, height, max_pixels); !c) return c;
    // Asked last, once the sides are known to be nonzero and within the pixel limit. A refusal
    // gives the same error as the limit, so callers cannot tell the two apart.
    if (!gate_allows(width, height)) return base::unexpected(Error::too_large(width, height));
    return {};
}

// Plain conversion without a profile: each ink and black multiply as light that is let through,
// and the product is taken as an sRGB-encoded value and linearised. Inputs are 0…1 with 1 as full
// ink; no cyan under half black leaves 0.5, which becomes about 0.214 linear red.
RgbF cmyk(float c, float m, float y, float k) {
    const auto dec = [](float x) {
        return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
    };
    return {dec((1.0f - c) * (1.0f - k)), dec((1.0f - m) * (1.0f - k)), dec((1.0f - y) * (1.0f - k))};
}

// Applies the transfer curves only; the primaries stay those of the source, and a matrix is
// applied later from the space. Grey reads the second curve and repeats its result in all three
// channels. The buffer must hold width × height × stride samples, which finish checks beforehand.
Image3 linearize(const Buf& buf, std::size_t stride, const std::array<Trc, 3>& curves) {
    auto out = Image3::uninitialized(buf.width, buf.height);
    const bool gray = buf.model == ColourModel::Gray;
    const std::size_t w = buf.width;
    std::visit(
        [&](const auto& s) {
            using T = typename std::remove_cvref_t<decltype(s)>::value_type;
            if constexpr (std::is_same_v<T, float>) {
                const bool identity = gray ? Trc::is_identity(curves[1])
                                           : (Trc::is_identity(curves[0]) && Trc::is_identity(curves[1]) &&
                                              Trc::is_identity(curves[2]));
                const auto f = [&](int k, float v) {
                    // Infinite and NaN samples become 0 before the curve, even when the curve is
                    // the identity, so they cannot spread through resampling or a matrix.
                    if (!std::isfinite(v)) v = 0.0f;
                    return identity ? v : Trc::to_linear(curves[k], v);
                };
                raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
                    const float* p = s.data() + y * w * stride;
                    for (std::size_t x = 0; x < row.size(); ++x, p += stride) {
                        if (gray) {
                            const float g = f(1, p[0]);
                            row[x] = {g, g, g};
                        } else {
                            row[x] = {f(0, p[0]), f(1, p[1]), f(2, p[2])};
                        }
                    }
                });
            } else {
                constexpr bool is8 = std::is_same_v<T, std::uint8_t>;
                std::array<std::vector<float>, 3> lut;
                // A 16-bit table takes 65536 curve evaluations, so equal curves share one; three
                // 8-bit tables need only 768, and there the comparison is left out for colour
                // images. The pointers below all aim at the first table when it is shared.
                const bool one = gray || (!is8 && all_equal(curves));
                if (one) {
                    lut[0] = is8 ? Trc::lut8(curves[gray ? 1 : 0]) : Trc::lut16(curves[gray ? 1 : 0]);
                } else {
                    for (int k = 0; k < 3; ++k) lut[k] = is8 ? Trc::lut8(curves[k]) : Trc::lut16(curves[k]);
                }
                const float* l0 = lut[0].data();
                const float* l1 = one ? l0 : lut[1].data();
                const float* l2 = one ? l0 : lut[2].data();
                raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
                    const T* p = s.data() + y * w * stride;
                    for (std::size_t x = 0; x < row.size(); ++x, p += stride) {
                        if (gray) {
                            const float g = l0[p[0]];
                            row[x] = {g, g, g};
                        } else {
                            row[x] = {l0[p[0]], l1[p[1]], l2[p[2]]};
                        }
                    }
                });
            }
        },
        buf.samples);
    return out;
}

// For samples that the metadata declares linear already: integers are scaled to 0…1, while floats
// are copied as they are, without clamping and without replacing non-finite values.
Image3 to_rgb_passthrough(const Buf& buf, std::size_t stride) {
    auto out = Image3::uninitialized(buf.width, buf.height);
    const bool gray = buf.model == ColourModel::Gray;
    const std::size_t w = buf.width;
    std::visit(
        [&](const auto& s) {
            raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<RgbF> row) {
                const auto* p = s.data() + y * w * stride;
                for (std::size_t x = 0; x < row.size(); ++x, p += stride) {
                    if (gray) {
                        const float g = unit(p[0]);
                        row[x] = {g, g, g};
                    } else {
                        row[x] = {unit(p[0]), unit(p[1]), unit(p[2])};
                    }
                }
            });
        },
        buf.samples);
    return out;
}

// Packs the first `n` samples of each pixel tightly, leaving out alpha, as the colour-management
// call expects them. With stride 4 and n = 3, the second pixel is read from samples 4 to 6 and
// written to 3 to 5. `n` must not exceed the stride.
std::vector<float> device_samples(const Buf& buf, std::size_t stride, std::size_t n) {
    const std::size_t pixels = buf.width * buf.height;
    std::vector<float> out(pixels * n);
    std::visit(
        [&](const auto& s) {
            raster::par_rows(std::span<float>(out), buf.width * n, [&](std::size_t y, std::span<float> row) {
                const auto* p = s.data() + y * buf.width * stride;
                for (std::size_t x = 0; x < row.size() / n; ++x, p += stride)
                    for (std::size_t k = 0; k < n; ++k) row[x * n + k] = std::clamp(unit(p[k]), 0.0f, 1.0f);
            });
        },
        buf.samples);
    return out;
}

// Decides only and touches no sample. A declared linear space wins over everything, then CMYK
// takes its own branch; otherwise an embedded profile comes before a space declared by the
// container, which comes before the EXIF Adobe RGB marking, and sRGB is assumed last. `transform`
// means that the library may be tried, not that it will succeed, so the space and, outside CMYK,
// the curves set here must also suit the fallback.
ColourRoad colour_road(ColourModel model, bool float_samples, const Meta& meta) {
    ColourRoad road;
    const Trc s = Trc::srgb();
    const std::array<Trc, 3> srgb_curves{s, s, s};
    // The decision when a profile is present but cannot be used.
    const auto unusable = [&] {
        road.kind = ColourRoad::Kind::Curves;
        road.space = srgb_with(SpaceOrigin::ProfileUnusable);
        road.curves = srgb_curves;
    };
    if (meta.linear) {
        road.kind = ColourRoad::Kind::Passthrough;
        road.space = *meta.linear;
        return road;
    }
    // nullopt: no profile; an engaged optional holding nullopt: a profile the library could not read.
    std::optional<std::optional<icc::IccInfo>> profile;
    if (meta.icc) profile = icc::parse(*meta.icc);
    const bool gray = model == ColourModel::Gray;
    if (model == ColourModel::Cmyk) {
        road.kind = ColourRoad::Kind::Cmyk;
        road.transform = profile && *profile && (**profile).colour == icc::ProfileColour::Cmyk;
        // Describes the result of the plain formula in cmyk. When the library transform succeeds,
        // finish replaces this space with the managed one.
        road.space = srgb_with(profile ? SpaceOrigin::ProfileUnusable : SpaceOrigin::UncalibratedCmyk);
    } else if (!profile) {
        if (meta.declared) {
            road.space = *meta.declared;
            road.curves = road.space.trc.value_or(srgb_curves);
        } else {
            const bool adobe = meta.exif && exif::summarize(*meta.exif).adobe_rgb;
            road.space = adobe ? SourceSpace::from_named(NamedSpace::AdobeRgb, SpaceOrigin::Declared)
                               : srgb_with(SpaceOrigin::Assumed);
            // Float samples without a profile or declared space are taken as linear, whatever
            // curve the chosen space has; its primaries are kept, also for Adobe RGB.
            if (float_samples)
                road.space.trc = std::array<Trc, 3>{Trc::linear(), Trc::linear(), Trc::linear()};
            road.curves = *road.space.trc;
        }
    } else if (!*profile) {
        unusable();
    } else {
        const icc::IccInfo& info = **profile;
        if (const auto* m = std::get_if<icc::MatrixTrc>(&info.kind)) {
            road.curves = m->curves;
            // A grey image under an RGB profile uses the green curve for all channels. The road's
            // own curves may still differ from each other, but linearize reads only the second one
            // for grey, so pixels and recorded space agree.
            road.space.trc = gray ? std::array<Trc, 3>{m->curves[1], m->curves[1], m->curves[1]} : m->curves;
            road.space.to_pcs = m->matrix;
            road.space.named = info.named;
            road.space.origin = SpaceOrigin::Profile;
        } else if (const auto* g = std::get_if<icc::GrayTrc>(&info.kind)) {
            if (gray) {
                // Equal channels are neutral under the sRGB primaries, so only the curve has to
                // come from the grey profile. For a colour image such a profile says nothing about
                // the primaries and is treated as unusable.
                road.space = srgb_with(SpaceOrigin::Profile);
                road.space.trc = std::array<Trc, 3>{g->curve, g->curve, g->curve};
                road.curves = *road.space.trc;
            } else {
                unusable();
            }
        } else {
            // Must run before the kind is set, because it sets the kind to Curves itself. It
            // leaves the sRGB curves and space in place, which finish uses when the transform is
            // not allowed or fails.
            unusable();
            road.kind = ColourRoad::Kind::Cms;
            road.transform = (info.colour == icc::ProfileColour::Rgb && !gray) ||
                             (info.colour == icc::ProfileColour::Gray && gray);
        }
    }
    return road;
}

// Takes the buffer by value so that it can free the samples halfway. The order of the steps
// matters: alpha and colours are read before the samples go, and premultiplication is undone while
// both planes still have their full size.
Result<Decoded> finish(Format format, Buf buf, Meta meta, std::uint32_t source_width,
                       std::uint32_t source_height, const DecodeOptions& options) {
    const std::size_t stride = buf.stride();
    std::uint64_t need = 0;
    // Everything below indexes the samples without checks, so a short buffer has to be refused
    // here. A 2 × 2 image with stride 4 needs 16 samples; a longer buffer is accepted. Each
    // product is tested for overflow, since a wrapped one would look small enough.
    if (buf.width == 0 || buf.height == 0 ||
        __builtin_mul_overflow(std::uint64_t{buf.width}, buf.height, &need) ||
        __builtin_mul_overflow(need, std::uint64_t{stride}, &need) || sample_count(buf.samples) < need)
        return base::unexpected(Error::malformed(format, "sample buffer too short"));
    if (buf.width > UINT32_MAX || buf.height > UINT32_MAX)
        return base::unexpected(Error::too_large(buf.width, buf.height));

    std::optional<raster::Image<GrayF>> alpha;
    if (buf.alpha) alpha = alpha_plane(buf, stride);

    const bool is_float = std::holds_alternative<std::vector<float>>(buf.samples);
    const bool gray = buf.model == ColourModel::Gray;
    const ColourRoad road = colour_road(buf.model, is_float, meta);
    // A copy, because a successful library transform changes the space of the pixels to linear
    // Rec.2020 and the recorded space has to follow.
    SourceSpace space = road.space;
    Image3 pixels;
    switch (road.kind) {
        case ColourRoad::Kind::Passthrough:
            pixels = to_rgb_passthrough(buf, stride);
            break;
        case ColourRoad::Kind::Curves:
            pixels = linearize(buf, stride, road.curves);
            break;
        case ColourRoad::Kind::Cms: {
            std::optional<std::vector<std::array<float, 3>>> rgb;
            if (road.transform) {
                const int n = gray ? 1 : 3;
                rgb = icc::cms_to_linear_rec2020(*meta.icc, device_samples(buf, stride, n), n);
            }
            if (rgb) {
                pixels = through_cms(*rgb, buf.width, buf.height);
                space = managed_space();
            } else {
                // The library was not tried or gave nothing: the pixels go through the fallback
                // curves, and the space keeps the origin that marks the profile as unusable.
                pixels = linearize(buf, stride, road.curves);
            }
            break;
        }
        case ColourRoad::Kind::Cmyk: {
            // Made before the choice because both ways read them: the library as its input, the
            // plain formula as clamped ink amounts with any alpha sample already dropped.
            const std::vector<float> s = device_samples(buf, stride, 4);
            std::optional<std::vector<std::array<float, 3>>> rgb;
            if (road.transform) rgb = icc::cms_to_linear_rec2020(*meta.icc, s, 4);
            if (rgb) {
                pixels = through_cms(*rgb, buf.width, buf.height);
                space = managed_space();
            } else {
                pixels = Image3::uninitialized(buf.width, buf.height);
                raster::par_rows(pixels.pixels.span(), buf.width, [&](std::size_t y, std::span<RgbF> row) {
                    const float* p = s.data() + y * buf.width * 4;
                    for (std::size_t x = 0; x < row.size(); ++x, p += 4)
                        row[x] = cmyk(p[0], p[1], p[2], p[3]);
                });
            }
            break;
        }
    }
    // The samples are no longer needed: release them before the fit allocates.
    const bool float_samples = is_float;
    buf.samples = Raw{};

    // Divides the linear colours by alpha: 0.2 at alpha 0.5 becomes 0.4. Pixels with alpha 0 are
    // left alone, which avoids a division by zero.
    if (alpha && buf.premultiplied) {
        const auto& a = alpha->pixels;
        raster::par_rows(pixels.pixels.span(), buf.width, [&](std::size_t y, std::span<RgbF> row) {
            const float* ap = a.data() + y * buf.width;
            for (std::size_t x = 0; x < row.size(); ++x)
                if (ap[x] > 0.0f) row[x] = {row[x].r / ap[x], row[x].g / ap[x], row[x].b / ap[x]};
        });
    }

    std::uint16_t orientation = 1;
    // An orientation given by the decoder wins over EXIF, and one outside 1 to 8 counts as 1
    // without a look at EXIF. The value is only recorded here; the pixels are not turned.
    if (meta.orientation) {
        orientation = (*meta.orientation >= 1 && *meta.orientation <= 8) ? *meta.orientation : 1;
    } else if (meta.exif) {
        orientation = exif::summarize(*meta.exif).orientation.value_or(1);
    }

    if (options.fit && options.fit->first > 0 && options.fit->second > 0) {
        const auto [fw, fh] = *options.fit;
        // Only shrinks; an image that already fits the box, or a box with a zero side, leaves the
        // pixels as they are. 4000 × 3000 into 1000 × 1000 has the ratio max(4, 3) = 4 and uses
        // the box filter, while 1500 × 1000 has 1.5 and uses the cubic one. Alpha gets the same
        // box and filter so that it keeps matching the pixels.
        if (pixels.width > fw || pixels.height > fh) {
            const double r =
                std::max(static_cast<double>(pixels.width) / fw, static_cast<double>(pixels.height) / fh);
            const auto filter = r >= kBoxFilterRatio ? raster::resample::ResampleFilter::Box
                                                     : raster::resample::ResampleFilter::Cubic;
            pixels = raster::resample::fit(pixels, fw, fh, filter);
            if (alpha) alpha = raster::resample::fit(*alpha, fw, fh, filter);
        }
    }

    Decoded d;
    d.width = static_cast<std::uint32_t>(pixels.width);
    d.height = static_cast<std::uint32_t>(pixels.height);
    d.pixels = std::move(pixels);
    d.has_alpha = alpha.has_value();
    d.alpha = std::move(alpha);
    d.exif = std::move(meta.exif);
    d.xmp = std::move(meta.xmp);
    d.icc = std::move(meta.icc);
    d.space = std::move(space);
    // The source size is the caller's, whereas width and height above are those after the fit; the
    // two differ for a reduced image.
    d.source_width = source_width;
    d.source_height = source_height;
    d.orientation = orientation;
    d.float_samples = float_samples;
    d.gray = gray;
    d.cmyk = buf.model == ColourModel::Cmyk;
    d.format = format;
    d.bit_depth = buf.bit_depth;
    return d;
}

}  // namespace vm::codecs::convert

namespace vm::codecs {

namespace {

raster::RgbF working_of(const std::array<float, 9>& m, const raster::RgbF& p) {
    return {m[0] * p.r + m[1] * p.g + m[2] * p.b, m[3] * p.r + m[4] * p.g + m[5] * p.b,
            m[6] * p.r + m[7] * p.g + m[8] * p.b};
}

}  // namespace

raster::Image<raster::RgbF> Decoded::to_working(const Decoded& d) {
    // Copies just the three members that the other overload reads, which spares the metadata
    // blocks. The move at the end is essential: passing `copy` as an lvalue would select this
    // overload again and recurse without end.
    Decoded copy;
    copy.pixels = d.pixels;
    copy.alpha = d.alpha;
    copy.space = d.space;
    return to_working(std::move(copy));
}

raster::Image<raster::RgbF> Decoded::to_working(Decoded&& d) {
    raster::Image<raster::RgbF> out = std::move(d.pixels);
    const bool named = d.space.named == NamedSpace::Rec2020;
    const auto m = named ? std::array<float, 9>{}
                         : color::Mat3::to_f32(SourceSpace::to_space(d.space, color::spaces::rec2020));
    const float* alpha = d.alpha ? d.alpha->pixels.data() : nullptr;
    raster::par_rows(out, [&](std::size_t y, std::span<raster::RgbF> row) {
        const float* a = alpha ? alpha + y * row.size() : nullptr;
        for (std::size_t x = 0; x < row.size(); ++x) {
            raster::RgbF& p = row[x];
            // Transparent pixels show the white they lie on, not the colours stored under them.
            if (a) {
                const float k = std::clamp(a[x], 0.0f, 1.0f);
                p = {p.r * k + (1.0f - k), p.g * k + (1.0f - k), p.b * k + (1.0f - k)};
            }
            if (!named) p = working_of(m, p);
        }
    });
    return out;
}

namespace {

// The last index of the square-root-indexed sRGB encoding table, and the largest byte.
constexpr float kEncodeSteps = 16383.0f;
constexpr int kEncodeSteps_i = 16383;
constexpr float kByteMax = 255.0f;

// std::lround of a value in 0 … 2^23, inline: truncate, then one up from a fraction of a half or more
// (the fraction is exact).
inline int round_non_negative(float s) {
    const int t = static_cast<int>(s);
    return t + (s - static_cast<float>(t) >= 0.5f ? 1 : 0);
}

// v clamped to 0…1, NaN as 0 (where std::lround of a NaN gave a byte of 0).
inline float unit_or_zero(float v) {
    return v == v ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// Pixels whose samples go to table indices together.
constexpr std::size_t kEncodeRun = 256;

// The encoding-table index of a linear value: round(√v × 16383) of v clamped to 0…1 (NaN as 0).
inline std::int32_t encode_index(float v) {
    // The square root gives dark values finer steps than an even division would. For 0.25 the
    // product is 0.5 × 16383 = 8191.5, which rounds to index 8192; the minimum keeps the index
    // inside the table.
    return std::min(round_non_negative(std::sqrt(unit_or_zero(v)) * kEncodeSteps), kEncodeSteps_i);
}

// encode_index of n values, four at a time where the processor has SSE2 (the same operations, so the
// same indices).
void encode_indices(const float* v, std::size_t n, std::int32_t* out) {
    std::size_t k = 0;
#if defined(__SSE2__)
    using F4 = float __attribute__((vector_size(16)));
    using I4 = std::int32_t __attribute__((vector_size(16)));
    for (; k + 4 <= n; k += 4) {
        F4 x;
        std::memcpy(&x, v + k, sizeof x);
        x = x > 0.0f ? x : 0.0f;  // NaN as 0
        x = x < 1.0f ? x : 1.0f;
        const F4 s = F4(_mm_sqrt_ps(__m128(x))) * kEncodeSteps;
        I4 i = __builtin_convertvector(s, I4);
        i -= s - __builtin_convertvector(i, F4) >= 0.5f;  // a true comparison lane is −1
        i = i < kEncodeSteps_i ? i : kEncodeSteps_i;
        std::memcpy(out + k, &i, sizeof i);
    }
#endif
    // Handles what is left after the groups of four, such as the last 2 of 10 values, and all
    // values where SSE2 is absent.
    for (; k < n; ++k) out[k] = encode_index(v[k]);
}

// A run of at most kEncodeRun pixels to bytes: the matrix m unless `skip`, the table indices, then the
// bytes; the alpha byte from `a` when given, else 255.
void encode_run(const raster::RgbF* src, std::size_t n, const float* a, bool skip,
                const std::array<float, 9>& m, raster::Rgba8* out) {
    // These fixed buffers are why `n` must not exceed kEncodeRun; nothing here checks it.
    std::array<float, 3 * kEncodeRun> mixed;
    std::array<std::int32_t, 3 * kEncodeRun> index;
    const auto& lut = color::transfer::enc_lut();
    // Views the pixels as a flat row of floats, three per pixel, so that without a matrix the
    // source is read directly and not copied.
    const float* values = reinterpret_cast<const float*>(src);
    if (!skip) {
        for (std::size_t x = 0; x < n; ++x) {
            const raster::RgbF p = src[x];
            mixed[3 * x] = m[0] * p.r + m[1] * p.g + m[2] * p.b;
            mixed[3 * x + 1] = m[3] * p.r + m[4] * p.g + m[5] * p.b;
            mixed[3 * x + 2] = m[6] * p.r + m[7] * p.g + m[8] * p.b;
        }
        values = mixed.data();
    }
    encode_indices(values, 3 * n, index.data());
    for (std::size_t x = 0; x < n; ++x) {
        // Alpha is scaled evenly and does not go through the sRGB table: 0.5 gives 127.5 and
        // rounds to 128.
        const std::uint8_t alpha =
            a ? static_cast<std::uint8_t>(round_non_negative(unit_or_zero(a[x]) * kByteMax)) : 255;
        out[x] = {lut[static_cast<std::size_t>(index[3 * x])],
                  lut[static_cast<std::size_t>(index[3 * x + 1])],
                  lut[static_cast<std::size_t>(index[3 * x + 2])], alpha};
    }
}

}  // namespace

// Unlike to_working, this keeps alpha as a channel and does not blend the colours with it. Values
// outside the sRGB range are clamped only after the matrix, when the table index is made.
raster::Image<raster::Rgba8> Decoded::to_srgb8(const Decoded& d) {
    const color::Mat3 mat = SourceSpace::to_space(d.space, color::spaces::srgb);
    const bool skip = mat == color::Mat3::identity();
    const auto m = color::Mat3::to_f32(mat);
    auto out = raster::Image<raster::Rgba8>::uninitialized(d.pixels.width, d.pixels.height);
    const std::size_t w = d.pixels.width;
    raster::par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<raster::Rgba8> row) {
        const raster::RgbF* src = d.pixels.pixels.data() + y * w;
        const float* a = d.alpha ? d.alpha->pixels.data() + y * w : nullptr;
        // Splits each row to respect the buffer size of encode_run: 600 pixels go as 256, 256 and
        // 88.
        for (std::size_t x0 = 0; x0 < row.size(); x0 += kEncodeRun)
            encode_run(src + x0, std::min(kEncodeRun, row.size() - x0), a ? a + x0 : nullptr, skip, m,
                       row.data() + x0);
    });
    return out;
}

}  // namespace vm::codecs

namespace vm::codecs::convert {

// Takes only the curves and the space from the road and ignores its kind, so it suits roads whose
// samples would go through linearize. The tables to linear values are always filled; the direct
// byte tables are filled only when no matrix is needed, and convert reads them only then.
Srgb8Rows::Srgb8Rows(const ColourRoad& road, ColourModel model) : gray_(model == ColourModel::Gray) {
    const color::Mat3 mat = SourceSpace::to_space(road.space, color::spaces::srgb);
    skip_ = mat == color::Mat3::identity();
    matrix_ = color::Mat3::to_f32(mat);
    // As linearize reads 8-bit samples: grey through the second curve.
    for (std::size_t k = 0; k < 3; ++k) {
        const std::vector<float> lut = Trc::lut8(road.curves[gray_ ? 1 : k]);
        std::copy_n(lut.begin(), linear_[k].size(), linear_[k].begin());
    }
    if (skip_) {
        // Without a matrix each byte is a function of its own sample: the table of encode_run over all
        // 256 samples of each channel.
        std::array<raster::RgbF, 256> ramp;
        for (std::size_t v = 0; v < ramp.size(); ++v) ramp[v] = {linear_[0][v], linear_[1][v], linear_[2][v]};
        std::array<raster::Rgba8, 256> bytes;
        encode_run(ramp.data(), ramp.size(), nullptr, true, matrix_, bytes.data());
        for (std::size_t v = 0; v < bytes.size(); ++v) {
            byte_[0][v] = bytes[v].r;
            byte_[1][v] = bytes[v].g;
            byte_[2][v] = bytes[v].b;
        }
    }
}

// Expects tightly packed samples, one per pixel for grey and three otherwise, with no alpha sample
// in between. `out` needs room for `width` pixels, and every one is written opaque.
void Srgb8Rows::convert(const std::uint8_t* samples, std::size_t width, raster::Rgba8* out) const {
    constexpr std::uint8_t kOpaque = 255;
    if (skip_) {
        if (gray_) {
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t b = byte_[0][samples[x]];
                out[x] = {b, b, b, kOpaque};
            }
        } else {
            for (std::size_t x = 0; x < width; ++x, samples += 3)
                out[x] = {byte_[0][samples[0]], byte_[1][samples[1]], byte_[2][samples[2]], kOpaque};
        }
        return;
    }
    // With a matrix each output byte depends on all three samples, so the row is linearised run by
    // run and encoded like a whole image. The sample pointer advances across runs, while `x0`
    // places only the output.
    std::array<raster::RgbF, kEncodeRun> run;
    for (std::size_t x0 = 0; x0 < width; x0 += kEncodeRun) {
        const std::size_t n = std::min(kEncodeRun, width - x0);
        if (gray_) {
            for (std::size_t x = 0; x < n; ++x, ++samples) {
                const float g = linear_[0][samples[0]];
                run[x] = {g, g, g};
            }
        } else {
            for (std::size_t x = 0; x < n; ++x, samples += 3)
                run[x] = {linear_[0][samples[0]], linear_[1][samples[1]], linear_[2][samples[2]]};
        }
        encode_run(run.data(), n, nullptr, false, matrix_, out + x0);
    }
}

}  // namespace vm::codecs::convert
