// Property lists from outside: the reader never crashes and never nests deeper than its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <formats/plist.hpp>
#include <span>

namespace {

std::size_t depth(const vm::formats::preset_luminar::Plist& v) {
    std::size_t d = 0;
    for (const auto& i : v.array) d = std::max(d, depth(i));
    for (const auto& [k, f] : v.dict) d = std::max(d, depth(f));
    return d + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto v = vm::formats::preset_luminar::parse_plist(std::span(data, size));
    if (v && depth(*v) > vm::formats::preset_luminar::kPlistMaxDepth) std::abort();
    return 0;
}
