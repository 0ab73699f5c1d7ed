/*
 * Reads typed C++ values from JSON and writes them back, working through void pointers and tables
 * of functions and fields (TypeOps, RecordTable, TaggedTable). Shapes have paired readers: one
 * pulls from a Lexer and reports errors at a place in the text, the other takes an already built
 * Value plus a Road, which selects some messages and some looser rules. A tagged variant joins the
 * two, since its text is first collected into a Value and then handed to the tree reader. Output
 * is filled in place, so a failed read can leave it partly written. Tree readers may move strings
 * and subtrees out, so a Value should not be read twice.
 */
#include <fmt/format.h>

#include <json/schema.hpp>

namespace vm::json {

using namespace syntax;

// Called once the wanted elements have been read and more are left. For an array of 5 read into 3
// slots, both messages report length 5; on roads other than Tree the expectation is built from the
// 3 taken, while Tree uses a fixed wording.
std::string too_long_message(Road road, std::size_t length, std::size_t taken) {
    if (road == Road::Tree) return invalid_length(length, kFewerElements);
    return invalid_length(length, elements_in_sequence(taken));
}

namespace detail {

std::string array_of_length(std::size_t n) {
    return fmt::format("an array of length {}", n);
}

// The parts are joined with no separator, so the prefix must bring its own trailing space, as
// "struct variant " does.
std::string struct_desc(std::string_view prefix, std::string_view name) {
    std::string s(prefix);
    s += name;
    return s;
}

}  // namespace detail

// ---- scalars ------------------------------------------------------------------------------------

Status F64::read(Lexer& lex, double& out) const {
    // The token is checked before it is read, so a string or an object gives a type error that
    // names f64 rather than a failure to parse a number.
    if (lex.peek() != Peek::Number) return fail(lex.invalid_type("f64"));
    auto num = lex.read_number();
    if (!num) return fail(std::move(num).error());
    switch (num->cls) {
        // Whole numbers come already converted by the lexer. The cast rounds above 2^53:
        // 9007199254740993 becomes 9007199254740992.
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
    // Unlike F64, the digits are handed over for every number class, so a whole number does not
    // pass through an integer or a double first.
    auto f = number_to_f32(num->text);
    if (!f) return fail(lex.error_here(f.error().message));
    out = *f;
    return {};
}

// Integers are cast straight to float, not by way of double, so they are rounded once: 16777217
// becomes 16777216. A fraction is already held as a double in the tree and is narrowed here.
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
    // Moves the text out of the tree, so v no longer holds its string afterwards.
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
    // Takes the whole subtree whatever its kind, so this read cannot fail and the road plays no
    // part.
    out = std::move(v);
    return {};
}

namespace detail {

// Reports the result through u or i, with negative telling the caller which of the two was set;
// the other is left as it was. An I64 number is taken as negative, so it is tested against lo
// alone, and a U64 number against hi alone. With lo = -128 and hi = 127, 200 fails the upper test,
// and -5 passes through i with negative true.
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
    // A number of the F64 class is refused as an integer whatever its value. It is converted just
    // so that the message can show it, and if the conversion itself fails, that error is reported
    // instead.
    auto d = number_to_f64(num->text);
    if (!d) return fail(lex.error_here(d.error().message));
    return fail(lex.error_here(invalid_type(found_float(*d), name)));
}

// Keeps the same contract for u, i and negative as the Lexer overload. Errors here carry no
// position, and a floating-point value falls into the default case as a wrong type.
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

// Scans in order, so the first of two equal names wins. On a miss index keeps its old value, and
// callers must look at the result before using it.
bool find_word(std::span<const std::string_view> names, std::string_view word, std::size_t& index) {
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k] == word) {
            index = k;
            return true;
        }
    return false;
}

namespace {
bool find_name(std::span<const std::string_view> names, std::string_view name, std::size_t& index) {
    return find_word(names, name, index);
}
}  // namespace

