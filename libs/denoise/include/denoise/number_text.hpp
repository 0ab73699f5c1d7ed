#pragma once
// The number texts of the denoise messages.

#include <string>

namespace vm::denoise {

// Exponent notation with three decimals and a bare exponent: 1.15 → "1.150e0", 0.005 → "5.000e-3",
// 0 → "0.000e0"; "NaN", "inf" and "-inf" for the values that have no digits.
std::string exp3(double value);
// Four decimals: 0.02887 → "0.0289".
std::string fixed4(double value);

}  // namespace vm::denoise
