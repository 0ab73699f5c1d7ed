// Smart albums: rules laid over a filter and checked, the rules of the current view, creating a
// smart album, changing its rules, and the table of the fields a rule may test.

#include <base/utf8.hpp>
#include <catalog/match.hpp>
#include <catalog/rule_fields.hpp>
#include <catalog/rules.hpp>
#include <develop/json.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/session/session.hpp>
#include <memory>

#include "library_handlers.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::cmd::library {

namespace {

// Subscripted with the tag of a field's kind in rule_field_rows, so the words must stand in the
// order of the tag's values.
constexpr std::string_view kKindWords[] = {"text", "keywords", "number", "date", "choice", "bool"};

// The rules a "rules" parameter gives: absent is no change (the patch {}); any other value, null
// included, is merged as it is.
const json::Value& rules_patch(const json::Value& p) {
    // Static because a reference to it is returned. In the other case the reference points into
    // `p`, which must outlive its use.
    static const json::Value kNoChange = json::Value::object();
    const json::Value* v = p.find("rules");
    return v ? *v : kNoChange;
}

}  // namespace

// Lays a patch over rules by way of JSON: the base is written out, the patch merged in, and the
// result read back as a filter. A patch therefore names just the keys it changes. The result is
// refused if it does not read as a filter or its rule set has problems.
Expected<catalog::Filter> merge_rules(const catalog::Filter& base, const json::Value& patch,
                                      std::string_view command) {
    json::Value merged = catalog::to_value(base);
    vm::develop::deep_merge(merged, patch);
    auto read = catalog::filter_from_value(merged);
    if (!read) return base::unexpected(bad(command, read.error().to_string()));
    if (read->rule_set) {
        auto problems = read->rule_set->problems();
        // Reports the first problem alone, as the command's one error message.
        if (!problems.empty()) return base::unexpected(bad(command, std::move(problems.front())));
    }
    return std::move(*read);
}

// Expresses what the browser shows as one filter. In a smart album that is the album's own rules
// with the view's filter laid on top; for other sources, a plain album included, the source turns
// itself and the view's filter into rules.
catalog::Filter view_rules(Session& s) {
    if (s.source().kind == LibrarySource::Kind::Album) {
        const catalog::Album* album = s.catalog().album(s.source().album);
        if (album && album->smart) {
            const json::Value view = catalog::to_value(s.filter());
            // A default filter is the yardstick for what the user has set in the view. Merging the
            // whole view filter would overwrite the album's rules with defaults.
            const json::Value empty = catalog::to_value(catalog::Filter{});
            json::Value patch = json::Value::object();
            for (const auto& [key, value] : view.as_object()) {
                const json::Value* e = empty.find(key);
                // Compared by top-level key, so a nested value that differs anywhere goes into the
                // patch whole. If just one key differs from the default, the patch holds that key
                // and the album keeps its other rules.
                if (!e || !(*e == value)) patch.set(key, value);
            }
            // The command name is empty because the error is dropped: if the combination is
            // refused, the album's own rules are returned unchanged.
            auto merged = merge_rules(*album->smart, patch, "");
            return merged ? std::move(*merged) : *album->smart;
        }
    }
    catalog::Filter f = s.source().to_filter(s.filter(), s.catalog());
    // Comes after to_filter, so it overrides whatever the source or the view had set there.
    f.deleted = false;
    // The shown folder's path is held by the session, not by the source value, so it is filled in
    // here.
    if (s.source().kind == LibrarySource::Kind::LibraryFolder) f.library_folder = s.library_folder();
    return f;
}

// Builds the rule table from the catalog's own field and operator tables, so a field added there
// appears here without a change, provided its kind has a word in kKindWords.
json::Value rule_field_rows() {
    json::Array rows;
    for (const catalog::FieldRow& field : catalog::rules::field_table()) {
        json::Value row = json::Value::object();
        row.set("field", field.name);
        row.set("label", field.label);
        row.set("kind", kKindWords[static_cast<std::size_t>(field.kind.tag)]);
        json::Array ops;
        for (const catalog::OperatorRow& op : catalog::rules::operators(field.kind.tag)) {
            json::Value o = json::Value::object();
            o.set("op", op.name);
            o.set("label", op.label);
            ops.push_back(std::move(o));
        }
        row.set("ops", std::move(ops));
        // The "choices" key is present for choice fields alone; a reader must expect it to be
        // missing on other rows.
        if (field.kind.tag == catalog::FieldKind::Tag::Choice) {
            json::Array choices;
            for (auto c : field.kind.options) choices.emplace_back(c);
            row.set("choices", std::move(choices));
        }
        rows.push_back(std::move(row));
    }
    return json::Value(std::move(rows));
}

CommandResult rule_fields(Session&, const json::Value&) {
    return rule_field_rows();
}

