// The keyword-set section of the Keywords card.
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <engine/commands/organise/keywords.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/prompt/prompt.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/keywords/keywords.hpp>
#include <ui/shell/app.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::panels::keywords {
namespace {

namespace paint = kit::widgets::paint;

// Doubles as the set's identifier and its English label. Comparisons use this untranslated form,
// so it must stay equal to the name the session reports.
constexpr std::string_view kRecent = "Recent Keywords";
constexpr float kGridSpacing = 4.0f;
constexpr float kGridRoom = 8.0f;
constexpr float kMinColumn = 40.0f;
constexpr int kColumns = 3;
constexpr float kCellHeight = 22.0f;
constexpr float kCellTextSize = 11.5f;
constexpr float kCellRounding = 4.0f;

std::string text_of(const json::Value* v) {
    // A missing member arrives as null and is treated like one of another type: both give an empty
    // string.
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

std::string set_label(const std::string& name) {
    return name == kRecent ? std::string(kit::i18n::tr(kRecent)) : name;
}

bool carries(const std::vector<std::string>& keywords, std::string_view keyword) {
    // ASCII case is ignored, so a photo keyword "Beach" lights up the cell for "beach".
    return std::any_of(keywords.begin(), keywords.end(),
                       [&](const std::string& k) { return base::eq_ignore_ascii_case(k, keyword); });
}

json::Value named(const std::string& name) {
    json::Value p = json::Value::object();
    p.set("name", name);
    return p;
}

void chooser(shell::VelmoraApp& app, const json::Value& sets, const std::string& current,
             const kit::Tokens& t) {
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(std::string(kit::i18n::tr("Keyword Set")).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    // BeginCombo is false while the list is closed, and EndCombo may be called only after it
    // returned true, hence the early return.
    if (!ImGui::BeginCombo("##kw-set", set_label(current).c_str())) return;
    if (const json::Value* list = sets.find("sets"); list != nullptr && list->is_array()) {
        for (const json::Value& set : list->as_array()) {
            const std::string name = text_of(set.find("name"));
            // The raw name after "##" is not shown but is part of the ID, so a set whose name
            // equals the translated label of the recent set still gets an ID of its own.
            if (ImGui::Selectable(fmt::format("{}##{}", set_label(name), name).c_str(), name == current))
                (void)app.run("keyword.useSet", named(name));
        }
    }
    ImGui::Separator();
    if (ImGui::Selectable(std::string(kit::i18n::tr("Save Current Keywords as Set…")).c_str())) {
        dialogs::prompt::prompt(app, "Save Keyword Set", "Set name", "", "keyword.saveSet",
                                json::Value::object(), "name");
    }
    // The recent set cannot be deleted from here; for another current set the entry names it and
    // removes exactly that one.
    if (current != kRecent) {
        const std::string label = kit::i18n::format("Delete “{}”", current);
        if (ImGui::Selectable(label.c_str())) (void)app.run("keyword.deleteSet", named(current));
    }
    ImGui::EndCombo();
}

void grid(shell::VelmoraApp& app, const std::vector<std::string>& set,
          const std::vector<std::string>& photo_keywords, const kit::Tokens& t) {
    const float w = set_column_width(ImGui::GetContentRegionAvail().x);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < set.size(); ++i) {
        // Cells fill row by row. With columns 100 wide, item 4 lands in column 1 of row 1, at 104
        // to the right and 26 down from the origin.
        const auto col = static_cast<float>(i % kColumns);
        const auto row = static_cast<float>(i / kColumns);
        const float x = origin.x + col * (w + kGridSpacing);
        const float y = origin.y + row * (kCellHeight + kGridSpacing);
        const kit::Rect r{x, y, x + w, y + kCellHeight};
        // Numbered from 1, in step with the index sent on a click and the digit shown in the
        // tooltip.
        const std::string name = fmt::format("kwSet:{}", i + 1);
        kit::widgets::add(name, r);
        const kit::Response resp = kit::interact(ImGui::GetID(name.c_str()), r, kit::Sense::Click);
        const bool on = carries(photo_keywords, set[i]);
        const kit::Rgba fill = on             ? t.button_pressed_fill
                               : resp.hovered ? t.button_hover_fill
                                              : t.button_fill;
        dl.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), fill.packed(), kCellRounding);
        // The cell shows just the last level of the keyword, shortened to leave 4 pixels at either
        // side; the tooltip carries the fuller form and the shortcut.
        const std::string label =
            kit::widgets::one_line(last_level(set[i]), {false, kCellTextSize}, w - 2 * kGridSpacing);
        paint::text_centred(dl, paint::regular(), kCellTextSize, r, label, on ? t.text_strong : t.text);
        if (resp.hovered)
            ImGui::SetTooltip("%s", kit::key_text::keys_in_text(
                                        fmt::format("{} — ⌥{}", shown_keyword(set[i]), i + 1), false)
                                        .c_str());
        if (resp.clicked) {
            json::Value p = json::Value::object();
            p.set("index", static_cast<std::uint64_t>(i + 1));
            (void)app.run("keyword.toggleFromSet", std::move(p));
        }
    }
    // Rounds up to whole rows: 7 keywords give (7 + 2) / 3 = 3 rows and a height of 3 * 22 + 2 * 4
    // = 74. The set must not be empty, or the height would turn negative; keyword_set returns
    // before that. The cells were placed by coordinates, so this Dummy claims their space.
    const auto rows = static_cast<float>((set.size() + kColumns - 1) / kColumns);
    ImGui::Dummy(
        ImVec2(w * kColumns + kGridSpacing * (kColumns - 1), rows * kCellHeight + (rows - 1) * kGridSpacing));
}

}  // namespace

float set_column_width(float available) {
    // The room subtracted equals the two gaps between three columns. 260 available gives 252 / 3 =
    // 84; flooring keeps widths whole, and below 128 the columns stay at 40.
    return std::max(std::floor((available - kGridRoom) / kColumns), kMinColumn);
}

void keyword_set(shell::VelmoraApp& app, const std::vector<std::string>& photo_keywords) {
    const kit::Tokens t = kit::Tokens::get();
    // One snapshot serves both the chooser and the grid, so a set picked in the chooser reaches
    // the grid on the next frame.
    const json::Value sets = engine::cmd::keywords::keyword_sets_json(app.session());
    const std::string current = text_of(sets.find("current"));
    chooser(app, sets, current, t);
    std::vector<std::string> set;
    if (const json::Value* list = sets.find("keywords"); list != nullptr && list->is_array())
        for (const json::Value& k : list->as_array())
            if (k.is_string()) set.push_back(k.as_string());
    // An empty set gets a hint in place of the grid, while the chooser above stays usable to
    // switch to another set.
    if (set.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
        ImGui::TextWrapped("%s", kit::key_text::keys_in_text(
                                     kit::i18n::tr("Keywords you add appear here; ⌥1–⌥9 apply them."), false)
                                     .c_str());
        ImGui::PopStyleColor();
        return;
    }
    grid(app, set, photo_keywords, t);
}

}  // namespace vm::ui::panels::keywords
