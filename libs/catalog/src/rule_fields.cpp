// The rule field and operator tables, rule-set validation and the one-line description.
#include <base/utf8.hpp>
#include <catalog/rule_fields.hpp>
#include <catalog/rules.hpp>
#include <json/value.hpp>

namespace vm::catalog {
namespace {

using Tag = FieldKind::Tag;

// Fixed tables name the fields a rule may test, the kind of value each takes and the operators
// each kind allows; the functions use them to check rule sets and put them into words. A lookup
// goes from a field name to its row, from the row's kind tag to an operator list, then to the
// operator's row. Checking and describing both walk nested groups recursively through these
// lookups. An unknown name is reported by the check, while the description falls back to the raw
// name. The tables are constants with static storage, so pointers and spans into them stay valid
// for the whole run.
constexpr std::array<std::string_view, 3> kFlagOptions{"pick", "reject", "none"};
constexpr std::array<std::string_view, 6> kLabelOptions{"red", "yellow", "green", "blue", "purple", "none"};
constexpr std::array<std::string_view, 3> kKindOptions{"image", "raw", "video"};
constexpr std::array<std::string_view, 3> kCopyrightOptions{"copyrighted", "publicDomain", "unknown"};

// The second member is the list of allowed choices, so it stays empty for kinds other than Choice.
constexpr FieldKind kText{Tag::Text, {}};
constexpr FieldKind kKeywords{Tag::Keywords, {}};
constexpr FieldKind kNumber{Tag::Number, {}};
constexpr FieldKind kDate{Tag::Date, {}};
constexpr FieldKind kBool{Tag::Bool, {}};

// The first text is the key, matched exactly and with case against a rule's field; the second is
// the wording for people. The array size must grow with each added row, or the extra initialiser
// will not compile.
constexpr std::array<FieldRow, 30> kFields{{
    {"rating", "Rating", kNumber},
    {"flag", "Pick Flag", FieldKind{Tag::Choice, kFlagOptions}},
    {"label", "Color Label", FieldKind{Tag::Choice, kLabelOptions}},
    {"kind", "File Type", FieldKind{Tag::Choice, kKindOptions}},
    {"edited", "Has Edits", kBool},
    {"keywords", "Keywords", kKeywords},
    {"text", "Any Searchable Text", kText},
    {"fileName", "Filename", kText},
    {"filePath", "File Path", kText},
    {"format", "File Format", kText},
    {"title", "Title", kText},
    {"caption", "Caption", kText},
    {"camera", "Camera", kText},
    {"lens", "Lens", kText},
    {"location", "Location", kText},
    {"creator", "Creator", kText},
    {"copyright", "Copyright", kText},
    {"copyrightStatus", "Copyright Status", FieldKind{Tag::Choice, kCopyrightOptions}},
    {"captureDate", "Capture Date", kDate},
    {"importDate", "Import Date", kDate},
    {"editDate", "Edit Date", kDate},
    {"iso", "ISO Speed", kNumber},
    {"aperture", "Aperture", kNumber},
    {"focalLength", "Focal Length", kNumber},
    {"megapixels", "Megapixels", kNumber},
    {"hasGps", "Has GPS", kBool},
    {"virtualCopy", "Virtual Copy", kBool},
    {"album", "Album", kNumber},
    {"sharpness", "Focus (assisted culling)", kNumber},
    {"bestOfGroup", "Best of Similar Shots", kBool},
}};

// Each row pairs the name stored in a rule with the words that follow the field label in a
// description.
constexpr std::array<OperatorRow, 8> kTextOps{{{"contains", "contains"},
                                               {"notContains", "doesn't contain"},
                                               {"is", "is"},
                                               {"isNot", "isn't"},
                                               {"startsWith", "starts with"},
                                               {"endsWith", "ends with"},
                                               {"isEmpty", "is empty"},
                                               {"isNotEmpty", "isn't empty"}}};
// The wording is plural where the label needs it, giving "keywords are empty". There is no isNot
// or endsWith for this kind, so a rule using either is reported as a problem.
constexpr std::array<OperatorRow, 6> kKeywordOps{{{"contains", "contains"},
                                                  {"notContains", "doesn't contain"},
                                                  {"is", "is"},
                                                  {"startsWith", "starts with"},
                                                  {"isEmpty", "are empty"},
                                                  {"isNotEmpty", "aren't empty"}}};
constexpr std::array<OperatorRow, 7> kNumberOps{{{"is", "is"},
                                                 {"isNot", "isn't"},
                                                 {"gte", "is \u2265"},
                                                 {"lte", "is \u2264"},
                                                 {"gt", "is >"},
                                                 {"lt", "is <"},
                                                 {"between", "is between"}}};
// For inLast and notInLast the description expects an object value: n 30 with unit "days" reads
// "capture date is in the last 30 days".
constexpr std::array<OperatorRow, 7> kDateOps{{{"is", "is"},
                                               {"after", "is after"},
                                               {"before", "is before"},
                                               {"between", "is between"},
                                               {"inLast", "is in the last"},
                                               {"notInLast", "isn't in the last"},
                                               {"isEmpty", "is unknown"}}};
constexpr std::array<OperatorRow, 2> kChoiceOps{{{"is", "is"}, {"isNot", "isn't"}}};
constexpr std::array<OperatorRow, 1> kBoolOps{{{"is", "is"}}};

// Operators are judged by the field's kind, so the same name can be valid for one field and null
// for another: "contains" is found for title but not for rating. The returned pointer outlives the
// span, which only views a static table.
const OperatorRow* operator_row(const FieldRow& field, std::string_view op) {
    for (const OperatorRow& row : rules::operators(field.kind.tag))
        if (row.name == op) return &row;
    return nullptr;
}

// Appends messages depth first, in rule order, looking at field and operator names but not at
// values. An empty group adds nothing.
void collect_problems(const RuleSet& set, std::vector<std::string>& out) {
    for (const Rule& rule : set.rules) {
        if (const Rule::Group* g = rule.as_group()) {
            collect_problems(g->group, out);
            continue;
        }
        // A rule is either a group or a field, so once as_group() has returned null this
        // dereference is valid.
        const Rule::Field& f = *rule.as_field();
        const FieldRow* row = rules::field_row(f.field);
        if (!row) {
            out.push_back("unknown field `" + f.field + "`");
        } else if (!operator_row(*row, f.op)) {
            out.push_back("`" + f.field + "` has no operator `" + f.op + "`");
        }
    }
}

// A JSON value in a description: a text as itself, anything else in its compact form.
std::string element_text(const json::Value& v) {
    return v.is_string() ? v.as_string() : json::to_string(v);
}

// Null gives empty text, which suits operators such as isEmpty. An array is joined with en dashes,
// so a between value of 2 and 4 reads "2 – 4".
std::string value_description(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null:
            return {};
        case json::Kind::String:
            return v.as_string();
        case json::Kind::Array: {
            std::string out;
            bool first = true;
            for (const json::Value& e : v.as_array()) {
                if (!first) out += " \u2013 ";
                first = false;
                out += element_text(e);
            }
            return out;
        }
        case json::Kind::Object: {
            const json::Value* n = v.find("n");
            const json::Value* unit = v.find("unit");
            std::string out = n ? json::to_string(*n) : std::string();
            out += ' ';
            // A missing or non-text unit reads as days.
            out += unit && unit->is_string() ? unit->as_string() : std::string("days");
            return out;
        }
        default:
            return json::to_string(v);
    }
}

// Builds label, operator and value in that order: rating, gte, 3 becomes "rating is ≥ 3". A nested
// group is wrapped in parentheses so its own joining words stay apart from the outer ones.
std::string describe_rule(const Rule& rule) {
    if (const Rule::Group* g = rule.as_group()) return "(" + g->group.describe() + ")";
    const Rule::Field& f = *rule.as_field();
    const FieldRow* row = rules::field_row(f.field);
    // Without a known field there is no kind to look up, so the operator is then shown by its raw
    // name too.
    const OperatorRow* op = row ? operator_row(*row, f.op) : nullptr;
    // Lowercasing happens before the operator and value are added, so text typed by the user keeps
    // its case.
    std::string out = base::to_lower(row ? row->label : std::string_view(f.field));
    out += ' ';
    out += op ? op->label : std::string_view(f.op);
    out += ' ';
    out += value_description(f.value);
    // An empty value leaves a space after the operator; trimming removes it, so "title is empty"
    // ends cleanly.
    return std::string(base::trim(out));
}

}  // namespace

