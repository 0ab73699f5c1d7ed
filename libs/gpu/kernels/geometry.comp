#version 450
// Geometry kernels over output pixels. ORIENT: P = [sw, sh, ow, oh, m0..m5] (signed), an exact
// integer map into the source. SAMPLE_AFFINE: P = [bw, bh, w, h, affine (6 floats)], bilinear
// samples with clamped neighbours. SAMPLE_WARP: the 65-word warp block (see sample_warp below):
// perspective, radial and lens distortion, per-channel scale and vignetting gain, with the coverage
// of output pixels decided on the host (one bit per pixel, rows of ceil(W/32) words).
#include "common.glsl"

layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, set = 0, binding = 1) readonly buffer Src { float src[]; };
layout(std430, set = 0, binding = 2) writeonly buffer Dst { float dst[]; };
layout(std430, set = 0, binding = 3) readonly buffer Coverage { uint coverage[]; };

vec3 px(uint i) { return vec3(src[3u * i], src[3u * i + 1u], src[3u * i + 2u]); }

vec3 bilinear(uint bw, uint bh, float X, float Y) {
    // precise: no fused multiply-adds, so positions and weights round as on the processor.
    precise float fx = X - 0.5, fy = Y - 0.5;
    float flx = floor(fx), fly = floor(fy);
    precise float tx = fx - flx, ty = fy - fly;
    int x0 = sat_i32(flx), y0 = sat_i32(fly);
    int mx = int(bw) - 1, my = int(bh) - 1;
    uint xa = uint(clamp(x0, 0, mx)), xb = uint(clamp(x0 < 2147483647 ? x0 + 1 : x0, 0, mx));
    uint ya = uint(clamp(y0, 0, my)), yb = uint(clamp(y0 < 2147483647 ? y0 + 1 : y0, 0, my));
    vec3 a = px(ya * bw + xa), b = px(ya * bw + xb), c = px(yb * bw + xa), d = px(yb * bw + xb);
    precise vec3 top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    precise vec3 v = top + (bottom - top) * ty;
    return v;
}

#ifdef SAMPLE_WARP
const float BLANK = 0.55;  // the colour of uncovered output pixels

vec2 warp_size() { return vec2(pf(12u), pf(13u)); }
vec2 warp_centre() { return 0.5 * warp_size(); }
// Half the diagonal of the warp's image, the radius of the manual distortion and vignetting.
float warp_half_diag() { return max(length(warp_size()) * 0.5, 1e-9); }

// Transformed position -> lens-corrected position through the inverse perspective.
vec2 to_corrected(vec2 t) {
    if (P[14] == 0u) return t;
    vec2 c = warp_centre();
    float l = max(pf(12u), pf(13u)) * 0.5;
    vec2 q = (t - c) / l;
    float wq = pf(21u) * q.x + pf(22u) * q.y + pf(23u);
    if (abs(wq) < 1e-30) wq = 1e-30;
    vec2 n = vec2(pf(15u) * q.x + pf(16u) * q.y + pf(17u), pf(18u) * q.x + pf(19u) * q.y + pf(20u));
    return c + (n / wq) * l;
}

// The lens profile's distortion of channel ch at p.
vec2 lens(vec2 p, uint ch) {
    float mx = max(pf(12u), pf(13u));
    vec2 cc = vec2(pf(48u) * pf(12u), pf(49u) * pf(13u));
    float m = max(pf(50u) * mx, 1e-9);
    uint o = 30u + 6u * min(ch, 2u);
    vec2 d = (p - cc) / m;
    float r2 = dot(d, d);
    float f = pf(o) + r2 * (pf(o + 1u) + r2 * (pf(o + 2u) + r2 * pf(o + 3u)));
    float kt0 = pf(o + 4u), kt1 = pf(o + 5u);
    float sx = d.x * f + kt0 * 2.0 * d.x * d.y + kt1 * (r2 + 2.0 * d.x * d.x);
    float sy = d.y * f + kt1 * 2.0 * d.x * d.y + kt0 * (r2 + 2.0 * d.y * d.y);
    return cc + m * vec2(sx, sy);
}

