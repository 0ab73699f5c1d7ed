// The library filter's JSON form, equality and debug text.
#include <base/utf8.hpp>
#include <catalog/filter.hpp>
#include <json/schema.hpp>

#include "schema.hpp"

namespace vm::catalog {
namespace {

using json::Road;
using json::Value;

// The parts of a record's debug text: "Name { a: 1, b: 2 }".
class DebugRecord {
  public:
    // The opening brace is written at once and the closing one only by done(), so the text is
    // unbalanced until then.
    explicit DebugRecord(std::string_view name) : out_(name) { out_ += " { "; }
    // Members appear in call order, and the returned reference lets calls chain. The value is
    // inserted as given, so quoting is up to the caller.
    DebugRecord& member(std::string_view name, std::string_view value) {
        if (!first_) out_ += ", ";
        first_ = false;
        out_ += name;
        out_ += ": ";
        out_ += value;
        return *this;
    }
    // Callable only on an rvalue because it moves the buffer out; the record is spent afterwards.
    std::string done() && { return std::move(out_) + " }"; }

  private:
    std::string out_;
    bool first_ = true;
};

// `show` runs only when a value is present and may return anything std::string can be built from,
// such as the plain literals used for `edited`. An optional holding false gives "Some(false)",
// which stays distinct from "None".
template <class T, class Fn>
std::string debug_optional(const std::optional<T>& v, Fn&& show) {
    if (!v) return "None";
    return "Some(" + std::string(show(*v)) + ")";
}

std::string debug_text_opt(const std::optional<std::string>& v) {
    return debug_optional(v, [](const std::string& s) { return base::debug_quoted(s); });
}

template <class T, class Fn>
std::string debug_list(const std::vector<T>& v, Fn&& show) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The separator goes before every element but the first: none gives "[]", two give "[a,
        // b]".
        if (i) out += ", ";
        out += show(v[i]);
    }
    return out + "]";
}

}  // namespace

bool operator==(const Filter& a, const Filter& b) {
    return json::equal(a, b);
}

// The member list is kept by hand, apart from the JSON schema, so a new field must be added in
// both places. Names here are the C++ ones (`rating_op`, not `ratingOp`), and empty lists and an
// absent rule set are shown although the schema marks them for omission.
std::string debug_text(const Filter& f) {
    auto quoted = [](const std::string& s) { return base::debug_quoted(s); };
    DebugRecord r("Filter");
    r.member("text", quoted(f.text))
        .member("rating", std::to_string(f.rating))
        .member("rating_op", debug_name(f.rating_op))
        .member("flag", debug_optional(f.flag, [](Flag v) { return debug_name(v); }))
        .member("label", debug_optional(f.label, [](ColorLabel v) { return debug_name(v); }))
        .member("only", debug_list(f.only, [](PhotoId id) { return debug_text(id); }))
        .member("labels", debug_list(f.labels, [](ColorLabel v) { return std::string(debug_name(v)); }))
        .member("kind", debug_optional(f.kind, [](MediaKind v) { return debug_name(v); }))
        .member("edited", debug_optional(f.edited, [](bool v) { return v ? "true" : "false"; }))
        .member("album", debug_optional(f.album, [](AlbumId id) { return debug_text(id); }))
        .member("deleted", f.deleted ? "true" : "false")
        .member("date", debug_text_opt(f.date))
        .member("library_folder", debug_text_opt(f.library_folder))
        .member("keyword", debug_text_opt(f.keyword))
        .member("person", debug_text_opt(f.person))
        .member("camera", debug_text_opt(f.camera))
        .member("lens", debug_text_opt(f.lens))
        .member("date_from", debug_text_opt(f.date_from))
        .member("date_to", debug_text_opt(f.date_to))
        .member("imported", debug_text_opt(f.imported))
        .member("imported_from", debug_text_opt(f.imported_from))
        .member("merged", debug_text_opt(f.merged))
        .member("folder", debug_text_opt(f.folder))
        .member("subfolders", f.subfolders ? "true" : "false")
        .member("rule_set", debug_optional(f.rule_set, [](const RuleSet& s) { return debug_text(s); }));
    return std::move(r).done();
}

// ---- entry points ----

void write(json::TokenWriter& w, const Filter& f) {
    // The `json::` qualifier matters: an unqualified call would pick this same overload and
    // recurse without end.
    json::write(w, f);
}
void write(json::TokenWriter& w, RatingOp op) {
    json::write(w, op);
}
std::string to_compact(const Filter& f) {
    return json::to_compact(f);
}
std::string to_indented(const Filter& f) {
    return json::to_indented(f);
}
Value to_value(const Filter& f) {
    return json::to_value(f);
}
Value to_value(RatingOp op) {
    return json::to_value(op);
}
void write_as_tree(json::TokenWriter& w, const Filter& f) {
    json::write_as_tree(w, f);
}

json::Result<Filter> read_filter(json::Lexer& lx) {
    return from_lexer<Filter>(lx);
}
json::Result<Filter> read_filter(const Value& buffered) {
    return from_road<Filter>(buffered, Road::Buffered);
}
// Takes the same parameter type as the buffered read_filter, so only the function name tells the
// two apart; the road passed on is what differs.
json::Result<Filter> filter_from_value(const Value& tree) {
    return from_road<Filter>(tree, Road::Tree);
}
json::Result<RatingOp> read_rating_op(json::Lexer& lx) {
    return from_lexer<RatingOp>(lx);
}
json::Result<RatingOp> rating_op_from_value(const Value& tree) {
    return from_road<RatingOp>(tree, Road::Tree);
}

}  // namespace vm::catalog

// Stands outside the namespace with the type's full name, and pairs with VM_JSON_COMPILED_RECORD
// for Filter in filter_schema.hpp.
VM_JSON_COMPILE_RECORD(vm::catalog::Filter)
