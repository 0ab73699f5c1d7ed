/*
 * Flattens a parsed Lua preset table into properties keyed with a "crs:" prefix. lrtemplate_props
 * parses the text, picks a title and walks down through "value" to "settings"; lua_settings_props
 * then turns the named fields into lists of texts, with mask corrections also kept as structured
 * values. Titles and string settings both pass through delocalize. Failures come back as text, and
 * a missing table gives the same message as one of the wrong shape.
 */
#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <formats/crs_masks.hpp>
#include <formats/lua_settings.hpp>
#include <utility>

#include "foreign/numbers.hpp"

namespace vm::formats::preset_import {

namespace {

constexpr std::string_view kNoSettings = "no develop settings in this template";
constexpr std::string_view kLocalisable = "$$$/";
constexpr std::string_view kTablePlaceholder = "(table)";

constexpr std::array<std::string_view, 4> kCorrectionGroups{
    "crs:PaintBasedCorrections",
    "crs:GradientBasedCorrections",
    "crs:MaskGroupBasedCorrections",
    "crs:CircularGradientBasedCorrections",
};

base::unexpected<std::string> no_settings() {
    return base::unexpected(std::string(kNoSettings));
}

bool has_named(const Lua& v) {
    return v.is_table() && !v.fields.empty();
}

// The texts of one field; nothing when the field is passed over. Numbers that are not finite
// have no text, so they never reach settings: a lone one is passed over, and a pair list holding
// one is passed over whole.
std::optional<std::vector<std::string>> texts_of(const Lua& v) {
    using Kind = Lua::Kind;
    switch (v.kind) {
        case Kind::Nil:
            return std::nullopt;
        case Kind::Bool:
            return std::vector<std::string>{v.boolean ? "True" : "False"};
        case Kind::Number: {
            auto t = foreign::number_text(v.number);
            if (!t) return std::nullopt;
            return std::vector<std::string>{std::move(*t)};
        }
        case Kind::String:
            return std::vector<std::string>{delocalize(v.text)};
        case Kind::Table:
            break;
    }
    // Named fields outrank positional items. The placeholder keeps the property present, though
    // the table's content is not carried as text.
    if (!v.fields.empty()) return std::vector<std::string>{std::string(kTablePlaceholder)};
    if (v.items.empty()) return std::nullopt;
    const bool numbers =
        std::all_of(v.items.begin(), v.items.end(), [](const Lua& i) { return i.kind == Lua::Kind::Number; });
    if (!numbers) return std::vector<std::string>{std::string(kTablePlaceholder)};
    std::vector<std::string> out;
    out.reserve(v.items.size() / 2);
    // A flat number list is read as x, y pairs: four items give two texts, the first from items 0
    // and 1, the second from items 2 and 3. An odd last item is left out, so a single number gives
    // an empty list rather than nullopt.
    for (std::size_t i = 0; i + 1 < v.items.size(); i += 2) {
        const auto x = foreign::number_text(v.items[i].number);
        const auto y = foreign::number_text(v.items[i + 1].number);
        if (!x || !y) return std::nullopt;
        std::string pair;
        pair.reserve(x->size() + y->size() + 2);
        pair.append(*x).append(", ").append(*y);
        out.push_back(std::move(pair));
    }
    return out;
}

}  // namespace

std::string delocalize(std::string_view text) {
    if (!text.starts_with(kLocalisable)) return std::string(text);
    text.remove_prefix(kLocalisable.size());
    // The cut is at the first '=', so "$$$/Presets/Soft=Soft Light" gives "Soft Light" and any
    // later '=' stays in the text. With no '=', everything after the prefix is returned.
    if (const auto eq = text.find('='); eq != std::string_view::npos) return std::string(text.substr(eq + 1));
    return std::string(text);
}

base::expected<LuaProps, std::string> lua_settings_props(const Lua& settings) {
    if (!settings.is_table()) return no_settings();
    LuaProps out;
    std::string name;
    for (const auto& field : settings.fields) {
        name.assign("crs:").append(field.name);
        // The comparison uses the prefixed name, because the entries of kCorrectionGroups carry
        // the prefix too. A match does not end the pass: the same field goes on to texts_of and
        // can appear in props as well.
        if (std::find(kCorrectionGroups.begin(), kCorrectionGroups.end(), name) != kCorrectionGroups.end()) {
            out.values[name] = crs_masks::from_lua(field.value);
        }
        auto texts = texts_of(field.value);
        if (!texts) continue;
        out.props[name] = std::move(*texts);
    }
    return out;
}

base::expected<Template, std::string> lrtemplate_props(std::string_view text) {
    auto top = parse_lua(text);
    if (!top) return base::unexpected(std::move(top.error()));
    if (!has_named(*top)) return no_settings();
    Template out;
    const Lua* title = top->field("title");
    // The fallback applies only when "title" is absent; a title that is not a string leaves the
    // title unset.
    if (title == nullptr) title = top->field("internalName");
    if (title != nullptr && title->kind == Lua::Kind::String) {
        auto t = delocalize(title->text);
        if (!base::trim(t).empty()) out.title = std::move(t);
    }
    const Lua* value = top->field("value");
    // "value" must have at least one named field, while "settings" need only be a table: an empty
    // one yields empty properties, not an error.
    if (value == nullptr || !has_named(*value)) return no_settings();
    const Lua* settings = value->field("settings");
    if (settings == nullptr) return no_settings();
    auto props = lua_settings_props(*settings);
    if (!props) return base::unexpected(std::move(props.error()));
    out.settings = std::move(*props);
    return out;
}

}  // namespace vm::formats::preset_import
