/*
 * Draws the import settings: raw and camera defaults, metadata, sidecar files and the watched
 * folder. import_tab() copies the preferences first and draws each row from that copy; a row that
 * changes sends an edit holding only its own fields through a library command, and the new value
 * shows when the next frame takes a fresh copy. Text being typed outlives a frame in the toolkit
 * memory, because ImGui redraws the fields each time. The camera rows come from cameras(), which
 * merges the catalog's raw photos with the stored camera defaults.
 */
#include "import_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <engine/commands/develop/xmp.hpp>
#include <engine/commands/library/library.hpp>
#include <engine/commands/library/prefs.hpp>
#include <engine/session/session.hpp>
#include <engine/store/prefs.hpp>
#include <ui/dialogs/settings/settings.hpp>
#include <ui/kit/buttons.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/pick.hpp>

#include "../../kit/widget_paint.hpp"

namespace vm::ui::dialogs::settings {
namespace {

constexpr float kComboWidth = 240.0f;
constexpr float kAlbumWidth = 180.0f;
constexpr float kCameraListHeight = 150.0f;
constexpr float kGroupHeadingSize = 10.5f;
// Stands for a default that names no preset, whereas kSameAsRaw stands for a camera that has no
// entry of its own.
constexpr std::string_view kNoPresetLabel = "Kestrane Ruzidav Default";
constexpr std::string_view kSameAsRaw = "Same as raw default";
// Key of the album text that is kept between frames, computed at compile time.
constexpr std::uint64_t kAlbumKey = kit::memory_key("settings-auto-album");

// Only built-in names are translated; a user's own name is shown as written, even if it happens to
// match a translatable text.
std::string preset_shown(const develop::Preset& p) {
    return p.builtin ? std::string(kit::i18n::tr(p.name)) : p.name;
}

// Returns null for an unknown id, which callers must handle. The pointer leads into the session's
// own list, so use it at once and do not keep it across a command that may change the presets.
const develop::Preset* preset_of(const engine::Session& s, std::string_view id) {
    const auto it =
        std::find_if(s.presets().begin(), s.presets().end(), [&](const auto& p) { return p.id == id; });
    return it == s.presets().end() ? nullptr : &*it;
}

using engine::cmd::prefs::ImportEdit;

void run_prefs(shell::VelmoraApp& app, const engine::cmd::prefs::PrefsEdit& edit) {
    (void)app.answer("library.preferences", engine::cmd::prefs::set_prefs(app.session(), edit));
}

void run_import_pref(shell::VelmoraApp& app, ImportEdit edit) {
    run_prefs(app, {.import = std::move(edit)});
}

// The import default a metadata field changes.
using MetaText = std::optional<std::string> ImportEdit::*;

// A one-line field over a library text: the typed text lives in toolkit memory only while the field
// has the keyboard; leaving it with a trimmed text other than the stored one runs the command.
void meta_field(shell::VelmoraApp& app, std::string_view key, MetaText field, const std::string& stored,
                const char* placeholder) {
    const std::string mem_name = fmt::format("settingsMeta/{}", key);
    kit::Memory& mem = kit::toolkit::memory();
    const std::uint64_t mem_key = kit::memory_key(mem_name);
    std::optional<std::string>& typed = mem.get_or_default<std::optional<std::string>>(mem_key);
    std::string text = typed ? *typed : stored;
    ImGui::SetNextItemWidth(kComboWidth);
    const std::string label = fmt::format("##settings.{}", key);
    ImGui::InputTextWithHint(label.c_str(), placeholder, &text);
    kit::widgets::add(fmt::format("field:settings.{}", key), kit::widgets::last_item());
    // While the field has the keyboard, the text is only remembered. Returning here avoids a
    // command for each keystroke and skips the reset below.
    if (ImGui::IsItemActive()) {
        typed = text;
        return;
    }
    // True for the single frame in which the field loses the keyboard, and typed still holds the
    // text then. Comparing after the trim means that " Ann " over a stored "Ann" sends nothing.
    if (ImGui::IsItemDeactivated()) {
        const std::string trimmed(base::trim(text));
        if (trimmed != stored) {
            ImportEdit edit;
            // An emptied field sends an empty string, which clears the stored text; a member left
            // unset would say nothing about it.
            edit.*field = trimmed;
            run_import_pref(app, std::move(edit));
        }
    }
    // Forgets the typed text, so the field follows the stored value again, including changes made
    // elsewhere.
    typed.reset();
}

// A camera is in one of three states: no entry (same as the raw default), an entry without a
// preset, or an entry with one. The label, the highlighted row and the edits below all tell these
// three apart.
void camera_row(shell::VelmoraApp& app, std::size_t index, const std::string& camera,
                const engine::ImportDefaults& defaults) {
    const engine::Session& s = app.session();
    // Ignores case, as cameras() does when it merges names, so an entry stored as "abc 1" also
    // serves photos that say "ABC 1".
    const auto entry = std::find_if(defaults.cameras.begin(), defaults.cameras.end(), [&](const auto& c) {
        return base::eq_ignore_ascii_case(c.camera, camera);
    });
    const bool has_entry = entry != defaults.cameras.end();
    std::string shown;
    if (!has_entry) {
        shown = kit::i18n::tr(kSameAsRaw);
    } else if (!entry->preset) {
        shown = kit::i18n::tr(kNoPresetLabel);
    } else {
        const auto* p = preset_of(s, *entry->preset);
        // An id that matches no preset is shown as it is, so the user can see that something is
        // still set.
        shown = p ? preset_shown(*p) : *entry->preset;
    }
    const std::string id = fmt::format("settingsCamera-{}", index);
    std::optional<engine::cmd::prefs::CameraEdit> pick;  // set by a click
    row(camera, kit::Tokens::get(), [&] {
        ImGui::SetNextItemWidth(kComboWidth);
        const std::string label = fmt::format("##{}", id);
        const bool open = ImGui::BeginCombo(label.c_str(), shown.c_str());
        kit::widgets::add("combo:" + id, kit::widgets::last_item());
        // EndCombo may be called only when BeginCombo returned true, so a closed combo leaves the
        // row here.
        if (!open) return;
        if (ImGui::Selectable(kit::i18n::tr(kSameAsRaw).data(), !has_entry))
            pick = {.camera = camera, .remove = true};
        // An edit with neither a preset nor remove creates the second state: the camera has its
        // own entry, and that entry names no preset.
        if (ImGui::Selectable(kit::i18n::tr(kNoPresetLabel).data(), has_entry && !entry->preset))
            pick = {.camera = camera};
        for (const auto& p : s.presets()) {
            // Two presets may share a name; the pushed id keeps their rows apart for ImGui.
            ImGui::PushID(p.id.c_str());
            if (ImGui::Selectable(preset_shown(p).c_str(), has_entry && entry->preset == p.id))
                pick = {.camera = camera, .preset = p.id};
            ImGui::PopID();
        }
        ImGui::EndCombo();
    });
    // Runs after the combo is finished, so the command cannot change the preset list while the
    // loop above walks through it.
    if (pick) run_prefs(app, {.camera = std::move(pick)});
}

// Draws no row when the library has no metadata presets. These presets are identified by name, so
// the name serves as both the ImGui id and the stored value.
void metadata_preset_row(shell::VelmoraApp& app, const engine::ImportDefaults& defaults) {
    const auto& presets = app.session().prefs().metadata_presets;
    if (presets.empty()) return;
    std::optional<std::string> chosen;
    row("Metadata preset", kit::Tokens::get(), [&] {
        const std::string shown = defaults.metadata_preset.value_or(std::string(kit::i18n::tr("None")));
        ImGui::SetNextItemWidth(kComboWidth);
        const bool open = ImGui::BeginCombo("##settingsMetaPreset", shown.c_str());
        kit::widgets::add(std::string("combo:settingsMetaPreset"), kit::widgets::last_item());
        if (!open) return;
        // None is sent as an empty string, because an unset chosen means that nothing was clicked.
        if (ImGui::Selectable(kit::i18n::tr("None").data(), !defaults.metadata_preset)) chosen = "";
        for (const auto& p : presets) {
            ImGui::PushID(p.name.c_str());
            if (ImGui::Selectable(p.name.c_str(), defaults.metadata_preset == p.name)) chosen = p.name;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    });
    if (chosen) run_import_pref(app, {.metadata_preset = std::move(chosen)});
}

// Draws the folder row always and the copy and album rows only when a folder is set.
void auto_import_rows(shell::VelmoraApp& app, const kit::Tokens& tokens,
                      const engine::ImportDefaults& defaults) {
    const auto run_auto = [&](const engine::cmd::library::AutoImportEdit& edit) {
        return app.answer("library.autoImport", engine::cmd::library::set_auto_import(app.session(), edit));
    };
    heading(tokens, "Auto Import");
    hint(tokens,
         "Photos that arrive in this folder (tethering, a scanner, a sync app) are added as soon as they're "
         "complete.");
    row("Watched folder", tokens, [&] {
        const std::string folder =
            defaults.auto_folder ? *defaults.auto_folder : std::string(kit::i18n::tr("Off"));
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(folder.c_str());
        ImGui::SameLine();
        // The folder is asked for in the background; the answer runs the command on a later frame, whose
        // error the file-dialog poll shows as a toast.
        if (button("settingsAutoFolder", "Choose…", app.services().library_chooser))
            (void)shell::pick::ask(app, "library.autoImport", json::Value::object(), "folder",
                                   shell::PickRequest::folder(std::string(kit::i18n::tr("Choose…"))));
        if (defaults.auto_folder) {
            ImGui::SameLine();
            // Sends an empty optional as the folder, the same form in which the defaults hold a
            // folder that is off.
            if (button("settingsAutoOff", "Turn Off", true))
                (void)run_auto({.folder = std::optional<std::string>()});
        }
    });
    // Tests the copy made at the start of the frame, so after Turn Off the two rows below are
    // still drawn once more.
    if (!defaults.auto_folder) return;
    row("", tokens, [&] {
        bool copy = defaults.auto_copy;
        const std::string label =
            fmt::format("{}##settingsAutoCopy",
                        kit::i18n::tr("Copy into the library (else use the files where they are)"));
        if (ImGui::Checkbox(label.c_str(), &copy)) (void)run_auto({.copy = copy});
    });
    row("Album", tokens, [&] {
        kit::Memory& mem = kit::toolkit::memory();
        std::optional<std::string>& album = mem.get_or_default<std::optional<std::string>>(kAlbumKey);
        // The first time, the text is filled from the stored album, or with an empty string if
        // there is none. From then on it holds a value, which the dereferences below rely on.
        if (!album) album = defaults.auto_album.value_or("");
        ImGui::SetNextItemWidth(kAlbumWidth);
        ImGui::InputTextWithHint("##settingsAutoAlbum", kit::i18n::tr("None").data(), &*album);
        kit::widgets::add(std::string("field:settings.autoAlbum"), kit::widgets::last_item());
        // Sends the command once, when the field loses the keyboard, and not for each letter.
        if (ImGui::IsItemDeactivated())
            (void)run_auto({.album = std::optional<std::string>(base::trim(*album))});
    });
}

}  // namespace

// Lists each camera once, sorted without regard to case. Photos "beta 2" and "Alpha" with a stored
// default for "ALPHA" give "Alpha", "beta 2": the photos are added first, so their spelling wins
// over that of the defaults.
std::vector<std::string> cameras(std::span<const catalog::Photo* const> photos,
                                 const engine::ImportDefaults& defaults) {
    std::vector<std::string> names;
    for (const catalog::Photo* p : photos)
        if (p->kind == catalog::MediaKind::Raw && !p->meta.camera.empty()) names.push_back(p->meta.camera);
    // Cameras with a stored default are listed even without photos, so that their entry can still
    // be seen and removed.
    for (const auto& c : defaults.cameras) names.push_back(c.camera);
    std::vector<std::pair<std::string, std::string>> keyed;  // lower-case form, name
    keyed.reserve(names.size());
    // std::move is only a cast here; the string is moved inside emplace_back, after to_lower has
    // read it.
    for (auto& n : names) keyed.emplace_back(base::to_lower(n), std::move(n));
    // Sorting by the lower-case key puts equal names side by side, which std::unique needs because
    // it compares neighbours only. A stable sort keeps the first spelling added in front, and that
    // is the one unique leaves in place.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    names.clear();
    for (auto& [key, name] : keyed) names.push_back(std::move(name));
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) {
                                return base::eq_ignore_ascii_case(a, b);
                            }),
                names.end());
    return names;
}

