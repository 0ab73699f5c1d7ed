#pragma once
// Records: one ordered field list per type (its schema), declared once.
//
//   constexpr auto json_schema(std::type_identity<Wb>) {      // found by argument-dependent lookup
//       using namespace vm::json;
//       return record<Wb>("Wb", field<&Wb::mode>("mode"), field<&Wb::temp>("temp"),
//                         field<&Wb::pick>("pick").omit_if_none());
//   }
//
// The schema is turned into a constant table per record: one descriptor per field (key, required
// flags, the member's address as a one-call function, its codec as TypeOps) and the keys sorted
// for lookup. The record loops (writing, the value tree, the text and value readers with their
// duplicate, missing and length rules, equality) are compiled once, in schema.cpp, over that
// table; a record costs its table, two small functions per field (the member's address, writing
// its value) and the codec functions of each member type not compiled in the library already.
//
// Missing keys take the value of the record's default instance: T{} or the function given with
// .with_default(). A required field that is missing fails with "missing field `key`" (object
// form) or "invalid length i, expected struct T with n elements" (array form, i the position of
// the first required field missing); .required_in_array() requires a field only in the array
// form. Unknown keys are skipped; a known key given twice fails with "duplicate field `key`".

#include <array>
#include <cstddef>
#include <cstdint>
#include <json/codec.hpp>
#include <json/enum.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vm::json {

// When a field is left out of the written form.
enum class Omit : std::uint8_t {
    Never,    // always written (an absent optional as null)
    IfNone,   // an absent optional (or null shared pointer) is left out
    IfEmpty,  // an empty list, map or text is left out
    IfZero,   // a number equal to 0 (also -0.0) is left out
};

// One field: member M written under `key` with codec C. Custom: the codec was given explicitly
// (it may carry settings, such as a list's cap), so the field keeps its own TypeOps.
template <auto M, class C, bool Custom = false>
struct Field {
    using record_type = typename detail::member_traits<decltype(M)>::record;
    using member_type = typename detail::member_traits<decltype(M)>::member;
    using codec_type = C;
    static constexpr auto member = M;
    static constexpr bool custom = Custom;

    std::string_view key;
    C codec{};
    bool required_in_object = false;
    bool required_in_array_form = false;
    Omit omit = Omit::Never;
    bool (*omit_when)(const member_type&) = nullptr;
    // Whether `omit_when` is set, for constant expressions: comparing a function pointer there is not a
    // constant expression under g++'s undefined-behaviour sanitizer.
    bool has_omit_when = false;

    // Missing in both forms fails.
    constexpr Field required() const {
        Field f = *this;
        f.required_in_object = f.required_in_array_form = true;
        return f;
    }
    // Missing from a short array fails; missing from an object takes the default.
    constexpr Field required_in_array() const {
        Field f = *this;
        f.required_in_array_form = true;
        return f;
    }
    constexpr Field omit_if_none() const { return with_omit(Omit::IfNone); }
    constexpr Field omit_if_empty() const { return with_omit(Omit::IfEmpty); }
    constexpr Field omit_if_zero() const { return with_omit(Omit::IfZero); }
    // Leaves the key out whenever pred(member) is true; `pred` is never null.
    constexpr Field omit_if(bool (*pred)(const member_type&)) const {
        Field f = *this;
        f.omit_when = pred;
        f.has_omit_when = true;
        return f;
    }

    bool omitted(const record_type& r) const {
        const member_type& m = r.*M;
        if (omit_when && omit_when(m)) return true;
        switch (omit) {
            case Omit::Never:
                return false;
            case Omit::IfNone:
                if constexpr (requires { static_cast<bool>(m); })
                    return !static_cast<bool>(m);
                else
                    return false;
            case Omit::IfEmpty:
                if constexpr (requires { m.empty(); })
                    return m.empty();
                else
                    return false;
            case Omit::IfZero:
                if constexpr (std::is_arithmetic_v<member_type>)
                    return m == member_type{};
                else
                    return false;
        }
        return false;
    }

  private:
    constexpr Field with_omit(Omit o) const {
        Field f = *this;
        f.omit = o;
        return f;
    }
};

template <auto M>
constexpr auto field(std::string_view key) {
    using Mem = typename detail::member_traits<decltype(M)>::member;
    return Field<M, codec_for_t<Mem>>{key};
}
template <auto M, class C>
constexpr auto field(std::string_view key, C codec) {
    return Field<M, C, true>{key, codec};
}

