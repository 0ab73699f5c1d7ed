/*
 * Draws an editor for a set of catalog rules and changes the set in place. edit() draws one level:
 * the match word, then a row for each field test and a call to itself for each nested group. A row
 * picks the field, then the operator, then a value control suited to both; changing either of the
 * first two can reset the value through default_value so that its JSON shape fits. Removals and
 * insertions asked for by a level's rows are noted while that level is drawn and applied after its
 * loop. No state is kept here between frames, as everything shown is read from the rule set again.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <catalog/rule_fields.hpp>
#include <cmath>
#include <optional>
#include <ui/dialogs/rules_editor/rules_editor.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>

namespace vm::ui::dialogs::rules_editor {
namespace {

using Tag = catalog::FieldKind::Tag;

constexpr float kMatchWidth = 64.0f;
constexpr float kFieldWidth = 150.0f;
constexpr float kFieldPopupHeight = 400.0f;
constexpr float kOperatorWidth = 110.0f;
constexpr float kTextWidth = 140.0f;
constexpr float kBetweenDateWidth = 86.0f;
constexpr float kDateWidth = 120.0f;
constexpr float kNumberWidth = 70.0f;
constexpr float kUnitWidth = 70.0f;
constexpr float kChoiceWidth = 90.0f;
constexpr float kBoolWidth = 60.0f;
constexpr float kGroupMargin = 6.0f;
constexpr float kGroupRounding = 4.0f;
// Width kept free at the right end of a row for its remove and add buttons.
constexpr float kRowButtons = 48.0f;
constexpr double kDefaultRating = 3.0;
constexpr double kDefaultLast = 30.0;
constexpr double kLastMin = 1.0;
constexpr double kLastMax = 10'000.0;
constexpr float kLastSpeed = 0.2f;

// The order must follow the values of catalog::Match, because edit() casts between the enum and an
// index into this list.
constexpr std::string_view kMatchWords[] = {"all", "any", "none"};
// These words are stored in the rule as they stand; the combo box translates them for display
// alone.
constexpr std::string_view kUnits[] = {"hours", "days", "weeks", "months", "years"};
// Operators whose value has a shape of its own, such as a pair, a count with a unit, or none at
// all. Moving to or from one of them makes the old value unusable, so set_operator resets it.
constexpr std::string_view kValueResets[] = {"between", "inLast", "notInLast", "isEmpty", "isNotEmpty"};

// How a number is edited: the drag speed, the upper end of the range, whether it is stored as an
// integer, and the printf format for display. The lower end is 0 for all of them.
struct NumberSpec {
    std::string_view field;
    float speed;
    double max;
    bool integer;
    const char* format;
};
constexpr NumberSpec kNumbers[] = {
    {"iso", 10.0f, 409'600.0, true, "%.0f"},
    {"rating", 0.05f, 5.0, true, "%.0f"},
    {"aperture", 0.05f, 64.0, false, "%.2f"},
    {"album", 0.5f, 100'000.0, true, "%.0f"},
};
// Used for a number field that has no row in the table above.
constexpr NumberSpec kOtherNumber{"", 0.5f, 100'000.0, false, "%.2f"};

bool contains(std::span<const std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

std::optional<catalog::FieldKind> kind_of(std::string_view field) {
    return catalog::rules::field_kind(field);
}

std::span<const catalog::OperatorRow> operators_of(std::string_view field) {
    const auto kind = kind_of(field);
    // A field the catalog does not know gets the text operators, so its row can still be drawn and
    // edited.
    return catalog::rules::operators(kind ? kind->tag : Tag::Text);
}

// Refers to the item drawn last, so it has to be called straight after the button it explains.
void tooltip(std::string_view english) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::SetTooltip("%s", kit::key_text::keys_in_text(kit::i18n::tr(english), false).c_str());
}

// Records the rectangle of the item drawn last under a name; another widget drawn in between would
// be recorded instead.
void register_item(const std::string& name) {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    kit::widgets::add(name, kit::Rect{a.x, a.y, b.x, b.y});
}

void label(std::string_view english) {
    const std::string_view text = kit::i18n::tr(english);
    ImGui::PushStyleColor(ImGuiCol_Text, kit::Tokens::get().text.packed());
    // Passes the end pointer because a string_view need not end in a zero byte.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// A combo box of translated words; the index chosen in this frame.
std::optional<std::size_t> word_combo(const std::string& id, float width, std::string_view shown,
                                      std::span<const std::string_view> words, std::string_view current,
                                      float popup_height = 0.0f) {
    // `shown` is already translated by the caller, whereas `current` is compared with the
    // untranslated words. The result is an index, so callers store the original word whatever the
    // language.
    ImGui::SetNextItemWidth(width);
    // Must come before BeginCombo, since the limit applies to the next window opened, here the
    // popup.
    if (popup_height > 0.0f) ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, popup_height));
    std::optional<std::size_t> chosen;
    const std::string preview(shown);
    if (ImGui::BeginCombo(("##" + id).c_str(), preview.c_str())) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string text(kit::i18n::tr(words[i]));
            // The index separates the entries' ids, so two words with the same translation remain
            // distinct items.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(text.c_str(), words[i] == current)) chosen = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return chosen;
}

void text_value(json::Value& value, std::string_view hint, const std::string& id, float width) {
    // A value that is not text is shown as its JSON text, and null as an empty field. It is
    // replaced by a string once the user edits it; merely drawing the row leaves it as it was.
    std::string text = value.is_string() ? value.as_string()
                       : value.is_null() ? std::string()
                                         : json::to_string(value);
    ImGui::SetNextItemWidth(width);
    const std::string shown_hint(kit::i18n::tr(hint));
    if (ImGui::InputTextWithHint(("##" + id).c_str(), shown_hint.c_str(), &text)) value = json::Value(text);
    register_item("field:" + id);
}

const NumberSpec& number_spec(std::string_view field) {
    for (const auto& n : kNumbers)
        if (n.field == field) return n;
    return kOtherNumber;
}

// Reads a number leniently, with 0 for whatever is not one. Text must be used up completely: "2.8"
// gives 2.8, "2.8x" stops after three of its four characters and gives 0, and an empty string
// makes stod throw and gives 0 too.
double number_of(const json::Value& value) {
    if (value.is_number()) return value.number_as_f64();
    if (value.is_string()) {
        try {
            std::size_t used = 0;
            const double d = std::stod(value.as_string(), &used);
            return used == value.as_string().size() && std::isfinite(d) ? d : 0.0;
        } catch (const std::exception&) {
            return 0.0;
        }
    }
    return 0.0;
}

void number_value(json::Value& value, std::string_view field, const std::string& id) {
    const NumberSpec& spec = number_spec(field);
    double v = number_of(value);
    const double lo = 0.0;
    ImGui::SetNextItemWidth(kNumberWidth);
    // The control edits a copy, and the rule is written just when the control reports a change.
    // Integer fields are rounded and stored as an integer, so 3.6 becomes 4; the others keep the
    // double.
    if (ImGui::DragScalar(("##" + id).c_str(), ImGuiDataType_Double, &v, spec.speed, &lo, &spec.max,
                          spec.format))
        value = spec.integer ? json::Value(static_cast<std::int64_t>(std::round(v))) : json::Value(v);
}

// Draws the control that fits the field's kind and the operator. The operators with special value
// shapes are handled first, and the switch at the end deals with a single plain value.
void value_editor(catalog::Rule::Field& rule, const std::string& row) {
    const std::string& op = rule.op;
    if (op == "isEmpty" || op == "isNotEmpty") return;
    const auto kind = kind_of(rule.field);
    // Without a known kind the value is edited as plain text, so a rule on an unknown field is not
    // lost.
    if (!kind) return text_value(rule.value, "", row, kTextWidth);
    if (op == "between") {
        // Anything but an array of two is replaced first, because both elements are accessed by
        // index below.
        if (!rule.value.is_array() || rule.value.as_array().size() != 2)
            rule.value = default_value(rule.field, op);
        auto& pair = rule.value.as_array();
        // The suffixes -a and -b give the two controls separate ids within the row.
        if (kind->tag == Tag::Number) {
            number_value(pair[0], rule.field, row + "-a");
            ImGui::SameLine();
            label("and");
            ImGui::SameLine();
            number_value(pair[1], rule.field, row + "-b");
        } else {
            text_value(pair[0], "2026-01-01", row + "-a", kBetweenDateWidth);
            ImGui::SameLine();
            label("and");
            ImGui::SameLine();
            text_value(pair[1], "2026-12", row + "-b", kBetweenDateWidth);
        }
        return;
    }
    if (kind->tag == Tag::Date && (op == "inLast" || op == "notInLast")) {
        // A value of another shape is replaced by the default object, 30 days, before its members
        // are looked up.
        if (!rule.value.is_object()) rule.value = default_value(rule.field, op);
        const json::Value* n = rule.value.find("n");
        // A missing or non-numeric count shows as 30, but is not written until the user drags it.
        double count = n && n->is_number() ? n->number_as_f64() : kDefaultLast;
        ImGui::SetNextItemWidth(kNumberWidth);
        if (ImGui::DragScalar(("##" + row + "-n").c_str(), ImGuiDataType_Double, &count, kLastSpeed,
                              &kLastMin, &kLastMax, "%.0f"))
            rule.value.set("n", json::Value(static_cast<std::int64_t>(std::round(count))));
        ImGui::SameLine();
        // Looked up after "n" may have been set, so no pointer found earlier is used once the
        // object has changed.
        const json::Value* unit = rule.value.find("unit");
        const std::string current = unit && unit->is_string() ? unit->as_string() : "days";
        if (const auto i = word_combo(row + "-unit", kUnitWidth, kit::i18n::tr(current), kUnits, current))
            rule.value.set("unit", json::Value(kUnits[*i]));
        return;
    }
    switch (kind->tag) {
        case Tag::Number:
            return number_value(rule.value, rule.field, row);
        case Tag::Date:
            return text_value(rule.value, "2026-04 or 2026-04-12", row, kDateWidth);
        case Tag::Choice: {
            // A stored word that is not among the options is still shown, with no entry marked,
            // and stays until another is chosen.
            const std::string current = rule.value.is_string() ? rule.value.as_string() : std::string();
            if (const auto i =
                    word_combo(row + "-choice", kChoiceWidth, kit::i18n::tr(current), kind->options, current))
                rule.value = json::Value(kind->options[*i]);
            return;
        }
        case Tag::Bool: {
            // Anything but a boolean counts as true. The value is written back in each frame, so
            // drawing the row is enough to turn such a value into a real boolean.
            const bool current = !rule.value.is_bool() || rule.value.as_bool();
            constexpr std::string_view kBools[] = {"true", "false"};
            bool next = current;
            if (const auto i =
                    word_combo(row + "-bool", kBoolWidth, kit::i18n::tr(current ? "true" : "false"), kBools,
                               current ? "true" : "false"))
                next = *i == 0;
            rule.value = json::Value(next);
            return;
        }
        case Tag::Text:
        case Tag::Keywords:
            return text_value(rule.value, "", row, kTextWidth);
    }
}

// One field-test row; sets the pending insertion or removal.
void field_row(catalog::Rule::Field& rule, const std::string& row, std::size_t i, unsigned depth,
               std::optional<std::size_t>& remove, std::optional<std::pair<std::size_t, bool>>& insert) {
    // Null for a field the catalog does not list; the row then shows the raw field name and marks
    // no entry.
    const catalog::FieldRow* known = catalog::rules::field_row(rule.field);
    // Names and labels are gathered from the same table in the same order, so an index chosen
    // among the labels also fits the names.
    std::vector<std::string_view> field_keys;
    for (const auto& f : catalog::rules::field_table()) field_keys.push_back(f.name);
    std::vector<std::string_view> field_labels;
    for (const auto& f : catalog::rules::field_table()) field_labels.push_back(f.label);
    const std::string field_shown = known ? std::string(kit::i18n::tr(known->label)) : rule.field;
    // The combo lists labels; the chosen index names the key.
    if (const auto c = word_combo(row + "-field", kFieldWidth, field_shown, field_labels,
                                  known ? known->label : std::string_view(), kFieldPopupHeight))
        set_field(rule, field_keys[*c]);
    ImGui::SameLine();
    // Read after the field combo, so a field changed in this frame already offers its own
    // operators here.
    const auto ops = operators_of(rule.field);
    std::vector<std::string_view> op_labels;
    // An operator that the field does not offer is shown by its stored name, with no entry marked.
    std::string_view op_shown = rule.op;
    std::string_view op_current;
    for (const auto& o : ops) {
        op_labels.push_back(o.label);
        if (o.name == rule.op) {
            op_shown = kit::i18n::tr(o.label);
            op_current = o.label;
        }
    }
    if (const auto c = word_combo(row + "-op", kOperatorWidth, op_shown, op_labels, op_current))
        set_operator(rule, ops[*c].name);
    ImGui::SameLine();
    value_editor(rule, row);
    // The buttons at the right end of the row (screen coordinates: rows of groups are indented).
    ImGui::SameLine();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - kRowButtons;
    // The cursor moves to the right only. In a row already too wide the buttons follow the value
    // control instead of covering it.
    if (ImGui::GetCursorScreenPos().x < right)
        ImGui::SetCursorScreenPos(ImVec2(right, ImGui::GetCursorScreenPos().y));
    // Records the index only; edit() erases the rule after its loop, since it still holds a
    // reference into the list.
    if (ImGui::SmallButton(("\u2212##remove-" + row).c_str())) remove = i;
    register_item("button:ruleRemove-" + row);
    tooltip("Remove this rule");
    ImGui::SameLine();
    // The new entry goes directly below this row. With Alt held it is a group, except at the
    // deepest level, where it is a plain rule.
    if (ImGui::SmallButton(("+##add-" + row).c_str()))
        insert = std::pair{i + 1, ImGui::GetIO().KeyAlt && depth < kDeepestGroup};
    register_item("button:ruleAdd-" + row);
    tooltip("Add a rule (⌥-click: a group)");
}

}  // namespace

catalog::Rule new_rule() {
    return catalog::Rule::field_test("rating", "gte", json::Value(static_cast<std::int64_t>(kDefaultRating)));
}

// A new group matches any of its rules and starts with one, so there is a row to edit at once.
catalog::Rule new_group() {
    catalog::RuleSet set;
    set.match = catalog::Match::Any;
    set.rules.push_back(new_rule());
    return catalog::Rule::group_of(std::move(set));
}

// Gives a value of the shape that value_editor expects: null for the emptiness tests, a pair for
// "between", an object with "n" and "unit" for the relative dates, and a single value otherwise.
json::Value default_value(std::string_view field, std::string_view op) {
    if (op == "isEmpty" || op == "isNotEmpty") return json::Value();
    const auto kind = kind_of(field);
    if (!kind) return json::Value("");
    switch (kind->tag) {
        case Tag::Number: {
            if (op == "between") {
                json::Array pair;
                pair.emplace_back(static_cast<std::int64_t>(0));
                pair.emplace_back(static_cast<std::int64_t>(0));
                return json::Value(std::move(pair));
            }
            // A rating starts at 3 and other numbers at 0; "between" starts at 0 and 0, even for a
            // rating.
            return json::Value(static_cast<std::int64_t>(field == "rating" ? kDefaultRating : 0));
        }
        case Tag::Date: {
            if (op == "between") {
                json::Array pair;
                pair.emplace_back("");
                pair.emplace_back("");
                return json::Value(std::move(pair));
            }
            if (op == "inLast" || op == "notInLast") {
                json::Value v = json::Value::object();
                v.set("n", json::Value(static_cast<std::int64_t>(kDefaultLast)));
                v.set("unit", "days");
                return v;
            }
            return json::Value("");
        }
        case Tag::Choice:
            // Starts at the first option, or at empty text when the field has none.
            return kind->options.empty() ? json::Value("") : json::Value(kind->options.front());
        case Tag::Bool:
            return json::Value(true);
        case Tag::Text:
        case Tag::Keywords:
            break;
    }
    return json::Value("");
}

void set_field(catalog::Rule::Field& rule, std::string_view field) {
    // Choosing the same field again changes nothing, so the value survives.
    if (rule.field == field) return;
    rule.field = std::string(field);
    const auto ops = operators_of(field);
    const bool offered =
        std::any_of(ops.begin(), ops.end(), [&](const auto& o) { return o.name == rule.op; });
    // The operator is kept when the new field offers it too, otherwise the first one offered is
    // taken. The value is reset in both cases, because it belonged to the old field.
    if (!offered && !ops.empty()) rule.op = std::string(ops.front().name);
    rule.value = default_value(rule.field, rule.op);
}

void set_operator(catalog::Rule::Field& rule, std::string_view op) {
    if (rule.op == op) return;
    // Decided before the operator is overwritten, because both the old and the new one count. On a
    // rating, "gte" to "between" replaces 3 by the pair 0 and 0, and going back gives 3 again;
    // between two operators outside the list the value is kept.
    const bool reset = contains(kValueResets, rule.op) || contains(kValueResets, op);
    rule.op = std::string(op);
    if (reset) rule.value = default_value(rule.field, rule.op);
}

// `prefix` must differ between the editors drawn in a window, as the widget ids are built from it.
// `depth` is 0 for the outermost set and grows by one with each nested group.
void edit(catalog::RuleSet& rules, const std::string& prefix, unsigned depth) {
    ImGui::PushID(prefix.c_str());
    label("Match");
    ImGui::SameLine();
    const std::size_t m = static_cast<std::size_t>(rules.match);
    if (const auto c = word_combo(prefix + "-match", kMatchWidth, kit::i18n::tr(kMatchWords[m]), kMatchWords,
                                  kMatchWords[m]))
        rules.match = static_cast<catalog::Match>(*c);
    ImGui::SameLine();
    label("of the following rules:");

    // Changes are held back until the loop has ended, because changing the list inside it would
    // invalidate the references to its rules and shift the indexes. The flag beside the insert
    // position tells a group from a rule.
    std::optional<std::size_t> remove;
    std::optional<std::pair<std::size_t, bool>> insert;
    for (std::size_t i = 0; i < rules.rules.size(); ++i) {
        // The index is appended to the prefix: rule 2 under "rules" is "rules-2", and the first
        // rule inside that group is "rules-2-0".
        const std::string row = fmt::format("{}-{}", prefix, i);
        auto& rule = rules.rules[i];
        if (auto* group = std::get_if<catalog::Rule::Group>(&rule.form)) {
            // The group's frame: an outline around the remove button and the nested editor.
            ImGui::Dummy(ImVec2(0.0f, kGroupMargin));
            ImGui::Indent(kGroupMargin);
            ImGui::BeginGroup();
            if (ImGui::SmallButton(("\u2212##group-" + row).c_str())) remove = i;
            tooltip("Remove this group");
            ImGui::SameLine();
            ImGui::BeginGroup();
            // The nested call applies its own changes before it returns. That is harmless here, as
            // it alters the group's list and not the one being looped over.
            edit(group->group, row, depth + 1);
            ImGui::EndGroup();
            ImGui::EndGroup();
            ImGui::Unindent(kGroupMargin);
            // The rectangle is that of the outer group just closed. It has to be read before the
            // Dummy below, which would become the last item.
            const ImVec2 a = ImGui::GetItemRectMin();
            const ImVec2 b = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddRect(
                ImVec2(a.x - kGroupMargin, a.y - kGroupMargin),
                ImVec2(std::max(b.x, ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x),
                       b.y + kGroupMargin),
                kit::Tokens::get().button_stroke.packed(), kGroupRounding);
            ImGui::Dummy(ImVec2(0.0f, kGroupMargin));
        } else {
            field_row(std::get<catalog::Rule::Field>(rule.form), row, i, depth, remove, insert);
        }
    }
    // The removal comes first and can shorten the list, so the insert position is limited to the
    // new size: position 5 in a list cut from five rules to four becomes 4.
    if (remove && *remove < rules.rules.size())
        rules.rules.erase(rules.rules.begin() + static_cast<std::ptrdiff_t>(*remove));
    if (insert) {
        const std::size_t at = std::min(insert->first, rules.rules.size());
        rules.rules.insert(rules.rules.begin() + static_cast<std::ptrdiff_t>(at),
                           insert->second ? new_group() : new_rule());
    }
    // Nested groups normally grow through the add button of their rows. Once a group has lost its
    // last rule there is no such row, so these buttons appear there as well.
    if (depth == 0 || rules.rules.empty()) {
        if (ImGui::SmallButton(std::string(kit::i18n::tr("+ Rule")).c_str()))
            rules.rules.push_back(new_rule());
        register_item("button:ruleAddEnd-" + prefix);
        // No group can be added at the deepest level, the same limit as for the Alt-click in a
        // row.
        if (depth < kDeepestGroup) {
            ImGui::SameLine();
            if (ImGui::SmallButton(std::string(kit::i18n::tr("+ Group")).c_str()))
                rules.rules.push_back(new_group());
        }
    }
    // Matches the PushID at the top, which keeps the "+ Rule" and "+ Group" buttons of different
    // levels apart, since their labels are the same.
    ImGui::PopID();
}

}  // namespace vm::ui::dialogs::rules_editor
