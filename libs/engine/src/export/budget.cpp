/*
 * Estimates the memory an export's render needs from its pixel size and deep code, and refuses one
 * whose need is above the preview memory budget. A need equal to the budget passes.
 */
#include "engine/export/budget.hpp"

#include <fmt/format.h>

#include <base/cast.hpp>
#include <preview/memory.hpp>

namespace vm::engine::exports {

namespace {

constexpr std::uint64_t kWorkingPerPixel = 12;  // three floats
constexpr std::uint64_t kPicturePerPixel = 4;   // 8-bit RGBA
constexpr std::uint64_t kDeepU16PerPixel = 6;   // three 16-bit samples
constexpr std::uint64_t kDeepF32PerPixel = 12;  // three floats
constexpr std::uint8_t kDeepU16 = 1;
constexpr std::uint8_t kDeepF32 = 2;

}  // namespace

std::uint64_t render_bytes(std::uint64_t width, std::uint64_t height, std::uint8_t deep) {
    const std::uint64_t deep_bytes =
        deep == kDeepU16 ? kDeepU16PerPixel : (deep == kDeepF32 ? kDeepF32PerPixel : 0);
    // For 6000×4000 with deep 1 this is 24,000,000 × (12 + 4 + 6) = 528,000,000 bytes. The
    // products saturate, so absurd dimensions can't wrap round to a small need that would fit.
    return base::saturating_mul(base::saturating_mul(width, height),
                                kWorkingPerPixel + kPicturePerPixel + deep_bytes);
}

base::expected<void, std::string> fits_budget(std::string_view name, std::uint64_t width,
                                              std::uint64_t height, std::uint8_t deep) {
    const std::uint64_t need = render_bytes(width, height, deep);
    const std::uint64_t budget = preview::memory::budget();
    if (need <= budget) return {};
    return base::unexpected(preview::memory::over_budget_text(
        fmt::format("the export of {} at {}×{}", name, width, height), need, budget));
}

}  // namespace vm::engine::exports
