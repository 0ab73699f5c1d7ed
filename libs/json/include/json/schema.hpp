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
//   Shared<C> (std::shared_ptr<const T>), Any (json::Value).
// A type may supply its own codec through `json_codec(std::type_identity<T>)`; a codec is a
// literal type with these const members:
//   template <class S> void write(Writer<S>&, const T&) const;
//   Value to_value(const T&) const;
//   Status read(Lexer&, T&) const;             // text road; errors with positions
//   Status read(Value&, Road, T&) const;       // buffered content and value trees; may move from it
//   bool equal(const T&, const T&) const;

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vm::json {

// Where a value is read from. The roads differ only in a few places:
//  - Text: JSON text through the Lexer; errors carry positions; an array longer than its record or
//    fixed array fails with "trailing characters"/"trailing comma".
//  - Buffered: buffered content (document order, repeated keys kept); a too-long array fails with
//    "invalid length n, expected k elements in sequence"; an enumeration accepts {"name":{}};
//    a tag may be a variant index.
//  - Tree: a value tree; a too-long array fails with "invalid length n, expected fewer elements in
//    array"; {"name":{}} is refused with "invalid type: map, expected unit".
// Value readers given Road::Text treat the value as buffered content collected from text (the body
// of a tagged record read from text): Buffered rules, except that a tag must be a string.
enum class Road : std::uint8_t { Text, Buffered, Tree };

inline constexpr std::string_view kFewerElements = "fewer elements in array";

// Length error of an array that holds more than `taken` elements (Buffered / Tree roads).
std::string too_long_message(Road road, std::size_t length, std::size_t taken);

// ---- codec deduction ------------------------------------------------------------------------

template <class T>
constexpr auto codec_for();

template <class T>
using codec_for_t = decltype(codec_for<T>());

// ---- scalar codecs --------------------------------------------------------------------------

struct F64 {
    template <class S>
    void write(Writer<S>& w, double v) const {
        w.f64(v);
    }
    Value to_value(double v) const { return Value(v); }
    Status read(Lexer& lex, double& out) const;
    Status read(Value& v, Road road, double& out) const;
    bool equal(double a, double b) const { return a == b; }
};

struct F32 {
    template <class S>
    void write(Writer<S>& w, float v) const {
        w.f32(v);
    }
    Value to_value(float v) const { return Value(static_cast<double>(v)); }
    Status read(Lexer& lex, float& out) const;
    Status read(Value& v, Road road, float& out) const;
    bool equal(float a, float b) const { return a == b; }
};

struct Bool {
    template <class S>
    void write(Writer<S>& w, bool v) const {
        w.boolean(v);
    }
    Value to_value(bool v) const { return Value(v); }
    Status read(Lexer& lex, bool& out) const;
    Status read(Value& v, Road road, bool& out) const;
    bool equal(bool a, bool b) const { return a == b; }
};

struct Str {
    template <class S>
    void write(Writer<S>& w, const std::string& v) const {
        w.string(v);
    }
    Value to_value(const std::string& v) const { return Value(v); }
    Status read(Lexer& lex, std::string& out) const;
    Status read(Value& v, Road road, std::string& out) const;
    bool equal(const std::string& a, const std::string& b) const { return a == b; }
};

namespace detail {
// Integer reading shared by every width: the range [lo, hi] and the width's name ("u32").
Status read_int(Lexer& lex, std::int64_t lo, std::uint64_t hi, std::string_view name, std::uint64_t& u,
                std::int64_t& i, bool& negative);
Status read_int(Value& v, std::int64_t lo, std::uint64_t hi, std::string_view name, std::uint64_t& u,
                std::int64_t& i, bool& negative);

template <class T>
constexpr std::string_view int_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}
}  // namespace detail

template <class T>
struct Int {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    template <class S>
    void write(Writer<S>& w, T v) const {
        if constexpr (std::is_signed_v<T>)
            w.i64(static_cast<std::int64_t>(v));
        else
            w.u64(static_cast<std::uint64_t>(v));
    }
    Value to_value(T v) const { return Value(v); }
    Status read(Lexer& lex, T& out) const {
        std::uint64_t u = 0;
        std::int64_t i = 0;
        bool neg = false;
        auto st = detail::read_int(lex, lo(), hi(), detail::int_name<T>(), u, i, neg);
        if (st) out = neg ? static_cast<T>(i) : static_cast<T>(u);
        return st;
    }
    Status read(Value& v, Road, T& out) const {
        std::uint64_t u = 0;
        std::int64_t i = 0;
        bool neg = false;
        auto st = detail::read_int(v, lo(), hi(), detail::int_name<T>(), u, i, neg);
        if (st) out = neg ? static_cast<T>(i) : static_cast<T>(u);
        return st;
    }
    bool equal(T a, T b) const { return a == b; }

