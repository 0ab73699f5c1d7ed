#pragma once
// Tagged variants: a std::variant whose alternatives are records (json_schema; a record without
// fields for a kind that carries none), written as an object holding the tag first and then the
// alternative's members. Read from an object (the tag anywhere) or an array (the tag first).
//
//   using MaskShape = std::variant<Brush, Linear, ..., Subject, ...>;
//   constexpr auto json_tagged(std::type_identity<MaskShape>) {
//       return vm::json::tagged<MaskShape>("MaskShape", "kind", {"brush", "linear", ...},
//                                          {"MaskShape::Brush", "MaskShape::Linear", ...});
//   }
//
// The whole value is collected first (buffered content), so the body is read with the buffered
// rules on every road; on the text road errors of the body carry the position after the value.
// The first tag is read as soon as it is met (an unknown one fails at once); a second tag key is
// "duplicate field". A tag given as an integer is a variant index on the buffered road only.

#include <array>
#include <cstddef>
#include <json/record.hpp>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vm::json {

template <class V>
struct TaggedSchema {
    static constexpr std::size_t size = std::variant_size_v<V>;
    std::string_view name;                     // "MaskShape": "internally tagged enum MaskShape"
    std::string_view tag;                      // "kind"
    std::array<std::string_view, size> names;  // tag values, in variant order
    std::array<std::string_view, size>
        message_names;  // "MaskShape::Brush": "struct variant MaskShape::Brush"
};

template <class V>
constexpr TaggedSchema<V> tagged(std::string_view name, std::string_view tag,
                                 std::array<std::string_view, std::variant_size_v<V>> names,
                                 std::array<std::string_view, std::variant_size_v<V>> message_names) {
    return TaggedSchema<V>{name, tag, names, message_names};
}

template <class V>
concept HasJsonTagged = requires {
    json_tagged(std::type_identity<V>{});
};

template <class V>
inline constexpr auto tagged_of = json_tagged(std::type_identity<V>{});

// One alternative of a tagged variant, type-erased.
struct Alternative {
    const RecordTable* table;
    void* (*emplace)(void* variant);          // makes it the held alternative; its address
    const void* (*get)(const void* variant);  // the held alternative's address
};

struct TaggedTable {
    std::string_view name;
    std::string_view tag;
    const std::string_view* names;          // tag values
    const std::string_view* message_names;  // "MaskShape::Brush"
    const Alternative* alternatives;
    std::size_t size;
    std::size_t (*index)(const void* variant);
};

namespace detail {

// Finds the alternative named by the tag value (a string; on the Buffered road also an integer
// variant index). Errors: "variant identifier", unknown variant, variant index range.
Status read_tag(Value& tag, Road road, std::span<const std::string_view> names, std::size_t& index);

template <class V, std::size_t I>
void* emplace_alternative(void* v) {
    return &static_cast<V*>(v)->template emplace<I>();
}
template <class V, std::size_t I>
const void* get_alternative(const void* v) {
    return &std::get<I>(*static_cast<const V*>(v));
}
template <class V>
std::size_t variant_index(const void* v) {
    return static_cast<const V*>(v)->index();
}

template <class V, std::size_t... I>
constexpr std::array<Alternative, sizeof...(I)> alternatives_of(std::index_sequence<I...>) {
    return {Alternative{&record_table<std::variant_alternative_t<I, V>>, &emplace_alternative<V, I>,
                        &get_alternative<V, I>}...};
}
template <class V>
inline constexpr auto alternatives = alternatives_of<V>(std::make_index_sequence<std::variant_size_v<V>>{});

void write_tagged(TokenWriter& w, const void* v, const TaggedTable& t);
Value tagged_to_value(const void* v, const TaggedTable& t);
Status read_tagged_text(Lexer& lex, void* out, const TaggedTable& t);
Status read_tagged_value(Value& v, Road road, void* out, const TaggedTable& t);
bool tagged_equal(const void* a, const void* b, const TaggedTable& t);

}  // namespace detail

template <class V>
inline constexpr TaggedTable tagged_table{tagged_of<V>.name,
                                          tagged_of<V>.tag,
                                          tagged_of<V>.names.data(),
                                          tagged_of<V>.message_names.data(),
                                          detail::alternatives<V>.data(),
                                          std::variant_size_v<V>,
                                          &detail::variant_index<V>};

template <class V>
struct Tagged {
    void write(TokenWriter& w, const V& v) const { detail::write_tagged(w, &v, tagged_table<V>); }
    Value to_value(const V& v) const { return detail::tagged_to_value(&v, tagged_table<V>); }
    Status read(Lexer& lex, V& out) const { return detail::read_tagged_text(lex, &out, tagged_table<V>); }
    Status read(Value& v, Road road, V& out) const {
        return detail::read_tagged_value(v, road, &out, tagged_table<V>);
    }
    bool equal(const V& a, const V& b) const { return detail::tagged_equal(&a, &b, tagged_table<V>); }
};

}  // namespace vm::json
