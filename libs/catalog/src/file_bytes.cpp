#include <sys/mman.h>

#include <catalog/file_bytes.hpp>
#include <utility>

namespace vm::catalog {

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

void FileBytes::unmap() noexcept {
    if (map_ != nullptr) ::munmap(const_cast<char*>(map_), map_size_);
    map_ = nullptr;
    map_size_ = 0;
}

}  // namespace vm::catalog
