// The two roads a catalog record is read on: JSON text straight from the lexer, and buffered content
// (a json::Value kept in document order). Record readers are written once as templates over a road;
// the overloads below are where the roads differ.
#pragma once

#include <cmath>
#include <cstdint>
#include <json/error.hpp>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog::road {

using json::Error;
using json::fail;
using json::Result;
using json::Status;

// JSON text: the lexer positioned at a value.
struct Text {
    json::Lexer* lx;
};
// Buffered content: one value held in memory.
struct Buf {
    const json::Value* v;
};

enum class Shape : std::uint8_t { Null, Object, Array, Other };

inline Shape shape(Text in) {
    switch (in.lx->peek()) {
        case json::Peek::Null:
            return Shape::Null;
        case json::Peek::Object:
            return Shape::Object;
        case json::Peek::Array:
            return Shape::Array;
        default:
            return Shape::Other;
    }
}
inline Shape shape(Buf in) {
    switch (in.v->kind()) {
        case json::Kind::Null:
            return Shape::Null;
        case json::Kind::Object:
            return Shape::Object;
        case json::Kind::Array:
            return Shape::Array;
        default:
            return Shape::Other;
    }
}

// "invalid type: {found}, expected {expected}" for the value at the road.
inline Error invalid_type(Text in, std::string_view expected) {
    return in.lx->invalid_type(expected);
}
inline Error invalid_type(Buf in, std::string_view expected) {
    return Error(json::invalid_type(json::describe(*in.v), expected));
}

// An error that belongs to the value just read: positioned on the text road.
inline Error here(Text in, std::string msg) {
    return in.lx->error_here(msg);
}
inline Error here(Buf, std::string msg) {
    return Error(std::move(msg));
}

// ---- scalars --------------------------------------------------------------------------------

inline Result<bool> read_bool(Text in) {
    if (in.lx->peek() == json::Peek::True || in.lx->peek() == json::Peek::False) return in.lx->read_bool();
    return fail(invalid_type(in, "a boolean"));
}
inline Result<bool> read_bool(Buf in) {
    if (in.v->is_bool()) return in.v->as_bool();
    return fail(invalid_type(in, "a boolean"));
}

// Texts are read into `out` (the lexer's view is only valid until its next string).
inline Status read_string(Text in, std::string& out) {
    if (in.lx->peek() != json::Peek::String) return fail(invalid_type(in, "a string"));
    auto s = in.lx->read_string();
    if (!s) return fail(std::move(s).error());
    out.assign(s->data(), s->size());
    return {};
}
inline Status read_string(Buf in, std::string& out) {
    if (!in.v->is_string()) return fail(invalid_type(in, "a string"));
    out = in.v->as_string();
    return {};
}

// An unsigned integer of at most `max`, named `ty` ("u8", "u32", "u64") in messages.
inline Result<std::uint64_t> read_unsigned(Text in, std::uint64_t max, std::string_view ty) {
    if (in.lx->peek() != json::Peek::Number) return fail(invalid_type(in, ty));
    auto n = in.lx->read_number();
    if (!n) return fail(std::move(n).error());
    switch (n->cls) {
        case json::Number::Class::U64:
            if (n->u > max)
                return fail(in.lx->error_here(json::invalid_value(json::found_integer(n->u), ty)));
            return n->u;
        case json::Number::Class::I64:
            return fail(in.lx->error_here(json::invalid_value(json::found_integer(n->i), ty)));
        case json::Number::Class::F64: {
            auto d = json::number_to_f64(n->text);
            if (!d) return fail(in.lx->error_here(d.error().message));
            return fail(in.lx->error_here(json::invalid_type(json::found_float(*d), ty)));
        }
    }
    return fail(in.lx->error_here(json::invalid_type("number", ty)));
}
inline Result<std::uint64_t> read_unsigned(Buf in, std::uint64_t max, std::string_view ty) {
    switch (in.v->kind()) {
        case json::Kind::U64:
            if (in.v->as_u64() > max)
                return fail(json::invalid_value(json::found_integer(in.v->as_u64()), ty));
            return in.v->as_u64();
        case json::Kind::I64:
            return fail(json::invalid_value(json::found_integer(in.v->as_i64()), ty));
        default:
            return fail(invalid_type(in, ty));
    }
}

