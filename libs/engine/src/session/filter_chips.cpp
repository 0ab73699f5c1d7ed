/*
 * Describes an active photo filter as a row of chips, one for each condition that is set. A chip
 * pairs a readable label with a JSON patch that resets the filter fields behind it, so removing a
 * chip needs no knowledge of its condition. The chips come out in the fixed order of the checks in
 * filter_chips, whatever order the conditions were set in.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/places.hpp>
#include <catalog/rule_fields.hpp>
#include <engine/session/filter_chips.hpp>
#include <engine/view/view.hpp>

namespace vm::engine::view {

namespace {

// Builds the object of fields that a chip resets; the keys are the filter's JSON names, such as
// libraryFolder for library_folder.
json::Value patch(std::initializer_list<std::pair<const char*, json::Value>> members) {
    json::Value v = json::Value::object();
    for (const auto& [k, value] : members) v.set(k, value);
    return v;
}

std::string_view rating_symbol(catalog::RatingOp op) {
    switch (op) {
        case catalog::RatingOp::AtLeast:
            return "\u2265";
        case catalog::RatingOp::Exactly:
            return "=";
        case catalog::RatingOp::AtMost:
            return "\u2264";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string_view kind_word(catalog::MediaKind k) {
    switch (k) {
        case catalog::MediaKind::Image:
            return "Photos";
        case catalog::MediaKind::Raw:
            return "Raw";
        case catalog::MediaKind::Video:
            return "Videos";
    }
    return "";
}

std::string merged_word(const std::string& m) {
    if (m == "hdr") return "HDR";
    if (m == "panorama") return "Panoramas";
    if (m == "hdrPanorama") return "HDR panoramas";
    // A merge kind not known here still gets a chip with a general word.
    return "Merged";
}

}  // namespace

std::vector<FilterChip> filter_chips(const catalog::Filter& f, const catalog::Catalog& catalog) {
    std::vector<FilterChip> out;
    // Stands for "not set" in the patches of optional fields; text, rating and the lists are reset
    // to an empty or zero value instead.
    const json::Value null;
    // A search text of nothing but spaces gives no chip.
    if (auto words = base::trim(f.text); !words.empty())
        out.push_back({fmt::format("Search: \u201c{}\u201d", words), patch({{"text", ""}})});
    // Zero means no rating condition, whatever the operator. AtLeast with 3 reads "Rating ≥ 3★".
    if (f.rating != 0)
        out.push_back({fmt::format("Rating {} {}\u2605", rating_symbol(f.rating_op), f.rating),
                       patch({{"rating", 0}})});
    if (f.flag) out.push_back({fmt::format("Flag: {}", catalog::word(*f.flag)), patch({{"flag", null}})});
    if (!f.labels.empty() || f.label) {
        std::vector<catalog::ColorLabel> labels = f.labels;
        // The filter can name a label in `label` as well as in `labels`; the single one is added
        // only if the list lacks it, so that no name shows twice.
        if (f.label && std::find(labels.begin(), labels.end(), *f.label) == labels.end())
            labels.push_back(*f.label);
        std::string names;
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i) names += " or ";
            names += catalog.label_name(labels[i]);
        }
        // Both fields are reset together, as either one left behind would bring the chip back.
        out.push_back(
            {fmt::format("Label: {}", names), patch({{"label", null}, {"labels", json::Value::array()}})});
    }
    if (f.kind) out.push_back({fmt::format("Type: {}", kind_word(*f.kind)), patch({{"kind", null}})});
    if (f.merged) out.push_back({fmt::format("Type: {}", merged_word(*f.merged)), patch({{"merged", null}})});
    // An optional bool: unset gives no chip, while false is a condition of its own and reads
    // "Unedited".
    if (f.edited) out.push_back({*f.edited ? "Edited" : "Unedited", patch({{"edited", null}})});
    if (f.camera) out.push_back({fmt::format("Camera: {}", *f.camera), patch({{"camera", null}})});
    if (f.lens) out.push_back({fmt::format("Lens: {}", *f.lens), patch({{"lens", null}})});
    if (f.keyword) out.push_back({fmt::format("Keyword: {}", *f.keyword), patch({{"keyword", null}})});
    if (f.person) out.push_back({fmt::format("Person: {}", *f.person), patch({{"person", null}})});
    if (f.date) out.push_back({fmt::format("Date: {}", date_label(*f.date)), patch({{"date", null}})});
    if (f.library_folder && !base::trim(*f.library_folder).empty())
        out.push_back({fmt::format("Folder: {}", catalog::folders::folder_label(*f.library_folder)),
                       patch({{"libraryFolder", null}})});
    if (f.imported)
        out.push_back({fmt::format("Imported: {}", date_label(*f.imported)), patch({{"imported", null}})});
    // A range with both ends is one chip that clears both dates; with one end set, only that end
    // is shown and cleared.
    if (f.date_from && f.date_to)
        out.push_back({fmt::format("Captured {} \u2013 {}", *f.date_from, *f.date_to),
                       patch({{"dateFrom", null}, {"dateTo", null}})});
    else if (f.date_from)
        out.push_back({fmt::format("Captured from {}", *f.date_from), patch({{"dateFrom", null}})});
    else if (f.date_to)
        out.push_back({fmt::format("Captured until {}", *f.date_to), patch({{"dateTo", null}})});
    // A rule set without rules gives no chip.
    if (f.rule_set && !f.rule_set->rules.empty())
        out.push_back({fmt::format("Rules: {}", f.rule_set->describe()), patch({{"ruleSet", null}})});
    // Shows how many photos are listed rather than naming them.
    if (!f.only.empty())
        out.push_back(
            {fmt::format("Only {} photos", f.only.size()), patch({{"only", json::Value::array()}})});
    return out;
}

}  // namespace vm::engine::view
