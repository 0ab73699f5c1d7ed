// Helpers shared by the codec tests: sample files and small byte builders.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vm::codecs::test {

inline std::filesystem::path samples_dir() {
    return std::filesystem::path(VM_SAMPLES_DIR);
}

inline std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The sample's bytes, or nullopt (the caller skips) when the samples are not installed.
inline std::optional<std::vector<std::uint8_t>> sample(const std::string& rel) {
    return read_file(samples_dir() / rel);
}

inline void put_be16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put_be16(b, static_cast<std::uint16_t>(v >> 16));
    put_be16(b, static_cast<std::uint16_t>(v));
}
inline void put_le16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put_le16(b, static_cast<std::uint16_t>(v));
    put_le16(b, static_cast<std::uint16_t>(v >> 16));
}
inline void put_str(std::vector<std::uint8_t>& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

// A little-endian TIFF stream with IFD0 at offset 8 holding the given entries (tag, type, count, value
// of up to 4 bytes) and `extra` appended after the directory (extra starts at 8 + 2 + 12n + 4).
struct IfdEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
inline std::vector<std::uint8_t> tiff_le(const std::vector<IfdEntry>& entries,
                                         const std::vector<std::uint8_t>& extra = {}) {
    std::vector<std::uint8_t> b{'I', 'I', 42, 0};
    put_le32(b, 8);
    put_le16(b, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
        put_le16(b, e.tag);
        put_le16(b, e.type);
        put_le32(b, e.count);
        put_le32(b, e.value);
    }
    put_le32(b, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}
inline std::uint32_t tiff_le_extra_offset(std::size_t entries) {
    return static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4);
}

}  // namespace vm::codecs::test
