#pragma once
// Four-lane float vectors through the compiler's vector extension. Every lane is computed with the
// same IEEE operations as scalar code (no fused multiply-add: the project builds with
// -ffp-contract=off), so vector and scalar paths give identical results.

#include <cstring>

namespace vm::raster::simd {

typedef float f4 __attribute__((vector_size(16)));

inline f4 splat4(float v) {
    return f4{v, v, v, v};
}
inline f4 load4(const float* p) {
    f4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, f4 v) {
    std::memcpy(p, &v, sizeof v);
}

}  // namespace vm::raster::simd
