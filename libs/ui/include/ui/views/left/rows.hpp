#pragma once
// The pieces every list of the left sidebar is drawn with: the sensing row (icon, label, optional
// photo count, selection and hover backgrounds), the collapsible section header, the disclosure
// triangle of tree rows, and the sidebar's width memory in the GUI context's keyed memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/kit/geometry.hpp>
#include <ui/kit/icons.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::left {

// Sizes in points.
inline constexpr float kRowHeight = 29.0f;
inline constexpr float kHeaderHeight = 34.0f;
inline constexpr float kTreeStep = 16.0f;
inline constexpr float kSectionGap = 10.0f;
// The widest label the natural row width counts.
inline constexpr float kNaturalLabelMax = 140.0f;

// A key of the keyed memory made of a name and a text, such as ("date-open", "2024-03").
std::uint64_t pair_key(std::string_view name, std::string_view text);

struct RowSpec {
    std::string_view key;  // the row's identity: registered as "source:{key}"
    kit::Icon icon = kit::Icon::Folder;
    float indent = 0.0f;
    std::string_view label;
    std::optional<std::string_view> accessible_name;
    std::optional<std::uint64_t> count;
    bool selected = false;
    kit::Sense sense = kit::Sense::Click;
};

// One row of the whole available width and 29 points high; counts are drawn only when `show_counts`.
// The labels of the sources ("all", "picks", "missing", "recentlyAdded", "recentlyDeleted") are
// translated; any other label is shown as given. A label too wide for its space is shortened from its
// start and shown whole as the row's tooltip. Returns the row's response; `shortened` tells the caller
// whether the label was cut (the caller's own tooltip then starts with the full label).
kit::Response row_sensed(bool show_counts, const RowSpec& row, bool* shortened = nullptr);

// Whether the row `row` at the cursor is left out of this frame: it lies wholly outside the visible part
// of the list and is neither held, keyboard-focused nor showing its context menu `popup` (when given). A
// row left out takes its height and notes its natural width, and nothing else: it is neither drawn nor
// registered, and reports no accessible node. The list thus keeps its height and width, and only the
// rows in view cost their drawing.
bool row_left_out(bool show_counts, const RowSpec& row, std::string_view popup = {});

// The accessible text of a row: the name alone, or "{name}, {count} photos" with a count.
std::string row_access_text(std::string_view name, std::optional<std::uint64_t> count);

// The natural width of a row (what the list needs to show it unshortened).
float natural_width(float label_width, float indent, std::optional<float> count_width) noexcept;

struct SectionHeader {
    kit::Rect rect;
    bool open = false;
};
// A section header registered as "sidebarSection:{key}"; a click toggles the key in the UI state's
// collapsed sections. The section is open while its key is not collapsed.
SectionHeader sidebar_section_header(shell::VelmoraApp& app, std::string_view key, std::string_view title);

// The rectangle the next row will take at the cursor.
kit::Rect next_row_rect();

// The disclosure triangle of a tree row, in two steps around the row: `triangle_hit` before the row
// (so that a press on the triangle is the triangle's, not the row's) senses clicks on the 14 × 14
// square centred 10 + indent points right of the row's left edge, under `id`, registered as `name`;
// `triangle_paint` after the row draws it pointing down when `open`, else right.
kit::Response triangle_hit(const kit::Rect& row, std::uint32_t id, std::string_view name, float indent);
void triangle_paint(const kit::Rect& row, const kit::Response& hit, bool open, float indent);

// The width memory: "left-content-width-next" raised to `width` (a NaN width changes nothing), and the
// "left-content-width" of the previous frame.
void note_width(kit::Memory& memory, float width);
std::optional<float> content_width(kit::Memory& memory);

// Keys of the width memory.
inline constexpr std::uint64_t kContentWidthKey = kit::memory_key("left-content-width");
inline constexpr std::uint64_t kContentWidthNextKey = kit::memory_key("left-content-width-next");
inline constexpr std::uint64_t kVisibleRightKey = kit::memory_key("left-visible-right");

}  // namespace vm::ui::views::left
