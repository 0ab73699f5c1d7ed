#pragma once
// The JSON value: null, boolean, unsigned 64-bit integer, negative 64-bit integer, finite double,
// string, array and object.
//
// Two object layouts share this one type:
//  - a value tree (the default): every object holds each key once, sorted in byte order;
//    set() inserts or replaces. Text printed from a tree lists keys in byte order.
//  - buffered content (parse(text, ParseMode::Buffered)): objects keep their members in document
//    order, a repeated key stays as a second member. Record readers use it for tag-selected bodies.
//
// Numbers: a non-negative integer is always held as U64 and a negative one as I64 (constructors
// normalise), so u64 3 equals i64 3; an integer never equals a float (3 != 3.0). Storing a NaN
// or an infinity gives null.

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <json/error.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vm::json {

class Value;
using Array = std::vector<Value>;

enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Object {
  public:
    using Member = std::pair<std::string, Value>;

    Object() = default;
    // Defined in the library, as are Value's.
    Object(const Object&);
    Object(Object&&) noexcept;
    Object& operator=(const Object&);
    Object& operator=(Object&&) noexcept;
    ~Object();

    // Tree operations (members sorted, unique). set() keeps the order and replaces an existing key.
    Value& set(std::string key, Value v);
    // Buffered content: appends in document order, duplicates kept; marks the object unsorted.
    void append(std::string key, Value v);

    // Makes a buffered object a tree object: sorts the members by key (stable) and keeps the
    // last of repeated keys. Appending many members and then sorting once gives the object set()
    // of each of them in turn gives, in n log n steps rather than n squared.
    void sort_unique();

    // First member with this key (binary search on a sorted object, a scan otherwise), or null.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Removes every member with this key; returns whether one was removed.
    bool erase(std::string_view key);

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    bool sorted() const noexcept { return sorted_; }
    void reserve(std::size_t n);

    using iterator = std::vector<Member>::iterator;
    using const_iterator = std::vector<Member>::const_iterator;
    iterator begin() noexcept;
    iterator end() noexcept;
    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    const std::vector<Member>& members() const noexcept { return members_; }
    std::vector<Member>& members() noexcept { return members_; }

    // Objects are equal when they hold the same keys with equal values, compared in key order; a key
    // repeated in a buffered object compares its values in document order.
    friend bool operator==(const Object& a, const Object& b);

  private:
    std::vector<Member> members_;
    bool sorted_ = true;
};

class Value {
  public:
    Value() noexcept = default;
    // Defined in the library: copying, moving and destroying the variant of every kind is large code,
    // and every includer would compile its own copies.
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : v_(b) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) Value(I i)
    noexcept {
        if constexpr (std::is_signed_v<I>) {
            if (i < 0)
                v_ = static_cast<std::int64_t>(i);
            else
                v_ = static_cast<std::uint64_t>(i);
        } else {
            v_ = static_cast<std::uint64_t>(i);
        }
    }
    Value(double d) noexcept;  // non-finite -> null
    Value(float f) noexcept : Value(static_cast<double>(f)) {}
    Value(std::string s) noexcept : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(Array a) noexcept : v_(std::move(a)) {}
    Value(Object o) noexcept : v_(std::move(o)) {}

    static Value object() { return Value(Object{}); }
    static Value array() { return Value(Array{}); }

    Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bool() const noexcept { return kind() == Kind::Bool; }
    bool is_number() const noexcept {
        return kind() == Kind::U64 || kind() == Kind::I64 || kind() == Kind::F64;
    }
    bool is_integer() const noexcept { return kind() == Kind::U64 || kind() == Kind::I64; }
    bool is_string() const noexcept { return kind() == Kind::String; }
    bool is_array() const noexcept { return kind() == Kind::Array; }
    bool is_object() const noexcept { return kind() == Kind::Object; }

    // Accessors; calling one for another kind is a programming fault (std::bad_variant_access).
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
    double as_f64() const { return std::get<double>(v_); }
    // Any number as a double (integers rounded to nearest).
    double number_as_f64() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Object shortcuts (the value must be an object).
    Value& set(std::string key, Value v) { return as_object().set(std::move(key), std::move(v)); }
    const Value* find(std::string_view key) const { return is_object() ? as_object().find(key) : nullptr; }
    Value* find(std::string_view key) { return is_object() ? as_object().find(key) : nullptr; }
    // Array shortcut (the value must be an array).
    void push_back(Value v) { as_array().push_back(std::move(v)); }

    // Equality as described above: numbers compare by value within integers, floats only with
    // floats (0.0 == -0.0), strings by bytes, arrays element-wise, objects by key.
    friend bool operator==(const Value& a, const Value& b);

  private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

inline std::size_t Object::size() const noexcept {
    return members_.size();
}
inline bool Object::empty() const noexcept {
    return members_.empty();
}
inline void Object::reserve(std::size_t n) {
    members_.reserve(n);
}
inline Object::iterator Object::begin() noexcept {
    return members_.begin();
}
inline Object::iterator Object::end() noexcept {
    return members_.end();
}
inline Object::const_iterator Object::begin() const noexcept {
    return members_.begin();
}
inline Object::const_iterator Object::end() const noexcept {
    return members_.end();
}

// Describes a value the way the reader messages do: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", string "text", "sequence", "map".
std::string describe(const Value& v);

enum class ParseMode : std::uint8_t {
    Tree,      // objects sorted with unique keys; a repeated key keeps its last value
    Buffered,  // objects in document order; a repeated key stays as a second member
};

// Parses one whole JSON document (whitespace may surround it). Errors carry the lexer's messages
// with line and column; nesting is limited as in the lexer (kDepthLimit).
Result<Value> parse(std::string_view text, ParseMode mode = ParseMode::Tree);

// Compact text of a value (keys in stored order; sorted for a tree). Non-finite floats cannot
// occur in a Value.
std::string to_string(const Value& v);
// Two-space indented text.
std::string to_pretty_string(const Value& v);

// Writes the compact text of the value: GoogleTest prints a value in a failed check through this (found by
// argument-dependent lookup), instead of its bytes.
void PrintTo(const Value& v, std::ostream* os);

}  // namespace vm::json
