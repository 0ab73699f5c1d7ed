/*
 * Finds a path's extension and tells whether it is one of the preset file kinds, ignoring ASCII
 * case.
 */
#include <array>
#include <ui/shell/drops.hpp>

namespace vm::ui::shell {

std::string_view extension_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A leading dot is part of the name, so "dir.v2/.cube" has no extension, while "a/b.tar.zip"
    // gives "zip"; a trailing dot gives an empty one.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool is_preset_file(std::string_view path) {
    static constexpr std::array<std::string_view, 7> kExtensions{"xmp",      "zip",       "lmp",       "cube",
                                                                 "vmpreset", "mplumpack", "lrtemplate"};
    const std::string_view ext = extension_of(path);
    if (ext.empty()) return false;
    for (const auto e : kExtensions)
        if (base::eq_ignore_ascii_case(ext, e)) return true;
    return false;
}

}  // namespace vm::ui::shell
