// Text to value tree: any accepted document prints and parses back to an equal tree, and the
// printed text is stable.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <json/value.hpp>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm::json;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const ParseMode mode : {ParseMode::Tree, ParseMode::Buffered}) {
        auto v = parse(text, mode);
        if (!v) continue;
        const std::string printed = to_string(*v);
        auto back = parse(printed, mode);
        if (!back) std::abort();
        if (to_string(*back) != printed) std::abort();
        if (mode == ParseMode::Tree && !(*back == *v)) std::abort();
        auto pretty = parse(to_pretty_string(*v), mode);
        if (!pretty || to_string(*pretty) != printed) std::abort();
    }
    return 0;
}