// Corrected position -> position in the warp's image where channel ch is read.
vec2 to_source(vec2 q, uint ch) {
    vec2 c = warp_centre();
    float k1 = pf(24u);
    if (k1 != 0.0) {
        float hd = warp_half_diag();
        vec2 d = q - c;
        q = c + d * (1.0 + k1 * dot(d, d) / (hd * hd));
    }
    float ld = pf(28u);
    if (ld != 0.0 && P[29] != 0u) q = q + (lens(q, ch) - q) * ld;
    float k = pf(25u + ch);
    if (k != 0.0) q = c + (q - c) * (1.0 + k);
    return q;
}

// The vignetting gain at source position s.
float gain(vec2 s) {
    float g = 1.0;
    float stops = pf(51u);
    if (stops != 0.0) {
        float r = min(length(s - warp_centre()) / warp_half_diag(), 1.5);
        float pw = pf(52u);
        // pow is undefined at 0 in GLSL: 0^p is 0 for p > 0, 1 for p = 0.
        float rp = r > 0.0 ? pow(r, pw) : (pw > 0.0 ? 0.0 : (pw == 0.0 ? 1.0 : 1.0 / 0.0));
        g *= exp2(stops * rp);
    }
    float lv = pf(53u);
    if (lv != 0.0 && P[54] != 0u) {
        vec2 cc = vec2(pf(60u) * pf(12u), pf(61u) * pf(13u));
        float m = max(pf(62u) * max(pf(12u), pf(13u)), 1e-9);
        vec2 d = s - cc;
        float r2 = dot(d, d) / (m * m);
        float vg = 1.0 + r2 * (pf(55u) + r2 * (pf(56u) + r2 * (pf(57u) + r2 * (pf(58u) + r2 * pf(59u)))));
        g *= 1.0 + (vg - 1.0) * lv;
    }
    return g;
}
#endif

void main() {
    uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
#ifdef ORIENT
    uint sw = P[0], ow = P[2], oh = P[3];
    if (x >= ow || y >= oh) return;
    int sx = pi(4u) * int(x) + pi(5u) * int(y) + pi(6u);
    int sy = pi(7u) * int(x) + pi(8u) * int(y) + pi(9u);
    uint s = 3u * (uint(sy) * sw + uint(sx)), d = 3u * (y * ow + x);
    dst[d] = src[s];
    dst[d + 1u] = src[s + 1u];
    dst[d + 2u] = src[s + 2u];
#elif defined(SAMPLE_AFFINE)
    uint bw = P[0], bh = P[1], w = P[2], h = P[3];
    if (x >= w || y >= h) return;
    float px_ = float(x) + 0.5, py_ = float(y) + 0.5;
    precise float X = pf(4u) * px_ + pf(6u) * py_ + pf(8u);
    precise float Y = pf(5u) * px_ + pf(7u) * py_ + pf(9u);
    vec3 v = bilinear(bw, bh, X, Y);
    uint d = 3u * (y * w + x);
    dst[d] = v.r;
    dst[d + 1u] = v.g;
    dst[d + 2u] = v.b;
#elif defined(SAMPLE_WARP)
    uint bw = P[0], bh = P[1], W = P[2], H = P[3];
    if (x >= W || y >= H) return;
    uint d = 3u * (y * W + x);
    uint row_words = (W + 31u) / 32u;
    if ((coverage[y * row_words + x / 32u] & (1u << (x % 32u))) == 0u) {
        dst[d] = BLANK;
        dst[d + 1u] = BLANK;
        dst[d + 2u] = BLANK;
        return;
    }
    float px_ = float(x) + 0.5, py_ = float(y) + 0.5;
    vec2 t = vec2(pf(4u) * px_ + pf(6u) * py_ + pf(8u), pf(5u) * px_ + pf(7u) * py_ + pf(9u));
    vec2 c = to_corrected(t);
    vec2 scale = vec2(pf(10u), pf(11u));
    vec2 s = to_source(c, 1u);
    vec2 ss = s * scale;
    vec3 v = bilinear(bw, bh, ss.x, ss.y);
    if (P[63] != 0u) {
        vec2 sr = to_source(c, 0u) * scale, sb = to_source(c, 2u) * scale;
        v.r = bilinear(bw, bh, sr.x, sr.y).r;
        v.b = bilinear(bw, bh, sb.x, sb.y).b;
    }
    if (P[64] != 0u) v *= gain(s);
    dst[d] = v.r;
    dst[d + 1u] = v.g;
    dst[d + 2u] = v.b;
#else
#error no entry point defined
#endif
}
