#pragma once
// Records and their JSON form, declared once.
//
// A record declares one ordered field list (its schema). That list drives the compact writer, the
// value-tree writer, the three reading roads and equality, so every road agrees on keys, order,
// defaults and messages.
//
//   namespace vm::geom {
//   struct Point { double x = 0, y = 0; };
//   enum class Mode : std::uint8_t { AsShot, Auto, Custom };
//   struct Wb { Mode mode = Mode::AsShot; double temp = 6500; std::optional<Point> pick; };
//
//   // Found by argument-dependent lookup; constexpr.
//   constexpr auto json_schema(std::type_identity<Point>) {
//       using namespace vm::json;
//       return record<Point>("Point",                       // expected text "struct Point"
//                            field<&Point::x>("x").required(),
//                            field<&Point::y>("y").required());
//   }
//   constexpr auto json_enum(std::type_identity<Mode>) {      // names by underlying value 0..n-1
//       return vm::json::enum_names<Mode>({"asShot", "auto", "custom"});
//   }
//   constexpr auto json_schema(std::type_identity<Wb>) {
//       using namespace vm::json;
//       return record<Wb>("Wb", field<&Wb::mode>("mode"), field<&Wb::temp>("temp"),
//                         field<&Wb::pick>("pick").omit_if_none());
//   }
//   }  // namespace vm::geom
//
//   std::string text = json::to_compact(wb);          // {"mode":"asShot","temp":6500.0}
//   std::uint64_t h  = json::hash64(wb);              // FNV-1a 64 of that text, no buffer
//   json::Value tree = json::to_value(wb);            // keys sorted: mode, temp
//   auto a = json::from_text<Wb>(text);               // text road (errors carry line/column)
//   auto b = json::from_value<Wb>(tree);              // value-tree road
//   auto c = json::from_value<Wb>(std::move(buffered), json::Road::Buffered);  // buffered content
//   bool same = json::equal(wb, *a);                  // field by field, floats with ==
//
// Inside a bigger reader (a record read by hand from a Lexer), read one value with
// json::read(lexer, out) or write one with json::write(writer, value).
//
// Missing keys take the value of the record's default instance: T{} or the function given with
// .with_default(). A required field that is missing fails with "missing field `key`" (object
// form) or "invalid length i, expected struct T with n elements" (array form); .required_in_array()
// requires a field only in the array form. Unknown keys are skipped; a known key given twice
// fails with "duplicate field `key`".
//
// Codecs (deduced from the member type, or given as the field's second argument):
//   F64 (double), F32 (float), Int<T> (every integer width), Bool, Str (std::string),
//   Enum<E> (json_enum names), Opt<C> (std::optional), List<C> (std::vector; .cap keeps the first
//   cap elements and passes over the rest, .expecting overrides "a sequence"), Fixed<C, N>
//   (std::array), Pair<C1, C2> (std::pair), Map<C> (std::map<std::string, V>, last key wins),
//   Record<T> (json_schema), Tagged<V> (std::variant selected by a tag key, json_tagged),
//   Shared<C> (std::shared_ptr<const T>), Any (json::Value), IdMap<C> (std::map keyed by
//   identifiers), EnumWithData (enum_with_data: a word of which one carries a value).
// A type may supply its own codec through `json_codec(std::type_identity<T>)` (the contract is in
// codec.hpp).
//
// The parts: codec.hpp (contract, roads, scalars), enum.hpp, containers.hpp, record.hpp (schemas
// and their tables), tagged.hpp; this header adds the deduction of a member's codec and the entry
// points, which run through one compiled function each.

#include <cstdint>
#include <json/codec.hpp>
#include <json/containers.hpp>
#include <json/enum.hpp>
#include <json/record.hpp>
#include <json/tagged.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vm::json {

// ---- codec deduction ------------------------------------------------------------------------

template <class T>
concept HasJsonCodec = requires {
    json_codec(std::type_identity<T>{});
};

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class T>
struct is_text_map<std::map<std::string, T>> : std::true_type {};
template <class T>
struct is_word_map : std::false_type {};
template <class K, class T>
requires HasJsonEnum<K>
struct is_word_map<std::map<K, T>> : std::true_type {
};
template <class T>
struct is_id_map : std::false_type {};
template <class K, class T>
requires(std::is_unsigned_v<K> ||
         std::is_same_v<decltype(K::value), std::uint64_t>) struct is_id_map<std::map<K, T>>
    : std::true_type {
};
template <class T>
struct is_shared : std::false_type {};
template <class T>
struct is_shared<std::shared_ptr<T>> : std::true_type {};
}  // namespace detail

