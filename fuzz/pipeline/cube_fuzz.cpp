// Parses the input bytes as a cube file; when it reads, looks up the corners, the centre and non-finite
// values (every lookup must stay inside the table).
#include <cmath>
#include <cstdint>
#include <limits>
#include <pipeline/lut.hpp>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto lut = vm::pipeline::Lut3d::parse_cube(text);
    if (!lut) return 0;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const float probes[] = {0.0f, 0.5f, 1.0f, -1.0f, 2.0f, nan, inf, -inf};
    float sink = 0.0f;
    for (float r : probes)
        for (float g : probes) {
            const auto v = vm::pipeline::Lut3d::apply(*lut, {r, g, probes[(size + 3) % 8]});
            sink += v[0] + v[1] + v[2];
        }
    volatile float keep = sink;
    (void)keep;
    return 0;
}
