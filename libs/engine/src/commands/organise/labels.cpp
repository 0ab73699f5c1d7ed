// Colour-label names and label sets: the names live in the catalog (undoable), the user's sets in the
// library's preference file.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/session/session.hpp>

#include "../library/library_handlers.hpp"
#include "manage_handlers.hpp"

namespace vm::engine::cmd::manage {

namespace {

using catalog::ColorLabel;
using catalog::Op;
// Sizes the name arrays by the catalog's own label list. If a label were added, the built-in rows
// below would still compile and leave its slot blank, which means the plain colour name.
constexpr std::size_t kLabelCount = catalog::kAllLabels.size();

// Views of string literals, so the table can be constexpr; all_sets copies them into the owning
// LabelSet form that the user's sets have.
struct BuiltinSet {
    std::string_view name;
    // A name's position is the numeric value of its label, as index_of gives it, so the order of
    // the texts in a row matters.
    std::array<std::string_view, kLabelCount> names;
};
// "Colors" stands for the plain colour names.
constexpr std::array<BuiltinSet, 2> kBuiltinSets{{
    {"Colors", {"", "", "", "", ""}},
    {"Review", {"Reject", "Needs Work", "Approved", "Retouch", "Print"}},
}};

// Relies on the label values running from 0 without gaps and staying below kLabelCount; another
// value would index past the name arrays.
std::size_t index_of(ColorLabel label) {
    return static_cast<std::size_t>(label);
}

// Every set, built-in ones first.
std::vector<std::pair<LabelSet, bool>> all_sets(const Session& s) {
    // The flag is true for a built-in set. The order matters to callers that take the first hit: a
    // built-in set wins over a user set with the same name or the same texts.
    std::vector<std::pair<LabelSet, bool>> out;
    for (const auto& b : kBuiltinSets) {
        LabelSet set{std::string(b.name), {}};
        for (std::size_t i = 0; i < kLabelCount; ++i) set.names[i] = std::string(b.names[i]);
        out.emplace_back(std::move(set), true);
    }
    for (const auto& set : s.prefs().label_sets) out.emplace_back(set, false);
    return out;
}

// The operation that gives the label the name `text` stands for, or none when it has it already.
std::optional<Op> wanted(const Session& s, ColorLabel label, std::string_view text) {
    // Blank text and the colour's own name both mean "no custom name". For a label whose debug
    // name is `Red`, the text ` red ` is trimmed, matches without regard to case, and leaves
    // `want` empty.
    const std::string_view trimmed = base::trim(text);
    std::optional<std::string> want;
    if (!trimmed.empty() && !base::eq_ignore_ascii_case(trimmed, catalog::debug_name(label)))
        want = std::string(trimmed);
    // This comparison is exact, so changing only the case of a custom name still counts as a
    // change. Two absent names are equal and give no operation.
    if (s.catalog().custom_label_name(label) == want) return std::nullopt;
    return Op{Op::SetLabelName{label, std::move(want)}};
}

// Puts all label changes into one batch and so one commit. An empty list commits nothing and
// answers 0, and the count is of labels, not photos.
CommandResult commit_changes(Session& s, std::string_view label, std::vector<Op> ops) {
    const std::size_t n = ops.size();
    if (n > 0) {
        if (auto r = s.commit(label, Op{Op::Batch{std::move(ops)}}); !r) return base::unexpected(r.error());
    }
    return library::count_object("changed", n);
}

}  // namespace

CommandResult label_names(Session& s, const json::Value&) {
    json::Value out = json::Value::array();
    for (ColorLabel label : catalog::kAllLabels) {
        json::Value entry = json::Value::object();
        entry.set("label", std::string(catalog::word(label)));
        entry.set("name", s.catalog().label_name(label));
        auto custom = s.catalog().custom_label_name(label);
        // Null tells the caller that the label goes by its colour, which `name` alone can't show.
        entry.set("custom", custom ? json::Value(*custom) : json::Value());
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

constexpr std::string_view kSetNamesName = "label.setNames";
constexpr std::string_view kSaveSetName = "label.saveSet";

// The names in the order given, each label's name or none (its colour's name) as one undo step.
CommandResult named_labels(Session& s, const LabelNamesEdit& call) {
    std::vector<Op> ops;
    // Each entry is compared with the catalog as it stands before the commit, not with the
    // operations already gathered. A label missing from the list keeps its name.
    for (const auto& [label, text] : call.names)
        if (auto op = wanted(s, label, text.value_or(""))) ops.push_back(std::move(*op));
    return commit_changes(s, "Edit Label Names", std::move(ops));
}

}  // namespace

// The labels are read in the order of their words, a name that is not a text as none.
CommandResult set_label_names(Session& s, const json::Value& p) {
    const json::Value* names = p.find("names");
    if (!names || !names->is_object()) return base::unexpected(bad(kSetNamesName, "missing `names`"));
    // Pointers into the caller's object, sorted in place of the members themselves; they hold
    // because `p` is not changed while they are in use.
    std::vector<const std::pair<std::string, json::Value>*> entries;
    for (const auto& member : names->as_object()) entries.push_back(&member);
    std::ranges::stable_sort(entries, {}, [](const auto* m) { return std::string_view(m->first); });
    LabelNamesEdit call;
    for (const auto* entry : entries) {
        // One unknown label refuses the whole request. Nothing has been committed yet, so the
        // valid entries before it have no effect either.
        auto label = catalog::parse_color_label(entry->first);
        if (!label)
            return base::unexpected(bad(kSetNamesName, fmt::format("unknown label `{}`", entry->first)));
        // A null or a number ends up as no name, which restores the colour's name; it does not
        // mean "leave this label alone".
        call.names.emplace_back(
            *label, entry->second.is_string() ? std::optional(entry->second.as_string()) : std::nullopt);
    }
    return named_labels(s, call);
}

// The form's labels go in the order of their words, as the JSON command reads them.
CommandResult set_label_names(Session& s, const LabelNamesEdit& call) {
    json::Value names = json::Value::object();
    // A cleared name is written as null and not left out, because a label absent from the form
    // would be one that the edit doesn't touch.
    for (const auto& [label, text] : call.names)
        names.set(std::string(catalog::word(label)), text ? json::Value(*text) : json::Value());
    json::Value form = json::Value::object();
    form.set("names", std::move(names));
    // The sort works on a copy since `call` is const. The lambda refers to this local, so
    // run_typed has to run it before returning.
    LabelNamesEdit ordered = call;
    std::ranges::stable_sort(ordered.names, {}, [](const auto& entry) { return catalog::word(entry.first); });
    return run_typed(s, kSetNamesName, std::move(form),
                     [&ordered](Session& session) { return named_labels(session, ordered); });
}

// The current set is not stored anywhere: it is found by comparing each set with the names in the
// catalog. Renaming one label by hand therefore leaves no current set, unless the new names happen
// to match another one.
LabelSets label_sets(const Session& s) {
    LabelSets out;
    for (auto& [set, builtin] : all_sets(s)) {
        bool matches = true;
        for (ColorLabel label : catalog::kAllLabels) {
            // A label without a custom name compares as blank, which is why "Colors" is current
            // while no label has one. Letter case counts here, spaces at the ends do not.
            const std::string custom = s.catalog().custom_label_name(label).value_or("");
            matches = matches && base::trim(set.names[index_of(label)]) == base::trim(custom);
        }
        // The name is copied before the next statement moves the set away. Only the first match is
        // kept when several sets hold equal names.
        if (matches && !out.current) out.current = set.name;
        out.sets.push_back({std::move(set), builtin});
    }
    return out;
}

CommandResult label_sets(Session& s, const json::Value&) {
    const LabelSets all = label_sets(s);
    json::Value sets = json::Value::array();
    for (const LabelSetRow& row : all.sets) {
        json::Value names = json::Value::array();
        // Listed in the order of kAllLabels, with index_of finding the slot, so the output doesn't
        // depend on the numeric values of the labels.
        for (ColorLabel label : catalog::kAllLabels) names.push_back(row.set.names[index_of(label)]);
        json::Value entry = json::Value::object();
        entry.set("name", row.set.name);
        entry.set("names", std::move(names));
        entry.set("builtin", row.builtin);
        sets.push_back(std::move(entry));
    }
    json::Value out = json::Value::object();
    out.set("sets", std::move(sets));
    out.set("current", all.current ? json::Value(*all.current) : json::Value());
    return out;
}

CommandResult apply_label_set(Session& s, const json::Value& p) {
    constexpr std::string_view name = "label.applySet";
    auto wanted_name = str_param(p, "name");
    if (!wanted_name) return base::unexpected(bad(name, "missing `name`"));
    // A local copy that `it` points into, so the chosen set stays readable through the commit.
    const auto sets = all_sets(s);
    auto it = std::ranges::find_if(
        sets, [&](const auto& entry) { return base::eq_ignore_ascii_case(entry.first.name, *wanted_name); });
    if (it == sets.end()) return base::unexpected(bad(name, fmt::format("no label set `{}`", *wanted_name)));
    std::vector<Op> ops;
    // A blank slot is passed on too, so that it clears an existing custom name. Applying "Review"
    // when its names for two labels are already in place gives three operations, and applying it
    // again gives none.
    for (ColorLabel label : catalog::kAllLabels)
        if (auto op = wanted(s, label, it->first.names[index_of(label)])) ops.push_back(std::move(*op));
    return commit_changes(s, fmt::format("Label Set: {}", it->first.name), std::move(ops));
}

namespace {

CommandResult saved_label_set(Session& s, const LabelSetSave& call) {
    const std::string trimmed(base::trim(call.name));
    if (trimmed.empty()) return base::unexpected(bad(kSaveSetName, "missing `name`"));
    // A user set with a built-in name would be hidden from label.applySet, which finds the
    // built-in one first, so the name is refused in any letter case.
    for (const auto& b : kBuiltinSets) {
        if (base::eq_ignore_ascii_case(b.name, trimmed))
            return base::unexpected(bad(kSaveSetName, fmt::format("`{}` is a built-in set", trimmed)));
    }
    // Takes the names in force in the catalog at this moment; labels without a custom name are
    // saved as blank.
    LabelSet set{trimmed, {}};
    for (ColorLabel label : catalog::kAllLabels)
        set.names[index_of(label)] = s.catalog().custom_label_name(label).value_or("");
    auto saved = s.edit_prefs([&](PrefsFile& prefs) {
        auto& user = prefs.label_sets;
        // A set of the same name is replaced where it stands, keeping its place in the list but
        // taking the new spelling: saving `print` over `Print` leaves one set called `print`.
        auto it = std::ranges::find_if(
            user, [&](const LabelSet& u) { return base::eq_ignore_ascii_case(u.name, trimmed); });
        if (it != user.end())
            *it = std::move(set);
        else
            user.push_back(std::move(set));
    });
    if (!saved) return base::unexpected(saved.error());
    json::Value out = json::Value::object();
    out.set("name", trimmed);
    return out;
}

}  // namespace

// A name that is not a text is read as a blank one.
CommandResult save_label_set(Session& s, const json::Value& p) {
    return saved_label_set(s, {.name = str_param(p, "name").value_or("")});
}

CommandResult save_label_set(Session& s, const LabelSetSave& call) {
    json::Value form = json::Value::object();
    // The name goes into the form as given; trimming and the checks happen in saved_label_set.
    form.set("name", call.name);
    return run_typed(s, kSaveSetName, std::move(form),
                     [&call](Session& session) { return saved_label_set(session, call); });
}

CommandResult delete_label_set(Session& s, const json::Value& p) {
    constexpr std::string_view name = "label.deleteSet";
    auto given = str_param(p, "name");
    if (!given) return base::unexpected(bad(name, "missing `name`"));
    // The return type is written out because the two returns differ in type. A missing set is
    // reported from inside the edit and comes back as its failure.
    auto saved = s.edit_prefs([&](PrefsFile& prefs) -> Expected<void> {
        // Searches the user's sets alone, so the name of a built-in set ends in the "no user label
        // set" error. The match ignores letter case.
        const auto removed = std::erase_if(
            prefs.label_sets, [&](const LabelSet& u) { return base::eq_ignore_ascii_case(u.name, *given); });
        if (removed == 0) return base::unexpected(bad(name, fmt::format("no user label set `{}`", *given)));
        return {};
    });
    if (!saved) return base::unexpected(saved.error());
    json::Value out = json::Value::object();
    out.set("deleted", *given);
    return out;
}

}  // namespace vm::engine::cmd::manage
