// The OkLab matrices of the pipeline's perceptual working space (linear Rec.2020 based).
// OkLab of a colour: lab = lms_to_lab * cbrt(rgb_to_lms * rgb), cube root per component; back:
// rgb = lms_to_rgb * cube(lab_to_lms * lab).
#pragma once

#include <array>

namespace vm::color::perceptual {

struct OkMats {
    std::array<float, 9> rgb_to_lms;  // linear Rec.2020 -> LMS
    std::array<float, 9> lms_to_rgb;  // its inverse
    std::array<float, 9> lms_to_lab;  // cube-rooted LMS -> Lab
    std::array<float, 9> lab_to_lms;  // Lab -> cube-rooted LMS
};

// The shared record, built once on first use.
const OkMats& mats();
// A copy of it.
OkMats oklab_matrices();

}  // namespace vm::color::perceptual
