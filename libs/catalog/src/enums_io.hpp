// Reading enumerations of words on both roads: the bare word, or an object whose only key is the word.
#pragma once

#include <array>

#include "road.hpp"

namespace vm::catalog::road {

inline std::optional<std::size_t> find_word(std::span<const std::string_view> words, std::string_view w) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == w) return i;
    }
    return std::nullopt;
}

// Reads the value under a unit word of the one-key form. Text: only null. Buffered: null or {}.
inline Status read_unit(Text in) {
    if (in.lx->peek() == json::Peek::Null) return in.lx->read_null();
    return fail(in.lx->invalid_type("unit"));
}
inline Status read_unit(Buf in) {
    if (in.v->is_null()) return {};
    if (in.v->is_object() && in.v->as_object().empty()) return {};
    return fail(invalid_type(in, "unit"));
}

// Reads one variant of an enumeration. Returns the word's index. For the word `data_word` (if any)
// the bare string is refused and the one-key object's value is handed to `read_data`.
template <class ReadData>
Result<std::size_t> read_variant(Text in, std::span<const std::string_view> words, std::size_t data_word,
                                 ReadData&& read_data) {
    json::Lexer& lx = *in.lx;
    const json::Peek p = lx.peek();
    if (p == json::Peek::String) {
        auto s = lx.read_string();
        if (!s) return fail(std::move(s).error());
        const auto idx = find_word(words, *s);
        if (!idx) return fail(lx.error_here(json::unknown_variant(*s, words)));
        if (*idx == data_word)
            return fail(lx.error_here(json::invalid_type("unit variant", "newtype variant")));
        return *idx;
    }
    if (p == json::Peek::Object) {
        if (auto s = lx.enter_object(); !s) return fail(std::move(s).error());
        if (lx.peek_byte() == '}') return fail(lx.error_peek(json::syntax::kExpectedValue));
        std::string_view key;
        auto more = lx.next_member(key);
        if (!more) return fail(std::move(more).error());
        const auto idx = find_word(words, key);
        if (!idx) return fail(lx.error_here(json::unknown_variant(key, words)));
        if (*idx == data_word) {
            if (auto s = read_data(in); !s) return fail(std::move(s).error());
        } else if (auto s = read_unit(in); !s) {
            return fail(std::move(s).error());
        }
        if (lx.peek_byte() != '}') {
            if (lx.peek() == json::Peek::Eof) return fail(lx.error_peek(json::syntax::kEofObject));
            return fail(lx.error_peek(json::syntax::kExpectedValue));
        }
        auto end = lx.next_member(key);  // consumes the closing brace
        if (!end) return fail(std::move(end).error());
        return *idx;
    }
    if (p == json::Peek::Eof) return fail(lx.error_peek(json::syntax::kEofValue));
    return fail(lx.error_peek(json::syntax::kExpectedValue));
}

template <class ReadData>
Result<std::size_t> read_variant(Buf in, std::span<const std::string_view> words, std::size_t data_word,
                                 ReadData&& read_data) {
    const json::Value& v = *in.v;
    if (v.is_string()) {
        const auto idx = find_word(words, v.as_string());
        if (!idx) return fail(json::unknown_variant(v.as_string(), words));
        if (*idx == data_word) return fail(json::invalid_type("unit variant", "newtype variant"));
        return *idx;
    }
    if (v.is_object()) {
        const json::Object& o = v.as_object();
        if (o.size() != 1) return fail(json::invalid_value(json::kFoundMap, "map with a single key"));
        const auto& [key, inner] = o.members().front();
        const auto idx = find_word(words, key);
        if (!idx) return fail(json::unknown_variant(key, words));
        if (*idx == data_word) {
            if (auto s = read_data(Buf{&inner}); !s) return fail(std::move(s).error());
        } else if (auto s = read_unit(Buf{&inner}); !s) {
            return fail(std::move(s).error());
        }
        return *idx;
    }
    return fail(invalid_type(in, "string or map"));
}

inline constexpr std::size_t kNoData = static_cast<std::size_t>(-1);

// A plain enumeration of words (no word carries a value).
template <class E, class Road, std::size_t N>
Result<E> read_enum(Road in, const std::array<std::string_view, N>& words) {
    auto idx =
        read_variant(in, std::span<const std::string_view>(words), kNoData, [](auto) { return Status{}; });
    if (!idx) return fail(std::move(idx).error());
    return static_cast<E>(*idx);
}

}  // namespace vm::catalog::road
