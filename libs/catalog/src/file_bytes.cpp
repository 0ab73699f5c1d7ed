#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <base/spawn.hpp>
#include <catalog/file_bytes.hpp>
#include <cstdint>
#include <memory>
#include <utility>

namespace vm::catalog {
namespace {

// A mapping at least this long is unmapped on a thread of its own.
constexpr std::size_t kUnmapAsideBytes = std::size_t{64} << 20;
constexpr std::string_view kUnmapThread = "vm-unmap";
constexpr std::size_t kUnmapStackBytes = std::size_t{256} << 10;

}  // namespace

FileBytes FileBytes::adopt_mapping(const char* at, std::size_t size) noexcept {
    FileBytes b;
    b.map_ = at;
    b.map_size_ = size;
    return b;
}

FileBytes::FileBytes(FileBytes&& o) noexcept
    : copy_(std::move(o.copy_)),
      map_(std::exchange(o.map_, nullptr)),
      map_size_(std::exchange(o.map_size_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& o) noexcept {
    if (this != &o) {
        unmap();
        copy_ = std::move(o.copy_);
        map_ = std::exchange(o.map_, nullptr);
        map_size_ = std::exchange(o.map_size_, 0);
    }
    return *this;
}

FileBytes::~FileBytes() {
    unmap();
}

void FileBytes::drop_resident(std::size_t begin, std::size_t end) const noexcept {
    if (map_ == nullptr) return;
    end = std::min(end, map_size_);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(map_);  // page-aligned, as mmap returns it
    const std::uintptr_t from = (base + begin + page - 1) / page * page;
    const std::uintptr_t to = (base + end) / page * page;
    // The mapping is private and never written, so its pages are the file's: dropping them loses
    // nothing.
    if (from < to) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void FileBytes::unmap() noexcept {
    if (map_ != nullptr) ::munmap(const_cast<char*>(map_), map_size_);
    map_ = nullptr;
    map_size_ = 0;
}

void release_aside(FileBytes bytes) {
    release_aside(std::move(bytes), nullptr);
}

void release_aside(FileBytes bytes, std::shared_ptr<const void> users) {
    if (!bytes.mapped() || bytes.view().size() < kUnmapAsideBytes) {
        users.reset();  // before the bytes they refer to
        return;
    }
    auto held = std::make_shared<FileBytes>(std::move(bytes));
    // When no thread can be started, the body and its holds go on this thread.
    (void)base::spawn_guarded_detached(kUnmapThread, kUnmapStackBytes, [held, users]() mutable {
        users.reset();
        held.reset();
    });
}

}  // namespace vm::catalog
