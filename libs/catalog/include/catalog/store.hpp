// The storage interface of the journal and of the library's settings files: whole files read and
// replaced by plain name ("catalog.snap", "catalog.log"), never by path, plus durable appends and
// cuts. FsStore (catalog/file_store.hpp) keeps them in a library folder; a background snapshot gets
// a second, independent store of its own through background_writer().
#pragma once

#include <catalog/file_bytes.hpp>
#include <catalog/io_error.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vm::catalog {

class Store {
  public:
    using Writer = std::function<IoStatus(OutStream&)>;

    virtual ~Store() = default;
    // The whole file; nothing when it does not exist.
    virtual IoResult<std::optional<std::string>> read(std::string_view name) = 0;
    // The whole file for reading, as read() gives it; nothing when it does not exist. A store may
    // map the file instead of copying it: only for files replaced as a whole (write_atomic), never
    // cut or appended to while the bytes are held. This one holds a copy from read().
    virtual IoResult<std::optional<FileBytes>> read_bytes(std::string_view name);
    // Replaces the file as a whole with `bytes`.
    virtual IoStatus write_atomic(std::string_view name, std::string_view bytes) = 0;
    // Replaces the file as a whole with what `writer` produces; returns the bytes written.
    virtual IoResult<std::uint64_t> write_atomic_with(std::string_view name, const Writer& writer) = 0;
    // Adds `bytes` at the end of the file, durably, in one write. FolderGone when the file written to
    // is no longer the file of that name (its folder removed or replaced): the bytes are in no file of
    // the store's, and nothing is to be cut back.
    virtual IoStatus append(std::string_view name, std::string_view bytes) = 0;
    // Cuts the file to `length` bytes, durably; a missing file is left missing.
    virtual IoStatus truncate(std::string_view name, std::uint64_t length) = 0;
    // Where the store keeps its files.
    virtual std::string describe() const = 0;
    // A second, independent store over the same files for another thread, when the store offers one.
    virtual std::unique_ptr<Store> background_writer() = 0;

    // A replacement in two steps, so that the bulk of a large file is written by the store of
    // background_writer() on another thread while this store goes on appending to the file.
    // `prepare_replace` writes `bytes` durably as the file's next content beside it, without
    // replacing it; `extend_prepared`, also on the background writer, adds `more` to it durably;
    // `complete_replace`, on the store that owns the file, adds `more` to what was prepared and
    // replaces the file with the whole as write_atomic does. A store that does not offer these steps
    // says so, and callers replace the file with write_atomic.
    struct Prepared {
        std::uint64_t length = 0;
        std::uint32_t crc = 0;  // CRC-32 of the prepared bytes
    };
    virtual bool prepares_replacements() const { return false; }
    virtual IoResult<Prepared> prepare_replace(std::string_view name, std::string_view bytes);
    virtual IoResult<Prepared> extend_prepared(std::string_view name, const Prepared& prepared,
                                               std::string_view more);
    virtual IoStatus complete_replace(std::string_view name, const Prepared& prepared, std::string_view more);
};

}  // namespace vm::catalog
