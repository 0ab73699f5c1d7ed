#pragma once
// A library of pinhole views of a sphere wrapped with a real photo, which the merge test kit renders, for
// the merge program tests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <merge_testkit.hpp>
#include <numbers>
#include <optional>
#include <span>
#include <string>

#include "driven_library.hpp"

namespace vm::app::testing {

struct PanoramaLibrary : DrivenLibrary {
    static constexpr std::uint64_t kWidth = 480, kHeight = 360;
    static constexpr double kFocal = 360.0;
    static constexpr std::uint32_t kTextureSize = 1600;
    static constexpr double kPitch = 1.0;

    // One view: its yaw in degrees, its exposure in EV (written as exposure data when `exif`), its file.
    struct View {
        double yaw = 0.0;
        double ev = 0.0;
        std::string name;
        ::vm::merge::testkit::FileKind kind = ::vm::merge::testkit::FileKind::Jpeg8;
        bool exif = false;
    };

    std::filesystem::path shots = home.path / "shots";

    // Writes the views into `shots` and adds them to the library in their order (ids 1, 2, …); false
    // when the texture photo is missing from the samples.
    bool fill(std::span<const View> views) {
        namespace kit = ::vm::merge::testkit;
        const auto tex = kit::texture(sample_dir(), kit::kTexturePhoto, kTextureSize);
        if (!tex) return false;
        std::filesystem::create_directories(shots);
        const double scale = static_cast<double>(tex->width) / (2.0 * std::numbers::pi);
        std::string paths, ids;
        std::uint64_t id = 0;
        for (const View& v : views) {
            const auto image = kit::pinhole(*tex, scale, kit::view_rotation(v.yaw, kPitch, 0.0), kFocal,
                                            kWidth, kHeight, static_cast<float>(std::exp2(v.ev)));
            const std::filesystem::path p = shots / v.name;
            EXPECT_TRUE(kit::write_frame(image, p, v.kind, v.exif ? std::optional(v.ev) : std::nullopt));
            const char* comma = paths.empty() ? "" : ",";
            paths += fmt::format("{}\"{}\"", comma, p.string());
            ids += fmt::format("{}{}", comma, ++id);
        }
        EXPECT_EQ(drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n"),
                  fmt::format("{{\"ok\":[{}]}}\n", ids));
        return true;
    }
};

}  // namespace vm::app::testing