  private:
    static constexpr std::int64_t lo() { return static_cast<std::int64_t>(std::numeric_limits<T>::min()); }
    static constexpr std::uint64_t hi() { return static_cast<std::uint64_t>(std::numeric_limits<T>::max()); }
};

// Any JSON value (a preset's settings patch, a rule operand). Text is read as a tree.
struct Any {
    template <class S>
    void write(Writer<S>& w, const Value& v) const {
        write_value(w, v);
    }
    Value to_value(const Value& v) const { return v; }
    Status read(Lexer& lex, Value& out) const;
    Status read(Value& v, Road road, Value& out) const;
    bool equal(const Value& a, const Value& b) const { return a == b; }
};

// ---- enumerations ---------------------------------------------------------------------------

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
    template <class S>
    void write(Writer<S>& w, E v) const {
        w.string(name(v));
    }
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

// ---- wrappers -------------------------------------------------------------------------------

template <class C>
struct Opt {
    C inner{};
    template <class T, class S>
    void write(Writer<S>& w, const std::optional<T>& v) const {
        if (v)
            inner.write(w, *v);
        else
            w.null();
    }
    template <class T>
    Value to_value(const std::optional<T>& v) const {
        return v ? inner.to_value(*v) : Value();
    }
    template <class T>
    Status read(Lexer& lex, std::optional<T>& out) const {
        if (lex.peek() == Peek::Null) {
            out.reset();
            return lex.read_null();
        }
        T tmp{};
        auto st = inner.read(lex, tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    template <class T>
    Status read(Value& v, Road road, std::optional<T>& out) const {
        if (v.is_null()) {
            out.reset();
            return {};
        }
        T tmp{};
        auto st = inner.read(v, road, tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    template <class T>
    bool equal(const std::optional<T>& a, const std::optional<T>& b) const {
        if (a.has_value() != b.has_value()) return false;
        return !a || inner.equal(*a, *b);
    }
};

template <class C>
struct Shared {
    C inner{};
    template <class T, class S>
    void write(Writer<S>& w, const std::shared_ptr<T>& v) const {
        if (v)
            inner.write(w, *v);
        else
            w.null();
    }
    template <class T>
    Value to_value(const std::shared_ptr<T>& v) const {
        return v ? inner.to_value(*v) : Value();
    }
    template <class T>
    Status read(Lexer& lex, std::shared_ptr<T>& out) const {
        auto tmp = std::make_shared<std::remove_const_t<T>>();
        auto st = inner.read(lex, *tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    template <class T>
    Status read(Value& v, Road road, std::shared_ptr<T>& out) const {
        auto tmp = std::make_shared<std::remove_const_t<T>>();
        auto st = inner.read(v, road, *tmp);
        if (st) out = std::move(tmp);
        return st;
    }
    template <class T>
    bool equal(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) const {
        if (a == b) return true;
        if (!a || !b) return false;
        return inner.equal(*a, *b);
    }
};

// ---- arrays ---------------------------------------------------------------------------------

template <class C>
struct List {
    C elem{};
    // Elements after the first `cap` are passed over without being examined.
    std::size_t cap = std::numeric_limits<std::size_t>::max();
    std::string_view expecting = "a sequence";

    template <class T, class S>
    void write(Writer<S>& w, const std::vector<T>& v) const {
        w.begin_array();
        for (const T& e : v) elem.write(w, e);
        w.end_array();
    }
    template <class T>
    Value to_value(const std::vector<T>& v) const {
        Array a;
        a.reserve(v.size());
        for (const T& e : v) a.push_back(elem.to_value(e));
        return Value(std::move(a));
    }
    template <class T>
    Status read(Lexer& lex, std::vector<T>& out) const {
        if (lex.peek() != Peek::Array) return fail(lex.invalid_type(expecting));
        if (auto st = lex.enter_array(); !st) return st;
        out.clear();
        for (;;) {
            auto more = lex.next_element();
            if (!more) return fail(std::move(more).error());
            if (!*more) return {};
            if (out.size() >= cap) {
                if (auto st = lex.skip_value(); !st) return st;
                continue;
            }
            // Read in place: on failure the caller drops the whole list.
            out.emplace_back();
            if (auto st = elem.read(lex, out.back()); !st) return st;
        }
    }
    template <class T>
    Status read(Value& v, Road road, std::vector<T>& out) const {
        if (!v.is_array()) return fail(invalid_type(describe(v), expecting));
        Array& a = v.as_array();
        out.clear();
        constexpr std::size_t kMaxReserve = (std::size_t{1} << 20) / (sizeof(T) ? sizeof(T) : 1);
        out.reserve(std::min({a.size(), cap, kMaxReserve}));
        for (Value& ev : a) {
            if (out.size() >= cap) break;
            out.emplace_back();
            if (auto st = elem.read(ev, road, out.back()); !st) return st;
        }
        return {};
    }
    template <class T>
    bool equal(const std::vector<T>& a, const std::vector<T>& b) const {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!elem.equal(a[i], b[i])) return false;
        return true;
    }
};

namespace detail {
std::string array_of_length(std::size_t n);  // "an array of length n"
}  // namespace detail

template <class C, std::size_t N>
struct Fixed {
    C elem{};
    template <class T, class S>
    void write(Writer<S>& w, const std::array<T, N>& v) const {
        w.begin_array();
        for (const T& e : v) elem.write(w, e);
        w.end_array();
    }
    template <class T>
    Value to_value(const std::array<T, N>& v) const {
        Array a;
        a.reserve(N);
        for (const T& e : v) a.push_back(elem.to_value(e));
        return Value(std::move(a));
    }
    template <class T>
    Status read(Lexer& lex, std::array<T, N>& out) const {
        if (lex.peek() != Peek::Array) return fail(lex.invalid_type(detail::array_of_length(N)));
        if (auto st = lex.enter_array(); !st) return st;
        for (std::size_t i = 0; i < N; ++i) {
            auto more = lex.next_element();
            if (!more) return fail(std::move(more).error());
            if (!*more) return fail(lex.error_before_close(invalid_length(i, detail::array_of_length(N))));
            if (auto st = elem.read(lex, out[i]); !st) return st;
        }
        return lex.end_array_exact();
    }
    template <class T>
    Status read(Value& v, Road road, std::array<T, N>& out) const {
        if (!v.is_array()) return fail(invalid_type(describe(v), detail::array_of_length(N)));
        Array& a = v.as_array();
        if (a.size() < N) return fail(invalid_length(a.size(), detail::array_of_length(N)));
        for (std::size_t i = 0; i < N; ++i)
            if (auto st = elem.read(a[i], road, out[i]); !st) return st;
        if (a.size() > N) return fail(too_long_message(road, a.size(), N));
        return {};
    }
    template <class T>
    bool equal(const std::array<T, N>& a, const std::array<T, N>& b) const {
        for (std::size_t i = 0; i < N; ++i)
            if (!elem.equal(a[i], b[i])) return false;
        return true;
    }
};

inline constexpr std::string_view kTupleOfTwo = "a tuple of size 2";

template <class C1, class C2>
struct Pair {
    C1 first{};
    C2 second{};
    template <class A, class B, class S>
    void write(Writer<S>& w, const std::pair<A, B>& v) const {
        w.begin_array();
        first.write(w, v.first);
        second.write(w, v.second);
        w.end_array();
    }
    template <class A, class B>
    Value to_value(const std::pair<A, B>& v) const {
        Array a;
        a.reserve(2);
        a.push_back(first.to_value(v.first));
        a.push_back(second.to_value(v.second));
        return Value(std::move(a));
    }
    template <class A, class B>
    Status read(Lexer& lex, std::pair<A, B>& out) const {
        if (lex.peek() != Peek::Array) return fail(lex.invalid_type(kTupleOfTwo));
        if (auto st = lex.enter_array(); !st) return st;
        for (std::size_t i = 0; i < 2; ++i) {
            auto more = lex.next_element();
            if (!more) return fail(std::move(more).error());
            if (!*more) return fail(lex.error_before_close(invalid_length(i, kTupleOfTwo)));
            auto st = i == 0 ? first.read(lex, out.first) : second.read(lex, out.second);
            if (!st) return st;
        }
        return lex.end_array_exact();
    }
    template <class A, class B>
    Status read(Value& v, Road road, std::pair<A, B>& out) const {
        if (!v.is_array()) return fail(invalid_type(describe(v), kTupleOfTwo));
        Array& a = v.as_array();
        if (a.size() < 2) return fail(invalid_length(a.size(), kTupleOfTwo));
        if (auto st = first.read(a[0], road, out.first); !st) return st;
        if (auto st = second.read(a[1], road, out.second); !st) return st;
        if (a.size() > 2) return fail(too_long_message(road, a.size(), 2));
        return {};
    }
    template <class A, class B>
    bool equal(const std::pair<A, B>& a, const std::pair<A, B>& b) const {
        return first.equal(a.first, b.first) && second.equal(a.second, b.second);
    }
};

// Object keyed by text, held in byte order of the keys; a key given twice keeps its last value.
template <class C>
struct Map {
    C val{};
    std::string_view expecting = "a map";
    template <class T, class S>
    void write(Writer<S>& w, const std::map<std::string, T>& m) const {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            val.write(w, v);
        }
        w.end_object();
    }
    template <class T>
    Value to_value(const std::map<std::string, T>& m) const {
        Value o = Value::object();
        for (const auto& [k, v] : m) o.set(k, val.to_value(v));
        return o;
    }
    template <class T>
    Status read(Lexer& lex, std::map<std::string, T>& out) const {
        if (lex.peek() != Peek::Object) return fail(lex.invalid_type(expecting));
        if (auto st = lex.enter_object(); !st) return st;
        out.clear();
        std::string_view key;
        for (;;) {
            auto more = lex.next_member(key);
            if (!more) return fail(std::move(more).error());
            if (!*more) return {};
            std::string k(key);
            T v{};
            if (auto st = val.read(lex, v); !st) return st;
            out.insert_or_assign(std::move(k), std::move(v));
        }
    }
    template <class T>
    Status read(Value& v, Road road, std::map<std::string, T>& out) const {
        if (!v.is_object()) return fail(invalid_type(describe(v), expecting));
        out.clear();
        for (auto& [k, ev] : v.as_object()) {
            T e{};
            if (auto st = val.read(ev, road, e); !st) return st;
            out.insert_or_assign(k, std::move(e));
        }
        return {};
    }
    template <class T>
    bool equal(const std::map<std::string, T>& a, const std::map<std::string, T>& b) const {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia->first != ib->first || !val.equal(ia->second, ib->second)) return false;
        return true;
    }
};

namespace detail {
// The identifier of a numeric key read by Lexer::next_member_numeric, under the u64 rules; value
// errors stand at the key's last byte.
Status id_key(Lexer& lex, const Number& key, std::uint64_t& id);
// The same for a key held as text (buffered content, value trees), without position.
Status id_key(std::string_view key, std::uint64_t& id);

template <class K>
constexpr std::uint64_t id_of(const K& k) {
    if constexpr (std::is_integral_v<K>)
        return static_cast<std::uint64_t>(k);
    else
        return k.value;
}
template <class K>
constexpr K make_id(std::uint64_t id) {
    if constexpr (std::is_integral_v<K>)
        return static_cast<K>(id);
    else
        return K{id};
}
}  // namespace detail

// Object keyed by identifiers (std::map<K, V>, K an unsigned 64-bit integer or an id type with a
// `value` member of one): each key is the decimal number directly inside the quotes ("42"), read
// with the u64 rules; a key given twice keeps its last value. Written in ascending key order.
template <class C>
struct IdMap {
    C val{};
    std::string_view expecting = "a map";
    template <class K, class T, class S>
    void write(Writer<S>& w, const std::map<K, T>& m) const {
        w.begin_object();
        char buf[kNumberBuffer];
        for (const auto& [k, v] : m) {
            w.key(std::string_view(buf, static_cast<std::size_t>(format_u64(detail::id_of(k), buf) - buf)));
            val.write(w, v);
        }
        w.end_object();
    }
    template <class K, class T>
    Value to_value(const std::map<K, T>& m) const {
        Value o = Value::object();
        for (const auto& [k, v] : m) o.set(std::to_string(detail::id_of(k)), val.to_value(v));
        return o;
    }
    template <class K, class T>
    Status read(Lexer& lex, std::map<K, T>& out) const {
        if (lex.peek() != Peek::Object) return fail(lex.invalid_type(expecting));
        if (auto st = lex.enter_object(); !st) return st;
        out.clear();
        for (;;) {
            Number key;
            auto more = lex.next_member_numeric(key);
            if (!more) return fail(std::move(more).error());
            if (!*more) return {};
            std::uint64_t id = 0;
            if (auto st = detail::id_key(lex, key, id); !st) return st;
            T v{};
            if (auto st = val.read(lex, v); !st) return st;
            out.insert_or_assign(detail::make_id<K>(id), std::move(v));
        }
    }
    template <class K, class T>
    Status read(Value& v, Road road, std::map<K, T>& out) const {
        if (!v.is_object()) return fail(invalid_type(describe(v), expecting));
        out.clear();
        for (auto& [k, ev] : v.as_object()) {
            std::uint64_t id = 0;
            if (auto st = detail::id_key(k, id); !st) return st;
            T e{};
            if (auto st = val.read(ev, road, e); !st) return st;
            out.insert_or_assign(detail::make_id<K>(id), std::move(e));
        }
        return {};
    }
    template <class K, class T>
    bool equal(const std::map<K, T>& a, const std::map<K, T>& b) const {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (!(ia->first == ib->first) || !val.equal(ia->second, ib->second)) return false;
        return true;
    }
};

// ---- records --------------------------------------------------------------------------------

namespace detail {
template <class>
struct member_traits;
template <class R, class M>
struct member_traits<M R::*> {
    using record = R;
    using member = M;
};
}  // namespace detail

// When a field is left out of the written form.
enum class Omit : std::uint8_t {
    Never,    // always written (an absent optional as null)
    IfNone,   // an absent optional (or null shared pointer) is left out
    IfEmpty,  // an empty list, map or text is left out
    IfZero,   // a number equal to 0 (also -0.0) is left out
};

template <auto M, class C>
struct Field {
    using record_type = typename detail::member_traits<decltype(M)>::record;
    using member_type = typename detail::member_traits<decltype(M)>::member;
    static constexpr auto member = M;

    std::string_view key;
    C codec{};
    bool required_in_object = false;
    bool required_in_array_form = false;
    Omit omit = Omit::Never;
    bool (*omit_when)(const member_type&) = nullptr;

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
    // Leaves the key out whenever pred(member) is true.
    constexpr Field omit_if(bool (*pred)(const member_type&)) const {
        Field f = *this;
        f.omit_when = pred;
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
    return Field<M, C>{key, codec};
}

template <class T, class... Fs>
struct RecordSchema {
    using record_type = T;
    static constexpr std::size_t size = sizeof...(Fs);
    std::string_view name;  // "Light" -> expected text "struct Light"
    std::tuple<Fs...> fields;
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
    return RecordSchema<T, Fs...>{name, std::tuple<Fs...>{fs...}, nullptr};
}

template <class T>
concept HasJsonSchema = requires {
    json_schema(std::type_identity<T>{});
};

template <class T>
inline constexpr auto schema_of = json_schema(std::type_identity<T>{});

namespace detail {

template <class T>
T make_default() {
    if (schema_of<T>.make_default) return schema_of<T>.make_default();
    return T{};
}

// Index of the field with this key, or -1.
template <class T>
int field_index(std::string_view key) {
    int found = -1;
    int i = 0;
    std::apply([&](const auto&... f) { ((found < 0 && f.key == key ? (found = i, ++i) : ++i), ...); },
               schema_of<T>.fields);
    return found;
}

// Calls fn(field) for field number idx; fn returns a Status.
template <class T, class Fn>
Status with_field(int idx, Fn&& fn) {
    return [&]<std::size_t... I>(std::index_sequence<I...>)->Status {
        Status r;
        (void)((static_cast<int>(I) == idx ? (r = fn(std::get<I>(schema_of<T>.fields)), true) : false) ||
               ...);
        return r;
    }
    (std::make_index_sequence<schema_of<T>.size>{});
}

template <class T, class Fn>
void for_each_field(Fn&& fn) {
    std::apply([&](const auto&... f) { (fn(f), ...); }, schema_of<T>.fields);
}

std::string struct_desc(std::string_view prefix, std::string_view name);

// Record bodies (members without the braces) and the record readers, parameterised by the
// expected-text prefix: "struct " for records, "struct variant " for tagged alternatives.
template <class T, class S>
void write_members(Writer<S>& w, const T& r, std::string_view except_key = {}) {
    for_each_field<T>([&](const auto& f) {
        if (!except_key.empty() && f.key == except_key) return;
        if (f.omitted(r)) return;
        w.key(f.key);
        f.codec.write(w, r.*(f.member));
    });
}

template <class T>
void set_members(Object& o, const T& r) {
    for_each_field<T>([&](const auto& f) {
        if (f.omitted(r)) return;
        o.set(std::string(f.key), f.codec.to_value(r.*(f.member)));
    });
}

template <class T>
Status read_record_text(Lexer& lex, T& out, std::string_view prefix, std::string_view name) {
    constexpr std::size_t N = schema_of<T>.size;
    const Peek p = lex.peek();
    if (p == Peek::Object) {
        if (auto st = lex.enter_object(); !st) return st;
        out = make_default<T>();
        std::bitset<N ? N : 1> seen;
        std::string_view key;
        for (;;) {
            auto more = lex.next_member(key);
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            const int idx = field_index<T>(key);
            if (idx < 0) {
                if (auto st = lex.skip_value(); !st) return st;
                continue;
            }
            if (seen[static_cast<std::size_t>(idx)]) return fail(lex.error_after_key(duplicate_field(key)));
            seen.set(static_cast<std::size_t>(idx));
            auto st = with_field<T>(idx, [&](const auto& f) { return f.codec.read(lex, out.*(f.member)); });
            if (!st) return st;
        }
        std::string_view missing;
        int i = 0;
        for_each_field<T>([&](const auto& f) {
            if (missing.empty() && f.required_in_object && !seen[static_cast<std::size_t>(i)])
                missing = f.key;
            ++i;
        });
        if (!missing.empty()) return fail(lex.error_before_close(missing_field(missing)));
        return {};
    }
    if (p == Peek::Array) {
        if (auto st = lex.enter_array(); !st) return st;
        out = make_default<T>();
        bool ended = false;
        Status result;
        std::size_t i = 0;
        for_each_field<T>([&](const auto& f) {
            if (!result) return;
            if (!ended) {
                auto more = lex.next_element();
                if (!more) {
                    result = fail(std::move(more).error());
                    return;
                }
                if (*more) {
                    result = f.codec.read(lex, out.*(f.member));
                    ++i;
                    return;
                }
                ended = true;
            }
            if (f.required_in_array_form)
                result = fail(lex.error_before_close(
                    invalid_length(i, struct_with_elements(struct_desc(prefix, name), N))));
            ++i;
        });
        if (!result) return result;
        if (!ended) return lex.end_array_exact();
        return {};
    }
    return fail(lex.invalid_type(struct_desc(prefix, name)));
}

template <class T>
Status read_record_value(Value& v, Road road, T& out, std::string_view prefix, std::string_view name) {
    constexpr std::size_t N = schema_of<T>.size;
    if (v.is_object()) {
        out = make_default<T>();
        std::bitset<N ? N : 1> seen;
        for (auto& member : v.as_object()) {
            const std::string& key = member.first;
            Value& ev = member.second;
            const int idx = field_index<T>(key);
            if (idx < 0) continue;
            if (seen[static_cast<std::size_t>(idx)]) return fail(duplicate_field(key));
            seen.set(static_cast<std::size_t>(idx));
            auto st =
                with_field<T>(idx, [&](const auto& f) { return f.codec.read(ev, road, out.*(f.member)); });
            if (!st) return st;
        }
        std::string_view missing;
        int i = 0;
        for_each_field<T>([&](const auto& f) {
            if (missing.empty() && f.required_in_object && !seen[static_cast<std::size_t>(i)])
                missing = f.key;
            ++i;
        });
        if (!missing.empty()) return fail(missing_field(missing));
        return {};
    }
    if (v.is_array()) {
        Array& a = v.as_array();
        out = make_default<T>();
        Status result;
        std::size_t i = 0;
        for_each_field<T>([&](const auto& f) {
            if (!result) return;
            if (i < a.size())
                result = f.codec.read(a[i], road, out.*(f.member));
            else if (f.required_in_array_form)
                result = fail(invalid_length(i, struct_with_elements(struct_desc(prefix, name), N)));
            ++i;
        });
        if (!result) return result;
        if (a.size() > N) return fail(too_long_message(road, a.size(), N));
        return {};
    }
    return fail(invalid_type(describe(v), struct_desc(prefix, name)));
}

template <class T>
bool equal_members(const T& a, const T& b) {
    bool eq = true;
    for_each_field<T>([&](const auto& f) { eq = eq && f.codec.equal(a.*(f.member), b.*(f.member)); });
    return eq;
}

}  // namespace detail

template <class T>
struct Record {
    template <class S>
    void write(Writer<S>& w, const T& v) const {
        w.begin_object();
        detail::write_members(w, v);
        w.end_object();
    }
    Value to_value(const T& v) const {
        Value o = Value::object();
        detail::set_members(o.as_object(), v);
        return o;
    }
    Status read(Lexer& lex, T& out) const {
        return detail::read_record_text(lex, out, "struct ", schema_of<T>.name);
    }
    Status read(Value& v, Road road, T& out) const {
        return detail::read_record_value(v, road, out, "struct ", schema_of<T>.name);
    }
    bool equal(const T& a, const T& b) const { return detail::equal_members(a, b); }
};

// ---- tagged variants ------------------------------------------------------------------------

template <class V>
struct TaggedSchema {
    static constexpr std::size_t size = std::variant_size_v<V>;
    std::string_view name;  // "MaskShape": expected text "internally tagged enum MaskShape"
    std::string_view tag;   // "kind"
    std::array<std::string_view, size> names;  // tag values, in variant order
    std::array<std::string_view, size>
        message_names;  // "MaskShape::Brush": "struct variant MaskShape::Brush"
};

// A std::variant whose alternatives are records (json_schema; a record without fields for a kind
// that carries none), written as an object holding the tag first and then the alternative's
// members. Read from an object (the tag anywhere) or an array (the tag first).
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

namespace detail {
// Finds the alternative named by the tag value (a string; on the Buffered road also an integer
// variant index). Errors: "variant identifier", unknown variant, variant index range.
Status read_tag(Value& tag, Road road, std::span<const std::string_view> names, std::size_t& index);

template <class V, std::size_t... I>
Status read_alternative(std::size_t index, Value& body, V& out, std::index_sequence<I...>) {
    Status st;
    (void)((index == I ? (
                             st =
                                 [&] {
                                     using A = std::variant_alternative_t<I, V>;
                                     A a{};
                                     auto s = read_record_value(body, Road::Buffered, a, "struct variant ",
                                                                tagged_of<V>.message_names[I]);
                                     if (s) out.template emplace<I>(std::move(a));
                                     return s;
                                 }(),
                             true)
                       : false) ||
           ...);
    return st;
}
}  // namespace detail

template <class V>
struct Tagged {
    template <class S>
    void write(Writer<S>& w, const V& v) const {
        w.begin_object();
        w.key(tagged_of<V>.tag);
        w.string(tagged_of<V>.names[v.index()]);
        std::visit([&](const auto& alt) { detail::write_members(w, alt); }, v);
        w.end_object();
    }
    Value to_value(const V& v) const {
        Value o = Value::object();
        std::visit([&](const auto& alt) { detail::set_members(o.as_object(), alt); }, v);
        o.set(std::string(tagged_of<V>.tag), Value(tagged_of<V>.names[v.index()]));
        return o;
    }
    // Text road: the whole value is collected as buffered content first (this costs nesting
    // levels like any read value); errors of the body carry the position after it.
    Status read(Lexer& lex, V& out) const {
        const Peek p = lex.peek();
        if (p == Peek::Eof || p == Peek::Other) return fail(lex.invalid_type(""));
        auto collected = lex.read_value(ParseMode::Buffered);
        if (!collected) return fail(std::move(collected).error());
        auto st = read(*collected, Road::Text, out);
        if (!st) return fail(lex.with_position(std::move(st).error()));
        return {};
    }
    Status read(Value& v, Road road, V& out) const {
        constexpr auto& ts = tagged_of<V>;
        std::size_t index = 0;
        if (v.is_object()) {
            // The first tag is read as soon as it is met (an unknown one fails before a repeat is
            // seen); a second tag key is a duplicate.
            bool found = false;
            for (auto& [k, e] : v.as_object()) {
                if (k != ts.tag) continue;
                if (found) return fail(duplicate_field(ts.tag));
                if (auto st = detail::read_tag(e, road, ts.names, index); !st) return st;
                found = true;
            }
            if (!found) return fail(missing_field(ts.tag));
            return detail::read_alternative(index, v, out, std::make_index_sequence<ts.size>{});
        }
        if (v.is_array()) {
            Array& a = v.as_array();
            if (a.empty()) return fail(missing_field(ts.tag));
            if (auto st = detail::read_tag(a[0], road, ts.names, index); !st) return st;
            Value rest = Value::array();
            rest.as_array().reserve(a.size() - 1);
            for (std::size_t i = 1; i < a.size(); ++i) rest.push_back(std::move(a[i]));
            return detail::read_alternative(index, rest, out, std::make_index_sequence<ts.size>{});
        }
        return fail(invalid_type(describe(v), std::string("internally tagged enum ").append(ts.name)));
    }
    bool equal(const V& a, const V& b) const {
        if (a.index() != b.index()) return false;
        return std::visit(
            [&](const auto& x) {
                using A = std::decay_t<decltype(x)>;
                return detail::equal_members(x, std::get<A>(b));
            },
            a);
    }
};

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
        return Opt<codec_for_t<typename T::value_type>>{};
    else if constexpr (detail::is_vector<T>::value)
        return List<codec_for_t<typename T::value_type>>{};
    else if constexpr (detail::is_std_array<T>::value)
        return Fixed<codec_for_t<typename T::value_type>, std::tuple_size_v<T>>{};
    else if constexpr (detail::is_pair<T>::value)
        return Pair<codec_for_t<typename T::first_type>, codec_for_t<typename T::second_type>>{};
    else if constexpr (detail::is_text_map<T>::value)
        return Map<codec_for_t<typename T::mapped_type>>{};
    else if constexpr (detail::is_id_map<T>::value)
        return IdMap<codec_for_t<typename T::mapped_type>>{};
    else if constexpr (detail::is_shared<T>::value)
        return Shared<codec_for_t<std::remove_const_t<typename T::element_type>>>{};
    else if constexpr (HasJsonTagged<T>)
        return Tagged<T>{};
    else if constexpr (HasJsonSchema<T>)
        return Record<T>{};
    else
        static_assert(
            sizeof(T) == 0,
            "no JSON codec for this type: declare json_schema, json_enum, json_tagged or json_codec");
}

// ---- enumeration with a data word ------------------------------------------------------------

// A record of a word (an enumeration with json_enum names, member TagM) and the value that one of
// the words carries (member DataM, e.g. the text of RegionKind::Other). The other words are read
// and written as an enumeration ("Face", or {"Face":null}); the data word only as the one-key
// object {"Other":"text"}, its bare string failing with "invalid type: unit variant, expected
// newtype variant". A word without data leaves DataM at its default.
template <auto TagM, auto DataM>
struct EnumWithData {
    using record_type = typename detail::member_traits<decltype(TagM)>::record;
    using tag_type = typename detail::member_traits<decltype(TagM)>::member;
    using data_type = typename detail::member_traits<decltype(DataM)>::member;
    static_assert(HasJsonEnum<tag_type>);

    tag_type data_tag{};
    codec_for_t<data_type> data{};

    template <class S>
    void write(Writer<S>& w, const record_type& v) const {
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
// enum_with_data<&RegionKind::tag, &RegionKind::other>(RegionKind::Tag::Other).
template <auto TagM, auto DataM>
constexpr auto enum_with_data(typename EnumWithData<TagM, DataM>::tag_type data_tag) {
    return EnumWithData<TagM, DataM>{data_tag};
}

// ---- entry points ---------------------------------------------------------------------------

// Writes v (compact or indented, as the writer is set up).
template <class T, class S>
void write(Writer<S>& w, const T& v) {
    codec_for<T>().write(w, v);
}

// Writes a record leaving out one key (the photo fingerprint leaves out its baseline).
template <class T, class S>
requires HasJsonSchema<T>
void write_except(Writer<S>& w, const T& v, std::string_view except_key) {
    w.begin_object();
    detail::write_members(w, v, except_key);
    w.end_object();
}

// Compact text.
template <class T>
std::string to_compact(const T& v) {
    std::string out;
    BufferSink sink(out);
    Writer<BufferSink> w(sink);
    write(w, v);
    return out;
}

// Two-space indented text, keys in declaration order.
template <class T>
std::string to_indented(const T& v) {
    std::string out;
    BufferSink sink(out);
    Writer<BufferSink> w(sink, Style::Indented);
    write(w, v);
    return out;
}

// FNV-1a 64 over the compact text, computed without building it.
template <class T>
std::uint64_t hash64(const T& v) {
    FnvSink sink;
    Writer<FnvSink> w(sink);
    write(w, v);
    return sink.hash();
}

// Value tree.
template <class T>
Value to_value(const T& v) {
    return codec_for<T>().to_value(v);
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
    Lexer lex(text);
    T out{};
    if (auto st = read(lex, out); !st) return fail(std::move(st).error());
    if (auto st = lex.finish(); !st) return fail(std::move(st).error());
    return out;
}

template <class T>
Result<T> from_value(Value v, Road road = Road::Tree) {
    T out{};
    if (auto st = read(v, road, out); !st) return fail(std::move(st).error());
    return out;
}

// Field-by-field equality (floats with ==: 0.0 equals -0.0, NaN equals nothing).
template <class T>
bool equal(const T& a, const T& b) {
    return codec_for<T>().equal(a, b);
}

}  // namespace vm::json
