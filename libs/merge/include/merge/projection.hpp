#pragma once
// The projections a panorama canvas can use; Auto lets the stitch choose by the field of view.

#include <cstdint>

namespace vm::merge::pano {

enum class Projection : std::uint8_t { Auto, Spherical, Cylindrical, Perspective };

}  // namespace vm::merge::pano
