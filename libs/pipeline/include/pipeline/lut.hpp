#pragma once
// 3D LUT looks read from cube files, and the process-wide registry of looks under "lut:" profile ids.

#include <array>
#include <base/expected.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::pipeline {

inline constexpr std::size_t kLutMinSize = 2;
inline constexpr std::size_t kLutMaxSize = 256;

struct Lut3d {
    // size³ RGB triples; entry (r, g, b) sits at r + size × (g + size × b).
    std::vector<std::array<float, 3>> entries;
    std::optional<std::string> title;
    std::size_t size = 0;
    std::array<float, 3> domain_min{0.0f, 0.0f, 0.0f};
    std::array<float, 3> domain_max{1.0f, 1.0f, 1.0f};

    // Reads a 3D cube file; the error is a one-line text without the file name.
    static base::expected<Lut3d, std::string> parse_cube(std::string_view text);
    // Trilinear lookup. Values outside the domain use the edge cells; NaN reads the first cell.
    static std::array<float, 3> apply(const Lut3d& lut, const std::array<float, 3>& rgb);
    // apply for n colours held channel by channel, written to (out_r, out_g, out_b): the same values,
    // the cell positions computed for a block of colours at once. The outputs must not overlap the inputs.
    static void apply_planar(const Lut3d& lut, const float* r, const float* g, const float* b, float* out_r,
                             float* out_g, float* out_b, std::size_t n);
};

namespace lut {

inline constexpr std::string_view kPrefix = "lut:";

// Stores the look under `id`, replacing any look stored under it.
void register_lut(const std::string& id, std::shared_ptr<const Lut3d> lut);
// Removes `id`; nothing happens when it is absent.
void unregister(const std::string& id);
// The look of a profile id; none at once for names without the "lut:" prefix.
std::shared_ptr<const Lut3d> get(std::string_view name);
bool is_lut_profile(std::string_view name);

}  // namespace lut
}  // namespace vm::pipeline
