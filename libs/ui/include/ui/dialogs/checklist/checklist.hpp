#pragma once
// The settings-group checklist and the three dialogs built on it, their kinds and bodies: Create Preset,
// Choose Edit Settings to Copy and Paste Selected Settings.

#include <cstddef>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/shell/commands/area.hpp>
#include <vector>

namespace vm::ui::dialogs::checklist {

struct CreatePreset {
    std::string name;
    std::string group;
    std::vector<std::string> groups;  // settings groups by their JSON words
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const CreatePreset&, const CreatePreset&) = default;
};

struct CopySettings {
    std::vector<std::string> groups;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const CopySettings&, const CopySettings&) = default;
};

struct PasteSettings {
    std::vector<std::string> groups;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const PasteSettings&, const PasteSettings&) = default;
};

}  // namespace vm::ui::dialogs::checklist

namespace vm::ui::dialogs::checklist {

// The twenty groups in two columns (even positions left, odd right), each box "{id}:{key}" ticked
// while `groups` holds its key; ticking appends the key, unticking removes every copy of it. "All"
// ("{id}:all") puts every key in the fixed order, "None" ("{id}:none") empties the list.
void group_checklist(std::string_view id, std::vector<std::string>& groups);

// The paste note: "Paste into {} photo{} — only settings that were copied are pasted".
std::string paste_note(std::size_t photos);

// A new Create Preset dialog: no name, the group "User Presets", the settings groups ticked by default in
// their order.
dialogs::checklist::CreatePreset create_preset();

void create_preset_body(dialogs::checklist::CreatePreset& d);
void copy_settings_body(dialogs::checklist::CopySettings& d);
void paste_settings_body(shell::VelmoraApp& app, dialogs::checklist::PasteSettings& d);

// The rows that open Create Preset and the copy and paste choices, as this folder registers them with
// the command table.
shell::commands::Area checklist_area();

}  // namespace vm::ui::dialogs::checklist
