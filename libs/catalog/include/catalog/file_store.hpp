// The Store over a library folder: name N is the file `dir`/N. Whole-file writes go through
// "N.tmp" beside the target (synced, read back and compared, renamed over it, folder synced), so a
// file that does not read back as written never replaces the last good one. Appends go to one file
// kept open between calls and are synced before they return; an append to a file that is no longer
// the one at its path (its folder removed or replaced) fails as FolderGone. With the folder's lock
// hold, nothing is written by name once the lock file at the folder's path is another (LockHold::check).
// Used by one thread at a time.
#pragma once

#include <catalog/store.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace vm::catalog {

class LockHold;

class FsStore final : public Store {
  public:
    explicit FsStore(std::filesystem::path dir, std::shared_ptr<const LockHold> hold = nullptr);
    ~FsStore() override;
    FsStore(const FsStore&) = delete;
    FsStore& operator=(const FsStore&) = delete;

    IoResult<std::optional<std::string>> read(std::string_view name) override;
    // A regular file of kMapAtLeast bytes or more is mapped, its pages read as they are first touched;
    // anything else, or a file that cannot be mapped, is read as read() reads it.
    IoResult<std::optional<FileBytes>> read_bytes(std::string_view name) override;
    static constexpr std::size_t kMapAtLeast = std::size_t{1} << 16;
    IoStatus write_atomic(std::string_view name, std::string_view bytes) override;
    IoResult<std::uint64_t> write_atomic_with(std::string_view name, const Writer& writer) override;
    IoStatus append(std::string_view name, std::string_view bytes) override;
    IoStatus truncate(std::string_view name, std::uint64_t length) override;
    std::string describe() const override;
    std::unique_ptr<Store> background_writer() override;
    // The prepared content is "N.tmp", written, synced and read back as write_atomic writes it;
    // extending and completing add to it, sync and read the addition back, and completing renames it
    // over N.
    bool prepares_replacements() const override { return true; }
    IoResult<Prepared> prepare_replace(std::string_view name, std::string_view bytes) override;
    IoResult<Prepared> extend_prepared(std::string_view name, const Prepared& prepared,
                                       std::string_view more) override;
    IoStatus complete_replace(std::string_view name, const Prepared& prepared,
                              std::string_view more) override;

    const std::filesystem::path& dir() const noexcept { return dir_; }

  private:
    std::filesystem::path path_of(std::string_view name) const;
    std::filesystem::path temp_of(std::string_view name) const;
    void close_appender_of(std::string_view name) noexcept;
    void close_appender() noexcept;
    IoResult<std::optional<FileBytes>> read_or_map(std::string_view name, bool may_map);
    IoResult<std::uint64_t> replace(std::string_view name, const Writer& writer);
    // "N.tmp" written by `writer`, synced, closed and read back.
    IoResult<Prepared> write_temp(std::string_view name, const Writer& writer);
    // "N.tmp" renamed over N and the folder synced.
    IoStatus rename_temp(std::string_view name);
    void sync_dir() const noexcept;
    // Nothing while the folder is the one whose lock this store holds (or without a hold).
    IoStatus check_folder() const;
    // Nothing while the open appender is the file at `path`.
    IoStatus check_appender(const std::filesystem::path& path) const;

    std::filesystem::path dir_;
    std::shared_ptr<const LockHold> hold_;
    std::string appender_name_;
    int appender_fd_ = -1;
    std::uint64_t appender_device_ = 0;
    std::uint64_t appender_inode_ = 0;
    std::uint64_t appender_size_ = 0;  // the appender's length after its last append
};

}  // namespace vm::catalog
