#include <fmt/format.h>

#include <json/schema.hpp>

namespace vm::json {

using namespace syntax;

std::string too_long_message(Road road, std::size_t length, std::size_t taken) {
    if (road == Road::Tree) return invalid_length(length, kFewerElements);
    return invalid_length(length, elements_in_sequence(taken));
}

namespace detail {

std::string array_of_length(std::size_t n) {
    return fmt::format("an array of length {}", n);
}

std::string struct_desc(std::string_view prefix, std::string_view name) {
    std::string s(prefix);
    s += name;
    return s;
}

}  // namespace detail

// ---- scalars ------------------------------------------------------------------------------------

Status F64::read(Lexer& lex, double& out) const {
    if (lex.peek() != Peek::Number) return fail(lex.invalid_type("f64"));
    auto num = lex.read_number();
    if (!num) return fail(std::move(num).error());
    switch (num->cls) {
        case Number::Class::U64:
            out = static_cast<double>(num->u);
            return {};
        case Number::Class::I64:
            out = static_cast<double>(num->i);
            return {};
        case Number::Class::F64:
            break;
    }
    auto d = number_to_f64(num->text);
    if (!d) return fail(lex.error_here(d.error().message));
    out = *d;
    return {};
}

Status F64::read(Value& v, Road, double& out) const {
    if (!v.is_number()) return fail(invalid_type(describe(v), "f64"));
    out = v.number_as_f64();
    return {};
}

Status F32::read(Lexer& lex, float& out) const {
    if (lex.peek() != Peek::Number) return fail(lex.invalid_type("f32"));
    auto num = lex.read_number();
    if (!num) return fail(std::move(num).error());
    auto f = number_to_f32(num->text);
    if (!f) return fail(lex.error_here(f.error().message));
    out = *f;
    return {};
}

Status F32::read(Value& v, Road, float& out) const {
    switch (v.kind()) {
        case Kind::U64:
            out = static_cast<float>(v.as_u64());
            return {};
        case Kind::I64:
            out = static_cast<float>(v.as_i64());
            return {};
        case Kind::F64:
            out = static_cast<float>(v.as_f64());
            return {};
        default:
            return fail(invalid_type(describe(v), "f32"));
    }
}

Status Bool::read(Lexer& lex, bool& out) const {
    const Peek p = lex.peek();
    if (p != Peek::True && p != Peek::False) return fail(lex.invalid_type("a boolean"));
    auto b = lex.read_bool();
    if (!b) return fail(std::move(b).error());
    out = *b;
    return {};
}

Status Bool::read(Value& v, Road, bool& out) const {
    if (!v.is_bool()) return fail(invalid_type(describe(v), "a boolean"));
    out = v.as_bool();
    return {};
}

Status Str::read(Lexer& lex, std::string& out) const {
    if (lex.peek() != Peek::String) return fail(lex.invalid_type("a string"));
    auto s = lex.read_string();
    if (!s) return fail(std::move(s).error());
    out.assign(s->data(), s->size());
    return {};
}

Status Str::read(Value& v, Road, std::string& out) const {
    if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
    out = std::move(v.as_string());
    return {};
}

Status Any::read(Lexer& lex, Value& out) const {
    auto v = lex.read_value(ParseMode::Tree);
    if (!v) return fail(std::move(v).error());
    out = std::move(*v);
    return {};
}

Status Any::read(Value& v, Road, Value& out) const {
    out = std::move(v);
    return {};
}

namespace detail {

Status read_int(Lexer& lex, std::int64_t lo, std::uint64_t hi, std::string_view name, std::uint64_t& u,
                std::int64_t& i, bool& negative) {
    if (lex.peek() != Peek::Number) return fail(lex.invalid_type(name));
    auto num = lex.read_number();
    if (!num) return fail(std::move(num).error());
    switch (num->cls) {
        case Number::Class::U64:
            if (num->u > hi) return fail(lex.error_here(invalid_value(found_integer(num->u), name)));
            u = num->u;
            negative = false;
            return {};
        case Number::Class::I64:
            if (num->i < lo) return fail(lex.error_here(invalid_value(found_integer(num->i), name)));
            i = num->i;
            negative = true;
            return {};
        case Number::Class::F64:
            break;
    }
    auto d = number_to_f64(num->text);
    if (!d) return fail(lex.error_here(d.error().message));
    return fail(lex.error_here(invalid_type(found_float(*d), name)));
}

Status read_int(Value& v, std::int64_t lo, std::uint64_t hi, std::string_view name, std::uint64_t& u,
                std::int64_t& i, bool& negative) {
    switch (v.kind()) {
        case Kind::U64:
            if (v.as_u64() > hi) return fail(invalid_value(found_integer(v.as_u64()), name));
            u = v.as_u64();
            negative = false;
            return {};
        case Kind::I64:
            if (v.as_i64() < lo) return fail(invalid_value(found_integer(v.as_i64()), name));
            i = v.as_i64();
            negative = true;
            return {};
        default:
            return fail(invalid_type(describe(v), name));
    }
}

namespace {
bool find_name(std::span<const std::string_view> names, std::string_view name, std::size_t& index) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) {
            index = k;
            return true;
        }
    return false;
}
}  // namespace

