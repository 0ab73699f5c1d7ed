/*
 * Binds the members of the preference structs to their JSON keys at compile time, one schema
 * serving both reading and writing. Each overload takes a std::type_identity of its type as a tag,
 * so argument-dependent lookup finds it in that type's own namespace. The PrefsFile record at the
 * end pulls in the others through its members, and a filter preset passes through FilterCodec to
 * the catalog's own reader and writer. A key marked required has to be in the text; the others may
 * be missing.
 */
#pragma once
// JSON schemas of the preference records (kept out of the public header: the schema layer is
// heavy to compile).

#include <engine/store/prefs.hpp>
#include <json/schema.hpp>

namespace vm::engine {

// The list names no enumerators, so the texts are matched by position: reordering SidecarNaming or
// this list would change what saved files mean.
constexpr auto json_enum(std::type_identity<SidecarNaming>) {
    return json::enum_names<SidecarNaming>({"stem", "full"});
}

constexpr auto json_schema(std::type_identity<XmpPrefs>) {
    using namespace json;
    return record<XmpPrefs>("XmpPrefs", field<&XmpPrefs::auto_write>("autoWrite"),
                            field<&XmpPrefs::naming>("naming"));
}

// The schema asks only that both keys are there. What `params` holds is checked after the read,
// when prefs_from_text runs each preset through ExportOptions::validate.
constexpr auto json_schema(std::type_identity<ExportPreset>) {
    using namespace json;
    return record<ExportPreset>("ExportPreset", field<&ExportPreset::name>("name").required(),
                                field<&ExportPreset::params>("params").required());
}

constexpr auto json_schema(std::type_identity<MetadataPreset>) {
    using namespace json;
    return record<MetadataPreset>("MetadataPreset", field<&MetadataPreset::name>("name").required(),
                                  field<&MetadataPreset::fields>("fields").required());
}

// A preset's filter in the library filter's own JSON form, through the catalog's reader and writer.
struct FilterCodec {
    // Writing, whether to a token stream or a tree, is handed straight to the catalog, so a change
    // to its filter format reaches the presets without an edit here.
    void write(json::TokenWriter& w, const catalog::Filter& f) const { catalog::write(w, f); }
    json::Value to_value(const catalog::Filter& f) const { return catalog::to_value(f); }
    // Assigns `out` only after the catalog has accepted the filter; on an error `out` keeps its
    // former value.
    json::Status read(json::Lexer& lex, catalog::Filter& out) const;
    // The road picks the catalog's reader: Tree goes to filter_from_value, another road to
    // read_filter. `out` is again set on success only.
    json::Status read(json::Value& v, json::Road road, catalog::Filter& out) const;
    bool equal(const catalog::Filter& a, const catalog::Filter& b) const { return a == b; }
};

constexpr auto json_schema(std::type_identity<FilterPreset>) {
    using namespace json;
    // The codec object given after the key makes the record layer use FilterCodec for this member
    // instead of looking for a schema of catalog::Filter.
    return record<FilterPreset>("FilterPreset", field<&FilterPreset::name>("name").required(),
                                field<&FilterPreset::filter>("filter", FilterCodec{}).required());
}

}  // namespace vm::engine

// The schema of a curve preset sits in the record's namespace, where argument-dependent lookup finds it.
namespace vm::formats::curves {

// Answers whether to leave the key out, hence the negation: builtin = false gives true and no key
// is written, builtin = true gives false and the key appears.
constexpr bool curve_preset_not_builtin(const bool& builtin) {
    return !builtin;
}

// Every member may be missing (an empty name or list, not built in); "builtin" is written only when set.
constexpr auto json_schema(std::type_identity<CurvePreset>) {
    using namespace json;
    return record<CurvePreset>("CurvePreset", field<&CurvePreset::name>("name"),
                               field<&CurvePreset::master>("master"), field<&CurvePreset::red>("red"),
                               field<&CurvePreset::green>("green"), field<&CurvePreset::blue>("blue"),
                               field<&CurvePreset::builtin>("builtin").omit_if(&curve_preset_not_builtin));
}

}  // namespace vm::formats::curves

namespace vm::engine {

constexpr auto json_schema(std::type_identity<LabelSet>) {
    using namespace json;
    return record<LabelSet>("LabelSet", field<&LabelSet::name>("name").required(),
                            field<&LabelSet::names>("names").required());
}

// All four keys are required, so a single profile without its group, for example, fails the read
// of the whole preferences text.
constexpr auto json_schema(std::type_identity<LutProfile>) {
    using namespace json;
    return record<LutProfile>(
        "LutProfile", field<&LutProfile::id>("id").required(), field<&LutProfile::name>("name").required(),
        field<&LutProfile::group>("group").required(), field<&LutProfile::file>("file").required());
}

constexpr auto json_schema(std::type_identity<KeywordSet>) {
    using namespace json;
    return record<KeywordSet>("KeywordSet", field<&KeywordSet::name>("name").required(),
                              field<&KeywordSet::keywords>("keywords").required());
}

// Unlike the named presets, neither key is required: an entry with only a camera still reads.
constexpr auto json_schema(std::type_identity<CameraDefault>) {
    using namespace json;
    return record<CameraDefault>("CameraDefault", field<&CameraDefault::camera>("camera"),
                                 field<&CameraDefault::preset>("preset"));
}

// This record also shapes the value that to_value(ImportDefaults) returns, so renaming a key
// changes that JSON as well as the saved file.
constexpr auto json_schema(std::type_identity<ImportDefaults>) {
    using namespace json;
    return record<ImportDefaults>(
        "ImportDefaults", field<&ImportDefaults::raw_preset>("rawPreset"),
        field<&ImportDefaults::per_camera>("perCamera"), field<&ImportDefaults::cameras>("cameras"),
        field<&ImportDefaults::other_preset>("otherPreset"), field<&ImportDefaults::copyright>("copyright"),
        field<&ImportDefaults::creator>("creator"), field<&ImportDefaults::metadata_preset>("metadataPreset"),
        field<&ImportDefaults::auto_folder>("autoFolder"), field<&ImportDefaults::auto_copy>("autoCopy"),
        field<&ImportDefaults::auto_album>("autoAlbum"));
}

// No key is required here, so a text written before a setting existed still reads; marking a new
// one required would make such texts fail. Unknown keys are skipped, so a renamed key loses its
// stored value silently unless prefs_from_text looks for the old spelling, as it does for
// `last_export`. That function also compares against the literal "lastExport", which has to stay
// equal to the key below.
constexpr auto json_schema(std::type_identity<PrefsFile>) {
    using namespace json;
    return record<PrefsFile>(
        "PrefsFile", field<&PrefsFile::xmp>("xmp"), field<&PrefsFile::last_export>("lastExport"),
        field<&PrefsFile::export_presets>("exportPresets"),
        field<&PrefsFile::metadata_presets>("metadataPresets"),
        field<&PrefsFile::filter_presets>("filterPresets"), field<&PrefsFile::curve_presets>("curvePresets"),
        field<&PrefsFile::label_sets>("labelSets"), field<&PrefsFile::lut_profiles>("lutProfiles"),
        field<&PrefsFile::keyword_sets>("keywordSets"), field<&PrefsFile::keyword_set>("keywordSet"),
        field<&PrefsFile::recent_keywords>("recentKeywords"), field<&PrefsFile::import>("import"),
        field<&PrefsFile::cache_mb>("cacheMb"), field<&PrefsFile::smart_previews_dir>("smartPreviewsDir"),
        field<&PrefsFile::forget_local_days>("forgetLocalDays"));
}

}  // namespace vm::engine