inline Result<double> read_f64(Text in) {
    if (in.lx->peek() != json::Peek::Number) return fail(invalid_type(in, "f64"));
    auto n = in.lx->read_number();
    if (!n) return fail(std::move(n).error());
    auto d = json::number_to_f64(n->text);
    if (!d) return fail(in.lx->error_here(d.error().message));
    return *d;
}
inline Result<double> read_f64(Buf in) {
    if (!in.v->is_number()) return fail(invalid_type(in, "f64"));
    return in.v->number_as_f64();
}

inline Result<float> read_f32(Text in) {
    if (in.lx->peek() != json::Peek::Number) return fail(invalid_type(in, "f32"));
    auto n = in.lx->read_number();
    if (!n) return fail(std::move(n).error());
    auto f = json::number_to_f32(n->text);
    if (!f) return fail(in.lx->error_here(f.error().message));
    return *f;
}
// Buffered numbers are already 64-bit; a 32-bit field takes the nearest 32-bit value. A value beyond
// the 32-bit range is refused as on the text road: an infinity would be written as null and could
// never be read back.
inline Result<float> read_f32(Buf in) {
    if (!in.v->is_number()) return fail(invalid_type(in, "f32"));
    const double d = in.v->number_as_f64();
    const auto f = static_cast<float>(d);
    if (std::isinf(f)) return fail(std::string(json::syntax::kNumberOutOfRange));
    return f;
}

// ---- nulls, skipping ------------------------------------------------------------------------

// Consumes a null at the road; false when the value is something else (left unread).
inline Result<bool> take_null(Text in) {
    if (in.lx->peek() != json::Peek::Null) return false;
    if (auto s = in.lx->read_null(); !s) return fail(std::move(s).error());
    return true;
}
inline Result<bool> take_null(Buf in) {
    return in.v->is_null();
}

inline Status skip(Text in) {
    return in.lx->skip_value();
}
inline Status skip(Buf) {
    return {};
}

// ---- objects and arrays -----------------------------------------------------------------------

// Walks the members of an object at the road (which must be an object).
class TextObject {
  public:
    explicit TextObject(Text in) : in_(in) {}
    Status begin() { return in_.lx->enter_object(); }
    // true with key and value road set; false at the closing brace.
    Result<bool> next(std::string_view& key, Text& value) {
        auto more = in_.lx->next_member(key);
        if (!more) return fail(std::move(more).error());
        value = in_;
        return *more;
    }
    Text road() const { return in_; }

  private:
    Text in_;
};

class BufObject {
  public:
    explicit BufObject(Buf in) : obj_(&in.v->as_object()) {}
    Status begin() { return {}; }
    Result<bool> next(std::string_view& key, Buf& value) {
        if (i_ >= obj_->size()) return false;
        const auto& m = obj_->members()[i_++];
        key = m.first;
        value = Buf{&m.second};
        return true;
    }

  private:
    const json::Object* obj_;
    std::size_t i_ = 0;
};

inline TextObject object_of(Text in) {
    return TextObject(in);
}
inline BufObject object_of(Buf in) {
    return BufObject(in);
}

class TextArray {
  public:
    explicit TextArray(Text in) : in_(in) {}
    Status begin() { return in_.lx->enter_array(); }
    // true with the element road set; false at the closing bracket.
    Result<bool> next(Text& value) {
        auto more = in_.lx->next_element();
        if (!more) return fail(std::move(more).error());
        value = in_;
        ++count_;
        return *more;
    }
    // After the last field of a fixed-size record: the closing bracket must follow.
    Status finish_exact(std::size_t) { return in_.lx->end_array_exact(); }
    std::size_t size_hint() const { return 0; }

