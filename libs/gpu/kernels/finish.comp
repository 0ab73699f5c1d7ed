#version 450
// The per-pixel finish: one invocation per output pixel of the band starting at row P[F_Y0]. The
// parameter words and the aux table (tone table, chroma gains, sRGB table, curves, mask terms) are
// packed by the host (src/finish_block.cpp); the arithmetic follows the processor's finish step by
// step in single precision.
#include "common.glsl"
#include "finish_layout.h"
#include "oklab.glsl"

layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, set = 0, binding = 1) readonly buffer Img { float img[]; };
layout(std430, set = 0, binding = 2) readonly buffer LogL { float log_l[]; };
layout(std430, set = 0, binding = 3) readonly buffer BaseP { float base_p[]; };
layout(std430, set = 0, binding = 4) readonly buffer Clar { float clar[]; };
layout(std430, set = 0, binding = 5) readonly buffer Tex { float tex[]; };
layout(std430, set = 0, binding = 6) readonly buffer Dark { float dark[]; };
layout(std430, set = 0, binding = 7) readonly buffer Masks { float masks[]; };
layout(std430, set = 0, binding = 8) readonly buffer Aux { float aux[]; };
layout(std430, set = 0, binding = 9) writeonly buffer Out { uint outp[]; };

const float TONE_MIN_EV = -14.0;
const float TONE_MAX_EV = 10.0;
const float TONE_MIN_GAIN = 1.0 / 16384.0;
const float SHADOW_TINT_K = 0.3;
const uint GRAIN_H0 = 0x8DA6B343u, GRAIN_H1 = 0xD8163841u, GRAIN_H2 = 0xCB1AB31Fu, GRAIN_H3 = 0x5BD1E995u;

bool sign_bit(float v) { return (floatBitsToUint(v) >> 31) != 0u; }
// Clamps that send NaN to the lower bound, as the processor's.
float clampf(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }
float clamp01(float v) { return clampf(v, 0.0, 1.0); }
uint table_index(float f, uint last) {
    if (!(f > 0.0)) return 0u;
    if (!(f < float(last))) return last;
    return uint(f);
}
float Y709(vec3 e) { return 0.2126 * e.r + 0.7152 * e.g + 0.0722 * e.b; }
float max3(vec3 v) { return max(v.r, max(v.g, v.b)); }
float min3(vec3 v) { return min(v.r, min(v.g, v.b)); }
vec3 mat_words(uint o, vec3 v) {
    return vec3(pf(o) * v.r + pf(o + 1u) * v.g + pf(o + 2u) * v.b,
                pf(o + 3u) * v.r + pf(o + 4u) * v.g + pf(o + 5u) * v.b,
                pf(o + 6u) * v.r + pf(o + 7u) * v.g + pf(o + 8u) * v.b);
}
// pow for a base ≥ 0 and an exponent > 0, defined at 0.
float pow0(float x, float p) { return x > 0.0 ? pow(x, p) : 0.0; }
float dec_srgb(float v) { return v <= 0.04045 ? v / 12.92 : pow((v + 0.055) / 1.055, 2.4); }

float tone_lookup(float y) {
    if (!(y > 0.0)) return 0.0;
    float ev = log2(y / GREY);
    float f = clampf((ev - TONE_MIN_EV) / (TONE_MAX_EV - TONE_MIN_EV), 0.0, 1.0) * float(TONE_N - 1);
    uint j = table_index(f, uint(TONE_N - 2));
    float v = aux[j] + (aux[j + 1u] - aux[j]) * (f - float(j));
    if (ev < TONE_MIN_EV) v = v * y / (GREY * TONE_MIN_GAIN);
    return v;
}
float chroma_scale(float o) {
    float f = clamp01(o) * 7.0;
    uint j = table_index(f, 6u);
    float a = aux[TONE_N + j], b = aux[TONE_N + j + 1u];
    if (a == b) return a;
    return a + (b - a) * (f - float(j));
}

