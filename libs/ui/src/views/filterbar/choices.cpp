/*
 * Supplies the filter bar with captions, menu rows and the command parameters that a choice sends.
 * The functions keep no state: they read the current filter and return new values, so the filter
 * itself is not changed here. A null in the parameters stands for a criterion that is not set, and
 * it is what the "any" rows send. Several tables are indexed directly by enum value, so their
 * order is part of their meaning.
 */
#include <algorithm>
#include <array>
#include <catalog/ids.hpp>
#include <ui/views/filterbar/choices.hpp>

namespace vm::ui::views::filterbar {
namespace {

using catalog::ColorLabel;
using catalog::Filter;
using catalog::MediaKind;
using catalog::RatingOp;

// Captions of 23 code points or more are cut to this many, followed by an ellipsis.
constexpr std::size_t kCaptionKeep = 21;
// A cut caption is 21 code points plus the ellipsis, so neither form is longer than 22.
constexpr std::size_t kCaptionWhole = 22;
constexpr unsigned kContinuationMask = 0xC0;
constexpr unsigned kContinuation = 0x80;

// `label` is the text on show, `word` the value sent in the parameters.
struct Named {
    std::string_view label;
    std::string_view word;
};
// The order must follow the values of `RatingOp`, since the position is compared with the enum.
// `kRatingOpCaptions` and, for `MediaKind`, `kKinds` are bound in the same way; the lookups do not
// check the index, so a new enumerator needs an entry here.
constexpr std::array<Named, 3> kRatingOps{
    {{"≥  at least", "atLeast"}, {"=  exactly", "exactly"}, {"≤  at most", "atMost"}}};
constexpr std::array<std::string_view, 3> kRatingOpCaptions{"≥", "=", "≤"};
constexpr std::array<Named, 3> kKinds{{{"Photos", "image"}, {"Raw", "raw"}, {"Videos", "video"}}};
// Matched by word, so the order matters only for the menu.
constexpr std::array<Named, 3> kMerged{
    {{"HDR", "hdr"}, {"Panoramas", "panorama"}, {"HDR Panoramas", "hdrPanorama"}}};

json::Value one(std::string_view key, json::Value v) {
    json::Value p = json::Value::object();
    p.set(std::string(key), std::move(v));
    return p;
}

// Both keys are always present: choosing a kind sends null for `merged` and the other way round,
// so the two do not combine.
json::Value kind_params(json::Value kind, json::Value merged) {
    json::Value p = json::Value::object();
    p.set("kind", std::move(kind));
    p.set("merged", std::move(merged));
    return p;
}

// True for the first byte of a UTF-8 code point. In "é", bytes C3 A9, C3 counts and A9 does not,
// because its top two bits are 10.
bool is_lead_byte(char c) {
    return (static_cast<unsigned char>(c) & kContinuationMask) != kContinuation;
}

}  // namespace

bool filter_active(const Filter& filter) {
    return !(filter == Filter{});
}

// Clicking the current star takes the rating back to 0: with 3 set, 3 sends 0 and 4 sends 4.
json::Value star_params(int current, int n) {
    return one("rating", n == current ? 0 : n);
}

// Choosing the flag already set sends null.
json::Value flag_params(std::optional<catalog::Flag> current, catalog::Flag value) {
    return one("flag", current == value ? json::Value() : json::Value(catalog::word(value)));
}

// A filter can carry one label, a list, or both. This joins them without repeating the single one
// if the list has it already.
std::vector<ColorLabel> working_labels(const Filter& filter) {
    std::vector<ColorLabel> list = filter.labels;
    if (filter.label && std::find(list.begin(), list.end(), *filter.label) == list.end())
        list.push_back(*filter.label);
    return list;
}

// Toggles one label within the joined set. With `label` A and `labels` holding B, clicking A sends
// just B.
json::Value label_params(const Filter& filter, ColorLabel clicked) {
    std::vector<ColorLabel> list = working_labels(filter);
    if (std::find(list.begin(), list.end(), clicked) != list.end())
        std::erase(list, clicked);
    else
        list.push_back(clicked);
    // Sorting makes the array depend on which labels are chosen, not on the order of the clicks.
    std::stable_sort(list.begin(), list.end());
    json::Value names = json::Value::array();
    for (const ColorLabel l : list) names.push_back(catalog::word(l));
    json::Value p = json::Value::object();
    // The single label is already part of the list, so it is sent as null; otherwise a label just
    // switched off could remain set there.
    p.set("label", json::Value());
    p.set("labels", std::move(names));
    return p;
}

std::string value_caption(std::string_view value) {
    std::size_t points = 0;
    std::size_t cut = value.size();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!is_lead_byte(value[i])) continue;
        // Reached at the first byte of the 22nd code point, so the cut never splits a character.
        // For 23 plain letters `cut` is 21.
        if (points == kCaptionKeep) cut = i;
        ++points;
    }
    if (points <= kCaptionWhole) return std::string(value);
    return std::string(value.substr(0, cut)) + "…";
}

