// Crash-safe file writes. Content goes to a fresh temporary file ".velmora-{pid}-{n}.tmp" in the
// target's own folder, is synced, and only then takes the final name: by a rename over the target,
// or, for files that must never replace another, by a link under the first free candidate name
// after the written bytes were read back and compared. A crash, a full disk or a failing drive
// never leaves a half-written file under the final name; every failure path removes the temporary
// file (a crash can still leave one behind). Safe to call from any thread. The temporary file and the
// replacement are `base::TempFile`'s, its system calls the library's fault seam (sys_calls).
//
//   auto st = safe_file::write_atomic("/photos/a.xmp", xmp_text);
//   auto path = safe_file::write_new_unique(dng_bytes, [n = 0]() mutable { return candidate(n++); });
#pragma once

#include <catalog/io_error.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace vm::catalog::safe_file {

// Produces the content into the stream; returns ok or the first error.
using Writer = std::function<IoStatus(OutStream&)>;
// Returns the next candidate path, or nothing when there are no more.
using NameSource = std::function<std::optional<std::filesystem::path>()>;

// Replaces `target` as a whole with `bytes`: synced file, rename, synced folder.
IoStatus write_atomic(const std::filesystem::path& target, std::string_view bytes);
// As write_atomic, the content made by `writer` through a 1 MiB buffer; returns the bytes written.
IoResult<std::uint64_t> write_atomic_with(const std::filesystem::path& target, const Writer& writer);
// Replaces `target` without syncing file or folder (for outputs whose loss in a crash is acceptable).
IoStatus write_atomic_nosync(const std::filesystem::path& target, std::string_view bytes);

// Writes `bytes` under the first candidate name that does not exist, never replacing a file: the
// synced temporary file is read back and compared, then linked (or, where the file system has no
// links, renamed without replacing) under the candidate. Returns the path written.
IoResult<std::filesystem::path> write_new_unique(std::string_view bytes, const NameSource& names);

// Gives the file `from` the name `to` in the same folder, replacing a file of that name, and syncs the
// folder.
IoStatus rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

// Syncs a folder so that names created or replaced in it are durable; failures are ignored.
void sync_dir(const std::filesystem::path& dir) noexcept;

// Both paths exist (symbolic links followed) and are the same file (device and inode).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

}  // namespace vm::catalog::safe_file