namespace detail {
// The fields of a schema, each in its own indexed base (lighter to build than a std::tuple).
template <std::size_t I, class F>
struct FieldLeaf {
    F field;
};
template <class Seq, class... Fs>
struct FieldsOf;
template <std::size_t... I, class... Fs>
struct FieldsOf<std::index_sequence<I...>, Fs...> : FieldLeaf<I, Fs>... {};
template <std::size_t I, class F>
constexpr const F& field_at(const FieldLeaf<I, F>& leaf) {
    return leaf.field;
}
}  // namespace detail

template <class... Fs>
using FieldList = detail::FieldsOf<std::index_sequence_for<Fs...>, Fs...>;

template <class T, class... Fs>
struct RecordSchema {
    using record_type = T;
    static constexpr std::size_t size = sizeof...(Fs);
    std::string_view name;  // "Light" -> expected text "struct Light"
    FieldList<Fs...> fields;
    T (*make_default)() = nullptr;

    // The record's default instance comes from fn instead of T{}.
    constexpr RecordSchema with_default(T (*fn)()) const {
        RecordSchema r = *this;
        r.make_default = fn;
        return r;
    }
};

template <class T, class... Fs>
constexpr RecordSchema<T, Fs...> record(std::string_view name, Fs... fs) {
    static_assert((std::is_same_v<typename Fs::record_type, T> && ...), "field of another record");
    return RecordSchema<T, Fs...>{name, FieldList<Fs...>{{fs}...}, nullptr};
}

template <class T>
concept HasJsonSchema = requires {
    json_schema(std::type_identity<T>{});
};

template <class T>
inline constexpr auto schema_of = json_schema(std::type_identity<T>{});

// ---- the record table ---------------------------------------------------------------------------

// One field of a record, type-erased.
struct FieldDesc {
    std::string_view key;
    const TypeOps* ops;
    void* (*at)(void* record);                          // the member's address
    bool (*omitted)(const void* record);                // null: always written
    void (*write)(TokenWriter& w, const void* record);  // writes the member's value, in one call
    bool required_in_object;
    bool required_in_array;
    bool plain_key;  // the key needs no escaping when written
};

struct KeyIndex {
    std::string_view key;
    std::uint32_t field;
};

struct RecordTable {
    std::string_view name;    // "Light"
    const FieldDesc* fields;  // in declaration order
    std::size_t size;
    const KeyIndex* sorted;       // the keys in byte order
    void (*reset)(void* record);  // assigns the default instance
};

// Records hold at most this many fields (the readers' set of fields seen is fixed in size).
inline constexpr std::size_t kMaxFields = 256;

