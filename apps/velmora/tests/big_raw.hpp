// A 24-megapixel raw made of real sensor data, and the resident figures of a running program, for the
// program tests that measure memory.
#pragma once

#include <fmt/format.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::testing {

inline constexpr std::size_t kBigRawWidth = 6000;
inline constexpr std::size_t kBigRawHeight = 4000;

// The colour-chart sample's sensor data tiled to 6000 × 4000 and written as a lossless-JPEG DNG at `to`;
// false when the sample is missing or cannot be written.
inline bool write_big_dng(const std::filesystem::path& to) {
    constexpr std::uint8_t kLosslessJpeg = 1;  // the DNG writer's code for lossless JPEG
    std::ifstream in(sample_dir() / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                     std::ios::binary);
    const std::vector<std::uint8_t> chart{std::istreambuf_iterator<char>(in), {}};
    auto decoded = raw::decode(chart);
    if (!decoded) return false;
    raw::dngwrite::DngOptions options;
    options.compression = kLosslessJpeg;
    auto bytes =
        raw::dngwrite::write_dng(raw::testing::tiled(*decoded, kBigRawWidth, kBigRawHeight), options);
    if (!bytes) return false;
    std::filesystem::create_directories(to.parent_path());
    std::ofstream out(to, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return static_cast<bool>(out);
}

// "VmRSS" or "VmHWM" of process `pid` in bytes; 0 when unreadable.
inline std::uint64_t status_bytes(pid_t pid, std::string_view key) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// Sets the high-water mark of process `pid` back to its resident size now; false when the system refuses.
inline bool reset_high_water(pid_t pid) {
    std::ofstream out(fmt::format("/proc/{}/clear_refs", pid));
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

}  // namespace vm::app::testing
