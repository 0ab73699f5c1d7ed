#pragma once
// Enumerations of words (json_enum) and records of a word with data (enum_with_data).
//
//   constexpr auto json_enum(std::type_identity<WbMode>) {      // names by underlying value 0..n-1
//       return vm::json::enum_names<WbMode>({"asShot", "auto", "custom"});
//   }
// A word is read as the string, or as a one-key object whose value is null ({"auto":null}; also
// {"auto":{}} off the tree road). Written as the string.

#include <array>
#include <cstddef>
#include <json/codec.hpp>
#include <span>
#include <utility>

namespace vm::json {

template <class E, std::size_t N>
struct EnumNames {
    std::array<std::string_view, N> names;
};

// Names of an enumeration by underlying value 0..N-1, spelled as written in JSON.
template <class E, std::size_t N>
constexpr EnumNames<E, N> enum_names(const std::string_view (&names)[N]) {
    EnumNames<E, N> r{};
    for (std::size_t i = 0; i < N; ++i) r.names[i] = names[i];
    return r;
}

template <class E>
concept HasJsonEnum = std::is_enum_v<E> && requires {
    json_enum(std::type_identity<E>{});
};

template <class E>
inline constexpr auto enum_names_of = json_enum(std::type_identity<E>{});

inline constexpr std::string_view kUnitVariant = "unit variant";
inline constexpr std::string_view kNewtypeVariant = "newtype variant";

namespace detail {
// Index of `word` among `names`; false when it is none of them.
bool find_word(std::span<const std::string_view> names, std::string_view word, std::size_t& index);

// The word of an enumeration that carries a value, and how to read that value into `out`.
struct EnumData {
    std::size_t index;
    Status (*read_text)(Lexer&, void* out);
    Status (*read_value)(Value&, Road, void* out);
    void* out;
};
// Reads an enumeration name (a string, or a one-key object whose value is null); returns the index
// into names. With `data`, its word is accepted only as the one-key object and its value is read
// by data's readers; its bare string is "invalid type: unit variant, expected newtype variant".
Status read_enum(Lexer& lex, std::span<const std::string_view> names, std::size_t& index,
                 const EnumData* data = nullptr);
Status read_enum(Value& v, Road road, std::span<const std::string_view> names, std::size_t& index,
                 const EnumData* data = nullptr);
}  // namespace detail

template <class E>
struct Enum {
    void write(TokenWriter& w, E v) const { w.string(name(v)); }
    Value to_value(E v) const { return Value(name(v)); }
    Status read(Lexer& lex, E& out) const {
        std::size_t i = 0;
        auto st = detail::read_enum(lex, enum_names_of<E>.names, i);
        if (st) out = static_cast<E>(i);
        return st;
    }
    Status read(Value& v, Road road, E& out) const {
        std::size_t i = 0;
        auto st = detail::read_enum(v, road, enum_names_of<E>.names, i);
        if (st) out = static_cast<E>(i);
        return st;
    }
    bool equal(E a, E b) const { return a == b; }
    static std::string_view name(E v) {
        const auto i = static_cast<std::size_t>(v);
        return i < enum_names_of<E>.names.size() ? enum_names_of<E>.names[i] : std::string_view("");
    }
};

namespace detail {
template <class>
struct member_traits;
template <class R, class M>
struct member_traits<M R::*> {
    using record = R;
    using member = M;
};
}  // namespace detail

// ---- enumeration with a data word ------------------------------------------------------------

// A record of a word (an enumeration with json_enum names, member TagM) and the value that one of
// the words carries (member DataM, e.g. the text of RegionKind::Other). The other words are read
// and written as an enumeration ("Face", or {"Face":null}); the data word only as the one-key
// object {"Other":"text"}, its bare string failing with "invalid type: unit variant, expected
// newtype variant". A word without data leaves DataM at its default.
template <auto TagM, auto DataM, auto DataTag>
struct EnumWithData {
    using record_type = typename detail::member_traits<decltype(TagM)>::record;
    using tag_type = typename detail::member_traits<decltype(TagM)>::member;
    using data_type = typename detail::member_traits<decltype(DataM)>::member;
    static_assert(HasJsonEnum<tag_type>);

    static constexpr tag_type data_tag = DataTag;
    static constexpr codec_for_t<data_type> data{};

    void write(TokenWriter& w, const record_type& v) const {
        if (v.*TagM != data_tag) {
            w.string(Enum<tag_type>::name(v.*TagM));
            return;
        }
        w.begin_object();
        w.key(Enum<tag_type>::name(v.*TagM));
        data.write(w, v.*DataM);
        w.end_object();
    }
    Value to_value(const record_type& v) const {
        if (v.*TagM != data_tag) return Value(Enum<tag_type>::name(v.*TagM));
        Value o = Value::object();
        o.set(std::string(Enum<tag_type>::name(v.*TagM)), data.to_value(v.*DataM));
        return o;
    }
    Status read(Lexer& lex, record_type& out) const {
        data_type d{};
        std::size_t i = 0;
        const detail::EnumData ed{static_cast<std::size_t>(data_tag), &read_text, &read_value, &d};
        if (auto st = detail::read_enum(lex, enum_names_of<tag_type>.names, i, &ed); !st) return st;
        out.*TagM = static_cast<tag_type>(i);
        out.*DataM = std::move(d);
        return {};
    }
    Status read(Value& v, Road road, record_type& out) const {
        data_type d{};
        std::size_t i = 0;
        const detail::EnumData ed{static_cast<std::size_t>(data_tag), &read_text, &read_value, &d};
        if (auto st = detail::read_enum(v, road, enum_names_of<tag_type>.names, i, &ed); !st) return st;
        out.*TagM = static_cast<tag_type>(i);
        out.*DataM = std::move(d);
        return {};
    }
    bool equal(const record_type& a, const record_type& b) const {
        return a.*TagM == b.*TagM && data.equal(a.*DataM, b.*DataM);
    }

  private:
    static Status read_text(Lexer& lex, void* out) {
        return codec_for_t<data_type>{}.read(lex, *static_cast<data_type*>(out));
    }
    static Status read_value(Value& v, Road road, void* out) {
        return codec_for_t<data_type>{}.read(v, road, *static_cast<data_type*>(out));
    }
};

// The codec of a word-with-data record: json_codec(std::type_identity<RegionKind>) returns
// enum_with_data<&RegionKind::tag, &RegionKind::other, RegionKind::Tag::Other>().
template <auto TagM, auto DataM, auto DataTag>
constexpr auto enum_with_data() {
    return EnumWithData<TagM, DataM, DataTag>{};
}

}  // namespace vm::json
