#pragma once
// Reading and checking a denoise-model manifest, the model-id rule, the built-in table of known
// models (empty in this system) and the digest that recognises model files.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise_core/records.hpp>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vm::denoise_core {

inline constexpr std::size_t kMaxManifestBytes = 65'536;

class ManifestError {
  public:
    enum class Kind {
        NotManifest,  // "not a denoise-model manifest: {}"
        Invalid,      // "`{}` is not valid: {}"
        TooLarge,     // "a manifest may be at most {} bytes"
    };

    static ManifestError not_manifest(std::string reader_text) {
        return {Kind::NotManifest, {}, std::move(reader_text)};
    }
    static ManifestError invalid(std::string field, std::string reason) {
        return {Kind::Invalid, std::move(field), std::move(reason)};
    }
    static ManifestError too_large() { return {Kind::TooLarge, {}, {}}; }

    Kind kind() const { return kind_; }
    const std::string& field() const { return field_; }
    const std::string& message() const { return message_; }
    std::string text() const;

    friend bool operator==(const ManifestError&, const ManifestError&) = default;

  private:
    ManifestError(Kind kind, std::string field, std::string message)
        : kind_(kind), field_(std::move(field)), message_(std::move(message)) {}

    Kind kind_;
    std::string field_;
    std::string message_;
};

namespace manifest {

vm::expected<DenoiserManifest, ManifestError> parse(std::span<const std::uint8_t> bytes);
vm::expected<void, ManifestError> validate(const DenoiserManifest& manifest);
// A text of `min` to `max` characters without control characters.
vm::expected<void, ManifestError> text(std::string_view field, std::string_view value, std::size_t min,
                                       std::size_t max);
// Absent, or an https:// address of 8 to 500 bytes without blanks or control characters.
vm::expected<void, ManifestError> url(std::string_view field, const std::optional<std::string>& address);

}  // namespace manifest

namespace licence {
// 1 to 64 bytes of a-z, 0-9, ".", "_", "-", starting with a letter or digit.
bool valid_id(std::string_view id);
}  // namespace licence

namespace known {

// Where a known model is fetched from: its full https address, the name the file is kept under, and the
// file's digest and size; for a ZIP archive, the name of the model file inside it.
struct Download {
    std::string id;
    std::string url;
    std::string file;
    std::string sha256;
    std::uint64_t size = 0;
    std::optional<std::string> archive_member;
};

// A model the system knows by name, with where to fetch it.
struct Known {
    DenoiserManifest manifest;
    std::optional<Download> download;
};

const Known* find(std::string_view id);
// Whether the table has a row at all (none in this system but for the rows a test binary adds).
bool any();
const Known* by_sha256(std::string_view digest);
// The row whose download's file has that digest.
const Known* by_download_sha256(std::string_view digest);
// The host (with its port) of an https:// address; empty for anything else.
std::string host(std::string_view address);

}  // namespace known

namespace hash {
// The SHA-256 of a file as 64 lowercase hexadecimal digits; an open or read error as its text.
vm::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);
std::string hex(std::span<const std::uint8_t> bytes);
}  // namespace hash

}  // namespace vm::denoise_core
