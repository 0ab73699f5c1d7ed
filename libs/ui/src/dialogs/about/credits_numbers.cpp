/*
 * Turns the counts in the credits into grouped or signed text and into percentages.
 */
#include <algorithm>
#include <ui/dialogs/about/credits_numbers.hpp>

namespace vm::ui::dialogs::about::credits {
namespace {

constexpr std::size_t kGroup = 3;
constexpr double kPercent = 100.0;

}  // namespace

std::string group(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: "1234567" has 6 left at
        // index 1 and 3 left at index 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % kGroup == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string signed_text(std::int64_t v) {
    // The magnitude of the most negative value still fits an unsigned number.
    const std::uint64_t magnitude =
        v < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    // Zero counts as positive and reads "+0".
    return (v < 0 ? std::string("\u2212") : std::string("+")) + group(magnitude);
}

double share(std::uint64_t commits, std::uint64_t total_a, std::uint64_t total_b) {
    // Measures against the larger total: 25 commits with totals of 100 and 80 give 25.
    const std::uint64_t total = std::max(total_a, total_b);
    if (total == 0) return 0.0;
    return static_cast<double>(commits) * kPercent / static_cast<double>(total);
}

}  // namespace vm::ui::dialogs::about::credits
