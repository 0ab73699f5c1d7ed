/*
 * Holds the built-in export presets and joins them with the user's own into one listing that can
 * be searched by name. A preset is a name with a JSON object of export parameters, and the listing
 * adds whether it is built in. Lookups work on a listing made beforehand, whose order decides
 * between equal names.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/export/presets.hpp>
#include <json/value.hpp>

namespace vm::engine::exports {

namespace {

// Bytes outside A to Z pass unchanged, so UTF-8 names stay intact, but accented letters are not
// folded.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string_view trim(std::string_view s) {
    return base::trim(s);
}

json::Value object(std::initializer_list<std::pair<std::string, json::Value>> entries) {
    json::Value out{json::Object{}};
    for (const auto& [key, value] : entries) out.set(key, value);
    return out;
}

}  // namespace

std::vector<ExportPreset> builtin_presets() {
    constexpr int kSmallQuality = 85;
    constexpr int kLargeQuality = 92;
    constexpr int kSmallLongEdge = 2048;
    return {
        {"JPEG (Small)", object({{"format", json::Value("jpeg")},
                                 {"quality", json::Value(kSmallQuality)},
                                 {"longEdge", json::Value(kSmallLongEdge)},
                                 {"colorSpace", json::Value("srgb")}})},
        {"JPEG (Large)", object({{"format", json::Value("jpeg")},
                                 {"quality", json::Value(kLargeQuality)},
                                 {"longEdge", json::Value(0)},
                                 {"colorSpace", json::Value("srgb")}})},
        {"Original + Settings", object({{"format", json::Value("original")}})},
        {"DNG", object({{"format", json::Value("dng")}})},
    };
}

// Built-in presets go first, so a user preset with the same name is listed but find_preset returns
// the built-in one.
std::vector<ListedPreset> list_presets(std::span<const ExportPreset> user) {
    std::vector<ListedPreset> out;
    for (ExportPreset& p : builtin_presets()) out.push_back({std::move(p), true});
    for (const ExportPreset& p : user) out.push_back({p, false});
    return out;
}

// Blanks around the wanted name and ASCII case are ignored: " dng " finds "DNG". The result points
// into the listing, which must outlive it; null means no match.
const ListedPreset* find_preset(std::span<const ListedPreset> listing, std::string_view name) {
    const std::string_view wanted = trim(name);
    for (const ListedPreset& p : listing)
        if (equal_ascii_nocase(p.preset.name, wanted)) return &p;
    return nullptr;
}

json::Value listed_json(const ListedPreset& listed) {
    return object({{"name", json::Value(listed.preset.name)},
                   {"builtin", json::Value(listed.builtin)},
                   {"params", listed.preset.params}});
}

std::string unknown_preset(std::string_view name) {
    return fmt::format("unknown export preset `{}` (see export.presets)", name);
}

}  // namespace vm::engine::exports