template <class T>
constexpr auto codec_for() {
    if constexpr (HasJsonCodec<T>)
        return json_codec(std::type_identity<T>{});
    else if constexpr (std::is_same_v<T, bool>)
        return Bool{};
    else if constexpr (std::is_same_v<T, double>)
        return F64{};
    else if constexpr (std::is_same_v<T, float>)
        return F32{};
    else if constexpr (std::is_integral_v<T>)
        return Int<T>{};
    else if constexpr (std::is_same_v<T, std::string>)
        return Str{};
    else if constexpr (std::is_same_v<T, Value>)
        return Any{};
    else if constexpr (HasJsonEnum<T>)
        return Enum<T>{};
    else if constexpr (detail::is_optional<T>::value)
        return Opt<codec_for_t<typename T::value_type>>{codec_for<typename T::value_type>()};
    else if constexpr (detail::is_vector<T>::value)
        return List<codec_for_t<typename T::value_type>>{codec_for<typename T::value_type>()};
    else if constexpr (detail::is_std_array<T>::value)
        return Fixed<codec_for_t<typename T::value_type>, std::tuple_size_v<T>>{
            codec_for<typename T::value_type>()};
    else if constexpr (detail::is_pair<T>::value)
        return Pair<codec_for_t<typename T::first_type>, codec_for_t<typename T::second_type>>{
            codec_for<typename T::first_type>(), codec_for<typename T::second_type>()};
    else if constexpr (detail::is_text_map<T>::value)
        return Map<codec_for_t<typename T::mapped_type>>{codec_for<typename T::mapped_type>()};
    else if constexpr (detail::is_word_map<T>::value)
        return WordMap<codec_for_t<typename T::mapped_type>>{codec_for<typename T::mapped_type>()};
    else if constexpr (detail::is_id_map<T>::value)
        return IdMap<codec_for_t<typename T::mapped_type>>{codec_for<typename T::mapped_type>()};
    else if constexpr (detail::is_shared<T>::value)
        return Shared<codec_for_t<std::remove_const_t<typename T::element_type>>>{
            codec_for<std::remove_const_t<typename T::element_type>>()};
    else if constexpr (HasJsonTagged<T>)
        return Tagged<T>{};
    else if constexpr (HasJsonSchema<T>)
        return Record<T>{};
    else
        static_assert(
            sizeof(T) == 0,
            "no JSON codec for this type: declare json_schema, json_enum, json_tagged or json_codec");
}

// ---- entry points ---------------------------------------------------------------------------

// The TypeOps of T's codec.
template <class T>
inline constexpr const TypeOps& ops_of = *ops_ptr<codec_for_t<T>, T>;

namespace detail {
std::string to_compact(const void* v, const TypeOps& ops);
std::string to_indented(const void* v, const TypeOps& ops);
std::uint64_t hash64(const void* v, const TypeOps& ops);
Status from_text(std::string_view text, void* out, const TypeOps& ops);
}  // namespace detail

// Writes v (compact or indented, as the writer is set up).
template <class T>
void write(TokenWriter& w, const T& v) {
    codec_for<T>().write(w, v);
}

// Writes a record leaving out one key (the photo fingerprint leaves out its baseline).
template <class T>
requires HasJsonSchema<T>
void write_except(TokenWriter& w, const T& v, std::string_view except_key) {
    w.begin_object();
    detail::write_members(w, &v, record_table<T>, except_key);
    w.end_object();
}

// Writes a record as its value tree prints (keys in byte order), without building the record's tree:
// the same text as write_value(w, to_value(v)).
template <class T>
requires HasJsonSchema<T>
void write_as_tree(TokenWriter& w, const T& v) {
    detail::write_record_as_tree(w, &v, record_table<T>);
}

// Compact text.
template <class T>
std::string to_compact(const T& v) {
    return detail::to_compact(&v, ops_of<T>);
}

// Two-space indented text, keys in declaration order.
template <class T>
std::string to_indented(const T& v) {
    return detail::to_indented(&v, ops_of<T>);
}

// FNV-1a 64 over the compact text, computed without building it.
template <class T>
std::uint64_t hash64(const T& v) {
    return detail::hash64(&v, ops_of<T>);
}

// Value tree.
template <class T>
Value to_value(const T& v) {
    return ops_of<T>.to_value(&v);
}

// Text road: reads one value at the lexer's position.
template <class T>
Status read(Lexer& lex, T& out) {
    return codec_for<T>().read(lex, out);
}

// Buffered and tree roads.
template <class T>
Status read(Value& v, Road road, T& out) {
    return codec_for<T>().read(v, road, out);
}

// A whole JSON text holding one value; only whitespace may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
    Result<T> out;
    if (auto st = detail::from_text(text, &*out, ops_of<T>); !st) return fail(std::move(st).error());
    return out;
}

template <class T>
Result<T> from_value(Value v, Road road = Road::Tree) {
    Result<T> out;
    if (auto st = ops_of<T>.read_value(v, road, &*out); !st) return fail(std::move(st).error());
    return out;
}

// Field-by-field equality (floats with ==: 0.0 equals -0.0, NaN equals nothing).
template <class T>
bool equal(const T& a, const T& b) {
    return ops_of<T>.equal(&a, &b);
}

}  // namespace vm::json
