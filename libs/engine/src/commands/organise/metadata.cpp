// Metadata presets: listing, saving (from given fields or the active photo), deleting and applying.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <engine/commands/organise/metadata.hpp>
#include <engine/session/session.hpp>

#include "../library/meta_text_fields.hpp"

namespace vm::engine::cmd::metadata {

namespace {

using catalog::CopyrightStatus;

// The preset keys in their fixed order.
constexpr std::array<std::string_view, 12> kPresetKeys{
    "title",   "caption",  "copyright", "copyrightStatus", "usageTerms", "copyrightUrl",
    "creator", "location", "city",      "state",           "country",    "keywords"};
// The keys taken from the active photo when neither "fields" nor "only" says otherwise.
constexpr std::array<std::string_view, 9> kDefaultKeys{"copyright",    "copyrightStatus", "usageTerms",
                                                       "copyrightUrl", "creator",         "location",
                                                       "city",         "state",           "country"};

// Ignoring ASCII case means "Press" and "press" are one preset to save, deletePreset and
// applyPreset alike; a search that compared differently could leave two entries where the others
// see one.
bool same_name(const MetadataPreset& p, std::string_view name) {
    return base::eq_ignore_ascii_case(p.name, name);
}

// Entries come out in the stored order: save appends a new preset at the end and leaves a replaced
// one in its place.
json::Value list_json(const Session& s) {
    json::Value out = json::Value::array();
    for (const auto& p : s.prefs().metadata_presets) {
        json::Value entry = json::Value::object();
        entry.set("name", p.name);
        entry.set("fields", p.fields);
        out.push_back(std::move(entry));
    }
    return out;
}

// The metadata presets as `edit` leaves them, once the preferences file holds them.
template <class Edit>
CommandResult saved_list(Session& s, Edit&& edit) {
    // When the edit fails, its error is the answer and no list is built. The list is read from the
    // session after the edit, so the caller sees the presets as they now stand.
    if (auto r = s.edit_prefs(std::forward<Edit>(edit)); !r) return base::unexpected(r.error());
    return list_json(s);
}

// The members of an object in ascending key order.
std::vector<const json::Object::Member*> sorted_members(const json::Value& object) {
    // The pointers lead into `object`, which must outlive the result and stay unchanged while it
    // is in use. Callers check is_object first, since the loop takes the value as an object
    // outright.
    std::vector<const json::Object::Member*> out;
    for (const auto& m : object.as_object()) out.push_back(&m);
    std::ranges::stable_sort(out, {}, [](const auto* m) { return std::string_view(m->first); });
    return out;
}

Expected<json::Value> checked_fields(const json::Value& fields) {
    constexpr std::string_view name = "metadata.savePreset";
    if (!fields.is_object()) return base::unexpected(bad(name, "`fields` must be an object"));
    for (const auto* m : sorted_members(fields)) {
        // Because the members come in key order, the error names the same key however the caller
        // ordered them: with "zip" and "area" both unknown, "area" is reported.
        if (std::ranges::find(kPresetKeys, m->first) == kPresetKeys.end())
            return base::unexpected(
                bad(name, fmt::format("unknown field `{}` ({})", m->first, fmt::join(kPresetKeys, ", "))));
    }
    if (const json::Value* status = fields.find("copyrightStatus")) {
        if (!status->is_string() || !catalog::parse_copyright_status(status->as_string()))
            return base::unexpected(
                bad(name, fmt::format("copyrightStatus {}: unknown, copyrighted or publicDomain",
                                      json::to_string(*status))));
    }
    return fields;
}

// The fields taken from the photo's metadata for the keys asked.
json::Value fields_from(catalog::Meta meta, const std::vector<std::string>& keys) {
    // Blank values are left out rather than stored, because apply_to would write a stored "" over
    // a photo's text. A key that names no field is dropped silently. `meta` is taken by value
    // since text_field needs a Meta it can point into for writing.
    json::Value out = json::Value::object();
    for (const auto& key : keys) {
        if (key == "keywords") {
            if (meta.keywords.empty()) continue;
            json::Value list = json::Value::array();
            for (const auto& k : meta.keywords) list.push_back(k);
            out.set(key, std::move(list));
        } else if (key == "copyrightStatus") {
            // Unknown is left out so that a preset taken from an unmarked photo does not reset the
            // status of the photos it is applied to.
            if (meta.copyright_status != CopyrightStatus::Unknown)
                out.set(key, std::string(catalog::word(meta.copyright_status)));
        } else if (const catalog::SparseText* text = text_field(meta, key)) {
            // Trimming only decides whether there is any text; what is stored keeps its
            // surrounding blanks.
            if (!base::trim(*text).empty()) out.set(key, text->str());
        }
    }
    return out;
}

CommandResult presets(Session& s, const json::Value&) {
    return list_json(s);
}

// All parameters are checked and the fields gathered before the preferences are touched, so a
// refused call leaves the list alone. A name of blanks only counts as missing. When `fields` is
// present, neither `only` nor the active photo is looked at.
CommandResult save(Session& s, const json::Value& p) {
    constexpr std::string_view name = "metadata.savePreset";
    auto given = str_param(p, "name");
    const std::string trimmed = given ? std::string(base::trim(*given)) : std::string();
    if (trimmed.empty()) return base::unexpected(bad(name, "missing `name`"));
    json::Value fields;
    if (const json::Value* f = p.find("fields")) {
        auto checked = checked_fields(*f);
        if (!checked) return base::unexpected(checked.error());
        fields = std::move(*checked);
    } else {
        auto active = s.active();
        auto photo = active ? s.catalog().photo(*active) : nullptr;
        if (!photo) return base::unexpected(bad(name, "no `fields` and no active photo"));
        std::vector<std::string> keys;
        // An `only` that is not an array counts as absent and gives the default keys. Inside the
        // array, entries that are not strings are passed over.
        if (const json::Value* only = p.find("only"); only && only->is_array()) {
            for (const auto& k : only->as_array())
                if (k.is_string()) keys.push_back(k.as_string());
        } else {
            keys.assign(kDefaultKeys.begin(), kDefaultKeys.end());
        }
        fields = fields_from(photo->meta, keys);
    }
    // The edit moves `fields` into the list, so it has its value for a single run.
    return saved_list(s, [&](PrefsFile& prefs) {
        auto& list = prefs.metadata_presets;
        auto it = std::ranges::find_if(list, [&](const MetadataPreset& m) { return same_name(m, trimmed); });
        // A replaced preset keeps its position but takes the new spelling: saving "press" over
        // "Press" leaves one entry, now called "press".
        if (it != list.end())
            *it = MetadataPreset{trimmed, std::move(fields)};
        else
            list.push_back(MetadataPreset{trimmed, std::move(fields)});
    });
}

CommandResult remove(Session& s, const json::Value& p) {
    constexpr std::string_view name = "metadata.deletePreset";
    auto given = str_param(p, "name");
    if (!given) return base::unexpected(bad(name, "missing `name`"));
    return saved_list(s, [&](PrefsFile& prefs) -> Expected<void> {
        if (std::erase_if(prefs.metadata_presets,
                          [&](const MetadataPreset& m) { return same_name(m, *given); }) == 0)
            return base::unexpected(bad(name, fmt::format("no metadata preset `{}`", *given)));
        // The import settings refer to a preset by name, so that reference is cleared with the
        // preset it names. This comes after the check above, so an unknown name changes nothing
        // here.
        auto& by_default = prefs.import.metadata_preset;
        if (by_default && base::eq_ignore_ascii_case(*by_default, *given)) by_default.reset();
        return {};
    });
}

// Changes no metadata itself: it turns the preset into parameters for photo.setMeta and runs that
// command, whose result is the answer.
CommandResult apply(Session& s, const json::Value& p) {
    constexpr std::string_view name = "metadata.applyPreset";
    auto given = str_param(p, "name");
    if (!given) return base::unexpected(bad(name, "missing `name`"));
    const auto& list = s.prefs().metadata_presets;
    auto it = std::ranges::find_if(list, [&](const MetadataPreset& m) { return same_name(m, *given); });
    if (it == list.end()) return base::unexpected(bad(name, fmt::format("no metadata preset `{}`", *given)));
    json::Value params = json::Value::object();
    if (it->fields.is_object()) {
        // Keywords go under "addKeywords" so that they join those a photo already has. A preset
        // {city: "Oslo", keywords: ["snow"]} applied with ids [7] becomes {city: "Oslo",
        // addKeywords: ["snow"], ids: [7]}.
        for (const auto* m : sorted_members(it->fields))
            params.set(m->first == "keywords" ? "addKeywords" : m->first, m->second);
    }
    // Without `ids` the key is left out, and the choice of photos is up to photo.setMeta.
    if (const json::Value* ids = p.find("ids")) params.set("ids", *ids);
    return s.execute("photo.setMeta", std::move(params));
}

}  // namespace

// The result points into `meta`, so it is good only as long as that object lives. Null means the
// key names no text field; callers rely on this to skip unknown keys.
catalog::SparseText* text_field(catalog::Meta& meta, std::string_view key) {
    for (const auto& f : preset_text_fields())
        if (f.key == key) return &(meta.*f.field);
    return nullptr;
}

// Works directly on a Meta, without session or command, where apply goes through photo.setMeta.
// Values of the wrong type and unknown keys are skipped without an error. A text is replaced even
// by an empty string, while keywords are merged.
void apply_to(catalog::Meta& meta, const json::Value& fields) {
    if (!fields.is_object()) return;
    for (const auto* m : sorted_members(fields)) {
        const json::Value& v = m->second;
        if (m->first == "keywords") {
            if (!v.is_array()) continue;
            for (const auto& k : v.as_array()) {
                if (!k.is_string()) continue;
                // The test runs against the growing list, so repeats within the preset are caught
                // too: a photo with ["Sea"] given ["sea", "Sun", "SUN"] ends with ["Sea", "Sun"].
                const bool held = std::ranges::any_of(meta.keywords, [&](const std::string& e) {
                    return base::eq_ignore_ascii_case(e, k.as_string());
                });
                if (!held) meta.keywords.push_back(k.as_string());
            }
        } else if (m->first == "copyrightStatus") {
            // A word that does not parse leaves the photo's status as it was.
            if (v.is_string())
                if (auto status = catalog::parse_copyright_status(v.as_string()))
                    meta.copyright_status = *status;
        } else if (catalog::SparseText* text = text_field(meta, m->first)) {
            if (v.is_string()) *text = v.as_string();
        }
    }
}

// Only the listing stays out of the journal, as it changes nothing. All four are always available;
// a missing name or preset is reported by the handler instead.
std::vector<CommandSpec> specs() {
    return {
        {.name = "metadata.presets",
         .title = "Metadata Presets",
         .params = "{} → [{name, fields}]",
         .available = &always,
         .run = &presets,
         .journal = false},
        {.name = "metadata.savePreset",
         .title = "Save Metadata Preset",
         .params = "{name, fields?: {copyright?, copyrightStatus?: unknown|copyrighted|publicDomain, "
                   "usageTerms?, copyrightUrl?, creator?, title?, caption?, location?, city?, state?, "
                   "country?, keywords?: [..]}, only?: [field] (from the active photo when `fields` is "
                   "absent; default the copyright fields, creator, place)} — adds or replaces",
         .available = &always,
         .run = &save,
         .journal = true},
        {.name = "metadata.deletePreset",
         .title = "Delete Metadata Preset",
         .params = "{name}",
         .available = &always,
         .run = &remove,
         .journal = true},
        {.name = "metadata.applyPreset",
         .title = "Apply Metadata Preset",
         .params = "{name, ids?} — text fields replace, keywords are added; one undo step",
         .available = &always,
         .run = &apply,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::metadata
