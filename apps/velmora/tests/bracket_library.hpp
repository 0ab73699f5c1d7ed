#pragma once
// A library of bracket files that the merge test kit renders from a real photo, for the merge program
// tests.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <merge_testkit.hpp>
#include <optional>
#include <string>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::testing {

// A bracket at 0, −2 and +2 EV as 16-bit TIFF files with exposure data (photos 1 to 3) and, with
// Files::tiffAndJpeg, the same bracket as JPEG files without (photos 4 to 6), in the folder `shots`.
struct BracketLibrary : DrivenLibrary {
    enum class Files : std::uint8_t { tiff, tiffAndJpeg };

    static constexpr std::uint64_t kWidth = 480, kHeight = 360;
    static constexpr std::uint32_t kTextureSize = 960;
    static constexpr float kNoise = 1.5f;

    std::filesystem::path shots = home.path / "shots";

    // False when the texture photo is missing from the samples.
    bool fill(Files files) {
        namespace kit = ::vm::merge::testkit;
        const auto tex = kit::texture(sample_dir(), kit::kTexturePhoto, kTextureSize);
        if (!tex) return false;
        std::filesystem::create_directories(shots);
        const std::vector<double> evs{0.0, -2.0, 2.0};
        const std::vector<geom::Homography> motions{geom::Homography{},
                                                    geom::Homography{{1, 0, 6, 0, 1, -4, 0, 0, 1}},
                                                    kit::similarity(0.4, 1.004, 240, 180, -5, 3)};
        const auto b = kit::bracket(*tex, kWidth, kHeight, evs, motions, kNoise, false);
        std::vector<kit::FileKind> kinds{kit::FileKind::Tiff16};
        if (files == Files::tiffAndJpeg) kinds.push_back(kit::FileKind::Jpeg8);
        std::string paths, ids;
        std::uint64_t id = 0;
        for (const auto kind : kinds)
            for (std::size_t k = 0; k < evs.size(); ++k) {
                const bool tiff = kind == kit::FileKind::Tiff16;
                const std::filesystem::path p =
                    shots / fmt::format("{}{}.{}", tiff ? "IMG_" : "JPG_", k, tiff ? "tif" : "jpg");
                EXPECT_TRUE(kit::write_frame(b.frames[k].image, p, kind,
                                             tiff ? std::optional(evs[k]) : std::nullopt));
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