std::string_view rating_op_caption(RatingOp op) {
    return kRatingOpCaptions[static_cast<std::size_t>(op)];
}

std::vector<PickerOption> rating_op_options(const Filter& filter) {
    std::vector<PickerOption> out;
    for (std::size_t i = 0; i < kRatingOps.size(); ++i)
        out.push_back({std::string(kRatingOps[i].label), one("ratingOp", kRatingOps[i].word),
                       static_cast<std::size_t>(filter.rating_op) == i});
    return out;
}

// A merged type goes before the kind, and a merged word missing from the table still gets a
// general caption. The views returned refer to constants and stay valid after the filter is gone.
std::string_view type_caption(const Filter& filter) {
    if (filter.merged) {
        for (const auto& m : kMerged)
            if (*filter.merged == m.word) return m.label;
        return "Merged";
    }
    if (!filter.kind) return "All types";
    return kKinds[static_cast<std::size_t>(*filter.kind)].label;
}

bool type_active(const Filter& filter) {
    return filter.kind.has_value() || filter.merged.has_value();
}

std::vector<PickerOption> type_options(const Filter& filter) {
    // With a merged type set, neither "All types" nor a kind is marked, even if the filter also
    // holds a kind.
    const bool plain = !filter.merged.has_value();
    std::vector<PickerOption> out;
    out.push_back({"All types", kind_params(json::Value(), json::Value()), plain && !filter.kind});
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        out.push_back({std::string(kKinds[i].label), kind_params(kKinds[i].word, json::Value()),
                       plain && filter.kind == static_cast<MediaKind>(i)});
    for (const auto& m : kMerged)
        out.push_back({std::string(m.label), kind_params(json::Value(), m.word), filter.merged == m.word});
    return out;
}

std::string_view edited_caption(const Filter& filter) {
    if (!filter.edited) return "Edited or not";
    return *filter.edited ? "Edited" : "Unedited";
}

std::vector<PickerOption> edited_options(const Filter& filter) {
    return {
        {"Edited or not", one("edited", json::Value()), !filter.edited},
        {"Edited", one("edited", true), filter.edited == true},
        {"Unedited", one("edited", false), filter.edited == false},
    };
}

// Puts an "Any" row before the values. If `current` is not among `values`, no row is marked.
std::vector<PickerOption> value_options(std::string_view key, std::string_view label,
                                        const std::optional<std::string>& current,
                                        std::span<const std::string> values) {
    std::string lower(label);
    // Lowers only A to Z, whatever the locale, and leaves the bytes of other UTF-8 characters
    // alone: "Camera" gives "Any camera".
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    std::vector<PickerOption> out;
    out.reserve(values.size() + 1);
    out.push_back({"Any " + lower, one(key, json::Value()), !current});
    for (const auto& v : values) out.push_back({v, one(key, v), current == v});
    return out;
}

}  // namespace vm::ui::views::filterbar
