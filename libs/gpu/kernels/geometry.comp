#version 450
// Geometry kernels over output pixels. ORIENT: P = [sw, sh, ow, oh, m0..m5] (signed), an exact
// integer map into the source. SAMPLE_AFFINE: P = [bw, bh, w, h, affine (6 floats)], bilinear
// samples with clamped neighbours.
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
#else
#error no entry point defined
#endif
}
