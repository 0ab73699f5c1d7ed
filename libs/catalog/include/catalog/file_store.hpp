// The Store over a library folder: name N is the file `dir`/N. Whole-file writes go through
// "N.tmp" beside the target (synced, read back and compared, renamed over it, folder synced), so a
// file that does not read back as written never replaces the last good one. Appends go to one file
// kept open between calls and are synced before they return. Used by one thread at a time.
#pragma once

#include <catalog/store.hpp>
#include <filesystem>

namespace vm::catalog {

class FsStore final : public Store {
  public:
    explicit FsStore(std::filesystem::path dir);
    ~FsStore() override;
    FsStore(const FsStore&) = delete;
    FsStore& operator=(const FsStore&) = delete;

    IoResult<std::optional<std::string>> read(std::string_view name) override;
    // A regular file of kMapAtLeast bytes or more is mapped, with its pages brought in at once;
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

    std::filesystem::path dir_;
    std::string appender_name_;
    int appender_fd_ = -1;
};

}  // namespace vm::catalog