namespace {

constexpr std::string_view kCreateSmart = "album.createSmart";
constexpr std::string_view kSetRules = "album.setRules";

// The "rules" patch that gives a smart album exactly `rules`.
json::Value rule_set_patch(const catalog::RuleSet& rules) {
    json::Value patch = json::Value::object();
    patch.set("ruleSet", catalog::to_value(rules));
    return patch;
}

// A smart album named `raw` (trimmed) in `parent`, of the rules `patch` lays over no rules, or of the
// view's rules without a patch.
CommandResult made_smart(Session& s, std::string_view raw, const json::Value* patch,
                         std::optional<std::uint64_t> parent) {
    // Trimmed before the empty check, so a name of blanks is refused too.
    const std::string name(base::trim(raw));
    if (name.empty()) return base::unexpected(bad(kCreateSmart, "empty name"));
    catalog::Filter rules;
    // A null pointer means no rules were given and the view supplies them. An empty patch is
    // different: it gives an album with default rules.
    if (patch) {
        auto merged = merge_rules(catalog::Filter{}, *patch, kCreateSmart);
        if (!merged) return base::unexpected(merged.error());
        rules = std::move(*merged);
    } else {
        rules = view_rules(s);
    }
    catalog::Album album;
    album.id = CatalogInPlace{s}.new_album_id();
    album.name = name;
    if (parent) album.parent = catalog::AlbumId{*parent};
    // Shared as const, so rules are replaced as a whole, as changed_rules does, and not edited in
    // place.
    album.smart = std::make_shared<const catalog::Filter>(std::move(rules));
    // Copied out because the album is moved into the operation on the next line.
    const catalog::AlbumId id = album.id;
    if (auto r = s.commit("New Smart Album", catalog::Op::AddAlbum{std::move(album), false}); !r)
        return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("id", id.value);
    // Counted after the commit, since the album has to be in the catalog to be looked up by its
    // id.
    out.set("count", catalog::album_count(s.catalog(), id));
    return out;
}

// The smart album `id` with the rules `patch` lays over its own, or over none when `replace` (its library
// folder kept unless the patch names one), or the view's rules when `from_view`.
CommandResult changed_rules(Session& s, catalog::AlbumId id, const json::Value& patch, bool replace,
                            bool from_view) {
    const catalog::Album* album = s.catalog().album(id);
    if (!album || !album->smart) return base::unexpected(bad(kSetRules, "not a smart album"));
    catalog::Filter rules;
    // The view takes precedence: `patch` and `replace` are then ignored, and the folder is
    // whatever the view's rules say.
    if (from_view) {
        rules = view_rules(s);
    } else {
        // Copied before the rules are rebuilt, because a replacement starts from a default filter
        // and would lose the folder.
        const std::optional<std::string> folder = album->smart->library_folder;
        auto merged = merge_rules(replace ? catalog::Filter{} : *album->smart, patch, kSetRules);
        if (!merged) return base::unexpected(merged.error());
        rules = std::move(*merged);
        // Replacing with a patch that holds just "ruleSet" leaves an album limited to one folder
        // still limited to it. A patch that has the "libraryFolder" key, even with null, decides
        // for itself.
        if (replace && !patch.find("libraryFolder")) rules.library_folder = folder;
    }
    if (auto r = s.commit(
            "Edit Smart Album",
            catalog::Op::SetAlbumRules{id, std::make_shared<const catalog::Filter>(std::move(rules)), false});
        !r)
        return base::unexpected(r.error());
    // Reports how many photos the album holds under its new rules, hence after the commit.
    return count_object("count", catalog::album_count(s.catalog(), id));
}

// Strict: a missing key, a number or a text counts as false.
bool is_true(const json::Value& p, std::string_view key) {
    const json::Value* v = p.find(key);
    return v && v->is_bool() && v->as_bool();
}

json::Value parent_or_null(const std::optional<catalog::AlbumId>& parent) {
    return parent ? json::Value(parent->value) : json::Value();
}

}  // namespace

// Without "rules" the pointer is null and the view's rules are used. The default name applies when
// none is read; a blank one given by the caller is passed on and refused.
CommandResult create_smart(Session& s, const json::Value& p) {
    return made_smart(s, str_param(p, "name").value_or("Smart Album"), p.find("rules"),
                      whole(p.find("parent")));
}

CommandResult create_smart_album(Session& s, const SmartAlbumCreate& call) {
    json::Value form = json::Value::object();
    form.set("name", call.name);
    form.set("parent", parent_or_null(call.parent));
    // Lives in this scope because the work below takes a pointer to it. It stays empty when the
    // call has no rules, which selects the view's rules as in the JSON form.
    std::optional<json::Value> patch;
    if (call.rules) {
        patch = rule_set_patch(*call.rules);
        // Stored as a copy, since the same patch is needed again for the work itself.
        form.set("rules", *patch);
    }
    const std::optional<std::uint64_t> parent =
        call.parent ? std::optional(call.parent->value) : std::nullopt;
    // The lambda holds references to locals and to the call, so it has to run before this function
    // returns.
    return run_typed(s, kCreateSmart, std::move(form), [&](Session& session) {
        return made_smart(session, call.name, patch ? &*patch : nullptr, parent);
    });
}

// With "replace" and no "rules", the empty patch is laid over a default filter: the album loses
// its rules but keeps its library folder.
CommandResult set_rules(Session& s, const json::Value& p) {
    auto id = album_id(p, kSetRules);
    if (!id) return base::unexpected(id.error());
    return changed_rules(s, *id, rules_patch(p), is_true(p, "replace"), is_true(p, "fromView"));
}

// Gives the album exactly the rule set in the call. Other filter parts return to their defaults,
// except the library folder, which changed_rules keeps because the patch does not name one.
CommandResult replace_smart_rules(Session& s, const SmartRulesReplace& call) {
    json::Value form = json::Value::object();
    form.set("id", call.id.value);
    form.set("replace", true);
    form.set("rules", rule_set_patch(call.rules));
    const json::Value patch = rule_set_patch(call.rules);
    return run_typed(s, kSetRules, std::move(form),
                     [&](Session& session) { return changed_rules(session, call.id, patch, true, false); });
}

}  // namespace vm::engine::cmd::library

namespace vm::engine {

// Gives users of the session the same rules that create_smart and set_rules take from the view.
catalog::Filter Session::view_rules() {
    return cmd::library::view_rules(*this);
}

}  // namespace vm::engine
