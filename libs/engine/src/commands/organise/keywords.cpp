// Keyword commands: the keyword tree, suggestions, renaming, deleting and merging keywords across the
// library with the view filter following, and applying one of the current nine.

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/keywords.hpp>
#include <catalog/results_json.hpp>
#include <engine/commands/organise/keywords.hpp>
#include <engine/commands/organise/keywords_recent.hpp>
#include <engine/session/session.hpp>

#include "../library/library_handlers.hpp"
#include "keyword_handlers.hpp"
#include "session/browser_state.hpp"

namespace vm::engine::cmd::keywords {

namespace {

using catalog::Op;
namespace kw = catalog::keywords;

// Stands in when `limit` yields no whole number. The help text of keyword.suggest spells out the
// same 12, so the two have to change together.
constexpr std::uint64_t kDefaultSuggestions = 12;
// Callers count keywords from 1. The constant is both the lowest accepted index and the amount
// taken off to reach the vector position: index 4 reads nine[3].
constexpr std::uint64_t kFirstIndex = 1;

// An empty batch gives 0, which is how a caller learns that there is nothing to commit. Only the
// outer batch is counted, so an operation nested in it counts as one whatever it holds.
std::size_t op_count(const Op& op) {
    if (const auto* batch = op.get_if<Op::Batch>()) return batch->ops.size();
    return 1;
}

// Commits the catalog's answer when it changes any photo; answers {"changed": n}.
Expected<std::size_t> commit_counted(Session& s, std::string_view command, std::string_view label,
                                     catalog::CatalogResult<Op> op) {
    // A refusal by the catalog becomes a parameter error under the command's name, and nothing has
    // been committed by then.
    if (!op) return base::unexpected(bad(command, op.error().message()));
    const std::size_t n = op_count(*op);
    if (n > 0) {
        // The count is taken before this move because `*op` must not be read afterwards. With no
        // operations the commit is skipped and the answer is still a success with 0.
        if (auto r = s.commit(label, std::move(*op)); !r) return base::unexpected(r.error());
    }
    return n;
}

// Kept apart from commit_counted so that rename, delete and merge can adjust the view filter
// between the commit and the answer.
CommandResult changed(Expected<std::size_t> n) {
    if (!n) return base::unexpected(n.error());
    return library::count_object("changed", *n);
}

CommandResult list(Session& s, const json::Value&) {
    return catalog::to_value(catalog::keyword_tree(s.catalog()));
}

CommandResult suggest(Session& s, const json::Value& p) {
    std::vector<std::string> in_hand;
    // Gathers the keywords of all targets with repeats kept: two photos that both have `sky` put
    // it in the list twice. Ids without a photo in the catalog are passed over, and with no
    // targets the list stays empty.
    for (auto id : s.targets(p)) {
        if (auto photo = s.catalog().photo(id))
            in_hand.insert(in_hand.end(), photo->meta.keywords.begin(), photo->meta.keywords.end());
    }
    const std::uint64_t limit = library::whole(p.find("limit")).value_or(kDefaultSuggestions);
    const std::string typed = str_param(p, "prefix").value_or("");
    json::Value out = json::Value::array();
    for (auto& k : catalog::keyword_suggestions(s.catalog(), in_hand, typed, limit))
        out.push_back(std::move(k));
    return out;
}

constexpr std::string_view kRenameName = "keyword.rename";
constexpr std::string_view kMergeName = "keyword.merge";

// The body behind both the JSON command and the typed call, so the filter follows the rename
// whichever way it was asked for.
CommandResult renamed(Session& s, const KeywordRename& call) {
    auto n = commit_counted(s, kRenameName, "Rename Keyword",
                            catalog::rename_keyword_ops(s.catalog(), call.from, call.to));
    // `n` tests for success, not for a count above zero, so the filter also moves when no photo
    // changed. After a failed commit it stays where it was.
    if (n) BrowserState{s}.reparent_keyword_filter(kw::clean(call.from), kw::clean(call.to));
    return changed(n);
}

CommandResult rename(Session& s, const json::Value& p) {
    auto from = str_param(p, "from");
    if (!from) return base::unexpected(bad(kRenameName, "missing `from`"));
    auto to = str_param(p, "to");
    if (!to) return base::unexpected(bad(kRenameName, "missing `to`"));
    // Only the presence of the two names is checked here. An empty text goes on to
    // rename_keyword_ops, whose error comes back through commit_counted.
    return renamed(s, {.from = std::move(*from), .to = std::move(*to)});
}

CommandResult remove(Session& s, const json::Value& p) {
    constexpr std::string_view name = "keyword.delete";
    auto keyword = str_param(p, "keyword");
    if (!keyword) return base::unexpected(bad(name, "missing `keyword`"));
    auto n = commit_counted(s, name, "Delete Keyword", catalog::delete_keyword_ops(s.catalog(), *keyword));
    // The filter is the first argument and the deleted keyword the second: deleting `a` also
    // clears a filter on `a|b`, while deleting `a|b` leaves a filter on `a` alone.
    if (n && s.filter().keyword && kw::is_under(*s.filter().keyword, kw::clean(*keyword)))
        BrowserState{s}.clear_keyword_filter();
    return changed(n);
}

CommandResult merged(Session& s, const KeywordMerge& call) {
    auto n = commit_counted(s, kMergeName, "Merge Keywords",
                            catalog::merge_keywords_ops(s.catalog(), call.from, call.into));
    if (n) {
        // Stops at the first source that moves the filter. Without the break, merging `a` and `b`
        // into `b|x` could take a filter on `a` to `b|x` and then move it again when the loop
        // reaches `b`.
        for (const auto& f : call.from)
            if (BrowserState{s}.reparent_keyword_filter(kw::clean(f), kw::clean(call.into))) break;
    }
    return changed(n);
}

CommandResult merge(Session& s, const json::Value& p) {
    auto from = strs(p, "from");
    auto into = str_param(p, "into");
    if (!into) return base::unexpected(bad(kMergeName, "missing `into`"));
    return merged(s, {.from = std::move(from), .into = std::move(*into)});
}

// One direction is chosen for the whole target list. If two of three photos have the keyword, the
// call adds it to all; the next call finds it on all three and removes it.
CommandResult toggle_from_set(Session& s, const json::Value& p) {
    constexpr std::string_view name = "keyword.toggleFromSet";
    const auto index = library::whole(p.find("index"));
    // The presence test comes first because the comparisons read `*index`. The message spells out
    // the 9, so it has to follow any change of kRecentMax.
    if (!index || *index < kFirstIndex || *index > kRecentMax)
        return base::unexpected(bad(name, "`index` must be 1..9"));
    const auto nine = current_keywords(s);
    // A slot past the end of a short set is no error: index 6 of a set of four changes nothing,
    // and this answer has no `keyword` or `added`. The check also keeps the subscript below in
    // range.
    if (nine.size() < *index) return library::count_object("changed", 0);
    const std::string keyword = nine[*index - kFirstIndex];
    const auto ids = s.targets(p);
    // The empty test is needed because all_of is true for an empty list, which would turn the
    // toggle into a removal. Letter case is ignored for ASCII, and an id without a photo counts as
    // not having the keyword.
    const bool all_have = !ids.empty() && std::ranges::all_of(ids, [&](catalog::PhotoId id) {
        auto photo = s.catalog().photo(id);
        return photo && std::ranges::any_of(photo->meta.keywords, [&](const std::string& k) {
                   return base::eq_ignore_ascii_case(k, keyword);
               });
    });
    // Has to be a copy taken before photo.setMeta runs, since it is compared with the list
    // afterwards and written back if the two differ.
    const auto recent = s.prefs().recent_keywords;
    json::Array id_list;
    id_list.reserve(ids.size());
    for (auto id : ids) id_list.emplace_back(id.value);
    json::Value params = json::Value::object();
    params.set("ids", json::Value(std::move(id_list)));
    params.set(all_have ? "removeKeywords" : "addKeywords", json::Value(json::Array{json::Value(keyword)}));
    // A failure is passed on as it is, before the preferences are touched.
    auto r = s.execute("photo.setMeta", std::move(params));
    if (!r) return r;
    json::Value out = std::move(*r);
    // The fields below need an object, so an answer of another kind is replaced by an empty one.
    if (!out.is_object()) out = json::Value::object();
    // The keyword taken from the recent ones leaves them in their order.
    if (!s.prefs().keyword_set && s.prefs().recent_keywords != recent)
        if (auto kept = s.edit_prefs([&](PrefsFile& prefs) { prefs.recent_keywords = recent; }); !kept) {
            // The photos are already changed here, so a failed save of the recent list is reported
            // as a warning beside the result instead of failing the command.
            json::Value warnings = json::Value::array();
            warnings.push_back(kept.error().to_string());
            out.set("warnings", std::move(warnings));
        }
    out.set("keyword", keyword);
    out.set("added", !all_have);
    return out;
}

}  // namespace

// Describes the call as JSON with the keys that `rename` reads, while the work itself runs on the
// typed values. The lambda holds `call` by reference, so it must not outlive this function.
CommandResult rename_keyword(Session& s, const KeywordRename& call) {
    json::Value form = json::Value::object();
    form.set("from", call.from);
    form.set("to", call.to);
    return run_typed(s, kRenameName, std::move(form),
                     [&call](Session& session) { return renamed(session, call); });
}

CommandResult merge_keywords(Session& s, const KeywordMerge& call) {
    json::Value from = json::Value::array();
    // The array is built even for an empty list, so `from` is present in the form whatever the
    // call holds.
    for (const auto& keyword : call.from) from.push_back(keyword);
    json::Value form = json::Value::object();
    form.set("from", std::move(from));
    form.set("into", call.into);
    return run_typed(s, kMergeName, std::move(form),
                     [&call](Session& session) { return merged(session, call); });
}

// The entries that only read (sets, list, suggest) are not journaled; the others are. Toggling is
// the one command here that needs a selection, as the rest work on the library or the sets, or
// accept having no targets.
std::vector<CommandSpec> specs() {
    return {
        {.name = "keyword.sets",
         .title = "Keyword Sets",
         .params = "{} → {sets: [{name, keywords}], current, keywords: the nine ⌥1–⌥9 apply}",
         .available = &always,
         .run = &sets,
         .journal = false},
        {.name = "keyword.useSet",
         .title = "Use Keyword Set",
         .params = "{name} (\"Recent Keywords\" = the recently added ones)",
         .available = &always,
         .run = &use_set,
         .journal = true},
        {.name = "keyword.saveSet",
         .title = "Save Keyword Set",
         .params = "{name, keywords?: [up to 9] (default: the current nine)} — replaces a set of that name "
                   "and makes it current",
         .available = &always,
         .run = &save_set,
         .journal = true},
        {.name = "keyword.deleteSet",
         .title = "Delete Keyword Set",
         .params = "{name}",
         .available = &always,
         .run = &delete_set,
         .journal = true},
        {.name = "keyword.toggleFromSet",
         .title = "Toggle Keyword from Set",
         .params = "{index: 1..9, ids?} — the set's keyword N: added to the target photos, or removed when "
                   "they all have it",
         .available = &has_selection,
         .run = &toggle_from_set,
         .journal = true},
        {.name = "keyword.list",
         .title = "Keywords",
         .params = "{} → [{name, path, count, children}] keyword tree (`a|b|c` keywords are hierarchical)",
         .available = &always,
         .run = &list,
         .journal = false},
        {.name = "keyword.suggest",
         .title = "Keyword Suggestions",
         .params = "{prefix?: typed text, ids?, limit?: 12} → keywords to suggest for the photos "
                   "(co-occurring / most used, or matching the prefix)",
         .available = &always,
         .run = &suggest,
         .journal = false},
        {.name = "keyword.rename",
         .title = "Rename Keyword",
         .params = "{from, to} — on every photo, children included (`a` → `b` renames `a|x` to `b|x`); "
                   "renaming onto an existing keyword merges them",
         .available = &always,
         .run = &rename,
         .journal = true},
        {.name = "keyword.delete",
         .title = "Delete Keyword",
         .params = "{keyword} — removes it (and the keywords below it) from every photo",
         .available = &always,
         .run = &remove,
         .journal = true},
        {.name = "keyword.merge",
         .title = "Merge Keywords",
         .params = "{from: [keyword], into: keyword} — replaces each `from` keyword (children included) with "
                   "`into` on every photo",
         .available = &always,
         .run = &merge,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::keywords
