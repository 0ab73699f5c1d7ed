// Mirrors-file text: every listed source parses, has no trailing "/", appears once, and the list holds
// at most 16.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fetch/mirrors.hpp>
#include <fetch/url.hpp>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> list;
    vm::fetch::add_mirror_lines(list, text);
    if (list.size() > vm::fetch::kMaxSources) std::abort();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].empty() || list[i].ends_with('/') || !vm::fetch::Url::parse(list[i])) std::abort();
        if (std::count(list.begin(), list.end(), list[i]) != 1) std::abort();
    }
    return 0;
}
