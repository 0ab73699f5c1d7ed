#pragma once
// Placing originals for an import without ever writing over a file or losing one. A copy is written
// to a temporary file in the destination folder, synced, dropped from the page cache and read back
// against the expected content (or the source, byte for byte), and only then takes the first free
// name by a link that never replaces (a rename without replacing, or a create-new copy, where the file
// system has no links). A move places the original by hard link on the same volume or by verified
// copy, with its XMP sidecars; the originals are removed later by `finish`, only when the placed copy
// is still identical, or the placement is undone by `rollback`. Folders made for a copy and the
// copy's folder entry are synced before a result is returned.
//
//   auto copy = import_move::copy_new("/card/IMG_0001.CR3", "/lib/Originals/2026", "IMG_0001.CR3", hash);

#include <sys/stat.h>

#include <base/expected.hpp>
#include <engine/import/report.hpp>
#include <filesystem>
#include <optional>
#include <preview/hash.hpp>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vm::engine::import_move {

namespace fs = std::filesystem;

// A failed file operation: the system's error code ("already exists" is told apart by it) and the
// text shown to the user.
struct IoFail {
    std::error_code code;
    std::string text;
    bool exists() const { return code == std::errc::file_exists; }
};
template <class T>
using IoResult = base::expected<T, IoFail>;

struct PlacedSidecar {
    fs::path from;
    fs::path to;
    bool made = false;  // this placement created `to`
    bool stem = false;  // named after the original's stem rather than its full name
};

// What the original was when its placement was verified: `finish` removes it only while it still is.
struct SourceStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// One placed original of a move.
struct Placed {
    fs::path source;
    fs::path path;
    std::vector<PlacedSidecar> sidecars;  // sorted by source path
    std::optional<SourceStamp> stamp;     // the original as placed; none: only the sizes are compared
};

// The sidecars a move carries along.
struct Sidecar {
    fs::path path;
    bool stem = false;
};

// Verification and copies read in blocks of this size.
inline constexpr std::size_t kBlock = std::size_t{1} << 20;
// The highest number tried in "{stem}-{n}{ext}".
inline constexpr unsigned kMaxNameNumber = 99'999;

// The paths of the files the catalog records, as texts.
using RecordedPaths = std::unordered_set<std::string>;

// With `recorded`, a file already at a candidate name that no photo records and that holds exactly the
// `expected` content (a copy of a run that was killed before its commit) is taken as the copy.
base::expected<fs::path, std::string> copy_new(const fs::path& source, const fs::path& folder,
                                               const std::string& name,
                                               const std::optional<preview::Hash128>& expected,
                                               const RecordedPaths* recorded = nullptr);
// With `expected`, the placed file is read back against the content the import probed (a hard link
// too: it is the original itself), as a copy is; with `recorded` too, a file at a candidate name left
// by an earlier run is taken as `copy_new` takes it.
base::expected<Placed, std::string> place(const fs::path& source, const fs::path& folder,
                                          const std::string& name,
                                          const std::optional<preview::Hash128>& expected = std::nullopt,
                                          const RecordedPaths* recorded = nullptr);
base::expected<std::vector<import::Kept>, std::string> finish(const Placed& placed);
IoResult<void> rollback(const Placed& placed);

// A file waiting under the placer's temporary name in its destination folder (swept once this process
// is gone); removed when dropped, whether or not it took a name.
class Staged {
  public:
    explicit Staged(fs::path temp) : temp_(std::move(temp)) {}
    Staged(Staged&& other) noexcept : temp_(std::exchange(other.temp_, {})) {}
    Staged& operator=(Staged&&) = delete;
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    ~Staged();
    const fs::path& path() const { return temp_; }

  private:
    fs::path temp_;
};

// Copies the source into a temporary file of `folder`, syncs it, drops it from the page cache so that
// the read-back comes from the disk, and verifies it against `expected` or the source's bytes.
IoResult<Staged> stage_copy(const fs::path& source, const fs::path& folder,
                            const std::optional<preview::Hash128>& expected);
// Gives the staged file the name `to`, never replacing a file: a link, else a rename that refuses to
// replace, else a create-new copy; the folder is synced. "Already exists" is returned as such.
IoResult<void> take_name(Staged& staged, const fs::path& to);

IoResult<void> copy_verified(const fs::path& source, const fs::path& destination,
                             const std::optional<preview::Hash128>& expected);
IoResult<void> link_or_copy(const fs::path& source, const fs::path& destination);
IoResult<bool> same_bytes(const fs::path& a, const fs::path& b);
// Reads from the descriptor until the buffer is full or the file ends; returns the bytes read.
IoResult<std::size_t> fill(int fd, std::span<char> buffer);
bool inside(const fs::path& path, const fs::path& folder);
std::optional<std::string> sibling_photo(const fs::path& path);
std::vector<Sidecar> sidecars_of(const fs::path& source);

// The name tried for attempt n: the name itself for 0, "{stem}-{n}{ext}" after.
std::string candidate_name(const std::string& name, unsigned n);

}  // namespace vm::engine::import_move
