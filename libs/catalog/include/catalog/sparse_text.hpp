// A text that most records leave empty: one pointer in the record, the text on the heap once it is set.
// A photo's descriptive texts (title, caption, copyright, place names...) use it, so that a library of a
// million photos, most of them never described, does not carry the room of a dozen empty strings in each.
// It reads as the std::string it stands for (an empty text when none is set); an empty text is held as
// none, so equal texts compare equal however they were set.
//
//   SparseText title;                   // 8 bytes, nothing on the heap
//   title = "Harbour at dawn";          // from a std::string, a std::string_view or a literal
//   const std::string& t = title;       // as a std::string, or title.str()
//   if (title.empty()) ...
#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vm::catalog {

class SparseText {
  public:
    SparseText() noexcept = default;
    SparseText(std::string s) { set(std::move(s)); }         // NOLINT(google-explicit-constructor)
    SparseText(std::string_view s) { set(std::string(s)); }  // NOLINT(google-explicit-constructor)
    SparseText(const char* s) { set(std::string(s)); }       // NOLINT(google-explicit-constructor)
    SparseText(const SparseText& o) : held_(o.held_ ? std::make_unique<std::string>(*o.held_) : nullptr) {}
    SparseText(SparseText&&) noexcept = default;
    SparseText& operator=(const SparseText& o) {
        if (this != &o) held_ = o.held_ ? std::make_unique<std::string>(*o.held_) : nullptr;
        return *this;
    }
    SparseText& operator=(SparseText&&) noexcept = default;
    ~SparseText() = default;

    SparseText& operator=(std::string s) {
        set(std::move(s));
        return *this;
    }
    SparseText& operator=(std::string_view s) {
        set(std::string(s));
        return *this;
    }
    SparseText& operator=(const char* s) {
        set(std::string(s));
        return *this;
    }

    // The text; an empty one when none is set.
    const std::string& str() const noexcept { return held_ ? *held_ : empty_text(); }
    operator const std::string&() const noexcept { return str(); }  // NOLINT(google-explicit-constructor)
    operator std::string_view() const noexcept { return str(); }    // NOLINT(google-explicit-constructor)

    bool empty() const noexcept { return !held_; }
    std::size_t size() const noexcept { return held_ ? held_->size() : 0; }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    std::string::const_iterator begin() const noexcept { return str().begin(); }
    std::string::const_iterator end() const noexcept { return str().end(); }
    void clear() noexcept { held_.reset(); }

    friend bool operator==(const SparseText& a, const SparseText& b) noexcept { return a.str() == b.str(); }
    friend bool operator==(const SparseText& a, std::string_view b) noexcept { return a.str() == b; }
    friend bool operator==(const SparseText& a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(const SparseText& a, const char* b) noexcept { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SparseText& a, const SparseText& b) noexcept {
        return a.str() <=> b.str();
    }
    friend std::strong_ordering operator<=>(const SparseText& a, std::string_view b) noexcept {
        return std::string_view(a.str()) <=> b;
    }

    // Joined with other text as a std::string would be.
    friend std::string operator+(const SparseText& a, std::string_view b) {
        std::string out = a.str();
        out += b;
        return out;
    }
    friend std::string operator+(const SparseText& a, char b) { return a.str() + b; }
    friend std::string operator+(std::string a, const SparseText& b) { return std::move(a) += b.str(); }
    friend std::string operator+(const SparseText& a, const SparseText& b) { return a.str() + b.str(); }

  private:
    void set(std::string s) {
        if (s.empty())
            held_.reset();
        else if (held_)
            *held_ = std::move(s);
        else
            held_ = std::make_unique<std::string>(std::move(s));
    }
    static const std::string& empty_text() noexcept {
        static const std::string empty;
        return empty;
    }

    std::unique_ptr<std::string> held_;
};

}  // namespace vm::catalog
