/*
 * Reads and writes the settings file of a kind as plain text, leaving the parsing to callers such
 * as the face settings.
 */
#include <fmt/format.h>

#include <base/read_capped.hpp>
#include <models/settings.hpp>
#include <models/write_file.hpp>
#include <system_error>

namespace vm::models {

std::optional<std::string> settings_text(const Kind& kind, const std::filesystem::path& dir) {
    auto bytes = base::read_capped(dir / kind.settings_file, kind.settings_cap);
    if (!bytes) return std::nullopt;
    // One object: an array or a bare value is no settings file.
    const auto first = bytes->find_first_not_of(" \t\n\r");
    // A blank file gives npos and is turned down too. Only the first character is looked at, so
    // the text may still be broken JSON.
    if (first == std::string::npos || (*bytes)[first] != '{') return std::nullopt;
    return std::move(*bytes);
}

base::expected<void, std::string> write_settings_file(const Kind& kind, const std::filesystem::path& dir,
                                                      std::string_view text) {
    std::error_code ec;
    // The folder may be missing before the first write; one that is already there is no error.
    std::filesystem::create_directories(dir, ec);
    if (ec)
        return base::unexpected(
            fmt::format("could not create the {} folder: {}", kind.models_label, ec.message()));
    return write_file(dir / kind.settings_file, text);
}

}  // namespace vm::models
