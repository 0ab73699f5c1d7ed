/*
 * Draws the keyboard shortcuts dialog, which lists commands with their keys, records new keys and
 * shows the keys that are fixed. Each frame first finishes a pending recording from the frame's
 * key events, then draws the search field and the options, then the filtered rows. The command
 * being recorded is held by the app, while the search text and the show-all option live in the
 * toolkit's memory. The keymap is only read here; changes go through the app's commands, and a
 * single shortcut's change reports its result in a toast. The file also supplies the command row
 * that opens the dialog.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <span>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/frame/frame.hpp>
#include <ui/dialogs/shortcuts/shortcuts.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/key_text.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/response.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/app_rows.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/keys/key_dispatch.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::shortcuts {
namespace {

using shell::keymap::Bindable;
using shell::keymap::Map;

constexpr double kToastSeconds = 3.0;
constexpr float kMinWidth = 560.0f;
constexpr float kSearchWidth = 220.0f;
constexpr float kHintSize = 11.0f;
constexpr float kIdSize = 10.5f;
constexpr float kHeadingSize = 12.5f;
constexpr float kListHeight = 400.0f;
// Used twice: as the least width of the shortcut column and as that of the buttons in it.
constexpr float kShortcutMinWidth = 110.0f;
constexpr float kAfterHint = 4.0f;
constexpr float kBeforeFixed = 8.0f;
const ImVec2 kCellSpacing{12.0f, 4.0f};
constexpr float kRowButtonGap = 2.0f;
constexpr std::uint64_t kSearchKey = kit::memory_key("shortcuts-search");
constexpr std::uint64_t kShowAllKey = kit::memory_key("shortcuts-show-all");
constexpr bool kMacSymbols = false;  // the platform's key names, not the macOS symbols

// An id without a bindable is shown as it is. The label comes back untranslated, so callers pass
// it through tr.
std::string label_of(std::string_view id) {
    const Bindable* b = shell::keymap::find_bindable(id);
    return b ? b->label : std::string(id);
}

// Fixed keys named after a command. The label is looked up when the rows are built, so Shift+X,
// Shift+Z and Shift+U all show the label of photo.flag.
constexpr std::pair<std::string_view, std::string_view> kFixedByCommand[] = {
    {"Cmd+D", "library.selectNone"},    {"Shift+E", "dialog.export"},
    {"Cmd+E", "app.exportPrevious"},    {"Space", "view.zoomToggle"},
    {"Shift+M", "version.create"},      {"Shift+X", "photo.flag"},
    {"Shift+Z", "photo.flag"},          {"Shift+U", "photo.flag"},
    {"Shift+6", "photo.label"},         {"Shift+7", "photo.label"},
    {"Shift+8", "photo.label"},         {"Shift+9", "photo.label"},
    {"Shift+{", "brush.featherLess"},   {"Shift+}", "brush.featherMore"},
    {"Alt+1", "keyword.toggleFromSet"}, {"Alt+2", "keyword.toggleFromSet"},
    {"Alt+3", "keyword.toggleFromSet"}, {"Alt+4", "keyword.toggleFromSet"},
    {"Alt+5", "keyword.toggleFromSet"}, {"Alt+6", "keyword.toggleFromSet"},
    {"Alt+7", "keyword.toggleFromSet"}, {"Alt+8", "keyword.toggleFromSet"},
    {"Alt+9", "keyword.toggleFromSet"},
};
// Fixed keys that carry their own text, because what they do depends on the key and no single
// command label would describe it.
constexpr std::pair<std::string_view, std::string_view> kFixedByText[] = {
    {"0", "Clear rating"}, {"Shift+0", "Clear rating and advance"},
    {"1", "Rate ★"},       {"Shift+1", "Rate ★ and advance"},
    {"2", "Rate ★★"},      {"Shift+2", "Rate ★★ and advance"},
    {"3", "Rate ★★★"},     {"Shift+3", "Rate ★★★ and advance"},
    {"4", "Rate ★★★★"},    {"Shift+4", "Rate ★★★★ and advance"},
    {"5", "Rate ★★★★★"},   {"Shift+5", "Rate ★★★★★ and advance"},
    {"6", "Red label"},    {"7", "Yellow label"},
    {"8", "Green label"},  {"9", "Blue label"},
};

// A modifier going down must not end a recording: for Shift+K the press of Shift arrives first and
// has to be passed over. Both ends of the range count.
bool is_modifier(int code) {
    constexpr int kFirstModifier = 340;  // left Shift, then Control, Alt, Super, then the right ones
    constexpr int kLastModifier = 347;
    return code >= kFirstModifier && code <= kLastModifier;
}

void small_text(float size, kit::Rgba colour, std::string_view text, bool semibold = false) {
    kit::widgets::paint::text_item(
        semibold ? kit::widgets::paint::semibold() : kit::widgets::paint::regular(), size, colour, text,
        false);
}

// The name is for the widget registry, while the label is what ImGui draws and hashes. The
// registration has to follow the button directly, as last_item refers to the item drawn last.
bool registered_button(const std::string& name, const std::string& label, bool enabled,
                       float min_width = 0.0f) {
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label.c_str(), ImVec2(min_width, 0.0f));
    ImGui::EndDisabled();
    kit::widgets::add(name, kit::widgets::last_item());
    return clicked && enabled;
}

// The last argument of CalcTextSize leaves out what follows "##", so a label is measured as it is
// seen. The padding counts once for each side.
float button_width(std::string_view label) {
    return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
           2.0f * ImGui::GetStyle().FramePadding.x;
}

// The widths of the commands' columns, each that of its widest text over every command, listed or not
// (the list keeps its width while a search narrows it), and of the fixed keys' names.
struct Columns {
    float name = 0.0f;
    float shortcut = kShortcutMinWidth;
    float buttons = 0.0f;
    float id = 0.0f;

    // The list's width: the columns, their cells' padding, and the list's scroll bar.
    float list() const {
        constexpr int kColumns = 4;
        // The tables set a cell padding of half kCellSpacing.x on both sides, so each column adds
        // the full 12, or 48 for the four.
        return name + shortcut + buttons + id + kColumns * kCellSpacing.x + ImGui::GetStyle().ScrollbarSize;
    }
};

// Has to measure with the same fonts and texts that command_rows draws, or texts would be cut off:
// the id at kIdSize, the others in the current font.
Columns columns(const Map& keys) {
    Columns c;
    const auto text_width = [](std::string_view text) {
        return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    };
    // The message for an empty list is drawn in the name column, and the recording prompt in the
    // shortcut column, so both take part in the widths.
    c.name = text_width(kit::i18n::tr("No matching commands"));
    c.shortcut = std::max(c.shortcut, button_width(kit::i18n::tr("Press keys…")));
    for (const Bindable& b : shell::keymap::bindable()) {
        c.name = std::max(c.name, text_width(kit::i18n::tr(b.label)));
        if (const auto shortcut = shell::keymap::shortcut_of(keys, b.id))
            c.shortcut =
                std::max(c.shortcut, button_width(kit::key_text::shortcut_text(*shortcut, kMacSymbols)));
        c.id =
            std::max(c.id, kit::widgets::paint::text_size(kit::widgets::paint::regular(), kIdSize, b.id).x);
    }
    // An empty query skips the filter, so all fixed keys are measured and not just those the
    // search leaves.
    for (const FixedKey& f : fixed_keys({})) c.name = std::max(c.name, text_width(kit::i18n::tr(f.label)));
    // The clear and reset buttons stand side by side with kRowButtonGap between them, which
    // command_rows sets as the item spacing.
    c.buttons = button_width("\u00d7") + kRowButtonGap + button_width("\u21ba");
    return c;
}

void command_rows(shell::VelmoraApp& app, const kit::Tokens& tokens, const Columns& widths,
                  const std::vector<const Bindable*>& rows) {
    const Map& keys = app.state().settings.keymap;
    const auto& recording = app.shortcut_capture();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kCellSpacing.x / 2.0f, kCellSpacing.y / 2.0f));
    // When BeginTable returns false, EndTable must not be called, but the style variable pushed
    // above still has to be popped.
    if (!ImGui::BeginTable("shortcuts", 4, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::PopStyleVar();
        return;
    }
    for (const float w : {widths.name, widths.shortcut, widths.buttons, widths.id})
        ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, w);
    if (rows.empty()) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::PushStyleColor(ImGuiCol_Text, tokens.text_muted.packed());
        ImGui::TextUnformatted(kit::i18n::tr("No matching commands").data());
        ImGui::PopStyleColor();
    }
    // A click on clear or reset is only noted here and applied after the table has ended, so no
    // command runs while the loop still reads the keymap by reference.
    std::optional<json::Value> to_apply;
    for (const Bindable* b : rows) {
        // The labels "##clear", "##reset" and "##shortcut" repeat in every row; the command's id
        // on the ID stack keeps them apart.
        ImGui::PushID(b->id.c_str());
        const auto shortcut = shell::keymap::shortcut_of(keys, b->id);
        // An entry in the keymap is what makes a command customised, even if it holds no keys.
        // Reset is therefore also offered for a command whose shortcut was removed.
        const bool customised = keys.contains(b->id);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::PushStyleColor(ImGuiCol_Text, tokens.text_strong.packed());
        ImGui::TextUnformatted(kit::i18n::tr(b->label).data());
        ImGui::PopStyleColor();
        kit::widgets::add("text:shortcutName-" + b->id, kit::widgets::last_item());
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b->id.c_str());
        ImGui::TableNextColumn();
        // Fixed before the button is drawn. A click may start or stop the recording, and the push
        // and pop of the button colour must still see the same value.
        const bool this_recording = recording == b->id;
        std::string face = this_recording ? std::string(kit::i18n::tr("Press keys…"))
                           : shortcut     ? kit::key_text::shortcut_text(*shortcut, kMacSymbols)
                                          : std::string("\u2014");
        const kit::Rgba colour = this_recording ? kit::Rgba{255, 255, 255}
                                 : shortcut     ? tokens.text_strong
                                                : tokens.text_muted;
        ImGui::PushStyleColor(ImGuiCol_Text, colour.packed());
        if (this_recording) ImGui::PushStyleColor(ImGuiCol_Button, tokens.button_pressed_fill.packed());
        const std::string face_id = face + "##shortcut";
        if (registered_button("button:shortcut-" + b->id, face_id, true, kShortcutMinWidth)) {
            // A second click on the button that is recording cancels it; a click on another row's
            // button hands that row's id to capture_shortcut.
            if (this_recording)
                app.stop_shortcut_capture();
            else
                app.capture_shortcut(b->id);
        }
        if (this_recording) ImGui::PopStyleColor();
        ImGui::PopStyleColor();
        ImGui::TableNextColumn();
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kRowButtonGap, kRowButtonGap));
        // A null "shortcut" asks for the removal of the keys, while "reset" below asks for the
        // default again. Both buttons are disabled when they would change nothing.
        if (registered_button("button:shortcutClear-" + b->id, "\u00d7##clear", shortcut.has_value())) {
            json::Value p = json::Value::object();
            p.set("id", b->id);
            p.set("shortcut", json::Value());
            to_apply = std::move(p);
        }
        // A disabled item does not count as hovered by default; the flag keeps the tooltip on a
        // greyed button.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", kit::i18n::tr("Remove shortcut").data());
        ImGui::SameLine();
        if (registered_button("button:shortcutReset-" + b->id, "\u21ba##reset", customised)) {
            json::Value p = json::Value::object();
            p.set("id", b->id);
            p.set("reset", true);
            to_apply = std::move(p);
        }
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
            // The tip names the keys that a reset brings back, or says that the command has none
            // by default.
            const std::string tip =
                b->default_shortcut ? kit::i18n::format("Restore {}", kit::key_text::shortcut_text(
                                                                          *b->default_shortcut, kMacSymbols))
                                    : std::string(kit::i18n::tr("Restore (no shortcut)"));
            ImGui::SetTooltip("%s", tip.c_str());
        }
        ImGui::PopStyleVar();
        ImGui::TableNextColumn();
        small_text(kIdSize, tokens.text_muted, b->id);
        ImGui::PopID();
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
    if (to_apply) apply(app, std::move(*to_apply));
}

// Draws the fixed keys under their own heading, and nothing at all when the search leaves none. A
// key that the user's keymap has taken is struck through.
void fixed_rows(const kit::Tokens& tokens, const Map& keys, std::span<const FixedKey> rows) {
    if (rows.empty()) return;
    ImGui::Dummy(ImVec2(0.0f, kBeforeFixed));
    small_text(kHeadingSize, tokens.text_strong, kit::i18n::tr("Fixed keys"), true);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kCellSpacing.x / 2.0f, kCellSpacing.y / 2.0f));
    if (ImGui::BeginTable("shortcuts-fixed", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        for (const auto& row : rows) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::PushStyleColor(ImGuiCol_Text, tokens.text.packed());
            ImGui::TextUnformatted(kit::i18n::tr(row.label).data());
            ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            const std::string shown = kit::key_text::shortcut_text(row.key, kMacSymbols);
            ImGui::PushStyleColor(ImGuiCol_Text, tokens.text_muted.packed());
            ImGui::TextUnformatted(shown.c_str());
            ImGui::PopStyleColor();
            if (fixed_key_taken(keys, row.key)) {
                // The last item is the key text just drawn, since popping a colour adds no item.
                // The line runs through its middle: a text from y 100 to 116 is crossed at 108.
                const kit::Rect r = kit::widgets::last_item();
                const float y = (r.min_y + r.max_y) / 2.0f;
                ImGui::GetWindowDrawList()->AddLine(ImVec2(r.min_x, y), ImVec2(r.max_x, y),
                                                    tokens.text_muted.packed(), 1.0f);
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace

// The query must already be in lower case, as only the rows' texts are lowered here. Rows keep the
// order of the tables, those named by a command first.
std::vector<FixedKey> fixed_keys(std::string_view query) {
    std::vector<FixedKey> all;
    for (const auto& [key, id] : kFixedByCommand) all.push_back(FixedKey{key, label_of(id)});
    for (const auto& [key, label] : kFixedByText) all.push_back(FixedKey{key, std::string(label)});
    if (query.empty()) return all;
    std::vector<FixedKey> kept;
    for (auto& row : all) {
        const std::string label = base::to_lower(kit::i18n::tr(row.label));
        // The search looks at the key as it is displayed, not as the table spells it.
        const std::string shown = base::to_lower(kit::key_text::shortcut_text(row.key, kMacSymbols));
        if (label.find(query) != std::string::npos || shown.find(query) != std::string::npos)
            kept.push_back(std::move(row));
    }
    return kept;
}

// Compares parsed chords and not texts, so two spellings of one press still meet. Only entries of
// the keymap are looked at, not the commands' default shortcuts. A key that cannot be parsed is
// never taken.
bool fixed_key_taken(const Map& keys, std::string_view key) {
    const auto fixed = shell::keymap::parse(key);
    if (!fixed) return false;
    for (const auto& [id, text] : keys) {
        // An entry with empty text stands for a command without keys, so it can take none.
        if (text.empty()) continue;
        const auto chord = shell::keymap::parse(text);
        if (chord && shell::keymap::same_press(*chord, *fixed)) return true;
    }
    return false;
}

// Gives the commands to show, sorted by translated label. The query must be in lower case, and an
// empty one matches everything. The pointers refer to the elements of bindable(), so they hold
// only as long as that container does.
std::vector<const Bindable*> listed(const Map& keys, std::string_view query, bool show_all,
                                    const std::optional<std::string>& recording) {
    struct Row {
        std::string sort_key;
        const Bindable* b;
    };
    std::vector<Row> rows;
    for (const Bindable& b : shell::keymap::bindable()) {
        const auto shortcut = shell::keymap::shortcut_of(keys, b.id);
        // The command being recorded stays in the list although it has no shortcut yet; otherwise
        // its row could vanish in the middle of a recording. With no recording the empty optional
        // differs from every id. The search below can still filter the row out.
        if (!shortcut && !show_all && recording != b.id) continue;
        const std::string label = base::to_lower(kit::i18n::tr(b.label));
        if (!query.empty()) {
            // The shortcut is tried both as stored and as displayed, so either spelling finds the
            // command.
            const bool found =
                label.find(query) != std::string::npos ||
                base::to_lower(b.id).find(query) != std::string::npos ||
                (shortcut &&
                 (base::to_lower(*shortcut).find(query) != std::string::npos ||
                  base::to_lower(kit::key_text::shortcut_text(*shortcut, kMacSymbols)).find(query) !=
                      std::string::npos));
            if (!found) continue;
        }
        rows.push_back(Row{label, &b});
    }
    // Commands with equal labels keep the order of bindable(), so rows do not swap places between
    // frames.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.sort_key < b.sort_key; });
    std::vector<const Bindable*> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(r.b);
    return out;
}

// Has three results: nullopt while no usable event has come, an empty string when a key was
// pressed that cannot be a shortcut, and otherwise the chord's text. The first press that is no
// modifier decides, and later events are ignored.
std::optional<std::string> capture(std::span<const kit::input::Key> events) {
    for (const auto& e : events) {
        // Releases and repeats are skipped as well, so a key still held down from before does not
        // count as the answer.
        if (!e.pressed || e.repeat || is_modifier(e.logical)) continue;
        const ui::shell::shortcuts::KeyPress press = ui::shell::shortcuts::press_of(e);
        if (!press.key) return std::string();
        return format(press.mods, *press.key).value_or(std::string());
    }
    return std::nullopt;
}

// Sends one change, either new keys, a removal or a reset. The answer may list the commands that
// lost the same keys, and these are named in a toast so the user sees what else changed.
void apply(shell::VelmoraApp& app, json::Value params) {
    auto answer = app.run("app.setShortcut", std::move(params));
    if (!answer) {
        app.toast_for(answer.error(), kToastSeconds);
        return;
    }
    const json::Value* removed = answer->find("removedFrom");
    if (removed == nullptr || !removed->is_array()) return;
    std::vector<std::string> labels;
    // Entries that are not strings are skipped; if no label remains, no toast is shown.
    for (const auto& id : removed->as_array())
        if (id.is_string()) labels.emplace_back(kit::i18n::tr(label_of(id.as_string())));
    if (labels.empty()) return;
    const std::string joined = fmt::format("{}", fmt::join(labels, ", "));
    app.toast_for(kit::i18n::format("Removed from {}", joined), kToastSeconds);
}

// The recording is handled before anything is drawn, so the rows below already read the keymap as
// the change left it.
void body(shell::VelmoraApp& app, const kit::Tokens& tokens) {
    if (app.shortcut_capture()) {
        auto& events = app.frame_keys();
        if (const auto recorded = capture(events)) {
            // The whole frame's keys are consumed and cleared, not just the recorded one, so that
            // the press is not also handled as a shortcut or typed into the search field.
            for (const auto& e : events) kit::keyboard::consume(e.logical);
            events.clear();
            // Copied before the recording is stopped, because stopping clears the id that apply
            // still needs.
            const std::string id = *app.shortcut_capture();
            app.stop_shortcut_capture();
            if (*recorded == "Escape") {
                // Escape alone cancels the recording.
            } else if (recorded->empty()) {
                app.toast_for(std::string(kit::i18n::tr("That key can't be used as a shortcut")),
                              kToastSeconds);
            } else {
                json::Value p = json::Value::object();
                p.set("id", id);
                p.set("shortcut", *recorded);
                apply(app, std::move(p));
            }
        }
    }

    kit::Memory& mem = kit::toolkit::memory();
    // The widgets edit these copies, which are written back to memory after the row of controls.
    std::string search = mem.get_or_default<std::string>(kSearchKey);
    bool show_all = mem.get_or_default<bool>(kShowAllKey);
    const Columns widths = columns(app.state().settings.keymap);
    // An invisible item that gives the dialog its width. It uses the widths of all commands, so
    // the dialog does not shrink while a search narrows the list.
    ImGui::Dummy(ImVec2(std::max(kMinWidth, widths.list()), 0.0f));
    const std::string_view search_hint = kit::i18n::tr("Search commands or keys");
    ImGui::SetNextItemWidth(std::max(kSearchWidth, button_width(search_hint)));
    ImGui::InputTextWithHint("##shortcutsSearch", search_hint.data(), &search);
    kit::widgets::add(std::string("field:shortcutsSearch"), kit::widgets::last_item());
    ImGui::SameLine();
    const std::string show_label =
        fmt::format("{}##showAll", kit::i18n::tr("Show commands without a shortcut"));
    ImGui::Checkbox(show_label.c_str(), &show_all);
    kit::widgets::add(std::string("check:shortcuts.showAll"), kit::widgets::last_item());
    ImGui::SameLine();
    const std::string reset_label = fmt::format("{}##resetAll", kit::i18n::tr("Reset All"));
    const float reset_width =
        ImGui::CalcTextSize(reset_label.c_str(), nullptr, true).x + 2.0f * ImGui::GetStyle().FramePadding.x;
    // Places the button at the right edge, but never to the left of the current position: with the
    // edge at 700 and a width of 80 it starts at 620, or at 650 if the checkbox already reaches
    // that far.
    ImGui::SetCursorPosX(
        std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - reset_width));
    // Enabled only when the keymap has entries. A running recording is stopped along with the
    // reset, so that the next key press does not set a shortcut again.
    if (registered_button("button:shortcutsResetAll", reset_label, !app.state().settings.keymap.empty())) {
        (void)app.run("app.resetShortcuts", json::Value::object());
        app.stop_shortcut_capture();
    }
    mem.insert(kSearchKey, search);
    mem.insert(kShowAllKey, show_all);
    small_text(kHintSize, tokens.text_muted,
               kit::i18n::tr("Click a shortcut, then press the new keys (Esc cancels)."));
    ImGui::Dummy(ImVec2(0.0f, kAfterHint));

    // Trimmed and lowered once here, which is the form that listed and fixed_keys expect.
    const std::string query = base::to_lower(base::trim(search));
    // The keymap is read again from the state, since Reset All may have run just above.
    const auto rows = listed(app.state().settings.keymap, query, show_all, app.shortcut_capture());
    const auto fixed = fixed_keys(query);
    // Counts two lines more than the rows. With 5 commands, 3 fixed keys and 25 pixels a line, 250
    // are wanted; with 30 commands the cap of kListHeight applies and the list scrolls.
    const float wanted =
        static_cast<float>(rows.size() + fixed.size() + 2) * ImGui::GetFrameHeightWithSpacing();
    ImGui::BeginChild("shortcuts-list", ImVec2(0.0f, std::min(kListHeight, wanted)), false);
    command_rows(app, tokens, widths, rows);
    fixed_rows(tokens, app.state().settings.keymap, fixed);
    // Unlike EndTable, EndChild is called whatever BeginChild returned.
    ImGui::EndChild();
}

}  // namespace vm::ui::dialogs::shortcuts

namespace vm::ui::dialogs::shortcuts {
namespace {

using shell::commands::app_handler;
using shell::commands::Done;
using shell::commands::UiAnswer;
using shell::commands::UiCommandRow;

UiAnswer app_shortcuts(shell::VelmoraApp& app, std::string_view, const json::Value&) {
    open_dialog(app.state(), dialogs::Dialog{dialogs::shortcuts::Shortcuts{}});
    return Done{};
}

constexpr UiCommandRow kShortcutsRows[] = {
    {.id = "app.shortcuts",
     .label = "Keyboard Shortcuts",
     .shortcut = "Cmd+/",
     .menu = "Help",
     .run = app_handler<&app_shortcuts>},
};

}  // namespace

shell::commands::Area shortcuts_area() {
    return {.rows = kShortcutsRows};
}

}  // namespace vm::ui::dialogs::shortcuts

namespace vm::ui {

std::string dialogs::shortcuts::Shortcuts::window_title() const {
    return "Keyboard Shortcuts";
}

void dialogs::shortcuts::Shortcuts::body(shell::VelmoraApp& app, dialogs::Flags&, const kit::Tokens& tokens) {
    // Qualified in full because a plain "body" would name this member and not the free function.
    dialogs::shortcuts::body(app, tokens);
}

// Each change takes effect as soon as it is made, so there is nothing to confirm or cancel.
dialogs::ButtonRow dialogs::shortcuts::Shortcuts::buttons() const {
    return dialogs::ButtonRow::close_only();
}

dialogs::Answer dialogs::shortcuts::Shortcuts::confirm(shell::VelmoraApp&) const {
    return json::Value();
}

}  // namespace vm::ui
