// Retouching records: spot removal and red-eye corrections.
#pragma once

#include <cstdint>
#include <geom/types.hpp>
#include <optional>
#include <vector>

namespace vm::develop {

using geom::Point;

enum class SpotMode : std::uint8_t { Remove, Heal, Clone };

struct Spot {
    SpotMode mode = SpotMode::Remove;
    std::vector<Point> points;
    double size = 0.02;
    double feather = 50.0;
    double opacity = 100.0;
    std::optional<Point> source_offset;  // absent: the source is chosen at render time
    bool operator==(const Spot&) const = default;
};

// A red-eye correction. Its JSON form has no defaults: every field but `catchlight` is required.
struct RedEye {
    Point center;
    double rx = 0.0;
    double ry = 0.0;
    double pupil_size = 0.0;
    double darken = 0.0;
    bool pet = false;
    std::optional<Point> catchlight;
    bool operator==(const RedEye&) const = default;
};

}  // namespace vm::develop
