#include "preview/decode.hpp"

#include <fmt/format.h>
#include <oneapi/tbb/parallel_invoke.h>

#include <base/cast.hpp>
#include <chrono>
#include <cmath>
#include <codecs/codecs.hpp>
#include <color/cct.hpp>
#include <cstdio>
#include <cstring>
#include <denoise_core/product.hpp>
#include <pipeline/profile.hpp>
#include <raster/par_rows.hpp>
#include <raster/resample.hpp>
#include <raw/color.hpp>
#include <raw/develop.hpp>
#include <raw/highlight.hpp>
#include <raw/probe.hpp>
#include <raw/profile.hpp>
#include <string_view>
#include <variant>
#include <vector>

#include "finite.hpp"
#include "preview/camera_look.hpp"
#include "preview/embedded.hpp"
#include "preview/mattes.hpp"
#include "preview/memory.hpp"
#include "preview/probe.hpp"
#include "preview/source_facts.hpp"

namespace vm::preview::files {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Highlight threshold and binning clip of the raw path.
constexpr float kClipLevel = 0.99f;
// The camera tone curve is sampled at 32 knots from 2^-12 to 1 and kept below 1.
constexpr int kToneKnots = 32;
constexpr float kToneCeiling = 0.9995f;
constexpr std::uint8_t kBilinear = 0;
constexpr std::uint8_t kAhd = 2;

base::unexpected<std::string> decode_error(std::string text) {
    return base::unexpected<std::string>(std::move(text));
}

using base::saturating_mul;

std::uint64_t edge_of(std::size_t w, std::size_t h) {
    return std::max<std::uint64_t>(w, h);
}

// Frees the caller's file bytes once the decoder no longer needs them (none when they are borrowed).
void free_owned(std::vector<std::uint8_t>* owned) {
    if (owned) std::vector<std::uint8_t>().swap(*owned);
}

LoadResult load_ordinary(Bytes bytes, std::uint64_t max, std::vector<std::uint8_t>* owned) {
    // Reading the budget also holds the decoders' own memory gate to it. The header is read first so
    // that an oversized picture is refused before anything is allocated.
    (void)memory::budget();
    if (auto header = codecs::read_header(bytes); header) {
        if (auto ok = picture_fits_budget(header->width, header->height); !ok)
            return decode_error(ok.error());
    }
    codecs::DecodeOptions options;
    options.max_pixels = codecs::kDefaultMaxPixels;
    const auto m = static_cast<std::uint32_t>(std::min<std::uint64_t>(max, UINT32_MAX));
    options.fit = std::pair{m, m};
    auto decoded = codecs::decode(bytes, options);
    if (!decoded) {
        // The decoder refuses a declared size over its limits (the pixel cap, the budget) before
        // allocating: that is a limit exceeded, like the check above.
        if (decoded.error().kind == codecs::Error::Kind::TooLarge)
            return decode_error(fmt::format("limit exceeded: {}", decoded.error().text()));
        return decode_error(decoded.error().text());
    }
    free_owned(owned);
    const std::uint16_t orientation = decoded->orientation;
    std::optional<std::string> damaged = std::move(decoded->damaged);
    raster::Image<raster::RgbF> picture = codecs::Decoded::to_working(std::move(*decoded));
    decoded = codecs::Decoded{};  // the decoder's planes are no longer needed
    if (edge_of(picture.width, picture.height) > max)
        picture = raster::resample::fit(picture, max, max, raster::resample::ResampleFilter::Cubic);
    if (orientation >= 2 && orientation <= 8)
        picture = picture.oriented(*geom::orientation_from_exif(orientation));
    make_finite(picture);
    Loaded out;
    out.picture = std::move(picture);
    out.info.damaged = std::move(damaged);
    out.finite = true;
    return out;
}

// Removes the lens opcodes from OpcodeList3: their corrections travel as the source's `lens`.
void strip_lens_opcodes(raw::RawImage& raw) {
    auto& list = raw.opcodes.list3;
    std::erase_if(list, [](const raw::Opcode& op) {
        return std::holds_alternative<raw::op::WarpRectilinear>(op) ||
               std::holds_alternative<raw::op::FixVignetteRadial>(op);
    });
}

std::optional<pipeline::CameraTone> profile_tone(const raw::ProfileLook& look) {
    if (!look.tone_curve) return std::nullopt;
    pipeline::CameraTone::Knots knots{};
    for (int j = 0; j < kToneKnots; ++j) {
        const float x = static_cast<float>(std::exp2(12.0 * j / (kToneKnots - 1) - 12.0));
        knots[static_cast<std::size_t>(j)] = {
            x, std::min(raw::profile::eval(*look.tone_curve, x), kToneCeiling)};
    }
    return pipeline::CameraTone::make(knots);
}

[[gnu::always_inline]] inline std::array<float, 3> mul3(const std::array<float, 9>& m,
                                                        const std::array<float, 3>& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// Zero for negative values, not-a-numbers and infinities.
[[gnu::always_inline]] inline float clean(float v) {
    return v > 0.0f && std::isfinite(v) ? v : 0.0f;
}

// Camera RGB to linear Rec.2020: white balance, the camera matrix (with the look's), the profile's
// tables, the baseline exposure, the look's hue and saturation; negatives and non-finite values become 0.
typedef float F4 __attribute__((vector_size(16)));
typedef std::int32_t I4 __attribute__((vector_size(16)));

struct Colour {
    std::array<float, 9> M{};
    std::array<float, 3> wb{};
    float gain = 1.0f;
    std::optional<raw::ProfileTables> tables;
    std::optional<look::HueSat> huesat;

    void apply(std::span<raster::RgbF> row) const {
        if (!tables && !huesat) {
            // The same operations in the same order as below: four pixels at a time, one channel per
            // vector, then one pixel per vector (columns of M) for the rest of the row.
            const F4 zero{0.0f, 0.0f, 0.0f, 0.0f};
            const float big = std::numeric_limits<float>::max();
            const F4 top{big, big, big, big};
            auto splat = [](float v) { return F4{v, v, v, v}; };
            auto clean4 = [&](F4 v) {
                return reinterpret_cast<F4>(reinterpret_cast<I4>(v) & ((v > zero) & (v <= top)));
            };
            static_assert(sizeof(raster::RgbF) == 3 * sizeof(float));
            // Held in registers: the row's stores could otherwise alias the members.
            const F4 w0 = splat(wb[0]), w1 = splat(wb[1]), w2 = splat(wb[2]), g4 = splat(gain);
            const F4 m0 = splat(M[0]), m1 = splat(M[1]), m2 = splat(M[2]), m3 = splat(M[3]), m4 = splat(M[4]),
                     m5 = splat(M[5]), m6 = splat(M[6]), m7 = splat(M[7]), m8 = splat(M[8]);
            std::size_t x = 0;
            float* f = &row.data()->r;
            for (; x + 4 <= row.size(); x += 4, f += 12) {
                F4 a, b, c;  // r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3
                std::memcpy(&a, f, sizeof a);
                std::memcpy(&b, f + 4, sizeof b);
                std::memcpy(&c, f + 8, sizeof c);
                // Each shuffle takes two lanes from its first operand and two from its second.
                const F4 r =
                    __builtin_shufflevector(a, __builtin_shufflevector(b, c, 2, 2, 5, 5), 0, 3, 4, 6);
                const F4 gr = __builtin_shufflevector(__builtin_shufflevector(a, b, 1, 1, 4, 4),
                                                      __builtin_shufflevector(b, c, 3, 3, 6, 6), 0, 2, 4, 6);
                const F4 bl =
                    __builtin_shufflevector(__builtin_shufflevector(a, b, 2, 2, 5, 5), c, 0, 2, 4, 7);
                const F4 vx = w0 * r, vy = w1 * gr, vz = w2 * bl;
                const F4 q0 = clean4((m0 * vx + m1 * vy + m2 * vz) * g4);
                const F4 q1 = clean4((m3 * vx + m4 * vy + m5 * vz) * g4);
                const F4 q2 = clean4((m6 * vx + m7 * vy + m8 * vz) * g4);
                // Back to r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
                a = __builtin_shufflevector(__builtin_shufflevector(q0, q1, 0, 0, 4, 4),
                                            __builtin_shufflevector(q2, q0, 0, 0, 5, 5), 0, 2, 4, 6);
                b = __builtin_shufflevector(__builtin_shufflevector(q1, q2, 1, 1, 5, 5),
                                            __builtin_shufflevector(q0, q1, 2, 2, 6, 6), 0, 2, 4, 6);
                c = __builtin_shufflevector(__builtin_shufflevector(q2, q0, 2, 2, 7, 7),
                                            __builtin_shufflevector(q1, q2, 3, 3, 7, 7), 0, 2, 4, 6);
                std::memcpy(f, &a, sizeof a);
                std::memcpy(f + 4, &b, sizeof b);
                std::memcpy(f + 8, &c, sizeof c);
            }
            const F4 c0{M[0], M[3], M[6], 0.0f}, c1{M[1], M[4], M[7], 0.0f}, c2{M[2], M[5], M[8], 0.0f};
            const F4 w{wb[0], wb[1], wb[2], 0.0f};
            const F4 g{gain, gain, gain, gain};
            for (raster::RgbF& p : row.subspan(x)) {
                const F4 v = F4{p.r, p.g, p.b, 0.0f} * w;
                F4 q = (c0 * v[0] + c1 * v[1] + c2 * v[2]) * g;
                q = reinterpret_cast<F4>(reinterpret_cast<I4>(q) & ((q > zero) & (q <= top)));
                p = {q[0], q[1], q[2]};
            }
            return;
        }
        for (raster::RgbF& p : row) {
            std::array<float, 3> q = mul3(M, {wb[0] * p.r, wb[1] * p.g, wb[2] * p.b});
            if (tables) {
                std::array<float, 3> t = mul3(tables->to_prophoto, q);
                if (tables->hue_sat) t = raw::hsv_apply(*tables->hue_sat, t);
                t = {t[0] * gain, t[1] * gain, t[2] * gain};
                if (tables->look) t = raw::hsv_apply(*tables->look, t);
                q = mul3(tables->from_prophoto, t);
            } else {
                q = {q[0] * gain, q[1] * gain, q[2] * gain};
            }
            if (huesat) q = huesat->apply(q);
            p = {clean(q[0]), clean(q[1]), clean(q[2])};
        }
    }
};

struct Stage {
    const char* name;
    Clock::time_point at;
};

// The denoised picture `spec` names, for a raw image developed `k` times smaller, cut and shrunk like the
// developed picture: none when the file is missing, unreadable, made from another key or of another size.
std::optional<raster::Image<raster::RgbF>> read_denoised(const raw::RawImage& raw, const DenoiseSpec& spec,
                                                         std::uint64_t k) {
    namespace product = denoise_core::product;
    const auto header = product::read_header_at(spec.path);
    const raw::Rect& active = raw.active_area;
    if (!header || header->key != spec.key || header->width != active.width ||
        header->height != active.height)
        return std::nullopt;
    if (auto ok = picture_fits_budget(active.width, active.height); !ok) return std::nullopt;
    if (!raw.opcodes.list3.empty()) {
        auto whole = product::read(spec.path, spec.key, 1);
        if (!whole) return std::nullopt;
        return raw::finish_demosaiced(raw, std::move(*whole));
    }
    const raw::Rect crop = raw::develop_crop(raw, active.width, active.height);
    auto window = product::read_window(
        spec.path, spec.key, product::Window{crop.x, crop.y, crop.width, crop.height}, kClipLevel, k, true);
    if (!window) return std::nullopt;
    return std::move(*window);
}

// What every size of a raw file's picture is developed from: the decoded raw image (its lens opcodes
// stripped), its lens, as-shot white, camera transform, look and mattes.
struct RawStart {
    raw::RawImage raw;
    std::optional<develop::EmbeddedLens> lens;
    raw::color::Xy xy{};
    raw::color::CameraTransform T;
    std::optional<look::CameraLook> look;
    std::shared_ptr<const pipeline::Mattes> mattes;
};

// The raw file decoded, or the reason it cannot be (`PreviewReason` of its error).
base::expected<RawStart, raw::RawError> start_raw(Bytes bytes) {
    auto decoded = raw::decode(bytes);
    if (!decoded) return base::unexpected(std::move(decoded.error()));
    RawStart s;
    s.raw = std::move(*decoded);
    raw::RawImage& raw = s.raw;
    s.lens = embedded_lens(raw.info());
    strip_lens_opcodes(raw);
    s.xy = raw::color::as_shot_white_xy(raw);
    s.T = raw::color::camera_transform(raw, s.xy[0], s.xy[1]);
    // The look fit and the mattes only read the raw image and the bytes: they run side by side.
    tbb::parallel_invoke([&] { s.look = look::fit_preview(raw, bytes, s.T); },
                         [&] { s.mattes = dng_mattes(bytes, raw); });
    return s;
}

// The embedded preview of a raw file the raw component cannot decode, or why there is none.
LoadResult undecodable_raw(Bytes bytes, std::uint64_t max, const raw::RawError& error) {
    const PreviewReason reason = preview_reason(bytes, error);
    if (!reason.usable) return decode_error(reason.text);
    if (auto preview = load_embedded_preview(bytes, max)) return std::move(*preview);
    return decode_error(fmt::format("unsupported raw ({}) without an embedded preview", reason.text));
}

// The picture of a decoded raw file with its long edge at most `max`. `last` frees the sensor samples once
// the picture is developed: no other size is developed from them.
LoadResult develop_raw(RawStart& from, std::uint64_t max, const DenoiseSpec* denoise, bool last) {
    raw::RawImage& raw = from.raw;
    const std::optional<develop::EmbeddedLens>& lens = from.lens;
    const raw::color::Xy& xy = from.xy;
    const raw::color::CameraTransform& T = from.T;
    const std::optional<look::CameraLook>& look = from.look;
    // The profiling line times the stages after the decode, the look fit and the mattes.
    const bool profile = pipeline::profiling();
    const Clock::time_point start = Clock::now();
    std::vector<Stage> stages;

    BinChoice choice = bin_factor(raw, max);
    const raw::Rect crop = raw::develop_crop(raw, raw.width, raw.height);
    std::uint64_t k = choice.bin ? choice.factor : 1;
    if (auto ok = picture_fits_budget(crop.width / k, crop.height / k); !ok) return decode_error(ok.error());
    std::optional<raster::Image<raster::RgbF>> picture;
    bool none_clipped = false;  // known from the development at no cost
    if (choice.bin) {
        auto binned = raw::develop_binned(raw, choice.factor, kClipLevel);
        if (!binned) return decode_error(binned.error().message());
        if (*binned) picture = std::move(**binned);
    }
    if (!picture) {
        k = 1;
        if (auto ok = picture_fits_budget(crop.width, crop.height); !ok) return decode_error(ok.error());
        auto full = raw::develop(raw, max > kBilinearMaxEdge ? kAhd : kBilinear, kClipLevel, none_clipped);
        if (!full) return decode_error(full.error().message());
        picture = std::move(*full);
    }
    std::optional<raster::Image<raster::RgbF>> denoised;
    if (denoise) {
        denoised = read_denoised(raw, *denoise, k);
        if (denoised && (denoised->width != picture->width || denoised->height != picture->height))
            denoised.reset();
    }
    if (last) raw.data = raster::PixelBuffer<std::uint16_t>{};  // the sensor samples are no longer needed

    stages.push_back({"develop", Clock::now()});
    stages.push_back({"transform", Clock::now()});

    Colour colour;
    colour.M = color::Mat3::to_f32(look ? color::Mat3::mul(look->matrix, T.matrix) : T.matrix);
    if (look && look->hue_sat) colour.huesat = look::HueSat::make(*look->hue_sat);
    colour.gain = std::exp2(static_cast<float>(T.baseline_exposure));
    const double w = raw::color::illuminant_weight(raw.color, xy[0], xy[1]);
    colour.tables = raw::ProfileTables::make(raw.color.profile, w);
    colour.wb = T.multipliers;
    const auto orientation =
        geom::orientation_from_exif(raw.orientation + 1).value_or(geom::Orientation::Normal);
    // Each row takes its colour as soon as its highlights are repaired, in the same pass; when profiling,
    // in a pass of its own after the repair (the same operations on the same rows), so that each stage
    // has its own time. The denoised picture takes the same pass, untimed.
    const raw::highlight::RowStep colour_row{&colour, [](void* c, std::size_t, std::span<raster::RgbF> row) {
                                                 static_cast<const Colour*>(c)->apply(row);
                                             }};
    const auto finish = [&](raster::Image<raster::RgbF>& image, bool known_unclipped,
                            std::vector<Stage>* timed) {
        const auto mark = [timed](const char* name) {
            if (timed) timed->push_back({name, Clock::now()});
        };
        if (timed && profile) {
            raw::highlight::reconstruct(image, T.multipliers, kClipLevel, {}, known_unclipped);
            mark("highlights");
            raster::par_rows(image, [&](std::size_t, std::span<raster::RgbF> row) { colour.apply(row); });
            mark("colour");
        } else {
            raw::highlight::reconstruct(image, T.multipliers, kClipLevel, colour_row, known_unclipped);
        }
        if (edge_of(image.width, image.height) > max)
            image = raster::resample::fit(image, max, max, raster::resample::ResampleFilter::Box);
        mark("fit");
        if (orientation != geom::Orientation::Normal) image = image.oriented(orientation);
        mark("orient");
    };
    finish(*picture, none_clipped, &stages);

    if (profile) {
        std::string list;
        Clock::time_point previous = start;
        for (const Stage& s : stages) {
            if (!list.empty()) list += ", ";
            list += fmt::format("{} {:.1f}", s.name,
                                std::chrono::duration<double, std::milli>(s.at - previous).count());
            previous = s.at;
        }
        std::fputs(fmt::format("[profile] raw source {}×{} (max {}, ms after decode): {}\n", picture->width,
                               picture->height, max, list)
                       .c_str(),
                   stderr);
    }
    if (denoised) finish(*denoised, false, nullptr);

    Loaded out;
    out.picture = std::move(*picture);
    out.info = raw_source_info(raw, T, xy, look, lens);
    out.info.mattes = from.mattes;
    out.denoised = std::move(denoised);
    out.finite = true;
    return out;
}

LoadResult load_raw(Bytes bytes, std::uint64_t max, std::vector<std::uint8_t>* owned,
                    const DenoiseSpec* denoise) {
    auto start = start_raw(bytes);
    if (!start) return undecodable_raw(bytes, max, start.error());
    free_owned(owned);
    return develop_raw(*start, max, denoise, true);
}

}  // namespace

pipeline::SourceInfo raw_source_info(const raw::RawImage& raw, const raw::color::CameraTransform& T,
                                     const std::array<double, 2>& xy,
                                     const std::optional<look::CameraLook>& look,
                                     const std::optional<develop::EmbeddedLens>& lens) {
    pipeline::SourceInfo info;
    const color::cct::TempTint tt = color::cct::xy_to_temp_tint(xy[0], xy[1]);
    const bool relative_wb = is_maker_format(raw.format) && T.generic;
    info.lens = lens;
    info.raw = true;
    info.fixed_wb = relative_wb;
    info.as_shot_temp = relative_wb ? 6500.0 : std::round(tt.temp);
    info.as_shot_tint = relative_wb ? 0.0 : std::round(tt.tint);
    if (!look && !relative_wb)
        info.camera_color =
            std::make_shared<const pipeline::CameraColor>(pipeline::CameraColor{raw.color, xy});
    info.camera_tone = look ? std::optional(look->tone) : profile_tone(raw.color.profile);
    if (raw.shortfall) info.damaged = raw::shortfall_text(*raw.shortfall);
    return info;
}

std::uint64_t working_bytes(std::uint64_t width, std::uint64_t height) {
    return saturating_mul(saturating_mul(width, height), sizeof(raster::RgbF));
}

base::expected<void, std::string> picture_fits_budget(std::uint64_t width, std::uint64_t height) {
    // Interactive decodes never wait for the work gate, so this is what keeps one crafted file from asking
    // for many gigabytes.
    const std::uint64_t need = working_bytes(width, height);
    const std::uint64_t budget = memory::budget();
    if (need <= budget) return {};
    return decode_error(memory::over_budget_text(
        fmt::format("limit exceeded: a {}×{} picture", width, height), need, budget));
}

BinChoice bin_factor(const raw::RawImage& raw, std::uint64_t max) {
    const raw::Rect crop = raw.default_crop.clipped(raw.width, raw.height);
    const std::uint64_t L = crop.width >= 2 && crop.height >= 2 ? edge_of(crop.width, crop.height)
                                                                : edge_of(raw.width, raw.height);
    const std::uint64_t T = std::max<std::uint64_t>(1, saturating_mul(9, max) / 10);
    const std::uint64_t Q = std::max<std::uint64_t>(1, saturating_mul(3, max) / 4);
    for (std::size_t f : {8u, 6u, 4u}) {
        if (raw::can_bin(raw, f) && L / f >= T) return {true, f};
    }
    if (raw::can_bin(raw, 3) && (L / 3 >= T || (L / 3 >= Q && !raw::can_bin(raw, 2)))) return {true, 3};
    if (raw::can_bin(raw, 2) && L / 2 >= T) return {true, 2};
    return {false, 2};
}

LoadResult load_bytes_now(Bytes bytes, std::uint64_t max, std::vector<std::uint8_t>* owned,
                          const DenoiseSpec* denoise) {
    if (raw::probe(bytes) == raw::kNotRaw) return load_ordinary(bytes, max, owned);
    return load_raw(bytes, max, owned, denoise);
}

LoadResult load_bytes(Bytes bytes, std::uint64_t max) {
    return load_bytes_now(bytes, max, nullptr);
}

LoadResult load_vec(std::vector<std::uint8_t> bytes, std::uint64_t max) {
    const Bytes view(bytes);
    return load_bytes_now(view, max, &bytes);
}

std::vector<LoadResult> load_vec_sizes(std::vector<std::uint8_t> bytes,
                                       std::span<const std::uint64_t> maxes) {
    std::vector<LoadResult> out;
    out.reserve(maxes.size());
    const Bytes view(bytes);
    if (raw::probe(view) == raw::kNotRaw) {
        for (const std::uint64_t max : maxes) out.push_back(load_ordinary(view, max, nullptr));
        return out;
    }
    auto start = start_raw(view);
    if (!start) {
        for (const std::uint64_t max : maxes) out.push_back(undecodable_raw(view, max, start.error()));
        return out;
    }
    free_owned(&bytes);
    for (std::size_t i = 0; i < maxes.size(); ++i)
        out.push_back(develop_raw(*start, maxes[i], nullptr, i + 1 == maxes.size()));
    return out;
}

LoadResult load_vec_pair(std::vector<std::uint8_t> bytes, std::uint64_t max, const DenoiseSpec& denoise) {
    const Bytes view(bytes);
    return load_bytes_now(view, max, &bytes, &denoise);
}

}  // namespace vm::preview::files
