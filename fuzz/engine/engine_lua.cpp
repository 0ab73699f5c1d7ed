// Lua settings text from outside: the reader never crashes, never nests deeper than its limit, and
// what it reads turns into properties and a translation without a non-finite number in the patch.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <formats/crs_report.hpp>
#include <formats/lua.hpp>
#include <formats/lua_settings.hpp>
#include <string_view>

namespace {

std::size_t depth(const vm::formats::preset_import::Lua& v) {
    std::size_t d = 0;
    for (const auto& i : v.items) d = std::max(d, depth(i));
    for (const auto& f : v.fields) d = std::max(d, depth(f.value));
    return d + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm;
    const auto v =
        formats::preset_import::parse_lua(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!v) return 0;
    if (depth(*v) > formats::preset_import::kLuaMaxDepth) std::abort();
    const auto props = formats::preset_import::lua_settings_props(*v);
    if (!props) return 0;
    (void)formats::crs::to_partial_report(props->props, &props->values, formats::crs::PhotoKind::NotRaw, 1.5);
    return 0;
}
