/*
 * Draws the keyword panel for one photo and turns its clicks into commands run through the app.
 * The text typed in the entry field lives in the toolkit memory, and both the field and the
 * suggestion chips work on that same string, so a click on a suggestion can empty the field.
 * Keywords travel to commands in their raw form with "|" between levels, and are converted for
 * display just before drawing. The layout is immediate mode: item rectangles and popups refer to
 * the item drawn just before, so the order of calls matters.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cfloat>
#include <cmath>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/organise/organise.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/input.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/panels/keywords/keywords.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/caches.hpp>

#include "../edit/inset.hpp"

namespace vm::ui::panels::keywords {
namespace {

using edit::space;

constexpr edit::Margins kKeywordCardFrame{24.0f, 22.0f, 6.0f, 6.0f};
constexpr float kChipRounding = 10.0f;
constexpr float kPainterWidth = 130.0f;
// Upper bound handed to the suggestion cache, so at most this many chips are asked for.
constexpr std::uint64_t kSuggestionLimit = 12;
constexpr std::uint64_t kEntryKey = kit::memory_key("kw-input");
constexpr std::uint64_t kPainterKey = kit::memory_key("kw-painter");
// Must stay one byte long: shown_keyword and last_level step over it with at + 1.
constexpr std::string_view kLevelSeparator = "|";
constexpr std::string_view kShownSeparator = " › ";

// Typing "beach, sunset" ends up here as {"addKeywords": ["beach", "sunset"]}. The list is taken
// by value so that each string can be moved into the JSON.
json::Value keyword_list(std::vector<std::string> keywords) {
    json::Value list = json::Value::array();
    for (auto& k : keywords) list.push_back(std::move(k));
    json::Value p = json::Value::object();
    p.set("addKeywords", std::move(list));
    return p;
}

// Goes to the same photo.setMeta command as keyword_list; the key alone tells removal from adding.
json::Value removal(const std::string& keyword) {
    json::Value list = json::Value::array();
    list.push_back(keyword);
    json::Value p = json::Value::object();
    p.set("removeKeywords", std::move(list));
    return p;
}

json::Value with_keyword(const std::string& keyword) {
    json::Value p = json::Value::object();
    p.set("keyword", keyword);
    return p;
}

// Starts the next button of a wrapping row on this line when `width` still fits, else on the next.
void wrap_for(float width, bool first, float right) {
    // SameLine needs an item before it in this row, and the first button has none.
    if (first) return;
    ImGui::SameLine();
    // With right at 300, a cursor at 250 and a width of 60 the button would end at 310, so NewLine
    // undoes the SameLine.
    if (ImGui::GetCursorScreenPos().x + width > right) ImGui::NewLine();
}

// A rounded button of a wrapping row, registered as `name`.
bool chip(const std::string& label, const std::string& name, bool first, float right, kit::Rgba colour) {
    // The same width ImGui::Button gives itself: the text plus the frame padding on both sides. It
    // must be known before the button is drawn, because wrap_for decides the line first.
    const float width = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
    wrap_for(width, first, right);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kChipRounding);
    ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
    // ImGui hides what follows "##" but includes it in the ID, so chips with equal labels still
    // differ by name.
    const bool clicked = ImGui::Button(fmt::format("{}##{}", label, name).c_str());
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(name, kit::Rect{min.x, min.y, max.x, max.y});
    return clicked;
}

// Adds the typed keywords when Enter ends the edit. Leaving the field by a click also deactivates
// it, but without Enter the text stays for later.
void entry(shell::VelmoraApp& app, std::string& text) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##kw-input", std::string(kit::i18n::tr("Add keyword")).c_str(), &text);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(std::string_view("field:keyword"), kit::Rect{min.x, min.y, max.x, max.y});
    const bool enter = ImGui::IsKeyPressed(kit::input::keys::kEnter, false) ||
                       ImGui::IsKeyPressed(kit::input::keys::kKeypadEnter, false);
    if (ImGui::IsItemDeactivated() && enter && !base::trim(text).empty()) {
        (void)app.run("photo.setMeta", keyword_list(split_keywords(text)));
        // `text` refers to the remembered string, so this empties the field for the next frames
        // too, whether or not the command succeeded.
        text.clear();
    }
}

void chips(shell::VelmoraApp& app, const catalog::Photo& photo, const kit::Tokens& t) {
    // Taken before the first chip, while the cursor still stands at the left edge; later the
    // available width would be measured from another place.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    bool first = true;
    for (const std::string& keyword : photo.meta.keywords) {
        const std::string name = fmt::format("keywordChip:{}", keyword);
        // The label shows the levels with "›", while the name and the command keep the raw
        // keyword, which is what the photo stores.
        if (chip(fmt::format("{}  ×", shown_keyword(keyword)), name, first, right, t.text))
            (void)app.run("photo.setMeta", removal(keyword));
        first = false;
        // Attaches to the last item, the chip button, so no other ImGui item may come between
        // them. A left click removes the keyword at once; a right click opens this menu.
        if (ImGui::BeginPopupContextItem(name.c_str())) {
            if (ImGui::MenuItem(std::string(kit::i18n::tr("Remove from Photo")).c_str()))
                (void)app.run("photo.setMeta", removal(keyword));
            if (ImGui::MenuItem(std::string(kit::i18n::tr("Show Photos with Keyword")).c_str()))
                (void)app.run("library.filter", with_keyword(keyword));
            ImGui::Separator();
            // Both fields of the dialog start as the full raw keyword, levels included.
            if (ImGui::MenuItem(std::string(kit::i18n::tr("Rename Keyword…")).c_str()))
                open_dialog(app.state(), dialogs::Dialog{dialogs::organise::RenameKeyword{keyword, keyword}});
            if (ImGui::MenuItem(std::string(kit::i18n::tr("Delete Keyword")).c_str()))
                (void)app.run("keyword.delete", with_keyword(keyword));
            ImGui::EndPopup();
        }
    }
}

// Draws the field and the button that start and stop keyword painting. The app state says whether
// painting is on; the remembered text outlives it, so the last keyword is still there after a
// stop.
void painter(shell::VelmoraApp& app) {
    const std::optional<std::string>& painting = app.state().keywordPainter;
    std::string& remembered = kit::toolkit::memory().get_or_default<std::string>(kPainterKey);
    // The remembered text wins. The active keyword fills the field when nothing is remembered, for
    // example when painting was started from elsewhere.
    std::string text = !remembered.empty() ? remembered : painting.value_or(std::string());
    // The keyword cannot be edited while it is being painted; it has to be stopped first.
    ImGui::BeginDisabled(painting.has_value());
    ImGui::SetNextItemWidth(kPainterWidth);
    ImGui::InputTextWithHint("##kw-painter", std::string(kit::i18n::tr("Keyword to paint")).c_str(), &text);
    ImGui::EndDisabled();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    kit::widgets::add(std::string_view("field:keywordPainter"), kit::Rect{min.x, min.y, max.x, max.y});
    remembered = text;
    ImGui::SameLine();
    const kit::Response r =
        kit::widgets::text_button("keywordPaint", painting ? "Stop" : "Paint", painting.has_value());
    if (r.hovered)
        ImGui::SetTooltip(
            "%s",
            std::string(kit::i18n::tr("Click photos in the grid to toggle the keyword; Esc stops")).c_str());
    if (r.clicked) {
        json::Value p = json::Value::object();
        // A null keyword stops painting, a string starts it with the text as typed, untrimmed.
        p.set("keyword", painting ? json::Value() : json::Value(text));
        (void)app.run("tool.keywordPainter", std::move(p));
    }
}

void suggestions(shell::VelmoraApp& app, const catalog::Photo& photo, std::string& text,
                 const kit::Tokens& t) {
    // Copied, because suggestion_prefix returns a view into `text`, which a click below may clear
    // while the prefix is still in use.
    const std::string prefix(suggestion_prefix(text));
    const auto shared =
        app.caches().suggestions(app.session().catalog(), photo.meta.keywords, prefix, kSuggestionLimit);
    if (!shared || shared->empty()) return;
    // The loop runs over its own copy, so commands run by a click do not touch the list being
    // walked.
    const std::vector<std::string> list = *shared;
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
    ImGui::TextUnformatted(std::string(kit::i18n::tr("Suggestions")).c_str());
    ImGui::PopStyleColor();
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    bool first = true;
    for (const std::string& keyword : list) {
        if (chip(fmt::format("+ {}", shown_keyword(keyword)), fmt::format("kwSuggest:{}", keyword), first,
                 right, t.text)) {
            (void)app.run("photo.setMeta", keyword_list({keyword}));
            // With something typed, the click answers it and the entry is emptied. With no prefix,
            // the suggestion did not come from the text, so the text is left alone.
            if (!prefix.empty()) text.clear();
        }
        first = false;
    }
}

}  // namespace

// Splits at commas, trims each piece and drops empty ones: "a, , b," gives "a" and "b". Order and
// duplicates are kept, and empty text gives an empty list.
std::vector<std::string> split_keywords(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = text.find(',');
        // Without a comma the count is npos and substr takes the whole rest, so the last piece
        // needs no special case.
        const std::string_view piece = base::trim(text.substr(0, comma));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// The piece still being typed: "beach, sun" gives "sun", and "beach," gives an empty prefix. The
// result is a view into the argument and lives no longer than it.
std::string_view suggestion_prefix(std::string_view text) {
    const auto comma = text.rfind(',');
    return base::trim(comma == std::string_view::npos ? text : text.substr(comma + 1));
}

// "Places|Italy|Rome" becomes "Places › Italy › Rome". For display only; the result no longer
// matches the stored keyword.
std::string shown_keyword(std::string_view keyword) {
    std::string out;
    for (auto at = keyword.find(kLevelSeparator); at != std::string_view::npos;
         at = keyword.find(kLevelSeparator)) {
        out.append(keyword.substr(0, at)).append(kShownSeparator);
        keyword.remove_prefix(at + 1);
    }
    return out.append(keyword);
}

// "Places|Italy|Rome" gives "Rome", and a keyword without levels comes back whole. The view points
// into the argument.
std::string_view last_level(std::string_view keyword) {
    const auto at = keyword.rfind(kLevelSeparator);
    return at == std::string_view::npos ? keyword : keyword.substr(at + 1);
}

void keywords(shell::VelmoraApp& app, const catalog::Photo& photo) {
    const kit::Tokens t = kit::Tokens::get();
    edit::Inset frame(kKeywordCardFrame);
    std::string& text = kit::toolkit::memory().get_or_default<std::string>(kEntryKey);
    // Runs before the suggestions, so they already see what was typed or cleared in this frame.
    entry(app, text);
    space(8.0f);
    chips(app, photo, t);
    space(10.0f);
    keyword_set(app, photo.meta.keywords);
    space(8.0f);
    painter(app);
    space(10.0f);
    suggestions(app, photo, text, t);
}

}  // namespace vm::ui::panels::keywords
