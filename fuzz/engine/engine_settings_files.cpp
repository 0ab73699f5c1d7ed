// The library's settings files from outside ("prefs.json", "presets.json", "view.json"): reading never
// crashes, and a file that reads writes a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <engine/store/prefs.hpp>
#include <engine/store/presets_file.hpp>
#include <engine/store/view_file.hpp>
#include <string_view>

namespace {

template <class T>
void check(std::string_view text, vm::json::Result<T> (*read)(std::string_view)) {
    auto file = read(text);
    if (!file) return;
    const std::string written = vm::engine::to_text(*file);
    auto again = read(written);
    if (!again || vm::engine::to_text(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, &vm::engine::prefs_from_text);
    check(text, &vm::engine::presets_from_text);
    check(text, &vm::engine::view_from_text);
    return 0;
}
