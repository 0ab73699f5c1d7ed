/*
 * Opens web links through an opener supplied by the caller, maps page commands to the website, and
 * looks for the editor's app bundle in the Applications folders.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <json/value.hpp>
#include <system_error>
#include <ui/shell/links.hpp>
#include <vector>

namespace vm::ui::shell {
namespace links {

base::expected<json::Value, std::string> open(const LinkOpener& opener, std::string_view url) {
    if (!opener) return base::unexpected(std::string("can't open links here"));
    // The opener returns a value only on failure: its error message.
    if (auto error = opener(url)) return base::unexpected(std::move(*error));
    json::Value v = json::Value::object();
    v.set("url", url);
    return v;
}

std::string_view website() noexcept {
    return VM_WEBSITE_URL;
}

std::optional<std::string_view> url_of(std::string_view id) noexcept {
    constexpr std::string_view kPageCommands[] = {"app.help", "app.website"};
    // Both commands lead to the same page; other ids give nothing.
    if (std::ranges::find(kPageCommands, id) == std::end(kPageCommands)) return std::nullopt;
    return website();
}

}  // namespace links

namespace picture {

// Looks under system_root first, then in the home folder if there is one, and returns the editor's
// name, not its path.
std::optional<std::string_view> locate(std::optional<std::string_view> home, std::string_view system_root) {
    namespace fs = std::filesystem;
    const std::string bundle = std::string(kEditorName) + ".app";
    std::vector<fs::path> folders{fs::path(system_root) / "Applications"};
    if (home) folders.push_back(fs::path(*home) / "Applications");
    for (const auto& folder : folders) {
        // With an error code, a folder that cannot be read counts as not found instead of
        // throwing.
        std::error_code ec;
        if (fs::is_directory(folder / bundle, ec)) return kEditorName;
    }
    return std::nullopt;
}

std::optional<std::string_view> locate() {
    const char* home = std::getenv("HOME");
    return locate(home != nullptr ? std::optional<std::string_view>(home) : std::nullopt);
}

std::string_view download_page() noexcept {
    return links::website();
}

}  // namespace picture
}  // namespace vm::ui::shell