// Compression of v towards its luminance under weights w.
vec3 compress(vec3 v, vec3 w) {
    float yv = clamp01(w.r * v.r + w.g * v.g + w.b * v.b);
    float t = 1.0;
    for (int q = 0; q < 3; ++q) {
        float s = v[q];
        if (s < 0.0) t = min(t, yv / max(yv - s, 1e-9));
        if (s > 1.0) t = min(t, (1.0 - yv) / max(s - yv, 1e-9));
    }
    if (t < 1.0) v = yv + (v - yv) * t;
    return v;
}

// The OkLCh band weights of hue h over the band hues of the words.
float band_hue(uint i) { return pf(uint(F_BANDH) + (i % 8u)); }
float positive_angle(float x) {
    float w = wrap_angle(x);
    return w < 0.0 ? w + TAU : w;
}
void band_weights(float h, out float w[8]) {
    for (uint i = 0u; i < 8u; ++i) w[i] = 0.0;
    for (uint i = 0u; i < 8u; ++i) {
        uint j = (i + 1u) % 8u;
        float span = positive_angle(band_hue(j) - band_hue(i));
        float d = positive_angle(h - band_hue(i));
        if (d <= span) {
            float s = 0.5 - 0.5 * cos(PI * d / span);
            w[i] += 1.0 - s;
            w[j] += s;
            break;
        }
    }
}

void point_apply(uint o, inout float L, inout float C, inout float h) {
    float dh = wrap_angle(h - pf(o + 2u));
    float wh = 1.0;
    if (!(pf(o + 1u) < 0.02))
        wh = (1.0 - sstep(0.5 * pf(o + 7u), pf(o + 7u), abs(dh))) * sstep(0.005, 0.025, C);
    if (!(wh > 0.0)) return;
    float wc = 1.0 - sstep(0.5 * pf(o + 8u), pf(o + 8u), abs(C - pf(o + 1u)));
    float wl = 1.0 - sstep(0.5 * pf(o + 9u), pf(o + 9u), abs(L - pf(o)));
    float W = wh * wc * wl;
    if (!(W > 0.0)) return;
    float h0 = h, C0 = C, L0 = L;
    h = h0 + W * (pf(o + 6u) * dh + pf(o + 3u));
    C = max((C0 + W * pf(o + 6u) * (C0 - pf(o + 1u))) * (1.0 + W * pf(o + 4u)), 0.0);
    L = L0 + W * (pf(o + 6u) * (L0 - pf(o)) + pf(o + 5u));
}

vec3 color_ops(vec3 rgb, float local_sat, float local_hue) {
    if (P[F_OPS_IDENTITY] != 0u && local_sat == 0.0 && local_hue == 0.0) return rgb;
    vec3 lab = oklab(rgb);
    float L = lab.x, a = lab.y, b = lab.z;
    float C = sqrt(a * a + b * b);
    float h = (a == 0.0 && b == 0.0) ? (sign_bit(a) ? (sign_bit(b) ? -PI : PI) : (sign_bit(b) ? -0.0 : 0.0))
                                     : atan(b, a);
    if (P[F_MIXER] != 0u) {
        float w[8];
        band_weights(h, w);
        float dh = 0.0, ds = 0.0, dl = 0.0;
        for (uint i = 0u; i < 8u; ++i) {
            dh += w[i] * pf(uint(F_MIX_HUE) + i);
            ds += w[i] * pf(uint(F_MIX_SAT) + i);
            dl += w[i] * pf(uint(F_MIX_LUM) + i);
        }
        float k = min(C / 0.12, 1.0);
        float L0 = L;
        h += dh * k;
        C *= max(1.0 + ds, 0.0);
        L = L0 + dl * k * sqrt(max(L0, 0.05));
    }
    uint npc = min(P[F_NPC], uint(NPC_MAX));
    for (uint p = 0u; p < npc; ++p) point_apply(uint(F_PC) + uint(PC_WORDS) * p, L, C, h);
    float vib = pf(F_VIBRANCE);
    if (vib != 0.0) {
        float low = 1.0 - clamp(C / 0.22, 0.0, 1.0);
        float skin_factor = 1.0;
        if (vib > 0.0) {
            float q = wrap_angle(h - pf(F_SKIN)) / 0.35;
            skin_factor = 1.0 - 0.6 * exp(-q * q);
        }
        C *= max(1.0 + vib * low * low * skin_factor * 1.2, 0.0);
    }
    float sat = pf(F_SATURATION);
    if (sat != 0.0 || local_sat != 0.0) C *= max(1.0 + sat + local_sat, 0.0);
    h += local_hue;
    if (P[F_BW] != 0u) {
        float w[8];
        band_weights(h, w);
        float m = 0.0;
        for (uint i = 0u; i < 8u; ++i) m += w[i] * pf(uint(F_BW_MIX) + i);
        L = max(L + m * min(C / 0.2, 1.0) * 0.25, 0.0);
        C = 0.0;
    }
    if (C == 0.0) {
        a = 0.0;
        b = 0.0;
    } else {
        a = C * cos(h);
        b = C * sin(h);
    }
    if (P[F_GRADING] != 0u) {
        float blending = pf(F_BLENDING), balance = pf(F_BALANCE);
        float m = 0.5 - 0.25 * balance;
        float width = 0.15 + 0.5 * blending;
        float ws = 1.0 - sstep(m - width, m + 0.25 * width, L);
        float wh = sstep(m - 0.25 * width, m + width, L);
        float weight[4] = float[4](ws, max(1.0 - ws - wh, 0.0), wh, 1.0);
        for (uint i = 0u; i < 4u; ++i) {
            uint o = uint(F_WHEELS) + 3u * i;
            a += weight[i] * pf(o);
            b += weight[i] * pf(o + 1u);
            L += weight[i] * pf(o + 2u);
        }
    }
    return oklab_inv(vec3(L, a, b));
}