namespace rules {

std::span<const FieldRow> field_table() {
    return kFields;
}

const FieldRow* field_row(std::string_view name) {
    for (const FieldRow& row : kFields)
        if (row.name == name) return &row;
    return nullptr;
}

std::optional<FieldKind> field_kind(std::string_view name) {
    if (const FieldRow* row = field_row(name)) return row->kind;
    return std::nullopt;
}

std::span<const OperatorRow> operators(FieldKind::Tag kind) {
    switch (kind) {
        case Tag::Text:
            return kTextOps;
        case Tag::Keywords:
            return kKeywordOps;
        case Tag::Number:
            return kNumberOps;
        case Tag::Date:
            return kDateOps;
        case Tag::Choice:
            return kChoiceOps;
        case Tag::Bool:
            return kBoolOps;
    }
    // Reached only by a tag without a case above. The empty list makes every operator lookup for
    // it fail.
    return {};
}

}  // namespace rules

// An empty result means every field is known and every operator suits its field, at all depths.
std::vector<std::string> RuleSet::problems() const {
    std::vector<std::string> out;
    collect_problems(*this, out);
    return out;
}

// With Match::None, two rules read "none of: rating is 1 nor pick flag is reject". An empty set
// gives empty text, or just the prefix for None.
std::string RuleSet::describe() const {
    std::string_view joint = match == Match::All ? " and " : match == Match::Any ? " or " : " nor ";
    std::string out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i) out += joint;
        out += describe_rule(rules[i]);
    }
    if (match == Match::None) return "none of: " + out;
    return out;
}

}  // namespace vm::catalog
