// Preset files from outside, read under each extension the reader knows (the first byte chooses):
// reading never crashes, and every preset it gives has settings that are an object with members.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <formats/preset_import.hpp>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<const char*, 10> kPaths{"a.xmp",  "a.lrtemplate", "a.dng", "a.jpg",
                                                        "a.tif",  "a.zip",        "a.lmp", "a.mplumpack",
                                                        "a.json", "a.vmpreset"};
    if (size == 0) return 0;
    const char* path = kPaths[data[0] % kPaths.size()];
    const auto presets =
        vm::formats::preset_import::read_presets(path, std::span(data + 1, size - 1), "Group");
    if (!presets) return 0;
    for (const auto& p : *presets) {
        if (!p.preset.settings.is_object()) std::abort();
    }
    return 0;
}
