/*
 * Draws two read-only dialogs from data gathered before they open: System Info from ready-made
 * label and value rows, All Metadata from the json answer of a session command. Both bodies end in
 * the same hand-laid table, one translating its names and wording its values, the other showing
 * the fields as they came. The metadata body regroups and filters its json on every draw, so its
 * search field needs no cached result. The command at the end fetches the data first and opens the
 * dialog only when that succeeds.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/info/info.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/reasons.hpp>
#include <ui/kit/theme.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::info {
namespace {

constexpr float kInfoColumnGap = 16.0f;
constexpr float kInfoRowGap = 4.0f;
constexpr float kMetaRowGap = 3.0f;
constexpr float kScrollHeight = 440.0f;
constexpr float kGroupGap = 6.0f;
constexpr float kGroupTitleSize = 12.5f;
constexpr std::string_view kXmpGroup = "XMP";

// A missing key or a value that is not a string gives an empty string, so an incomplete entry
// still becomes a row, with a blank cell.
std::string text_of(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

// Works byte by byte. The unsigned char parameter keeps UTF-8 bytes above 127 from reaching
// tolower as negative values; in the default C locale they pass unchanged, so accented letters
// match only in the same case.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

ImVec4 info_colour(kit::Rgba c) {
    return ImGui::ColorConvertU32ToFloat4(c.packed());
}

// Two columns, names muted and values wrapping, every second row on a stripe. Laid out by hand: the
// label column is as wide as the widest name, so the height is known in the frame it is drawn.
void table(const InfoRows& rows, float row_gap, const kit::Tokens& t, bool translate) {
    // Owned copies, because ImGui needs null-terminated text and a string_view does not promise
    // that; the second loop then reuses them instead of translating again.
    std::vector<std::string> names;
    float name_width = 0.0f;
    for (const auto& row : rows) {
        names.emplace_back(translate ? kit::i18n::tr(row.first) : std::string_view(row.first));
        name_width = std::max(name_width, ImGui::CalcTextSize(names.back().c_str()).x);
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float left = ImGui::GetCursorScreenPos().x;
    const float right = left + ImGui::GetContentRegionAvail().x;
    // Window-local, as SameLine expects, while left and right above are screen coordinates for the
    // draw list.
    const float value_x = ImGui::GetCursorPosX() + name_width + kInfoColumnGap;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, row_gap));
    // A stripe's height is known only after its value has wrapped, yet it must lie behind the
    // text. Text therefore goes to channel 1 and stripes to channel 0, which the merge puts first.
    // ImGui does not allow nested splits on one draw list, so the caller must not have one open.
    dl->ChannelsSplit(2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        dl->ChannelsSetCurrent(1);
        const float top = ImGui::GetCursorScreenPos().y;
        ImGui::TextColored(info_colour(t.text_muted), "%s", names[i].c_str());
        ImGui::SameLine(value_x);
        ImGui::PushStyleColor(ImGuiCol_Text, t.text.packed());
        ImGui::TextWrapped("%s", rows[i].second.c_str());
        ImGui::PopStyleColor();
        // The cursor already stands one row gap below the text, so shifting both edges up by half
        // a gap centres the stripe. With a gap of 4, text from 100 to 116 leaves the cursor at 120
        // and the stripe runs from 98 to 118.
        if (i % 2 == 1) {
            dl->ChannelsSetCurrent(0);
            dl->AddRectFilled(ImVec2(left, top - row_gap / 2.0f),
                              ImVec2(right, ImGui::GetCursorScreenPos().y - row_gap / 2.0f),
                              t.cell_fill.packed());
        }
    }
    dl->ChannelsMerge();
    ImGui::PopStyleVar();
}

}  // namespace

std::string system_info_text(const InfoRows& rows) {
    std::string out;
    for (const auto& [label, value] : rows) out += fmt::format("{}: {}\n", label, value);
    return out;
}

std::vector<MetadataGroup> metadata_groups(const json::Value& data, std::string_view filter) {
    // A filter of blanks trims to an empty key and matches everything; " ISO " becomes "iso" and
    // finds "ISO speed". Group names are not searched.
    const std::string key = lower(base::trim(filter));
    const auto matches = [&](const std::string& name, const std::string& value) {
        return key.empty() || lower(name).find(key) != std::string::npos ||
               lower(value).find(key) != std::string::npos;
    };
    std::vector<MetadataGroup> groups;
    const json::Value* exif = data.find("exif");
    if (exif != nullptr && exif->is_array()) {
        for (const auto& entry : exif->as_array()) {
            std::string name = text_of(entry, "name");
            std::string value = text_of(entry, "value");
            if (!matches(name, value)) continue;
            const std::string group = text_of(entry, "group");
            // Groups keep the order in which their first matching entry appears, and a group
            // without a match is never created.
            auto it =
                std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.name == group; });
            if (it == groups.end()) it = groups.insert(groups.end(), MetadataGroup{group, {}});
            it->rows.emplace_back(std::move(name), std::move(value));
        }
    }
    const json::Value* xmp = data.find("xmp");
    if (xmp != nullptr && xmp->is_array()) {
        // XMP entries form one group of their own at the end, added only when a row matched; it is
        // not merged with an EXIF group of the same name.
        MetadataGroup group{std::string(kXmpGroup), {}};
        for (const auto& entry : xmp->as_array()) {
            std::string name = text_of(entry, "name");
            std::string value = text_of(entry, "value");
            if (matches(name, value)) group.rows.emplace_back(std::move(name), std::move(value));
        }
        if (!group.rows.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

void system_info_body(const dialogs::info::SystemInfo& d, const kit::Tokens& t) {
    // The values as the engine, the GPU start-up and the rows wrote them, in the interface language.
    InfoRows worded;
    for (const auto& [label, value] : d.rows) worded.emplace_back(label, kit::i18n::reason(value));
    table(worded, kInfoRowGap, t, true);
    // Copies the original rows, not the worded ones, so the clipboard text does not change with
    // the interface language.
    if (ImGui::Button(std::string(kit::i18n::tr("Copy to Clipboard")).c_str()))
        ImGui::SetClipboardText(system_info_text(d.rows).c_str());
}

void all_metadata_body(dialogs::info::AllMetadata& d, const kit::Tokens& t) {
    ImGui::TextColored(info_colour(t.text), "%s", d.name.c_str());
    (void)text_field("metadataSearch", d.filter, "Filter fields", false);
    // Built after the search field is drawn, so a typed letter filters in the same frame.
    const auto groups = metadata_groups(d.data, d.filter);
    // As high as the content (wrapped values aside), at most kScrollHeight.
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // The starting line leaves room for the note when there are no groups. With a line of 20, one
    // group of 5 rows needs 20 + 6 + 20 + 5 * 23 = 161; wrapped values go beyond the estimate and
    // scroll.
    float content = line;
    for (const auto& group : groups)
        content += kGroupGap + line + static_cast<float>(group.rows.size()) * (line + kMetaRowGap);
    ImGui::BeginChild("metadata-scroll", ImVec2(0.0f, std::min(content, kScrollHeight)));
    if (groups.empty()) {
        const json::Value* note = d.data.find("note");
        const std::string text(note != nullptr && note->is_string() ? kit::i18n::tr(note->as_string())
                                                                    : kit::i18n::tr("No metadata found"));
        ImGui::TextColored(info_colour(t.text_muted), "%s", text.c_str());
    }
    for (const auto& group : groups) {
        ImGui::Dummy(ImVec2(0.0f, kGroupGap));
        ImGui::PushFont(kit::widgets::paint::semibold());
        // GetFontSize includes the window's current scale, so the scale must be back at 1 before
        // the next title is measured; otherwise the ratio would come out as 1 and that title would
        // be drawn at full size.
        ImGui::SetWindowFontScale(kGroupTitleSize / ImGui::GetFontSize());
        ImGui::TextColored(info_colour(t.text_strong), "%s", group.name.c_str());
        ImGui::SetWindowFontScale(1.0f);
        ImGui::PopFont();
        table(group.rows, kMetaRowGap, t, false);
    }
    ImGui::EndChild();
}

}  // namespace vm::ui::dialogs::info

namespace vm::ui {

std::string dialogs::info::SystemInfo::window_title() const {
    return "System Info";
}

void dialogs::info::SystemInfo::body(shell::VelmoraApp&, dialogs::Flags&, const kit::Tokens& tokens) {
    dialogs::info::system_info_body(*this, tokens);
}

std::string dialogs::info::AllMetadata::window_title() const {
    return "All Metadata";
}

void dialogs::info::AllMetadata::body(shell::VelmoraApp&, dialogs::Flags&, const kit::Tokens& tokens) {
    dialogs::info::all_metadata_body(*this, tokens);
}

// Confirming runs no command, since the dialog changes nothing.
dialogs::Answer dialogs::info::SystemInfo::confirm(shell::VelmoraApp&) const {
    return json::Value();
}

dialogs::Answer dialogs::info::AllMetadata::confirm(shell::VelmoraApp&) const {
    return json::Value();
}

}  // namespace vm::ui

namespace vm::ui::dialogs::info {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::Failed;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

// The active photo's metadata from "photo.allMetadata", shown under its file name.
UiAnswer dialog_all_metadata(shell::VelmoraApp& app, std::string_view, const json::Value& params) {
    engine::Session& session = app.session();
    auto data = session.execute("photo.allMetadata", params);
    if (!data) return Failed{data.error().to_string()};
    dialogs::info::AllMetadata d;
    // The name comes from the session's active photo, not from params; without one, the dialog
    // still opens and the name keeps its default.
    if (const auto active = session.active())
        if (const auto photo = session.catalog().photo(*active)) d.name = photo->file_name;
    d.data = std::move(*data);
    open_dialog(app.state(), dialogs::Dialog{std::move(d)});
    return Done{};
}

constexpr UiCommandRow kAllMetadataRows[] = {
    {.id = "dialog.allMetadata",
     .label = "All Metadata…",
     .menu = "Photo",
     .run = app_handler<&dialog_all_metadata>},
};

}  // namespace

shell::commands::Area all_metadata_area() {
    return {.rows = kAllMetadataRows};
}

}  // namespace vm::ui::dialogs::info
