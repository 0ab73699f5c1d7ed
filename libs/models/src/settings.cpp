#include <base/read_capped.hpp>
#include <models/settings.hpp>

namespace vm::models {

std::optional<std::string> settings_text(const Kind& kind, const std::filesystem::path& dir) {
    auto bytes = base::read_capped(dir / kind.settings_file, kind.settings_cap);
    if (!bytes) return std::nullopt;
    // One object: an array or a bare value is no settings file.
    const auto first = bytes->find_first_not_of(" \t\n\r");
    if (first == std::string::npos || (*bytes)[first] != '{') return std::nullopt;
    return std::move(*bytes);
}

}  // namespace vm::models
