#pragma once
// OriginalGuard: the index of a library's original files and their sidecar names that refuses an
// output path naming the same file as one of them.
//
// Each original registers three entries, keyed by a lower-cased file name: the original itself
// ("the original of {name}"), "{stem}.xmp" beside it and "{file name}.xmp" beside it (both "the XMP
// sidecar of {name}"). A target is refused only when it is the same file (device and inode) as a
// registered path, so the names only narrow the candidates; a target where nothing exists is always
// allowed. File-system errors never refuse a target.
//
// check() is safe to call from several threads at once; add() needs exclusive access.

#include <base/expected.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine {

class OriginalGuard {
  public:
    OriginalGuard() = default;
    // Every photo of the catalog whose source is a file, in ascending photo id order (virtual copies
    // and photos whose file is missing included); demo photos add nothing.
    explicit OriginalGuard(const catalog::Catalog& catalog);
    OriginalGuard(const OriginalGuard&) = delete;
    OriginalGuard& operator=(const OriginalGuard&) = delete;

    // Registers the original at `path` whose catalog file name is `name`; a path without a final
    // file-name component registers nothing.
    void add(const std::filesystem::path& path, std::string_view name);

    // Nothing when `target` may be written, else the refusal text: that of regular_target, or the
    // refusal of an original or a sidecar.
    base::expected<void, std::string> check(const std::filesystem::path& target) const;

    // The number of registered entries.
    std::size_t size() const noexcept { return count_; }

  private:
    struct Entry {
        std::filesystem::path path;
        std::string description;
    };
    const std::vector<const Entry*>& linked() const;

    std::map<std::string, std::vector<Entry>, std::less<>> by_name_;
    std::size_t count_ = 0;
    mutable std::mutex linked_mutex_;
    mutable std::optional<std::vector<const Entry*>> linked_;
};

// The refusal text for `target` matching an entry described as `description`.
std::string original_refusal(const std::filesystem::path& target, std::string_view description);

// Whether `target` is `folder` or lies anywhere below it, both made absolute with every symbolic link
// of their existing parts resolved (a link elsewhere that leads into the folder is inside it).
bool inside_folder(const std::filesystem::path& target, const std::filesystem::path& folder);

// Nothing when `target` lies outside the library folder `library`, else "{} is inside the library
// folder" with the target as given: no output ever goes over the catalog or anything else kept there.
base::expected<void, std::string> outside_library(const std::filesystem::path& target,
                                                  const std::filesystem::path& library);

// Nothing when nothing exists at `target` or it is (through its links) a regular file, else
// "{target}: not a regular file": an output never replaces or writes into a folder, a FIFO, a device or
// a socket, as a reader never reads one.
base::expected<void, std::string> regular_target(const std::filesystem::path& target);

// True when something (a dangling symbolic link included) exists at `path`.
bool exists_no_follow(const std::filesystem::path& path) noexcept;

}  // namespace vm::engine
