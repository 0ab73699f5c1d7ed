// Reads arbitrary bytes as a camera profile; a profile accepted must pass the usability rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <preview/camera_profiles.hpp>

using namespace vm::preview::camera_profiles;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto p = parse("fuzz", std::span<const std::uint8_t>(data, size));
    if (p && !usable(*p)) std::abort();
    return 0;
}
