#include "masks_stroke_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <develop/schema.hpp>
#include <json/schema.hpp>
#include <vector>

namespace vm::engine::cmd::masks {

namespace {

// The keys on the way from the settings to a component's strokes.
constexpr std::string_view kMasksKey = "masks";
constexpr std::string_view kComponentsKey = "components";
constexpr std::string_view kShapeKey = "shape";
constexpr std::string_view kStrokesKey = "strokes";

// What a byte outside a string does while a value is passed over.
enum class Byte : std::uint8_t { Plain, Quote, Open, Close };

constexpr std::array<Byte, 256> kBytes = [] {
    std::array<Byte, 256> a{};
    a['"'] = Byte::Quote;
    a['{'] = Byte::Open;
    a['['] = Byte::Open;
    a['}'] = Byte::Close;
    a[']'] = Byte::Close;
    return a;
}();

// A walk over compact JSON text (no white space between tokens, as the compact writer makes it). Every
// step answers false when the text is not what it expects, and the walk then ends.
class Walk {
  public:
    explicit Walk(std::string_view text)
        : at_(reinterpret_cast<const unsigned char*>(text.data())), begin_(at_), end_(at_ + text.size()) {}

    std::size_t offset() const { return static_cast<std::size_t>(at_ - begin_); }
    // The arrays and objects entered on the way so far.
    std::size_t entered() const { return entered_; }
    // The most levels a value passed over opened.
    std::size_t deepest() const { return deepest_; }

    // From an object's opening brace to the value of its member `key`.
    bool member(std::string_view key) {
        if (!eat('{')) return false;
        ++entered_;
        if (at_ < end_ && *at_ == '}') return false;
        for (;;) {
            const unsigned char* name = at_ + 1;
            if (!string()) return false;
            const std::string_view found(reinterpret_cast<const char*>(name),
                                         static_cast<std::size_t>(at_ - 1 - name));
            if (!eat(':')) return false;
            if (found == key) return true;
            if (!value() || at_ == end_) return false;
            if (*at_ == '}') return false;
            if (!eat(',')) return false;
        }
    }

    // From an array's opening bracket to its element at position `index`.
    bool element(std::size_t index) {
        if (!eat('[')) return false;
        ++entered_;
        if (at_ < end_ && *at_ == ']') return false;
        for (std::size_t i = 0; i < index; ++i)
            if (!value() || !eat(',')) return false;
        return true;
    }

    // Past one value.
    bool value() {
        if (at_ == end_) return false;
        if (*at_ == '"') return string();
        if (kBytes[*at_] == Byte::Open) return container();
        while (at_ < end_ && *at_ != ',' && kBytes[*at_] != Byte::Close) ++at_;
        return true;
    }

  private:
    bool eat(char c) {
        if (at_ == end_ || *at_ != static_cast<unsigned char>(c)) return false;
        ++at_;
        return true;
    }

    // Past a string, from its opening quote.
    bool string() {
        if (!eat('"')) return false;
        for (;;) {
            while (at_ < end_ && *at_ != '"' && *at_ != '\\') ++at_;
            if (at_ == end_) return false;
            if (*at_ == '"') {
                ++at_;
                return true;
            }
            if (end_ - at_ < 2) return false;
            at_ += 2;  // an escape and the byte it escapes
        }
    }

    // Past an array or object, from its opening bracket.
    bool container() {
        std::size_t depth = 0;
        while (at_ < end_) {
            while (at_ < end_ && kBytes[*at_] == Byte::Plain) ++at_;
            if (at_ == end_) return false;
            switch (kBytes[*at_]) {
                case Byte::Quote:
                    if (!string()) return false;
                    continue;
                case Byte::Open:
                    deepest_ = std::max(deepest_, ++depth);
                    break;
                case Byte::Close:
                    if (--depth == 0) {
                        ++at_;
                        return true;
                    }
                    break;
                case Byte::Plain:
                    break;
            }
            ++at_;
        }
        return false;
    }

    const unsigned char* at_;
    const unsigned char* begin_;
    const unsigned char* end_;
    std::size_t entered_ = 0;
    std::size_t deepest_ = 0;
};

}  // namespace

std::optional<LeveledText> with_stroke_added(std::string_view text, std::size_t levels, std::size_t mask,
                                             std::size_t component, const vm::develop::BrushStroke& stroke) {
    Walk walk(text);
    if (!walk.member(kMasksKey) || !walk.element(mask) || !walk.member(kComponentsKey) ||
        !walk.element(component) || !walk.member(kShapeKey) || !walk.member(kStrokesKey))
        return std::nullopt;
    const std::size_t open = walk.offset();
    const std::size_t around = walk.entered();  // the levels around the strokes' list
    if (open >= text.size() || text[open] != '[' || !walk.value()) return std::nullopt;
    const std::size_t close = walk.offset() - 1;
    // The stroke is written as the element of a list, as the strokes are; the list's levels count the
    // strokes' own.
    const std::string list = json::to_compact(std::vector<vm::develop::BrushStroke>{stroke});
    Walk inner(list);
    if (!inner.value()) return std::nullopt;
    const std::string_view element = std::string_view(list).substr(1, list.size() - 2);
    LeveledText out;
    out.levels = std::max(levels, around + inner.deepest());
    out.json.reserve(text.size() + element.size() + 1);
    out.json.append(text.substr(0, close));
    if (close != open + 1) out.json += ',';
    out.json.append(element);
    out.json.append(text.substr(close));
    return out;
}

}  // namespace vm::engine::cmd::masks
