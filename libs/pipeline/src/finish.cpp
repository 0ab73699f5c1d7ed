#include <algorithm>
#include <array>
#include <cmath>
#include <color/perceptual.hpp>
#include <optional>
#include <pipeline/finish.hpp>
#include <pipeline/pool.hpp>
#include <pipeline/saturate.hpp>
#include <pipeline/smoothstep.hpp>

#include "select.hpp"

namespace vm::pipeline::finish {
namespace {

using V3 = std::array<float, 3>;

inline float Y(const V3& c) {
    return 0.2627f * c[0] + 0.6780f * c[1] + 0.0593f * c[2];
}
inline float Y709(const V3& e) {
    return 0.2126f * e[0] + 0.7152f * e[1] + 0.0722f * e[2];
}
inline V3 mul(const std::array<float, 9>& m, const V3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
inline V3 scale(const V3& v, float s) {
    return {v[0] * s, v[1] * s, v[2] * s};
}
inline float enc(float v) {
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
inline float dec(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
inline float max3(const V3& v) {
    return std::max(v[0], std::max(v[1], v[2]));
}
inline float min3(const V3& v) {
    return std::min(v[0], std::min(v[1], v[2]));
}

// A step that works on one pixel at a time, run over the first n pixels of a block's channel buffers.
template <class Step>
inline void each_pixel(std::size_t n, float* cr, float* cg, float* cb, Step&& step) {
    for (std::size_t i = 0; i < n; ++i) {
        V3 c{cr[i], cg[i], cb[i]};
        step(i, c);
        cr[i] = c[0];
        cg[i] = c[1];
        cb[i] = c[2];
    }
}

// Compression of v towards its luminance under weights w; returns the factor t.
[[gnu::always_inline]] inline float compress(V3& v, const std::array<float, 3>& w) {
    const float yv = clamp01(w[0] * v[0] + w[1] * v[1] + w[2] * v[2]);
    float t = 1.0f;
    for (const float s : v) {
        if (s < 0.0f) t = std::min(t, yv / std::max(yv - s, 1e-9f));
        if (s > 1.0f) t = std::min(t, (1.0f - yv) / std::max(s - yv, 1e-9f));
    }
    if (t < 1.0f)
        for (float& s : v) s = yv + (s - yv) * t;
    return t;
}

bool warn(const V3& v, float t) {
    if (!(t < 0.995f)) return false;
    const float mn = min3(v), mx = max3(v);
    if (!(mx - mn > 0.001f && mx - mn > 0.02f * std::max(std::fabs(mx), 0.001f))) return false;
    return mn < -0.001f || (mx > 1.0f && mn < 1.0f);
}

std::uint32_t hash(std::int32_t i, std::int32_t j, std::uint32_t s) {
    std::uint32_t v = (static_cast<std::uint32_t>(i) * 0x8DA6B343u) ^
                      (static_cast<std::uint32_t>(j) * 0xD8163841u) ^ (s * 0xCB1AB31Fu);
    v ^= v >> 13;
    v *= 0x5BD1E995u;
    v ^= v >> 15;
    return v;
}
float h01(std::int32_t i, std::int32_t j, std::uint32_t s) {
    return static_cast<float>(hash(i, j, s) & 0xFFFFu) / 32768.0f - 1.0f;
}
std::int32_t floor_i32(float v) {
    const float f = std::floor(v);
    if (!(f == f)) return 0;
    if (f <= -2147483648.0f) return INT32_MIN;
    if (f >= 2147483647.0f) return INT32_MAX;
    return static_cast<std::int32_t>(f);
}
// Wrapping neighbour: the hash works in wrapping 32-bit arithmetic.
std::int32_t next(std::int32_t i) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + 1u);
}
float noise(float X, float Yv, std::uint32_t s) {
    const std::int32_t i = floor_i32(X), j = floor_i32(Yv);
    const float fx = X - std::floor(X), fy = Yv - std::floor(Yv);
    const float u = fx * fx * (3.0f - 2.0f * fx), w = fy * fy * (3.0f - 2.0f * fy);
    const float a = h01(i, j, s) + (h01(next(i), j, s) - h01(i, j, s)) * u;
    const float b = h01(i, next(j), s) + (h01(next(i), next(j), s) - h01(i, next(j), s)) * u;
    return a + (b - a) * w;
}

float curve_eval(const color::Lut1& t, float v) {
    const float f = clamp01(v) * 1023.0f;
    const std::size_t j = table_index(f, 1022);
    return t.v[j] + (t.v[j + 1] - t.v[j]) * (f - static_cast<float>(j));
}

// The vignette of display-linear colour d at output pixel (x, y).
[[gnu::always_inline]] inline void vignette(const FinishParams& P, std::uint64_t x, std::uint64_t y, V3& d) {
    const float fw = P.vig_view[2], fh = P.vig_view[3];
    const float u = (P.vig_view[0] + static_cast<float>(x) + 0.5f) / fw * 2.0f - 1.0f;
    const float v = (P.vig_view[1] + static_cast<float>(y) + 0.5f) / fh * 2.0f - 1.0f;
    const float aspect = fw / fh;
    const float sx = 1.0f + (aspect - 1.0f) * P.vig_aspect_mix;
    const float sy = 1.0f + (1.0f / aspect - 1.0f) * P.vig_aspect_mix;
    const float m = std::max(sx, sy);
    const float ax = std::fabs(u * std::max(sx, 1.0f) / m), ay = std::fabs(v * std::max(sy, 1.0f) / m);
    const float p = P.vig_power;
    const float dist = std::pow(std::pow(ax, p) + std::pow(ay, p), 1.0f / p);
    const float t = smoothstep(P.vig_start, P.vig_start + P.vig_width, dist);
    if (t > 0.0f) {
        if (P.vig_amount < 0.0f) {
            float f = 1.0f + P.vig_amount * t;
            if (P.vig_style == 0) f = f + (1.0f - f) * P.vig_hl * smoothstep(0.4f, 1.0f, clamp01(Y(d)));
            d = scale(d, f);
        } else {
            for (float& q : d) q = q + (1.0f - q) * P.vig_amount * t * 0.85f;
        }
    }
}

// The tone curves (and their saturation refinement) on encoded colour e.
[[gnu::always_inline]] inline void curves(const FinishParams& P, V3& e) {
    const V3 e0 = e;
    for (int q = 0; q < 3; ++q) e[q] = curve_eval((*P.curves)[q], e[q]);
    if (P.refine_sat < 1.0f) {
        const float y0 = Y709(e0), y1 = Y709(e);
        const float s0 = (max3(e0) - min3(e0)) / std::max(y0, 1e-4f);
        const float s1 = (max3(e) - min3(e)) / std::max(y1, 1e-4f);
        // (s0 / s1)^(1 − r) falls to 0 with s0: a pixel grey before the curves is grey after them, and
        // a nearly grey one nearly so, with no step between them.
        if (s0 >= 0.0f && s1 > 1e-6f) {
            const float kk = s0 > 0.0f ? clampf(std::pow(s0 / s1, 1.0f - P.refine_sat), 0.0f, 4.0f) : 0.0f;
            for (float& v : e) v = y1 + (v - y1) * kk;
        }
    }
}

// The grain of output pixel (x, y) added to encoded colour e.
[[gnu::always_inline]] inline void grain(const FinishParams& P, std::uint64_t x, std::uint64_t y, V3& e) {
    const geom::Point g = P.grain_affine.apply({static_cast<double>(x) + 0.5, static_cast<double>(y) + 0.5});
    const double W = P.frame_size[0], H = P.frame_size[1], mx = std::max(W, H);
    const float gx = static_cast<float>(g.x * W / mx), gy = static_cast<float>(g.y * H / mx);
    const float sc = static_cast<float>(P.long_side) / P.grain_cell;
    const float ga = noise(gx * sc, gy * sc, P.grain_seed);
    const float gb = noise(2.3f * gx * sc, 2.3f * gy * sc, P.grain_seed ^ 0x55u);
    const float gv = ga * (1.0f - 0.5f * P.grain_rough) + gb * P.grain_rough * 0.7f;
    const float Lm = Y709(e);
    const float add = P.grain_amount * gv * (0.35f + 2.6f * Lm * (1.0f - Lm));
    for (float& v : e) v += add;
}

// The shadow tint of scene-linear colour c, keeping its luminance.
[[gnu::always_inline]] inline void shadow_tint(const FinishParams& P, V3& c) {
    const float y0 = Y(c);
    const float w = 1.0f - smoothstep(-5.0f, -0.5f, std::log2(std::max(y0, 1e-7f) / 0.18f));
    c[1] = c[1] * std::max(1.0f - 0.3f * P.shadow_tint * w, 0.0f);
    c = scale(c, y0 / std::max(Y(c), 1e-9f));
}

// The tone map's chroma gain at mapped value o applied to d.
[[gnu::always_inline]] inline void chroma_gain(const FinishParams& P, float o, V3& d) {
    if (std::isfinite(o)) {
        const float kg = P.tone.chroma_scale(o);
        if (kg != 1.0f)
            for (float& v : d) v = o + (v - o) * kg;
    }
}

struct Context {
    const Prepared& pr;
    const FinishParams& P;
    const std::vector<std::array<float, kMaskTerms>>& terms;
    const std::vector<float>& lut;
    bool exact;
    bool neutral_chroma;  // every chroma gain 1: the gain step changes nothing
    bool neutral_ops;     // the colour operations return their input when no mask adds to them
};

// What the masks add at one pixel: the sums of their local amounts (exposure, temperature, tint,
// contrast, highlights, shadows, whites, blacks, texture, clarity, dehaze, saturation, hue, sharpness,
// noise, moiré, defringe), and the colour of the last mask that tints.
struct LocalTerms {
    std::array<float, 17> L{};
    bool tint = false;
    float tint_a = 0.0f, tint_b = 0.0f, tint_amount = 0.0f;
};

[[gnu::always_inline]] inline void add_mask_terms(const Context& k, std::size_t i, LocalTerms& lt) {
    const Prepared& pr = k.pr;
    const std::size_t nm = std::min(pr.masks.size(), k.terms.size());
    for (std::size_t m = 0; m < nm; ++m) {
        const float a = pr.masks[m].alpha->pixels[i];
        if (!(a > 0.0f)) continue;
        const auto& t = k.terms[m];
        for (std::size_t q = 0; q < 17; ++q) lt.L[q] += a * t[q];
        if (t[17] > 0.0f) {
            lt.tint = true;
            lt.tint_a = t[18];
            lt.tint_b = t[19];
            lt.tint_amount = a * t[20];
        }
    }
}

// Moiré and colour noise: the colour of source pixel `src` moved towards the smoothed chroma by mt.
[[gnu::always_inline]] inline void colour_noise(const Prepared& pr, std::size_t i, const raster::RgbF& src,
                                                float mt, V3& c) {
    const float yy = Y(c);
    const V3 s0{src.r, src.g, src.b};
    const float ys = std::max(Y(s0), 1e-6f);
    const raster::RgbF kc = pr.chroma->pixels[i];
    const V3 kk{kc.r, kc.g, kc.b};
    for (int q = 0; q < 3; ++q) {
        const float qq = s0[q] / ys;
        c[q] = std::max((qq + (kk[q] - qq) * mt) * yy, 0.0f);
    }
}

// Defringe of amount df: purple and green fringes near edges of the log luminance l_pre pulled to grey.
[[gnu::always_inline]] inline void defringe(const Prepared& pr, std::size_t i, float l_pre, float df, V3& c) {
    const float yd = std::max(Y(c), 1e-6f);
    const float purple = (std::min(c[0], c[2]) - c[1]) / yd;
    const float green = (c[1] - std::max(c[0], c[2])) / yd;
    const float kf = df * smoothstep(0.04f, 0.3f, std::fabs(l_pre - pr.texture->pixels[i])) *
                     std::max(smoothstep(0.02f, 0.2f, purple), smoothstep(0.02f, 0.2f, green));
    if (kf > 0.0f) {
        const float yc = Y(c);
        for (float& v : c) v = v + (yc - v) * kf;
    }
}

// Dehaze of amount dz (negative adds haze) against the dark plane and the measured airlight.
[[gnu::always_inline]] inline void dehaze(const FinishParams& P, const Prepared& pr, std::size_t i, float dz,
                                          V3& c) {
    const float d = clamp01(pr.dark->pixels[i] / P.air_pre);
    if (dz > 0.0f) {
        const float t = std::max(1.0f - 0.95f * std::min(dz, 1.0f) * d, 0.12f);
        for (float& v : c) v = std::max((v - P.air * (1.0f - t)) / t, 0.0f);
    } else {
        const float kd = std::min(-dz, 1.0f) * 0.7f * (0.35f + 0.65f * d);
        for (float& v : c) v = v + (0.9f * P.air - v) * kd;
    }
}

// Local tone and detail, in stops: highlights and shadows on the base plane, whites, blacks and
// contrast on the pixel's level l1, clarity, texture, sharpening and noise on its detail.
[[gnu::always_inline]] inline void tone_and_detail(const FinishParams& P, const Prepared& pr, std::size_t i,
                                                   const std::array<float, 17>& L, float l_pre, float l0,
                                                   float dz, V3& c) {
    const float l_exp = L[0], l_con = L[3], l_hl = L[4], l_sh = L[5], l_wh = L[6], l_bl = L[7], l_tex = L[8],
                l_clar = L[9], l_sharp = L[13], l_noise = L[14];
    const float l1 = (l_exp != 0.0f || dz != 0.0f) ? std::log2(std::max(Y(c), 1e-7f) / 0.18f) : l0;
    const float b = (pr.base ? pr.base->pixels[i] : l_pre) + P.ev + (l1 - l0);
    float delta = 0.0f;
    const float hh = P.hl + l_hl, ss = P.sh + l_sh;
    if (hh != 0.0f || ss != 0.0f) {
        const float ws = 1.0f - smoothstep(-4.8f, 0.3f, b);
        const float wh = smoothstep(-1.0f, 2.8f, b);
        delta += 1.7f * ss * ws * std::sqrt(ws) + 1.7f * hh * wh;
    }
    if (l_wh != 0.0f) delta += 0.8f * l_wh * smoothstep(0.5f, 3.0f, l1);
    if (l_bl != 0.0f) delta += 0.8f * l_bl * (1.0f - smoothstep(-6.0f, -1.5f, l1));
    if (l_con != 0.0f) delta += 0.14f * l_con * clampf(l1, -6.0f, 4.0f);
    const float cl = P.clar + l_clar;
    if (cl != 0.0f && pr.clarity) {
        const float det = clampf(l_pre - pr.clarity->pixels[i], -2.5f, 2.5f);
        const float bb = b / 3.2f;
        const float mid = std::exp(-(bb * bb));
        delta += 0.85f * cl * det * (0.35f + 0.65f * mid);
    }
    const float tx = P.tex + l_tex, sp = P.sharpen + 0.6f * l_sharp;
    if ((tx != 0.0f || sp != 0.0f) && pr.texture) {
        const float det = l_pre - pr.texture->pixels[i];
        delta +=
            1.1f * tx * clampf(det, -1.0f, 1.0f) * (1.0f - 0.6f * smoothstep(0.4f, 1.6f, std::fabs(det)));
        if (sp != 0.0f) {
            const float w =
                P.sharpen_mask <= 0.0f
                    ? 1.0f
                    : smoothstep(0.25f * P.sharpen_mask, 0.25f * P.sharpen_mask + 0.15f, std::fabs(det));
            delta += 1.3f * sp * clampf(det, -0.8f, 0.8f) * w;
        }
    }
    if (l_noise != 0.0f && pr.texture) {
        const float det = l_pre - pr.texture->pixels[i];
        delta -= 0.9f * clampf(l_noise, -1.0f, 1.0f) * det * (1.0f - smoothstep(0.1f, 0.5f, std::fabs(det)));
    }
    if (delta != 0.0f) c = scale(c, std::exp2(delta));
}

// The tone map of scene-linear colour c, with its chroma gain and the pull of values above 1 towards
// the mapped level.
[[gnu::always_inline]] inline V3 tone_map(const Context& k, const V3& c) {
    const FinishParams& P = k.P;
    const float yy = Y(c);
    const float o = P.tone.lookup(yy);
    V3 d = yy > 1e-9f ? V3{c[0] * o / yy, c[1] * o / yy, c[2] * o / yy} : V3{0.0f, 0.0f, 0.0f};
    if (!k.neutral_chroma) chroma_gain(P, o, d);
    const float mx = max3(d);
    if (mx > 1.0f) {
        const float t = clampf((mx - 1.0f) / std::max(mx - o, 1e-6f), 0.0f, 1.0f);
        for (float& v : d) v = v + (o - v) * t;
    }
    return d;
}

// A tinting mask's colour shift of d in the perceptual space.
[[gnu::always_inline]] inline void mask_tint(const LocalTerms& lt, V3& d) {
    const auto& m = color::perceptual::mats();
    V3 lms = mul(m.rgb_to_lms, d);
    for (float& v : lms) v = std::cbrt(v);
    V3 lab = mul(m.lms_to_lab, lms);
    lab[1] += 0.08f * lt.tint_amount * lt.tint_a;
    lab[2] += 0.08f * lt.tint_amount * lt.tint_b;
    lms = mul(m.lab_to_lms, lab);
    for (float& v : lms) v = v * v * v;
    d = mul(m.lms_to_rgb, lms);
}

// The output space's colour of d, gamut-mapped, through the soft proof when there is one; `warning`
// is set to the warning colour of a colour the proof or the display cannot show.
[[gnu::always_inline]] inline V3 to_output(const FinishParams& P, const V3& d, std::optional<V3>& warning) {
    V3 r;
    if (!P.proof) {
        r = mul(P.out_m, d);
        compress(r, P.out_y);
    } else {
        const ProofParams& pp = *P.proof;
        V3 p = mul(pp.to_proof, d);
        const V3 p_before = p;
        const float tp = compress(p, pp.proof_luma);
        r = mul(pp.proof_to_out, p);
        const V3 r_before = r;
        const float to = compress(r, P.out_y);
        if (pp.proof.dest_warning && warn(p_before, tp))
            warning = V3{1.0f, 0.0f, 0.0f};
        else if (pp.proof.display_warning && warn(r_before, to))
            warning = V3{0.0f, 0.25f, 1.0f};
    }
    return r;
}

// Output colour r encoded to display values, then the curves, grain and look that act on them.
[[gnu::always_inline]] inline V3 encode(const Context& k, std::uint64_t x, std::uint64_t y, const V3& r) {
    const FinishParams& P = k.P;
    V3 e;
    for (int q = 0; q < 3; ++q) {
        const float v = clamp01(r[q]);
        if (k.exact) {
            e[q] = enc(v);
        } else {
            const float f = v * 4096.0f;
            const std::size_t j = table_index(f, 4095);
            e[q] = k.lut[j] + (k.lut[j + 1] - k.lut[j]) * (f - static_cast<float>(j));
        }
    }
    if (P.curves) curves(P, e);
    if (P.grain) grain(P, x, y, e);
    if (P.look) {
        const V3 t = Lut3d::apply(*P.look, {clamp01(e[0]), clamp01(e[1]), clamp01(e[2])});
        for (int q = 0; q < 3; ++q) e[q] += (t[q] - e[q]) * P.look_amount;
    }
    return e;
}

// The encoded colour of pixel (x, y), index i. Without masks every local sum is a constant 0, so the
// steps they guard drop out of the loop.
//
// Part splits the sequence for the block loops of `ops_row` and `block_row` (no masks): 1 returns the
// tone-mapped colour, 2 carries on from `given`, the tone-mapped colour after the colour operations, and 3
// returns the colour after local tone and detail, before calibration.
template <bool Masks, int Part = 0>
[[gnu::always_inline]] inline V3 pixel(const Context& k, std::uint64_t x, std::uint64_t y,
                                       [[maybe_unused]] std::size_t i,
                                       [[maybe_unused]] const V3& given = {}) {
    static_assert(Part == 0 || !Masks);
    const FinishParams& P = k.P;
    const Prepared& pr = k.pr;

    LocalTerms lt;
    if constexpr (Masks) add_mask_terms(k, i, lt);
    const std::array<float, 17>& L = lt.L;
    const float l_exp = L[0], l_temp = L[1], l_tint = L[2], l_dehaze = L[10], l_sat = L[11], l_hue = L[12],
                l_noise = L[14], l_moire = L[15], l_defringe = L[16];
    V3 d;
    if constexpr (Part == 2) {
        d = given;
    } else {
        const raster::RgbF src = pr.image->pixels[i];
        V3 c{src.r, src.g, src.b};
        if (P.gain != 1.0f) c = scale(c, P.gain);
        const float l_pre = pr.log_l ? pr.log_l->pixels[i] : local::log_lum(src);
        const float l0 = l_pre + P.ev;

        const float mt = clampf(l_moire + 0.5f * std::max(l_noise, 0.0f), -1.0f, 1.0f);
        if (mt != 0.0f && pr.chroma) colour_noise(pr, i, src, mt, c);
        const float df = clampf(l_defringe, 0.0f, 1.0f);
        if (df > 0.0f && pr.texture) defringe(pr, i, l_pre, df, c);
        const float dz = P.dehaze + l_dehaze;
        if (dz != 0.0f && pr.dark) dehaze(P, pr, i, dz, c);
        if (l_exp != 0.0f) c = scale(c, std::exp2(l_exp));
        if (l_temp != 0.0f || l_tint != 0.0f) {
            const float y0 = Y(c);
            c = {c[0] * (1.0f + 0.3f * l_temp), c[1] * (1.0f - 0.22f * l_tint),
                 c[2] * std::max(1.0f - 0.3f * l_temp, 0.0f)};
            c = scale(c, y0 / std::max(Y(c), 1e-9f));
        }
        tone_and_detail(P, pr, i, L, l_pre, l0, dz, c);
        if constexpr (Part == 3) return c;
        // Calibration.
        if (P.calibration) {
            c = mul(*P.calibration, c);
            for (float& v : c) v = std::max(v, 0.0f);
        }
        if (P.shadow_tint != 0.0f) shadow_tint(P, c);
        d = tone_map(k, c);
        if constexpr (Part == 1) return d;
    }
    if (Part == 0 && (!k.neutral_ops || l_sat != 0.0f || l_hue != 0.0f)) d = P.ops.apply(d, l_sat, l_hue);
    if (lt.tint) mask_tint(lt, d);
    // Vignette.
    if (P.vig_style != kNoVignette) vignette(P, x, y, d);
    std::optional<V3> warning;
    const V3 r = to_output(P, d, warning);
    const V3 e = encode(k, x, y, r);
    return warning ? *warning : e;
}

// Re-encodes an sRGB-encoded value with a pure-gamma or Rec.709 output curve.
float reencode(const FinishParams& P, float e) {
    const float v = clamp01(dec(clamp01(e)));
    if (P.trc == OutputTrc::Kind::Gamma) return std::pow(v, 1.0f / P.gamma);
    return v < 0.018f ? 4.5f * v : 1.099f * std::pow(v, 0.45f) - 0.099f;
}

// The grain of a block: the same values as `grain` for pixels (x0 + i, y), i < kGrainBlock, with the
// floor, the hash and the smoothing run as loops over the block. floor is exact without the library:
// below 2^23 in magnitude the truncation corrected by one where it rose above the value, otherwise the
// value itself (already whole, infinite or NaN).
constexpr std::size_t kGrainBlock = 256;

inline float floor_exact(float v) {
    const float t = static_cast<float>(static_cast<std::int32_t>(std::fabs(v) < 8388608.0f ? v : 0.0f));
    const float down = t > v ? t - 1.0f : t;
    return std::fabs(v) < 8388608.0f ? down : v;
}
// floor_i32 of the floor f.
inline std::int32_t int_of_floor(float f) {
    const std::int32_t mid = static_cast<std::int32_t>(f > -2147483648.0f && f < 2147483647.0f ? f : 0.0f);
    const std::int32_t hi = f >= 2147483647.0f ? INT32_MAX : mid;
    const std::int32_t lo = f <= -2147483648.0f ? INT32_MIN : hi;
    return f == f ? lo : 0;
}
inline float h01_of(std::uint32_t i, std::uint32_t j, std::uint32_t s) {
    // `h01` on the lattice's words (the signed conversion lets the block loop vectorise).
    const std::uint32_t v = hash(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), s);
    return static_cast<float>(static_cast<std::int32_t>(v & 0xFFFFu)) / 32768.0f - 1.0f;
}

// noise(X[i], Y[i], s) for the block.
void noise_block(const float* __restrict X, const float* __restrict Yc, std::uint32_t s,
                 float* __restrict out) {
    for (std::size_t i = 0; i < kGrainBlock; ++i) {
        const float fX = floor_exact(X[i]), fY = floor_exact(Yc[i]);
        const std::uint32_t a = static_cast<std::uint32_t>(int_of_floor(fX));
        const std::uint32_t b = static_cast<std::uint32_t>(int_of_floor(fY));
        const float fx = X[i] - fX, fy = Yc[i] - fY;
        const float u = fx * fx * (3.0f - 2.0f * fx), w = fy * fy * (3.0f - 2.0f * fy);
        const float h00 = h01_of(a, b, s), h10 = h01_of(a + 1u, b, s);
        const float h01 = h01_of(a, b + 1u, s), h11 = h01_of(a + 1u, b + 1u, s);
        const float p = h00 + (h10 - h00) * u;
        const float q = h01 + (h11 - h01) * u;
        out[i] = p + (q - p) * w;
    }
}

void grain_block(const FinishParams& P, std::size_t x0, std::size_t y, float* __restrict r,
                 float* __restrict g, float* __restrict b) {
    const auto& m = P.grain_affine.m;
    const double W = P.frame_size[0], H = P.frame_size[1], mx = std::max(W, H);
    const float sc = static_cast<float>(P.long_side) / P.grain_cell;
    const double py = static_cast<double>(y) + 0.5;
    alignas(64) float ax[kGrainBlock], ay[kGrainBlock], bx[kGrainBlock], by[kGrainBlock], na[kGrainBlock],
        nb[kGrainBlock];
    const double x0d = static_cast<double>(x0);  // x0 + i is exact in double: whole numbers below 2^53
    for (std::size_t i = 0; i < kGrainBlock; ++i) {
        const double px = (x0d + static_cast<double>(static_cast<std::int32_t>(i))) + 0.5;
        const double qx = m[0] * px + m[2] * py + m[4], qy = m[1] * px + m[3] * py + m[5];
        const float gx = static_cast<float>(qx * W / mx), gy = static_cast<float>(qy * H / mx);
        ax[i] = gx * sc;
        ay[i] = gy * sc;
        bx[i] = 2.3f * gx * sc;
        by[i] = 2.3f * gy * sc;
    }
    noise_block(ax, ay, P.grain_seed, na);
    noise_block(bx, by, P.grain_seed ^ 0x55u, nb);
    const float rough = P.grain_rough, amount = P.grain_amount;
    for (std::size_t i = 0; i < kGrainBlock; ++i) {
        const float gv = na[i] * (1.0f - 0.5f * rough) + nb[i] * rough * 0.7f;
        const float Lm = 0.2126f * r[i] + 0.7152f * g[i] + 0.0722f * b[i];
        const float add = amount * gv * (0.35f + 2.6f * Lm * (1.0f - Lm));
        r[i] += add;
        g[i] += add;
        b[i] += add;
    }
}

// Whether a render runs `block_row`: no masks, 8-bit output, no proof.
bool blockwise(const Context& k) {
    return k.terms.empty() && !k.exact && !k.P.proof;
}

// Whether a render without masks has steps before calibration (dehaze, local tone and detail); without
// them the colour before calibration is the input times the gain.
bool local_steps(const FinishParams& P) {
    return P.hl != 0.0f || P.sh != 0.0f || P.clar != 0.0f || P.tex != 0.0f || P.sharpen != 0.0f ||
           P.dehaze != 0.0f;
}

// The finish of one row of a `blockwise` render, in blocks of pixels whose steps run as loops over the
// block, so that the arithmetic steps run several pixels per instruction. Each value is computed by the
// same single-precision operations in the same order as in `pixel`, and the conditional steps become
// selections between the same two results, so the bytes are the same.
constexpr std::size_t kBlock = 256;
static_assert(kGrainBlock == kBlock);

void block_row(const Context& k, std::size_t y, std::span<raster::Rgba8> row) {
    const FinishParams& P = k.P;
    const raster::RgbF* src = k.pr.image->pixels.data() + y * row.size();
    const float gain = P.gain;
    const float* lut = k.lut.data();
    const std::array<float, 9>& M = P.out_m;
    const float m0 = M[0], m1 = M[1], m2 = M[2], m3 = M[3], m4 = M[4], m5 = M[5], m6 = M[6], m7 = M[7],
                m8 = M[8];
    const float w0 = P.out_y[0], w1 = P.out_y[1], w2 = P.out_y[2];
    const bool srgb_curve = P.trc == OutputTrc::Kind::Srgb;
    const float* tone = P.tone.lut.data();
    const bool cal = P.calibration.has_value(), ops = !k.neutral_ops, local = local_steps(P);
    const std::array<float, 9> C = cal ? *P.calibration : std::array<float, 9>{};
    const float c0 = C[0], c1 = C[1], c2 = C[2], c3 = C[3], c4 = C[4], c5 = C[5], c6 = C[6], c7 = C[7],
                c8 = C[8];
    alignas(64) float cr[kBlock], cg[kBlock], cb[kBlock], yy[kBlock], o[kBlock], at[kBlock], frac[kBlock],
        lr[kBlock], lg[kBlock], lb[kBlock];
    alignas(64) std::int32_t idx[kBlock];
    for (std::size_t x0 = 0; x0 < row.size(); x0 += kBlock) {
        const std::size_t n = std::min(kBlock, row.size() - x0);
        const raster::RgbF* s = src + x0;
        // Input, gain, and the steps before calibration pixel by pixel when there are any.
        if (local) {
            for (std::size_t i = 0; i < n; ++i) {
                const V3 c = pixel<false, 3>(k, x0 + i, y, y * row.size() + x0 + i);
                cr[i] = c[0];
                cg[i] = c[1];
                cb[i] = c[2];
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                cr[i] = s[i].r;
                cg[i] = s[i].g;
                cb[i] = s[i].b;
            }
        }
        // A short last block is padded with black; the loops over whole blocks have a fixed length.
        for (std::size_t i = n; i < kBlock; ++i) cr[i] = cg[i] = cb[i] = 0.0f;
        if (!local && gain != 1.0f)
            for (std::size_t i = 0; i < kBlock; ++i) {
                cr[i] *= gain;
                cg[i] *= gain;
                cb[i] *= gain;
            }
        if (cal) {
            // Calibration: max(M c, 0) per channel.
            for (std::size_t i = 0; i < kBlock; ++i) {
                const float a0 = c0 * cr[i] + c1 * cg[i] + c2 * cb[i];
                const float a1 = c3 * cr[i] + c4 * cg[i] + c5 * cb[i];
                const float a2 = c6 * cr[i] + c7 * cg[i] + c8 * cb[i];
                cr[i] = a0 < 0.0f ? 0.0f : a0;
                cg[i] = a1 < 0.0f ? 0.0f : a1;
                cb[i] = a2 < 0.0f ? 0.0f : a2;
            }
        }
        if (P.shadow_tint != 0.0f) each_pixel(n, cr, cg, cb, [&](std::size_t, V3& c) { shadow_tint(P, c); });
        for (std::size_t i = 0; i < kBlock; ++i) yy[i] = 0.2627f * cr[i] + 0.6780f * cg[i] + 0.0593f * cb[i];
        // Tone map, `ToneMap::lookup` in steps: the logarithms, the table positions, the reads, then the
        // linear part below the table and black for luminance not above 0.
        for (std::size_t i = 0; i < kBlock; ++i) o[i] = std::log2(yy[i] / 0.18f);
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float f = clampf((o[i] + 14.0f) / 24.0f, 0.0f, 1.0f) * 4095.0f;
            const float fc = f < 4094.0f ? f : 4094.0f;
            idx[i] = static_cast<std::int32_t>(fc);
            frac[i] = f - static_cast<float>(idx[i]);
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float* t = tone + idx[i];
            at[i] = t[0] + (t[1] - t[0]) * frac[i];
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float Yv = yy[i];
            const float low = at[i] * Yv / (0.18f * kToneLowGain);
            const float v = o[i] < -14.0f ? low : at[i];
            o[i] = Yv > 0.0f ? v : 0.0f;
        }
        // Scaling to the mapped luminance, the chroma gains, and highlight compression.
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float Yv = yy[i], ov = o[i];
            const bool lit = Yv > 1e-9f;
            const float q0 = cr[i] * ov / Yv, q1 = cg[i] * ov / Yv, q2 = cb[i] * ov / Yv;
            cr[i] = lit ? q0 : 0.0f;
            cg[i] = lit ? q1 : 0.0f;
            cb[i] = lit ? q2 : 0.0f;
        }
        if (!k.neutral_chroma)
            each_pixel(kBlock, cr, cg, cb, [&](std::size_t i, V3& d) { chroma_gain(P, o[i], d); });
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float ov = o[i];
            const float d0 = cr[i], d1 = cg[i], d2 = cb[i];
            const float a12 = d1 < d2 ? d2 : d1;
            const float mx = d0 < a12 ? a12 : d0;
            const float den = mx - ov < 1e-6f ? 1e-6f : mx - ov;
            const float t = clampf((mx - 1.0f) / den, 0.0f, 1.0f);
            const bool over = mx > 1.0f;
            const float p0 = d0 + (ov - d0) * t, p1 = d1 + (ov - d1) * t, p2 = d2 + (ov - d2) * t;
            cr[i] = sel(over, p0, d0);
            cg[i] = sel(over, p1, d1);
            cb[i] = sel(over, p2, d2);
        }
        if (ops) P.ops.apply_planar(cr, cg, cb, kBlock);
        if (P.vig_style != kNoVignette)
            each_pixel(n, cr, cg, cb, [&](std::size_t i, V3& d) { vignette(P, x0 + i, y, d); });
        // Output matrix and gamut compression; the results overwrite the block's channel buffers as
        // values ready for the encoding table.
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float d0 = cr[i], d1 = cg[i], d2 = cb[i];
            float r0 = m0 * d0 + m1 * d1 + m2 * d2;
            float r1 = m3 * d0 + m4 * d1 + m5 * d2;
            float r2 = m6 * d0 + m7 * d1 + m8 * d2;
            // Compression towards the luminance (`compress`), both candidate factors of each channel
            // computed and the one its test picks kept.
            const float yv = clamp01(w0 * r0 + w1 * r1 + w2 * r2);
            float tc = 1.0f;
            const auto step = [&](float v) {
                const float lo = yv - v < 1e-9f ? 1e-9f : yv - v;
                const float hi = v - yv < 1e-9f ? 1e-9f : v - yv;
                const float ql = yv / lo, qh = (1.0f - yv) / hi;
                tc = v < 0.0f ? (ql < tc ? ql : tc) : tc;
                tc = v > 1.0f ? (qh < tc ? qh : tc) : tc;
            };
            step(r0);
            step(r1);
            step(r2);
            const bool squeeze = tc < 1.0f;
            const float s0 = yv + (r0 - yv) * tc, s1 = yv + (r1 - yv) * tc, s2 = yv + (r2 - yv) * tc;
            r0 = squeeze ? s0 : r0;
            r1 = squeeze ? s1 : r1;
            r2 = squeeze ? s2 : r2;
            cr[i] = clamp01(r0) * 4096.0f;
            cg[i] = clamp01(r1) * 4096.0f;
            cb[i] = clamp01(r2) * 4096.0f;
        }
        // Encoding table (positions 0 … 4096, the last cell 4095), the look, and bytes.
        float* ch[3] = {cr, cg, cb};
        for (float* c : ch) {
            for (std::size_t i = 0; i < kBlock; ++i) {
                const float fc = c[i] < 4095.0f ? c[i] : 4095.0f;
                idx[i] = static_cast<std::int32_t>(fc);
                frac[i] = c[i] - static_cast<float>(idx[i]);
            }
            for (std::size_t i = 0; i < kBlock; ++i) {
                const float* t = lut + idx[i];
                c[i] = t[0] + (t[1] - t[0]) * frac[i];
            }
        }
        if (P.curves) each_pixel(n, cr, cg, cb, [&](std::size_t, V3& e) { curves(P, e); });
        if (P.grain) grain_block(P, x0, y, cr, cg, cb);
        if (P.look) {
            // e + (look(clamp(e, 0, 1)) − e) × amount.
            const float amount = P.look_amount;
            for (std::size_t i = 0; i < kBlock; ++i) {
                yy[i] = clamp01(cr[i]);
                o[i] = clamp01(cg[i]);
                at[i] = clamp01(cb[i]);
            }
            Lut3d::apply_planar(*P.look, yy, o, at, lr, lg, lb, kBlock);
            for (std::size_t i = 0; i < kBlock; ++i) {
                cr[i] = cr[i] + (lr[i] - cr[i]) * amount;
                cg[i] = cg[i] + (lg[i] - cg[i]) * amount;
                cb[i] = cb[i] + (lb[i] - cb[i]) * amount;
            }
        }
        for (float* c : ch) {
            if (!srgb_curve)
                for (std::size_t i = 0; i < n; ++i) c[i] = reencode(P, c[i]);
            // clamp_to(clamp01(e) × 255 + 0.5, 255), one choice at a time (the sum is at least 0.5).
            for (std::size_t i = 0; i < kBlock; ++i) {
                const float e = c[i];
                const float lo = e > 0.0f ? e : 0.0f;
                const float v = (lo < 1.0f ? lo : 1.0f) * 255.0f + 0.5f;
                c[i] = v < 255.0f ? v : 255.0f;
            }
        }
        raster::Rgba8* out = row.data() + x0;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = {static_cast<std::uint8_t>(static_cast<std::int32_t>(cr[i])),
                      static_cast<std::uint8_t>(static_cast<std::int32_t>(cg[i])),
                      static_cast<std::uint8_t>(static_cast<std::int32_t>(cb[i])), 255};
    }
}

