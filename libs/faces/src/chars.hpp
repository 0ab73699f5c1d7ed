#pragma once
// Character walks over UTF-8 texts, for the character counts and character tests of the face-model
// texts.
#include <cstddef>
#include <string_view>

namespace vm::faces::detail {

constexpr char32_t kReplacement = 0xFFFD;

// The characters of a text, one at a time; an ill-formed byte counts as one U+FFFD.
class Chars {
  public:
    explicit Chars(std::string_view s) : s_(s) {}
    bool next(char32_t& c) {
        if (i_ >= s_.size()) return false;
        const auto b = static_cast<unsigned char>(s_[i_]);
        const std::size_t len = b < 0x80           ? 1
                                : (b >> 5) == 0x6  ? 2
                                : (b >> 4) == 0xE  ? 3
                                : (b >> 3) == 0x1E ? 4
                                                   : 0;
        if (len == 0 || i_ + len > s_.size()) {
            ++i_;
            c = kReplacement;
            return true;
        }
        char32_t v = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cb = static_cast<unsigned char>(s_[i_ + k]);
            if ((cb >> 6) != 0x2) {
                ++i_;
                c = kReplacement;
                return true;
            }
            v = (v << 6) | (cb & 0x3F);
        }
        i_ += len;
        c = v;
        return true;
    }

    // The byte offset of the next character.
    std::size_t pos() const { return i_; }

  private:
    std::string_view s_;
    std::size_t i_ = 0;
};

// The C1 controls and DEL.
constexpr bool is_c1(char32_t c) {
    return c >= 0x7F && c <= 0x9F;
}

// The C0 controls, DEL and the C1 controls.
constexpr bool is_control(char32_t c) {
    return c < 0x20 || is_c1(c);
}

}  // namespace vm::faces::detail
