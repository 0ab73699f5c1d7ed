/*
 * Translates standard containers to and from JSON on both kinds of input, the Lexer's text and
 * held Values, giving each element to an inner codec. Opt, Shared, Pair and the maps call that
 * codec directly, with the settings it carries. List and Fixed instead pass raw addresses, a
 * stride and a TypeOps table to loops in detail that know no element type. Reads stop at the first
 * failure and return its Status. Equality asks the inner codec and not the container's own
 * operator.
 */
#pragma once
// Codecs of the standard containers: Opt (std::optional), Shared (std::shared_ptr<const T>), List
// (std::vector), Fixed (std::array), Pair (std::pair), Map (std::map keyed by text) and IdMap
// (std::map keyed by identifiers). Each is parameterised by the codec of its elements.

#include <array>
#include <cstddef>
#include <cstdint>
#include <json/codec.hpp>
#include <json/enum.hpp>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::json {

// ---- wrappers -------------------------------------------------------------------------------

template <class C>
struct Opt {
    C inner{};
    template <class T>
    void write(TokenWriter& w, const std::optional<T>& v) const {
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
        // Null is settled before the inner codec sees the token. With a codec that itself accepts
        // any value, such as Any, a null therefore reads as an empty optional and not as a present
        // null.
        if (lex.peek() == Peek::Null) {
            out.reset();
            return lex.read_null();
        }
        // Read into a temporary, so that a failure leaves out with its former value. T must
        // therefore be default-constructible.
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
        // Both sides are known to agree on holding a value, so testing a alone is enough; two
        // empty ones are equal.
        return !a || inner.equal(*a, *b);
    }
};

// A set pointer is written as the object it points to, and nothing records that two pointers share
// one object: after reading, each has an object of its own.
template <class C>
struct Shared {
    C inner{};
    template <class T>
    void write(TokenWriter& w, const std::shared_ptr<T>& v) const {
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
        // A fresh object is filled and put in place only on success, so other holders of the old
        // object see no change. Removing const lets it be filled although out may point to a const
        // T.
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
        // The same object counts as equal without a look inside, even where the inner codec would
        // say no, as F64 does for a NaN against itself. Two null pointers also end here, so a null
        // further on means unequal.
        if (a == b) return true;
        if (!a || !b) return false;
        return inner.equal(*a, *b);
    }
};

// ---- arrays ---------------------------------------------------------------------------------

// A std::vector<T>, type-erased for the list loops (compiled once, in schema.cpp).
struct VectorOps {
    std::size_t stride;  // sizeof(T): element i lies at data + i * stride
    const void* (*data)(const void* vec);
    std::size_t (*size)(const void* vec);
    void (*clear)(void* vec);
    void (*reserve)(void* vec, std::size_t n);
    // The address holds only until the next emplace_back or reserve, either of which may move the
    // elements.
    void* (*emplace_back)(void* vec);  // a new default element; its address
};

namespace detail {
// Casts the erased pointer back to std::vector<T>. It must have come from exactly that type, as
// nothing checks this at run time. T cannot be bool, since std::vector<bool> has no data().
template <class T>
struct VectorThunks {
    using V = std::vector<T>;
    static const void* data(const void* v) { return static_cast<const V*>(v)->data(); }
    static std::size_t size(const void* v) { return static_cast<const V*>(v)->size(); }
    static void clear(void* v) { static_cast<V*>(v)->clear(); }
    static void reserve(void* v, std::size_t n) { static_cast<V*>(v)->reserve(n); }
    static void* emplace_back(void* v) { return &static_cast<V*>(v)->emplace_back(); }
};
}  // namespace detail

// This table handles the vector itself; reading or writing an element at a given address is left
// to the TypeOps passed beside it.
template <class T>
inline constexpr VectorOps vector_ops{sizeof(T),
                                      &detail::VectorThunks<T>::data,
                                      &detail::VectorThunks<T>::size,
                                      &detail::VectorThunks<T>::clear,
                                      &detail::VectorThunks<T>::reserve,
                                      &detail::VectorThunks<T>::emplace_back};

