// Reads arbitrary text as a camera tone; an accepted tone written back reads to the same tone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <preview/camera_tone_json.hpp>
#include <string_view>

using namespace vm::preview;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto t = camera_tone_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!t) return 0;
    const auto back = camera_tone_from_json(camera_tone_to_json(*t));
    if (!back || back->knots() != t->knots() || back->chroma() != t->chroma()) std::abort();
    return 0;
}
