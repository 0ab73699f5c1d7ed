// Filter presets: the current view filter saved, applied and deleted by name.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/filter.hpp>
#include <engine/commands/organise/filters.hpp>
#include <engine/session/session.hpp>

#include "../library/library_handlers.hpp"
#include "session/browser_state.hpp"

namespace vm::engine::cmd::filters {

namespace {

// Names match without regard to ASCII case, so `Night` and `night` are one preset; letters outside
// ASCII must be the same.
bool same_name(const FilterPreset& p, std::string_view name) {
    return base::eq_ignore_ascii_case(p.name, name);
}

json::Value list_json(const Session& s) {
    json::Value out = json::Value::array();
    for (const auto& p : s.prefs().filter_presets) {
        json::Value entry = json::Value::object();
        entry.set("name", p.name);
        entry.set("filter", catalog::to_value(p.filter));
        out.push_back(std::move(entry));
    }
    return out;
}

// The filter presets as `edit` leaves them, once the preferences file holds them.
template <class Edit>
CommandResult saved_list(Session& s, Edit&& edit) {
    // A refusal returned by the edit itself comes back the same way as a failed write, so the list
    // is answered only after both succeed.
    if (auto r = s.edit_prefs(std::forward<Edit>(edit)); !r) return base::unexpected(r.error());
    return list_json(s);
}

CommandResult presets(Session& s, const json::Value&) {
    return list_json(s);
}

CommandResult save(Session& s, const json::Value& p) {
    constexpr std::string_view name = "filter.savePreset";
    auto given = str_param(p, "name");
    // A missing name and one of blanks alone both end up empty here, so the one check below
    // refuses both.
    const std::string trimmed = given ? std::string(base::trim(*given)) : std::string();
    if (trimmed.empty()) return base::unexpected(bad(name, "missing `name`"));
    // A default-made filter is the one with nothing set; saving it would give a preset that
    // filters nothing.
    if (s.filter() == catalog::Filter{})
        return base::unexpected(bad(name, "the filter is empty: set some filters first"));
    // The current filter is copied here and moved into the preferences by the edit, so the edit
    // can run once only: a second run would store a moved-from preset.
    FilterPreset preset{trimmed, s.filter()};
    return saved_list(s, [&](PrefsFile& prefs) {
        auto& list = prefs.filter_presets;
        auto it = std::ranges::find_if(list, [&](const FilterPreset& f) { return same_name(f, trimmed); });
        // Replacing in place keeps the preset's position in the list but takes the new spelling:
        // saving `night` over `Night` leaves a single entry, named `night`.
        if (it != list.end())
            *it = std::move(preset);
        else
            list.push_back(std::move(preset));
    });
}

CommandResult apply(Session& s, const json::Value& p) {
    constexpr std::string_view name = "filter.applyPreset";
    auto given = str_param(p, "name");
    if (!given) return base::unexpected(bad(name, "missing `name`"));
    const auto& list = s.prefs().filter_presets;
    auto it = std::ranges::find_if(list, [&](const FilterPreset& f) { return same_name(f, *given); });
    if (it == list.end()) return base::unexpected(bad(name, fmt::format("no filter preset `{}`", *given)));
    // The filter must be set before the reply is made, since the count is that of the photos
    // visible under it.
    BrowserState{s}.set_filter(it->filter);
    return library::count_object("photos", s.visible()->size());
}

CommandResult remove(Session& s, const json::Value& p) {
    constexpr std::string_view name = "filter.deletePreset";
    auto given = str_param(p, "name");
    if (!given) return base::unexpected(bad(name, "missing `name`"));
    return saved_list(s, [&](PrefsFile& prefs) -> Expected<void> {
        // Erasing nothing means no preset had the name. The refusal is returned from inside the
        // edit, so the caller gets it instead of an unchanged list that would look like success.
        if (std::erase_if(prefs.filter_presets,
                          [&](const FilterPreset& f) { return same_name(f, *given); }) == 0)
            return base::unexpected(bad(name, fmt::format("no filter preset `{}`", *given)));
        return {};
    });
}

}  // namespace

// Listing the presets changes nothing and is the one row kept out of the journal; saving, applying
// and deleting are journalled.
std::vector<CommandSpec> specs() {
    return {
        {.name = "filter.presets",
         .title = "Filter Presets",
         .params = "{} → [{name, filter}]",
         .available = &always,
         .run = &presets,
         .journal = false},
        {.name = "filter.savePreset",
         .title = "Save Filter Preset",
         .params = "{name} — the current filter (library.filter), saved with the library",
         .available = &always,
         .run = &save,
         .journal = true},
        {.name = "filter.applyPreset",
         .title = "Apply Filter Preset",
         .params = "{name} — replaces the current filter → {photos}",
         .available = &always,
         .run = &apply,
         .journal = true},
        {.name = "filter.deletePreset",
         .title = "Delete Filter Preset",
         .params = "{name}",
         .available = &always,
         .run = &remove,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::filters