// The pointers are borrowed from the catalog for the length of the call; the names returned are
// copies.
std::vector<std::string> cameras(shell::VelmoraApp& app) {
    const engine::Session& s = app.session();
    std::vector<const catalog::Photo*> photos;
    photos.reserve(s.catalog().photos.size());
    for (const auto& [id, photo] : s.catalog().photos) photos.push_back(photo.get());
    return cameras(photos, s.prefs().import);
}

// The result has three meanings: an empty outer optional is no change, an empty inner one is a
// click on none_label, and an inner value is the id of the preset picked. Callers test the outer
// optional and pass the whole result into the edit.
std::optional<std::optional<std::string>> preset_combo(shell::VelmoraApp& app, std::string_view id,
                                                       const std::optional<std::string>& current,
                                                       std::string_view none_label) {
    const engine::Session& s = app.session();
    std::string shown;
    if (current) {
        const auto* p = preset_of(s, *current);
        // A preset that is no longer in the list stays visible by its id, so it does not look as
        // if none were set.
        shown = p ? preset_shown(*p) : kit::i18n::format("{} (missing)", *current);
    } else {
        shown = kit::i18n::tr(none_label);
    }
    ImGui::SetNextItemWidth(kComboWidth);
    const std::string label = fmt::format("##{}", id);
    const bool open = ImGui::BeginCombo(label.c_str(), shown.c_str());
    kit::widgets::add("combo:" + std::string(id), kit::widgets::last_item());
    if (!open) return std::nullopt;
    std::optional<std::optional<std::string>> picked;
    if (ImGui::Selectable(kit::i18n::tr(none_label).data(), !current)) picked = std::optional<std::string>();
    const std::string* group = nullptr;
    for (const auto& p : s.presets()) {
        // A heading is drawn wherever the group differs from that of the preset before, so groups
        // A, A, B get headings before the first and third rows. This counts on presets of one
        // group standing together; a group that comes back later gets its heading again. A first
        // preset without a group gets none.
        const bool new_group = group == nullptr ? !p.group.empty() : *group != p.group;
        group = &p.group;
        if (new_group) {
            const std::string g = p.builtin ? std::string(kit::i18n::tr(p.group)) : p.group;
            // The font is pushed before the scale is worked out, since GetFontSize must report
            // this font. The scale is put back before the font is popped.
            ImGui::PushFont(kit::widgets::paint::regular());
            ImGui::SetWindowFontScale(kGroupHeadingSize / ImGui::GetFontSize());
            // Passing the name through "%s" keeps a percent sign in a user's group name from being
            // read as a format code.
            ImGui::TextDisabled("%s", g.c_str());
            ImGui::SetWindowFontScale(1.0f);
            ImGui::PopFont();
        }
        ImGui::PushID(p.id.c_str());
        if (ImGui::Selectable(preset_shown(p).c_str(), current == p.id)) picked = p.id;
        ImGui::PopID();
    }
    ImGui::EndCombo();
    // Picking the preset that is already set counts as no change, so callers do not run a command
    // for it.
    if (picked && *picked == current) return std::nullopt;
    return picked;
}