uint grain_hash(int i, int j, uint s) {
    uint v = (uint(i) * GRAIN_H0) ^ (uint(j) * GRAIN_H1) ^ (s * GRAIN_H2);
    v ^= v >> 13;
    v *= GRAIN_H3;
    v ^= v >> 15;
    return v;
}
float h01(int i, int j, uint s) { return float(grain_hash(i, j, s) & 0xFFFFu) / 32768.0 - 1.0; }
int floor_i32(float v) {
    float f = floor(v);
    if (isnan(f)) return 0;
    if (f <= -2147483648.0) return -2147483647 - 1;
    if (f >= 2147483647.0) return 2147483647;
    return int(f);
}
int next_i(int i) { return int(uint(i) + 1u); }
float value_noise(float X, float Yv, uint s) {
    int i = floor_i32(X), j = floor_i32(Yv);
    float fx = X - floor(X), fy = Yv - floor(Yv);
    float u = fx * fx * (3.0 - 2.0 * fx), w = fy * fy * (3.0 - 2.0 * fy);
    float a = h01(i, j, s) + (h01(next_i(i), j, s) - h01(i, j, s)) * u;
    float b = h01(i, next_i(j), s) + (h01(next_i(i), next_i(j), s) - h01(i, next_i(j), s)) * u;
    return a + (b - a) * w;
}

