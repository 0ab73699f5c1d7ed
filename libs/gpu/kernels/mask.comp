#version 450
// Local-adjustment masks. SHAPE (2-D, 16 × 16) writes the value of one mask component into c:
// P = [W, H, kind, invert, output pixel → long-edge affine (6 floats), kind words…]; kinds 0 linear,
// 1 radial, 2 luminance range, 3 colour range (samples in aux), 4 brush (stroke records and dabs in
// aux). COMBINE (element-wise) folds c into plane P[2] of alpha with operation P[3] (0 copy, 1 add,
// 2 subtract, 3 intersect); FINALIZE applies a mask's inversion P[3] and amount P[4] to plane P[2].
#include "common.glsl"
#include "oklab.glsl"

#ifdef SHAPE
layout(local_size_x = 16, local_size_y = 16) in;
#else
layout(local_size_x = 256) in;
#endif
layout(std430, set = 0, binding = 1) readonly buffer Img { float img[]; };
layout(std430, set = 0, binding = 2) readonly buffer LogL { float log_l[]; };
layout(std430, set = 0, binding = 3) readonly buffer Aux { float aux[]; };
layout(std430, set = 0, binding = 4) buffer Cv { float c[]; };
layout(std430, set = 0, binding = 5) buffer Alpha { float alpha[]; };

const float AUTO_TOL_EV = 0.5;
const float AUTO_TOL_CHROMA = 0.25;
const uint STROKE_WORDS = 12u;

vec3 rgb_at(uint i) { return vec3(img[3u * i], img[3u * i + 1u], img[3u * i + 2u]); }
vec3 chroma_at(uint i) {
    vec3 v = rgb_at(i);
    return v / max(lum2020(v), 1e-6);
}

#ifdef SHAPE
float brush(uint x, uint y, uint W, uint H) {
    vec2 p = vec2(float(x) + 0.5, float(y) + 0.5);
    uint i = y * W + x;
    float l = log_l[i];
    vec3 ch = chroma_at(i);
    float v = 0.0;
    uint strokes = P[10];
    for (uint s = 0u; s < strokes; ++s) {
        uint r = STROKE_WORDS * s;
        if (!(p.x >= aux[r + 7u] && p.y >= aux[r + 8u] && p.x <= aux[r + 9u] && p.y <= aux[r + 10u])) continue;
        uint first = uint(aux[r]), count = uint(aux[r + 1u]);
        float R = aux[r + 2u], Hh = aux[r + 3u], flow = aux[r + 4u], density = aux[r + 5u];
        bool erase = aux[r + 6u] != 0.0, auto_mask = aux[r + 11u] != 0.0;
        float keep = 1.0;
        for (uint k = 0u; k < count; ++k) {
            vec2 dab = vec2(aux[first + 2u * k], aux[first + 2u * k + 1u]);
            float dd = distance(p, dab);
            if (!(dd <= R)) continue;
            float w = dd > Hh ? 1.0 - sstep(Hh, R, dd) : 1.0;
            if (auto_mask) {
                uint rx = min(uint(floor(max(dab.x, 0.0))), W - 1u);
                uint ry = min(uint(floor(max(dab.y, 0.0))), H - 1u);
                uint ri = ry * W + rx;
                float dl = (l - log_l[ri]) / AUTO_TOL_EV;
                float dc = distance(ch, chroma_at(ri)) / AUTO_TOL_CHROMA;
                w *= 1.0 - sstep(0.5, 1.0, sqrt(dl * dl + dc * dc));
            }
            keep = keep * (1.0 - w * flow);
        }
        float sa = min(1.0 - keep, density);
        v = erase ? v * (1.0 - sa) : max(v, sa);
    }
    return v;
}
#endif

void main() {
#ifdef SHAPE
    uint W = P[0], H = P[1];
    uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
    if (x >= W || y >= H) return;
    uint i = y * W + x;
    float px_ = float(x) + 0.5, py_ = float(y) + 0.5;
    vec2 p = vec2(pf(4u) * px_ + pf(6u) * py_ + pf(8u), pf(5u) * px_ + pf(7u) * py_ + pf(9u));
    float v = 0.0;
    uint kind = P[2];
    if (kind == 0u) {
        vec2 d = p - vec2(pf(10u), pf(11u));
        float t = (d.x * pf(12u) + d.y * pf(13u)) / pf(14u);
        v = 1.0 - sstep(0.0, 1.0, t);
    } else if (kind == 1u) {
        vec2 d = p - vec2(pf(10u), pf(11u));
        float co = pf(12u), si = pf(13u);
        float qx = (co * d.x - si * d.y) / pf(14u), qy = (co * d.y + si * d.x) / pf(15u);
        float r = sqrt(qx * qx + qy * qy);
        v = 1.0 - sstep(1.0 - max(pf(16u), 0.01), 1.0, r);
        if (P[17] != 0u) v = 1.0 - v;
    } else if (kind == 2u) {
        float lo = pf(10u), hi = pf(11u);
        float yv = clamp((log_l[i] + pf(14u) + 8.0) / 12.0, 0.0, 1.0);
        v = sstep(lo - pf(12u), lo, yv) * (1.0 - sstep(hi, hi + pf(13u), yv));
    } else if (kind == 3u) {
        float tol = pf(10u);
        vec3 q = rgb_at(i) * pf(11u);
        vec3 lab = oklab(q / (1.0 + q));
        float best = 3.402823e38;
        for (uint s = 0u; s < P[12]; ++s) {
            float da = lab.y - aux[3u * s + 1u], db = lab.z - aux[3u * s + 2u], dl = lab.x - aux[3u * s];
            best = min(best, sqrt(da * da + db * db + 0.25 * dl * dl));
        }
        v = 1.0 - sstep(0.5 * tol, tol, best);
    } else if (kind == 4u) {
        v = brush(x, y, W, H);
    }
    if (P[3] != 0u) v = 1.0 - v;
    c[i] = v;
#else
    uint i = lin_index();
    if (i >= P[0]) return;
    uint j = P[2] * P[0] + i;
    float a = alpha[j];
#if defined(COMBINE)
    float v = c[i];
    uint op = P[3];
    if (op == 0u) a = v;
    else if (op == 1u) a = isnan(v) ? a : (a < v ? v : a);
    else if (op == 2u) a = a * (1.0 - v);
    else a = a * v;
#elif defined(FINALIZE)
    if (P[3] != 0u) a = 1.0 - a;
    float amount = pf(4u);
    if (abs(amount - 1.0) > 1e-6) a = a * amount;
#else
#error no entry point defined
#endif
    alpha[j] = a;
#endif
}
