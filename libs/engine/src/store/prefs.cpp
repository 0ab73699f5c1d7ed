#include <fmt/format.h>

#include <formats/export/options.hpp>
#include <json/lexer.hpp>

#include "prefs_schema.hpp"

namespace vm::engine {

json::Status FilterCodec::read(json::Lexer& lex, catalog::Filter& out) const {
    auto filter = catalog::read_filter(lex);
    if (!filter) return json::fail(std::move(filter).error());
    out = std::move(*filter);
    return {};
}

json::Status FilterCodec::read(json::Value& v, json::Road road, catalog::Filter& out) const {
    auto filter = road == json::Road::Tree ? catalog::filter_from_value(v) : catalog::read_filter(v);
    if (!filter) return json::fail(std::move(filter).error());
    out = std::move(*filter);
    return {};
}

std::string to_text(const PrefsFile& prefs) {
    return json::to_indented(prefs);
}

namespace {

// Each export preset's parameters pass the export's strict check: a preset that could not be
// exported with makes the file unreadable (and so never overwritten) rather than failing later.
json::Status check_export_presets(const PrefsFile& prefs) {
    for (const ExportPreset& preset : prefs.export_presets)
        if (auto checked = formats::exports::ExportOptions::validate(preset.params); !checked)
            return json::fail(
                json::Error{fmt::format("export preset `{}`: {}", preset.name, checked.error())});
    return {};
}

}  // namespace

json::Result<PrefsFile> prefs_from_text(std::string_view text) {
    // The text is read twice only in the rare case of the old key: the record reader skips
    // unknown keys, so the second spelling is looked for in a parsed tree.
    auto prefs = json::from_text<PrefsFile>(text);
    if (!prefs) return prefs;
    if (auto checked = check_export_presets(*prefs); !checked) return json::fail(checked.error());
    if (text.find("\"last_export\"") == std::string_view::npos) return prefs;
    auto tree = json::parse(text, json::ParseMode::Buffered);
    if (!tree || !tree->is_object()) return prefs;
    const json::Value* alias = nullptr;
    bool primary = false;
    for (const auto& [key, value] : tree->as_object()) {
        if (key == "last_export") {
            if (alias) return json::fail(json::Error{"duplicate field `last_export`"});
            alias = &value;
        } else if (key == "lastExport") {
            primary = true;
        }
    }
    if (!alias) return prefs;
    if (primary) return json::fail(json::Error{"duplicate field `lastExport`"});
    if (alias->is_null()) {
        prefs->last_export.reset();
        return prefs;
    }
    // The value in the form the current key's value is read in: members sorted at every depth, the
    // last of repeated keys kept (the document order of the buffered tree would write another text).
    auto value = json::parse(json::to_string(*alias));
    if (!value) return json::fail(value.error());
    prefs->last_export = std::move(*value);
    return prefs;
}

json::Value to_value(const ImportDefaults& defaults) {
    return json::to_value(defaults);
}

json::Value to_value(const XmpPrefs& xmp) {
    return json::to_value(xmp);
}

}  // namespace vm::engine
