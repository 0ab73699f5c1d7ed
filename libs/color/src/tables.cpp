/*
 * Builds the sRGB decode and encode tables and the OkLab matrices, and hands out references to the
 * shared, constant results. An encode goes from a linear value through enc_index to an entry of
 * enc_lut, so the square root in the one and the square in the other must stay a matched pair.
 */
#include <cmath>
#include <color/mat3.hpp>
#include <color/perceptual.hpp>
#include <color/space.hpp>
#include <color/transfer.hpp>

namespace vm::color {

// Function-local statics: the first caller builds the table while any others wait; afterwards
// every thread reads it without locking.

const std::array<float, 256>& transfer::dec_lut() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float v = static_cast<float>(i) / 255.0f;
            t[i] = v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

const std::array<std::uint8_t, transfer::kEncSize>& transfer::enc_lut() {
    static const std::array<std::uint8_t, kEncSize> table = [] {
        std::array<std::uint8_t, kEncSize> t{};
        for (int i = 0; i < kEncSize; ++i) {
            const float r = static_cast<float>(i) / 16383.0f;
            const float v = r * r;
            const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666666f) - 0.055f;
            // The added half makes the truncating cast round to nearest.
            const float scaled = e * 255.0f + 0.5f;
            int b = scaled > 0.0f ? static_cast<int>(scaled) : 0;
            if (b > 255) b = 255;
            t[i] = static_cast<std::uint8_t>(b);
        }
        return t;
    }();
    return table;
}

int transfer::enc_index(float linear) {
    // The negated test catches NaN as well, which must not reach the conversion to int.
    if (!(linear > 0.0f)) return 0;  // also NaN
    if (linear > 1.0f) linear = 1.0f;
    // For 0.25 the root is 0.5, and 8191.5 + 0.5 gives entry 8192, which holds code 137.
    const int i = static_cast<int>(std::sqrt(linear) * 16383.0f + 0.5f);
    return i < kEncSize ? i : kEncSize - 1;
}

std::uint8_t transfer::encode(float linear) {
    return enc_lut()[enc_index(linear)];
}

namespace {

// Input is linear Rec.2020. The matrices cover just the linear steps: a user takes the cube root
// of LMS before kLmsToLab and cubes after kLabToLms.
perceptual::OkMats build_ok_mats() {
    static constexpr Mat3 kXyzToLms{{{{0.8189330101, 0.3618667424, -0.1288597137},
                                      {0.0329845436, 0.9293118715, 0.0361456387},
                                      {0.0482003018, 0.2643662691, 0.633851707}}}};
    static constexpr Mat3 kLmsToLab{{{{0.2104542553, 0.7936177850, -0.0040720468},
                                      {1.9779984951, -2.4285922050, 0.4505937099},
                                      {0.0259040371, 0.7827717662, -0.8086757660}}}};
    static constexpr Mat3 kLabToLms{{{{1.0, 0.3963377774, 0.2158037573},
                                      {1.0, -0.1055613458, -0.0638541728},
                                      {1.0, -0.0894841775, -1.2914855480}}}};
    const Mat3 to_lms = Mat3::mul(kXyzToLms, RgbSpace::to_xyz(spaces::rec2020));
    // The inverse is taken in double before rounding, so float error is not amplified by it. The
    // initializers are positional and must follow the field order of OkMats.
    return {Mat3::to_f32(to_lms), Mat3::to_f32(to_lms.inverse()), Mat3::to_f32(kLmsToLab),
            Mat3::to_f32(kLabToLms)};
}

}  // namespace

const perceptual::OkMats& perceptual::mats() {
    static const OkMats m = build_ok_mats();
    return m;
}

// Returns a copy of the record, where mats() gives a reference to the shared one.
perceptual::OkMats perceptual::oklab_matrices() {
    return mats();
}

}  // namespace vm::color
