/*
 * Keeps a JSON object as a flat list of key and value members, compares JSON values, and offers
 * the calls that turn text into a value and back. Members may be added out of order; a flag
 * records whether the list is strictly ascending by key, and lookups choose between binary search
 * and a plain scan by it. Sorting is put off until a keyed insert needs it. Reading goes through a
 * lexer, and printing sends a value through a writer into a string.
 */
#include <algorithm>
#include <cmath>
#include <json/lexer.hpp>
#include <json/value.hpp>
#include <json/writer.hpp>
#include <ostream>

namespace vm::json {

namespace {
bool key_less(const Object::Member& m, std::string_view k) {
    return std::string_view(m.first) < k;
}
}  // namespace

Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Leaves strictly ascending keys with one member per key, the last one added winning. That rests
// on both sorts being stable: b:1, a:2, b:3 becomes a:2, b:1, b:3, and the merge below then gives
// a:2, b:3.
void Object::sort_unique() {
    if (sorted_) return;
    const std::size_t n = members_.size();
    if (n <= 16) {
        // Stable insertion sort: small objects are the common case.
        for (std::size_t i = 1; i < n; ++i) {
            // The strict comparison leaves equal keys where they are, which keeps this sort
            // stable.
            if (!(members_[i].first < members_[i - 1].first)) continue;
            Member m = std::move(members_[i]);
            std::size_t j = i;
            while (j > 0 && m.first < members_[j - 1].first) {
                members_[j] = std::move(members_[j - 1]);
                --j;
            }
            members_[j] = std::move(m);
        }
    } else {
        std::stable_sort(members_.begin(), members_.end(),
                         [](const Member& a, const Member& b) { return a.first < b.first; });
    }
    // The first out members are the merged result. A repeated key overwrites the value of the last
    // kept member; the out != i test keeps a member from being moved onto itself.
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (out > 0 && members_[out - 1].first == members_[i].first)
            members_[out - 1].second = std::move(members_[i].second);
        else if (out != i)
            members_[out++] = std::move(members_[i]);
        else
            ++out;
    }
    members_.resize(out);
    sorted_ = true;
}

// The returned reference points into the member vector, so a later insertion or removal can
// invalidate it.
Value& Object::set(std::string key, Value v) {
    // Must come first: back() holds the greatest key, and lower_bound works, only on an ordered
    // list.
    sort_unique();
    // A key after every other one (members set in key order) goes on the end without a search.
    if (members_.empty() || members_.back().first < key)
        return members_.emplace_back(std::move(key), std::move(v)).second;
    auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), key_less);
    if (it != members_.end() && it->first == key) {
        it->second = std::move(v);
        return it->second;
    }
    it = members_.insert(it, Member(std::move(key), std::move(v)));
    return it->second;
}

// An equal key clears sorted_ too, so a set flag promises unique keys as well as order. Appending
// a, c, b clears it at b, and it stays clear until sort_unique() runs.
void Object::append(std::string key, Value v) {
    if (sorted_ && !members_.empty() && !(members_.back().first < key)) sorted_ = false;
    members_.emplace_back(std::move(key), std::move(v));
}

