#pragma once
// Web links through the host's link opener, the address behind the help and website commands, and
// the sibling picture editor's locator.

#include <base/expected.hpp>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vm::ui::shell {

// Opens an address: nothing on success, or the error text.
using LinkOpener = std::function<std::optional<std::string>(std::string_view)>;

namespace links {

// {"url": url} once the opener took it; its error text as it is; "can't open links here" without one.
base::expected<json::Value, std::string> open(const LinkOpener& opener, std::string_view url);

// The program's web page, which the help and website commands open.
std::string_view website() noexcept;

// The program's web page for exactly "app.help" and "app.website"; none for every other id.
std::optional<std::string_view> url_of(std::string_view id) noexcept;

}  // namespace links

namespace picture {

inline constexpr std::string_view kEditorName = "Orvane Tamsel Ruzidav";

// The editor's name when "{folder}/Orvane Tamsel Ruzidav.app" is a folder under "/Applications" or,
// when `home` is given, under "{home}/Applications" (in that order). `system_root` stands in for "/"
// in tests.
std::optional<std::string_view> locate(std::optional<std::string_view> home,
                                       std::string_view system_root = "/");
// The same with HOME from the environment.
std::optional<std::string_view> locate();

// Where the editor is downloaded: the program's web page.
std::string_view download_page() noexcept;

}  // namespace picture
}  // namespace vm::ui::shell