namespace detail {
// Runs of `n` elements lying `stride` bytes apart, each handled by `elem`.
void write_run(TokenWriter& w, const void* data, std::size_t n, std::size_t stride, const TypeOps& elem);
Value run_to_value(const void* data, std::size_t n, std::size_t stride, const TypeOps& elem);
// One n serves both runs, so the lengths must be known to be equal before the call: List compares
// the sizes first, and for Fixed the type guarantees it.
bool run_equal(const void* a, const void* b, std::size_t n, std::size_t stride, const TypeOps& elem);
// Lists: at most `cap` elements are kept, the rest passed over; `expecting` names a non-array.
Status read_list(Lexer& lex, void* vec, const VectorOps& vops, const TypeOps& elem, std::size_t cap,
                 std::string_view expecting);
Status read_list(Value& v, Road road, void* vec, const VectorOps& vops, const TypeOps& elem, std::size_t cap,
                 std::string_view expecting);
// Fixed arrays of exactly n elements ("an array of length n").
Status read_fixed(Lexer& lex, void* data, std::size_t n, std::size_t stride, const TypeOps& elem);
Status read_fixed(Value& v, Road road, void* data, std::size_t n, std::size_t stride, const TypeOps& elem);
}  // namespace detail

// std::vector<T> as an array. The elements use codec C as deduced for T (codec_for<T>()), or C{}.
template <class C>
struct List {
    // Names the codec type of the elements. The methods go through ops_ptr<C, T>, so settings come
    // from the codec deduced for T and not from this object.
    C elem{};
    // Elements after the first `cap` are passed over without being examined.
    std::size_t cap = std::numeric_limits<std::size_t>::max();
    // A view that does not own its text, so it needs a string literal or something that lives as
    // long as the codec.
    std::string_view expecting = "a sequence";

    template <class T>
    void write(TokenWriter& w, const std::vector<T>& v) const {
        // The cap limits reading only: with cap 3, [1,2,3,4,5] is read as three elements, while a
        // vector of five is written, converted and compared in full.
        w.begin_array();
        detail::write_run(w, v.data(), v.size(), sizeof(T), *ops_ptr<C, T>);
        w.end_array();
    }
    template <class T>
    Value to_value(const std::vector<T>& v) const {
        return detail::run_to_value(v.data(), v.size(), sizeof(T), *ops_ptr<C, T>);
    }
    template <class T>
    Status read(Lexer& lex, std::vector<T>& out) const {
        return detail::read_list(lex, &out, vector_ops<T>, *ops_ptr<C, T>, cap, expecting);
    }
    template <class T>
    Status read(Value& v, Road road, std::vector<T>& out) const {
        return detail::read_list(v, road, &out, vector_ops<T>, *ops_ptr<C, T>, cap, expecting);
    }
    template <class T>
    bool equal(const std::vector<T>& a, const std::vector<T>& b) const {
        return a.size() == b.size() &&
               detail::run_equal(a.data(), b.data(), a.size(), sizeof(T), *ops_ptr<C, T>);
    }
};

namespace detail {
std::string array_of_length(std::size_t n);  // "an array of length n"
}  // namespace detail

// std::array<T, N> as an array of exactly N elements.
template <class C, std::size_t N>
struct Fixed {
    C elem{};
    template <class T>
    void write(TokenWriter& w, const std::array<T, N>& v) const {
        w.begin_array();
        detail::write_run(w, v.data(), N, sizeof(T), *ops_ptr<C, T>);
        w.end_array();
    }
    template <class T>
    Value to_value(const std::array<T, N>& v) const {
        return detail::run_to_value(v.data(), N, sizeof(T), *ops_ptr<C, T>);
    }
    template <class T>
    Status read(Lexer& lex, std::array<T, N>& out) const {
        // The loop gets the address of out itself, so the elements are read in place, without a
        // temporary array as Opt would use.
        return detail::read_fixed(lex, out.data(), N, sizeof(T), *ops_ptr<C, T>);
    }
    template <class T>
    Status read(Value& v, Road road, std::array<T, N>& out) const {
        return detail::read_fixed(v, road, out.data(), N, sizeof(T), *ops_ptr<C, T>);
    }
    template <class T>
    bool equal(const std::array<T, N>& a, const std::array<T, N>& b) const {
        return detail::run_equal(a.data(), b.data(), N, sizeof(T), *ops_ptr<C, T>);
    }
};

inline constexpr std::string_view kTupleOfTwo = "a tuple of size 2";