namespace detail {

template <class T>
T make_default() {
    if constexpr (schema_of<T>.make_default != nullptr)
        return schema_of<T>.make_default();
    else
        return T{};
}

template <class T>
void reset_record(void* p) {
    *static_cast<T*>(p) = make_default<T>();
}

template <auto M>
void* member_at(void* r) {
    using R = typename member_traits<decltype(M)>::record;
    return &(static_cast<R*>(r)->*M);
}

template <class T, std::size_t I>
void field_write(TokenWriter& w, const void* r) {
    constexpr const auto& f = field_at<I>(schema_of<T>.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    if constexpr (F::custom)
        f.codec.write(w, static_cast<const T*>(r)->*F::member);
    else
        CodecThunks<typename F::codec_type, typename F::member_type>::codec().write(
            w, static_cast<const T*>(r)->*F::member);
}

template <class T, std::size_t I>
bool field_omitted(const void* r) {
    return detail::field_at<I>(schema_of<T>.fields).omitted(*static_cast<const T*>(r));
}

// The TypeOps of a field whose codec was given explicitly (the codec value of the schema).
template <class T, std::size_t I>
struct FieldThunks {
    static constexpr const auto& f = detail::field_at<I>(schema_of<T>.fields);
    using M = typename std::remove_cvref_t<decltype(f)>::member_type;
    static void write(TokenWriter& w, const void* p) { f.codec.write(w, *static_cast<const M*>(p)); }
    static Value to_value(const void* p) { return f.codec.to_value(*static_cast<const M*>(p)); }
    static Status read_text(Lexer& lex, void* p) { return f.codec.read(lex, *static_cast<M*>(p)); }
    static Status read_value(Value& v, Road road, void* p) {
        return f.codec.read(v, road, *static_cast<M*>(p));
    }
    static bool equal(const void* a, const void* b) {
        return f.codec.equal(*static_cast<const M*>(a), *static_cast<const M*>(b));
    }
};
template <class T, std::size_t I>
inline constexpr TypeOps field_ops{&FieldThunks<T, I>::write, &FieldThunks<T, I>::to_value,
                                   &FieldThunks<T, I>::read_text, &FieldThunks<T, I>::read_value,
                                   &FieldThunks<T, I>::equal};

constexpr bool is_plain_key(std::string_view k) {
    for (char c : k)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    return true;
}

template <class T, std::size_t I>
constexpr FieldDesc field_desc() {
    constexpr const auto& f = detail::field_at<I>(schema_of<T>.fields);
    using F = std::remove_cvref_t<decltype(f)>;
    FieldDesc d{f.key,
                nullptr,
                &member_at<F::member>,
                nullptr,
                &field_write<T, I>,
                f.required_in_object,
                f.required_in_array_form,
                is_plain_key(f.key)};
    if constexpr (F::custom)
        d.ops = &field_ops<T, I>;
    else
        d.ops = ops_ptr<typename F::codec_type, typename F::member_type>;
    if constexpr (f.omit != Omit::Never || f.has_omit_when) d.omitted = &field_omitted<T, I>;
    return d;
}

template <class T, std::size_t... I>
constexpr std::array<FieldDesc, sizeof...(I)> field_descs_of(std::index_sequence<I...>) {
    return {field_desc<T, I>()...};
}

template <class T>
inline constexpr auto field_descs = field_descs_of<T>(std::make_index_sequence<schema_of<T>.size>{});

template <class T>
inline constexpr auto sorted_keys = [] {
    constexpr std::size_t n = schema_of<T>.size;
    static_assert(n <= kMaxFields, "too many fields in one record");
    std::array<KeyIndex, n> a{};
    for (std::size_t i = 0; i < n; ++i) {
        KeyIndex k{field_descs<T>[i].key, static_cast<std::uint32_t>(i)};
        std::size_t j = i;
        for (; j > 0 && k.key < a[j - 1].key; --j) a[j] = a[j - 1];
        a[j] = k;
    }
    return a;
}();

}  // namespace detail

template <class T>
inline constexpr RecordTable record_table{schema_of<T>.name, detail::field_descs<T>.data(), schema_of<T>.size,
                                          detail::sorted_keys<T>.data(), &detail::reset_record<T>};

namespace detail {
// Calls fn(field) for each typed field of T's schema in declaration order (a walk that visits
// every member with its type, such as a check of the values before they are stored).
template <class T, class Fn>
void for_each_field(Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (fn(field_at<I>(schema_of<T>.fields)), ...);
    }
    (std::make_index_sequence<schema_of<T>.size>{});
}
}  // namespace detail

// ---- the record loops, compiled once --------------------------------------------------------------

namespace detail {
// Index of the field with this key, or -1.
int find_field(const RecordTable& t, std::string_view key);
// The members (without braces), leaving out `except_key` when given.
void write_members(TokenWriter& w, const void* r, const RecordTable& t, std::string_view except_key = {});
void set_members(Object& o, const void* r, const RecordTable& t);
bool equal_members(const void* a, const void* b, const RecordTable& t);
// Readers of the object and array forms; `prefix` is "struct " for records and "struct variant "
// for the alternatives of a tagged variant (the expected text names the record).
Status read_record_text(Lexer& lex, void* out, const RecordTable& t, std::string_view prefix);
// `name` replaces the record's own name in messages when given (a tagged variant's alternative).
Status read_record_value(Value& v, Road road, void* out, const RecordTable& t, std::string_view prefix,
                         std::string_view name = {});
void write_record(TokenWriter& w, const void* r, const RecordTable& t);
Value record_to_value(const void* r, const RecordTable& t);
// The record as the writer prints record_to_value's tree, without building the whole tree.
void write_record_as_tree(TokenWriter& w, const void* r, const RecordTable& t);
}  // namespace detail

template <class T>
struct Record {
    void write(TokenWriter& w, const T& v) const { detail::write_record(w, &v, record_table<T>); }
    Value to_value(const T& v) const { return detail::record_to_value(&v, record_table<T>); }
    Status read(Lexer& lex, T& out) const {
        return detail::read_record_text(lex, &out, record_table<T>, "struct ");
    }
    Status read(Value& v, Road road, T& out) const {
        return detail::read_record_value(v, road, &out, record_table<T>, "struct ");
    }
    bool equal(const T& a, const T& b) const { return detail::equal_members(&a, &b, record_table<T>); }
};

}  // namespace vm::json
