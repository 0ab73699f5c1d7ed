#version 450
// The 2 × 2 max-pool of the denoise network with stride 2 over an interleaved tensor read four
// channels at a time: one output vec4 per thread, o = x + y · (workgroups along x) · 64, nothing
// beyond total. Channel group c = o mod c4 of output pixel o / c4 in a grid w/2 wide.
layout(local_size_x = 64) in;
layout(std140, set = 0, binding = 0) uniform Params {
    uint h, w, c4, total;
};
layout(std430, set = 0, binding = 1) readonly buffer Src { vec4 src[]; };
layout(std430, set = 0, binding = 2) writeonly buffer Dst { vec4 dst[]; };

void main() {
    uint o = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 64u;
    if (o >= total) return;
    uint c = o % c4, p = o / c4, half_w = w / 2u;
    uint oy = p / half_w, ox = p % half_w;
    uint a = ((2u * oy) * w + 2u * ox) * c4 + c;
    uint b = ((2u * oy + 1u) * w + 2u * ox) * c4 + c;
    dst[o] = max(max(src[a], src[a + c4]), max(src[b], src[b + c4]));
}
