/*
 * Draws the help for rename template tags and works out the texts around the template field. A tag
 * clicked in tag_help goes to insert_at_cursor, which edits the text, moves the field's cursor and
 * leaves a focus request for take_focus_request to hand out. What must outlast a frame is kept in
 * ImGui's window storage or the toolkit's memory, under the caller's key or the field's id. The
 * help is sized from what it measured in the frame before. The last functions warn about unknown
 * tags and compose an example destination from the dialog's current settings.
 */
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <cmath>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <formats/rename/template.hpp>
#include <preview/probe.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/tags.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <utility>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::import {
namespace {

// tag serves as the button's label, as the text inserted and as the input of token_example, so it
// must be written just as a template would have it.
struct TagRow {
    std::string_view tag;
    std::string_view aliases;  // joined with ", "; empty: none
    std::string_view description;
};

// A row's index is part of its widget names, such as Tag-0 and TagText-0, so adding or moving a
// row renames those after it.
constexpr std::array<TagRow, 14> kTags{{
    {"{name}", "{filename}", "Original file name without its extension"},
    {"{num}", "", "The number at the end of the original name (IMG_0042 → 0042)"},
    {"{seq}", "{n}", "Sequence number, counting from the start number"},
    {"{seq:3}", "{n:3}", "Sequence number zero-padded to N digits (1–9)"},
    {"{date}", "", "Capture date as YYYYMMDD"},
    {"{date:%Y%m%d_%H%M%S}", "", "Capture date and time in your own format (directives below)"},
    {"{folder}", "", "Name of the folder the original is in"},
    {"{camera}", "", "Camera make and model"},
    {"{lens}", "", "Lens"},
    {"{iso}", "", "ISO speed"},
    {"{rating}", "", "Star rating (0–5)"},
    {"{title}", "", "Title metadata"},
    {"{creator}", "", "Creator metadata"},
    {"{ext}", "", "Original extension without the dot"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kDirectives{{
    {"%Y", "year, 4 digits"},
    {"%y", "year, 2 digits"},
    {"%m", "month 01–12"},
    {"%d", "day 01–31"},
    {"%H", "hour 00–23"},
    {"%M", "minute"},
    {"%S", "second"},
    {"%%", "a literal %"},
}};

// The notes reach fmt as arguments, not as format strings, so braces such as {ext} need no
// doubling. The fourth note is two adjacent literals that join into one entry.
constexpr std::array<std::string_view, 6> kNotes{
    "The original extension is always added; {ext} only puts it inside the name as well.",
    "A blank template keeps the original names.",
    "{date} is the capture time; a photo without one uses the time it was imported.",
    "Missing metadata ({camera}, {title}…) leaves an empty gap; a name that comes out empty keeps the "
    "original name.",
    "Unknown tags stay as typed — check the preview for a {typo}.",
    "Characters not allowed in file names (/ \\ : * ? \" < > |) become -; an existing name gets -1, -2….",
};

constexpr float kLabelSize = 11.5f;
constexpr float kFieldMinWidth = 80.0f;
constexpr float kHelpMargin = 6.0f;
constexpr float kHelpRounding = 4.0f;
// The list is given exactly this height, whatever it holds, and scrolls when its content is
// taller.
constexpr float kHelpMaxHeight = 170.0f;
// The help's frame before it has been measured: the list and a few lines of text.
constexpr float kHelpFirstHeight = 300.0f;
constexpr float kGridSpacingX = 10.0f;
constexpr float kGridSpacingY = 2.0f;

// Characters of a UTF-8 text (ill-formed bytes count one each).
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (base::is_char_boundary(s, i)) ++n;
    return n;
}

// The byte offset of character `chars` (the end when the text is shorter).
std::size_t byte_of(std::string_view s, std::size_t chars) {
    // In "aé{" the characters start at bytes 0, 1 and 3, so character 2 gives 3, and character 3
    // or beyond gives the size, 4.
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!base::is_char_boundary(s, i)) continue;
        if (seen == chars) return i;
        ++seen;
    }
    return s.size();
}

// The key of a field's pending keyboard request in the context's memory.
std::uint64_t focus_key(std::uint32_t field_id) {
    // The XOR gives each field a slot of its own. insert_at_cursor writes it and
    // take_focus_request reads it, so both must build the key here.
    return kit::memory_key("import-field-focus") ^ field_id;
}

// Registers the part of the current child window its content is drawn in: within its edges and scroll
// bar and within the clipping of the windows around it, so that a text cut by any of them reaches past it.
void add_visible_part(std::string name) {
    // Reads the window begun last, so the call belongs between the BeginChild and EndChild of the
    // pane it names.
    const ImRect shown = ImGui::GetCurrentWindowRead()->InnerClipRect;
    kit::widgets::add(std::move(name), kit::Rect{shown.Min.x, shown.Min.y, shown.Max.x, shown.Max.y});
}

}  // namespace