void import_tab(shell::VelmoraApp& app, const kit::Tokens& tokens) {
    const engine::Session& s = app.session();
    // A copy: the commands below change the session's values while the tab draws.
    const engine::ImportDefaults defaults = s.prefs().import;
    const engine::XmpPrefs xmp = s.prefs().xmp;

    heading(tokens, "Raw defaults");
    hint(tokens,
         "Settings new raw photos start from. Changing them doesn't touch photos already in the library.");
    row("Raw photos", tokens, [&] {
        if (auto picked = preset_combo(app, "settingsRawPreset", defaults.raw_preset, kNoPresetLabel))
            run_import_pref(app, {.raw_preset = std::move(picked)});
    });
    bool per_camera = defaults.per_camera;
    row("", tokens, [&] {
        if (check("settings.perCamera", per_camera, "Use camera-specific defaults"))
            run_import_pref(app, {.per_camera = per_camera});
    });
    // Uses the local value, which the check above has already updated, so the camera list opens in
    // the same frame as the click.
    if (per_camera) {
        const std::vector<std::string> names = cameras(app);
        if (names.empty())
            hint(tokens, "No raw photos yet: cameras appear here once their photos are in the library.");
        // The list grows with its rows up to kCameraListHeight and then scrolls: at 25 pixels a
        // row, 4 cameras take 100 and 10 cameras are held at 150. EndChild must follow whatever
        // BeginChild returns, unlike the combos.
        ImGui::BeginChild("settingsCameras",
                          ImVec2(0.0f, std::min(kCameraListHeight, static_cast<float>(names.size()) *
                                                                       ImGui::GetFrameHeightWithSpacing())),
                          false);
        for (std::size_t i = 0; i < names.size(); ++i) camera_row(app, i, names[i], defaults);
        ImGui::EndChild();
    }
    heading(tokens, "Other images (JPEG, PNG, TIFF, HEIC…)");
    row("Non-raw photos", tokens, [&] {
        if (auto picked = preset_combo(app, "settingsOtherPreset", defaults.other_preset, "None"))
            run_import_pref(app, {.other_preset = std::move(picked)});
    });
    heading(tokens, "Metadata");
    hint(tokens, "Added to photos you import that don't already have it.");
    row("Copyright", tokens, [&] {
        // The member pointer tells meta_field which part of the edit to fill, so one function
        // serves both text fields.
        meta_field(app, "copyright", &ImportEdit::copyright, defaults.copyright, "© 2026 Your Name");
    });
    row("Creator", tokens,
        [&] { meta_field(app, "creator", &ImportEdit::creator, defaults.creator, "Your Name"); });
    metadata_preset_row(app, defaults);
    heading(tokens, "XMP sidecars");
    bool auto_write = xmp.auto_write;
    if (check("settings.autoWriteXmp", auto_write, "Automatically write changes into XMP sidecars")) {
        (void)app.answer("library.xmpPreferences",
                         engine::cmd::xmp::set_prefs(app.session(), {.auto_write = auto_write}));
    }
    row("Sidecar names", tokens, [&] {
        const bool full = xmp.naming == engine::SidecarNaming::Full;
        std::optional<engine::SidecarNaming> naming;
        // The button for the naming in force is highlighted, and a click on it is ignored; only a
        // switch to the other form sets naming and runs the command.
        if (kit::widgets::text_button("settingsXmpNaming-0", "IMG_1.xmp", !full).clicked && full)
            naming = engine::SidecarNaming::Stem;
        ImGui::SameLine(0.0f, 4.0f);
        if (kit::widgets::text_button("settingsXmpNaming-1", "IMG_1.CR3.xmp", full).clicked && !full)
            naming = engine::SidecarNaming::Full;
        if (naming)
            (void)app.answer("library.xmpPreferences",
                             engine::cmd::xmp::set_prefs(app.session(), {.naming = naming}));
    });
    // Gets the same copy as the rows above, so a command run earlier in this frame does not change
    // what it draws.
    auto_import_rows(app, tokens, defaults);
    if (!s.has_library())
        hint(tokens, "In-memory session: these settings last until Kestrane Ruzidav quits.");
}

}  // namespace vm::ui::dialogs::settings
