#version 450
// One box pass of radius r with edges repeated, nc interleaved channels (1 to 3).
// P = [w, h, nc, r, ch]; each invocation slides a running sum over a run of ch pixels of one row
// (BOX_H) or column (BOX_V), primed afresh at the start of its run.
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
    float count = float(r) * 2.0 + 1.0;
    for (uint c = 0u; c < nc; ++c) {
        uint b = base + c;
        // Prime: the sum of src[clamp(p0 + k)] for k = -r..r, the clamped ends counted once each,
        // so that a huge radius costs at most one read per pixel of the line.
        uint room = n - 1u - p0;  // pixels right of p0
        uint lo = p0 >= r ? p0 - r : 0u;
        uint hi = r >= room ? n - 1u : p0 + r;
        float left = r > p0 ? float(r - p0) : 0.0;
        float right = r > room ? float(r - room) : 0.0;
        float acc = 0.0;
        if (left > 0.0) acc += left * src[b];
        for (uint k = lo; k <= hi; ++k) acc += src[b + k * step];
        if (right > 0.0) acc += right * src[b + (n - 1u) * step];
        for (uint x = p0; x <= p1; ++x) {
            dst[b + x * step] = acc / count;
            uint add = r >= n - 1u - x ? n - 1u : x + r + 1u;
            uint sub = x >= r ? x - r : 0u;
            acc = (acc + src[b + add * step]) - src[b + sub * step];
        }
    }
}
