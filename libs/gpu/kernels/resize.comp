#version 450
// Separable resample by a tap table: words 3j..3j+2 = first source index, weight count, index of
// the first weight (float bits) in the same table. RESIZE_H: P = [sw, h, dw, nc];
// RESIZE_V: P = [w, sh, dh, nc].
#include "common.glsl"

layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, set = 0, binding = 1) readonly buffer Src { float src[]; };
layout(std430, set = 0, binding = 2) readonly buffer Table { uint table[]; };
layout(std430, set = 0, binding = 3) writeonly buffer Dst { float dst[]; };

void main() {
    uint x = gl_GlobalInvocationID.x, y = gl_GlobalInvocationID.y;
    uint nc = P[3];
#ifdef RESIZE_H
    uint sw = P[0], h = P[1], dw = P[2];
    if (x >= dw || y >= h) return;
    uint lo = table[3u * x], count = table[3u * x + 1u], wi = table[3u * x + 2u];
    for (uint ch = 0u; ch < nc; ++ch) {
        float acc = 0.0;
        for (uint k = 0u; k < count; ++k)
            acc += src[(y * sw + lo + k) * nc + ch] * uintBitsToFloat(table[wi + k]);
        dst[(y * dw + x) * nc + ch] = acc;
    }
#else
    uint w = P[0], dh = P[2];
    if (x >= w || y >= dh) return;
    uint lo = table[3u * y], count = table[3u * y + 1u], wi = table[3u * y + 2u];
    for (uint ch = 0u; ch < nc; ++ch) {
        float acc = 0.0;
        for (uint k = 0u; k < count; ++k)
            acc += src[((lo + k) * w + x) * nc + ch] * uintBitsToFloat(table[wi + k]);
        dst[(y * w + x) * nc + ch] = acc;
    }
#endif
}
