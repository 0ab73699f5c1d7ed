#pragma once
// The numbers of the credits views: digits grouped by three, signed differences, model shares.

#include <cstdint>
#include <string>

namespace vm::ui::dialogs::about::credits {

// 1234567 → "1,234,567", in both languages.
std::string group(std::uint64_t n);
// "+{}" for v ≥ 0 and "−{}" (U+2212) below, with the magnitude grouped.
std::string signed_text(std::int64_t v);
// A model's share of all commits in percent: commits × 100 over the larger of the two totals; 0 when
// both totals are 0.
double share(std::uint64_t commits, std::uint64_t total_a, std::uint64_t total_b);

}  // namespace vm::ui::dialogs::about::credits
