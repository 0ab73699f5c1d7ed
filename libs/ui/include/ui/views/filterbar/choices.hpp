#pragma once
// What the filter bar's controls show and send for a filter: the parameters of "library.filter" for
// each click, the captions and the options of its drop-downs. Pure: no drawing, no command run.

#include <catalog/filter.hpp>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/kit/theme.hpp>
#include <vector>

namespace vm::ui::views::filterbar {

// One entry of a drop-down's menu: the text shown, the complete "library.filter" parameters it sends
// and whether it is the filter's current choice.
struct PickerOption {
    std::string label;
    json::Value params;
    bool selected = false;
};

// Differs from the empty filter.
bool filter_active(const catalog::Filter& filter);

// Star `n` (1…5) with the filter's rating `current`: {"rating": n}, or {"rating": 0} for the lit
// highest star.
json::Value star_params(int current, int n);
// A flag button: {"flag": value}, or {"flag": null} when it is the filter's flag.
json::Value flag_params(std::optional<catalog::Flag> current, catalog::Flag value);
// The filter's "labels" followed by its single "label" when set and not among them.
std::vector<catalog::ColorLabel> working_labels(const catalog::Filter& filter);
// A label button: the working list with `clicked` removed (every occurrence) when present, else
// appended, in label order: {"label": null, "labels": [names]}.
json::Value label_params(const catalog::Filter& filter, catalog::ColorLabel clicked);

// A value longer than 22 characters is cut to its first 21 and "…"; characters are code points.
std::string value_caption(std::string_view value);

// The rating comparison's caption ("≥", "=", "≤") and options.
std::string_view rating_op_caption(catalog::RatingOp op);
std::vector<PickerOption> rating_op_options(const catalog::Filter& filter);
// The type drop-down: "merged" names it when set ("Merged" for an unknown kind), else "kind".
std::string_view type_caption(const catalog::Filter& filter);
bool type_active(const catalog::Filter& filter);
std::vector<PickerOption> type_options(const catalog::Filter& filter);
std::string_view edited_caption(const catalog::Filter& filter);
std::vector<PickerOption> edited_options(const catalog::Filter& filter);
// A camera, lens or keyword drop-down: "Any {label in lower case}" first, then one per value.
std::vector<PickerOption> value_options(std::string_view key, std::string_view label,
                                        const std::optional<std::string>& current,
                                        std::span<const std::string> values);

}  // namespace vm::ui::views::filterbar
