// Counts how deep the arrays and objects of written JSON text nest, without keeping the text. A value
// whose nesting is known already (a kept settings text) can stand in the text as the placeholder "{}":
// told beforehand how many levels the value's own text opens, the sink counts the placeholder's
// object as that many.
#pragma once

#include <algorithm>
#include <cstddef>
#include <json/writer.hpp>
#include <string_view>

namespace vm::catalog::detail {

class DepthSink final : public json::Sink {
  public:
    void consume(const char* p, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i) {
            const char ch = p[i];
            if (in_string_) {
                if (escaped_)
                    escaped_ = false;
                else if (ch == '\\')
                    escaped_ = true;
                else if (ch == '"')
                    in_string_ = false;
            } else if (ch == '"') {
                in_string_ = true;
            } else if (ch == '{' || ch == '[') {
                max_ = std::max(max_, ++depth_ + stand_in_);
                stand_in_ = 0;
            } else if (ch == '}' || ch == ']') {
                --depth_;
            }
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