// Accepts a bare "name" or {"name":null}. When data is given, the word at data->index carries a
// value and must be written {"name":value}. For names a and b with data on index 1, "a" and
// {"a":null} pass, while a bare "b" fails because its value is absent. index is set as soon as the
// name is known, so it may have changed even when the read then fails.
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
    // End of input and other unfit tokens get syntax messages here, where the tree overload
    // answers with a type error naming a string or a map.
    if (p == Peek::Eof) return fail(lex.error_peek(kEofValue));
    if (p != Peek::Object) return fail(lex.error_peek(kExpectedValue));
    // {"name":null}, or {"name":value} for the data word
    if (auto st = lex.enter_object(); !st) return st;
    // Looks at the byte after the brace by hand, so that an empty object, the end of input and an
    // unquoted key each get their own message. Past these tests a key must follow, which is why
    // the result of next_member is checked for an error but not for the end of the object.
    const int b = lex.peek_byte();
    if (b == '}') return fail(lex.error_peek(kExpectedValue));
    if (b < 0) return fail(lex.error_peek(kEofObject));
    if (b != '"') return fail(lex.error_peek(kKeyMustBeString));
    std::string_view key;
    auto more = lex.next_member(key);
    if (!more) return fail(std::move(more).error());
    // The name is looked up before its value is read, so an unknown name is reported ahead of a
    // bad value.
    if (!find_name(names, key, index)) return fail(lex.error_after_key(unknown_variant(key, names)));
    if (data && index == data->index) {
        if (auto st = data->read_text(lex, data->out); !st) return st;
    } else {
        if (lex.peek() != Peek::Null) return fail(lex.invalid_type("unit"));
        if (auto st = lex.read_null(); !st) return st;
    }
    // One member is the limit. In {"a":null,"b":null} the comma stands where the closing brace
    // must be, and the read fails there.
    const int c = lex.peek_byte();
    if (c < 0) return fail(lex.error_here(kEofObject));
    if (c != '}') return fail(lex.error_peek(kExpectedValue));
    auto end = lex.next_member(key);  // consumes the brace and gives the level back
    if (!end) return fail(std::move(end).error());
    return {};
}

// Tree counterpart of the Lexer overload, with the same two spellings and the same rule for the
// data word.
Status read_enum(Value& v, Road road, std::span<const std::string_view> names, std::size_t& index,
                 const EnumData* data) {
    if (v.is_string()) {
        if (!find_name(names, v.as_string(), index)) return fail(unknown_variant(v.as_string(), names));
        if (data && index == data->index) return fail(invalid_type(kUnitVariant, kNewtypeVariant));
        return {};
    }
    if (v.is_object()) {
        Object& o = v.as_object();
        // Refuses an empty object as well as one with several members, so taking begin() below is
        // valid.
        if (o.size() != 1) return fail(invalid_value(kFoundMap, "map with a single key"));
        auto& [key, val] = *o.begin();
        if (!find_name(names, key, index)) return fail(unknown_variant(key, names));
        if (data && index == data->index) return data->read_value(val, road, data->out);
        if (val.is_null()) return {};
        // On roads other than Tree an empty object also counts as no value: {"a":{}} passes on
        // Buffered but fails on Tree, which accepts null alone.
        if (road != Road::Tree && val.is_object() && val.as_object().empty()) return {};
        return fail(invalid_type(describe(val), "unit"));
    }
    return fail(invalid_type(describe(v), "string or map"));
}

// Turns an object key, already lexed as a number, into an unsigned id. A negative key is an
// invalid value and a key of the F64 class an invalid type; id is written on success alone.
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

