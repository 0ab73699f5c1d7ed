// A sort value's text, inline when short.

#include <catalog/sort_text.hpp>
#include <cstring>

namespace vm::catalog {

// The size alone tells where the bytes live: above kInline in an owned heap buffer, otherwise in
// inline_.
SortText::SortText(std::string_view text) : size_(text.size()) {
    char* to = inline_;
    if (size_ > kInline) {
        heap_ = new char[size_];
        to = heap_;
    }
    if (size_ != 0) std::memcpy(to, text.data(), size_);
}

SortText::SortText(SortText&& other) noexcept {
    take(other);
}

SortText& SortText::operator=(const SortText& other) {
    // The copy is made before the old text is released, so a failed allocation leaves this value
    // unchanged.
    if (this != &other) *this = SortText(other.view());
    return *this;
}

SortText& SortText::operator=(SortText&& other) noexcept {
    if (this != &other) {
        release();
        take(other);
    }
    return *this;
}

void SortText::release() noexcept {
    if (size_ > kInline) delete[] heap_;
    size_ = 0;
}

// Call with nothing held here, or the old buffer leaks. Zeroing the other's size keeps it from
// freeing the buffer.
void SortText::take(SortText& other) noexcept {
    size_ = other.size_;
    if (size_ > kInline) {
        heap_ = other.heap_;
    } else if (size_ != 0) {
        std::memcpy(inline_, other.inline_, size_);
    }
    other.size_ = 0;
}

}  // namespace vm::catalog