void main() {
    uint W = P[F_W], H = P[F_H];
    uint x = gl_GlobalInvocationID.x, y = P[F_Y0] + gl_GlobalInvocationID.y;
    if (x >= W || y >= H) return;
    uint n = W * H;
    uint i = y * W + x;
    vec3 src = vec3(img[3u * i], img[3u * i + 1u], img[3u * i + 2u]);
    vec3 c = src;
    float gain = pf(F_GAIN), ev = pf(F_EV);
    if (gain != 1.0) c = c * gain;
    float l_pre = log_l[i];
    float l0 = l_pre + ev;

    float Ls[MASK_SUMS];
    for (uint q = 0u; q < uint(MASK_SUMS); ++q) Ls[q] = 0.0;
    bool tint = false;
    float tint_a = 0.0, tint_b = 0.0, tint_amount = 0.0;
    uint nmask = P[F_NMASK];
    for (uint m = 0u; m < nmask; ++m) {
        float a = masks[m * n + i];
        if (!(a > 0.0)) continue;
        uint row = P[F_MASK_OFF] + uint(MASK_TERMS) * m;
        for (uint q = 0u; q < uint(MASK_SUMS); ++q) Ls[q] += a * aux[row + q];
        if (aux[row + 17u] > 0.0) {
            tint = true;
            tint_a = aux[row + 18u];
            tint_b = aux[row + 19u];
            tint_amount = a * aux[row + 20u];
        }
    }
    float l_exp = Ls[0], l_temp = Ls[1], l_tint = Ls[2], l_con = Ls[3], l_hl = Ls[4], l_sh = Ls[5], l_wh = Ls[6],
          l_bl = Ls[7], l_tex = Ls[8], l_clar = Ls[9], l_dehaze = Ls[10], l_sat = Ls[11], l_hue = Ls[12],
          l_sharp = Ls[13], l_noise = Ls[14], l_moire = Ls[15], l_defringe = Ls[16];

    // Moiré and colour noise.
    float mt = clampf(l_moire + 0.5 * max(l_noise, 0.0), -1.0, 1.0);
    if (mt != 0.0 && P[F_HAS_CHROMA] != 0u) {
        float yy = lum2020(c);
        float ys = max(lum2020(src), 1e-6);
        uint o = nmask * n + 3u * i;
        vec3 kk = vec3(masks[o], masks[o + 1u], masks[o + 2u]);
        for (int q = 0; q < 3; ++q) {
            float qq = src[q] / ys;
            c[q] = max((qq + (kk[q] - qq) * mt) * yy, 0.0);
        }
    }
    // Defringe.
    float df = clampf(l_defringe, 0.0, 1.0);
    if (df > 0.0 && P[F_HAS_TEX] != 0u) {
        float yd = max(lum2020(c), 1e-6);
        float purple = (min(c.r, c.b) - c.g) / yd;
        float green = (c.g - max(c.r, c.b)) / yd;
        float kf = df * sstep(0.04, 0.3, abs(l_pre - tex[i])) *
                   max(sstep(0.02, 0.2, purple), sstep(0.02, 0.2, green));
        if (kf > 0.0) {
            float yc = lum2020(c);
            c = c + (yc - c) * kf;
        }
    }
    // Dehaze.
    float dz = pf(F_DEHAZE) + l_dehaze;
    if (dz != 0.0 && P[F_HAS_DARK] != 0u) {
        float d = clamp01(dark[i] / pf(F_AIR_PRE));
        float air = pf(F_AIR);
        if (dz > 0.0) {
            float t = max(1.0 - 0.95 * min(dz, 1.0) * d, 0.12);
            c = max((c - air * (1.0 - t)) / t, vec3(0.0));
        } else {
            float kd = min(-dz, 1.0) * 0.7 * (0.35 + 0.65 * d);
            c = c + (0.9 * air - c) * kd;
        }
    }
    if (l_exp != 0.0) c = c * exp2(l_exp);
    if (l_temp != 0.0 || l_tint != 0.0) {
        float y0 = lum2020(c);
        c = vec3(c.r * (1.0 + 0.3 * l_temp), c.g * (1.0 - 0.22 * l_tint), c.b * max(1.0 - 0.3 * l_temp, 0.0));
        c = c * (y0 / max(lum2020(c), 1e-9));
    }
    // Local tone and detail, in stops.
    {
        float l1 = (l_exp != 0.0 || dz != 0.0) ? log2(max(lum2020(c), 1e-7) / GREY) : l0;
        float b = base_p[i] + ev + (l1 - l0);
        float delta = 0.0;
        float hh = pf(F_HL) + l_hl, ss = pf(F_SH) + l_sh;
        if (hh != 0.0 || ss != 0.0) {
            float ws = 1.0 - sstep(-4.8, 0.3, b);
            float wh = sstep(-1.0, 2.8, b);
            delta += 1.7 * ss * ws * sqrt(ws) + 1.7 * hh * wh;
        }
        if (l_wh != 0.0) delta += 0.8 * l_wh * sstep(0.5, 3.0, l1);
        if (l_bl != 0.0) delta += 0.8 * l_bl * (1.0 - sstep(-6.0, -1.5, l1));
        if (l_con != 0.0) delta += 0.14 * l_con * clampf(l1, -6.0, 4.0);
        float cl = pf(F_CLAR) + l_clar;
        if (cl != 0.0 && P[F_HAS_CLAR] != 0u) {
            float det = clampf(l_pre - clar[i], -2.5, 2.5);
            float bb = b / 3.2;
            float mid = exp(-(bb * bb));
            delta += 0.85 * cl * det * (0.35 + 0.65 * mid);
        }
        float tx = pf(F_TEX) + l_tex, sp = pf(F_SHARPEN) + 0.6 * l_sharp;
        if ((tx != 0.0 || sp != 0.0) && P[F_HAS_TEX] != 0u) {
            float det = l_pre - tex[i];
            delta += 1.1 * tx * clampf(det, -1.0, 1.0) * (1.0 - 0.6 * sstep(0.4, 1.6, abs(det)));
            if (sp != 0.0) {
                float sm = pf(F_SHARPEN_MASK);
                float w = sm <= 0.0 ? 1.0 : sstep(0.25 * sm, 0.25 * sm + 0.15, abs(det));
                delta += 1.3 * sp * clampf(det, -0.8, 0.8) * w;
            }
        }
        if (l_noise != 0.0 && P[F_HAS_TEX] != 0u) {
            float det = l_pre - tex[i];
            delta -= 0.9 * clampf(l_noise, -1.0, 1.0) * det * (1.0 - sstep(0.1, 0.5, abs(det)));
        }
        if (delta != 0.0) c = c * exp2(delta);
    }
    // Calibration and shadows tint.
    if (P[F_CALIB] != 0u) c = max(mat_words(uint(F_CALIB_M), c), vec3(0.0));
    float shadow_tint = pf(F_SHADOW_TINT);
    if (shadow_tint != 0.0) {
        float y0 = lum2020(c);
        float w = 1.0 - sstep(-5.0, -0.5, log2(max(y0, 1e-7) / GREY));
        c.g = c.g * max(1.0 - SHADOW_TINT_K * shadow_tint * w, 0.0);
        c = c * (y0 / max(lum2020(c), 1e-9));
    }
    // Tone map.
    vec3 d;
    {
        float yy = lum2020(c);
        float o = tone_lookup(yy);
        d = yy > 1e-9 ? vec3(c.r * o / yy, c.g * o / yy, c.b * o / yy) : vec3(0.0);
        float kg = chroma_scale(o);
        if (kg != 1.0) d = o + (d - o) * kg;
        float mx = max3(d);
        if (mx > 1.0) {
            float t = clampf((mx - 1.0) / max(mx - o, 1e-6), 0.0, 1.0);
            d = d + (o - d) * t;
        }
    }
    d = color_ops(d, l_sat, l_hue);
    if (tint) {
        vec3 lab = oklab(d);
        lab.y += 0.08 * tint_amount * tint_a;
        lab.z += 0.08 * tint_amount * tint_b;
        d = oklab_inv(lab);
    }
    // Vignette, on the row of the whole frame.
    if (P[F_VIG] != 0u) {
        float fw = pf(uint(F_VIG_VIEW) + 2u), fh = pf(uint(F_VIG_VIEW) + 3u);
        float u = (pf(F_VIG_VIEW) + float(x) + 0.5) / fw * 2.0 - 1.0;
        float v = (pf(uint(F_VIG_VIEW) + 1u) + float(y) + 0.5) / fh * 2.0 - 1.0;
        float aspect = fw / fh;
        float mix_ = pf(F_VIG_ASPECT_MIX);
        float sx = 1.0 + (aspect - 1.0) * mix_;
        float sy = 1.0 + (1.0 / aspect - 1.0) * mix_;
        float m = max(sx, sy);
        float ax = abs(u * max(sx, 1.0) / m), ay = abs(v * max(sy, 1.0) / m);
        float p = pf(F_VIG_POWER);
        float dist = pow0(pow0(ax, p) + pow0(ay, p), 1.0 / p);
        float start = pf(F_VIG_START);
        float t = sstep(start, start + pf(F_VIG_WIDTH), dist);
        if (t > 0.0) {
            float amount = pf(F_VIG_AMOUNT);
            if (amount < 0.0) {
                float f = 1.0 + amount * t;
                if (P[F_VIG_STYLE] == 1u) f = f + (1.0 - f) * pf(F_VIG_HL) * sstep(0.4, 1.0, clamp01(lum2020(d)));
                d = d * f;
            } else {
                d = d + (1.0 - d) * amount * t * 0.85;
            }
        }
    }
    // Output space with gamut compression.
    vec3 r = compress(mat_words(uint(F_OUT_M), d), vec3(pf(F_OUT_Y), pf(uint(F_OUT_Y) + 1u), pf(uint(F_OUT_Y) + 2u)));
    // Encoding through the sRGB table.
    vec3 e;
    uint so = P[F_SRGB_OFF];
    for (int q = 0; q < 3; ++q) {
        float v = clamp01(r[q]);
        float f = v * 4096.0;
        uint j = table_index(f, 4095u);
        e[q] = aux[so + j] + (aux[so + j + 1u] - aux[so + j]) * (f - float(j));
    }
    if (P[F_CURVES] != 0u) {
        vec3 e0 = e;
        for (uint q = 0u; q < 3u; ++q) {
            uint co = P[F_CURVE_OFF] + uint(CURVE_N) * q;
            float f = clamp01(e[q]) * 1023.0;
            uint j = table_index(f, 1022u);
            e[q] = aux[co + j] + (aux[co + j + 1u] - aux[co + j]) * (f - float(j));
        }
        float rs = pf(F_REFINE_SAT);
        if (rs < 1.0) {
            float y0 = Y709(e0), y1 = Y709(e);
            float s0 = (max3(e0) - min3(e0)) / max(y0, 1e-4);
            float s1 = (max3(e) - min3(e)) / max(y1, 1e-4);
            // The processor's refinement: no step as s0 falls to 0 (a grey pixel stays grey).
            if (s0 >= 0.0 && s1 > 1e-6) {
                float kk = s0 > 0.0 ? clampf(pow(s0 / s1, 1.0 - rs), 0.0, 4.0) : 0.0;
                e = y1 + (e - y1) * kk;
            }
        }
    }
    if (P[F_GRAIN] != 0u) {
        uint g = uint(F_GRAIN_AFF);
        float px_ = float(x) + 0.5, py_ = float(y) + 0.5;
        float gx = pf(g) * px_ + pf(g + 2u) * py_ + pf(g + 4u);
        float gy = pf(g + 1u) * px_ + pf(g + 3u) * py_ + pf(g + 5u);
        float sc = pf(F_GRAIN_SC);
        uint seed = P[F_GRAIN_SEED];
        float rough = pf(F_GRAIN_ROUGH);
        float ga = value_noise(gx * sc, gy * sc, seed);
        float gb = value_noise(2.3 * gx * sc, 2.3 * gy * sc, seed ^ 0x55u);
        float gv = ga * (1.0 - 0.5 * rough) + gb * rough * 0.7;
        float Lm = Y709(e);
        e = e + pf(F_GRAIN_AMT) * gv * (0.35 + 2.6 * Lm * (1.0 - Lm));
    }
    // The output curve: the sRGB encoding as it is, or re-encoded.
    uint trc = P[F_OUT_TRC];
    if (trc != 0u) {
        for (int q = 0; q < 3; ++q) {
            float v = clamp01(dec_srgb(clamp01(e[q])));
            e[q] = trc == 1u ? pow0(v, 1.0 / pf(F_OUT_GAMMA)) : (v < 0.018 ? 4.5 * v : 1.099 * pow0(v, 0.45) - 0.099);
        }
    }
    uint bytes[3];
    for (int q = 0; q < 3; ++q) {
        float v = clamp01(e[q]) * 255.0 + 0.5;
        bytes[q] = uint(v > 0.0 ? (v < 255.0 ? v : 255.0) : 0.0);
    }
    outp[i] = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (255u << 24);
}
