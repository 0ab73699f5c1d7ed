// The bytes of a whole file held for reading: either a copy in memory or a read-only mapping of the
// file, unmapped when the holder goes. A mapping costs neither a copy nor a fresh page per 4 KiB of
// memory: its pages are the system's file cache.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vm::catalog {

class FileBytes {
  public:
    FileBytes() = default;
    explicit FileBytes(std::string copy) noexcept : copy_(std::move(copy)) {}
    // Takes over `size` bytes mapped at `at` by mmap; they are unmapped by the destructor.
    static FileBytes adopt_mapping(const char* at, std::size_t size) noexcept;
    FileBytes(FileBytes&& o) noexcept;
    FileBytes& operator=(FileBytes&& o) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::string_view view() const noexcept {
        return map_ != nullptr ? std::string_view(map_, map_size_) : std::string_view(copy_);
    }
    bool mapped() const noexcept { return map_ != nullptr; }
    // Lets the system take back the resident pages of a mapping that lie wholly inside [begin, end)
    // of the view: they stay readable and are read from the file again if touched. Nothing for a
    // copy, whose memory is the only holder of its bytes.
    void drop_resident(std::size_t begin, std::size_t end) const noexcept;
    // The copy taken out (empty for a mapping).
    std::string take_copy() && noexcept { return std::move(copy_); }

  private:
    void unmap() noexcept;

    std::string copy_;
    const char* map_ = nullptr;
    std::size_t map_size_ = 0;
};

// Lets go of `bytes`; a long mapping is unmapped on a thread of its own (on this one when no thread
// can be started), since taking down the page tables of a snapshot of gigabytes holds the caller for
// tens of milliseconds.
void release_aside(FileBytes bytes);
// The same, with what still refers to the bytes (a reader's tables of what it read): `users` goes
// first, then the bytes, both on that thread for a long mapping.
void release_aside(FileBytes bytes, std::shared_ptr<const void> users);

}  // namespace vm::catalog
