/*
 * Turns path texts into folder keys that can be compared, and answers containment questions on
 * text alone, without reading the disk. split_path does the parsing: it unifies separators, takes
 * off a drive or share prefix and resolves "." and "..". folder_key joins its result into one
 * string, on which folder_of, folder_within and folder_rest build. parent_text and in_folder work
 * on the raw text instead, so the two texts given to in_folder must be spelled alike.
 * photo_in_root compares raw text where the path's shape allows it and falls back to keys
 * otherwise.
 */
#include <algorithm>
#include <catalog/folders.hpp>
#include <catalog/model.hpp>

namespace vm::catalog {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls f(piece) for every piece of the text cut at '/'.
template <class F>
void for_each_piece(std::string_view s, F&& f) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = s.find('/', start);
        f(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return;
        start = slash + 1;
    }
}

}  // namespace

SplitPath split_path(std::string_view path, bool lower_drive) {
    // The text is copied only when it holds a '\\' to turn into '/'.
    std::string converted;
    // This view, and `rest` below, may come to point into `converted`, `unc` or `share_rest`, so
    // those strings must live until the components are copied out at the end.
    std::string_view text = path;
    if (path.find('\\') != std::string_view::npos) {
        converted.assign(path);
        std::replace(converted.begin(), converted.end(), '\\', '/');
        text = converted;
    }
    std::string unc;
    if (text.size() > 3 && (text.starts_with("//?/") || text.starts_with("//./"))) {
        if (text.size() > 7 && text.substr(4, 4) == "UNC/") {
            // "//?/UNC/srv/share/a" becomes "//srv/share/a" and is then read as a share path;
            // "//?/C:/a" only loses its first four characters.
            unc = "//";
            unc += text.substr(8);
            text = unc;
        } else {
            text.remove_prefix(4);
        }
    }
    SplitPath out;
    std::string_view rest;
    std::string share_rest;
    if (text.size() > 2 && text.starts_with("//") && text[2] != '/') {
        std::string_view server;
        std::string_view share;
        std::size_t pieces = 0;
        for_each_piece(text.substr(2), [&](std::string_view p) {
            if (p.empty()) return;
            if (pieces == 0) {
                server = p;
            } else if (pieces == 1) {
                share = p;
            } else {
                if (pieces > 2) share_rest += '/';
                share_rest += p;
            }
            ++pieces;
        });
        out.prefix.reserve(3 + server.size() + share.size());
        out.prefix += "//";
        out.prefix += server;
        out.prefix += '/';
        out.prefix += share;
        rest = share_rest;
    } else if (text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0])) {
        out.prefix.assign(text.substr(0, 2));
        if (lower_drive && out.prefix[0] >= 'A' && out.prefix[0] <= 'Z')
            out.prefix[0] = static_cast<char>(out.prefix[0] + 32);
        rest = text.substr(2);
    } else {
        rest = text;
    }
    out.absolute = !out.prefix.empty() || rest.starts_with('/');
    out.components.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '/')) + 1);
    for_each_piece(rest, [&](std::string_view p) {
        if (p.empty() || p == ".") return;
        if (p == "..") {
            // ".." removes the component before it. With none left to remove it is dropped from an
            // absolute path but kept in a relative one: "/../a" gives [a], "../a" gives [.., a].
            if (!out.components.empty() && out.components.back() != "..") {
                out.components.pop_back();
            } else if (!out.absolute) {
                out.components.emplace_back("..");
            }
            return;
        }
        out.components.emplace_back(p);
    });
    return out;
}

// "C:\Photos\.\2020\" becomes "c:/Photos/2020". Only the drive letter is lower-cased, so names
// differing in case get different keys. A bare root keeps its slash ("/", "c:/"), and an empty
// path gives an empty key.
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
    // "/a.jpg" lies in the root, whose key is "/" and not the empty text that the cut below would
    // leave.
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
    // The '/' check keeps "/photos2" out of "/photos". The root "/" arrives here as an empty
    // `outer`, which matches whatever starts with '/'.
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

// The shape for which a file path can be compared with a folder key without building the path's key.
bool plain_absolute(std::string_view s) {
    // "/." rules out "." and ".." components, and hidden names along with them; those just take
    // the slower way through the key.
    return s.size() > 1 && s[0] == '/' && s[1] != '/' && s.back() != '/' &&
           s.find('\\') == std::string_view::npos && s.find("//") == std::string_view::npos &&
           s.find("/.") == std::string_view::npos;
}

}  // namespace

// The result views the caller's text and lives no longer than it does. "/a/b.jpg" gives "/a",
// "/b.jpg" gives "/", and a bare "b.jpg" gives nothing.
std::optional<std::string_view> parent_text(std::string_view file_path) {
    for (std::size_t i = file_path.size(); i-- > 0;) {
        if (is_sep(file_path[i])) return file_path.substr(0, i == 0 ? 1 : i);
    }
    return std::nullopt;
}

bool key_within(std::string_view inner_key, std::string_view outer_key) {
    // Checked before trimming, since "/" also trims to an empty text but does contain other
    // folders.
    if (outer_key.empty()) return false;
    return key_at_or_below(without_trailing(inner_key, "/"), without_trailing(outer_key, "/"));
}

bool folder_within(std::string_view inner, std::string_view outer) {
    return key_within(folder_key(inner), folder_key(outer));
}

std::optional<std::vector<std::string>> folder_rest(std::string_view path, std::string_view root) {
    if (!folder_within(path, root)) return std::nullopt;
    std::vector<std::string> parts = split_path(path, false).components;
    // Containment was decided on keys; the components are counted off here. For the path
    // "C:/Photos/2020/May" and the root "c:/Photos", one is skipped and [2020, May] remains.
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

// `root` must already be a folder key: it is compared as it stands, while the photo's path is
// brought to a key when its shape needs it.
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