Status read_enum(Lexer& lex, std::span<const std::string_view> names, std::size_t& index,
                 const EnumData* data) {
    const Peek p = lex.peek();
    if (p == Peek::String) {
        auto s = lex.read_string();
        if (!s) return fail(std::move(s).error());
        if (!find_name(names, *s, index)) return fail(lex.error_here(unknown_variant(*s, names)));
        if (data && index == data->index)
            return fail(lex.error_here(invalid_type(kUnitVariant, kNewtypeVariant)));
        return {};
    }
    if (p == Peek::Eof) return fail(lex.error_peek(kEofValue));
    if (p != Peek::Object) return fail(lex.error_peek(kExpectedValue));
    // {"name":null}, or {"name":value} for the data word
    if (auto st = lex.enter_object(); !st) return st;
    const int b = lex.peek_byte();
    if (b == '}') return fail(lex.error_peek(kExpectedValue));
    if (b < 0) return fail(lex.error_peek(kEofObject));
    if (b != '"') return fail(lex.error_peek(kKeyMustBeString));
    std::string_view key;
    auto more = lex.next_member(key);
    if (!more) return fail(std::move(more).error());
    if (!find_name(names, key, index)) return fail(lex.error_after_key(unknown_variant(key, names)));
    if (data && index == data->index) {
        if (auto st = data->read_text(lex, data->out); !st) return st;
    } else {
        if (lex.peek() != Peek::Null) return fail(lex.invalid_type("unit"));
        if (auto st = lex.read_null(); !st) return st;
    }
    const int c = lex.peek_byte();
    if (c < 0) return fail(lex.error_here(kEofObject));
    if (c != '}') return fail(lex.error_peek(kExpectedValue));
    auto end = lex.next_member(key);  // consumes the brace and gives the level back
    if (!end) return fail(std::move(end).error());
    return {};
}

Status read_enum(Value& v, Road road, std::span<const std::string_view> names, std::size_t& index,
                 const EnumData* data) {
    if (v.is_string()) {
        if (!find_name(names, v.as_string(), index)) return fail(unknown_variant(v.as_string(), names));
        if (data && index == data->index) return fail(invalid_type(kUnitVariant, kNewtypeVariant));
        return {};
    }
    if (v.is_object()) {
        Object& o = v.as_object();
        if (o.size() != 1) return fail(invalid_value(kFoundMap, "map with a single key"));
        auto& [key, val] = *o.begin();
        if (!find_name(names, key, index)) return fail(unknown_variant(key, names));
        if (data && index == data->index) return data->read_value(val, road, data->out);
        if (val.is_null()) return {};
        if (road != Road::Tree && val.is_object() && val.as_object().empty()) return {};
        return fail(invalid_type(describe(val), "unit"));
    }
    return fail(invalid_type(describe(v), "string or map"));
}

Status id_key(Lexer& lex, const Number& key, std::uint64_t& id) {
    switch (key.cls) {
        case Number::Class::U64:
            id = key.u;
            return {};
        case Number::Class::I64:
            return fail(lex.error_in_key(invalid_value(found_integer(key.i), "u64")));
        case Number::Class::F64:
            break;
    }
    auto d = number_to_f64(key.text);
    if (!d) return fail(lex.error_in_key(d.error().message));
    return fail(lex.error_in_key(invalid_type(found_float(*d), "u64")));
}

Status id_key(std::string_view key, std::uint64_t& id) {
    if (key.empty() || !((key[0] >= '0' && key[0] <= '9') || key[0] == '-'))
        return fail(std::string(kKeyMustBeNumber));
    Lexer sub(key);
    auto num = sub.read_number();
    if (!num) return fail(std::move(num).error().message);
    if (sub.offset() != key.size()) return fail(std::string(kExpectedDoubleQuote));
    switch (num->cls) {
        case Number::Class::U64:
            id = num->u;
            return {};
        case Number::Class::I64:
            return fail(invalid_value(found_integer(num->i), "u64"));
        case Number::Class::F64:
            break;
    }
    auto d = number_to_f64(num->text);
    if (!d) return fail(d.error().message);
    return fail(invalid_type(found_float(*d), "u64"));
}

Status read_tag(Value& tag, Road road, std::span<const std::string_view> names, std::size_t& index) {
    if (tag.is_string()) {
        if (!find_name(names, tag.as_string(), index)) return fail(unknown_variant(tag.as_string(), names));
        return {};
    }
    if (road == Road::Buffered && tag.kind() == Kind::U64) {
        if (tag.as_u64() >= names.size())
            return fail(invalid_value(found_integer(tag.as_u64()),
                                      fmt::format("variant index 0 <= i < {}", names.size())));
        index = static_cast<std::size_t>(tag.as_u64());
        return {};
    }
    return fail(invalid_type(describe(tag), "variant identifier"));
}

}  // namespace detail

}  // namespace vm::json
