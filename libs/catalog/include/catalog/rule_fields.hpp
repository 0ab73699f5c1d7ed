// The fixed table of the 30 smart-album rule fields with their display labels and kinds, and the
// operators each kind offers with their labels. Validation (RuleSet::problems), descriptions
// (RuleSet::describe) and the rule editor read these tables; evaluation dispatches on the names.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vm::catalog {

struct FieldKind {
    enum class Tag : std::uint8_t { Text, Keywords, Number, Date, Choice, Bool };
    Tag tag = Tag::Text;
    std::span<const std::string_view> options;  // the offered value words of a Choice field

    friend bool operator==(const FieldKind& a, const FieldKind& b) {
        return a.tag == b.tag && a.options.data() == b.options.data() && a.options.size() == b.options.size();
    }
};

struct FieldRow {
    std::string_view name;   // the JSON name in a rule
    std::string_view label;  // "Pick Flag"
    FieldKind kind;
};

struct OperatorRow {
    std::string_view name;   // "notContains"
    std::string_view label;  // "doesn't contain"
};

namespace rules {

// The 30 rows in their fixed order.
std::span<const FieldRow> field_table();
// The row whose name equals `name` byte for byte, or none.
const FieldRow* field_row(std::string_view name);
// The kind of the named field, or none for a name the table does not hold.
std::optional<FieldKind> field_kind(std::string_view name);
// The operators of a kind, in their fixed order.
std::span<const OperatorRow> operators(FieldKind::Tag kind);

}  // namespace rules
}  // namespace vm::catalog
