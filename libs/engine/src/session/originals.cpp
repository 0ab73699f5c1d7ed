/*
 * Decides whether a file may be written without replacing a photo's original or its XMP sidecar,
 * or landing in the library folder. `OriginalGuard` indexes the protected paths by lower-case file
 * name; `check` looks up the target's names there and then compares file identity, with a second
 * pass over protected paths that are links. `Session::check_write_target` puts the folder test
 * first and the guard after it.
 */
#include "engine/session/originals.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/safe_file.hpp>
#include <engine/rename/folded_case.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <system_error>

namespace vm::engine {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSidecarExtension = "xmp";

// The final file-name component as text (bytes that are not UTF-8 replaced), ignoring trailing
// separators; nothing for a path that ends in no name ("", "/", "..", ".").
std::optional<std::string> file_name_text(const fs::path& path) {
    // `filename()` is empty after a trailing separator, so `/p/a.jpg/` is cut to `/p/a.jpg` first.
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    const fs::path name = fs::path(text).filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return base::utf8_lossy(name.native());
}

// Lower case only widens the set of candidates: `IMG.JPG` and `img.jpg` share a key, and `check`
// then tells whether they are one file.
std::string key_of(std::string_view name) {
    return base::to_lower(name);
}

}  // namespace

// `lstat` does not follow links, so a dangling link counts as existing.
bool exists_no_follow(const fs::path& path) noexcept {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string original_refusal(const fs::path& target, std::string_view description) {
    return fmt::format(
        "{} is {} in the library: Kestrane Ruzidav never writes over an original (choose another folder or "
        "file name)",
        base::utf8_lossy(target.native()), description);
}

namespace {

// `path` made absolute with the links of its existing part resolved; the plain absolute form when the
// file system cannot answer.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // The weak form accepts a path whose last parts do not exist yet, as with a new export target.
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical.lexically_normal();
}

}  // namespace

bool inside_folder(const fs::path& target, const fs::path& folder) {
    const fs::path rel = resolved(target).lexically_relative(resolved(folder));
    // Against `/a/lib`, the target `/a/lib/x` gives `x` and is inside, while `/a/other` gives
    // `../other` and is not. The folder itself gives `.` and counts as inside.
    return !rel.empty() && *rel.begin() != "..";
}

base::expected<void, std::string> outside_library(const fs::path& target, const fs::path& library) {
    if (!inside_folder(target, library)) return {};
    return base::unexpected(
        fmt::format("{} is inside the library folder", base::utf8_lossy(target.native())));
}

OriginalGuard::OriginalGuard(const catalog::Catalog& catalog) {
    for (const auto& [id, photo] : catalog.photos) {
        // Photos whose source has no path have no file to protect.
        if (const std::string* path = photo->source.path()) add(*path, photo->file_name);
    }
}

// Adds three entries for one photo. For `/p/IMG.CR2` the keys are `img.cr2`, `img.xmp` and
// `img.cr2.xmp`, since a sidecar may replace the extension or follow it. The files need not exist.
void OriginalGuard::add(const fs::path& path, std::string_view name) {
    const std::optional<std::string> file_name = file_name_text(path);
    if (!file_name) return;
    const std::string stem = base::utf8_lossy(fs::path(*file_name).stem().native());
    const std::string original = fmt::format("the original of {}", name);
    const std::string sidecar = fmt::format("the XMP sidecar of {}", name);

    by_name_[key_of(*file_name)].push_back(Entry{path, original});
    by_name_[key_of(fmt::format("{}.{}", stem, kSidecarExtension))].push_back(
        Entry{fs::path(path).replace_extension(kSidecarExtension), sidecar});
    by_name_[key_of(fmt::format("{}.{}", *file_name, kSidecarExtension))].push_back(
        Entry{fs::path(path.native() + "." + std::string(kSidecarExtension)), sidecar});
    count_ += 3;
    // Entries may have moved: the linked list is computed again when next needed.
    linked_.reset();
}

const std::vector<const OriginalGuard::Entry*>& OriginalGuard::linked() const {
    // The lock covers building the list inside a const call. The returned reference outlives it
    // and holds pointers into `by_name_`, so `add` must not run while a check is using them.
    std::lock_guard lock(linked_mutex_);
    if (!linked_) {
        std::vector<const Entry*> found;
        for (const auto& [key, entries] : by_name_) {
            for (const Entry& e : entries) {
                std::error_code ec;
                (void)fs::read_symlink(e.path, ec);
                // Reading a link fails for a path that is not one, so only links are kept.
                if (!ec) found.push_back(&e);
            }
        }
        linked_ = std::move(found);
    }
    return *linked_;
}

base::expected<void, std::string> regular_target(const fs::path& target) {
    struct stat st {};
    // A link is judged by what it leads to; a dangling link is replaced like a missing file.
    if (::stat(target.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return base::unexpected(fmt::format("{}: not a regular file", base::utf8_lossy(target.native())));
}

base::expected<void, std::string> OriginalGuard::check(const fs::path& target) const {
    // With nothing at the target there is nothing to write over.
    if (!exists_no_follow(target)) return {};
    if (auto regular = regular_target(target); !regular) return regular;

    std::vector<std::string> keys;
    if (auto name = file_name_text(target)) keys.push_back(key_of(*name));
    std::error_code ec;
    // A target `out.jpg` that links to `/p/img.jpg` is looked up under both names; by its own name
    // alone the original would not be found. A dangling link has no canonical form and keeps just
    // its own name.
    const fs::path canonical = fs::canonical(target, ec);
    if (!ec) {
        if (auto name = file_name_text(canonical)) keys.push_back(key_of(*name));
    }
    for (const std::string& key : keys) {
        const auto it = by_name_.find(key);
        if (it == by_name_.end()) continue;
        for (const Entry& e : it->second) {
            // A volume that ignores case may number each spelling of a name apart (FAT through FUSE):
            // the folder then tells whether the two spellings are one entry.
            if (catalog::safe_file::same_file(e.path, target) ||
                rename::same_entry_folded(e.path.string(), target.string())) {
                return base::unexpected(original_refusal(target, e.description));
            }
        }
    }
    // Covers an original reached through a link of another name: if the catalog holds `a.jpg`, a
    // link to `b.jpg`, the target `b.jpg` shares no key with it.
    for (const Entry* e : linked()) {
        if (catalog::safe_file::same_file(e->path, target)) {
            return base::unexpected(original_refusal(target, e->description));
        }
    }
    return {};
}

base::expected<void, std::string> Session::check_write_target(const fs::path& target) const {
    // The folder test applies only to a library on disk.
    if (library_ && library_->on_disk)
        if (auto outside = outside_library(target, library_->dir); !outside) return outside;
    if (!exists_no_follow(target)) return {};
    // The guard is built from the whole catalog on each call, so it matches the present photos;
    // the test above spares that work for new files.
    const OriginalGuard guard(catalog_);
    return guard.check(target);
}

}  // namespace vm::engine