bool tag_toggle(std::string_view key) {
    // Both the id and the storage belong to the current window, so the same key used in another
    // window has an open state of its own.
    const ImGuiID id = ImGui::GetID(fmt::format("{}/tags-open", key).c_str());
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const bool open = memory->GetBool(id, false);
    const kit::Response r = kit::widgets::text_button(fmt::format("{}Tags", key), "Tags", open);
    if (r.hovered)
        ImGui::SetTooltip(
            "%s", std::string(kit::i18n::tr("Show the template tags; click one to insert it")).c_str());
    // The button was drawn with the old state, but a click returns the new one, so the caller can
    // show or hide the help in the same frame.
    if (!r.clicked) return open;
    memory->SetBool(id, !open);
    return !open;
}

// With 400 available, a button 60 wide and a spacing of 8, the field gets 332. With 120 available
// only 52 would be left, so the minimum of 80 applies.
float tag_field_width_for(float available, float spacing, float label_width) noexcept {
    return std::max(kFieldMinWidth, available - kit::widgets::text_button_width(label_width) - spacing);
}

// Call this before the field is laid out, as it reads the width left at the current cursor
// position. The label is measured in its translated form, so a longer word leaves a narrower
// field.
float tag_field_width() {
    const float label =
        kit::widgets::paint::text_size(kit::widgets::paint::semibold(), kLabelSize, kit::i18n::tr("Tags")).x;
    return tag_field_width_for(ImGui::GetContentRegionAvail().x, ImGui::GetStyle().ItemSpacing.x, label);
}

// Replaces the selection with the tag, or inserts it at the cursor when nothing is selected. ImGui
// keeps text state for one field at a time, so a field that does not hold it gets the tag at its
// end. With "IMG_x" and the cursor at 4, "{num}" gives "IMG_{num}x" and moves the cursor to 9.
void insert_at_cursor(std::uint32_t field_id, std::string& text, std::string_view tag) {
    // Id 0 is no field: the toolkit never gives it, and its text state starts with that id.
    ImGuiInputTextState* state = field_id != 0 ? ImGui::GetInputTextState(field_id) : nullptr;
    if (state == nullptr) {
        text += tag;
    } else {
        // The state's positions are taken as characters, while the string is cut by bytes. They
        // are clamped to 0 and this count because the text may have changed since the state was
        // last updated.
        const std::size_t chars = char_count(text);
        const bool range = state->HasSelection();
        const std::size_t a = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(range ? state->Stb.select_start : state->Stb.cursor, 0)),
            chars);
        const std::size_t b = std::min<std::size_t>(
            static_cast<std::size_t>(std::max(range ? state->Stb.select_end : state->Stb.cursor, 0)), chars);
        // A selection made backwards has its start after its end. Without a selection both are the
        // cursor, and the replace below removes nothing.
        const std::size_t start = std::min(a, b);
        const std::size_t end = std::max(a, b);
        const std::size_t from = byte_of(text, start);
        text.replace(from, byte_of(text, end) - from, tag);
        // Setting all three to one position also collapses the selection, whose old ends would
        // refer to text that is gone.
        const int at = static_cast<int>(start + char_count(tag));
        state->Stb.cursor = state->Stb.select_start = state->Stb.select_end = at;
    }
    // Left in both cases, since the click went to a button of the help and not to the field.
    kit::toolkit::memory().insert(focus_key(field_id), true);
}

// Reading the request clears it, so several insertions before one call count as one. A field that
// never had a request gives false.
bool take_focus_request(std::uint32_t field_id) {
    bool* wanted = kit::toolkit::memory().find<bool>(focus_key(field_id));
    return wanted != nullptr && std::exchange(*wanted, false);
}

// What the help held in the frame before: the frame is as tall as that, rather than filling what is left
// below it (a parent that fits its content would grow with it every frame), and the list as wide as its
// table, so that no column is cut.
struct HelpSize {
    // Negative until the first measurement; tag_help then falls back on kHelpFirstHeight.
    float height = -1.0f;
    float grid_width = 0.0f;
};

