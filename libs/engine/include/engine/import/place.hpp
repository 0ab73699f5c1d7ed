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
//   auto copy = import_move::copy_new("/card/IMG_0001.CR3", "/lib/Originals/2026", "IMG_0001.CR3", hash,
//                                     {&placer, placing::Waits::new_photo_after(handed_out)});

#include <sys/stat.h>

#include <base/expected.hpp>
#include <engine/import/placer.hpp>
#include <engine/import/report.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <preview/hash.hpp>
#include <span>
#include <string>
#include <string_view>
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
    // The placer's plan of the placed file and its sidecars; none where nothing was placed (a copy an
    // earlier run left, taken as it is).
    std::shared_ptr<placing::Ticket> ticket;
};

// Where an import places a new file: the placer that plans it and the record it waits for. Without a
// placer nothing is planned (the file stands as placed, as for a caller outside a library). `ahead`: the
// file's plan made beforehand with the other files of its batch (`plan_ahead`), taken instead of a plan
// of its own and planned again only where the file takes another name than it names.
struct Planning {
    placing::Placer* placer = nullptr;
    placing::Waits waits;
    std::shared_ptr<placing::Ticket> ahead;
};

// A copy made for a new photo: its final name and the plan that waits for its record.
struct NewCopy {
    fs::path path;
    std::shared_ptr<placing::Ticket> ticket;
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
// With `keep_temp`, the verified copy is left under its temporary name only (the import turns it into
// a DNG before anything takes a name).
base::expected<NewCopy, std::string> copy_new(const fs::path& source, const fs::path& folder,
                                              const std::string& name,
                                              const std::optional<preview::Hash128>& expected,
                                              const RecordedPaths* recorded = nullptr,
                                              const Planning& planning = {}, bool keep_temp = false);
// With `expected`, the placed file is read back against the content the import probed (a hard link
// too: it is the original itself), as a copy is; with `recorded` too, a file at a candidate name left
// by an earlier run is taken as `copy_new` takes it.
base::expected<Placed, std::string> place(const fs::path& source, const fs::path& folder,
                                          const std::string& name,
                                          const std::optional<preview::Hash128>& expected = std::nullopt,
                                          const RecordedPaths* recorded = nullptr,
                                          const Planning& planning = {});
// What `copy_new` (`moving` false) or `place` (`moving` true) would plan for the file as things stand: its
// first free name in `folder` and, for a move, its sidecars beside it.
placing::Request plan_ahead(const fs::path& source, const fs::path& folder, const std::string& name,
                            bool moving, placing::Waits waits);
base::expected<std::vector<import::Kept>, std::string> finish(const Placed& placed);
IoResult<void> rollback(const Placed& placed);

// Copies the source into the new file `temp` (a placer's temporary name), syncs it, drops it from the
// page cache so that the read-back comes from the disk, and verifies it against `expected` or the
// source's bytes; removes it on failure.
IoResult<void> stage_copy(const fs::path& source, const fs::path& temp,
                          const std::optional<preview::Hash128>& expected);
// Writes `bytes` into the new file `temp`, synced and read back; removes it on failure.
IoResult<void> stage_bytes(const fs::path& temp, std::string_view bytes);
// Gives the file at `temp` the name `to` as well, never replacing a file: a link (the temporary name
// stays), else a rename that refuses to replace, else a create-new copy; the folder is synced.
// "Already exists" is returned as such.
IoResult<void> take_name(const fs::path& temp, const fs::path& to);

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