// A row without masks whose colour operations are on: the steps up to the tone map pixel by pixel, the
// colour operations on a block of pixels at once (`ColorOps::apply_planar`, the same bits as per pixel),
// then the rest pixel by pixel.
void ops_row(const Context& k, std::size_t y, std::span<raster::Rgba8> row) {
    const FinishParams& P = k.P;
    const std::size_t w = row.size();
    const bool srgb_curve = P.trc == OutputTrc::Kind::Srgb;
    alignas(64) float r[kBlock], g[kBlock], b[kBlock];
    for (std::size_t x0 = 0; x0 < w; x0 += kBlock) {
        const std::size_t n = std::min(kBlock, w - x0);
        for (std::size_t i = 0; i < n; ++i) {
            const V3 d = pixel<false, 1>(k, x0 + i, y, y * w + x0 + i);
            r[i] = d[0];
            g[i] = d[1];
            b[i] = d[2];
        }
        P.ops.apply_planar(r, g, b, n);
        for (std::size_t i = 0; i < n; ++i) {
            V3 e = pixel<false, 2>(k, x0 + i, y, 0, {r[i], g[i], b[i]});
            if (!srgb_curve)
                for (float& v : e) v = reencode(P, v);
            std::uint8_t q8[3];
            for (int q = 0; q < 3; ++q)
                q8[q] = static_cast<std::uint8_t>(clamp_to(clamp01(e[q]) * 255.0f + 0.5f, 255.0f));
            row[x0 + i] = {q8[0], q8[1], q8[2], 255};
        }
    }
}

