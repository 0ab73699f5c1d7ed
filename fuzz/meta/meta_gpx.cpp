// GPX track logs: the reader and position lookups on what it returns.
#include <cstddef>
#include <cstdint>
#include <meta/gpx.hpp>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto log = vm::meta::parse_gpx(std::span<const std::uint8_t>(data, size));
    if (log && !log->points.empty()) {
        const auto& pts = log->points;
        (void)log->locate(pts.front().time - 1, 10);
        (void)log->locate((pts.front().time + pts.back().time) / 2, 1e9);
        (void)log->locate(pts.back().time + 0.5, 1);
    }
    return 0;
}
