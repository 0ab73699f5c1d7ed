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

constexpr std::string_view kKindWords[] = {"text", "keywords", "number", "date", "choice", "bool"};

// The rules a "rules" parameter gives: absent is no change (the patch {}); any other value, null
// included, is merged as it is.
const json::Value& rules_patch(const json::Value& p) {
    static const json::Value kNoChange = json::Value::object();
    const json::Value* v = p.find("rules");
    return v ? *v : kNoChange;
}

}  // namespace

Expected<catalog::Filter> merge_rules(const catalog::Filter& base, const json::Value& patch,
                                      std::string_view command) {
    json::Value merged = catalog::to_value(base);
    vm::develop::deep_merge(merged, patch);
    auto read = catalog::filter_from_value(merged);
    if (!read) return base::unexpected(bad(command, read.error().to_string()));
    if (read->rule_set) {
        auto problems = read->rule_set->problems();
        if (!problems.empty()) return base::unexpected(bad(command, std::move(problems.front())));
    }
    return std::move(*read);
}

catalog::Filter view_rules(Session& s) {
    if (s.source().kind == LibrarySource::Kind::Album) {
        const catalog::Album* album = s.catalog().album(s.source().album);
        if (album && album->smart) {
            const json::Value view = catalog::to_value(s.filter());
            const json::Value empty = catalog::to_value(catalog::Filter{});
            json::Value patch = json::Value::object();
            for (const auto& [key, value] : view.as_object()) {
                const json::Value* e = empty.find(key);
                if (!e || !(*e == value)) patch.set(key, value);
            }
            auto merged = merge_rules(*album->smart, patch, "");
            return merged ? std::move(*merged) : *album->smart;
        }
    }
    catalog::Filter f = s.source().to_filter(s.filter(), s.catalog());
    f.deleted = false;
    if (s.source().kind == LibrarySource::Kind::LibraryFolder) f.library_folder = s.library_folder();
    return f;
}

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

CommandResult create_smart(Session& s, const json::Value& p) {
    constexpr std::string_view command = "album.createSmart";
    const std::string raw = str_param(p, "name").value_or("Smart Album");
    const std::string name(base::trim(raw));
    if (name.empty()) return base::unexpected(bad(command, "empty name"));
    catalog::Filter rules;
    if (const json::Value* given = p.find("rules")) {
        auto merged = merge_rules(catalog::Filter{}, *given, command);
        if (!merged) return base::unexpected(merged.error());
        rules = std::move(*merged);
    } else {
        rules = view_rules(s);
    }
    catalog::Album album;
    album.id = CatalogInPlace{s}.new_album_id();
    album.name = name;
    if (auto n = whole(p.find("parent"))) album.parent = catalog::AlbumId{*n};
    album.smart = std::make_shared<const catalog::Filter>(std::move(rules));
    const catalog::AlbumId id = album.id;
    if (auto r = s.commit("New Smart Album", catalog::Op::AddAlbum{std::move(album), false}); !r)
        return base::unexpected(r.error());
    json::Value out = json::Value::object();
    out.set("id", id.value);
    out.set("count", catalog::album_count(s.catalog(), id));
    return out;
}

CommandResult set_rules(Session& s, const json::Value& p) {
    constexpr std::string_view command = "album.setRules";
    auto id = album_id(p, command);
    if (!id) return base::unexpected(id.error());
    const catalog::Album* album = s.catalog().album(*id);
    if (!album || !album->smart) return base::unexpected(bad(command, "not a smart album"));
    catalog::Filter rules;
    if (const json::Value* from_view = p.find("fromView");
        from_view && from_view->is_bool() && from_view->as_bool()) {
        rules = view_rules(s);
    } else {
        const json::Value* replace_v = p.find("replace");
        const bool replace = replace_v && replace_v->is_bool() && replace_v->as_bool();
        const std::optional<std::string> folder = album->smart->library_folder;
        const json::Value& patch = rules_patch(p);
        auto merged = merge_rules(replace ? catalog::Filter{} : *album->smart, patch, command);
        if (!merged) return base::unexpected(merged.error());
        rules = std::move(*merged);
        if (replace && !patch.find("libraryFolder")) rules.library_folder = folder;
    }
    if (auto r = s.commit("Edit Smart Album",
                          catalog::Op::SetAlbumRules{
                              *id, std::make_shared<const catalog::Filter>(std::move(rules)), false});
        !r)
        return base::unexpected(r.error());
    return count_object("count", catalog::album_count(s.catalog(), *id));
}

}  // namespace vm::engine::cmd::library

namespace vm::engine {

catalog::Filter Session::view_rules() {
    return cmd::library::view_rules(*this);
}

}  // namespace vm::engine
