// The dynamic submenus of the menu tree: items with parameters that follow the library's state.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <engine/commands/command.hpp>
#include <engine/commands/organise/manage.hpp>
#include <engine/commands/previews/previews.hpp>
#include <engine/session/session.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/menus/menubar.hpp>

namespace vm::ui::shell::menubar {
namespace {

constexpr std::uint32_t kDefaultPreviewEdge = 2560;
constexpr std::size_t kSelectedScopeMinimum = 2;
constexpr int kStarsMax = 5;
constexpr std::string_view kStar = "\u2605";

json::Value object_of(std::string_view key, json::Value v) {
    json::Value o = json::Value::object();
    o.set(std::string(key), std::move(v));
    return o;
}

// Zero or less gives an empty string, so rating_menu has to name its zero row itself.
std::string stars(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += kStar;
    return s;
}

// word goes into the command's params and name is what the user reads. The views point at string
// literals, so they stay valid for the whole run.
struct LabelRow {
    catalog::ColorLabel label;
    std::string_view word;
    std::string_view name;
    std::optional<std::string_view> shortcut;
};
// Shared by select_by_menu and label_menu, and its order is the order of the colour rows in both.
// The digits carry on from the 0 to 5 that rating_menu shows, so the two menus do not claim the
// same key; Purple has none.
constexpr std::array<LabelRow, 5> kLabels{{{catalog::ColorLabel::Red, "red", "Red", "6"},
                                           {catalog::ColorLabel::Yellow, "yellow", "Yellow", "7"},
                                           {catalog::ColorLabel::Green, "green", "Green", "8"},
                                           {catalog::ColorLabel::Blue, "blue", "Blue", "9"},
                                           {catalog::ColorLabel::Purple, "purple", "Purple", std::nullopt}}};

std::optional<std::string> shortcut(std::optional<std::string_view> s) {
    return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

// What the submenus read of the session once per call.
struct Facts {
    std::shared_ptr<const catalog::Photo> active;  // null without an active photo that has a record
    bool has_targets = false;
    std::size_t selected = 0;
};

// The active photo counts as a target even if nothing is selected, so has_targets can be true with
// selected at 0. An active id without a record leaves active null and does not count. The shared
// pointer keeps the photo alive while the menus read it.
Facts facts_of(engine::Session& session) {
    Facts f;
    if (const auto id = session.active()) f.active = session.catalog().photo(*id);
    f.selected = session.selection().ids.size();
    f.has_targets = f.selected > 0 || f.active != nullptr;
    return f;
}

// Each library.sort row sends a single field, key, ascending or group, and the mark in each block
// of rows shows the current value of that field.
std::vector<MenuNode> sort_menu(const catalog::Sort& sort) {
    struct KeyRow {
        catalog::SortKey key;
        std::string_view label;
    };
    static constexpr KeyRow kKeys[] = {{catalog::SortKey::CaptureDate, "Capture Date"},
                                       {catalog::SortKey::ImportDate, "Import Date"},
                                       {catalog::SortKey::EditDate, "Modified Date"},
                                       {catalog::SortKey::FileName, "File Name"},
                                       {catalog::SortKey::Rating, "Rating"},
                                       {catalog::SortKey::FileSize, "File Size"},
                                       {catalog::SortKey::Random, "Random"}};
    struct GroupRow {
        catalog::GroupBy group;
        std::string_view word;
        std::string_view label;
    };
    static constexpr GroupRow kGroups[] = {{catalog::GroupBy::Auto, "auto", "Group by Date: Automatic"},
                                           {catalog::GroupBy::Day, "day", "Group by Day"},
                                           {catalog::GroupBy::Month, "month", "Group by Month"},
                                           {catalog::GroupBy::Year, "year", "Group by Year"},
                                           {catalog::GroupBy::None, "none", "No Date Groups"}};
    const bool random = sort.key == catalog::SortKey::Random;
    std::vector<MenuNode> out;
    for (const auto& row : kKeys)
        out.push_back(item("library.sort", object_of("key", std::string(catalog::word(row.key))), row.label,
                           std::nullopt, true, sort.key == row.key));
    // Enabled only in random order. Its params are an empty object, not null, so MenuNode::key
    // appends them to the id.
    out.push_back(item("library.shuffle", json::Value::object(), "Reshuffle", std::nullopt, random));
    out.push_back(separator());
    // Random order has no direction: both rows are then disabled and carry no check state at all,
    // which is not the same as false, an unchecked row.
    const auto order_mark = [&](bool ascending) {
        return random ? std::nullopt : std::optional<bool>(sort.ascending == ascending);
    };
    out.push_back(item("library.sort", object_of("ascending", true), "Ascending", std::nullopt, !random,
                       order_mark(true)));
    out.push_back(item("library.sort", object_of("ascending", false), "Descending", std::nullopt, !random,
                       order_mark(false)));
    out.push_back(separator());
    for (const auto& row : kGroups)
        out.push_back(item("library.sort", object_of("group", std::string(row.word)), row.label, std::nullopt,
                           true, sort.group == row.group));
    return out;
}

std::vector<MenuNode> previews_menu(VelmoraApp& app, const Facts& f) {
    const engine::Session& session = app.session();
    // Only the wording depends on the scope; the params do not carry it. No selection and a
    // selection of one both read "Visible", two or more read "Selected".
    const std::string scope(kit::i18n::tr(f.selected >= kSelectedScopeMinimum ? "Selected" : "Visible"));
    // A running build turns off the build and smart preview rows and is what the stop row needs,
    // so the two sides are not enabled together.
    const bool building = engine::cmd::previews::build_progress(session).has_value();
    const bool on_disk = session.has_library();
    // The preview-building commands this build's engine does not carry are listed disabled.
    const bool can_build = engine::cmd::find("library.buildPreviews") != nullptr;
    const bool can_cancel = engine::cmd::find("library.cancelPreviews") != nullptr;
    const bool can_smart = engine::cmd::find("library.smartPreviews") != nullptr;
    const std::uint32_t limit = app.state().settings.previewLimit;
    json::Value standard = json::Value::object();
    standard.set("size", "standard");
    // A limit of 0 stands for the default edge: 0 sends 2560, while 1600 sends 1600.
    standard.set("edge", limit == 0 ? kDefaultPreviewEdge : limit);
    // Discarding goes through the same command as building smart previews; the discard flag is
    // what tells the two rows apart.
    json::Value discard = json::Value::object();
    discard.set("discard", true);
    discard.set("background", true);
    std::vector<MenuNode> out;
    out.push_back(item("library.buildPreviews", std::move(standard),
                       kit::i18n::format("Build Standard-Sized Previews ({})", scope), std::nullopt,
                       can_build && !building));
    out.push_back(item("library.buildPreviews", object_of("size", "full"),
                       kit::i18n::format("Build 1:1 Previews ({})", scope), std::nullopt,
                       can_build && !building));
    out.push_back(item("library.cancelPreviews", json::Value(), "Stop Building Previews", std::nullopt,
                       can_cancel && building));
    out.push_back(separator());
    out.push_back(item("library.smartPreviews", object_of("background", true),
                       kit::i18n::format("Build Smart Previews ({})", scope), std::nullopt,
                       can_smart && on_disk && !building));
    out.push_back(item("library.smartPreviews", std::move(discard),
                       kit::i18n::format("Discard Smart Previews ({})", scope), std::nullopt,
                       can_smart && on_disk && !building));
    out.push_back(separator());
    out.push_back(item("library.clearPreviews", json::Value(), "Discard Preview Cache"));
    return out;
}

// Enabled state and mark come from the active photo alone, so in a mixed selection the mark shows
// that photo's flag. In the mark's expression the null test has to come first, or a missing photo
// would be dereferenced.
std::vector<MenuNode> flag_menu(const Facts& f) {
    struct Row {
        std::string_view word;
        std::string_view label;
        std::string_view key;
        catalog::Flag flag;
    };
    static constexpr Row kRows[] = {{"pick", "Pick", "P", catalog::Flag::Pick},
                                    {"reject", "Reject", "X", catalog::Flag::Reject},
                                    {"none", "Unflagged", "U", catalog::Flag::None}};
    std::vector<MenuNode> out;
    for (const auto& row : kRows)
        out.push_back(item("photo.flag", object_of("flag", std::string(row.word)), row.label,
                           std::string(row.key), f.active != nullptr,
                           f.active != nullptr && f.active->flag == row.flag));
    return out;
}

std::vector<MenuNode> select_by_menu() {
    std::vector<MenuNode> out;
    for (const auto& [word, label] :
         {std::pair{"pick", "Picks"}, {"reject", "Rejects"}, {"none", "Unflagged"}})
        out.push_back(item("library.selectBy", object_of("flag", word), label));
    out.push_back(separator());
    for (int n = 1; n <= kStarsMax; ++n)
        out.push_back(
            item("library.selectBy", object_of("rating", n), kit::i18n::format("{} and higher", stars(n))));
    // The star rows send no ratingOp and read "and higher", a sense in which 0 would cover every
    // photo. The eq operator narrows this row to a rating of exactly 0.
    json::Value unrated = object_of("rating", 0);
    unrated.set("ratingOp", "eq");
    out.push_back(item("library.selectBy", std::move(unrated), "Unrated"));
    out.push_back(separator());
    for (const auto& row : kLabels)
        out.push_back(item("library.selectBy", object_of("label", std::string(row.word)),
                           kit::i18n::format("{} Label", row.name)));
    return out;
}

// Depends on the view state alone, so the rows stay enabled without a photo and the mark follows
// the current choice.
std::vector<MenuNode> grid_info_menu(const UiState& s) {
    std::vector<MenuNode> out;
    for (const auto& [info, label] : {std::pair{GridInfo::filename, "File Name"},
                                      {GridInfo::exposure, "Exposure (shutter · aperture · ISO)"},
                                      {GridInfo::date, "Capture Date"}})
        out.push_back(item("view.gridInfo", object_of("info", std::string(word_of(info))), label,
                           std::nullopt, true, s.gridInfo == info));
    return out;
}

std::vector<MenuNode> rating_menu(const Facts& f) {
    std::vector<MenuNode> out;
    // The number serves as value and shortcut alike: 3 gives three stars, the key "3" and a mark
    // if the active photo's rating is 3, while 0 reads "None".
    for (int n = 0; n <= kStarsMax; ++n)
        out.push_back(item("photo.rate", object_of("rating", n), n == 0 ? std::string("None") : stars(n),
                           std::to_string(n), f.active != nullptr,
                           f.active != nullptr && f.active->rating == n));
    return out;
}

std::vector<MenuNode> album_menu(const engine::Session& session, const Facts& f) {
    std::vector<std::pair<std::string, catalog::AlbumId>> albums;
    for (const auto& [id, album] : session.catalog().albums)  // ascending ids
        if (!album.folder && !album.smart) albums.emplace_back(album.name, id);
    const auto lower = [](std::string s) {
        // Works byte by byte, so multi-byte UTF-8 letters are not folded as letters. The unsigned
        // char matters, because passing a negative value to std::tolower is undefined.
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return s;
    };
    // The stable sort keeps ascending ids among names that differ only in case: "Trips" with id 4
    // stays ahead of "trips" with id 9, so such rows do not swap places between calls.
    std::stable_sort(albums.begin(), albums.end(),
                     [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    std::vector<MenuNode> out;
    for (const auto& [name, id] : albums)
        out.push_back(item("album.addPhotos", object_of("id", id.value), name, std::nullopt, f.has_targets));
    if (!albums.empty()) out.push_back(separator());
    out.push_back(item("dialog.newAlbum", json::Value(), "New Album…"));
    return out;
}

std::vector<MenuNode> label_menu(engine::Session& session, const Facts& f) {
    std::vector<MenuNode> out;
    for (const auto& row : kLabels) {
        const auto custom = session.catalog().custom_label_name(row.label);
        // A custom name is joined here with the translated colour, such as "Urgent (Red)". Without
        // one the English name is passed on, and display_item_label translates it later.
        std::string label =
            custom ? fmt::format("{} ({})", *custom, kit::i18n::tr(row.name)) : std::string(row.name);
        out.push_back(item("photo.label", object_of("label", std::string(row.word)), label,
                           shortcut(row.shortcut), f.active != nullptr,
                           f.active != nullptr && f.active->label == row.label));
    }
    out.push_back(separator());
    out.push_back(item("photo.label", object_of("label", "none"), "None", std::nullopt, f.active != nullptr,
                       f.active != nullptr && !f.active->label.has_value()));
    out.push_back(separator());
    const engine::cmd::manage::LabelSets sets = engine::cmd::manage::label_sets(session);
    for (const engine::cmd::manage::LabelSetRow& row : sets.sets) {
        const std::string& text = row.set.name;
        // display_item_label leaves the text of label.applySet alone, so the "Label Set" prefix
        // has to be translated here. These rows are enabled even without a photo.
        out.push_back(item("label.applySet", object_of("name", text),
                           fmt::format("{}: {}", kit::i18n::tr("Label Set"), text), std::nullopt, true,
                           sets.current == text));
    }
    out.push_back(item("dialog.labelNames", json::Value(), "Edit Label Names…"));
    return out;
}

std::vector<MenuNode> metadata_menu(const engine::Session& session, const Facts& f) {
    std::vector<MenuNode> out;
    // The name is both the param and the label, and display_item_label shows it untranslated.
    // Applying needs a target, which a selection alone provides, while saving below needs an
    // active photo.
    for (const auto& preset : session.prefs().metadata_presets)
        out.push_back(item("metadata.applyPreset", object_of("name", preset.name), preset.name, std::nullopt,
                           f.has_targets));
    if (!session.prefs().metadata_presets.empty()) out.push_back(separator());
    out.push_back(item("dialog.saveMetadataPreset", json::Value(), "Save Metadata Preset…", std::nullopt,
                       f.active != nullptr));
    return out;
}

// The camera cards: the engine's device list ({"path", "name"} objects), none when it has none.
std::vector<MenuNode> device_menu(engine::Session& session) {
    std::vector<MenuNode> out;
    const auto answer = session.execute("library.devices", json::Value::object());
    if (answer && answer->is_array()) {
        for (const auto& device : answer->as_array()) {
            const json::Value* path = device.find("path");
            const json::Value* name = device.find("name");
            // An entry without a string path is skipped, since the path is the param the row
            // sends; a missing name only makes the label fall back to the path.
            if (path == nullptr || !path->is_string()) continue;
            const std::string label =
                (name != nullptr && name->is_string() ? name->as_string() : path->as_string());
            out.push_back(item("file.addFromDevice", object_of("path", path->as_string()), label + "\u2026"));
        }
    }
    // Covers a failed command, an answer that is not an array, an empty list and a list whose
    // entries were all skipped. The menu then still has one row, disabled.
    if (out.empty())
        out.push_back(
            item("file.addFromDevice", json::Value(), "No Camera or Card Found", std::nullopt, false));
    return out;
}

std::vector<MenuNode> export_menu(const engine::Session& session, const Facts& f) {
    std::vector<MenuNode> out;
    // Starting at true puts a separator before the first preset that is not built in. One
    // separator is enough only if the built-in presets come first; each later switch from built-in
    // to not would add another.
    bool previous_builtin = true;
    for (const auto& listed : session.all_export_presets()) {
        if (!listed.builtin && previous_builtin) out.push_back(separator());
        previous_builtin = listed.builtin;
        // The preset param also makes display_item_label show the preset's name untranslated.
        json::Value params = json::Value::object();
        params.set("preset", listed.preset.name);
        params.set("background", true);
        out.push_back(item("app.export", std::move(params), listed.preset.name, std::nullopt, f.has_targets));
    }
    out.push_back(separator());
    out.push_back(item("dialog.export", json::Value(), "Custom…", std::nullopt, f.has_targets));
    return out;
}

}  // namespace

// Matches the name exactly, in English and with its capitals. nullopt means the name is not one of
// these menus, which is different from an empty list. The rows are built from the current state on
// each call, so a list kept for later goes stale.
std::optional<std::vector<MenuNode>> expanded(VelmoraApp& app, std::string_view name) {
    engine::Session& session = app.session();
    if (name == "Sort") return sort_menu(session.sort());
    if (name == "Select by") return select_by_menu();
    if (name == "Grid Info") return grid_info_menu(app.state());
    if (name == "Import from Device") return device_menu(session);
    // Read once here for the menus below; the ones above do not depend on the photos.
    const Facts f = facts_of(session);
    if (name == "Previews") return previews_menu(app, f);
    if (name == "Set Flag") return flag_menu(f);
    if (name == "Set Rating") return rating_menu(f);
    if (name == "Add to Album") return album_menu(session, f);
    if (name == "Set Color Label") return label_menu(session, f);
    if (name == "Metadata Preset") return metadata_menu(session, f);
    if (name == "Export with Preset") return export_menu(session, f);
    return std::nullopt;
}

}  // namespace vm::ui::shell::menubar
