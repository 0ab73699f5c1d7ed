#pragma once
// The smart-album rule editor: a match mode, one row per rule (field, operator, value editor, add and
// remove buttons) and nested groups drawn one level deeper, edited in place. The fields and operators
// come from the catalog's rule-field table, the one the rule descriptions read.

#include <catalog/rules.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <string>
#include <string_view>

namespace vm::ui::dialogs::rules_editor {

// Groups may be added down to this many levels below the top list.
inline constexpr unsigned kDeepestGroup = 3;

// Rating is ≥ 3.
catalog::Rule new_rule();
// A group matching any of one new rule.
catalog::Rule new_group();
// The value a rule of this field and operator starts with.
json::Value default_value(std::string_view field, std::string_view op);

// A change of the field or the operator, as the editor's combo boxes make it.
void set_field(catalog::Rule::Field& rule, std::string_view field);
void set_operator(catalog::Rule::Field& rule, std::string_view op);

// Draws the editor for `rules` (row ids "{prefix}-{i}") and applies the user's changes in place.
void edit(catalog::RuleSet& rules, const std::string& prefix, unsigned depth);

}  // namespace vm::ui::dialogs::rules_editor