template <class C1, class C2>
struct Pair {
    // The two members may differ in type and size, so the pair cannot use the run loops, which
    // take one stride and one table for all elements.
    C1 first{};
    C2 second{};
    template <class A, class B>
    void write(TokenWriter& w, const std::pair<A, B>& v) const {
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
        // Tested before entering the array, so that the error names the tuple as what was
        // expected.
        if (lex.peek() != Peek::Array) return fail(lex.invalid_type(kTupleOfTwo));
        if (auto st = lex.enter_array(); !st) return st;
        for (std::size_t i = 0; i < 2; ++i) {
            auto more = lex.next_element();
            if (!more) return fail(std::move(more).error());
            // Here i is the number of elements already read: [] fails with length 0 and [7] with
            // length 1.
            if (!*more) return fail(lex.error_before_close(invalid_length(i, kTupleOfTwo)));
            // Elements go straight into out, so out.first may already be new when the second one
            // fails.
            auto st = i == 0 ? first.read(lex, out.first) : second.read(lex, out.second);
            if (!st) return st;
        }
        // A third element is an error here, not passed over as a List does beyond its cap.
        return lex.end_array_exact();
    }
    template <class A, class B>
    Status read(Value& v, Road road, std::pair<A, B>& out) const {
        if (!v.is_array()) return fail(invalid_type(describe(v), kTupleOfTwo));
        Array& a = v.as_array();
        // Too few elements are refused before either is read, so out is untouched and a[0] and
        // a[1] are sure to exist below.
        if (a.size() < 2) return fail(invalid_length(a.size(), kTupleOfTwo));
        if (auto st = first.read(a[0], road, out.first); !st) return st;
        if (auto st = second.read(a[1], road, out.second); !st) return st;
        // Tested after both elements are read, so an element's own error comes first: ["x",2,3]
        // read as two numbers fails on the type of "x", not on the length.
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
    template <class T>
    void write(TokenWriter& w, const std::map<std::string, T>& m) const {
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
        // Cleared only once the input is known to be an object: a wrong type leaves out as it was,
        // while a failure further on leaves the entries read so far.
        out.clear();
        std::string_view key;
        for (;;) {
            auto more = lex.next_member(key);
            if (!more) return fail(std::move(more).error());
            if (!*more) return {};
            // The key is a view lent by the lexer, so it is copied before reading the value moves
            // the lexer on.
            std::string k(key);
            T v{};
            if (auto st = val.read(lex, v); !st) return st;
            // With {"a":1,"a":2} the entry ends as 2; a plain insert would keep 1.
            out.insert_or_assign(std::move(k), std::move(v));
        }
    }
    template <class T>
    Status read(Value& v, Road road, std::map<std::string, T>& out) const {
        if (!v.is_object()) return fail(invalid_type(describe(v), expecting));
        out.clear();
        // Members are taken by reference because the inner codec may move content out of ev, so v
        // should not be relied on after the read.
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
        // Both maps are sorted by the same rule, so equal maps match entry by entry. The size test
        // above keeps ib from running past its end.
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

// Reduces both kinds of key to the plain number written between the quotes; make_id goes the other
// way.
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
    template <class K, class T>
    void write(TokenWriter& w, const std::map<K, T>& m) const {
        w.begin_object();
        char buf[kNumberBuffer];
        for (const auto& [k, v] : m) {
            // The buffer is reused for each key. format_u64 returns the end of the digits, so the
            // difference is the length, 2 for 42, and no terminator is needed.
            w.key(std::string_view(buf, static_cast<std::size_t>(format_u64(detail::id_of(k), buf) - buf)));
            val.write(w, v);
        }
        w.end_object();
    }
    template <class K, class T>
    Value to_value(const std::map<K, T>& m) const {
        Value o = Value::object();
        // Numeric order is not byte order ("10" < "9"): appended, then sorted once.
        o.as_object().reserve(m.size());
        for (const auto& [k, v] : m) o.as_object().append(std::to_string(detail::id_of(k)), val.to_value(v));
        // Must run before the object is returned, as append leaves the members in numeric order.
        // Keys 9 and 10 are written by write as "9", "10" but stand in the tree as "10", "9".
        o.as_object().sort_unique();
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
            // The key is checked before its value is read, so a bad key is the error reported even
            // when the value is bad too.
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

// Object keyed by the words of an enumeration (std::map<E, V>, E with json_enum): each key is read
// as a word (an unknown one fails with "unknown variant", on the text road at the end of the key);
// a word given twice keeps its last value. Held and written in the enumeration's order.
template <class C>
struct WordMap {
    C val{};
    std::string_view expecting = "a map";
    template <class E, class T>
    void write(TokenWriter& w, const std::map<E, T>& m) const {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(Enum<E>::name(k));
            val.write(w, v);
        }
        w.end_object();
    }
    template <class E, class T>
    Value to_value(const std::map<E, T>& m) const {
        Value o = Value::object();
        // Declaration order is not byte order: appended, then sorted once.
        o.as_object().reserve(m.size());
        for (const auto& [k, v] : m) o.as_object().append(std::string(Enum<E>::name(k)), val.to_value(v));
        // The enumeration's order ends here: the tree holds the words in byte order, while write
        // keeps the order of the enumerators.
        o.as_object().sort_unique();
        return o;
    }
    template <class E, class T>
    Status read(Lexer& lex, std::map<E, T>& out) const {
        if (lex.peek() != Peek::Object) return fail(lex.invalid_type(expecting));
        if (auto st = lex.enter_object(); !st) return st;
        out.clear();
        std::string_view key;
        for (;;) {
            auto more = lex.next_member(key);
            if (!more) return fail(std::move(more).error());
            if (!*more) return {};
            std::size_t i = 0;
            // The position of the word in the list lands in i and is cast to the enumerator below.
            // This needs enumerators that count up from 0 in the order of their names: with a, b,
            // c the key c gives 2.
            if (!detail::find_word(enum_names_of<E>.names, key, i))
                return fail(lex.error_after_key(unknown_variant(key, enum_names_of<E>.names)));
            // The key view is no longer needed from here on, so unlike Map this read takes no copy
            // of it.
            T v{};
            if (auto st = val.read(lex, v); !st) return st;
            out.insert_or_assign(static_cast<E>(i), std::move(v));
        }
    }
    template <class E, class T>
    Status read(Value& v, Road road, std::map<E, T>& out) const {
        if (!v.is_object()) return fail(invalid_type(describe(v), expecting));
        out.clear();
        for (auto& [k, ev] : v.as_object()) {
            std::size_t i = 0;
            // As in the text read, the word is looked up before its value is read, so an unknown
            // word is reported first. Entries stored earlier stay in out.
            if (!detail::find_word(enum_names_of<E>.names, k, i))
                return fail(unknown_variant(k, enum_names_of<E>.names));
            T e{};
            if (auto st = val.read(ev, road, e); !st) return st;
            out.insert_or_assign(static_cast<E>(i), std::move(e));
        }
        return {};
    }
    template <class E, class T>
    bool equal(const std::map<E, T>& a, const std::map<E, T>& b) const {
        if (a.size() != b.size()) return false;
        for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
            if (ia->first != ib->first || !val.equal(ia->second, ib->second)) return false;
        return true;
    }
};

// The TypeOps of the common optional and list members, compiled once in the library.
extern const TypeOps kOpsOptF64, kOpsOptF32, kOpsOptBool, kOpsOptStr, kOpsOptU32, kOpsOptU64, kOpsListF64,
    kOpsListF32, kOpsListStr, kOpsListU32, kOpsListU64;
// A specialisation must be declared before the first use of ops_ptr with the same arguments. Types
// without one, such as a std::vector<std::int32_t>, take the general codec_ops table.
template <>
inline constexpr const TypeOps* ops_ptr<Opt<F64>, std::optional<double>> = &kOpsOptF64;
template <>
inline constexpr const TypeOps* ops_ptr<Opt<F32>, std::optional<float>> = &kOpsOptF32;
template <>
inline constexpr const TypeOps* ops_ptr<Opt<Bool>, std::optional<bool>> = &kOpsOptBool;
template <>
inline constexpr const TypeOps* ops_ptr<Opt<Str>, std::optional<std::string>> = &kOpsOptStr;
template <>
inline constexpr const TypeOps* ops_ptr<Opt<Int<std::uint32_t>>, std::optional<std::uint32_t>> = &kOpsOptU32;
template <>
inline constexpr const TypeOps* ops_ptr<Opt<Int<std::uint64_t>>, std::optional<std::uint64_t>> = &kOpsOptU64;
// The lookup goes by types alone, so List<F64> values that differ in cap or expecting lead to this
// same entry.
template <>
inline constexpr const TypeOps* ops_ptr<List<F64>, std::vector<double>> = &kOpsListF64;
template <>
inline constexpr const TypeOps* ops_ptr<List<F32>, std::vector<float>> = &kOpsListF32;
template <>
inline constexpr const TypeOps* ops_ptr<List<Str>, std::vector<std::string>> = &kOpsListStr;
template <>
inline constexpr const TypeOps* ops_ptr<List<Int<std::uint32_t>>, std::vector<std::uint32_t>> = &kOpsListU32;
template <>
inline constexpr const TypeOps* ops_ptr<List<Int<std::uint64_t>>, std::vector<std::uint64_t>> = &kOpsListU64;

}  // namespace vm::json
