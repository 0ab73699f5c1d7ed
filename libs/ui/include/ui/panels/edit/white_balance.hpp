#pragma once
// The relative white-balance scale of photos whose balance is relative to the camera's: linear in
// mired around 6500 K, one unit 0.8 mired, shown from −100 to 100.

namespace vm::ui::panels::edit::white_balance {

// The slider value of a temperature in kelvin, clamped to −100…100.
double relative_of(double kelvin);
// The temperature in kelvin of a slider value.
double kelvin_of(double relative);
// The slider value of a stored tint, clamped to −100…100 (the stored tint may be wider).
double relative_tint(double tint);

}  // namespace vm::ui::panels::edit::white_balance
