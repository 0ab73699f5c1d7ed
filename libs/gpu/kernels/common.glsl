// Shared declarations of every kernel: the parameter words at binding 0 and helpers whose results
// are defined for every input (GLSL leaves float-to-int undefined for NaN and out-of-range values).

layout(std430, set = 0, binding = 0) readonly buffer Params { uint P[]; };

float pf(uint i) { return uintBitsToFloat(P[i]); }
int pi(uint i) { return int(P[i]); }

// float -> int saturating at the int range, NaN -> 0.
int sat_i32(float v) {
    if (isnan(v)) return 0;
    if (v >= 2147483648.0) return 2147483647;
    return int(max(v, -2147483648.0));
}
// float -> uint saturating at 0 and the uint range, NaN -> 0.
uint sat_u32(float v) {
    if (isnan(v) || v <= 0.0) return 0u;
    return v >= 4294967040.0 ? 4294967295u : uint(v);
}
// Remainder with the sign of the divisor's absolute value, as Rust's rem_euclid: on trunc, not floor.
float rem_euclid(float a, float b) {
    float r = a - b * trunc(a / b);
    return r < 0.0 ? r + abs(b) : r;
}

const float PI = 3.14159265358979323846;
const float TAU = 6.28318530717958647692;
const float GREY = 0.18;

uint pu(uint i) { return P[i]; }

// The element-wise index: 256-wide workgroups on a grid of rows of workgroups.
uint lin_index() { return gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 256u; }

float sstep(float e0, float e1, float x) {
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
float wrap_angle(float a) { return rem_euclid(a + PI, TAU) - PI; }
float lum2020(vec3 c) {
    precise float y = 0.2627 * c.r + 0.6780 * c.g + 0.0593 * c.b;
    return y;
}
float log_lum(vec3 c) { return log2(max(lum2020(c), 1e-7) / GREY); }
