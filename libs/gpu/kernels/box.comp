#version 450
// One box pass of radius r with edges repeated, nc interleaved channels (1 to 3).
// P = [w, h, nc, r, ch]; each invocation slides a running sum over a run of ch pixels of one row
// (BOX_H) or column (BOX_V), primed afresh at the start of its run. The sums are formed in the
// processor's order: the window of the run's first pixel added one value at a time from its left
// end (clamped indices), then (sum + entering) − leaving per pixel, each output inv · sum with
// inv = 1 / (2r + 1). With the processor's runs (whole rows, strips of 32 rows) the results are the
// processor's bit for bit. A window wider than the line (r ≥ n) counts its clamped ends instead of
// adding them one by one, so that a huge radius costs at most one read per pixel of the line.
#include "common.glsl"

layout(local_size_x = 64, local_size_y = 4) in;
layout(std430, set = 0, binding = 1) readonly buffer Src { float src[]; };
layout(std430, set = 0, binding = 2) writeonly buffer Dst { float dst[]; };

void main() {
    uint w = P[0], h = P[1], nc = P[2], r = P[3], ch = P[4];
#ifdef BOX_H
    uint line = gl_GlobalInvocationID.y, p0 = gl_GlobalInvocationID.x * ch;
    uint n = w, lines = h;
#else
    uint line = gl_GlobalInvocationID.x, p0 = gl_GlobalInvocationID.y * ch;
    uint n = h, lines = w;
#endif
    if (line >= lines || p0 >= n) return;
    uint p1 = min(p0 + ch, n) - 1u;
#ifdef BOX_H
    uint base = line * w * nc, step = nc;
#else
    uint base = line * nc, step = w * nc;
#endif
    // 2r + 1 in 32 bits only when it cannot wrap (r < n).
    precise float inv = r < n ? 1.0 / float(2u * r + 1u) : 1.0 / (2.0 * float(r) + 1.0);
    for (uint c = 0u; c < nc; ++c) {
        uint b = base + c;
        precise float acc = 0.0;
        if (r < n) {
            // k = 0 … 2r: index p0 + k − r clamped to the line.
            for (uint k = 0u; k <= 2u * r; ++k) {
                uint q = p0 + k;
                uint idx = q < r ? 0u : min(q - r, n - 1u);
                acc = acc + src[b + idx * step];
            }
        } else {
            uint room = n - 1u - p0;  // pixels right of p0
            float left = r > p0 ? float(r - p0) : 0.0;
            float right = r > room ? float(r - room) : 0.0;
            if (left > 0.0) acc += left * src[b];
            for (uint k = 0u; k < n; ++k) acc += src[b + k * step];
            if (right > 0.0) acc += right * src[b + (n - 1u) * step];
        }
        for (uint x = p0; x <= p1; ++x) {
            dst[b + x * step] = inv * acc;
            uint add = r >= n - 1u - x ? n - 1u : x + r + 1u;
            uint sub = x >= r ? x - r : 0u;
            acc = (acc + src[b + add * step]) - src[b + sub * step];
        }
    }
}
