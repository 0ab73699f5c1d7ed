#include <array>
#include <cmath>
#include <scenes/rgb.hpp>

namespace vm::scenes {

namespace {

float decode(std::uint8_t value) noexcept {
    const float c = static_cast<float>(value) / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

const std::array<float, 256>& decoded() noexcept {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = decode(static_cast<std::uint8_t>(i));
        return t;
    }();
    return table;
}

}  // namespace

float srgb8_to_linear(std::uint8_t value) noexcept {
    return decoded()[value];
}

Rgb hex(std::uint32_t rrggbb) noexcept {
    const auto& t = decoded();
    return {t[(rrggbb >> 16) & 0xFFu], t[(rrggbb >> 8) & 0xFFu], t[rrggbb & 0xFFu]};
}

}  // namespace vm::scenes
