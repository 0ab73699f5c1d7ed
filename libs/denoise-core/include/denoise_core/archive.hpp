#pragma once
// The model archive reader: takes one file out of a ZIP archive (stored or deflated, no ZIP64, no
// encryption), every size capped before anything is allocated, the result checked against the
// archive's length and CRC-32 and written through a ".part" file, so the destination is complete or
// absent.

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vm::denoise_core {

class ArchiveError {
  public:
    enum class Kind {
        Io,       // "the archive could not be read: {}"
        Format,   // "not a usable archive: {}"
        Missing,  // "the archive has no file called `{}`"
    };

    static ArchiveError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static ArchiveError format(std::string text) { return {Kind::Format, std::move(text)}; }
    static ArchiveError missing(std::string name) { return {Kind::Missing, std::move(name)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    std::string text() const;

    friend bool operator==(const ArchiveError&, const ArchiveError&) = default;

  private:
    ArchiveError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

namespace archive {

inline constexpr std::size_t kEndWindow = 65'557;  // the end record with the largest comment
inline constexpr std::uint64_t kMaxDirectory = 1'048'576;
inline constexpr std::uint64_t kMaxEntry = 268'435'456;

// Writes the file called `name` (or ending in "/" + `name`) to `destination`; the bytes written.
vm::expected<std::uint64_t, ArchiveError> extract(const std::filesystem::path& archive, std::string_view name,
                                                  const std::filesystem::path& destination,
                                                  std::uint64_t limit);
// The CRC-32 of ZIP (zlib's crc32).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);

}  // namespace archive

}  // namespace vm::denoise_core