// key goes into the window ids, the widget names and the memory slot, so two helps shown together
// need different keys.
void tag_help(std::string_view key, std::string& text, std::uint32_t field_id) {
    const kit::Tokens t = kit::Tokens::get();
    HelpSize& held =
        kit::toolkit::memory().get_or_default<HelpSize>(kit::memory_key(fmt::format("tag-help/{}", key)));
    // The measured height excludes the padding, so the margin is added for top and bottom: content
    // 200 tall makes a frame of 212.
    const float frame_height = held.height < 0.0f ? kHelpFirstHeight : held.height + 2.0f * kHelpMargin;
    // A table 500 wide with a scroll bar of 14 needs 500 + 14 + 12 = 526; this counts only where
    // it exceeds the width available.
    const float frame_width =
        std::max(ImGui::GetContentRegionAvail().x,
                 held.grid_width + ImGui::GetStyle().ScrollbarSize + 2.0f * kHelpMargin);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, t.field_fill.packed());
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, kHelpRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kHelpMargin, kHelpMargin));
    // ImGui ignores the padding of a child without a border unless AlwaysUseWindowPadding is set,
    // so the frame needs that flag for its margin. The list inside goes without it, and its width
    // therefore adds only the scroll bar.
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    const std::string frame_id = fmt::format("{}/tags-frame", key);
    ImGui::BeginChild(frame_id.c_str(), ImVec2(std::ceil(frame_width), std::ceil(frame_height)), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar);
    add_visible_part(fmt::format("pane:{}TagHelp", key));
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
    ImGui::TextWrapped(
        "%s", std::string(kit::i18n::tr("Click a tag to insert it. Examples are for IMG_0042.CR3 taken "
                                        "14 Jan 2026, 05:58:48."))
                  .c_str());
    ImGui::PopStyleColor();
    const std::string scroll_id = fmt::format("{}/tags", key);
    // A width of 0 lets ImGui use the space that is left until the table has been measured. The
    // directives and notes are drawn in this child too and scroll along with the table.
    ImGui::BeginChild(
        scroll_id.c_str(),
        ImVec2(held.grid_width > 0.0f ? held.grid_width + ImGui::GetStyle().ScrollbarSize : 0.0f,
               kHelpMaxHeight));
    add_visible_part(fmt::format("pane:{}Tags", key));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kGridSpacingX / 2.0f, kGridSpacingY / 2.0f));
    const std::string grid_id = fmt::format("{}/tag-grid", key);
    // Each column as wide as its widest entry, so that no description is cut.
    if (ImGui::BeginTable(grid_id.c_str(), 3, ImGuiTableFlags_SizingFixedFit)) {
        for (std::size_t i = 0; i < kTags.size(); ++i) {
            const TagRow& row = kTags[i];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_Text, t.text_strong.packed());
            // ImGui shows only the part before ##; the rest keeps the button's id unique.
            const std::string label = fmt::format("{}##{}Tag-{}", row.tag, key, i);
            const bool clicked = ImGui::SmallButton(label.c_str());
            ImGui::PopStyleColor();
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            kit::widgets::add(fmt::format("button:{}Tag-{}", key, i), kit::Rect{min.x, min.y, max.x, max.y});
            if (ImGui::IsItemHovered()) {
                const std::string tip =
                    row.aliases.empty()
                        ? std::string("Insert at the cursor")
                        : kit::i18n::format("Insert at the cursor (also written {})", row.aliases);
                ImGui::SetTooltip("%s", tip.c_str());
            }
            if (clicked) insert_at_cursor(field_id, text, row.tag);
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
            ImGui::TextUnformatted(std::string(kit::i18n::tr(row.description)).c_str());
            ImGui::PopStyleColor();
            kit::widgets::add(fmt::format("label:{}TagText-{}", key, i), kit::widgets::last_item());
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
            ImGui::TextUnformatted(formats::rename::token_example(row.tag).c_str());
            ImGui::PopStyleColor();
            kit::widgets::add(fmt::format("label:{}TagExample-{}", key, i), kit::widgets::last_item());
        }
        ImGui::EndTable();
    }
    const ImGuiWindow* list = ImGui::GetCurrentWindowRead();
    // Taken before the wrapped texts below are drawn, since their width follows the window's and
    // would feed back into it. The ideal extent also counts columns that are cut off at present.
    held.grid_width = list->DC.IdealMaxPos.x - list->DC.CursorStartPos.x;
    ImGui::PopStyleVar();
    std::string pairs;
    for (const auto& [directive, meaning] : kDirectives) {
        if (!pairs.empty()) pairs += " · ";
        pairs += fmt::format("{} {}", directive, kit::i18n::tr(meaning));
    }
    ImGui::PushStyleColor(ImGuiCol_Text, t.text_muted.packed());
    // The "%s" is needed because the pairs contain directives such as %Y, which ImGui would
    // otherwise read as conversions. The doubled braces print as single ones.
    ImGui::TextWrapped("%s", kit::i18n::format("{{date:…}} directives: {}", pairs).c_str());
    kit::widgets::add(fmt::format("label:{}TagDirectives", key), kit::widgets::last_item());
    for (std::size_t i = 0; i < kNotes.size(); ++i) {
        ImGui::TextWrapped("%s", fmt::format("• {}", kit::i18n::tr(kNotes[i])).c_str());
        kit::widgets::add(fmt::format("label:{}TagNote-{}", key, i), kit::widgets::last_item());
    }
    ImGui::PopStyleColor();
    ImGui::EndChild();
    // With the list closed, the frame is the current window again. Its height must be read before
    // its own EndChild, after which the parent would be measured.
    const ImGuiWindow* frame = ImGui::GetCurrentWindowRead();
    held.height = frame->DC.CursorMaxPos.y - frame->DC.CursorStartPos.y;
    ImGui::EndChild();
    // These are the rounding, padding and border size pushed before the frame; the cell padding
    // was already popped inside the list.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
}