FinishParams params_for(const Prepared& pr, const develop::DevelopSettings& settings, const Plan& plan,
                        const SourceInfo& source, OutputSpace output, const std::optional<Proof>& proof) {
    FinishParams p = FinishParams::make(settings, plan.frame, source, pr.image->width, pr.image->height,
                                        pr.long_side, pr.airlight, output);
    if (proof) p.proof = proof_params(*proof, output);
    return p;
}

std::vector<std::array<float, kMaskTerms>> terms_of(const Prepared& pr) {
    std::vector<std::array<float, kMaskTerms>> t;
    t.reserve(pr.masks.size());
    for (const auto& m : pr.masks) t.push_back(mask_terms(m.adjust));
    return t;
}

}  // namespace

raster::Image<raster::Rgba8> finish(const Prepared& pr, const develop::DevelopSettings& settings,
                                    const Plan& plan, const SourceInfo& source, OutputSpace output,
                                    const std::optional<Proof>& proof) {
    const FinishParams P = params_for(pr, settings, plan, source, output, proof);
    const auto terms = terms_of(pr);
    const Context k{pr, P, terms, srgb_lut(), false, P.tone.neutral_chroma(), P.ops.neutral()};
    auto out = pool::take<raster::Rgba8>(pr.image->width, pr.image->height);
    const std::size_t w = out.width;
    const bool srgb_curve = P.trc == OutputTrc::Kind::Srgb;
    const auto rows = [&]<bool Masks>() {
        raster::par_rows(out, [&](std::size_t y, std::span<raster::Rgba8> row) {
            for (std::size_t x = 0; x < w; ++x) {
                V3 e = pixel<Masks>(k, x, y, y * w + x);
                if (!srgb_curve)
                    for (float& v : e) v = reencode(P, v);
                std::uint8_t b[3];
                for (int q = 0; q < 3; ++q)
                    b[q] = static_cast<std::uint8_t>(clamp_to(clamp01(e[q]) * 255.0f + 0.5f, 255.0f));
                row[x] = {b[0], b[1], b[2], 255};
            }
        });
    };
    if (blockwise(k))
        raster::par_rows(out, [&](std::size_t y, std::span<raster::Rgba8> row) { block_row(k, y, row); });
    else if (terms.empty() && !k.neutral_ops)
        raster::par_rows(out, [&](std::size_t y, std::span<raster::Rgba8> row) { ops_row(k, y, row); });
    else if (terms.empty())
        rows.template operator()<false>();
    else
        rows.template operator()<true>();
    return out;
}

