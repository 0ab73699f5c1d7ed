#pragma once
// The codec contract, the reading roads and the scalar codecs (numbers, booleans, texts, any
// value). A codec is a literal type with these const members:
//   void write(TokenWriter&, const T&) const;
//   Value to_value(const T&) const;
//   Status read(Lexer&, T&) const;             // text road; errors with positions
//   Status read(Value&, Road, T&) const;       // buffered content and value trees; may move from it
//   bool equal(const T&, const T&) const;
// TypeOps is the same contract type-erased: records and variants hold one per field so that their
// loops are compiled once (record.hpp).

#include <cstddef>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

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

// The codec of a type, type-erased: every member works on a T through a pointer.
struct TypeOps {
    void (*write)(TokenWriter&, const void*);
    Value (*to_value)(const void*);
    Status (*read_text)(Lexer&, void*);
    Status (*read_value)(Value&, Road, void*);
    bool (*equal)(const void*, const void*);
};

// The TypeOps of codec C for a T: the codec value deduced for T (codec_for<T>(), which keeps the
// settings a json_codec gives), or C{} for another codec.
template <class C, class T>
struct CodecThunks {
    static constexpr C codec() {
        if constexpr (std::is_same_v<C, codec_for_t<T>>)
            return codec_for<T>();
        else
            return C{};
    }
    static void write(TokenWriter& w, const void* p) { codec().write(w, *static_cast<const T*>(p)); }
    static Value to_value(const void* p) { return codec().to_value(*static_cast<const T*>(p)); }
    static Status read_text(Lexer& lex, void* p) { return codec().read(lex, *static_cast<T*>(p)); }
    static Status read_value(Value& v, Road road, void* p) {
        return codec().read(v, road, *static_cast<T*>(p));
    }
    static bool equal(const void* a, const void* b) {
        return codec().equal(*static_cast<const T*>(a), *static_cast<const T*>(b));
    }
};
template <class C, class T>
inline constexpr TypeOps codec_ops{&CodecThunks<C, T>::write, &CodecThunks<C, T>::to_value,
                                   &CodecThunks<C, T>::read_text, &CodecThunks<C, T>::read_value,
                                   &CodecThunks<C, T>::equal};

// ---- scalar codecs --------------------------------------------------------------------------

struct F64 {
    void write(TokenWriter& w, double v) const { w.f64(v); }
    Value to_value(double v) const { return Value(v); }
    Status read(Lexer& lex, double& out) const;
    Status read(Value& v, Road road, double& out) const;
    bool equal(double a, double b) const { return a == b; }
};

struct F32 {
    void write(TokenWriter& w, float v) const { w.f32(v); }
    Value to_value(float v) const { return Value(static_cast<double>(v)); }
    Status read(Lexer& lex, float& out) const;
    Status read(Value& v, Road road, float& out) const;
    bool equal(float a, float b) const { return a == b; }
};

struct Bool {
    void write(TokenWriter& w, bool v) const { w.boolean(v); }
    Value to_value(bool v) const { return Value(v); }
    Status read(Lexer& lex, bool& out) const;
    Status read(Value& v, Road road, bool& out) const;
    bool equal(bool a, bool b) const { return a == b; }
};

struct Str {
    void write(TokenWriter& w, const std::string& v) const { w.string(v); }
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
    void write(TokenWriter& w, T v) const {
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
    void write(TokenWriter& w, const Value& v) const { write_value(w, v); }
    Value to_value(const Value& v) const { return v; }
    Status read(Lexer& lex, Value& out) const;
    Status read(Value& v, Road road, Value& out) const;
    bool equal(const Value& a, const Value& b) const { return a == b; }
};

// A library may compile the TypeOps of its own records (or any codec) in one source file: every
// other file then uses that table instead of building it. In the header, at global scope after the
// declarations:  VM_JSON_COMPILED_RECORD(vm::develop::Light)   (or VM_JSON_COMPILED(codec, type));
// in one source file:  VM_JSON_COMPILE_RECORD(vm::develop::Light)   (or VM_JSON_COMPILE(codec, type)).
template <class C, class T>
struct CompiledOps {
    static const TypeOps ops;
};

// Where the TypeOps of codec C for a T are: codec_ops<C, T>, or for the common scalar members a
// table compiled once in the library (so that files declaring records do not compile them again).
template <class C, class T>
inline constexpr const TypeOps* ops_ptr = &codec_ops<C, T>;

extern const TypeOps kOpsF64, kOpsF32, kOpsBool, kOpsStr, kOpsAny, kOpsU8, kOpsU16, kOpsU32, kOpsU64, kOpsI8,
    kOpsI16, kOpsI32, kOpsI64;
template <>
inline constexpr const TypeOps* ops_ptr<F64, double> = &kOpsF64;
template <>
inline constexpr const TypeOps* ops_ptr<F32, float> = &kOpsF32;
template <>
inline constexpr const TypeOps* ops_ptr<Bool, bool> = &kOpsBool;
template <>
inline constexpr const TypeOps* ops_ptr<Str, std::string> = &kOpsStr;
template <>
inline constexpr const TypeOps* ops_ptr<Any, Value> = &kOpsAny;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::uint8_t>, std::uint8_t> = &kOpsU8;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::uint16_t>, std::uint16_t> = &kOpsU16;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::uint32_t>, std::uint32_t> = &kOpsU32;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::uint64_t>, std::uint64_t> = &kOpsU64;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::int8_t>, std::int8_t> = &kOpsI8;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::int16_t>, std::int16_t> = &kOpsI16;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::int32_t>, std::int32_t> = &kOpsI32;
template <>
inline constexpr const TypeOps* ops_ptr<Int<std::int64_t>, std::int64_t> = &kOpsI64;

}  // namespace vm::json

#define VM_JSON_COMPILED(C, T)                                            \
    template <>                                                           \
    const ::vm::json::TypeOps vm::json::CompiledOps<C, T>::ops;           \
    template <>                                                           \
    inline constexpr const ::vm::json::TypeOps* vm::json::ops_ptr<C, T> = \
        &::vm::json::CompiledOps<C, T>::ops;
#define VM_JSON_COMPILE(C, T) \
    template <>               \
    const ::vm::json::TypeOps vm::json::CompiledOps<C, T>::ops = ::vm::json::codec_ops<C, T>;
#define VM_JSON_COMPILED_RECORD(T) VM_JSON_COMPILED(::vm::json::Record<T>, T)
#define VM_JSON_COMPILE_RECORD(T) VM_JSON_COMPILE(::vm::json::Record<T>, T)
