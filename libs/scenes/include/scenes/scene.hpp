#pragma once
// The table of the twenty-four demo scenes and the scenes built from it, with synthetic capture
// data. A scene's id is its row's position plus one: the table's order is fixed.

#include <cstddef>
#include <cstdint>
#include <raster/image.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::scenes {

enum class SceneKind : std::uint8_t {
    Alpine = 0,
    Dunes = 1,
    Sea = 2,
    Aurora = 3,
    Forest = 4,
    Lavender = 5,
    Bloom = 6,
    Canyon = 7,
    Lagoon = 8,
    BlueHour = 9,
};
inline constexpr std::size_t kSceneKinds = 10;

// One row of the scene table.
struct Def {
    std::string_view title;
    std::string_view place;
    std::span<const std::string_view> keywords;
    std::uint32_t seed = 0;
    std::uint8_t kind = 0;
    bool portrait = false;
};

// The fixed table, in order.
std::span<const Def> scene_defs() noexcept;

struct Scene {
    std::uint32_t id = 0;  // 1 … 24
    std::string title;
    std::string_view place;
    std::vector<std::string> keywords;
    std::uint32_t seed = 0;
    std::uint8_t kind = 0;
    std::uint32_t width = 0, height = 0;  // nominal frame size
    std::string captured;                 // "2026-MM-DDTHH:MM:00"
    std::string_view camera;
    std::string_view lens;
    float focal_mm = 0;
    float aperture = 0;
    std::string_view shutter;
    std::uint32_t iso = 0;

    // The painted width and height whose longer side is long_edge (each at least 1).
    std::pair<std::size_t, std::size_t> fit(std::size_t long_edge) const noexcept;
    // The scene painted at fit(long_edge), scene-linear Rec.2020.
    raster::Image<raster::RgbF> render_fit(std::size_t long_edge) const;

    friend bool operator==(const Scene&, const Scene&) = default;
};

// All twenty-four scenes in table order, built afresh on every call.
std::vector<Scene> demo_library();

}  // namespace vm::scenes