DeepImage finish_deep(const Prepared& pr, const develop::DevelopSettings& settings, const Plan& plan,
                      const SourceInfo& source, OutputSpace output, std::uint8_t depth,
                      const std::optional<Proof>& proof) {
    const FinishParams P = params_for(pr, settings, plan, source, output, proof);
    const auto terms = terms_of(pr);
    srgb_lut();
    const Context k{pr, P, terms, srgb_lut(), true, P.tone.neutral_chroma(), P.ops.neutral()};
    DeepImage d;
    d.width = pr.image->width;
    d.height = pr.image->height;
    d.space = output;
    d.format = depth == 2 ? DeepImage::Format::F32 : DeepImage::Format::U16;
    const std::size_t w = d.width;
    const std::size_t n = w * d.height * 3;
    const bool srgb_curve = P.trc == OutputTrc::Kind::Srgb;
    if (d.format == DeepImage::Format::F32) {
        d.f32.assign(n, 0.0f);
        raster::par_rows(std::span<float>(d.f32), w * 3, [&](std::size_t y, std::span<float> row) {
            for (std::size_t x = 0; x < w; ++x) {
                const V3 e = pixel<true>(k, x, y, y * w + x);
                for (int q = 0; q < 3; ++q) row[3 * x + q] = dec(clamp01(e[q]));
            }
        });
    } else {
        d.u16.assign(n, 0);
        raster::par_rows(
            std::span<std::uint16_t>(d.u16), w * 3, [&](std::size_t y, std::span<std::uint16_t> row) {
                for (std::size_t x = 0; x < w; ++x) {
                    V3 e = pixel<true>(k, x, y, y * w + x);
                    if (!srgb_curve)
                        for (float& v : e) v = reencode(P, v);
                    for (int q = 0; q < 3; ++q)
                        row[3 * x + q] =
                            static_cast<std::uint16_t>(clamp_to(clamp01(e[q]) * 65535.0f + 0.5f, 65535.0f));
                }
            });
    }
    return d;
}

}  // namespace vm::pipeline::finish
