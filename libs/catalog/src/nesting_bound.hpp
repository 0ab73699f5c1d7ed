// The most levels of arrays and objects that the compact text of a value can open, known from its
// codec alone: a record opens one level around its deepest field, a list or map one around its
// element, an optional or shared value none of its own. Fields left out and empty lists only make
// the text shallower, so the text of any value is at most this deep. Codecs whose values nest as
// deep as their data (any JSON value, the rules of smart albums) have no bound. A codec not named
// here does not compile: its nesting has to be stated before it can be counted.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "op_schema.hpp"

namespace vm::catalog::detail {

// The bound of a codec whose text nests as deep as its data.
inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// One level around `inner`.
constexpr std::size_t around(std::size_t inner) {
    return inner == kUnbounded ? kUnbounded : inner + 1;
}

template <class C>
struct CodecLevels;  // every codec met is named below

template <class C>
inline constexpr std::size_t codec_levels = CodecLevels<C>::value;

template <std::size_t N>
using Levels = std::integral_constant<std::size_t, N>;

// The deepest field of a record (its members, without the record's own braces).
template <class T, std::size_t... I>
constexpr std::size_t fields_levels(std::index_sequence<I...>) {
    return std::max(
        {std::size_t{0}, codec_levels<typename std::remove_cvref_t<decltype(json::detail::field_at<I>(
                             json::schema_of<T>.fields))>::codec_type>...});
}
template <class T>
constexpr std::size_t members_levels() {
    return fields_levels<T>(std::make_index_sequence<json::schema_of<T>.size>{});
}

// The deepest alternative of a tagged variant, whose members sit beside the tag in one object.
template <class V, std::size_t... I>
constexpr std::size_t alternatives_levels(std::index_sequence<I...>) {
    return std::max({std::size_t{0}, members_levels<std::variant_alternative_t<I, V>>()...});
}

// Numbers, booleans, texts, words and identifiers.
template <>
struct CodecLevels<json::F64> : Levels<0> {};
template <>
struct CodecLevels<json::F32> : Levels<0> {};
template <>
struct CodecLevels<json::Bool> : Levels<0> {};
template <>
struct CodecLevels<json::Str> : Levels<0> {};
template <>
struct CodecLevels<SparseTextCodec> : Levels<0> {};
template <class T>
struct CodecLevels<json::Int<T>> : Levels<0> {};
template <class E>
struct CodecLevels<json::Enum<E>> : Levels<0> {};
template <class Tag>
struct CodecLevels<IdCodec<Tag>> : Levels<0> {};

// Rule values are any JSON value, and rule groups hold rules.
template <>
struct CodecLevels<json::Any> : Levels<kUnbounded> {};
template <>
struct CodecLevels<RuleCodec> : Levels<kUnbounded> {};
template <>
struct CodecLevels<SmartCodec> : Levels<kUnbounded> {};
template <>
struct CodecLevels<RulesCodec> : Levels<kUnbounded> {};
// A batch's operations are counted one by one, with the batches around them.
template <>
struct CodecLevels<OpCodec> : Levels<kUnbounded> {};

// A word, or a one-key object around the data of the data word.
template <auto TagM, auto DataM, auto DataTag>
struct CodecLevels<json::EnumWithData<TagM, DataM, DataTag>>
    : Levels<around(
          codec_levels<std::remove_const_t<decltype(json::EnumWithData<TagM, DataM, DataTag>::data)>>)> {};

// Wrappers that write their value or null.
template <class C>
struct CodecLevels<json::Opt<C>> : Levels<codec_levels<C>> {};
template <class C>
struct CodecLevels<json::Shared<C>> : Levels<codec_levels<C>> {};
template <class C>
struct CodecLevels<OutOfLineCodec<C>> : Levels<codec_levels<C>> {};
template <class T>
struct CodecLevels<OwnedCodec<T>> : Levels<codec_levels<json::codec_for_t<T>>> {};
template <class T>
struct CodecLevels<SharedCodec<T>> : Levels<codec_levels<json::codec_for_t<T>>> {};

// Arrays and objects around their elements.
template <class C>
struct CodecLevels<json::List<C>> : Levels<around(codec_levels<C>)> {};
template <class C, std::size_t N>
struct CodecLevels<json::Fixed<C, N>> : Levels<around(codec_levels<C>)> {};
template <class C1, class C2>
struct CodecLevels<json::Pair<C1, C2>> : Levels<around(std::max(codec_levels<C1>, codec_levels<C2>))> {};
template <class C>
struct CodecLevels<json::Map<C>> : Levels<around(codec_levels<C>)> {};
template <class C>
struct CodecLevels<json::IdMap<C>> : Levels<around(codec_levels<C>)> {};
template <class C>
struct CodecLevels<json::WordMap<C>> : Levels<around(codec_levels<C>)> {};

// Records and tagged variants.
template <class T>
struct CodecLevels<json::Record<T>> : Levels<around(members_levels<T>())> {};
template <class V>
struct CodecLevels<json::Tagged<V>>
    : Levels<around(alternatives_levels<V>(std::make_index_sequence<std::variant_size_v<V>>{}))> {};

// A brush's strokes, written as a list of stroke records.
template <>
struct CodecLevels<develop::StrokeListCodec>
    : Levels<codec_levels<json::List<json::Record<develop::BrushStroke>>>> {};
// A mask shape, written as its tagged variant, which the develop records below hold.
template <>
struct CodecLevels<develop::ShapeCodec> : Levels<codec_levels<json::Tagged<develop::MaskShape>>> {};
// A homography is its nine numbers. These codecs are counted from the ones above, where each is
// already named.
template <>
struct CodecLevels<geom::HomographyCodec> : Levels<codec_levels<decltype(geom::HomographyCodec::nine)>> {};
// Develop settings, written as their record (a kept text is that record's text).
template <>
struct CodecLevels<develop::SettingsCodec> : Levels<codec_levels<json::Record<DevelopSettings>>> {};
template <bool Optional>
struct CodecLevels<SettingsCodecOf<Optional>> : Levels<codec_levels<develop::SettingsCodec>> {};
template <>
struct CodecLevels<SourceCodec> : Levels<codec_levels<json::Tagged<decltype(Source::value)>>> {};

// The most levels the text of a leaf operation of each kind opens, its own object included, by the
// kind's index.
template <std::size_t... I>
constexpr std::array<std::size_t, Op::kKinds> op_levels_of(std::index_sequence<I...>) {
    return {around(members_levels<std::variant_alternative_t<I, Op::Kind>>())...};
}
inline constexpr std::array<std::size_t, Op::kKinds> kOpLevels =
    op_levels_of(std::make_index_sequence<Op::kKinds>{});

}  // namespace vm::catalog::detail