const Value* Object::find(std::string_view key) const {
    if (sorted_) {
        auto it = std::lower_bound(members_.begin(), members_.end(), key, key_less);
        if (it != members_.end() && it->first == key) return &it->second;
        return nullptr;
    }
    for (const auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    // Dropping const is allowed because this overload runs on a non-const object.
    return const_cast<Value*>(std::as_const(*this).find(key));
}

bool Object::erase(std::string_view key) {
    const auto n = members_.size();
    // Removes repeated members of the key as well. The rest keep their relative order, so sorted_
    // stays true if it was.
    std::erase_if(members_, [&](const Member& m) { return m.first == key; });
    return members_.size() != n;
}

bool operator==(const Object& a, const Object& b) {
    // Repeated members count towards the size, so they matter for equality.
    if (a.size() != b.size()) return false;
    if (a.sorted() && b.sorted()) {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a.members_[i].first != b.members_[i].first || !(a.members_[i].second == b.members_[i].second))
                return false;
        return true;
    }
    // In key order; members with one key (a buffered object may repeat a key) keep their document order.
    const auto by_key = [](const Object& o) {
        std::vector<const Object::Member*> v;
        v.reserve(o.members_.size());
        for (const auto& m : o.members_) v.push_back(&m);
        std::stable_sort(v.begin(), v.end(),
                         [](const auto* x, const auto* y) { return x->first < y->first; });
        return v;
    };
    // Sorting pointers leaves both operands untouched and copies no member. Appending b:1, a:2
    // equals a:2, b:1, but a:1, a:2 differs from a:2, a:1.
    const auto x = by_key(a), y = by_key(b);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (x[i]->first != y[i]->first || !(x[i]->second == y[i]->second)) return false;
    return true;
}

Value::Value(double d) noexcept {
    // JSON has no NaN or infinity, so v_ keeps its default for those.
    if (std::isfinite(d)) v_ = d;
}

double Value::number_as_f64() const {
    switch (kind()) {
        case Kind::U64:
            // Integers beyond 2^53 may round: 9007199254740993 becomes 9007199254740992.
            return static_cast<double>(as_u64());
        case Kind::I64:
            return static_cast<double>(as_i64());
        case Kind::F64:
            return as_f64();
        default:
            // The double is not the active alternative here, so std::get throws
            // std::bad_variant_access.
            return std::get<double>(v_);  // not a number: programming fault
    }
}

bool operator==(const Value& a, const Value& b) {
    const Kind ka = a.kind(), kb = b.kind();
    if (ka != kb) return false;  // u64 and i64 never hold the same value (i64 is negative only)
    switch (ka) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return a.as_bool() == b.as_bool();
        case Kind::U64:
            return a.as_u64() == b.as_u64();
        case Kind::I64:
            return a.as_i64() == b.as_i64();
        case Kind::F64:
            // Numeric comparison: -0.0 equals 0.0 although the two print differently.
            return a.as_f64() == b.as_f64();
        case Kind::String:
            return a.as_string() == b.as_string();
        case Kind::Array:
            return a.as_array() == b.as_array();
        case Kind::Object:
            return a.as_object() == b.as_object();
    }
    return false;
}

std::string describe(const Value& v) {
    switch (v.kind()) {
        case Kind::Null:
            return std::string(kFoundNull);
        case Kind::Bool:
            return found_bool(v.as_bool());
        case Kind::U64:
            return found_integer(v.as_u64());
        case Kind::I64:
            return found_integer(v.as_i64());
        case Kind::F64:
            return found_float(v.as_f64());
        case Kind::String:
            return found_string(v.as_string());
        case Kind::Array:
            return std::string(kFoundSequence);
        case Kind::Object:
            return std::string(kFoundMap);
    }
    return {};
}

Result<Value> parse(std::string_view text, ParseMode mode) {
    Lexer lex(text);
    auto v = lex.read_value(mode);
    if (!v) return v;
    // A value that was read is dropped when finish() reports an error, so success needs both
    // steps.
    if (auto st = lex.finish(); !st) return fail(std::move(st).error());
    return v;
}

std::string to_string(const Value& v) {
    std::string out;
    BufferSink sink(out);
    Writer<BufferSink> w(sink);
    write_value(w, v);
    return out;
}

std::string to_pretty_string(const Value& v) {
    std::string out;
    BufferSink sink(out);
    Writer<BufferSink> w(sink, Style::Indented);
    write_value(w, v);
    return out;
}

// GoogleTest finds this function by argument-dependent lookup and prints values as JSON in failed
// assertions.
void PrintTo(const Value& v, std::ostream* os) {
    *os << to_string(v);
}

}  // namespace vm::json
