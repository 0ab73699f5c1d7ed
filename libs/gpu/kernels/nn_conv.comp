#version 450
// One convolution of the denoise network as a tiled matrix product: one row per pixel of the input
// grid (h·w rows), n columns, K = k²·cin rows of weights. Each workgroup computes BM × BN outputs
// (4096) from workgroup memory, each of its 256 threads a block of 4 rows by 4 consecutive columns;
// threads stand BN/4 wide. Per kernel tap and chunk of BK input channels the workgroup loads a
// BM × BK tile of input values (zero outside the image) and the BK × BN tile of weights.
//
// The block shape comes from the program's define NN_CONV_<BM>_<BN>_<BK>. All tensors are interleaved
// (channels innermost) and read four channels at a time; input channel ci comes from the first source
// when ci < c0, else channel ci − c0 of the second. Outputs, after the bias and the leaky slope:
//   mode 0: pixel m, channels j…j+3 of an interleaved tensor of n channels;
//   mode 1: channels co…co+3 (q = j / cout, co = j mod cout) of pixel (2y + q/2, 2x + q mod 2) of an
//           interleaved tensor of cout channels and twice the size;
//   mode 2: plane j/4 of a planar output of twice the size, at (2y, 2x), (2y, 2x+1), (2y+1, 2x),
//           (2y+1, 2x+1).
#if defined(NN_CONV_64_64_16)
#define BM 64
#define BN 64
#define BK 16
#elif defined(NN_CONV_64_64_8)
#define BM 64
#define BN 64
#define BK 8
#elif defined(NN_CONV_64_64_4)
#define BM 64
#define BN 64
#define BK 4
#elif defined(NN_CONV_128_32_16)
#define BM 128
#define BN 32
#define BK 16
#elif defined(NN_CONV_128_32_8)
#define BM 128
#define BN 32
#define BK 8
#elif defined(NN_CONV_128_32_4)
#define BM 128
#define BN 32
#define BK 4
#else
#error "no block shape"
#endif
#define A_VECS (BM * BK / 4)
#define B_VECS (BK * BN / 4)
#define THREADS 256u
#define WIDE (BN / 4)

layout(local_size_x = 256) in;
layout(std140, set = 0, binding = 0) uniform Params {
    uint h, w, c0, c1, n, npad, k, mode, cout, leaky;
    float alpha;
    uint pad_;
};
layout(std430, set = 0, binding = 1) readonly buffer Src0 { vec4 src0[]; };
layout(std430, set = 0, binding = 2) readonly buffer Src1 { vec4 src1[]; };
layout(std430, set = 0, binding = 3) readonly buffer Weights { vec4 wts[]; };
layout(std430, set = 0, binding = 4) readonly buffer Bias { vec4 bias[]; };
layout(std430, set = 0, binding = 5) writeonly buffer Dst { float dst[]; };

shared vec4 a_tile[A_VECS];  // BM rows of BK channels
shared vec4 b_tile[B_VECS];  // BK rows of BN columns

void main() {
    uint lid = gl_LocalInvocationID.x;
    uint tx = lid % WIDE, ty = lid / WIDE;
    uint rows = h * w, cin = c0 + c1;
    uint row0 = gl_WorkGroupID.x * uint(BM), col0 = gl_WorkGroupID.y * uint(BN);
    int half_k = int(k - 1u) / 2;
    vec4 acc[4] = vec4[4](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0));
    for (uint tap = 0u; tap < k * k; ++tap) {
        int dy = int(tap / k) - half_k, dx = int(tap % k) - half_k;
        for (uint ch = 0u; ch < cin; ch += uint(BK)) {
            for (uint v = lid; v < uint(A_VECS); v += THREADS) {
                uint r = v / uint(BK / 4), ci = ch + (v % uint(BK / 4)) * 4u;
                uint m = row0 + r;
                vec4 val = vec4(0.0);
                if (m < rows) {
                    int y = int(m / w) + dy, x = int(m % w) + dx;
                    if (y >= 0 && x >= 0 && y < int(h) && x < int(w)) {
                        uint pix = uint(y) * w + uint(x);
                        val = ci < c0 ? src0[(pix * c0 + ci) / 4u] : src1[(pix * c1 + ci - c0) / 4u];
                    }
                }
                a_tile[v] = val;
            }
            for (uint v = lid; v < uint(B_VECS); v += THREADS) {
                uint r = v / uint(WIDE), cc = v % uint(WIDE);
                b_tile[v] = wts[((tap * cin + ch + r) * npad + col0) / 4u + cc];
            }
            barrier();
            for (uint kk = 0u; kk < uint(BK); ++kk) {
                vec4 b = b_tile[kk * uint(WIDE) + tx];
                for (uint i = 0u; i < 4u; ++i) {
                    uint r = ty * 4u + i;
                    float a = a_tile[(r * uint(BK) + kk) / 4u][kk % 4u];
                    acc[i] += a * b;
                }
            }
            barrier();
        }
    }
    uint j = col0 + tx * 4u;
    if (j >= n) return;
    vec4 bj = bias[j / 4u];
    for (uint i = 0u; i < 4u; ++i) {
        uint m = row0 + ty * 4u + i;
        if (m >= rows) continue;
        vec4 v = acc[i] + bj;
        if (leaky != 0u) v = mix(v, alpha * v, lessThan(v, vec4(0.0)));
        uint y = m / w, x = m % w;
        if (mode == 0u) {
            uint at = m * n + j;
            dst[at] = v.x;
            dst[at + 1u] = v.y;
            dst[at + 2u] = v.z;
            dst[at + 3u] = v.w;
        } else if (mode == 1u) {
            uint q = j / cout, co = j % cout;
            uint at = ((2u * y + q / 2u) * (2u * w) + 2u * x + q % 2u) * cout + co;
            dst[at] = v.x;
            dst[at + 1u] = v.y;
            dst[at + 2u] = v.z;
            dst[at + 3u] = v.w;
        } else {
            uint plane = (j / 4u) * (4u * h * w), w2 = 2u * w;
            dst[plane + (2u * y) * w2 + 2u * x] = v.x;
            dst[plane + (2u * y) * w2 + 2u * x + 1u] = v.y;
            dst[plane + (2u * y + 1u) * w2 + 2u * x] = v.z;
            dst[plane + (2u * y + 1u) * w2 + 2u * x + 1u] = v.w;
        }
    }
}
