/*
 * Converts white balance between stored values and a -100 to 100 scale that is even in mireds for
 * temperature.
 */
#include <algorithm>
#include <ui/panels/edit/white_balance.hpp>

namespace vm::ui::panels::edit::white_balance {
namespace {

constexpr double kMiredCentre = 153.84615384615384;  // 1,000,000 / 6500
constexpr double kMiredPerUnit = 0.8;
constexpr double kMega = 1'000'000.0;
constexpr double kRelativeLimit = 100.0;

}  // namespace

// 6500 K gives 0; 5000 K gives (153.85 - 200) / 0.8, about -57.7.
double relative_of(double kelvin) {
    return std::clamp((kMiredCentre - kMega / kelvin) / kMiredPerUnit, -kRelativeLimit, kRelativeLimit);
}

// For -100 to 100 the divisor runs from 233.85 down to 73.85, never 0.
double kelvin_of(double relative) {
    return kMega / (kMiredCentre - kMiredPerUnit * relative);
}

double relative_tint(double tint) {
    return std::clamp(tint, -kRelativeLimit, kRelativeLimit);
}

}  // namespace vm::ui::panels::edit::white_balance
