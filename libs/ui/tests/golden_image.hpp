#pragma once
// Golden pictures: a painted picture compared with a PNG under tests/golden (a few pixels may differ,
// as the software painter's antialiased edges may move by a step between compilers), kept as an
// artefact; VM_UPDATE_GOLDEN=1 rewrites the golden file instead.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <ui/kit/png_read.hpp>
#include <ui/kit/softpaint.hpp>
#include <ui/shell/output.hpp>
#include <vector>

namespace vm::ui::testing {

// Pixels whose largest channel difference exceeds this count as different.
inline constexpr int kChannelTolerance = 48;
// At most this share of the pixels may differ.
inline constexpr double kDifferentShare = 0.002;

inline void expect_golden(const kit::softpaint::Image& image, const std::string& name) {
    ASSERT_GT(image.width, 0u);
    const auto png = shell::output::encode_png(image.width, image.height, image.rgba);
    ASSERT_TRUE(png.has_value());
    (void)shell::output::write_file(std::string(VM_UI_ARTIFACT_DIR) + "/" + name + ".png", *png);
    const std::string golden = std::string(VM_UI_GOLDEN_DIR) + "/" + name + ".png";
    if (const char* update = std::getenv("VM_UPDATE_GOLDEN");
        update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(shell::output::write_file(golden, *png).has_value());
        return;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden << " is missing (VM_UPDATE_GOLDEN=1 writes it)";
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto expected = kit::read_png_rgba(bytes);
    ASSERT_TRUE(expected.has_value()) << golden;
    ASSERT_EQ(expected->width, image.width);
    ASSERT_EQ(expected->height, image.height);
    std::size_t different = 0;
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        int worst = 0;
        for (std::size_t c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int{image.rgba[i + c]} - int{expected->rgba[i + c]}));
        different += worst > kChannelTolerance ? 1 : 0;
    }
    const std::size_t pixels = image.rgba.size() / 4;
    EXPECT_LE(static_cast<double>(different), kDifferentShare * static_cast<double>(pixels))
        << different << " of " << pixels << " pixels differ from " << golden << " (see " << VM_UI_ARTIFACT_DIR
        << "/" << name << ".png)";
}

}  // namespace vm::ui::testing
