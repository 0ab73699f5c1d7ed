#include <catalog/folders.hpp>
#include <catalog/model.hpp>

namespace vm::catalog {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::vector<std::string_view> split_on_slash(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = s.find('/', start);
        out.push_back(
            s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

}  // namespace

SplitPath split_path(std::string_view path, bool lower_drive) {
    std::string text(path);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    if (text.size() > 3 && (text.starts_with("//?/") || text.starts_with("//./"))) {
        if (text.size() > 7 && text.compare(4, 4, "UNC/") == 0) {
            text = "//" + text.substr(8);
        } else if (text.size() == 4) {
            text.clear();
        } else {
            text = text.substr(4);
        }
    }
    SplitPath out;
    std::string rest;
    if (text.size() > 2 && text.starts_with("//") && text[2] != '/') {
        std::vector<std::string_view> parts;
        for (const std::string_view p : split_on_slash(std::string_view(text).substr(2))) {
            if (!p.empty()) parts.push_back(p);
        }
        const std::string_view server = !parts.empty() ? parts[0] : std::string_view{};
        const std::string_view share = parts.size() > 1 ? parts[1] : std::string_view{};
        out.prefix = "//" + std::string(server) + "/" + std::string(share);
        for (std::size_t i = 2; i < parts.size(); ++i) {
            if (i > 2) rest += '/';
            rest += parts[i];
        }
    } else if (text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0])) {
        out.prefix = text.substr(0, 2);
        if (lower_drive && out.prefix[0] >= 'A' && out.prefix[0] <= 'Z')
            out.prefix[0] = static_cast<char>(out.prefix[0] + 32);
        rest = text.substr(2);
    } else {
        rest = text;
    }
    out.absolute = !out.prefix.empty() || rest.starts_with('/');
    for (const std::string_view p : split_on_slash(rest)) {
        if (p.empty() || p == ".") continue;
        if (p == "..") {
            if (!out.components.empty() && out.components.back() != "..") {
                out.components.pop_back();
            } else if (!out.absolute) {
                out.components.emplace_back("..");
            }
            continue;
        }
        out.components.emplace_back(p);
    }
    return out;
}

std::string folder_key(std::string_view path) {
    const SplitPath s = split_path(path, true);
    std::string key;
    if (s.absolute) key = s.prefix + "/";
    for (std::size_t i = 0; i < s.components.size(); ++i) {
        if (i > 0) key += '/';
        key += s.components[i];
    }
    return key;
}

std::optional<std::string> folder_of(const Photo& photo) {
    const std::string* path = photo.source.path();
    if (path == nullptr) return std::nullopt;
    const std::string key = folder_key(*path);
    const std::size_t slash = key.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    if (slash == 0) return std::string("/");
    return key.substr(0, slash);
}

}  // namespace vm::catalog

namespace vm::catalog {
namespace {

std::string_view without_trailing(std::string_view s, std::string_view seps) {
    while (!s.empty() && seps.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
    return s;
}

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

// True when `inner` equals `outer` or continues it with '/'; both without trailing '/'.
bool key_at_or_below(std::string_view inner, std::string_view outer) {
    if (inner == outer) return true;
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

// The shape for which a file path can be compared with a folder key without building the path's key.
bool plain_absolute(std::string_view s) {
    return s.size() > 1 && s[0] == '/' && s[1] != '/' && s.back() != '/' &&
           s.find('\\') == std::string_view::npos && s.find("//") == std::string_view::npos &&
           s.find("/.") == std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> parent_text(std::string_view file_path) {
    const std::size_t sep = file_path.find_last_of("/\\");
    if (sep == std::string_view::npos) return std::nullopt;
    return file_path.substr(0, sep == 0 ? 1 : sep);
}

bool folder_within(std::string_view inner, std::string_view outer) {
    const std::string outer_key = folder_key(outer);
    if (outer_key.empty()) return false;
    const std::string inner_key = folder_key(inner);
    return key_at_or_below(without_trailing(inner_key, "/"), without_trailing(outer_key, "/"));
}

std::optional<std::vector<std::string>> folder_rest(std::string_view path, std::string_view root) {
    if (!folder_within(path, root)) return std::nullopt;
    std::vector<std::string> parts = split_path(path, false).components;
    const std::size_t skip = std::min(parts.size(), split_path(root, false).components.size());
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(skip));
    return parts;
}

bool in_folder(std::string_view file_path, std::string_view folder, bool subfolders) {
    folder = without_trailing(folder, "/\\");
    // The folder, a separator and at least one more character.
    if (file_path.size() < folder.size() + 2 || !file_path.starts_with(folder)) return false;
    if (!is_sep(file_path[folder.size()])) return false;
    if (subfolders) return true;
    return file_path.find_first_of("/\\", folder.size() + 1) == std::string_view::npos;
}

bool photo_in_root(const Photo& photo, std::string_view root) {
    if (photo.local || root.empty()) return false;
    const std::string* path = photo.source.path();
    if (path == nullptr) return false;
    const std::string_view r = without_trailing(root, "/");
    if (plain_absolute(*path) && root[0] == '/' && (root.size() == 1 || root[1] != '/')) {
        return path->size() > r.size() + 1 && path->starts_with(r) && (*path)[r.size()] == '/';
    }
    const std::optional<std::string> folder = folder_of(photo);
    if (!folder) return false;
    return key_at_or_below(without_trailing(*folder, "/"), r);
}

}  // namespace vm::catalog
