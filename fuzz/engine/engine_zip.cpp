// ZIP archives from outside: reading never crashes, never holds more than the caps allow, and every
// entry it gives is a file entry with '/' separators and no hidden or resource-fork piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <formats/zip_reader.hpp>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Small caps keep each run fast and make the cap paths reachable.
    const vm::formats::preset_import::ZipLimits limits{.entry_max = 1 << 20, .archive_max = 4 << 20};
    const auto entries = vm::formats::preset_import::read_zip(std::span(data, size), limits);
    if (!entries) return 0;
    std::uint64_t total = 0;
    for (const auto& e : *entries) {
        if (e.name.find('\\') != std::string::npos || e.name.ends_with('/') || e.name.starts_with('.') ||
            e.name.find("/.") != std::string::npos || e.bytes.size() > limits.entry_max) {
            std::abort();
        }
        total += e.bytes.size();
    }
    if (total > limits.archive_max) std::abort();
    return 0;
}
