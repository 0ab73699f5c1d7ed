/*
 * Turns a filter into readable text and into a row of removable chips. show labels and measures
 * the chips, lets place decide how many fit, draws those and puts the rest in a "+N more" menu;
 * removing a chip sends its patch to the filter command. Labels come from display_label, which
 * filter_label also uses for its French text. Texts, widths and placements are matched to the
 * chips by index, so their order must stay the same through all steps.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <engine/session/filter_chips.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/access.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/views/chips/chips.hpp>
#include <ui/views/filterbar/choices.hpp>

#include "../../kit/popup.hpp"
#include "../../kit/widget_paint.hpp"

namespace vm::ui::views::chips {
namespace {

namespace paint = kit::widgets::paint;

constexpr float kTextSize = 12.0f;
constexpr float kChipExtra = 34.0f;  // text padding and the remove button
constexpr float kRowLeft = 20.0f;
constexpr float kRowRight = 16.0f;
// Space that must remain beside a chip: the last one is followed by "Clear all" alone, an earlier
// one may need room for the "+N more" button too.
constexpr float kRoomAfterLast = 90.0f;
constexpr float kRoomAfterOther = 170.0f;
constexpr float kChipGap = 6.0f;
constexpr float kChipHalfHeight = 11.0f;
// Equal to the half height, which makes the chip's ends half circles; change the two together.
constexpr float kChipRounding = 11.0f;
constexpr float kOutlineShade = 0.6f;
constexpr float kTextInset = 10.0f;
// Text starts 10 in and is clipped 22 before the right edge. That is 32 of the 34 added by
// kChipExtra, so a chip at full width shows its whole label and a narrowed one is cut.
constexpr float kTextClipRight = 22.0f;
constexpr float kRemoveFromRight = 12.0f;
constexpr float kRemoveSide = 18.0f;
constexpr float kCrossArm = 3.5f;
constexpr float kCrossWidth = 1.3f;
constexpr float kTailInset = 4.0f;
constexpr float kTailGap = 8.0f;
constexpr std::string_view kRatingPrefix = "Rating ";
constexpr std::string_view kHeadSeparator = ": ";

bool has(const json::Value& params, std::string_view key) {
    return params.find(key) != nullptr;
}

std::string tr(std::string_view english) {
    return std::string(kit::i18n::tr(english));
}

// Runs the chip's parameters.
void remove(shell::VelmoraApp& app, const engine::FilterChip& chip) {
    (void)app.run("library.filter", chip.patch);  // failures are reported by run
}

}  // namespace

// In French the text is joined from the translated chip labels, in chip order, and is empty when
// there are no chips; other languages get the filter's own description.
std::string filter_label(const catalog::Filter& filter, const catalog::Catalog& catalog) {
    if (kit::i18n::language() != kit::Locale::Fr) return filter.describe();
    std::string out;
    for (const engine::FilterChip& chip : engine::view::filter_chips(filter, catalog)) {
        if (!out.empty()) out += " · ";
        out += display_label(chip, filter, catalog);
    }
    return out;
}

// Places chips from the left until one does not fit, and returns that leading part of the list.
// With left 0, right 400 and widths 100, 80, 100, x starts at 20 and the limit is 384. The second
// chip goes to 126, as 80 is within 384 - 126 - 170 = 88. The third would start at 212 but exceeds
// 384 - 212 - 90 = 82, so two are returned.
std::vector<Placed> place(std::span<const float> widths, float left, float right) {
    std::vector<Placed> out;
    float x = left + kRowLeft;
    const float limit = right - kRowRight;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const float w = widths[i];
        const float room = i + 1 == widths.size() ? kRoomAfterLast : kRoomAfterOther;
        // The first chip is exempt, so a list that is not empty shows at least one.
        if (i > 0 && w > (limit - x) - room) break;
        // Narrows the first chip at most, since later ones have passed the test above; the lower
        // bound keeps the width from going negative in a very narrow row.
        const float width = std::max(std::min(w, limit - x), 0.0f);
        out.push_back({x, width});
        x += width + kChipGap;
    }
    return out;
}

// Chooses the wording by the patch's keys first, then by the shape of the chip's English label.
// Most values are read from the filter, not the chip, so pass the filter the chips were made from.
std::string display_label(const engine::FilterChip& chip, const catalog::Filter& filter,
                          const catalog::Catalog& catalog) {
    const json::Value& p = chip.patch;
    // When the filter holds no rule set, the chip falls through to the tests below.
    if (has(p, "ruleSet") && filter.rule_set)
        return fmt::format("{}: {}", tr("Rules"), kit::rules_label::chip_text(*filter.rule_set));
    if (has(p, "label")) {
        const std::vector<catalog::ColorLabel> list = filterbar::working_labels(filter);
        std::string names;
        const std::string joiner = fmt::format(" {} ", tr("or"));
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) names += joiner;
            names += kit::i18n::color_label(catalog, list[i]);
        }
        return fmt::format("{}: {}", tr("Label"), names);
    }
    if (has(p, "dateFrom") || has(p, "dateTo")) {
        const auto& from = filter.date_from;
        const auto& to = filter.date_to;
        // Past this line at least one bound is set, which is what makes the dereferences below
        // valid.
        if (!from && !to) return chip.label;
        if (!from) return fmt::format("{} {}", tr("Captured until"), kit::i18n::range_date_label(*to));
        if (!to) return fmt::format("{} {}", tr("Captured from"), kit::i18n::range_date_label(*from));
        return fmt::format("{} {} – {}", tr("Captured"), kit::i18n::range_date_label(*from),
                           kit::i18n::range_date_label(*to));
    }
    if (has(p, "only")) return fmt::format("{} {}", tr("Only"), fmt::format("{} photos", filter.only.size()));
    // Splits at the first separator: "Flag: Picked" has it at 4, so the head is "Flag" and the
    // tail, from 6, is "Picked". A second ": " stays in the tail.
    if (const auto at = chip.label.find(kHeadSeparator); at != std::string::npos) {
        const std::string head = chip.label.substr(0, at);
        const std::string tail = chip.label.substr(at + kHeadSeparator.size());
        std::string value = tail;
        // Flag and Type values are translated, dates are formatted anew from the filter, and other
        // values stay as they are under a translated head.
        if (head == "Flag" || head == "Type")
            value = tr(tail);
        else if (head == "Date" && filter.date)
            value = kit::i18n::filter_date_label(*filter.date);
        else if (head == "Imported" && filter.imported)
            value = kit::i18n::filter_date_label(*filter.imported);
        return fmt::format("{}: {}", tr(head), value);
    }
    if (chip.label.starts_with(kRatingPrefix))
        return fmt::format("{} {}", tr("Rating"), chip.label.substr(kRatingPrefix.size()));
    return tr(chip.label);
}

// The "of" form needs a known total, a filter and a real difference: 12 of 340 gives "12 of 340
// photos" in English, while 340 of 340 gives "340 photos".
std::string count_text(std::uint64_t visible, std::optional<std::uint64_t> total, bool filtered) {
    if (total && filtered && visible != *total) return kit::i18n::format("{} of {} photos", visible, *total);
    return fmt::format("{} photos", visible);
}

std::string more_text(std::size_t k) {
    return kit::i18n::format("+{} more", k);
}

// One selected photo is not mentioned; from two on the number goes in front, as in "3 selected ·
// 340 photos".
std::string title_text(std::uint64_t selected, const std::string& count) {
    if (selected < 2) return count;
    return kit::i18n::format("{} selected · {}", selected, count);
}

void show(shell::VelmoraApp& app, const std::vector<engine::FilterChip>& chips) {
    if (chips.empty()) return;
    const kit::Tokens t = kit::Tokens::get();
    engine::Session& session = app.session();
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const kit::Rect row{origin.x, origin.y, origin.x + width, origin.y + kRowHeight};
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(ImVec2(row.min_x, row.min_y), ImVec2(row.max_x, row.max_y), t.surface_fill.packed());
    kit::widgets::add(std::string_view("filterchips"), row);
    const float cy = (row.min_y + row.max_y) / 2.0f;

    // Covers the chips that will not fit as well, because the overflow menu reads its entries from
    // here.
    std::vector<std::string> texts;
    std::vector<float> widths;
    texts.reserve(chips.size());
    widths.reserve(chips.size());
    for (const auto& chip : chips) {
        texts.push_back(display_label(chip, session.filter(), session.catalog()));
        widths.push_back(paint::text_size(paint::regular(), kTextSize, texts.back()).x + kChipExtra);
    }
    const std::vector<Placed> placed = place(widths, row.min_x, row.max_x);
    const kit::Rgba outline = paint::scaled(t.drop_highlight, kOutlineShade);
    const std::string_view remove_tip = kit::i18n::tr("Remove this filter");
    std::optional<std::size_t> removed;
    ImGui::PushID("filterchips");
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const kit::Rect chip{placed[i].x, cy - kChipHalfHeight, placed[i].x + placed[i].width,
                             cy + kChipHalfHeight};
        dl.AddRectFilled(ImVec2(chip.min_x, chip.min_y), ImVec2(chip.max_x, chip.max_y), t.outline.packed(),
                         kChipRounding);
        dl.AddRect(ImVec2(chip.min_x, chip.min_y), ImVec2(chip.max_x, chip.max_y), outline.packed(),
                   kChipRounding, 0, 1.0f);
        dl.PushClipRect(ImVec2(chip.min_x, chip.min_y), ImVec2(chip.max_x - kTextClipRight, chip.max_y),
                        true);
        paint::text_at(dl, paint::regular(), kTextSize, chip.min_x + kTextInset, cy, texts[i], t.text_strong);
        dl.PopClipRect();
        const float bx = chip.max_x - kRemoveFromRight;
        // Centred 12 from the right edge and 18 wide, the button spans 21 to 3 from that edge,
        // just clear of the clipped text.
        const kit::Rect button{bx - kRemoveSide / 2.0f, cy - kRemoveSide / 2.0f, bx + kRemoveSide / 2.0f,
                               cy + kRemoveSide / 2.0f};
        kit::widgets::add(fmt::format("chip:{}", i), button);
        ImGui::PushID("filter-chip-x");
        // The index gives each cross its own id within the pushed scope; with a shared id ImGui
        // could not tell them apart.
        const kit::Response resp =
            kit::interact(ImGui::GetCurrentWindow()->GetID(static_cast<int>(i)), button, kit::Sense::Click);
        ImGui::PopID();
        const kit::Rgba cross = resp.hovered ? t.text_strong : t.text_muted;
        dl.AddLine(ImVec2(bx - kCrossArm, cy - kCrossArm), ImVec2(bx + kCrossArm, cy + kCrossArm),
                   cross.packed(), kCrossWidth);
        dl.AddLine(ImVec2(bx - kCrossArm, cy + kCrossArm), ImVec2(bx + kCrossArm, cy - kCrossArm),
                   cross.packed(), kCrossWidth);
        if (resp.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(remove_tip.size()), remove_tip.data());
        // The crosses look alike, so the reported name adds the chip's label to say which filter
        // goes.
        kit::access::report(kit::access::Node{kit::access::Role::Button,
                                              fmt::format("{} ({})", remove_tip, texts[i]), true,
                                              std::nullopt, std::nullopt});
        if (resp.clicked) removed = i;
    }

    // The tail: "+{} more" with its menu, then "Clear all".
    const float tail_x =
        placed.empty() ? row.min_x + kRowLeft : placed.back().x + placed.back().width + kChipGap;
    // Chips are painted at absolute positions, so the cursor has to be moved by hand to where the
    // last one ends.
    ImGui::SetCursorScreenPos(ImVec2(tail_x, row.min_y + kTailInset));
    bool clear = false;
    // placed covers the start of chips, so its size is also the index of the first chip left out.
    const std::size_t left_out = chips.size() - placed.size();
    if (left_out > 0) {
        const std::string more = more_text(left_out);
        const kit::Response m = kit::widgets::text_button("chipsMore", more, false);
        if (m.clicked) ImGui::OpenPopup("chips-more");
        ImGui::SetNextWindowPos(ImVec2(m.rect.min_x, m.rect.max_y));
        if (kit::widgets::begin_menu("chips-more")) {
            for (std::size_t i = placed.size(); i < chips.size(); ++i) {
                // Two entries may read the same, so the index keeps their ids apart.
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(fmt::format("{}  ✕", texts[i]).c_str(), false)) removed = i;
                if (ImGui::IsItemHovered())
                    ImGui::SetTooltip("%.*s", static_cast<int>(remove_tip.size()), remove_tip.data());
                ImGui::PopID();
            }
            ImGui::EndPopup();
        }
        ImGui::SameLine(0.0f, kTailGap);
    }
    if (kit::widgets::text_button("chipsClearAll", "Clear all", false).clicked) clear = true;
    ImGui::PopID();

    // Held back until drawing is over, since the command may change the filter while the loops
    // above still index chips and texts.
    if (removed) remove(app, chips[*removed]);
    if (clear) (void)app.run("library.clearFilter", json::Value::object());
    // Returning to the origin and adding a row-sized Dummy gives the row one fixed height in the
    // layout, wherever the buttons left the cursor.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(ImVec2(width, kRowHeight));
}

}  // namespace vm::ui::views::chips
