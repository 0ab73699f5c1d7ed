// Counts how deep the arrays and objects of written JSON text nest, without keeping the text. A value
// whose nesting is known already (a kept settings text) can stand in the text as the placeholder "{}":
// told beforehand how many levels the value's own text opens, the sink counts the placeholder's
// object as that many.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <json/writer.hpp>
#include <string_view>

namespace vm::catalog::detail {

// What a byte outside a string does to the nesting count.
enum class Outside : std::uint8_t { Plain, Quote, Open, Close };

inline constexpr std::size_t kByteValues = 256;

inline constexpr std::array<Outside, kByteValues> kOutside = [] {
    std::array<Outside, kByteValues> a{};
    a['"'] = Outside::Quote;
    a['{'] = Outside::Open;
    a['['] = Outside::Open;
    a['}'] = Outside::Close;
    a[']'] = Outside::Close;
    return a;
}();

// Runs of bytes that change nothing (inside a string up to its quote or escape, outside up to a quote
// or bracket) are passed over in tight loops.
class DepthSink final : public json::Sink {
  public:
    void consume(const char* p, std::size_t n) override {
        const auto* s = reinterpret_cast<const unsigned char*>(p);
        const auto* const end = s + n;
        while (s < end) {
            if (in_string_) {
                if (escaped_) {
                    escaped_ = false;
                    ++s;
                    continue;
                }
                while (s < end && *s != '"' && *s != '\\') ++s;
                if (s == end) break;
                if (*s == '\\')
                    escaped_ = true;
                else
                    in_string_ = false;
                ++s;
                continue;
            }
            while (s < end && kOutside[*s] == Outside::Plain) ++s;
            if (s == end) break;
            switch (kOutside[*s]) {
                case Outside::Quote:
                    in_string_ = true;
                    break;
                case Outside::Open:
                    max_ = std::max(max_, ++depth_ + stand_in_);
                    stand_in_ = 0;
                    break;
                case Outside::Close:
                    --depth_;
                    break;
                case Outside::Plain:
                    break;
            }
            ++s;
        }
    }
    // The next object the sink receives stands for a value whose text opens `levels` levels (at least 1).
    void next_object_opens(std::size_t levels) { stand_in_ = levels > 0 ? levels - 1 : 0; }
    std::size_t max_depth() const { return max_; }

  private:
    std::size_t depth_ = 0;
    std::size_t max_ = 0;
    std::size_t stand_in_ = 0;  // levels beyond the first of the next object's stand-in
    bool in_string_ = false;
    bool escaped_ = false;
};

// How many levels the arrays and objects of a JSON text open at their deepest.
inline std::size_t text_levels(std::string_view text) {
    DepthSink sink;
    sink.consume(text.data(), text.size());
    return sink.max_depth();
}

}  // namespace vm::catalog::detail
