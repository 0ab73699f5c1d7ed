#pragma once
// The steps of a crash-safe whole-file replacement, for writers that make the content themselves. A fresh
// temporary file ".velmora-{pid}-{n}.tmp" in the target's own folder is created exclusively and never
// through a link; the caller writes into it; it is synced and closed, then renamed over the target and
// the folder is synced. A temporary file that did not take the target's name is removed when dropped,
// so no failure leaves one behind (a crash can). The system calls go through a `FileCalls` table: a
// caller with a fault seam of its own (the catalog's) gives its calls, and its tests make each step fail.
//
//   auto temp = base::TempFile::beside(target);
//   if (!temp) return fail(temp.error().text);
//   if (auto st = temp->write(bytes); !st) return fail(st.error().text);
//   ... temp->finish(true), then temp->rename_over_target(true)

#include <sys/types.h>

#include <base/expected.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vm::base {

// The system calls of a replacement, each returning what the system call returns with errno set.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* bytes, std::size_t n);
    int (*fdatasync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*fsync_dir)(int fd);
    // Told of each step done, "temp-written" and "renamed", with the target's file name.
    void (*point)(std::string_view step, std::string_view file);
};

// The operating system's calls; the rename asks the `set_before_rename` hook first.
const FileCalls& system_file_calls() noexcept;

// For tests: told of each target the operating system's calls are about to rename a temporary file
// over; a nonzero error number it returns fails the rename with that number. None (the default)
// renames always.
using BeforeRename = int (*)(const std::filesystem::path& target);
void set_before_rename(BeforeRename hook) noexcept;

// Why a step failed, with its text: "{system text} (os error {n})", "{target} is not a file path" or
// "no free temp file name in {folder}".
struct WriteFailure {
    enum class Kind : std::uint8_t { System, NotAFile, NoFreeName };
    Kind kind = Kind::System;
    int os_error = 0;  // the error number of the failed system call; 0 for the other kinds
    std::string text;
};

class TempFile {
  public:
    // A fresh temporary file beside `target` (its trailing separators aside), open for writing.
    static expected<TempFile, WriteFailure> beside(const std::filesystem::path& target,
                                                   const FileCalls& calls = system_file_calls());
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // The open file until `finish`; -1 after.
    int fd() const noexcept { return fd_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // The target without trailing separators.
    const std::filesystem::path& target() const noexcept { return target_; }

    // Writes all of `bytes`, repeating after short writes and interruptions.
    expected<void, WriteFailure> write(std::string_view bytes);
    // Syncs the file's data when `sync`, closes it and tells "temp-written"; a failure removes the file.
    expected<void, WriteFailure> finish(bool sync);
    // Renames the finished file over the target and tells "renamed"; then, when `sync`, syncs the
    // target's folder, whose failure is ignored: the file has its name. A failed rename removes the file.
    expected<void, WriteFailure> rename_over_target(bool sync);

  private:
    TempFile(const FileCalls& calls, std::filesystem::path path, std::filesystem::path target,
             int fd) noexcept;
    // Closes the file when open and removes it.
    void discard() noexcept;

    const FileCalls* calls_;
    std::filesystem::path path_;  // empty once the file took the target's name or was removed
    std::filesystem::path target_;
    int fd_ = -1;
};

// The folder a file lives in: its parent, or "." when it has none.
std::filesystem::path folder_of(const std::filesystem::path& file);

// For tests: the number the next temporary file name of this process will carry.
std::uint64_t next_temp_number() noexcept;

}  // namespace vm::base
