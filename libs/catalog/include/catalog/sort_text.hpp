// The text a photo sorts by, held in the object itself when it is short (a capture, import or edit time;
// most lower-cased file names), on the heap only when longer: a list of a library's sort values makes
// and frees no allocation per photo.
#pragma once

#include <cstddef>
#include <string_view>

namespace vm::catalog {

class SortText {
  public:
    // The longest text held without an allocation.
    static constexpr std::size_t kInline = 24;

    SortText() noexcept {}
    explicit SortText(std::string_view text);
    SortText(const SortText& other) : SortText(other.view()) {}
    SortText(SortText&& other) noexcept;
    SortText& operator=(const SortText& other);
    SortText& operator=(SortText&& other) noexcept;
    ~SortText() { release(); }

    std::string_view view() const noexcept { return {size_ <= kInline ? inline_ : heap_, size_}; }
    // Bytewise, as std::string compares.
    int compare(const SortText& other) const noexcept { return view().compare(other.view()); }
    friend bool operator==(const SortText& a, const SortText& b) noexcept { return a.view() == b.view(); }

  private:
    void release() noexcept;
    // Takes the other's text, leaving it empty.
    void take(SortText& other) noexcept;

    std::size_t size_ = 0;
    union {
        char inline_[kInline];
        char* heap_;
    };
};

}  // namespace vm::catalog
