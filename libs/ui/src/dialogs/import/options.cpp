/*
 * Draws the option rows of the import dialog with ImGui, once per frame, inside a window that the
 * caller has opened. Each row reads its current value from the ImportDialog, shows it, and writes
 * a change back in the same frame, so no row keeps state of its own. field() lays out the label
 * and runs the row's content, while combo() and text_field() supply the shared controls. Controls
 * are also registered by name with their screen rectangle, which is why last_rect() has to follow
 * the item it measures directly.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <engine/session/session.hpp>
#include <optional>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/options.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/import/tags.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/fs_cached.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/pick.hpp>
#include <utility>
#include <vector>

#include "../file_rows.hpp"
#include "words.hpp"

namespace vm::ui::dialogs::import {
namespace {

using words::plural;

constexpr float kLabelWidth = 78.0f;
constexpr float kRowHeight = 24.0f;
constexpr float kTightSpacing = 4.0f;
constexpr float kPresetWidth = 300.0f;
// The source summary is computed once per list of sources: it never ages.
constexpr double kNeverStale = 1e300;

struct Choice {
    std::string_view value;
    std::string_view text;
};

// `value` is what ImportDialog::organize stores and `text` is the English label, translated when
// drawn. The first entry's text is shown when the stored value matches none.
constexpr std::array<Choice, 4> kOrganize{{
    {"date", "By day (YYYY/YYYY-MM-DD)"},
    {"month", "By month (YYYY/YYYY-MM)"},
    {"flat", "Into one folder"},
    {"custom", "Custom template…"},
}};

// The empty value means leaving the photos where they are; ImportDialog tests on_deleted for
// emptiness to tell whether such rows may be picked. The import's start compares with "restore"
// and "fresh", so these words must stay in step with it.
constexpr std::array<Choice, 3> kOnDeleted{{
    {"", "Leave them"},
    {"restore", "Restore them"},
    {"fresh", "Import as new"},
}};

// The automation names of the Recently Deleted entries, in the order of `kOnDeleted`.
constexpr std::array<std::string_view, 3> kOnDeletedKeys{"leave", "restore", "fresh"};
// The two tables are paired by index, and combo() passes over an entry that has no key, so a
// missing key would otherwise go unnoticed.
static_assert(kOnDeletedKeys.size() == kOnDeleted.size());

// Entry names by position: "0", "1", … (the album, preset and metadata lists change with the library).
std::vector<std::string> index_keys(std::size_t n) {
    std::vector<std::string> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) keys.push_back(std::to_string(i));
    return keys;
}

// Measures whichever item ImGui was given last; another item in between would give the wrong
// rectangle.
kit::Rect last_rect() {
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    return kit::Rect{min.x, min.y, max.x, max.y};
}

std::string tr(std::string_view english) {
    return std::string(kit::i18n::tr(english));
}

// One row: the translated label in a 78 × 24 cell, then the content on the same line.
template <class Content>
auto field(std::string_view label, bool tight, Content content) {
    // The label is painted through the draw list over an empty cell, so a longer translation does
    // not push the content sideways. A text 14 pixels high starts (24 - 14) / 2 = 5 pixels below
    // the top of the cell.
    const kit::Tokens t = kit::Tokens::get();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(kLabelWidth, kRowHeight));
    const std::string shown = tr(label);
    const ImVec2 size = ImGui::CalcTextSize(shown.c_str());
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (kRowHeight - size.y) / 2.0f), t.text.packed(),
                                        shown.c_str());
    ImGui::SameLine();
    if (tight)
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                            ImVec2(kTightSpacing, ImGui::GetStyle().ItemSpacing.y));
    // The destructor takes the style back after content() has produced its result, so the value
    // can be returned directly and the push is matched however the content is left.
    struct Pop {
        bool on;
        ~Pop() {
            if (on) ImGui::PopStyleVar();
        }
    } pop{tight};
    // The content's own result is handed on; the template and rename rows use this to return their
    // tag toggle's answer.
    return content();
}

// ImGui calls this when the text outgrows its buffer. The string is resized first and Buf then
// pointed at its data, since growing may have moved it.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// A drop-down over `options`; answers the index chosen in this frame.
std::optional<std::size_t> combo(const char* id, const std::string& shown,
                                 const std::vector<std::string>& options, std::optional<std::size_t> selected,
                                 std::string_view name = {}, std::string_view entry_prefix = {},
                                 const std::vector<std::string>& entry_keys = {}) {
    // Stays empty in frames without a choice, so callers can tell "nothing happened" from "entry 0
    // chosen".
    std::optional<std::size_t> chosen;
    const std::string hidden = fmt::format("##{}", id);
    if (ImGui::BeginCombo(hidden.c_str(), shown.c_str())) {
        for (std::size_t i = 0; i < options.size(); ++i) {
            // The index after ## is part of the ImGui id but is not shown, so two albums with the
            // same name remain separate entries.
            const std::string label = fmt::format("{}##{}", options[i], i);
            if (ImGui::Selectable(label.c_str(), selected == i)) chosen = i;
            // Entries are registered while the list is open, as they have no place on the screen
            // otherwise.
            if (!entry_prefix.empty() && i < entry_keys.size())
                kit::widgets::add(fmt::format("{}{}", entry_prefix, entry_keys[i]), last_rect());
        }
        ImGui::EndCombo();
    }
    if (!name.empty()) kit::widgets::add(name, last_rect());
    return chosen;
}

bool library_on_disk(shell::VelmoraApp& app) {
    return app.session().library_on_disk();
}

}  // namespace

// Edits `text` in place and returns the field's ImGui id. A width of zero or less lets the field
// reach to the right edge of the window.
std::uint32_t text_field(std::string_view id, std::string_view name, std::string_view hint, std::string& text,
                         float width) {
    const std::string hidden = fmt::format("##{}", id);
    // Computed before the field exists, from the same hidden label and id stack, so it equals the
    // id ImGui gives the field below.
    const ImGuiID field_id = ImGui::GetID(hidden.c_str());
    // SetKeyboardFocusHere acts on the next item, so the request has to be taken before the input
    // is drawn.
    if (take_focus_request(field_id)) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(width > 0.0f ? width : -1.0f);
    const std::string hint_text(hint);
    // The string's own memory serves as the buffer. A capacity of 15 is passed as 16 bytes,
    // counting the closing zero; longer input goes through resize_string, which needs the string's
    // address as user data.
    ImGui::InputTextWithHint(hidden.c_str(), hint_text.c_str(), text.data(), text.capacity() + 1,
                             ImGuiInputTextFlags_CallbackResize, resize_string, &text);
    kit::widgets::add(fmt::format("field:{}", name), last_rect());
    return field_id;
}

void source_row(shell::VelmoraApp& app, const ImportDialog& dialog) {
    field("Source", false, [&] {
        // The sources joined by line breaks serve as the cache key, as the input of the inspection
        // and as the tooltip. Another list of sources makes another key and so a new summary.
        std::string key;
        for (const auto& s : dialog.sources) {
            if (!key.empty()) key += '\n';
            key += s;
        }
        const auto waker = app.waker();
        const auto summary = kit::fs_cached<SourceSummary>(
            "import-source", key, app.frame_time(), kNeverStale,
            [](const std::string& sources) { return inspect_sources(sources); },
            [waker] { waker->request(); });
        const std::uint64_t n = dialog.sources.size();
        const std::string text = summary ? summary->display() : kit::i18n::format("{} item{}", n, plural(n));
        ImGui::PushStyleColor(ImGuiCol_Text, kit::Tokens::get().text.packed());
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopStyleColor();
        kit::widgets::add(std::string_view("label:importSource"), last_rect());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", key.c_str());
    });
}

void transfer_row(shell::VelmoraApp& app, ImportDialog& dialog) {
    field("Transfer", true, [&] {
        // Copy and Move need a library on disk; without one only adding in place can be chosen.
        const bool can_transfer = library_on_disk(app);
        struct Mode {
            std::string_view label, id, tooltip;
            bool selected, transfer, move;
        };
        // Two flags hold three modes: adding is transfer off, copying is transfer on with
        // move_originals off, and moving is both on. Each button writes both flags, so choosing to
        // add also clears an earlier move.
        const std::array<Mode, 3> modes{{
            {"Add in place", "importAdd", "Reference the files where they are", !dialog.transfer, false,
             false},
            {"Copy", "importCopy", "Copy the files (into the library's Originals/, or a folder you choose)",
             dialog.transfer && !dialog.move_originals, true, false},
            {"Move", "importMove",
             "Move the files (into the library's Originals/, or a folder you choose), removing them from the "
             "source",
             dialog.transfer && dialog.move_originals, true, true},
        }};
        bool first = true;
        for (const auto& m : modes) {
            if (!first) ImGui::SameLine();
            first = false;
            const bool enabled = !m.transfer || can_transfer;
            ImGui::BeginDisabled(!enabled);
            const kit::Response r = kit::widgets::text_button(m.id, m.label, m.selected);
            ImGui::EndDisabled();
            if (r.hovered) ImGui::SetTooltip("%s", tr(m.tooltip).c_str());
            if (r.clicked && enabled) {
                dialog.transfer = m.transfer;
                dialog.move_originals = m.move;
            }
        }
    });
}

void destination_row(shell::VelmoraApp& app, ImportDialog& dialog) {
    // The host's folder chooser answers on a later frame: its answer replaces the destination then.
    auto& answer = long_ops(app).import_destination_answer;
    // exchange() empties the slot, so an answer is applied once and does not overwrite a later
    // reset in every frame.
    if (auto folder = std::exchange(answer, std::nullopt)) dialog.destination = std::move(*folder);
    field(dialog.move_originals ? "Move to" : "Copy to", true, [&] {
        // Spaces alone count as no destination here, and the import's start trims in the same way.
        const bool blank = base::trim(dialog.destination).empty();
        ImGui::PushStyleColor(ImGuiCol_Text, kit::Tokens::get().text.packed());
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(blank ? tr("Library Originals").c_str() : dialog.destination.c_str());
        ImGui::PopStyleColor();
        if (shell::pick::available(app)) {
            ImGui::SameLine();
            dialogs::file_rows::choose_button(app, "importDest", shell::PickRequest::folder(tr("Choose…")),
                                              answer);
        }
        // Tests for emptiness rather than blankness, so a destination made of spaces can still be
        // cleared.
        if (!dialog.destination.empty()) {
            ImGui::SameLine();
            if (kit::widgets::text_button("importDestReset", "Library", false).clicked)
                dialog.destination.clear();
        }
    });
}

void folders_row(ImportDialog& dialog) {
    field("Folders", false, [&] {
        std::vector<std::string> options;
        std::vector<std::string> keys;
        std::optional<std::size_t> selected;
        std::string shown = tr(kOrganize.front().text);
        for (std::size_t i = 0; i < kOrganize.size(); ++i) {
            options.push_back(tr(kOrganize[i].text));
            keys.emplace_back(kOrganize[i].value);
            if (dialog.organize == kOrganize[i].value) {
                selected = i;
                shown = options.back();
            }
        }
        const auto chosen = combo("import-organize", shown, options, selected, "combo:importOrganize",
                                  "button:importOrganize-", keys);
        if (!chosen) return;
        dialog.organize = std::string(kOrganize[*chosen].value);
        // The default is filled in when the template is blank; one typed earlier survives a switch
        // to another choice and back.
        if (dialog.organize == "custom" && base::trim(dialog.folder_template).empty())
            dialog.folder_template = std::string(kDefaultFolderTemplate);
    });
}

// Passes the input's ImGui id out through field_id, and returns what the tag toggle answers.
bool template_row(ImportDialog& dialog, std::uint32_t& field_id) {
    return field("Template", true, [&] {
        field_id = text_field("import-folder-template", "importFolderTemplate", kDefaultFolderTemplate,
                              dialog.folder_template, tag_field_width());
        ImGui::SameLine();
        return tag_toggle("importFolders");
    });
}

void raw_row(ImportDialog& dialog) {
    field("Raw files", false, [&] {
        // The box sets convert_dng whatever the mode; the import's start applies it to copies and
        // not to moves.
        const std::string label = tr("Copy as DNG");
        ImGui::Checkbox(label.c_str(), &dialog.convert_dng);
        kit::widgets::add(std::string_view("check:importDng"), last_rect());
    });
}

bool rename_row(ImportDialog& dialog, std::uint32_t& field_id) {
    return field("Rename", true, [&] {
        field_id =
            text_field("import-rename", "importRename", kit::i18n::tr("keep names — or e.g. {date}_{seq:3}"),
                       dialog.rename_template, tag_field_width());
        ImGui::SameLine();
        return tag_toggle("importRename");
    });
}

void on_deleted_row(ImportDialog& dialog) {
    field("In Recently Deleted", false, [&] {
        std::vector<std::string> options;
        std::optional<std::size_t> selected;
        std::string shown = tr(kOnDeleted.front().text);
        for (std::size_t i = 0; i < kOnDeleted.size(); ++i) {
            options.push_back(tr(kOnDeleted[i].text));
            if (dialog.on_deleted == kOnDeleted[i].value) {
                selected = i;
                shown = options.back();
            }
        }
        // A stored value that is not in the table marks the first entry, whose text is already the
        // one shown.
        if (!selected) selected = 0;
        // Room for the current text plus two frame heights for arrow and padding: a text of 90
        // with a frame height of 20 makes the box 130 wide.
        ImGui::SetNextItemWidth(ImGui::CalcTextSize(shown.c_str()).x + ImGui::GetFrameHeight() * 2.0f);
        const auto chosen = combo("import-on-deleted", shown, options, selected, "combo:importOnDeleted",
                                  "button:importOnDeleted-",
                                  std::vector<std::string>(kOnDeletedKeys.begin(), kOnDeletedKeys.end()));
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, kit::Tokens::get().text_muted.packed());
        ImGui::TextUnformatted(
            tr("Restore keeps their edits; Import as new deletes the old record first.").c_str());
        ImGui::PopStyleColor();
        // Goes through the setter, because turning the choice on or off also changes the ticks of
        // the affected photos.
        if (chosen) dialog.set_on_deleted(std::string(kOnDeleted[*chosen].value));
    });
}

void album_row(shell::VelmoraApp& app, ImportDialog& dialog) {
    field("Album", false, [&] {
        std::vector<std::pair<catalog::AlbumId, std::string>> albums;
        // Album folders and smart albums are left out of the list of targets.
        for (const auto& [id, album] : app.session().catalog().albums)
            if (!album.folder && !album.smart) albums.emplace_back(id, album.name);
        // Sorted without regard to case. The sort is stable, so names that differ in case alone
        // keep the catalog's order from frame to frame.
        std::stable_sort(albums.begin(), albums.end(), [](const auto& a, const auto& b) {
            return base::to_lower(a.second) < base::to_lower(b.second);
        });
        // Two fixed entries come before the albums, so album i is entry i + 2: choosing entry 3
        // means albums[1].
        std::vector<std::string> options{tr("None"), tr("New album…")};
        std::optional<std::size_t> selected;
        std::string shown;
        // Without an album id, new_album decides: empty means none, anything else means an album
        // to be created under that name.
        if (!dialog.album) {
            selected = dialog.new_album.empty() ? 0 : 1;
            shown = dialog.new_album.empty() ? tr("None") : tr("New album");
        }
        for (std::size_t i = 0; i < albums.size(); ++i) {
            options.push_back(albums[i].second);
            if (dialog.album == albums[i].first) {
                selected = i + 2;
                shown = albums[i].second;
            }
        }
        ImGui::SetNextItemWidth(kPresetWidth / 2.0f);
        if (const auto chosen = combo("import-album", shown, options, selected, "combo:importAlbum",
                                      "button:importAlbum-", index_keys(options.size()))) {
            if (*chosen == 0) {
                dialog.album.reset();
                dialog.new_album.clear();
            } else if (*chosen == 1) {
                dialog.album.reset();
                // The name must not stay empty, as an empty one would read as "None" in the next
                // frame. A name typed before is kept.
                if (dialog.new_album.empty()) dialog.new_album = tr("Imported Photos");
            } else {
                dialog.album = albums[*chosen - 2].first;
                dialog.new_album.clear();
            }
        }
        if (!dialog.album && !dialog.new_album.empty()) {
            ImGui::SameLine();
            (void)text_field("import-album-name", "importAlbumName", "", dialog.new_album, 0.0f);
        }
    });
}

void preset_row(shell::VelmoraApp& app, ImportDialog& dialog) {
    field("Preset", false, [&] {
        const auto& presets = app.session().presets();
        std::vector<std::string> options{tr("None")};
        std::optional<std::size_t> selected;
        std::string shown = tr("None");
        if (dialog.preset.empty()) selected = 0;
        for (std::size_t i = 0; i < presets.size(); ++i) {
            const auto& p = presets[i];
            // Built-in presets have translated names and groups; the user's own are shown as
            // written.
            const std::string name = p.builtin ? tr(p.name) : p.name;
            const std::string group = p.builtin ? tr(p.group) : p.group;
            options.push_back(fmt::format("{} — {}", group, name));
            if (p.id == dialog.preset) {
                selected = i + 1;
                shown = name;
            }
        }
        ImGui::SetNextItemWidth(kPresetWidth);
        if (const auto chosen = combo("import-preset", shown, options, selected, "combo:importPreset",
                                      "button:importPreset-", index_keys(options.size())))
            dialog.preset = *chosen == 0 ? std::string() : presets[*chosen - 1].id;
    });
}

bool metadata_row(shell::VelmoraApp& app, ImportDialog& dialog) {
    const auto& presets = app.session().prefs().metadata_presets;
    // False tells the caller that no row was drawn.
    if (presets.empty()) return false;
    field("Metadata", false, [&] {
        std::vector<std::string> options{tr("None")};
        std::optional<std::size_t> selected;
        if (dialog.metadata_preset.empty()) selected = 0;
        for (std::size_t i = 0; i < presets.size(); ++i) {
            options.push_back(presets[i].name);
            if (presets[i].name == dialog.metadata_preset) selected = i + 1;
        }
        // Shows the stored name itself, so a preset that has left the list is still named, with no
        // entry marked.
        const std::string shown = dialog.metadata_preset.empty() ? tr("None") : dialog.metadata_preset;
        ImGui::SetNextItemWidth(kPresetWidth);
        if (const auto chosen = combo("import-metadata", shown, options, selected, "combo:importMetadata",
                                      "button:importMetadata-", index_keys(options.size())))
            dialog.metadata_preset = *chosen == 0 ? std::string() : presets[*chosen - 1].name;
    });
    return true;
}

// The text is kept as typed; ImportDialog::keywords() splits it at the commas when the import
// starts.
void keywords_row(ImportDialog& dialog) {
    field("Keywords", false, [&] {
        (void)text_field("import-keywords", "importKeywords", kit::i18n::tr("comma, separated"),
                         dialog.keyword_text, 0.0f);
    });
}

}  // namespace vm::ui::dialogs::import