  private:
    Text in_;
    std::size_t count_ = 0;
};

class BufArray {
  public:
    explicit BufArray(Buf in) : arr_(&in.v->as_array()) {}
    Status begin() { return {}; }
    Result<bool> next(Buf& value) {
        if (i_ >= arr_->size()) return false;
        value = Buf{&(*arr_)[i_++]};
        return true;
    }
    Status finish_exact(std::size_t fields) {
        if (arr_->size() > fields) {
            return fail(json::invalid_length(arr_->size(), json::elements_in_sequence(fields)));
        }
        return {};
    }
    std::size_t size_hint() const { return arr_->size(); }

  private:
    const json::Array* arr_;
    std::size_t i_ = 0;
};

inline TextArray array_of(Text in) {
    return TextArray(in);
}
inline BufArray array_of(Buf in) {
    return BufArray(in);
}

// ---- records ----------------------------------------------------------------------------------

struct Field {
    std::string_view key;
    bool required = false;           // missing from an object: "missing field"
    bool required_in_array = false;  // missing from the end of the array form: "invalid length"
};

// Reads a record given as an object (members in any order, unknown keys skipped, a repeated field
// refused, required fields checked after the closing brace in field order) or as an array of its
// fields in order. `read_field(index, road)` reads one field's value into the record under
// construction; fields never read keep the record's defaults.
template <class Road, class ReadField>
Status read_record(Road in, std::string_view struct_name, std::span<const Field> fields,
                   ReadField&& read_field) {
    const Shape sh = shape(in);
    if (sh == Shape::Object) {
        auto obj = object_of(in);
        if (auto s = obj.begin(); !s) return s;
        std::uint64_t seen = 0;  // records have at most 64 fields
        std::string_view key;
        Road value{};
        for (;;) {
            auto more = obj.next(key, value);
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            std::size_t idx = fields.size();
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key == key) {
                    idx = i;
                    break;
                }
            }
            if (idx == fields.size()) {
                if (auto s = skip(value); !s) return s;
                continue;
            }
            if (seen & (std::uint64_t{1} << idx))
                return fail(here(value, json::duplicate_field(fields[idx].key)));
            seen |= std::uint64_t{1} << idx;
            if (auto s = read_field(idx, value); !s) return s;
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].required && !(seen & (std::uint64_t{1} << i))) {
                return fail(here(in, json::missing_field(fields[i].key)));
            }
        }
        return {};
    }
    if (sh == Shape::Array) {
        auto arr = array_of(in);
        if (auto s = arr.begin(); !s) return s;
        Road value{};
        std::size_t i = 0;
        for (; i < fields.size(); ++i) {
            auto more = arr.next(value);
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            if (auto s = read_field(i, value); !s) return s;
        }
        if (i == fields.size()) return arr.finish_exact(fields.size());
        for (std::size_t j = i; j < fields.size(); ++j) {
            if (fields[j].required_in_array) {
                return fail(here(
                    in, json::invalid_length(j, json::struct_with_elements(
                                                    "struct " + std::string(struct_name), fields.size()))));
            }
        }
        return {};
    }
    return fail(invalid_type(in, "struct " + std::string(struct_name)));
}

// Reads a list (an array; anything else is "a sequence"), element by element.
template <class Road, class ReadElem>
Status read_list(Road in, ReadElem&& read_elem) {
    if (shape(in) != Shape::Array) return fail(invalid_type(in, "a sequence"));
    auto arr = array_of(in);
    if (auto s = arr.begin(); !s) return s;
    Road value{};
    for (;;) {
        auto more = arr.next(value);
        if (!more) return fail(std::move(more).error());
        if (!*more) return {};
        if (auto s = read_elem(value); !s) return s;
    }
}

}  // namespace vm::catalog::road
