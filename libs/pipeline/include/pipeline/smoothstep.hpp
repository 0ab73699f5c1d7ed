#pragma once
// The one soft ramp of the pipeline.

namespace vm::pipeline {

// t²(3 − 2t) for t already in 0..1.
inline float smoothstep01(float t) noexcept {
    return t * t * (3.0f - 2.0f * t);
}
// smoothstep01 of (x − a) / (b − a) limited to 0..1; NaN gives 0.
inline float smoothstep(float a, float b, float x) noexcept {
    float t = (x - a) / (b - a);
    t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    return t * t * (3.0f - 2.0f * t);
}

}  // namespace vm::pipeline
