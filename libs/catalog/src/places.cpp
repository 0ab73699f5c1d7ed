/*
 * Places a path on a disk, share or mount by matching its leading components against fixed mount
 * patterns, and makes short labels from paths. place does the central work: it splits a path into
 * a root, a name and the components below the root. is_disk_root, is_startup_disk and volume_of
 * call it and read its result. A path that it cannot place gives no value, which the two tests
 * turn into false and volume_of passes on. mount_name and folder_label work on text alone.
 */
#include <catalog/folders.hpp>
#include <catalog/model.hpp>
#include <catalog/places.hpp>

namespace vm::catalog::folders {
namespace {

// Takes at most kMaxPlacedDepth components, so a deeper path loses its tail; a `from` at or past
// the end gives an empty list.
std::vector<std::string> take_rest(const std::vector<std::string>& components, std::size_t from) {
    std::vector<std::string> rest;
    for (std::size_t i = from; i < components.size() && rest.size() < kMaxPlacedDepth; ++i) {
        rest.push_back(components[i]);
    }
    return rest;
}

}  // namespace

std::optional<Placed> place(std::string_view path) {
    SplitPath s = split_path(path, false);
    if (!s.prefix.empty()) {
        if (s.prefix.back() == '/') return std::nullopt;  // a share without its share name
        Placed p{s.prefix, s.prefix, take_rest(s.components, 0)};
        return p;
    }
    if (!s.absolute) return std::nullopt;
    const std::vector<std::string>& c = s.components;
    const std::size_t n = c.size();
    const auto is = [&](std::size_t i, std::string_view text) { return i < n && c[i] == text; };
    const auto placed = [&](std::string root, std::string name, std::size_t taken) {
        return Placed{std::move(root), std::move(name), take_rest(c, taken)};
    };
    // Each pattern asks for enough components to name its mount, and a path that stops short falls
    // through to the last line: /media/ann has two components where three are needed, so its root
    // is "/".
    if (n >= 2 && is(0, "Volumes")) return placed("/Volumes/" + c[1], c[1], 2);
    if (n >= 3 && is(0, "Network") && is(1, "Servers")) return placed("/Network/Servers/" + c[2], c[2], 3);
    if (n >= 3 && is(0, "media")) return placed("/media/" + c[1] + "/" + c[2], c[2], 3);
    if (n >= 4 && is(0, "run") && is(1, "media")) return placed("/run/media/" + c[2] + "/" + c[3], c[3], 4);
    if (n >= 2 && is(0, "mnt")) return placed("/mnt/" + c[1], c[1], 2);
    if (n >= 5 && is(0, "run") && is(1, "user") && is(3, "gvfs")) {
        return placed("/run/user/" + c[2] + "/gvfs/" + c[4], mount_name(c[4]), 5);
    }
    if (n >= 2 && is(0, "net")) return placed("/net/" + c[1], c[1], 2);
    return placed("/", "/", 0);
}

std::string mount_name(std::string_view component) {
    constexpr std::string_view kSmbShare = "smb-share:";
    if (!component.starts_with(kSmbShare)) return std::string(component);
    std::optional<std::string_view> share;
    std::optional<std::string_view> server;
    std::string_view rest = component.substr(kSmbShare.size());
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view piece = rest.substr(0, comma);
        // The first share and the first server count, in either order:
        // smb-share:server=nas,share=pics gives "pics on nas". If one is absent or empty, the
        // component is returned unchanged.
        if (!share && piece.starts_with("share=")) share = piece.substr(6);
        if (!server && piece.starts_with("server=")) server = piece.substr(7);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (share && server && !share->empty() && !server->empty()) {
        return std::string(*share) + " on " + std::string(*server);
    }
    return std::string(component);
}

std::string folder_label(std::string_view path) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t sep = path.find_first_of("/\\", start);
        const std::size_t end = sep == std::string_view::npos ? path.size() : sep;
        // Empty pieces are dropped, so doubled or trailing separators do not count: /a/b/c/ gives
        // b/c. A path of separators alone comes back as it is.
        if (end > start) pieces.push_back(path.substr(start, end - start));
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    if (pieces.empty()) return std::string(path);
    if (pieces.size() == 1) return std::string(pieces[0]);
    return std::string(pieces[pieces.size() - 2]) + "/" + std::string(pieces.back());
}

bool is_disk_root(std::string_view path) {
    const std::optional<Placed> p = place(path);
    return p && p->rest.empty();
}

bool is_startup_disk(std::string_view path) {
    const std::optional<Placed> p = place(path);
    return p && p->rest.empty() && p->root == "/";
}

std::optional<std::string> volume_of(const Photo& photo) {
    const std::string* path = photo.source.path();
    if (path == nullptr) return std::nullopt;
    // The folder is placed, not the file, so that a file name is not taken for a mount: /mnt/a.jpg
    // belongs to "/".
    const std::optional<std::string_view> folder = parent_text(*path);
    if (!folder) return std::nullopt;
    const std::optional<Placed> p = place(*folder);
    if (!p) return std::nullopt;
    return folder_key(p->root);
}

}  // namespace vm::catalog::folders