// In a tree the key is a plain string, so it is lexed again here by a Lexer of its own and then
// held to the same rules as the overload above.
Status id_key(std::string_view key, std::uint64_t& id) {
    // Emptiness is tested first because key[0] must not be read on an empty view. A key that
    // starts with a space, a plus sign or a letter is turned away before the lexer sees it.
    if (key.empty() || !((key[0] >= '0' && key[0] <= '9') || key[0] == '-'))
        return fail(std::string(kKeyMustBeNumber));
    Lexer sub(key);
    auto num = sub.read_number();
    // Keeps the message alone: a position from this inner lexer would count from the start of the
    // key, not of the document.
    if (!num) return fail(std::move(num).error().message);
    // The number must fill the whole key. For 12x it ends at offset 2 while the size is 3, so the
    // key is refused.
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

// Finds the alternative by name or, on the Buffered road, by its number as well. With 3 names, 2
// selects the last and 3 is out of range. read_tagged_text passes Road::Text, so a number as its
// tag falls through to the type error.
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

// ---- records --------------------------------------------------------------------------------

namespace vm::json::detail {

namespace {

// The fields of one record met so far.
class Seen {
  public:
    // Clears just the words that n fields need: 70 fields clear 2 words, and the rest stay
    // uninitialised. So n must not exceed kMaxFields, and test and set must be given an index
    // below n.
    explicit Seen(std::size_t n) {
        for (std::size_t w = 0; w < (n + 63) / 64; ++w) words_[w] = 0;
    }
    // Field 70 is bit 6 of word 1: 70 / 64 = 1 and 70 % 64 = 6.
    bool test(std::size_t i) const { return (words_[i / 64] >> (i % 64)) & 1U; }
    void set(std::size_t i) { words_[i / 64] |= std::uint64_t{1} << (i % 64); }

  private:
    std::uint64_t words_[kMaxFields / 64];
};

// Keys are short: a byte loop beats a call to memcmp.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The first field, in declaration order, required in the object form and not met.
Status check_required(const RecordTable& t, const Seen& seen) {
    for (std::size_t i = 0; i < t.size; ++i)
        if (t.fields[i].required_in_object && !seen.test(i)) return fail(missing_field(t.fields[i].key));
    return {};
}

// The accessor in the table takes a mutable pointer, hence the const_cast. Callers hand the result
// to to_value and equal, on records they hold as const, so nothing may write through it.
void* field_at(const FieldDesc& f, const void* record) {
    return f.at(const_cast<void*>(record));
}

}  // namespace

// Reads a record from an object by key or from an array by position in declaration order. Unknown
// keys are ignored. A non-empty name replaces the table's own name in messages, which lets a
// variant report the alternative's name. The output is reset after the kind of v is known to fit,
// so a value of the wrong kind leaves it untouched.
Status read_record_value(Value& v, Road road, void* out, const RecordTable& t, std::string_view prefix,
                         std::string_view name) {
    if (name.empty()) name = t.name;
    const std::size_t n = t.size;
    if (v.is_object()) {
        Object& obj = v.as_object();
        t.reset(out);
        Seen seen(n);
        if (obj.sorted()) {
            // Keys sorted and unique on both sides: one merge walk over the record's sorted keys
            // replaces a lookup per key, and no key can repeat.
            std::size_t j = 0, met = 0;
            for (auto& member : obj) {
                const std::string_view key = member.first;
                // j never moves back. For sorted fields a, c, d and keys b, c: key b steps past a
                // and stops at c, because b is less than c; key c then matches at the same j.
                while (j < n) {
                    const KeyIndex& k = t.sorted[j];
                    if (same_key(k.key, key)) {
                        ++j;
                        const FieldDesc& f = t.fields[k.field];
                        seen.set(k.field);
                        ++met;
                        if (auto st = f.ops->read_value(member.second, road, f.at(out)); !st) return st;
                        break;
                    }
                    if (key < k.key) break;  // not a field of this record
                    ++j;
                }
                if (j == n) break;  // every later key is unknown
            }
            if (met == n) return {};  // every field met
            return check_required(t, seen);
        }
        // Unsorted members may repeat, so each key is looked up and checked against seen. A
        // repeated key that names no field is ignored like other unknown keys.
        std::size_t met = 0;
        for (auto& member : obj) {
            const std::string& key = member.first;
            const int idx = find_field(t, key);
            if (idx < 0) continue;
            const auto i = static_cast<std::size_t>(idx);
            if (seen.test(i)) return fail(duplicate_field(key));
            seen.set(i);
            ++met;
            const FieldDesc& f = t.fields[i];
            if (auto st = f.ops->read_value(member.second, road, f.at(out)); !st) return st;
        }
        if (met == n) return {};  // every field met
        return check_required(t, seen);
    }
    if (v.is_array()) {
        Array& a = v.as_array();
        t.reset(out);
        // Runs over the fields rather than the elements, so it goes on past the end of a short
        // array to find a required field. With 2 elements, an optional third field and a required
        // fourth, the failure is reported with length 3, the position of that fourth field.
        for (std::size_t i = 0; i < n; ++i) {
            const FieldDesc& f = t.fields[i];
            if (i < a.size()) {
                if (auto st = f.ops->read_value(a[i], road, f.at(out)); !st) return st;
            } else if (f.required_in_array) {
                return fail(invalid_length(i, struct_with_elements(struct_desc(prefix, name), n)));
            }
        }
        // Surplus elements are checked last, so an error in one of the fields is reported ahead of
        // the excess length.
        if (a.size() > n) return fail(too_long_message(road, a.size(), n));
        return {};
    }
    return fail(invalid_type(describe(v), struct_desc(prefix, name)));
}

// Returns the field's index in declaration order, or -1 if there is none. Tables above kScan
// fields are searched through t.sorted, which must be in byte order of the keys; otherwise
// existing fields would be missed.
int find_field(const RecordTable& t, std::string_view key) {
    constexpr std::size_t kScan = 8;  // small records: a scan beats the search
    if (t.size <= kScan) {
        for (std::size_t i = 0; i < t.size; ++i)
            if (same_key(t.fields[i].key, key)) return static_cast<int>(i);
        return -1;
    }
    std::size_t lo = 0, hi = t.size;
    // Keys before lo are less than the wanted one, and keys from hi on are not. With 10 keys and
    // the match at position 7, mid takes 5, 8, 7 and 6, and lo ends at 7.
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (t.sorted[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The search ends at the first key not less than the wanted one, which may be a different key
    // or the end of the table, so equality is still tested. The sorted position is then mapped
    // back to the declaration index.
    if (lo < t.size && same_key(t.sorted[lo].key, key)) return static_cast<int>(t.sorted[lo].field);
    return -1;
}

// Writes members without the braces, so that write_tagged can put its tag into the same object. An
// empty except_key leaves nothing out.
void write_members(TokenWriter& w, const void* r, const RecordTable& t, std::string_view except_key) {
    for (std::size_t i = 0; i < t.size; ++i) {
        const FieldDesc& f = t.fields[i];
        if (!except_key.empty() && f.key == except_key) continue;
        // A field with no omitted function is always written; otherwise the function decides from
        // the whole record.
        if (f.omitted && f.omitted(r)) continue;
        if (f.plain_key)
            w.plain_key(f.key);
        else
            w.key(f.key);
        f.write(w, r);
    }
}

void write_record(TokenWriter& w, const void* r, const RecordTable& t) {
    w.begin_object();
    write_members(w, r, t);
    w.end_object();
}

// Adds to whatever o already holds and does not clear it. Omitted fields leave no entry at all,
// not a null.
void set_members(Object& o, const void* r, const RecordTable& t) {
    // Set in the keys' byte order, so that on a fresh object each member goes on the end.
    o.reserve(o.size() + t.size);
    for (std::size_t j = 0; j < t.size; ++j) {
        const FieldDesc& f = t.fields[t.sorted[j].field];
        if (f.omitted && f.omitted(r)) continue;
        o.set(std::string(f.key), f.ops->to_value(field_at(f, r)));
    }
}

Value record_to_value(const void* r, const RecordTable& t) {
    Value o = Value::object();
    set_members(o.as_object(), r, t);
    return o;
}

// Gives the members in key order without building the outer object. A record declared as b, a is
// written b, a by write_record and a, b here.
void write_record_as_tree(TokenWriter& w, const void* r, const RecordTable& t) {
    // The members in the keys' byte order, as set_members sets them, each written as its own tree.
    w.begin_object();
    for (std::size_t j = 0; j < t.size; ++j) {
        const FieldDesc& f = t.fields[t.sorted[j].field];
        if (f.omitted && f.omitted(r)) continue;
        if (f.plain_key)
            w.plain_key(f.key);
        else
            w.key(f.key);
        write_value(w, f.ops->to_value(field_at(f, r)));
    }
    w.end_object();
}

// Compares each field, including those that omitted would leave out of the written text, and stops
// at the first difference.
bool equal_members(const void* a, const void* b, const RecordTable& t) {
    for (std::size_t i = 0; i < t.size; ++i) {
        const FieldDesc& f = t.fields[i];
        if (!f.ops->equal(field_at(f, a), field_at(f, b))) return false;
    }
    return true;
}

// Follows the rules of read_record_value, but straight from the text: no tree is built for the
// record, and errors are placed at the key or just before the closing bracket.
Status read_record_text(Lexer& lex, void* out, const RecordTable& t, std::string_view prefix) {
    const std::size_t n = t.size;
    const Peek p = lex.peek();
    if (p == Peek::Object) {
        if (auto st = lex.enter_object(); !st) return st;
        t.reset(out);
        Seen seen(n);
        std::size_t met = 0;
        std::size_t next = 0;  // written text holds the fields in declaration order: try that one first
        std::string_view key;
        for (;;) {
            auto more = lex.next_member(key);
            if (!more) return fail(std::move(more).error());
            if (!*more) break;
            // The guess follows the last field met. For fields a, b, c, d and text a, c, d: a hits
            // at 0, c misses at 1 and is looked up as 2, which makes the next guess 3, and d hits.
            // An unknown key leaves the guess as it was.
            std::size_t i = next;
            if (i >= n || !same_key(t.fields[i].key, key)) {
                const int idx = find_field(t, key);
                if (idx < 0) {
                    // The value of an unknown key must still be consumed, or the lexer would not
                    // stand at the next member.
                    if (auto st = lex.skip_value(); !st) return st;
                    continue;
                }
                i = static_cast<std::size_t>(idx);
            }
            // Needed after a right guess too. With fields a, b and text b, a, b, the last key
            // matches the guess 1, yet that field was already met.
            if (seen.test(i)) return fail(lex.error_after_key(duplicate_field(key)));
            seen.set(i);
            ++met;
            next = i + 1;
            const FieldDesc& f = t.fields[i];
            if (auto st = f.ops->read_text(lex, f.at(out)); !st) return st;
        }
        if (met == n) return {};  // every field met
        for (std::size_t i = 0; i < n; ++i)
            if (t.fields[i].required_in_object && !seen.test(i))
                return fail(lex.error_before_close(missing_field(t.fields[i].key)));
        return {};
    }
    if (p == Peek::Array) {
        if (auto st = lex.enter_array(); !st) return st;
        t.reset(out);
        for (std::size_t i = 0; i < n; ++i) {
            auto more = lex.next_element();
            if (!more) return fail(std::move(more).error());
            if (*more) {
                const FieldDesc& f = t.fields[i];
                if (auto st = f.ops->read_text(lex, f.at(out)); !st) return st;
                continue;
            }
            // The array has ended: the first required field left fails.
            for (std::size_t j = i; j < n; ++j)
                if (t.fields[j].required_in_array)
                    return fail(lex.error_before_close(
                        invalid_length(j, struct_with_elements(struct_desc(prefix, t.name), n))));
            return {};
        }
        // All n fields are filled, so the array must end here. For a record with no fields this is
        // the first look inside the brackets.
        return lex.end_array_exact();
    }
    return fail(lex.invalid_type(struct_desc(prefix, t.name)));
}

// ---- tagged variants ------------------------------------------------------------------------

namespace {
// Makes the chosen alternative the live one in out and reads body into its storage. The road is
// Buffered from here down, whatever road the caller came by, so the looser rules for units and
// tags apply to nested values. An object body still contains the tag member, which the record
// reader passes over as an unknown key.
Status read_alternative(std::size_t index, Value& body, void* out, const TaggedTable& t) {
    const Alternative& alt = t.alternatives[index];
    return read_record_value(body, Road::Buffered, alt.emplace(out), *alt.table, "struct variant ",
                             t.message_names[index]);
}
}  // namespace

// The tag comes first and the fields follow in the same object, not nested: {"tag":"name","x":1}.
void write_tagged(TokenWriter& w, const void* v, const TaggedTable& t) {
    const std::size_t i = t.index(v);
    w.begin_object();
    w.key(t.tag);
    w.string(t.names[i]);
    write_members(w, t.alternatives[i].get(v), *t.alternatives[i].table);
    w.end_object();
}

Value tagged_to_value(const void* v, const TaggedTable& t) {
    const std::size_t i = t.index(v);
    Value o = Value::object();
    set_members(o.as_object(), t.alternatives[i].get(v), *t.alternatives[i].table);
    // The tag is set after the members, whereas write_tagged writes it ahead of them.
    o.set(std::string(t.tag), Value(t.names[i]));
    return o;
}

Status read_tagged_text(Lexer& lex, void* out, const TaggedTable& t) {
    const Peek p = lex.peek();
    if (p == Peek::Eof || p == Peek::Other) return fail(lex.invalid_type(""));
    // The tag may stand anywhere in the object, and the fields cannot be read until it is known,
    // so the whole value is collected first.
    auto collected = lex.read_value(ParseMode::Buffered);
    if (!collected) return fail(std::move(collected).error());
    auto st = read_tagged_value(*collected, Road::Text, out, t);
    // Errors from the tree reader have no position. The lexer adds one, at a time when it has
    // already read the whole value.
    if (!st) return fail(lex.with_position(std::move(st).error()));
    return {};
}

// Settles the alternative first and touches out after that, so a missing, repeated or unknown tag
// leaves out as it was.
Status read_tagged_value(Value& v, Road road, void* out, const TaggedTable& t) {
    const std::span<const std::string_view> names(t.names, t.size);
    std::size_t index = 0;
    if (v.is_object()) {
        // The first tag is read as soon as it is met (an unknown one fails before a repeat is
        // seen); a second tag key is a duplicate.
        bool found = false;
        for (auto& [k, e] : v.as_object()) {
            if (k != t.tag) continue;
            if (found) return fail(duplicate_field(t.tag));
            if (auto st = read_tag(e, road, names, index); !st) return st;
            found = true;
        }
        if (!found) return fail(missing_field(t.tag));
        return read_alternative(index, v, out, t);
    }
    if (v.is_array()) {
        Array& a = v.as_array();
        if (a.empty()) return fail(missing_field(t.tag));
        if (auto st = read_tag(a[0], road, names, index); !st) return st;
        // In the array form the first element is the tag and the others are fields by position:
        // ["name",1,2] reads [1,2] into the record. Lengths in later messages therefore do not
        // count the tag. The elements are moved, so the source array is spent.
        Value rest = Value::array();
        rest.as_array().reserve(a.size() - 1);
        for (std::size_t i = 1; i < a.size(); ++i) rest.push_back(std::move(a[i]));
        return read_alternative(index, rest, out, t);
    }
    return fail(invalid_type(describe(v), std::string("internally tagged enum ").append(t.name)));
}

bool tagged_equal(const void* a, const void* b, const TaggedTable& t) {
    const std::size_t i = t.index(a);
    // Must come before the accessors, because the same alternative's get is applied to both values
    // below.
    if (i != t.index(b)) return false;
    const Alternative& alt = t.alternatives[i];
    return equal_members(alt.get(a), alt.get(b), *alt.table);
}

// ---- entry points ---------------------------------------------------------------------------

std::string to_compact(const void* v, const TypeOps& ops) {
    std::string out;
    {
        // The inner scope destroys the writer and then the sink before out is returned, so output
        // either may hold back until destruction is in the string by then.
        BufferSink sink(out);
        TokenWriter w(sink);
        ops.write(w, v);
    }
    return out;
}

std::string to_indented(const void* v, const TypeOps& ops) {
    std::string out;
    {
        BufferSink sink(out);
        TokenWriter w(sink, Style::Indented);
        ops.write(w, v);
    }
    return out;
}

// Hashes the output of the same writer, in the same default style, as to_compact, without building
// the string. The hash thus follows the written form: a field left out of the text does not affect
// it.
std::uint64_t hash64(const void* v, const TypeOps& ops) {
    FnvSink sink;
    {
        TokenWriter w(sink);
        ops.write(w, v);
    }
    return sink.hash();
}

Status from_text(std::string_view text, void* out, const TypeOps& ops) {
    Lexer lex(text);
    if (auto st = ops.read_text(lex, out); !st) return st;
    // Reading the value does not by itself account for the rest of the text; finish decides on
    // that. When it fails, out has already been filled.
    return lex.finish();
}

}  // namespace vm::json::detail

// ---- lists and fixed arrays -----------------------------------------------------------------

namespace vm::json::detail {

namespace {
// stride is in bytes, hence the char pointer: element 3 at stride 8 starts 24 bytes in.
const void* at(const void* data, std::size_t i, std::size_t stride) {
    return static_cast<const char*>(data) + i * stride;
}
void* at(void* data, std::size_t i, std::size_t stride) {
    return static_cast<char*>(data) + i * stride;
}
}  // namespace

// Writes the elements alone; the caller must open and close the array around them.
void write_run(TokenWriter& w, const void* data, std::size_t n, std::size_t stride, const TypeOps& elem) {
    for (std::size_t i = 0; i < n; ++i) elem.write(w, at(data, i, stride));
}

Value run_to_value(const void* data, std::size_t n, std::size_t stride, const TypeOps& elem) {
    Array a;
    a.reserve(n);
    for (std::size_t i = 0; i < n; ++i) a.push_back(elem.to_value(at(data, i, stride)));
    return Value(std::move(a));
}

// One n serves both runs, so a caller with lists of varying length must compare the lengths first.
bool run_equal(const void* a, const void* b, std::size_t n, std::size_t stride, const TypeOps& elem) {
    for (std::size_t i = 0; i < n; ++i)
        if (!elem.equal(at(a, i, stride), at(b, i, stride))) return false;
    return true;
}

// Keeps at most cap elements. More is not an error: with cap 3, [1,2,3,4,5] gives three elements,
// and the other two are skipped as text, though a failure while skipping them still fails the
// read.
Status read_list(Lexer& lex, void* vec, const VectorOps& vops, const TypeOps& elem, std::size_t cap,
                 std::string_view expecting) {
    if (lex.peek() != Peek::Array) return fail(lex.invalid_type(expecting));
    if (auto st = lex.enter_array(); !st) return st;
    vops.clear(vec);
    std::size_t n = 0;
    for (;;) {
        auto more = lex.next_element();
        if (!more) return fail(std::move(more).error());
        if (!*more) return {};
        if (n >= cap) {
            if (auto st = lex.skip_value(); !st) return st;
            continue;
        }
        // Read in place: on failure the caller drops the whole list.
        ++n;
        // The slot is filled before the next one is added, since growing the vector may move its
        // elements and leave earlier pointers dangling.
        if (auto st = elem.read_text(lex, vops.emplace_back(vec)); !st) return st;
    }
}

// Applies the same cap as the Lexer overload, but surplus elements are not looked at, as the tree
// is already parsed.
Status read_list(Value& v, Road road, void* vec, const VectorOps& vops, const TypeOps& elem, std::size_t cap,
                 std::string_view expecting) {
    if (!v.is_array()) return fail(invalid_type(describe(v), expecting));
    Array& a = v.as_array();
    vops.clear(vec);
    // Reserve no more than 1 MiB ahead of what is read.
    const std::size_t max_reserve = (std::size_t{1} << 20) / (vops.stride ? vops.stride : 1);
    std::size_t reserve = a.size() < cap ? a.size() : cap;
    if (reserve > max_reserve) reserve = max_reserve;
    vops.reserve(vec, reserve);
    std::size_t n = 0;
    for (Value& ev : a) {
        if (n >= cap) break;
        ++n;
        if (auto st = elem.read_value(ev, road, vops.emplace_back(vec)); !st) return st;
    }
    return {};
}

// Needs exactly n elements. If [1,2] is read with n = 3, the failure reports length 2, and the
// first two slots have already been overwritten.
Status read_fixed(Lexer& lex, void* data, std::size_t n, std::size_t stride, const TypeOps& elem) {
    if (lex.peek() != Peek::Array) return fail(lex.invalid_type(array_of_length(n)));
    if (auto st = lex.enter_array(); !st) return st;
    for (std::size_t i = 0; i < n; ++i) {
        auto more = lex.next_element();
        if (!more) return fail(std::move(more).error());
        if (!*more) return fail(lex.error_before_close(invalid_length(i, array_of_length(n))));
        if (auto st = elem.read_text(lex, at(data, i, stride)); !st) return st;
    }
    return lex.end_array_exact();
}

Status read_fixed(Value& v, Road road, void* data, std::size_t n, std::size_t stride, const TypeOps& elem) {
    if (!v.is_array()) return fail(invalid_type(describe(v), array_of_length(n)));
    Array& a = v.as_array();
    // The size is known beforehand here, so a short array fails before any slot is written, unlike
    // in the Lexer overload. An array that is too long fails after its first n elements have been
    // read.
    if (a.size() < n) return fail(invalid_length(a.size(), array_of_length(n)));
    for (std::size_t i = 0; i < n; ++i)
        if (auto st = elem.read_value(a[i], road, at(data, i, stride)); !st) return st;
    if (a.size() > n) return fail(too_long_message(road, a.size(), n));
    return {};
}

}  // namespace vm::json::detail

// ---- the common member types, compiled once ----------------------------------------------------

namespace vm::json {

// Each table ties a codec to one exact C++ type. The functions take void pointers, so a table must
// be paired with a member of precisely that type; nothing at run time would notice a mismatch.
const TypeOps kOpsF64 = codec_ops<F64, double>;
const TypeOps kOpsF32 = codec_ops<F32, float>;
const TypeOps kOpsBool = codec_ops<Bool, bool>;
const TypeOps kOpsStr = codec_ops<Str, std::string>;
const TypeOps kOpsAny = codec_ops<Any, Value>;
const TypeOps kOpsU8 = codec_ops<Int<std::uint8_t>, std::uint8_t>;
const TypeOps kOpsU16 = codec_ops<Int<std::uint16_t>, std::uint16_t>;
const TypeOps kOpsU32 = codec_ops<Int<std::uint32_t>, std::uint32_t>;
const TypeOps kOpsU64 = codec_ops<Int<std::uint64_t>, std::uint64_t>;
const TypeOps kOpsI8 = codec_ops<Int<std::int8_t>, std::int8_t>;
const TypeOps kOpsI16 = codec_ops<Int<std::int16_t>, std::int16_t>;
const TypeOps kOpsI32 = codec_ops<Int<std::int32_t>, std::int32_t>;
const TypeOps kOpsI64 = codec_ops<Int<std::int64_t>, std::int64_t>;
// The optional tables take a std::optional of the codec's type. Among the integers they cover just
// the unsigned 32-bit and 64-bit ones, as do the list tables below, which work on std::vector.
const TypeOps kOpsOptF64 = codec_ops<Opt<F64>, std::optional<double>>;
const TypeOps kOpsOptF32 = codec_ops<Opt<F32>, std::optional<float>>;
const TypeOps kOpsOptBool = codec_ops<Opt<Bool>, std::optional<bool>>;
const TypeOps kOpsOptStr = codec_ops<Opt<Str>, std::optional<std::string>>;
const TypeOps kOpsOptU32 = codec_ops<Opt<Int<std::uint32_t>>, std::optional<std::uint32_t>>;
const TypeOps kOpsOptU64 = codec_ops<Opt<Int<std::uint64_t>>, std::optional<std::uint64_t>>;
const TypeOps kOpsListF64 = codec_ops<List<F64>, std::vector<double>>;
const TypeOps kOpsListF32 = codec_ops<List<F32>, std::vector<float>>;
const TypeOps kOpsListStr = codec_ops<List<Str>, std::vector<std::string>>;
const TypeOps kOpsListU32 = codec_ops<List<Int<std::uint32_t>>, std::vector<std::uint32_t>>;
const TypeOps kOpsListU64 = codec_ops<List<Int<std::uint64_t>>, std::vector<std::uint64_t>>;

}  // namespace vm::json
