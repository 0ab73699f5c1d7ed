#version 450
// Element-wise kernels over n = P[0] pixels; one entry per define. Colour images hold three floats
// per pixel, planes one, coefficient pairs two.
#include "common.glsl"

layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 1) readonly buffer A { float a[]; };
layout(std430, set = 0, binding = 2) readonly buffer B { float b[]; };
layout(std430, set = 0, binding = 3) readonly buffer C { float c[]; };
layout(std430, set = 0, binding = 4) writeonly buffer Dst { float dst[]; };

vec3 rgb_a(uint i) { return vec3(a[3u * i], a[3u * i + 1u], a[3u * i + 2u]); }
void put3(uint i, vec3 v) {
    dst[3u * i] = v.r;
    dst[3u * i + 1u] = v.g;
    dst[3u * i + 2u] = v.b;
}
void put2(uint i, float x, float y) {
    dst[2u * i] = x;
    dst[2u * i + 1u] = y;
}

void main() {
    uint i = lin_index();
    if (i >= P[0]) return;
#if defined(LOG_LUM_K)
    dst[i] = log_lum(rgb_a(i));
#elif defined(DARK_K)
    vec3 v = rgb_a(i);
    dst[i] = min(v.r, min(v.g, v.b));
#elif defined(GUIDED_PRE)
    float p = a[i];
    put2(i, p, p * p);
#elif defined(GUIDED_AB)
    float eps = pf(1u);
    float m = a[2u * i], s = a[2u * i + 1u];
    precise float v = max(s - m * m, 0.0);
    precise float k = v / (v + eps);
    precise float o = m - k * m;
    put2(i, k, o);
#elif defined(GUIDED_APPLY)
    precise float o = b[2u * i] * a[i] + b[2u * i + 1u];
    dst[i] = o;
#elif defined(XGUIDED_PRE)
    float g = a[i], p = b[i];
    if (P[1] == 0u) put2(i, g, p);
    else put2(i, g * p, g * g);
#elif defined(XGUIDED_AB)
    float eps = pf(1u);
    float mi = a[2u * i], mp = a[2u * i + 1u];
    precise float v = max(b[2u * i + 1u] - mi * mi, 0.0);
    precise float k = (b[2u * i] - mi * mp) / (v + eps);
    precise float o = mp - k * mi;
    put2(i, k, o);
#elif defined(XGUIDED_APPLY)
    precise float o = b[2u * i] * a[i] + b[2u * i + 1u];
    dst[i] = max(c[i], clamp(o, 0.0, 1.0));
#elif defined(WB_K)
    precise vec3 v = rgb_a(i);
    if (P[1] != 0u) {
        v = vec3(pf(2u) * v.r + pf(3u) * v.g + pf(4u) * v.b, pf(5u) * v.r + pf(6u) * v.g + pf(7u) * v.b,
                 pf(8u) * v.r + pf(9u) * v.g + pf(10u) * v.b);
    }
    put3(i, max(v * 1.0, vec3(0.0)));
#elif defined(NR_LUM)
    precise float d = (c[i] - b[i]) * pf(1u);
    put3(i, rgb_a(i) * exp2(d));
#elif defined(CHROMA_K)
    vec3 v = rgb_a(i);
    float y = max(lum2020(v), 1e-6);
    put3(i, v / y);
#elif defined(NR_COL)
    float t = pf(1u);
    vec3 px = rgb_a(i);
    precise float y = 0.2627 * px.r + 0.6780 * px.g + 0.0593 * px.b;
    vec3 c0 = vec3(b[3u * i], b[3u * i + 1u], b[3u * i + 2u]);
    vec3 cb = vec3(c[3u * i], c[3u * i + 1u], c[3u * i + 2u]);
    precise vec3 o = (c0 + (cb - c0) * t) * y;
    put3(i, max(o, vec3(0.0)));
#elif defined(SUBSAMPLE)
    dst[i] = a[i * P[1]];
#elif defined(REDEYE_K)
    uint width = P[1];
    vec2 pos = vec2(float(i % width) + 0.5, float(i / width) + 0.5);
    vec3 col = rgb_a(i);
    for (uint e = 0u; e < P[2]; ++e) {
        uint o = 3u + 9u * e;
        float d = distance(pos, vec2(pf(o), pf(o + 1u))) / pf(o + 2u);
        float darken = pf(o + 3u);
        bool pet = P[o + 4u] != 0u;
        float m = pet ? 1.0 - sstep(0.95, 1.2, d) : 1.0 - sstep(1.0, 1.35, d);
        if (m > 0.0) {
            if (pet) {
                float k = min(lum2020(col), 0.04) * (1.0 - 0.85 * darken);
                col = col + (vec3(k) - col) * m;
            } else {
                float red = (col.r - max(col.g, col.b)) / max(col.r, 1e-6);
                float w = m * sstep(0.25, 0.5, red);
                float n = 0.5 * (col.g + col.b) * (1.0 - 0.9 * darken);
                col = col + (vec3(n) - col) * w;
            }
        }
        // The catch-light disc is painted wherever it reaches, also beyond the pupil's edge.
        if (P[o + 5u] != 0u) {
            float dc = distance(pos, vec2(pf(o + 6u), pf(o + 7u))) / pf(o + 8u);
            float mc = 1.0 - sstep(0.5, 1.0, dc);
            if (mc > 0.0) col = col + (vec3(0.9) - col) * mc;
        }
    }
    put3(i, col);
#elif defined(HELPERS_PROBE)
    // Test builds only: the shared helpers at a[2i] (and a[2i + 1] as the divisor), four results each.
    float v = a[2u * i], m = a[2u * i + 1u];
    dst[4u * i] = rem_euclid(v, m);
    dst[4u * i + 1u] = wrap_angle(v);
    dst[4u * i + 2u] = uintBitsToFloat(sat_u32(v));
    dst[4u * i + 3u] = intBitsToFloat(sat_i32(v));
#else
#error no entry point defined
#endif
}
