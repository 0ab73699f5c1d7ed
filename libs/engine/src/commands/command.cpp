/*
 * Turns command rows into descriptions for callers and checks a command's parameters before it
 * runs. A row's `info` asks its availability function about the session, and the result can be
 * written as JSON text or as a JSON value. Parameters pass through `refused_params`: first the
 * form of the photo keys, then whether the catalog holds those photos, then the UTF-8 of the keys
 * and texts. `run_typed` puts a typed call through lookup, availability and these same checks,
 * then hands its body to the session. An availability function answers nothing when the command
 * may run, otherwise the reason it may not.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <json/writer.hpp>
#include <span>
#include <vector>

namespace vm::engine {

// Builds a row with an empty menu path and no shortcut. Fields of the row that are not named here
// keep their default values.
CommandSpec unlisted_spec(std::string_view name, std::string_view title, std::string_view params,
                          Availability (*available)(const Session&),
                          CommandResult (*run)(Session&, const json::Value&), bool journal) {
    return CommandSpec{.name = name,
                       .title = title,
                       .menu = {},
                       .params = params,
                       .available = available,
                       .run = run,
                       .shortcut = std::nullopt,
                       .journal = journal};
}

// Builds the text by hand, so a key added here must be added to `to_value` too. A missing shortcut
// is written as null, whereas a missing `disabled_reason` leaves its key out altogether.
std::string CommandInfo::to_json() const {
    std::string out = "{\"id\":";
    json::append_quoted(out, id);
    out += ",\"label\":";
    json::append_quoted(out, label);
    out += ",\"menu\":[";
    for (std::size_t i = 0; i < menu.size(); ++i) {
        // The comma goes before each entry but the first, so one entry gets none and an empty menu
        // gives an empty array.
        if (i) out += ',';
        json::append_quoted(out, menu[i]);
    }
    out += "],\"shortcut\":";
    if (shortcut)
        json::append_quoted(out, *shortcut);
    else
        out += "null";
    out += ",\"params\":";
    json::append_quoted(out, params);
    out += enabled ? ",\"enabled\":true" : ",\"enabled\":false";
    if (disabled_reason) {
        out += ",\"disabled_reason\":";
        json::append_quoted(out, *disabled_reason);
    }
    out += '}';
    return out;
}

json::Value CommandInfo::to_value() const {
    json::Value v = json::Value::object();
    v.set("id", id);
    v.set("label", label);
    json::Array m;
    for (const auto& s : menu) m.emplace_back(s);
    v.set("menu", std::move(m));
    v.set("shortcut", shortcut ? json::Value(*shortcut) : json::Value());
    v.set("params", params);
    v.set("enabled", enabled);
    if (disabled_reason) v.set("disabled_reason", *disabled_reason);
    return v;
}

CommandInfo CommandSpec::info(const Session& session) const {
    CommandInfo i;
    i.id = name;
    i.label = title;
    for (auto m : menu) i.menu.emplace_back(m);
    if (shortcut) i.shortcut = std::string(*shortcut);
    i.params = params;
    // A row without an availability function counts as available. `enabled` is derived from the
    // reason on the next line, so the two cannot disagree.
    i.disabled_reason = available ? available(session) : std::nullopt;
    i.enabled = !i.disabled_reason.has_value();
    return i;
}

namespace cmd {

Availability always(const Session&) {
    return std::nullopt;
}

Availability has_active(const Session& s) {
    if (s.active()) return std::nullopt;
    return "no photo selected";
}

Availability has_selection(const Session& s) {
    // An active photo is enough, even when the id list is empty.
    if (!s.selection().ids.empty() || s.selection().active) return std::nullopt;
    return "no photos selected";
}

Availability can_undo(const Session& s) {
    if (s.undo().empty()) return "nothing to undo";
    return std::nullopt;
}

Availability can_redo(const Session& s) {
    if (s.redo().empty()) return "nothing to redo";
    return std::nullopt;
}

Availability has_clipboard(const Session& s) {
    // The selection is asked first: with neither a selection nor copied settings, the reason given
    // is the missing selection.
    if (auto r = has_selection(s)) return r;
    if (!s.settings_clipboard()) return "no settings copied";
    return std::nullopt;
}

// An absent key and a value of another kind get the same refusal: the text "5" under `x` is
// answered with "missing number `x`".
Expected<double> f64_req(const json::Value& params, std::string_view key, std::string_view command) {
    const json::Value* v = params.find(key);
    if (!v || !v->is_number()) return base::unexpected(bad(command, fmt::format("missing number `{}`", key)));
    return v->number_as_f64();
}

// An absent key and a value that is not a text look alike to the caller. One that must refuse the
// wrong kind has to look at the value itself.
std::optional<std::string> str_param(const json::Value& params, std::string_view key) {
    const json::Value* v = params.find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->as_string();
}

namespace {
std::optional<std::string> describe_invalid(std::string_view text, const char* what) {
    auto at = base::utf8_invalid_offset(text);
    // The test is for presence, so an offset of 0 is still a finding: a text broken from its first
    // byte is reported with byte 0.
    if (!at) return std::nullopt;
    return fmt::format("{} is not valid UTF-8 (byte {})", what, *at);
}

// The answer of the walk below for an object none of whose values is an array or an object, without
// its work list: the walk checks the keys in order while it stacks the values, then the values from
// the last one back.
std::optional<std::string> invalid_in_flat(const json::Object& members) {
    for (const auto& [k, e] : members)
        if (auto d = describe_invalid(k, "a key")) return d;
    // Backwards, because the walk's stack gives out the value pushed last first: with bad texts in
    // the first and third members, the third one's offset is reported.
    for (auto it = members.members().rbegin(); it != members.members().rend(); ++it)
        if (it->second.is_string())
            if (auto d = describe_invalid(it->second.as_string(), "a text")) return d;
    return std::nullopt;
}

// True for an empty object as well, since it has no member to break the rule.
bool holds_no_container(const json::Object& members) {
    return std::none_of(members.begin(), members.end(), [](const auto& member) {
        return member.second.is_array() || member.second.is_object();
    });
}
}  // namespace

std::optional<std::string> invalid_text(const json::Value& params) {
    // A flat object needs no work list. Both ways must report the same finding for the same
    // parameters, so a change to the order of checks in one belongs in the other.
    if (params.is_object() && holds_no_container(params.as_object()))
        return invalid_in_flat(params.as_object());
    // Iterative walk: parameters built in code may nest deeper than the reader's limit.
    std::vector<const json::Value*> todo{&params};
    while (!todo.empty()) {
        // The list holds pointers into `params`, which must stay unchanged during the walk. The
        // pointer is copied out before the pop, so pushing the children cannot disturb it.
        const json::Value* v = todo.back();
        todo.pop_back();
        switch (v->kind()) {
            case json::Kind::String:
                if (auto d = describe_invalid(v->as_string(), "a text")) return d;
                break;
            case json::Kind::Array:
                for (const auto& e : v->as_array()) todo.push_back(&e);
                break;
            case json::Kind::Object:
                for (const auto& [k, e] : v->as_object()) {
                    // A key is checked at once and its value later, so a bad key is reported ahead
                    // of a bad text in the same object.
                    if (auto d = describe_invalid(k, "a key")) return d;
                    todo.push_back(&e);
                }
                break;
            // Null, booleans and numbers carry no text.
            default:
                break;
        }
    }
    return std::nullopt;
}

namespace {
// Why the photo key `k` of `params` is not of its form; nothing when it is, or absent.
std::optional<std::string> malformed(const IdKey& k, const json::Value& params) {
    // Keys marked `own` get no check here and no lookup in `unknown`.
    switch (k.names) {
        case Names::photo:
            return invalid_photo_id(params, k.key);
        case Names::photos:
            return invalid_photo_ids(params, k.key);
        case Names::photo_in_each:
            return invalid_photo_members(params, k.key, k.member);
        case Names::own:
            break;
    }
    return std::nullopt;
}

// The first photo that the well-formed photo key `k` of `params` names and `catalog` does not hold.
std::optional<catalog::PhotoId> unknown(const IdKey& k, const json::Value& params,
                                        const catalog::Catalog& catalog) {
    // Needs `malformed` to have passed the same key: the reads as array and as number, and the
    // dereference of the found member, take the form for granted. An absent key names no photo.
    const json::Value* v = params.find(k.key);
    if (v == nullptr) return std::nullopt;
    const auto held = [&](const json::Value& id) {
        return catalog.photo(catalog::PhotoId{id.as_u64()}) != nullptr;
    };
    switch (k.names) {
        case Names::photo:
            if (!held(*v)) return catalog::PhotoId{v->as_u64()};
            break;
        case Names::photos:
            for (const json::Value& id : v->as_array())
                if (!held(id)) return catalog::PhotoId{id.as_u64()};
            break;
        case Names::photo_in_each:
            for (const json::Value& entry : v->as_array())
                if (const json::Value* id = entry.find(k.member); !held(*id))
                    return catalog::PhotoId{id->as_u64()};
            break;
        case Names::own:
            break;
    }
    return std::nullopt;
}
}  // namespace

std::optional<EngineError> refused_photo_keys(const CommandSpec& spec, const json::Value& params,
                                              const catalog::Catalog& catalog) {
    if (!params.is_object()) return std::nullopt;
    // Every key is checked for its form before one is looked up in the catalog, so a malformed
    // second key is reported even when the first names an unknown photo.
    for (const IdKey& k : spec.id_keys)
        if (auto why = malformed(k, params)) return bad(spec.name, std::move(*why));
    // With this flag set, unknown ids are not refused here and reach the command.
    if (spec.unknown_photos_failed) return std::nullopt;
    for (const IdKey& k : spec.id_keys)
        if (auto id = unknown(k, params, catalog))
            return EngineError::catalog(catalog::CatalogError::no_such_photo(*id).message());
    return std::nullopt;
}

std::optional<EngineError> refused_params(const CommandSpec& spec, const json::Value& params,
                                          const catalog::Catalog& catalog) {
    // Photo keys come first: parameters with both a malformed id and a broken text are refused for
    // the id.
    if (auto refused = refused_photo_keys(spec, params, catalog)) return refused;
    if (auto why = invalid_text(params)) return bad(spec.name, std::move(*why));
    return std::nullopt;
}

std::vector<catalog::PhotoId> targets_without_id(Session& s, const json::Value& params) {
    // `targets` sees a fresh object with at most `ids` in it, so an `id` in the parameters has no
    // say. From {id: 4, ids: [1, 2]} it gets {ids: [1, 2]}.
    json::Value only = json::Value::object();
    if (const json::Value* ids = params.is_object() ? params.find("ids") : nullptr) only.set("ids", *ids);
    return s.targets(only);
}

CommandResult run_typed(Session& s, std::string_view name, json::Value form,
                        const std::function<CommandResult(Session&)>& body) {
    // A row with no run function is answered like a name that is not in the table.
    const CommandSpec* spec = find(name);
    if (spec == nullptr || spec->run == nullptr)
        return base::unexpected(EngineError::unknown_command(std::string(name)));
    if (spec->available)
        if (auto reason = spec->available(s))
            return base::unexpected(EngineError::unavailable(std::string(name), std::move(*reason)));
    // The form is checked while it is still whole, as the next step may move it into the journal
    // value.
    if (auto refused = refused_params(*spec, form, s.catalog())) return base::unexpected(std::move(*refused));
    std::optional<json::Value> journal;
    if (spec->journal) journal = std::move(form);
    return s.run_command(name, std::move(journal), body);
}

std::vector<catalog::PhotoId> typed_targets(Session& s,
                                            const std::optional<std::vector<catalog::PhotoId>>& ids) {
    // Without a list the session chooses from empty parameters. A given list, even an empty one,
    // is used as it is apart from its repeats.
    if (!ids) return s.targets(json::Value::object());
    std::vector<catalog::PhotoId> once = *ids;
    drop_repeats(once);
    return once;
}

}  // namespace cmd

}  // namespace vm::engine