std::optional<std::string> unknown_tags_text(std::string_view text) {
    const auto unknown = formats::rename::unknown_tokens(text);
    if (unknown.empty()) return std::nullopt;
    std::string list;
    for (const auto& tag : unknown) {
        if (!list.empty()) list += ' ';
        list += tag;
    }
    // Singular and plural are two whole sentences, so a translation can change the verb along with
    // the noun.
    const bool one = unknown.size() == 1;
    return one ? kit::i18n::format("Unknown tag {} stays as typed (see Tags)", list)
               : kit::i18n::format("Unknown tags {} stay as typed (see Tags)", list);
}

void unknown_tags_warning(std::string_view text) {
    const auto line = unknown_tags_text(text);
    if (!line) return;
    ImGui::PushStyleColor(ImGuiCol_Text, kit::Tokens::get().warning.packed());
    // Drawn unformatted because the tags come from typed text, which may contain percent signs.
    ImGui::TextUnformatted(line->c_str());
    ImGui::PopStyleColor();
}

// Works out where the first checked and selectable candidate would go. Gives nothing when there is
// no such candidate, or when the organize setting has an error or cannot be parsed.
std::optional<std::string> example_destination(shell::VelmoraApp& app, const ImportDialog& dialog) {
    std::optional<std::size_t> pick;
    // Bounded by both lists, so a candidate without an entry in checked counts as not chosen.
    for (std::size_t i = 0; i < dialog.candidates.size() && i < dialog.checked.size(); ++i)
        if (dialog.checked[i] && dialog.selectable(i)) {
            pick = i;
            break;
        }
    if (!pick) return std::nullopt;
    const OrganizeParam param = dialog.organize_param();
    if (param.error) return std::nullopt;
    const auto organize = engine::import::Organize::parse(param.value.value_or("date"));
    if (!organize) return std::nullopt;
    engine::Session& session = app.session();
    const ImportCandidate& c = dialog.candidates[*pick];
    // A temporary photo, local to this function. The folders and the name are both derived from
    // it, so the capture time and metadata must be filled in before either is computed.
    catalog::Photo photo = catalog::Photo::make(catalog::PhotoId{0}, catalog::Source::file(c.path), c.name,
                                                c.format, 0, 0, session.now());
    if (c.captured) photo.captured = c.captured;
    if (const preview::ProbeInfo* probed = session.scanned_probe(c.path)) photo.meta = probed->meta;
    const std::string_view rename = base::trim(dialog.rename_template);
    // A template that is blank after trimming keeps the candidate's own name.
    const std::string name = rename.empty() ? c.name : formats::rename::expand(rename, photo, 1);
    // This local shares its name with the namespace, but a name before :: is looked up only among
    // namespaces and types, so base::trim still resolves.
    std::string base;
    if (const std::string_view dest = base::trim(dialog.destination); !dest.empty()) {
        // "/pics/" becomes "/pics". A plain "/" becomes empty, and the separator added below
        // brings the leading slash back.
        base = std::string(dest);
        while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    } else if (const std::optional<std::filesystem::path> library = session.library_dir()) {
        base = base::utf8_lossy((*library / "Originals").string());
    } else {
        base = "Originals";
    }
    // Base "/pics", folders "2026" and "01" and name "a.jpg" give "/pics/2026/01/a.jpg"; without
    // folders the result is "/pics/a.jpg".
    std::string out = base;
    for (const auto& folder : organize->folders(photo)) out += "/" + folder;
    return out + "/" + name;
}

}  // namespace vm::ui::dialogs::import
